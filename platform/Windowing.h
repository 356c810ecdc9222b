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
// window does not handle.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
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

} // namespace windowing
