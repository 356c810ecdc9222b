// The choice of the mixer service at start-up: GAINWRIGHT_SERVICE names it,
// else a device file in GAINWRIGHT_DEVICES chooses the simulated one. A name
// the program does not have ends the run before the banner.

#include "ProgramTest.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using testsupport::ProcessResult;

namespace {

class ServiceChoiceTest : public ProgramTest {
protected:
    void SetUp() override { UseFixture("card.json"); }

    // The services every build of this program has; builds with more list
    // them too.
    static std::vector<std::string> ServicesBuiltIn() {
        if (Program().UnderWine())
            return {"winmm", "simulated"};
        return {"simulated"};
    }
    // A service that only the program of the other platform has.
    static std::string OtherPlatformsService() { return Program().UnderWine() ? "pulse" : "winmm"; }

    std::map<std::string, std::string> EnvironmentWith(const std::string& Service) const {
        std::map<std::string, std::string> environment = Environment();
        environment["GAINWRIGHT_SERVICE"] = Service;
        return environment;
    }
};

TEST_F(ServiceChoiceTest, AnUnknownNameEndsTheRunBeforeTheBannerAndNamesTheServicesThereAre) {
    const struct {
        const char* Why;
        std::string Name;
        bool WithDeviceFile; // the name wins over the device file
    } cases[] = {
        {"a name no program has", "bogus", true},
        {"the same without a device file", "bogus", false},
        {"a service of the other platform's program only", OtherPlatformsService(), true},
    };
    const std::regex line("gainwright: GAINWRIGHT_SERVICE: unknown mixer service \"([^\"]*)\" "
                          "\\(this program has: ([a-z]+(, [a-z]+)*)\\)(\r?\n)");
    const std::string before = DeviceFileText();
    for (const auto& c : cases) {
        std::map<std::string, std::string> environment = EnvironmentWith(c.Name);
        if (!c.WithDeviceFile)
            environment.erase("GAINWRIGHT_DEVICES");
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{}, std::vector<std::string>{"GET:ALL"},
              std::vector<std::string>{"SET:0:0:0", "VOLUME:50"}}) {
            SCOPED_TRACE(std::string(c.Why) + ": " + ::testing::PrintToString(arguments));
            const ProcessResult result = RunWith(arguments, environment);
            EXPECT_EQ(result.ExitStatus, 2);
            EXPECT_EQ(result.Stdout, "");
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(result.Stderr, parts, line)) << result.Stderr;
            EXPECT_EQ(parts[1], c.Name);
            EXPECT_EQ(parts[4].str(), ErrorLine("")) << "one line, ended as the program ends "
                                                        "its lines on standard error";

            std::vector<std::string> listed;
            std::string names = parts[2];
            for (std::size_t at = 0; at != std::string::npos;) {
                const std::size_t comma = names.find(", ", at);
                listed.push_back(names.substr(at, comma - at));
                at = comma == std::string::npos ? comma : comma + 2;
            }
            for (const std::string& service : ServicesBuiltIn())
                EXPECT_EQ(std::count(listed.begin(), listed.end(), service), 1) << service;
            EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size())
                << names;
            EXPECT_EQ(std::count(listed.begin(), listed.end(), c.Name), 0) << names;

            // Chosen before the first call of the service, which never came.
            EXPECT_FALSE(std::filesystem::exists(TracePath()));
        }
    }
    EXPECT_EQ(DeviceFileText(), before);
}

TEST_F(ServiceChoiceTest, TheSimulatedServiceNamedServesTheDeviceFile) {
    const std::string listing = Output({"GET:ALL"});
    ASSERT_EQ(listing.rfind(Banner() + "[mixer:0] Test Card\r\n", 0), 0u) << listing;

    ProcessResult named = RunWith({"GET:ALL"}, EnvironmentWith("simulated"));
    EXPECT_EQ(named.ExitStatus, 0);
    EXPECT_EQ(named.Stderr, "");
    EXPECT_EQ(named.Stdout, listing);

    std::filesystem::remove(TracePath());
    named = RunWith({"SET:0:0:0", "VOLUME:50"}, EnvironmentWith("simulated"));
    EXPECT_EQ(named.ExitStatus, 0);
    EXPECT_TRUE(named.Stdout.ends_with("\r\nSet VOLUME to 50%\r\nDone!\r\n")) << named.Stdout;
    EXPECT_FALSE(TracedWrites().empty());
    EXPECT_NE(Output({"GET:0:0:0"}).find("volume: 50%"), std::string::npos);
}

// Where the program keeps its per-user device file: under the home the test
// gives it, or, for the exe, in %LOCALAPPDATA% of the Wine prefix's user
// (Wine sets that variable from the prefix, not from the environment, so
// this file is shared by the runs of the group: the test removes it first).
std::filesystem::path PerUserDeviceFile(const std::filesystem::path& Home) {
    if (!ProgramUnderTest().UnderWine())
        return Home / ".local/state/gainwright/devices.json";
    const std::filesystem::path users =
        testsupport::WinePrefixFor(ProgramUnderTest().Exe()) / "drive_c" / "users";
    std::filesystem::path user;
    for (const auto& entry : std::filesystem::directory_iterator(users))
        if (entry.path().filename() != "Public")
            user = entry.path();
    return user / "AppData" / "Local" / "Gainwright" / "devices.json";
}

TEST_F(ServiceChoiceTest, TheSimulatedServiceWithoutADeviceFileServesThePerUserFile) {
    const std::filesystem::path perUser = PerUserDeviceFile(Home.Path());
    std::filesystem::remove(perUser);
    std::map<std::string, std::string> environment = EnvironmentWith("simulated");
    environment.erase("GAINWRIGHT_DEVICES");
    const ProcessResult result = RunWith({"GET:0:0:-1"}, environment);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(result.Stdout,
              Banner() + testsupport::CrLfLines(
                             {"[mixer:0] Simulated HD Audio", "    [group:0] Speakers",
                              "        [control:-1] Master Volume      volume: 80%  mute:off"}));
    EXPECT_EQ(testsupport::ReadFile(perUser), testsupport::ReadFile(GW_DEMO_DEVICES));
}

} // namespace
