// Checks shared by the tests that run the program against a real sound
// system. GoogleTest only, so apart from the support library.
#pragma once

#include "Process.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The standard output of a run that must be clean: status 0 and nothing on
// standard error.
inline std::string CleanOutput(const ProcessResult& Result) {
    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(Result.Stderr, "");
    return Result.Stdout;
}

// Checks that the output of Command, a SET, ends with "Done!".
inline void ExpectDone(const std::string& Output, const std::string& Command) {
    EXPECT_TRUE(Output.size() >= 8 && Output.substr(Output.size() - 7) == "Done!\r\n")
        << Command << "\n"
        << Output;
}

} // namespace testsupport
