// The floor for a Windows program that uses the mixer service: it creates a
// message-only window and counts the mixer devices, then prints one line.
#include <windows.h>

#include <mmsystem.h>

#include <cstdio>

int main() {
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    std::printf("%u devices\n", mixerGetNumDevs());
    DestroyWindow(window);
    return 0;
}
