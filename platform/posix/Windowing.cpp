// Windows and messages off Windows: utility windows are entries in a table,
// messages wait in one queue of the one loop thread, and the message loop
// takes them in the order they were posted, then the quit request. While
// the queue is empty the loop waits in poll(2) for what can still bring a
// message: another thread's post or an interrupt (both through a pipe of
// the loop's own), a watched descriptor, or a timer.

#include "../Windowing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct PostedMessage {
    HWND Wnd;
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
};

struct TimerEntry {
    std::chrono::milliseconds Elapse;
    Clock::time_point Due;
};

struct WatchedDescriptor {
    short Events;
    std::function<void()> Ready;
};

struct MessageState {
    // Guards the windows and the queue: other threads post.
    std::mutex Lock;
    std::map<HWND, TWndMethod> Windows;
    std::deque<PostedMessage> Queue;
    std::uintptr_t LastWindow = 0;
    bool QuitPosted = false;
    // The loop's thread only.
    std::map<std::pair<HWND, UINT_PTR>, TimerEntry> Timers;
    std::map<int, WatchedDescriptor> Descriptors;
    bool WaitsForQuit = false;
};

MessageState& State() {
    static MessageState state;
    return state;
}

// The pipe that wakes the loop: a post from another thread or an interrupt
// writes a byte. Made once, before the first wait or post (never in a
// signal handler), and kept for the process.
int WakeRead = -1;
int WakeWrite = -1;
volatile std::sig_atomic_t Interrupted = 0;

void MakeWakePipe() {
    static const bool made = [] {
        int ends[2];
        if (pipe(ends) != 0)
            return false;
        for (int end : ends) {
            fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
            fcntl(end, F_SETFD, FD_CLOEXEC);
        }
        WakeRead = ends[0];
        WakeWrite = ends[1];
        return true;
    }();
    (void)made;
}

void Wake() {
    if (WakeWrite < 0)
        return;
    const int saved = errno;
    const char byte = 0;
    // A full pipe already wakes the loop.
    [[maybe_unused]] const ssize_t written = write(WakeWrite, &byte, 1);
    errno = saved;
}

void DrainWakePipe() {
    char bytes[64];
    while (read(WakeRead, bytes, sizeof bytes) > 0) {
    }
}

void OnInterrupt(int) {
    Interrupted = 1;
    Wake();
}

void Dispatch(const PostedMessage& Posted) {
    TWndMethod method;
    {
        std::lock_guard<std::mutex> lock(State().Lock);
        auto& windows = State().Windows;
        auto window = windows.find(Posted.Wnd);
        if (window == windows.end())
            return;
        // Copied, so that a window freed by its own handler is not run from
        // freed storage.
        method = window->second;
    }
    TMessage message{Posted.Msg, Posted.WParam, Posted.LParam, 0};
    method(message);
}

// Takes the next posted message; false once the queue is empty.
bool NextMessage(PostedMessage& Posted) {
    std::lock_guard<std::mutex> lock(State().Lock);
    auto& queue = State().Queue;
    if (queue.empty())
        return false;
    Posted = queue.front();
    queue.pop_front();
    return true;
}

bool QuitTaken() {
    std::lock_guard<std::mutex> lock(State().Lock);
    return State().QuitPosted && State().Queue.empty();
}

// Whether anything can still bring a message once the queue is empty.
bool SomethingMayArrive() {
    const MessageState& state = State();
    return state.WaitsForQuit || !state.Timers.empty() || !state.Descriptors.empty();
}

// Posts WM_TIMER for every timer that is due, and says how long the loop
// may wait for the next one (-1: no timer).
int PostDueTimers() {
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<HWND, UINT_PTR>> due;
    Clock::time_point next = Clock::time_point::max();
    for (auto& [key, timer] : State().Timers) {
        if (timer.Due <= now) {
            due.push_back(key);
            timer.Due = now + timer.Elapse;
        }
        next = std::min(next, timer.Due);
    }
    for (const auto& [wnd, id] : due)
        PostMessageA(wnd, WM_TIMER, static_cast<WPARAM>(id), 0);
    if (next == Clock::time_point::max())
        return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60 * 60 * 1000));
}

