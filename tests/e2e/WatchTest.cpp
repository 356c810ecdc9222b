// A GET that follows changes (GAINWRIGHT_WATCH=1) over the simulated
// service: another run's SET changes the device file, and the watch prints
// what a new run would print at that moment.

#include "../support/JsonCheck.h"
#include "../support/WatchProcess.h"
#include "ProgramTest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::CrLfLines;

std::size_t LineCount(const std::string& Text) {
    return static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

// Generous: the machine running the tests may be loaded.
constexpr auto Patience = 10s;
// How long a watch is given to print what it should not.
constexpr auto Quiet = 700ms;

class WatchTest : public ProgramTest {
protected:
    void SetUp() override {
        SKIP_UNDER_WINE("the watch under Wine has tests of its own");
        UseFixture("two-devices.json");
    }

    std::unique_ptr<testsupport::TWatchProcess>
    StartWatch(const std::vector<std::string>& Arguments, const std::string& Format = "") const {
        std::map<std::string, std::string> environment = Environment();
        environment.erase("GAINWRIGHT_TRACE");
        environment["GAINWRIGHT_WATCH"] = "1";
        if (!Format.empty())
            environment["GAINWRIGHT_FORMAT"] = Format;
        return std::make_unique<testsupport::TWatchProcess>(GW_PROGRAM, Arguments, environment);
    }

    // What a new run prints now.
    std::string Now(const std::vector<std::string>& Arguments,
                    const std::string& Format = "") const {
        std::map<std::string, std::string> environment = Environment();
        environment.erase("GAINWRIGHT_TRACE");
        if (!Format.empty())
            environment["GAINWRIGHT_FORMAT"] = Format;
        const testsupport::ProcessResult result = RunWith(Arguments, environment);
        EXPECT_EQ(result.ExitStatus, 0);
        return result.Stdout;
    }

    // A new run's listing as a watch prints it again: without the banner,
    // after an empty line.
    std::string Update(const std::vector<std::string>& Arguments) const {
        const std::string listing = Now(Arguments);
        EXPECT_EQ(listing.rfind(Banner(), 0), 0u);
        return "\r\n" + listing.substr(Banner().size());
    }

    void Set(const std::vector<std::string>& Arguments) const {
        const testsupport::ProcessResult result = Run(Arguments);
        ASSERT_EQ(result.ExitStatus, 0);
        ASSERT_NE(result.Stdout.find("Done!"), std::string::npos) << result.Stdout;
    }

    // Stops the watch with Signal: status 0, and nothing after what it had
    // printed.
    static void StopWith(testsupport::TWatchProcess& Watch, int Signal) {
        const std::string printed = Watch.Stdout();
        Watch.Signal(Signal);
        EXPECT_EQ(Watch.Wait(Patience), 0);
        EXPECT_EQ(Watch.Stdout(), printed);
        EXPECT_EQ(Watch.Stderr(), "");
    }
};

TEST_F(WatchTest, EachChangeGivesTheListingANewRunWouldPrint) {
    const std::vector<std::string> get = {"GET:ALL"};
    auto watch = StartWatch(get);
    const std::string first = Now(get);
    ASSERT_TRUE(watch->WaitForEnd(first, Patience)) << watch->Stdout();

    Set({"SET:0:0:0", "VOLUME:40"});
    std::string expected = first + Update(get);
    ASSERT_TRUE(watch->WaitForEnd(expected, Patience)) << watch->Stdout();

    Set({"SET:1:0:-1", "MUTE:OFF"});
    expected += Update(get);
    ASSERT_TRUE(watch->WaitForEnd(expected, Patience)) << watch->Stdout();
    std::this_thread::sleep_for(Quiet);
    EXPECT_EQ(watch->Stdout(), expected) << "an update without a change";
    StopWith(*watch, SIGINT);
}

// A watch prints only when its own listing changes: a change elsewhere, and
// a SET of the value the line already holds, print nothing.
TEST_F(WatchTest, OnlyAChangeOfWhatTheGetCoversIsPrinted) {
    const std::vector<std::string> get = {"GET:0:0:-1"};
    auto watch = StartWatch(get);
    const std::string first = Now(get);
    ASSERT_TRUE(watch->WaitForEnd(first, Patience)) << watch->Stdout();

    Set({"SET:0:0:0", "VOLUME:12"});
    Set({"SET:1:0:-1", "VOLUME:12"});
    std::this_thread::sleep_for(Quiet);
    EXPECT_EQ(watch->Stdout(), first);

    Set({"SET:0:0:-1", "VOLUME:33"});
    const std::string expected = first + Update(get);
    ASSERT_TRUE(watch->WaitForEnd(expected, Patience)) << watch->Stdout();
    StopWith(*watch, SIGTERM);
}

// In JSON every update is one document on one line, the one a new run
// prints, valid under the schema.
TEST_F(WatchTest, JsonUpdatesAreTheDocumentsOfNewRuns) {
    const std::vector<std::string> get = {"GET:ALL"};
    auto watch = StartWatch(get, "json");
    const std::string first = Now(get, "json");
    ASSERT_TRUE(watch->WaitForEnd(first, Patience)) << watch->Stdout();

    Set({"SET:0:0:-1", "VOLUME:7"});
    const std::string second = Now(get, "json");
    ASSERT_NE(second, first);
    ASSERT_TRUE(watch->WaitForEnd(first + second, Patience)) << watch->Stdout();
    EXPECT_EQ(testsupport::JsonOutputProblems(second), "") << second;
    StopWith(*watch, SIGINT);
}

// Many changes in a row, faster than anyone could list them, give few
// updates, and the last shows the final state. Another program replaces the
// device file as a SET would, one level after another.
TEST_F(WatchTest, ABurstGivesFewUpdatesAndTheLastIsTheFinalState) {
    const std::vector<std::string> get = {"GET:0:0:-1"};
    auto watch = StartWatch(get);
    const std::string first = Now(get);
    ASSERT_TRUE(watch->WaitForEnd(first, Patience)) << watch->Stdout();

    constexpr int Changes = 300;
    nlohmann::json devices = nlohmann::json::parse(DeviceFileText());
    nlohmann::json& volume = devices["devices"][0]["destinations"][0]["controls"][0]["values"];
    const std::filesystem::path replacement = Dir / "replacement.json";
    for (int change = 1; change <= Changes; ++change) {
        volume = {change * 200, change * 200};
        testsupport::WriteFile(replacement, devices.dump());
        std::filesystem::rename(replacement, Devices());
    }
    const std::string last = Update(get);
    ASSERT_TRUE(watch->WaitForEnd(last, Patience)) << watch->Stdout();
    std::this_thread::sleep_for(Quiet);
    const std::string printed = watch->Stdout();
    EXPECT_TRUE(printed.ends_with(last)) << printed;
    const std::size_t updates = LineCount(printed.substr(first.size())) / LineCount(last);
    EXPECT_LE(updates, 30u) << printed;
    StopWith(*watch, SIGTERM);
}

// What ends a watch: an interrupt ends it with status 0; a reader that went
// away ends it at its next write, with status 0 and nothing said.
TEST_F(WatchTest, AnInterruptEndsTheWatchWithStatusZero) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        auto watch = StartWatch({"GET:ALL"});
        ASSERT_TRUE(watch->WaitForEnd(Now({"GET:ALL"}), Patience)) << watch->Stdout();
        StopWith(*watch, signal);
    }
}

