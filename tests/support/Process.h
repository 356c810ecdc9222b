// Running the program as a process for end-to-end tests, in a private
// directory with its own device file.
#pragma once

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
};

// Runs Program with Arguments and exactly the environment Environment (plus
// PATH), standard input empty; waits at most TimeoutSeconds.
ProcessResult RunProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                         const std::map<std::string, std::string>& Environment,
                         OutputSink Sink = OutputSink::Captured, int TimeoutSeconds = 30);

// A fresh directory that is removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& Name) const { return FPath / Name; }

private:
    std::filesystem::path FPath;
};

std::string ReadFile(const std::filesystem::path& Path);
void WriteFile(const std::filesystem::path& Path, const std::string& Text);

// Lines joined as the program writes them: each ended by CR LF.
std::string CrLfLines(const std::vector<std::string>& Lines);

// Splits text into lines at LF (a trailing CR stays in the line).
std::vector<std::string> SplitLines(const std::string& Text);

} // namespace testsupport
