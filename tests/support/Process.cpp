/*
 * Runs a program by fork and execve with its output sent to files in a temporary directory, and
 * reads them back once the child has ended. With files in place of pipes the parent need not drain
 * anything while it waits, so a child that prints a lot cannot block on a full pipe. TExecVectors
 * prepares the arguments and environment before the fork, and RunProcess polls for the exit until
 * a deadline.
 */
#include "Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

TExecVectors::TExecVectors(const std::string& Program, const std::vector<std::string>& Arguments,
                           const std::map<std::string, std::string>& Environment) {
    FArguments.push_back(Program);
    FArguments.insert(FArguments.end(), Arguments.begin(), Arguments.end());
    if (const char* path = std::getenv("PATH"); path != nullptr && !Environment.count("PATH"))
        FEnvironment.push_back(std::string("PATH=") + path);
    for (const auto& [name, value] : Environment)
        FEnvironment.push_back(name + "=" + value);
    // Pointers are taken only when the strings are all in place, since a growing vector would move
    // them and leave the pointers dangling.
    for (std::string& argument : FArguments)
        FArgv.push_back(argument.data());
    FArgv.push_back(nullptr);
    for (std::string& entry : FEnvironment)
        FEnvp.push_back(entry.data());
    FEnvp.push_back(nullptr);
}

ProcessResult RunProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                         const std::map<std::string, std::string>& Environment, OutputSink Sink,
                         int TimeoutSeconds) {
    TempDir capture;
    const fs::path out = capture / "stdout";
    const fs::path err = capture / "stderr";

    TExecVectors exec(Program, Arguments, Environment);

    int brokenPipe[2] = {-1, -1};
    if (Sink == OutputSink::BrokenPipe) {
        if (pipe(brokenPipe) != 0)
            throw std::runtime_error("pipe failed");
        // With the reading end closed before the fork, no process can read the pipe, and the
        // child's first write already fails.
        close(brokenPipe[0]);
    }

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child dies of nothing the parent ignores.
        std::signal(SIGPIPE, SIG_DFL);
        int in = open("/dev/null", O_RDONLY);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int o = -1;
        switch (Sink) {
        case OutputSink::Captured:
            o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case OutputSink::Full:
            o = open("/dev/full", O_WRONLY);
            break;
        case OutputSink::BrokenPipe:
            o = brokenPipe[1];
            break;
        case OutputSink::Merged:
            // Sharing one open file gives both streams a single offset, so neither overwrites the
            // other.
            o = e;
            break;
        case OutputSink::Closed:
            break;
        }
        if (in < 0 || e < 0 || (o < 0 && Sink != OutputSink::Closed))
            _exit(127);
        dup2(in, 0);
        dup2(e, 2);
        if (o >= 0)
            dup2(o, 1);
        else
            close(1);
        execve(Program.c_str(), exec.Argv(), exec.Envp());
        // Reached only when execve fails; _exit keeps the child from running the exit handlers and
        // flushing the buffers it inherited from the test.
        _exit(127);
    }
    if (brokenPipe[1] >= 0)
        close(brokenPipe[1]);

    ProcessResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie stays. ExitStatus remains -1, and whatever
            // was captured is dropped.
            waitpid(pid, &status, 0);
            result.Stderr = "(timed out)";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status))
        result.ExitStatus = WEXITSTATUS(status);
    if (Sink == OutputSink::Merged) {
        // Both streams went to the stderr file, so Stderr stays empty.
        result.Stdout = ReadFile(err);
        return result;
    }
    if (Sink == OutputSink::Captured)
        result.Stdout = ReadFile(out);
    result.Stderr = ReadFile(err);
    return result;
}

std::string CrLfLines(const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& line : Lines)
        text += line + "\r\n";
    return text;
}

// A final LF adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b".
// Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < Text.size()) {
        std::size_t end = Text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(Text.substr(start));
            break;
        }
        lines.push_back(Text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace testsupport
