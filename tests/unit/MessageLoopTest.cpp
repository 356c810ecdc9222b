// The message loop off Windows while it waits: timers, descriptors, and
// messages posted from other threads, each handled on the loop's thread.

#include "platform/Vcl.h"
#include "platform/Windowing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(MessageLoop, ATimerTicksUntilItIsKilled) {
    std::vector<WPARAM> ticks;
    HWND wnd = nullptr;
    wnd = AllocateHWnd([&](TMessage& m) {
        if (m.Msg != WM_TIMER)
            return;
        ticks.push_back(m.WParam);
        if (ticks.size() == 3) {
            KillTimer(wnd, 7);
            // Had the timer lived on, the loop would tick before it ends.
            windowing::PostQuit();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(SetTimer(wnd, 7, 20, nullptr), 7u);
    windowing::RunMessageLoop();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    EXPECT_EQ(ticks, (std::vector<WPARAM>{7, 7, 7}));
    EXPECT_EQ(KillTimer(wnd, 7), FALSE) << "killed twice";
    DeallocateHWnd(wnd);
}

// Another thread posts while the loop waits on a descriptor: the post wakes
// it, and both the message and the descriptor's callback run on the loop's
// thread.
TEST(MessageLoop, PostsFromOtherThreadsAndReadyDescriptorsWakeTheLoop) {
    const std::thread::id loopThread = std::this_thread::get_id();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::vector<std::string> seen;
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        seen.push_back("message " + std::to_string(m.LParam));
        if (m.LParam == 2)
            windowing::PostQuit();
    });
    windowing::WatchDescriptor(ends[0], POLLIN, [&] {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        char byte;
        ASSERT_EQ(read(ends[0], &byte, 1), 1);
        seen.push_back("descriptor");
        PostMessageA(wnd, WM_APP, 0, 2);
    });
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        PostMessageA(wnd, WM_APP, 0, 1);
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(write(ends[1], "x", 1), 1);
    });
    windowing::RunMessageLoop();
    other.join();
    windowing::UnwatchDescriptor(ends[0]);
    close(ends[0]);
    close(ends[1]);
    DeallocateHWnd(wnd);
    EXPECT_EQ(seen, (std::vector<std::string>{"message 1", "descriptor", "message 2"}));
}

} // namespace
