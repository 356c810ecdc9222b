// End-to-end tests: the program runs as a process against a private copy of
// a device file, and its output is compared byte for byte.
#pragma once

#include "../support/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class ProgramTest : public ::testing::Test {
protected:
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

    testsupport::ProcessResult
    Run(const std::vector<std::string>& Arguments,
        testsupport::OutputSink Sink = testsupport::OutputSink::Captured) const {
        return testsupport::RunProcess(GW_PROGRAM, Arguments,
                                       {{"GAINWRIGHT_DEVICES", Devices().string()},
                                        {"GAINWRIGHT_TRACE", TracePath().string()},
                                        {"HOME", Dir.Path().string()}},
                                       Sink);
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
};
