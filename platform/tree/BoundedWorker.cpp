#include "BoundedWorker.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tree {

// What the caller and the thread share: at most one call at a time.
struct TBoundedWorker::TLane {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::function<void()> Call; // the call waiting for the thread
    bool Waiting = false;       // Call is there to be run
    bool Ended = false;         // the last call handed over has ended
    bool Quit = false;          // the thread is to end after its call
    std::thread Thread;

    // The thread: runs each call handed over until told to quit.
    static void Serve(const std::shared_ptr<TLane>& Lane) {
        std::unique_lock<std::mutex> lock(Lane->Mutex);
        for (;;) {
            Lane->Changed.wait(lock, [&] { return Lane->Waiting || Lane->Quit; });
            if (!Lane->Waiting)
                return;
            std::function<void()> call = std::move(Lane->Call);
            Lane->Waiting = false;
            lock.unlock();
            call();
            // What the call owned goes here, on this thread, within the bound.
            call = nullptr;
            lock.lock();
            Lane->Ended = true;
            Lane->Changed.notify_all();
        }
    }
};

TBoundedWorker::~TBoundedWorker() {
    if (!Lane)
        return;
    {
        const std::lock_guard<std::mutex> lock(Lane->Mutex);
        Lane->Quit = true;
    }
    Lane->Changed.notify_all();
    Lane->Thread.join();
}

bool TBoundedWorker::Run(std::function<void()> Call) {
    if (!Lane) {
        Lane = std::make_shared<TLane>();
        Lane->Thread = std::thread(TLane::Serve, Lane);
    }
    std::unique_lock<std::mutex> lock(Lane->Mutex);
    Lane->Call = std::move(Call);
    Lane->Waiting = true;
    Lane->Ended = false;
    Lane->Changed.notify_all();
    if (Lane->Changed.wait_for(lock, Bound, [this] { return Lane->Ended; }))
        return true;
    // Given up: the thread keeps its share of the lane and ends when (if
    // ever) its call does.
    Lane->Quit = true;
    lock.unlock();
    Lane->Thread.detach();
    Lane.reset();
    GivenUp = true;
    return false;
}

std::string BoundText(std::chrono::milliseconds Bound) {
    const long long ms = Bound.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string TBoundedWorker::BoundText() const {
    return tree::BoundText(Bound);
}

} // namespace tree
