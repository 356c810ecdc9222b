// The bounded worker: calls that end in time pass through on one thread; a
// call that hangs is given up at the bound without holding up later calls,
// and what it owns outlives the caller's wait.

#include "platform/tree/BoundedWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using tree::TBoundedWorker;
using namespace std::chrono_literals;

TEST(BoundedWorkerTest, CallsThatEndInTimeRunOnOneThreadOfTheirOwn) {
    TBoundedWorker worker(2s);
    std::thread::id first;
    std::thread::id second;
    int sum = 0;
    EXPECT_TRUE(worker.Run([&] {
        first = std::this_thread::get_id();
        sum += 2;
    }));
    EXPECT_TRUE(worker.Run([&] {
        second = std::this_thread::get_id();
        sum += 3;
    }));
    EXPECT_EQ(sum, 5);
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_EQ(first, second);
    EXPECT_FALSE(worker.GaveUp());
}

TEST(BoundedWorkerTest, AHangingCallIsGivenUpAndTheNextGetsAThreadOfItsOwn) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto owned = std::make_shared<std::atomic<int>>(0);
    auto started = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> hung = started->get_future();
    std::thread::id next;
    {
        TBoundedWorker worker(100ms);
        EXPECT_EQ(worker.BoundText(), "100 ms");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(worker.Run([owned, released, started] {
            started->set_value(std::this_thread::get_id());
            released.wait();
            // Still the call's own after the caller gave up.
            owned->store(1);
        }));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_TRUE(worker.GaveUp());
        EXPECT_TRUE(worker.Run([&next] { next = std::this_thread::get_id(); }));
        EXPECT_NE(next, hung.get());
        EXPECT_EQ(owned->load(), 0);
    }
    // The worker is gone; the call it gave up ends on its own.
    release.set_value();
    for (int i = 0; i < 200 && owned->load() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(owned->load(), 1);
}

TEST(BoundedWorkerTest, BoundTextIsInSecondsWhenWhole) {
    EXPECT_EQ(tree::BoundText(5s), "5 s");
    EXPECT_EQ(TBoundedWorker(5s).BoundText(), "5 s");
    EXPECT_EQ(tree::BoundText(1500ms), "1500 ms");
}

} // namespace
