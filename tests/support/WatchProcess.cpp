#include "WatchProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

using Clock = std::chrono::steady_clock;

WatchProcess::WatchProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                           const std::map<std::string, std::string>& Environment) {
    std::vector<std::string> envText;
    if (const char* path = std::getenv("PATH"); path != nullptr && !Environment.count("PATH"))
        envText.push_back(std::string("PATH=") + path);
    for (const auto& [name, value] : Environment)
        envText.push_back(name + "=" + value);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Program.c_str()));
    for (const std::string& a : Arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid < 0)
        throw std::runtime_error("fork failed");
    if (FPid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(Program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Out = out[0];
    Err = err[0];
}

WatchProcess::~WatchProcess() {
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    for (int fd : {Out, Err})
        if (fd >= 0)
            close(fd);
}

bool WatchProcess::Pump(Clock::time_point Deadline) {
    for (;;) {
        pollfd fds[2] = {{Out, POLLIN, 0}, {Err, POLLIN, 0}};
        if (Out < 0 && Err < 0)
            return false;
        const auto left = std::chrono::ceil<Duration>(Deadline - Clock::now()).count();
        const int ready = poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        bool gotOut = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                close(fds[i].fd);
                (i == 0 ? Out : Err) = -1;
                continue;
            }
            (i == 0 ? OutBuffer : ErrText).append(buffer, static_cast<std::size_t>(got));
            gotOut = gotOut || i == 0;
        }
        if (gotOut || Out < 0)
            return gotOut;
    }
}

std::string WatchProcess::Take(std::size_t Bytes) {
    const std::string taken = OutBuffer.substr(0, Bytes);
    OutBuffer.erase(0, taken.size());
    return taken;
}

std::string WatchProcess::Read(std::size_t Bytes, Duration Timeout) {
    const Clock::time_point deadline = Clock::now() + Timeout;
    while (OutBuffer.size() < Bytes && Pump(deadline)) {
    }
    return Take(Bytes);
}

std::string WatchProcess::ReadLine(Duration Timeout) {
    const Clock::time_point deadline = Clock::now() + Timeout;
    while (OutBuffer.find('\n') == std::string::npos && Pump(deadline)) {
    }
    const std::size_t end = OutBuffer.find('\n');
    return Take(end == std::string::npos ? OutBuffer.size() : end + 1);
}

std::string WatchProcess::ReadUntilQuiet(Duration First, Duration Quiet) {
    if (OutBuffer.empty())
        Pump(Clock::now() + First);
    if (OutBuffer.empty())
        return "";
    while (Pump(Clock::now() + Quiet)) {
    }
    return Take(OutBuffer.size());
}

std::string WatchProcess::Stderr() {
    Pump(Clock::now());
    return ErrText;
}

ProcessResult WatchProcess::Stop(int Signal, Duration Timeout) {
    ProcessResult result;
    if (FPid <= 0)
        return result;
    kill(FPid, Signal);
    const Clock::time_point deadline = Clock::now() + Timeout;
    while ((Out >= 0 || Err >= 0) && Clock::now() < deadline)
        Pump(deadline);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(FPid, &status, WNOHANG);
        if (done == FPid)
            break;
        if (Clock::now() >= deadline) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            ErrText += "(timed out)";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FPid = -1;
    if (WIFEXITED(status))
        result.ExitStatus = WEXITSTATUS(status);
    result.Stdout = Take(OutBuffer.size());
    result.Stderr = ErrText;
    return result;
}

} // namespace testsupport
