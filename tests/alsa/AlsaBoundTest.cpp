// The bound on control devices that answer slowly or not at all: cards of
// the tests' control plugin that hold their opening, a write or their
// closing (as a plugin waiting on a server does), beside healthy ones, with
// amixer observing the healthy cards.

#include "AlsaCards.h"
#include "support/RunChecks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using alsatest::Banner;
using alsatest::TAlsaHome;
using testsupport::CrLfLines;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longer than any run of the tests: a card that never answers.
constexpr long Never = 600000;

class AlsaBoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path dir = Home.Dir().Path();
        const std::string desk = (dir / "desk.card").string();
        const std::string studio = (dir / "studio.card").string();
        Log = dir / "slowclose.log";
        // The tests' cards, then slow ones made of the same card files.
        testsupport::WriteFile(
            dir / ".asoundrc",
            testsupport::ReadFile(dir / ".asoundrc") + "ctl.hung { type gwtest file \"" + desk +
                "\" open_delay " + std::to_string(Never) + " }\n" +
                "ctl.stuckwrite { type gwtest file \"" + studio + "\" write_delay " +
                std::to_string(Never) + " }\n" + "ctl.slowclose { type gwtest file \"" + studio +
                "\" close_delay 8000 }\n" + "ctl.closes { type gwtest file \"" + studio +
                "\" close_delay 700 log \"" + Log.string() + "\" }\n");
    }

    // A run of the program over Devices, in Format, and how long it took.
    testsupport::ProcessResult
    Run(const std::vector<std::string>& Arguments, const std::string& Devices,
        Clock::duration& Took, const std::string& Format = "text",
        testsupport::OutputSink Sink = testsupport::OutputSink::Captured) const {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        environment["GAINWRIGHT_ALSA_DEVICES"] = Devices;
        environment["GAINWRIGHT_FORMAT"] = Format;
        const auto start = Clock::now();
        testsupport::ProcessResult result =
            testsupport::RunProcess(GW_PROGRAM, Arguments, environment, Sink);
        Took = Clock::now() - start;
        return result;
    }

    // A run of the program, as Run makes it, on a thread of its own: a run
    // that waits out the bound need not hold up the others.
    struct TTimedRun {
        testsupport::ProcessResult Result;
        Clock::duration Took{};
    };
    std::future<TTimedRun>
    RunAside(std::vector<std::string> Arguments, std::string Devices, std::string Format,
             testsupport::OutputSink Sink = testsupport::OutputSink::Captured) const {
        return std::async(std::launch::async, [this, Arguments, Devices, Format, Sink] {
            TTimedRun run;
            run.Result = Run(Arguments, Devices, run.Took, Format, Sink);
            return run;
        });
    }

    int MasterPercent(const std::string& Device) const {
        return alsatest::Loudest(Home.Amixer(Device, "Master").Playback);
    }

    TAlsaHome Home;
    std::filesystem::path Log;
};

// A device that does not answer is left out with one line; the devices
// before and after it are listed and can be set.
TEST_F(AlsaBoundTest, ADeviceThatDoesNotAnswerIsLeftOutAndTheOthersServed) {
    Clock::duration took{};
    const testsupport::ProcessResult listing = Run({"GET:ALL"}, "studio,hung,desk", took);
    EXPECT_EQ(listing.ExitStatus, 0);
    EXPECT_EQ(listing.Stderr,
              "gainwright: ALSA control device \"hung\" did not answer within 5 s\n");
    EXPECT_EQ(listing.Stdout.find("[mixer:2]"), std::string::npos) << listing.Stdout;
    EXPECT_NE(listing.Stdout.find("\r\n[mixer:0] Studio Card\r\n"), std::string::npos);
    EXPECT_NE(listing.Stdout.find("\r\n[mixer:1] Desk\r\n"), std::string::npos);
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 8s);

    // Left out as a device that cannot be opened is: the next one is 0.
    const testsupport::ProcessResult set = Run({"SET:0:0:-1", "VOLUME:30"}, "hung,desk", took);
    EXPECT_EQ(set.Stderr, "gainwright: ALSA control device \"hung\" did not answer within 5 s\n");
    testsupport::ExpectDone(set.Stdout, "SET:0:0:-1 VOLUME:30 past the hung device");
    EXPECT_EQ(alsatest::Loudest(Home.Amixer("desk", "PCM").Playback), 30);
}

