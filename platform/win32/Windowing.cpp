// Windows and messages on Windows: utility windows are real message-only
// windows of a class of our own, the message loop is the thread's own, and
// the arguments are split from the process's command line.

#include "../Windowing.h"
#include "../CommandLine.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <utility>

namespace {

constexpr char UtilityWindowClass[] = "GainwrightUtilityWindow";

// The method a utility window hands its messages to, kept in the window's
// user data from its creation to its release.
TWndMethod* WindowMethod(HWND Wnd) {
    return reinterpret_cast<TWndMethod*>(GetWindowLongPtrA(Wnd, GWLP_USERDATA));
}

LRESULT CALLBACK UtilityWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    TWndMethod* method = WindowMethod(Wnd);
    if (method == nullptr || !*method)
        return DefWindowProcA(Wnd, Msg, WParam, LParam);
    // Copied, so that a window released by its own handler is not run from
    // freed storage.
    TWndMethod call = *method;
    TMessage message{Msg, WParam, LParam, 0};
    call(message);
    return message.Result;
}

// Registers the window class on first use; false when that failed.
bool RegisterUtilityClass() {
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = UtilityWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = UtilityWindowClass;
        return RegisterClassA(&windowClass) != 0;
    }();
    return registered;
}

} // namespace

HWND AllocateHWnd(TWndMethod Method) {
    if (!RegisterUtilityClass())
        return nullptr;
    HWND wnd = CreateWindowExA(0, UtilityWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (wnd == nullptr)
        return nullptr;
    // Messages sent during the creation found no method yet and had the
    // default handling; from here on they go to Method.
    SetWindowLongPtrA(wnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(new TWndMethod(std::move(Method))));
    return wnd;
}

void DeallocateHWnd(HWND Wnd) {
    if (Wnd == nullptr)
        return;
    // The method is detached first: the messages of the destruction get the
    // default handling, and none reaches an object that is going away.
    TWndMethod* method = WindowMethod(Wnd);
    SetWindowLongPtrA(Wnd, GWLP_USERDATA, 0);
    DestroyWindow(Wnd);
    delete method;
}

namespace windowing {

void PrepareProcess() {
    // Lines already end in CR LF: the stream must not add another CR.
    _setmode(_fileno(stdout), _O_BINARY);
}

std::vector<std::string> ProgramArguments(int, char**) {
    std::vector<std::string> arguments = SplitCommandLine(GetCommandLineA());
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

void RunMessageLoop() {
    MSG message;
    // GetMessageA gives 0 at the quit request and -1 when it fails; both end
    // the loop.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void ProcessPostedMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The quit request belongs to the message loop: put it back.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void PostQuit() {
    PostQuitMessage(0);
}

namespace {

DWORD LoopThread = 0;

// Runs on a thread of the console's own: the quit request goes to the loop's
// thread. Windows ends the process when the handler of a closing console
// returns, so that handler waits for the loop to finish its line; the
// process then ends while it waits.
BOOL WINAPI OnConsoleEvent(DWORD Event) {
    PostThreadMessageA(LoopThread, WM_QUIT, 0, 0);
    if (Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT || Event == CTRL_SHUTDOWN_EVENT)
        Sleep(4000);
    return TRUE;
}

} // namespace

void QuitOnInterrupt() {
    LoopThread = GetCurrentThreadId();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

} // namespace windowing
