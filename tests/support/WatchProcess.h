// A program that keeps running while a test reads its output as it comes:
// a watch. Standard output is a pipe the test reads; standard error goes to
// a file. A process still running when the object goes is killed.
#pragma once

#include "Files.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace testsupport {

class TWatchProcess {
public:
    TWatchProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                  const std::map<std::string, std::string>& Environment);
    ~TWatchProcess();
    TWatchProcess(const TWatchProcess&) = delete;
    TWatchProcess& operator=(const TWatchProcess&) = delete;

    pid_t Pid() const { return FPid; }

    // Standard output so far, and standard error so far.
    std::string Stdout() const;
    std::string Stderr() const;

    // Waits until Done holds for standard output so far, at most Timeout;
    // false when it did not.
    bool WaitFor(const std::function<bool(const std::string& Output)>& Done,
                 std::chrono::milliseconds Timeout) const;
    // Waits until standard output holds at least Count lines.
    bool WaitForLines(std::size_t Count, std::chrono::milliseconds Timeout) const;
    // Waits until standard output ends with Text.
    bool WaitForEnd(const std::string& Text, std::chrono::milliseconds Timeout) const;

    void Signal(int Number) const;
    // Closes the test's end of standard output: the reader goes away.
    void CloseOutput();
    // Waits for the process to end, at most Timeout: its exit status, or -1
    // when it did not exit normally or within the time (it is then killed).
    int Wait(std::chrono::milliseconds Timeout);
    bool Running() const;

private:
    void Read();

    TempDir FDir;
    pid_t FPid = -1;
    int FOutput = -1;
    int FStop[2] = {-1, -1}; // tells the reader to stop
    bool FReaped = false;
    int FStatus = -1;
    mutable std::mutex FLock;
    std::string FStdout;
    std::thread FReader;
};

} // namespace testsupport
