#include "RunDeadline.h"

#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace posix {

namespace {

// What the handler writes, set before the timer runs; the handler only
// reads them.
std::string Said;
std::string Rest;
int EndStatus = 0;
struct sigaction Before {};

void WriteAll(int File, const std::string& Text) {
    for (std::size_t written = 0; written < Text.size();) {
        const ssize_t n = write(File, Text.data() + written, Text.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
}

void Expired(int) {
    // Only what is safe in a signal handler.
    WriteAll(STDOUT_FILENO, Rest);
    WriteAll(STDERR_FILENO, Said);
    _exit(EndStatus);
}

void Arm(std::chrono::milliseconds Bound) {
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(Bound.count() / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(Bound.count() % 1000 * 1000);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

} // namespace

TRunDeadline::TRunDeadline(std::chrono::milliseconds Bound, const std::string& Line, int Status,
                           const std::string& Output) {
    // The output written so far goes out first: the handler ends the run
    // without flushing anything.
    std::fflush(stdout);
    Said = Line + "\n";
    Rest = Output;
    EndStatus = Status;
    struct sigaction action {};
    action.sa_handler = Expired;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &Before);
    Arm(Bound);
}

TRunDeadline::~TRunDeadline() {
    Arm(std::chrono::milliseconds(0));
    sigaction(SIGALRM, &Before, nullptr);
}

} // namespace posix
