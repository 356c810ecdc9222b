// The windowing platform, one backend per platform: hidden utility windows
// whose messages go to a method of an object, posting and the default
// handling of messages, the message loop of the one thread, and the
// program's arguments as the platform gives them. On Windows the window
// operations are the platform's own.
#pragma once

#include "MixerApi.h"

#include <functional>
#include <string>
#include <vector>

// A message delivered to an object's method.
struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// A hidden utility window whose messages go to Method.
HWND AllocateHWnd(TWndMethod Method);
void DeallocateHWnd(HWND Wnd);

#ifndef _WIN32
// Posting a message to a window, and the default handling of a message a
// window does not handle. A message may be posted from any thread: it wakes
// the message loop.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// A window's timers: WM_TIMER (WParam the timer's ID) every uElapse
// milliseconds until KillTimer. Setting a timer the window has restarts it.
// Only the loop's thread sets and kills timers.
constexpr UINT WM_TIMER = 0x0113;
// The first message number a program may give its own messages.
constexpr UINT WM_APP = 0x8000;
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, void* lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
#endif

namespace windowing {

// Prepares the process: standard output takes the program's bytes as they
// are, and a closed output never ends the process.
void PrepareProcess();

// The arguments behind the program name.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Dispatches posted messages until the quit request is taken.
void RunMessageLoop();
// Dispatches the messages already posted, without waiting.
void ProcessPostedMessages();
// Posts the quit request; it is taken after the messages already posted.
void PostQuit();

// From now on an interrupt posts the quit request, and the message loop
// waits for it: SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C, Ctrl-Break
// and the console closing. What the loop's thread is doing when the
// interrupt comes is finished first.
void QuitOnInterrupt();

#ifndef _WIN32
// Calls Ready on the loop's thread each time Fd is ready for any of Events
// (poll's), until UnwatchDescriptor(Fd). Watching a descriptor again
// replaces its Ready. A descriptor is watched only while the loop waits: a
// run that posts no quit request and watches descriptors waits for them.
void WatchDescriptor(int Fd, short Events, std::function<void()> Ready);
void UnwatchDescriptor(int Fd);
#endif

} // namespace windowing
