// Windows and messages off Windows: utility windows are entries in a table,
// messages wait in one queue of the one thread, and the message loop takes
// them in the order they were posted, then the quit request.

#include "../Windowing.h"

#include <csignal>
#include <cstdint>
#include <deque>
#include <map>

namespace {

struct PostedMessage {
    HWND Wnd;
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
};

struct MessageState {
    std::map<HWND, TWndMethod> Windows;
    std::deque<PostedMessage> Queue;
    std::uintptr_t LastWindow = 0;
};

MessageState& State() {
    static MessageState state;
    return state;
}

void Dispatch(const PostedMessage& Posted) {
    auto& windows = State().Windows;
    auto window = windows.find(Posted.Wnd);
    if (window == windows.end())
        return;
    // Copied, so that a window freed by its own handler is not run from
    // freed storage.
    TWndMethod method = window->second;
    TMessage message{Posted.Msg, Posted.WParam, Posted.LParam, 0};
    method(message);
}

// Takes the next posted message; false once the queue is empty.
bool NextMessage(PostedMessage& Posted) {
    auto& queue = State().Queue;
    if (queue.empty())
        return false;
    Posted = queue.front();
    queue.pop_front();
    return true;
}

} // namespace

HWND AllocateHWnd(TWndMethod Method) {
    auto& state = State();
    HWND wnd = reinterpret_cast<HWND>(++state.LastWindow);
    state.Windows.emplace(wnd, std::move(Method));
    return wnd;
}

void DeallocateHWnd(HWND Wnd) {
    auto& state = State();
    state.Windows.erase(Wnd);
    std::erase_if(state.Queue, [Wnd](const PostedMessage& m) { return m.Wnd == Wnd; });
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto& state = State();
    if (state.Windows.find(hWnd) == state.Windows.end())
        return FALSE;
    state.Queue.push_back({hWnd, Msg, wParam, lParam});
    return TRUE;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

namespace windowing {

void PrepareProcess() {
    // A closed pipe must not end the run: writes then fail quietly.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

void RunMessageLoop() {
    // Only this thread posts, so once the queue is empty nothing can arrive
    // any more: the loop ends there, at the quit request or without one,
    // rather than wait forever.
    ProcessPostedMessages();
}

void ProcessPostedMessages() {
    PostedMessage posted{};
    while (NextMessage(posted))
        Dispatch(posted);
}

void PostQuit() {
    // Nothing to record: the loop ends once the queue is empty, and the
    // request is always the last message the program posts.
}

} // namespace windowing
