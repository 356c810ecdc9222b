// Start-up: the usage text, the errors of the command word and the device
// file errors.

#include "ProgramTest.h"

#include <filesystem>

using testsupport::CrLfLines;

namespace {

// The tests cover what happens before any control is touched, and the two families of errors
// differ in where they appear. A wrong command word is answered on standard output after the
// banner. A device file that is invalid or absent ends the run with status 2, an empty standard
// output and a message on standard error. Every test starts from a valid file, which the device
// file tests then replace or remove.
class StartupTest : public ProgramTest {
protected:
    // Even the run without arguments needs this: a bad device file would stop it before the usage
    // text.
    void SetUp() override { UseFixture("card.json"); }
};

TEST_F(StartupTest, WithoutArgumentsPrintsTheBannerAndTheUsageText) {
    const std::string usage = CrLfLines({
        "Usage:",
        "",
        "Get all audio mixers, groups and controls information:",
        "Gainwright.exe GET:ALL",
        "",
        "Get info about specified audio mixer, group or control:",
        "Gainwright.exe GET:<MixerId>[:<GroupId>[:<ControlId>]]",
        "",
        "Set volume level for specified audio control:",
        "Gainwright.exe SET:<MixerId>:<GroupId>:<ControlId> VOLUME:<0-100>",
        "",
        "Set mute for specified audio control:",
        "Gainwright.exe SET:<MixerId>:<GroupId>:<ControlId> MUTE:<ON|OFF>",
        "",
        "Select specified audio control:",
        "Gainwright.exe SET:<MixerId>:<GroupId>:<ControlId> SELECT",
    });
    EXPECT_EQ(Output({}), Banner() + usage);
}

TEST_F(StartupTest, CommandWordErrors) {
    const std::string notGetOrSet = CrLfLines({"Error - <command> must be GET or SET"});
    const std::string allInSet = CrLfLines({"Error - \"ALL\" not allowed in SET command"});
    // The command word is judged before the rest, so a valid action does not help LIST, and an
    // absent or unknown one does not change the answer to SET:ALL. A mixer number of -2 counts as
    // ALL, also when written as $FFFFFFFE, its 32-bit form.
    const struct {
        std::vector<std::string> Arguments;
        std::string Expected;
    } cases[] = {
        {{"GETS:0"}, notGetOrSet},
        {{"GET0"}, notGetOrSet},
        {{"LIST"}, notGetOrSet},
        {{"GE"}, notGetOrSet},
        {{""}, notGetOrSet},
        {{" GET:0"}, notGetOrSet},
        {{"LIST", "VOLUME:50"}, notGetOrSet},
        {{"SET:ALL", "VOLUME:50"}, allInSet},
        {{"set:All"}, allInSet},
        {{"SET:-2:0:0", "VOLUME:50"}, allInSet},
        {{"SET:$FFFFFFFE", "bogus"}, allInSet},
    };
    // Argument lists that cannot be handed to the program unchanged are passed over.
    for (const auto& c : cases)
        if (ArgumentsReachTheProgram(c.Arguments)) {
            EXPECT_EQ(Output(c.Arguments), Banner() + c.Expected)
                << ::testing::PrintToString(c.Arguments);
        }
}

TEST_F(StartupTest, LongArgumentsAreTakenWhole) {
    // The 300 zeros lead up to a final 1, so the group is 1. Were the argument cut short, only
    // zeros would remain and group 0 would be listed instead.
    const std::string longTarget = "GET:0:" + std::string(300, '0') + "1";
    const std::string report = Output({longTarget});
    EXPECT_NE(report.find("    [group:1] Recording Control\r\n"), std::string::npos);
    EXPECT_EQ(report.find("[group:0]"), std::string::npos);

    const std::string longAction(1000, 'x');
    // The error quotes the argument, so all 1000 characters have to come back.
    EXPECT_EQ(Output({"GET:0", longAction}),
              Banner() + CrLfLines({"Error - parameter \"" + longAction + "\" is not correct"}));
}

struct DeviceFileErrorCase {
    const char* Name;
    const char* Text;
    const char* Problem; // what standard error must name besides the file
};

TEST_F(StartupTest, AnInvalidDeviceFileStopsTheRunBeforeAnyOutput) {
    // Each problem text pins down the place: line and column for a syntax error, otherwise the
    // path of the offending value. For a duplicate id that is the second control using it,
    // controls[1].
    const DeviceFileErrorCase cases[] = {
        {"syntax", "{\"devices\": [\n  {\"name\": \"X\",,}\n]}\n", "line 2, column"},
        {"unknown key", "{\"devices\": [{\"name\": \"X\", \"colour\": 1}]}", "$.devices[0].colour"},
        {"wrong type", "{\"devices\": [{\"name\": \"X\", \"mid\": \"one\"}]}", "$.devices[0].mid"},
        {"out of range", "{\"devices\": [{\"name\": \"X\", \"mid\": 65536}]}", "$.devices[0].mid"},
        {"value count",
         "{\"devices\": [{\"name\": \"X\", \"destinations\": [{\"name\": \"D\", \"channels\": 2,"
         " \"controls\": [{\"type\": \"volume\", \"values\": [1]}]}]}]}",
         "$.devices[0].destinations[0].controls[0].values"},
        {"duplicate id",
         "{\"devices\": [{\"name\": \"X\", \"destinations\": [{\"name\": \"D\", \"controls\": ["
         "{\"type\": \"mute\", \"id\": 4, \"uniform\": true, \"values\": [0]},"
         "{\"type\": \"volume\", \"id\": 4, \"values\": [1, 1]}]}]}]}",
         "$.devices[0].destinations[0].controls[1].id"},
    };
    for (const DeviceFileErrorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        UseDeviceText(c.Text);
        // No arguments, a GET and a SET all have to fail alike, since the file is read before the
        // command matters.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{}, std::vector<std::string>{"GET:ALL"},
              std::vector<std::string>{"SET:0:0:-1", "MUTE:ON"}}) {
            testsupport::ProcessResult result = Run(arguments);
            EXPECT_EQ(result.ExitStatus, 2);
            EXPECT_EQ(result.Stdout, "");
            // One line only, naming both the file and the place in it.
            EXPECT_EQ(testsupport::SplitLines(result.Stderr).size(), 1u) << result.Stderr;
            EXPECT_NE(result.Stderr.find(ProgramPath(Devices())), std::string::npos)
                << result.Stderr;
            EXPECT_NE(result.Stderr.find(c.Problem), std::string::npos) << result.Stderr;
            EXPECT_EQ(DeviceFileText(), c.Text) << "the file must stay untouched";
        }
    }
}

TEST_F(StartupTest, AMissingDeviceFileIsReported) {
    // Removes the copy made at set-up while the program is still pointed at its path.
    std::filesystem::remove(Devices());
    testsupport::ProcessResult result = Run({"GET:ALL"});
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_EQ(result.Stdout, "");
    EXPECT_NE(result.Stderr.find(ProgramPath(Devices())), std::string::npos) << result.Stderr;
    // The program must not create a file at a path it was given, unlike the per-user file, which
    // it fills with the demo devices.
    EXPECT_FALSE(std::filesystem::exists(Devices()));
}

} // namespace
