/*
 * Runs a program with its standard output in a pipe, which a thread of its own drains into a
 * string while the test polls copies of that string. The constructor forks, executes the program
 * and starts the reader; the waits for output all go through WaitFor, which asks its question of a
 * fresh copy taken under FLock. A second pipe wakes the reader out of poll, so that it can be
 * joined before its descriptors are closed. Once the child's status is collected, FReaped keeps
 * its process ID, which the system may give to another process, from being signalled or waited for
 * again.
 */
#include "WatchProcess.h"

#include "Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TWatchProcess::TWatchProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                             const std::map<std::string, std::string>& Environment) {
    // Prepared before the fork, like the path in err: in the child of a process with threads, an
    // allocation could wait for a lock that another thread held at the fork.
    TExecVectors exec(Program, Arguments, Environment);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(FStop, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string err = (FDir / "stderr").string();
    FPid = fork();
    if (FPid < 0)
        throw std::runtime_error("fork failed");
    if (FPid == 0) {
        // The child starts with the signals as a shell would give them.
        for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || e < 0)
            _exit(127);
        dup2(in, 0);
        // The copies dup2 makes lack the close-on-exec flag, so they survive execve while the
        // original pipe ends close.
        dup2(out[1], 1);
        dup2(e, 2);
        execve(Program.c_str(), exec.Argv(), exec.Envp());
        // _exit runs no exit handlers and flushes none of the buffers copied from the test
        // process.
        _exit(127);
    }
    // With the test's copy of the write end open, the reader would never see the end of the
    // output.
    close(out[1]);
    FOutput = out[0];
    FReader = std::thread([this] { Read(); });
}

TWatchProcess::~TWatchProcess() {
    if (!FReaped && FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    CloseOutput();
}

void TWatchProcess::Read() {
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{FOutput, POLLIN, 0}, {FStop[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop is looked at before the output, so bytes still in the pipe at that moment are
        // dropped.
        if (fds[1].revents != 0)
            return;
        const ssize_t got = read(FOutput, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        std::lock_guard<std::mutex> lock(FLock);
        FStdout.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string TWatchProcess::Stdout() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStdout;
}

std::string TWatchProcess::Stderr() const {
    return ReadFile(FDir / "stderr");
}

bool TWatchProcess::WaitFor(const std::function<bool(const std::string& Output)>& Done,
                            std::chrono::milliseconds Timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        if (Done(Stdout()))
            return true;
        // Done is asked before the clock, so even a timeout of zero checks the output once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool TWatchProcess::WaitForLines(std::size_t Count, std::chrono::milliseconds Timeout) const {
    return WaitFor(
        [Count](const std::string& Output) {
            std::size_t lines = 0;
            for (char c : Output)
                lines += c == '\n' ? 1 : 0;
            return lines >= Count;
        },
        Timeout);
}

bool TWatchProcess::WaitForEnd(const std::string& Text, std::chrono::milliseconds Timeout) const {
    return WaitFor(
        [&Text](const std::string& Output) {
            return Output.size() >= Text.size() &&
                   Output.compare(Output.size() - Text.size(), Text.size(), Text) == 0;
        },
        Timeout);
}

void TWatchProcess::Signal(int Number) const {
    if (!FReaped)
        kill(FPid, Number);
}

// The order matters: with the reader joined first, no thread polls a descriptor that is closed or
// reused. A second call finds nothing to join or close, so the destructor may follow a test's own
// call.
void TWatchProcess::CloseOutput() {
    if (FReader.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t written = write(FStop[1], &stop, 1);
        FReader.join();
    }
    for (int* fd : {&FOutput, &FStop[0], &FStop[1]})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

bool TWatchProcess::Running() const {
    if (FReaped)
        return false;
    // Asked without reaping it, so that Wait still gets its status.
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when the child has not ended; si_pid, zeroed above, then
    // stays 0 and tells the two apart.
    return waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

int TWatchProcess::Wait(std::chrono::milliseconds Timeout) {
    if (FReaped)
        return FStatus;
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(FPid, &status, WNOHANG);
        if (done == FPid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            FReaped = true;
            FStatus = -1;
            return FStatus;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FReaped = true;
    FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return FStatus;
}

} // namespace testsupport
