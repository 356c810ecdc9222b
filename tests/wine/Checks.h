// The checks of the Windows test programs that run under Wine, where
// GoogleTest is not built: each failed check prints one line, and the
// program's status says whether any failed.
#pragma once

#include <cstdio>

namespace winecheck {

inline int& Failures() {
    static int failures = 0;
    return failures;
}

inline void Check(bool Condition, const char* Text, int Line) {
    if (!Condition) {
        ++Failures();
        std::printf("FAILED line %d: %s\n", Line, Text);
    }
}

// Prints the verdict and gives the program's exit status: 0 when every
// check passed, else 1.
inline int Verdict() {
    std::printf("%s\n", Failures() == 0 ? "passed" : "FAILED");
    return Failures() == 0 ? 0 : 1;
}

} // namespace winecheck

#define CHECK(condition) ::winecheck::Check((condition), #condition, __LINE__)
