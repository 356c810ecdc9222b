// A GET that follows changes (GAINWRIGHT_WATCH=1) over the tests' control
// plugin: another process (amixer, or another run's SET) writes a value, the
// plugin tells the watch's opening of the card through alsa-lib's events,
// and the watch prints what a new run prints at that moment, and nothing
// else.

#include "AlsaCards.h"
#include "support/JsonCheck.h"
#include "support/WatchProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using alsatest::Banner;
using alsatest::TAlsaHome;

// The CPU time the process has taken (user and system), in clock ticks.
long CpuTicks(pid_t Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The fields after the name in parentheses, from the third (the state)
    // on: utime and stime are the 14th and 15th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14)
            ticks += std::stol(field);
    return ticks;
}

// The descriptors the process has open.
std::size_t Descriptors(pid_t Pid) {
    const std::filesystem::directory_iterator fds("/proc/" + std::to_string(Pid) + "/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

// Generous: the machine running the tests may be loaded.
constexpr auto Patience = 10s;
// How long a watch is given to print what it should not.
constexpr auto Quiet = 700ms;

// Public: the table's changes run on the fixture.
class AlsaWatchTest : public ::testing::Test {
public:
    std::map<std::string, std::string> Environment(const std::string& Devices,
                                                   const std::string& Format) const {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        environment["GAINWRIGHT_ALSA_DEVICES"] = Devices;
        if (!Format.empty())
            environment["GAINWRIGHT_FORMAT"] = Format;
        return environment;
    }

    // What a new run prints now.
    std::string Now(const std::vector<std::string>& Arguments, const std::string& Devices,
                    const std::string& Format) const {
        const testsupport::ProcessResult result =
            testsupport::RunProcess(GW_PROGRAM, Arguments, Environment(Devices, Format));
        EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
        EXPECT_EQ(result.Stderr, "");
        return result.Stdout;
    }

    // A new run's output as the watch prints it again: in text without the
    // banner, after an empty line; in JSON the document itself.
    std::string Update(const std::vector<std::string>& Arguments, const std::string& Devices,
                       const std::string& Format) const {
        const std::string listing = Now(Arguments, Devices, Format);
        if (Format == "json")
            return listing;
        EXPECT_EQ(listing.rfind(Banner(), 0), 0u) << listing;
        return "\r\n" + listing.substr(Banner().size());
    }

    TAlsaHome Home;
};

// Each row: a watch of a GET on plugin cards, a change made by another
// process, and whether the GET covers it (an update) or not (nothing).
TEST_F(AlsaWatchTest, AChangeByAnotherProcessGivesTheListingANewRunPrints) {
    struct Case {
        std::string Why;
        std::string Devices;
        std::string Format;
        std::vector<std::string> Get;
        std::function<void(const AlsaWatchTest&)> Change;
        bool Covered;
    };
    const auto amixer = [](std::string Device, std::string Name, std::vector<std::string> Values) {
        return [=](const AlsaWatchTest& Test) { Test.Home.AmixerSet(Device, Name, Values); };
    };
    const auto set = [](std::string Devices, std::vector<std::string> Arguments) {
        return [=](const AlsaWatchTest& Test) {
            const testsupport::ProcessResult result =
                testsupport::RunProcess(GW_PROGRAM, Arguments, Test.Environment(Devices, ""));
            ASSERT_EQ(result.ExitStatus, 0) << result.Stderr;
            ASSERT_NE(result.Stdout.find("Done!"), std::string::npos) << result.Stdout;
        };
    };
    const std::vector<Case> cases = {
        {"amixer changes a replayed card's volume, the second of two cards",
         "studio,pch",
         "",
         {"GET:ALL"},
         amixer("pch", "Master", {"40%"}),
         true},
        {"amixer mutes it: a switch is a value too",
         "pch",
         "",
         {"GET:0"},
         amixer("pch", "Master", {"mute"}),
         true},
        {"in JSON, each update is the document a new run prints",
         "pch",
         "json",
         {"GET:ALL"},
         amixer("pch", "Master", {"25%"}),
         true},
        {"another run's SET, through its own opening of the card",
         "studio",
         "",
         {"GET:ALL"},
         set("studio", {"SET:0:0:3", "VOLUME:10"}),
         true},
        {"a card's input source: a choice, in one write",
         "laptop",
         "json",
         {"GET:ALL"},
         amixer("laptop", "Input Source", {"Mic"}),
         true},
        {"a change the GET does not cover prints nothing",
         "studio",
         "",
         {"GET:0:0:-1"},
         amixer("studio", "Headphone", {"3"}),
         false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        std::map<std::string, std::string> environment = Environment(c.Devices, c.Format);
        environment["GAINWRIGHT_WATCH"] = "1";
        testsupport::TWatchProcess watch(GW_PROGRAM, c.Get, environment);
        const std::string first = Now(c.Get, c.Devices, c.Format);
        ASSERT_TRUE(watch.WaitForEnd(first, Patience)) << watch.Stdout() << watch.Stderr();
        // The watch follows from its first listing on; the change comes after.
        std::this_thread::sleep_for(100ms);
        const std::size_t descriptors = Descriptors(watch.Pid());

        c.Change(*this);
        const std::string expected =
            first + (c.Covered ? Update(c.Get, c.Devices, c.Format) : std::string());
        if (c.Covered) {
            EXPECT_NE(expected, first + first) << "the change changed nothing";
            ASSERT_TRUE(watch.WaitForEnd(expected, Patience)) << watch.Stdout() << watch.Stderr();
        }
        // Then idle: no busy loop (a descriptor left ready, its events not
        // read, would make one), and as many descriptors as before: the
        // cards opened again in place of those closed.
        const long ticks = CpuTicks(watch.Pid());
        std::this_thread::sleep_for(Quiet);
        EXPECT_LE(CpuTicks(watch.Pid()) - ticks, 10) << "busy while nothing changed";
        EXPECT_EQ(Descriptors(watch.Pid()), descriptors);
        EXPECT_EQ(watch.Stdout(), expected);
        if (c.Format == "json") {
            EXPECT_EQ(testsupport::JsonOutputProblems(expected.substr(first.size())), "");
        }
        watch.Signal(++row % 2 == 0 ? SIGINT : SIGTERM);
        EXPECT_EQ(watch.Wait(Patience), 0);
        EXPECT_EQ(watch.Stdout(), expected);
        EXPECT_EQ(watch.Stderr(), "");
    }
}

} // namespace
