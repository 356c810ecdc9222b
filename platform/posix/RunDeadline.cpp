#include "RunDeadline.h"

#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace posix {

namespace {

// What the handler writes, set before the timer runs.
char Said[512];
std::size_t SaidSize = 0;
int EndStatus = 0;
struct sigaction Before {};

void Expired(int) {
    // Only what is safe in a signal handler.
    for (std::size_t written = 0; written < SaidSize;) {
        const ssize_t n = write(STDERR_FILENO, Said + written, SaidSize - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    _exit(EndStatus);
}

void Arm(std::chrono::milliseconds Bound) {
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(Bound.count() / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(Bound.count() % 1000 * 1000);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

} // namespace

TRunDeadline::TRunDeadline(std::chrono::milliseconds Bound, const std::string& Line, int Status) {
    const std::string said = Line.substr(0, sizeof Said - 1) + "\n";
    std::memcpy(Said, said.data(), said.size());
    SaidSize = said.size();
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
