// A deadline that ends the run: for a step that can hang inside a client
// library where nothing else is left to serve, and where a thread of its own
// would cost every run more than the step itself (a second thread makes
// glibc lock every stdio and malloc call of the library's work that
// follows, and every hand-over to it and back is a wake-up of another
// processor).
#pragma once

#include <chrono>
#include <string>

namespace posix {

// While it lives, a timer (SIGALRM, no thread) that, once Bound has passed,
// writes Output to standard output, then Line and a line end to standard
// error, and ends the process with Status, flushing nothing else: what
// standard output held is written when the deadline is made. One at a time.
class TRunDeadline {
public:
    TRunDeadline(std::chrono::milliseconds Bound, const std::string& Line, int Status,
                 const std::string& Output = {});
    ~TRunDeadline();
    TRunDeadline(const TRunDeadline&) = delete;
    TRunDeadline& operator=(const TRunDeadline&) = delete;
};

} // namespace posix