TEST_F(WatchTest, AReaderThatWentAwayEndsTheWatchAtItsNextWrite) {
    auto watch = StartWatch({"GET:0:0:-1"});
    ASSERT_TRUE(watch->WaitForEnd(Now({"GET:0:0:-1"}), Patience)) << watch->Stdout();
    watch->CloseOutput();
    std::this_thread::sleep_for(Quiet);
    EXPECT_TRUE(watch->Running()) << "ended before it wrote again";
    Set({"SET:0:0:-1", "VOLUME:61"});
    EXPECT_EQ(watch->Wait(Patience), 0);
    EXPECT_EQ(watch->Stderr(), "");
}

// The device file broken by another program, then mended: one line on
// standard error and a listing without devices, then the devices again.
TEST_F(WatchTest, AFileThatCannotBeReadGivesNoDevicesUntilItCanAgain) {
    const std::vector<std::string> get = {"GET:ALL"};
    const std::string good = DeviceFileText();
    auto watch = StartWatch(get);
    const std::string first = Now(get);
    ASSERT_TRUE(watch->WaitForEnd(first, Patience)) << watch->Stdout();

    testsupport::WriteFile(Devices(), "{\"devices\": [");
    const std::string empty = "\r\n";
    ASSERT_TRUE(watch->WaitForEnd(first + empty, Patience)) << watch->Stdout();
    EXPECT_EQ(testsupport::SplitLines(watch->Stderr()).size(), 1u) << watch->Stderr();

    testsupport::WriteFile(Devices(), good);
    ASSERT_TRUE(watch->WaitForEnd(first + empty + Update(get), Patience)) << watch->Stdout();
    watch->Signal(SIGINT);
    EXPECT_EQ(watch->Wait(Patience), 0);
}

// Without the variable, or with a value other than 1, and for a SET, a run
// ends as it always has.
TEST_F(WatchTest, OnlyAGetWithTheVariableSetToOneStays) {
    struct Case {
        std::string Why;
        std::string Value;
        std::vector<std::string> Arguments;
    };
    const std::vector<Case> cases = {
        {"another value is no watch", "0", {"GET:ALL"}},
        {"nor is yes", "yes", {"GET:0"}},
        {"a SET ignores it", "1", {"SET:0:0:-1", "VOLUME:25"}},
        {"so does a usage error", "1", {"PUT:0"}},
        {"and a mixer that is no number", "1", {"GET:x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        std::map<std::string, std::string> environment = Environment();
        environment.erase("GAINWRIGHT_TRACE");
        const std::string without = RunWith(c.Arguments, environment).Stdout;
        UseFixture("two-devices.json");
        environment["GAINWRIGHT_WATCH"] = c.Value;
        const testsupport::ProcessResult with = RunWith(c.Arguments, environment);
        EXPECT_EQ(with.ExitStatus, 0);
        EXPECT_EQ(with.Stdout, without);
        UseFixture("two-devices.json");
    }
}

} // namespace