// Waits for what can bring a message and hands over what came: ready
// descriptors to their callbacks, an interrupt as the quit request.
void WaitForMessages() {
    MakeWakePipe();
    MessageState& state = State();
    const int timeout = PostDueTimers();
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        if (!state.Queue.empty())
            return;
    }
    std::vector<pollfd> fds{{WakeRead, POLLIN, 0}};
    for (const auto& [fd, watched] : state.Descriptors)
        fds.push_back({fd, watched.Events, 0});
    if (poll(fds.data(), fds.size(), timeout) < 0)
        return; // an interrupt: the flag says what came
    if (fds[0].revents != 0)
        DrainWakePipe();
    if (Interrupted) {
        Interrupted = 0;
        windowing::PostQuit();
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        // Looked up again: an earlier callback may have unwatched it.
        auto watched = state.Descriptors.find(fds[i].fd);
        if (watched == state.Descriptors.end())
            continue;
        std::function<void()> ready = watched->second.Ready;
        ready();
    }
    PostDueTimers();
}

} // namespace

HWND AllocateHWnd(TWndMethod Method) {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    HWND wnd = reinterpret_cast<HWND>(++state.LastWindow);
    state.Windows.emplace(wnd, std::move(Method));
    return wnd;
}

void DeallocateHWnd(HWND Wnd) {
    auto& state = State();
    std::erase_if(state.Timers, [Wnd](const auto& timer) { return timer.first.first == Wnd; });
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Windows.erase(Wnd);
    std::erase_if(state.Queue, [Wnd](const PostedMessage& m) { return m.Wnd == Wnd; });
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto& state = State();
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        if (state.Windows.find(hWnd) == state.Windows.end())
            return FALSE;
        state.Queue.push_back({hWnd, Msg, wParam, lParam});
    }
    MakeWakePipe();
    Wake();
    return TRUE;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, void*) {
    auto& state = State();
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        if (state.Windows.find(hWnd) == state.Windows.end())
            return 0;
    }
    const std::chrono::milliseconds elapse{std::max<UINT>(uElapse, 1)};
    state.Timers[{hWnd, nIDEvent}] = {elapse, Clock::now() + elapse};
    return nIDEvent == 0 ? 1 : nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    return State().Timers.erase({hWnd, uIDEvent}) != 0 ? TRUE : FALSE;
}

namespace windowing {

void PrepareProcess() {
    // A closed pipe must not end the run: writes then fail quietly.
    std::signal(SIGPIPE, SIG_IGN);
    MakeWakePipe();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

void RunMessageLoop() {
    for (;;) {
        ProcessPostedMessages();
        // The quit request, after the messages posted before it.
        if (QuitTaken())
            break;
        // Nothing can post any more: the loop ends here rather than wait
        // forever.
        if (!SomethingMayArrive())
            break;
        WaitForMessages();
    }
    std::lock_guard<std::mutex> lock(State().Lock);
    State().QuitPosted = false;
}

void ProcessPostedMessages() {
    PostedMessage posted{};
    while (NextMessage(posted))
        Dispatch(posted);
}

void PostQuit() {
    {
        std::lock_guard<std::mutex> lock(State().Lock);
        State().QuitPosted = true;
    }
    Wake();
}

void QuitOnInterrupt() {
    MakeWakePipe();
    State().WaitsForQuit = true;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void WatchDescriptor(int Fd, short Events, std::function<void()> Ready) {
    State().Descriptors[Fd] = {Events, std::move(Ready)};
}

void UnwatchDescriptor(int Fd) {
    State().Descriptors.erase(Fd);
}

} // namespace windowing
