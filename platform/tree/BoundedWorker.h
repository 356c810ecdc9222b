// One thread that runs the calls into a client library that can hang (an
// ALSA plugin waiting for a sound server that stopped answering), each
// bounded in time, where no bound can be set on the library itself.
//
// The thread is made at the first call and serves every later one, so a run
// pays for one thread, not one per call. A call that has not ended within
// the bound is given up: its thread is left to it (to end or to hang), and
// the next call gets a thread of its own. A call therefore owns everything
// it works on (shared pointers, copies): the caller never touches it again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tree {

// A bound as the messages say it: "5 s", "250 ms".
std::string BoundText(std::chrono::milliseconds Bound);

class TBoundedWorker {
public:
    explicit TBoundedWorker(std::chrono::milliseconds Bound) : Bound(Bound) {}
    // Ends an idle thread; a thread that was given up is left to itself.
    ~TBoundedWorker();
    TBoundedWorker(const TBoundedWorker&) = delete;
    TBoundedWorker& operator=(const TBoundedWorker&) = delete;

    // Runs Call on the worker thread; true when it ended within the bound.
    bool Run(std::function<void()> Call);
    // Whether a call was given up: its thread may still be working.
    bool GaveUp() const { return GivenUp; }
    // The bound, and as the messages say it.
    std::chrono::milliseconds BoundTime() const { return Bound; }
    std::string BoundText() const;

private:
    struct TLane;
    std::chrono::milliseconds Bound;
    std::shared_ptr<TLane> Lane; // the thread's, while it serves
    bool GivenUp = false;
};

} // namespace tree
