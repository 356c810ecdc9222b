// Running a program as a process, with exactly the environment given, and
// taking its output apart.
#pragma once

#include "Files.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int ExitStatus = -1; // -1 when the process did not exit normally
    std::string Stdout;
    std::string Stderr;
};

// Where the program's standard output goes.
enum class OutputSink {
    Captured,   // into ProcessResult::Stdout
    Closed,     // no standard output at all
    Full,       // /dev/full: every write fails
    BrokenPipe, // a pipe whose reading end is closed
    Merged,     // with standard error, in the order written, into Stdout
};

// What execve takes for Program with Arguments and exactly the environment
// Environment (plus PATH, unless it names one): kept while the vectors are
// in use.
class TExecVectors {
public:
    TExecVectors(const std::string& Program, const std::vector<std::string>& Arguments,
                 const std::map<std::string, std::string>& Environment);
    TExecVectors(const TExecVectors&) = delete;
    TExecVectors& operator=(const TExecVectors&) = delete;

    char* const* Argv() { return FArgv.data(); }
    char* const* Envp() { return FEnvp.data(); }

private:
    std::vector<std::string> FArguments;
    std::vector<std::string> FEnvironment;
    std::vector<char*> FArgv;
    std::vector<char*> FEnvp;
};

// Runs Program with Arguments and exactly the environment Environment (plus
// PATH), standard input empty; waits at most TimeoutSeconds.
ProcessResult RunProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                         const std::map<std::string, std::string>& Environment,
                         OutputSink Sink = OutputSink::Captured, int TimeoutSeconds = 30);

// Lines joined as the program writes them: each ended by CR LF.
std::string CrLfLines(const std::vector<std::string>& Lines);

// Splits text into lines at LF (a trailing CR stays in the line).
std::vector<std::string> SplitLines(const std::string& Text);

} // namespace testsupport
