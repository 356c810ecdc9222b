// The program block: the whole run of Gainwright for one argument vector,
// shared by main and by the fuzz harness, which runs it in-process.
#pragma once

// Starts the application, creates the main form, which runs the whole
// command while it is created, and runs the message loop until the
// termination request that the command posted. Returns the exit status.
int RunProgram(int argc, char** argv);
