// End-to-end tests: the program runs as a process against a private copy of
// a device file, and its output is compared byte for byte. The same tests
// run the native program and, with GAINWRIGHT_E2E_EXE set, the Windows exe
// under Wine (tests/support/Program.h).
#pragma once

#include "../support/Program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The program under test, native or the exe under Wine.
inline const testsupport::TProgram& ProgramUnderTest() {
    static const testsupport::TProgram program(GW_PROGRAM);
    return program;
}

// Ends a case that Wine cannot show (Reason says why) when the exe runs
// under Wine; the case still runs against the native program.
#define SKIP_UNDER_WINE(Reason)                                                                    \
    do {                                                                                           \
        if (ProgramUnderTest().UnderWine())                                                        \
            GTEST_SKIP() << "native only: " << (Reason);                                           \
    } while (false)

class ProgramTest : public ::testing::Test {
protected:
    static const testsupport::TProgram& Program() { return ProgramUnderTest(); }

    // The two lines every run starts with.
    static std::string Banner() {
        return testsupport::CrLfLines(
            {"Gainwright - Copyright (C) 2026 the Gainwright authors", std::string(60, '-')});
    }

    // Serves a copy of tests/fixtures/Name.
    void UseFixture(const std::string& Name) {
        std::filesystem::copy_file(std::filesystem::path(GW_FIXTURES_DIR) / Name, Devices(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Serves the given device file text.
    void UseDeviceText(const std::string& Text) { testsupport::WriteFile(Devices(), Text); }

    std::filesystem::path Devices() const { return Dir / "devices.json"; }
    std::filesystem::path TracePath() const { return Dir / "trace.log"; }
    std::string DeviceFileText() const { return testsupport::ReadFile(Devices()); }
    std::vector<std::string> TraceLines() const {
        return testsupport::SplitLines(testsupport::ReadFile(TracePath()));
    }

    // A path as the program names it in its messages (Z:\... under Wine).
    static std::string ProgramPath(const std::filesystem::path& Path) {
        return Program().PathFor(Path);
    }
    // A whole line of the program's standard error with its line end.
    static std::string ErrorLine(const std::string& Text) { return Program().ErrorLine(Text); }

    // The environment of a run: the private device file, the trace and a
    // home folder of the test's own.
    std::map<std::string, std::string> Environment() const {
        return {{"GAINWRIGHT_DEVICES", ProgramPath(Devices())},
                {"GAINWRIGHT_TRACE", ProgramPath(TracePath())},
                {"HOME", Home.Path().string()}};
    }

    testsupport::ProcessResult
    Run(const std::vector<std::string>& Arguments,
        testsupport::OutputSink Sink = testsupport::OutputSink::Captured) const {
        return Program().Run(Arguments, Environment(), Sink);
    }
    // Runs with exactly the given environment.
    static testsupport::ProcessResult
    RunWith(const std::vector<std::string>& Arguments,
            const std::map<std::string, std::string>& Environment) {
        return Program().Run(Arguments, Environment);
    }

    // Whether Arguments reach the program one for one. A Windows program
    // gets one command line, whose splitting skips an empty argument (""):
    // the exe never sees one (tests/wine checks that), so a case with an
    // empty argument is the native program's only.
    static bool ArgumentsReachTheProgram(const std::vector<std::string>& Arguments) {
        return !Program().UnderWine() ||
               std::none_of(Arguments.begin(), Arguments.end(),
                            [](const std::string& Argument) { return Argument.empty(); });
    }

    // The trace lines of the writes the run sent to the service.
    std::vector<std::string> TracedWrites() const {
        std::vector<std::string> writes;
        for (const std::string& line : TraceLines())
            if (line.rfind("mixerSetControlDetails", 0) == 0)
                writes.push_back(line);
        return writes;
    }

    // A device file with one device of the given destinations (JSON text).
    static std::string OneDevice(const std::string& Destinations,
                                 const std::string& DeviceKeys = "") {
        return R"({"devices": [{"name": "Test Card", )" + DeviceKeys + R"("destinations": [)" +
               Destinations + "]}]}";
    }

    // Runs and expects exit status 0 and nothing on standard error.
    std::string Output(const std::vector<std::string>& Arguments) const {
        testsupport::ProcessResult result = Run(Arguments);
        EXPECT_EQ(result.ExitStatus, 0);
        EXPECT_EQ(result.Stderr, "");
        return result.Stdout;
    }

    testsupport::TempDir Dir;
    // The program's home apart from the device file's folder: Wine keeps
    // files of its own under HOME, and the tests check that nothing but the
    // device file is left beside it.
    testsupport::TempDir Home;
};
