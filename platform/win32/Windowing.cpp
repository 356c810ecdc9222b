// Windows and messages on Windows: utility windows are real message-only
// windows of a class of our own, the message loop is the thread's own, and
// the arguments are split from the process's command line.

#include "../Windowing.h"
#include "../CommandLine.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <memory>
#include <utility>

namespace {

constexpr char UtilityWindowClass[] = "GainwrightUtilityWindow";

// The method each utility window hands its messages to, from its creation to
// its release. Kept here, by window, and not in the window's user data: a
// value read back from the window system is never freed, so a window the
// system no longer knows cannot make the release free what it never held
// (Wine was seen to answer such a read with garbage under load).
std::map<HWND, std::shared_ptr<TWndMethod>>& WindowMethods() {
    static std::map<HWND, std::shared_ptr<TWndMethod>> methods;
    return methods;
}

LRESULT CALLBACK UtilityWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    const auto found = WindowMethods().find(Wnd);
    if (found == WindowMethods().end() || !*found->second)
        return DefWindowProcA(Wnd, Msg, WParam, LParam);
    // Held, so that a window released by its own handler is not run from
    // freed storage.
    const std::shared_ptr<TWndMethod> call = found->second;
    TMessage message{Msg, WParam, LParam, 0};
    (*call)(message);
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
    WindowMethods()[wnd] = std::make_shared<TWndMethod>(std::move(Method));
    return wnd;
}

void DeallocateHWnd(HWND Wnd) {
    if (Wnd == nullptr)
        return;
    // The method is detached first: the messages of the destruction get the
    // default handling, and none reaches an object that is going away.
    WindowMethods().erase(Wnd);
    DestroyWindow(Wnd);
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
