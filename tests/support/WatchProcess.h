// A program that stays and writes as things happen (a watch): started with
// pipes on its standard output and error, read while it runs, and ended with
// a signal. A process still running when the object goes is killed.
#pragma once

#include "Process.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class WatchProcess {
public:
    using Duration = std::chrono::milliseconds;

    // Starts Program with Arguments and exactly the environment Environment
    // (plus PATH), standard input empty.
    WatchProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                 const std::map<std::string, std::string>& Environment);
    ~WatchProcess();
    WatchProcess(const WatchProcess&) = delete;
    WatchProcess& operator=(const WatchProcess&) = delete;

    pid_t Pid() const { return FPid; }

    // Standard output from where the last read ended: up to Bytes bytes,
    // or what came before Timeout passed or the output was closed.
    std::string Read(std::size_t Bytes, Duration Timeout);
    // One line with its LF, or what came before Timeout passed.
    std::string ReadLine(Duration Timeout);
    // What comes: the first byte waited for at most First, then until
    // nothing more comes for Quiet. Empty when nothing came within First.
    std::string ReadUntilQuiet(Duration First, Duration Quiet);
    // Standard error as written so far (not taken away).
    std::string Stderr();

    // Sends Signal and waits at most Timeout for the exit, reading both
    // outputs to their end: the exit status (-1 when the process did not
    // exit normally), the standard output not read before, all of standard
    // error.
    ProcessResult Stop(int Signal, Duration Timeout = Duration(10000));

private:
    // Waits at most until Deadline for either output; false when nothing
    // came (or both are closed).
    bool Pump(std::chrono::steady_clock::time_point Deadline);
    std::string Take(std::size_t Bytes);

    pid_t FPid = -1;
    int Out = -1;
    int Err = -1;
    std::string OutBuffer;
    std::string ErrText;
};

} // namespace testsupport
