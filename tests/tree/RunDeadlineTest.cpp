// The deadline that ends a stuck run: once the bound has passed the process
// says its one line and ends with the status given; a step that ends in
// time leaves no timer behind.

#include "platform/posix/RunDeadline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using posix::TRunDeadline;
using namespace std::chrono_literals;

// What standard output holds goes out when the deadline is made, the end of
// the output when it has passed, then the line: a script reading standard
// output gets its whole document. (Standard output is standard error here,
// so that the order shows.)
TEST(RunDeadlineDeathTest, AStuckStepEndsTheRunWithItsOutputAndLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::fputs("[mixer:0] Held\r\n", stdout);
            const TRunDeadline deadline(100ms, "gainwright: the step did not end within 100 ms", 2,
                                        "{\"error\":\"late\"}\r\n");
            std::this_thread::sleep_for(10s);
        },
        ::testing::ExitedWithCode(2),
        "^\\[mixer:0\\] Held\r\n\\{\"error\":\"late\"\\}\r\ngainwright: the step did not end "
        "within 100 ms\n$");
}

TEST(RunDeadlineDeathTest, AStepThatEndsInTimeLeavesNoTimer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            { const TRunDeadline deadline(100ms, "gainwright: too late", 2); }
            std::this_thread::sleep_for(300ms);
            // The handler before the deadline is back: SIGALRM's default.
            struct sigaction now {};
            sigaction(SIGALRM, nullptr, &now);
            _exit(now.sa_handler == SIG_DFL ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

} // namespace
