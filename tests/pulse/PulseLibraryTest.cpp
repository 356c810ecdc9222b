// libpulse loaded at run time: every call the backend makes is found in the
// real library.

#include "platform/pulse/PulseLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PulseLibraryTest, EveryCallIsFoundInLibpulse) {
    pulse::TLibrary library;
    std::string problem;
    ASSERT_TRUE(pulse::LoadLibraryFile("libpulse.so.0", library, problem)) << problem;
    // A call of the real library through the table.
    EXPECT_STREQ(library.pa_strerror(PA_ERR_CONNECTIONREFUSED), "Connection refused");
#define GAINWRIGHT_PULSE_FOUND(Name) EXPECT_NE(library.Name, nullptr) << #Name;
    GAINWRIGHT_PULSE_CALLS(GAINWRIGHT_PULSE_FOUND)
#undef GAINWRIGHT_PULSE_FOUND
    // Another library lacks them, and is named with what it lacks.
    pulse::TLibrary other;
    EXPECT_FALSE(pulse::LoadLibraryFile("libm.so.6", other, problem));
    EXPECT_EQ(problem.rfind("the PulseAudio client library libm.so.6 has no pa_", 0), 0u)
        << problem;
}

} // namespace
