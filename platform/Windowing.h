// What the VCL layer needs of the windowing platform, one backend per
// platform: the message loop of the one thread, and the program's arguments
// as the platform gives them.
#pragma once

#include <string>
#include <vector>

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