// A write that does not answer is refused with the reason among other
// devices, and the run goes on to its end within the bound without waiting
// for the device again. Where it is the run's only device, there is nothing
// else to serve: the run ends at the bound with the same line, the output
// ended as its format ends it (a JSON document still whole) and status 2.
// Where both streams go to one place, the line comes between the step and
// what follows it.
TEST_F(AlsaBoundTest, AWriteThatDoesNotAnswerIsRefusedWithinTheBound) {
    using testsupport::OutputSink;
    struct Row {
        const char* Why;
        std::string Devices, Target, Format;
        int Status;
        std::string Ending; // the end of standard output
        OutputSink Sink = OutputSink::Captured;
    };
    const std::string line = "ALSA control device \"stuckwrite\" did not answer within 5 s; the "
                             "change may still take effect";
    const Row rows[] = {
        {"among others: refused, and the run ends as usual", "desk,stuckwrite", "SET:1:0:-1",
         "text", 0, "Set VOLUME to 40%\r\nError - the device refused the change\r\n"},
        {"among others, one stream: the step, the line, the error", "desk,stuckwrite", "SET:1:0:-1",
         "text", 0,
         "Set VOLUME to 40%\r\ngainwright: " + line + "\nError - the device refused the change\r\n",
         OutputSink::Merged},
        {"alone: the run ends with the step taken, nothing after it", "stuckwrite", "SET:0:0:-1",
         "text", 2, "[control:-1] Master Volume\r\nSet VOLUME to 40%\r\n"},
        {"alone, one stream: the step taken, then the line", "stuckwrite", "SET:0:0:-1", "text", 2,
         "[control:-1] Master Volume\r\nSet VOLUME to 40%\r\ngainwright: " + line + "\n",
         OutputSink::Merged},
        {"alone, JSON: the SET's document, its error the line", "stuckwrite", "SET:0:0:-1", "json",
         2,
         "{\"service\": \"alsa\", \"set\": {\"mixer\": 0, \"group\": 0, \"control\": -1, "
         "\"name\": \"Master Volume\", \"key\": \"ctl:stuckwrite/p/0/Master\", \"volume\": 40}, "
         "\"error\": \"ALSA "
         "control device \\\"stuckwrite\\\" did not answer within 5 s; the change may still take "
         "effect\"}\r\n"},
    };
    // Each row waits out the bound: they run side by side.
    std::vector<std::future<TTimedRun>> runs;
    for (const Row& row : rows)
        runs.push_back(RunAside({row.Target, "VOLUME:40"}, row.Devices, row.Format, row.Sink));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.Why);
        const auto [set, took] = runs[i].get();
        EXPECT_EQ(set.ExitStatus, row.Status);
        EXPECT_EQ(set.Stderr, row.Sink == OutputSink::Merged ? "" : "gainwright: " + line + "\n");
        EXPECT_TRUE(set.Stdout.ends_with(row.Ending)) << set.Stdout;
        EXPECT_EQ(set.Stdout.find("Done!"), std::string::npos) << set.Stdout;
        EXPECT_GE(took, 5s);
        EXPECT_LT(took, 8s);
    }
}

// A look at the run's only device that does not answer ends the run at the
// bound, before anything is listed: one line, status 2, and in JSON a
// document that says why.
TEST_F(AlsaBoundTest, AnOnlyDeviceThatDoesNotAnswerEndsTheRun) {
    const std::string line = "ALSA control device \"hung\" did not answer within 5 s";
    const std::pair<std::string, std::string> formats[] = {
        {"text", ""},
        {"json", "{\"service\": \"alsa\", \"error\": \"ALSA control device \\\"hung\\\" did not "
                 "answer within 5 s\"}\r\n"},
    };
    std::vector<std::future<TTimedRun>> runs;
    for (const auto& [format, output] : formats)
        runs.push_back(RunAside({"GET:ALL"}, "hung", format));
    for (std::size_t i = 0; i < std::size(formats); ++i) {
        SCOPED_TRACE(formats[i].first);
        const auto [listing, took] = runs[i].get();
        EXPECT_EQ(listing.ExitStatus, 2);
        EXPECT_EQ(listing.Stdout, formats[i].second);
        EXPECT_EQ(listing.Stderr, "gainwright: " + line + "\n");
        EXPECT_GE(took, 5s);
        EXPECT_LT(took, 8s);
    }
}

// Closing is made on the run's worker and waited for, within the bound: a
// close that ends in time always ends before the run (never cut short by
// the run's end, never left to whichever thread lets go last), and one that
// does not is given up at the bound with one line.
TEST_F(AlsaBoundTest, ClosingIsWaitedForWithinTheBound) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        Clock::duration took{};
        testsupport::ExpectDone(
            testsupport::CleanOutput(Run({"SET:0:0:-1", "VOLUME:20"}, "closes", took)),
            "SET on a card that takes 0.7 s to close");
        EXPECT_GE(took, 700ms);
        EXPECT_EQ(testsupport::ReadFile(Log), "open\nclose\n");
        std::filesystem::remove(Log);
    }
    EXPECT_EQ(MasterPercent("studio"), 20);

    Clock::duration took{};
    const testsupport::ProcessResult set = Run({"SET:0:0:-1", "VOLUME:50"}, "slowclose", took);
    EXPECT_EQ(set.ExitStatus, 0);
    EXPECT_EQ(set.Stderr,
              "gainwright: ALSA control device \"slowclose\" did not close within 5 s\n");
    testsupport::ExpectDone(set.Stdout, "SET on a card that takes 8 s to close");
    EXPECT_EQ(MasterPercent("studio"), 50);
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 7500ms);
}

} // namespace
