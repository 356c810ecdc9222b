// What the fuzz targets share: a failed invariant ends the run with a
// message, a private directory for files, and the whole program run
// in-process with its standard output caught in a file.
#pragma once

#include "app/Program.h"
#include "app/Unit1.h"
#include "support/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzsupport {

// A broken invariant is a crash for libFuzzer, which then keeps the input.
[[noreturn]] inline void Fail(const char* Condition, const char* File, int Line,
                              const std::string& Detail) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s\n", File, Line, Condition,
                 Detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(Condition, Detail)                                                              \
    do {                                                                                           \
        if (!(Condition))                                                                          \
            ::fuzzsupport::Fail(#Condition, __FILE__, __LINE__, (Detail));                         \
    } while (false)

using testsupport::ReadFile;
using testsupport::WriteFile;

// A directory of the fuzzing process, removed at its normal end.
inline const std::filesystem::path& WorkDir() {
    static const testsupport::TempDir dir("gainwright-fuzz");
    return dir.Path();
}

// The argument vector of a run: the program name, then Arguments.
class TArguments {
public:
    explicit TArguments(const std::vector<std::string>& Arguments) : Texts{"gainwright"} {
        Texts.insert(Texts.end(), Arguments.begin(), Arguments.end());
        for (std::string& text : Texts)
            Pointers.push_back(text.data());
        Pointers.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(Texts.size()); }
    char** Values() { return Pointers.data(); }

private:
    std::vector<std::string> Texts;
    std::vector<char*> Pointers;
};

// Runs the program block with the given arguments against the mixer service
// as it is served now, and returns what it wrote to standard output.
inline std::string RunProgram(const std::vector<std::string>& Arguments) {
    const std::filesystem::path output = WorkDir() / "stdout";
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int sink = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved < 0 || sink < 0 || ::dup2(sink, STDOUT_FILENO) < 0) {
        std::perror("redirecting standard output");
        std::abort();
    }
    ::close(sink);

    // The runs are served the fuzzed device file, whatever backend the
    // platform would choose by default.
    ::setenv("GAINWRIGHT_SERVICE", "simulated", 0);
    TArguments argv(Arguments);
    ::RunProgram(argv.Count(), argv.Values());

    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return ReadFile(output);
}

// The two lines every run starts with.
inline const std::string& Banner() {
    static const std::string banner = "Gainwright - Copyright (C) 2026 the Gainwright authors\r\n" +
                                      std::string(60, '-') + "\r\n";
    return banner;
}

inline bool EndsWith(const std::string& Text, const std::string& Tail) {
    return Text.size() >= Tail.size() &&
           Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// What every run writes: the banner first, then whole lines.
inline void CheckOutputShape(const std::string& Output, const std::string& Context) {
    FUZZ_CHECK(Output.rfind(Banner(), 0) == 0, Context + "\noutput:\n" + Output);
    FUZZ_CHECK(EndsWith(Output, "\r\n"), Context + "\noutput:\n" + Output);
}

} // namespace fuzzsupport
