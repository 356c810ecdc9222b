// The JSON output (GAINWRIGHT_FORMAT=json) end to end: for every kind of
// command, the document validates against the schema and agrees with the
// text output of the same command in the same state; the documents' exact
// bytes for a listing, a SET and the usage; the choice of the format; and
// whole names with quotes, backslashes and control characters.

#include "ProgramTest.h"

#include "support/JsonCheck.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

using testsupport::ProcessResult;

namespace {

// One row of the table that drives JsonAgreesWithText. It holds no expected output: the text run
// of the same command supplies that, so a new row needs only a fixture and arguments.
struct JsonCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    std::string Name;
    // A path below the fixtures folder. It may climb out of it, as the first row does to reach the
    // demo device file.
    std::string Fixture;
    // Passed to the program as they stand; an empty list runs it without arguments, which gives
    // the usage text.
    std::vector<std::string> Arguments;
    std::string Why;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// JsonCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const JsonCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

const JsonCase JsonCases[] = {
    {"ListingOfDemo",
     "../../platform/sim/DemoDevices.json",
     {"GET:ALL"},
     "a listing of every kind"},
    {"ListingOfNames",
     "json-names.json",
     {"GET:ALL"},
     "names past the records, quotes, backslashes, control characters, UTF-8, a device that "
     "cannot be opened"},
    {"ListingOfWritability",
     "json-writable.json",
     {"GET:ALL"},
     "lines whose values can and cannot be written"},
    {"OneDevice", "two-devices.json", {"GET:1"}, "devices from 1 up alone"},
    {"OneGroup", "two-devices.json", {"GET:1:1"}, "a group of a mixer list"},
    {"OwnLineOfGroupOne",
     "json-names.json",
     {"GET:0:1:-1"},
     "the own line of a group past 0: listed in JSON only"},
    {"OneControl", "json-names.json", {"GET:0:0:0"}, "one control"},
    {"GetWithActionWord",
     "two-devices.json",
     {"GET:0", "MUTE:ON"},
     "an action word changes nothing"},
    {"UnknownDevice", "two-devices.json", {"GET:7"}, "the incorrect-ID error"},
    {"NoCommand", "two-devices.json", {"LIST"}, "the GET-or-SET error"},
    {"Usage", "two-devices.json", {}, "the usage text"},
    {"SetVolume", "two-devices.json", {"SET:0:0:0", "VOLUME:40"}, "a volume set"},
    {"SetMute", "json-names.json", {"SET:0:0:-1", "MUTE:ON"}, "a mute set on the own line"},
    {"Select", "json-names.json", {"SET:0:1:0", "SELECT"}, "a selection"},
    {"Refused", "json-names.json", {"SET:0:0:1", "VOLUME:20"}, "the device refuses"},
    {"NotAvailable", "json-names.json", {"SET:0:0:2", "VOLUME:20"}, "a line without volume"},
    {"SetAll", "two-devices.json", {"SET:ALL", "VOLUME:20"}, "ALL in a SET"},
    {"SetWithoutControl", "two-devices.json", {"SET:0:0", "VOLUME:20"}, "a SET without control"},
    {"SetWithoutAction", "two-devices.json", {"SET:0:0:0"}, "a SET without action"},
    {"BadAction", "two-devices.json", {"SET:0:0:0", "LOUDER"}, "an action word that is none"},
    {"SetOnBrokenDevice",
     "json-names.json",
     {"SET:1:0:-1", "VOLUME:20"},
     "a device that cannot be opened"},
};

class JsonAgreesWithText : public ProgramTest, public ::testing::WithParamInterface<JsonCase> {
protected:
    // Copies the fixture anew before each run, so a SET made by an earlier run in the same test
    // cannot show in the next one. Both formats therefore start from the same state.
    ProcessResult RunIn(const char* Format) {
        UseFixture(GetParam().Fixture);
        std::map<std::string, std::string> environment = Environment();
        environment["GAINWRIGHT_FORMAT"] = Format;
        return RunWith(GetParam().Arguments, environment);
    }
};

// Runs the command once per format and takes the text run as the reference. For SetVolume, both
// runs start from a fresh two-devices.json, and the two files they leave behind must be equal.
TEST_P(JsonAgreesWithText, SameCommandSameState) {
    SCOPED_TRACE(GetParam().Why);
    const ProcessResult text = RunIn("text");
    // Has to be read before the JSON run, because RunIn overwrites the device file with the
    // fixture again.
    const std::string textFile = DeviceFileText();
    const ProcessResult json = RunIn("json");
    // The status is compared and not stated, so rows that end in an error need no expected value
    // of their own.
    EXPECT_EQ(json.ExitStatus, text.ExitStatus);
    EXPECT_EQ(json.Stderr, text.Stderr);
    // A SET changes the file alike.
    EXPECT_EQ(DeviceFileText(), textFile);
    // The checker returns its findings as text, and an empty string means it found none. Both
    // outputs are printed on failure, since the finding may concern either side.
    EXPECT_EQ(testsupport::JsonOutputProblems(json.Stdout, text.Stdout), "") << json.Stdout << "\n"
                                                                             << text.Stdout;
}

INSTANTIATE_TEST_SUITE_P(Commands, JsonAgreesWithText, ::testing::ValuesIn(JsonCases),
                         [](const ::testing::TestParamInfo<JsonCase>& Info) {
                             // Uses the row's name in place of an index, giving names such as
                             // Commands/JsonAgreesWithText.SameCommandSameState/SetVolume, which
                             // can be picked with a test filter.
                             return Info.param.Name;
                         });

class JsonOutputTest : public ProgramTest {
protected:
    // Unlike RunIn above, this does not restore the fixture. Changes made by one call stay in the
    // device file for the next call in the same test.
    ProcessResult RunJson(const std::vector<std::string>& Arguments) const {
        std::map<std::string, std::string> environment = Environment();
        environment["GAINWRIGHT_FORMAT"] = "json";
        return RunWith(Arguments, environment);
    }
};

// The rows share one copy of the fixture and run in order, so GET:1 must stay first: it expects
// volume 10 and mute true on the Headphones line, which the two SETs after it change to 40 and
// false. A new row that reads device 1 after them has to expect the changed values.
TEST_F(JsonOutputTest, DocumentsAreExact) {
    UseFixture("two-devices.json");
    const struct {
        std::vector<std::string> Arguments;
        // The document without its line end, which the comparison below adds. The adjacent raw
        // strings are joined by the compiler into one line, so spaces between members must stand
        // inside the pieces.
        std::string Document;
    } cases[] = {
        {{"GET:1"},
         R"({"service": "simulated", "mixers": [{"mixer": 1, "name": "Second Card", "key": "Second Card", "groups": [)"
         R"({"group": 0, "name": "Headphones", "key": "Second Card/Headphones", "controls": [)"
         R"({"control": -1, "name": "Master Volume", "key": "Second Card/Headphones", )"
         R"("volume": 10, "mute": true, "writable": {"volume": true, "mute": true}}]}, )"
         R"({"group": 1, "name": "Wave In", "key": "Second Card/Wave In", "controls": [)"
         R"({"control": -1, "name": "Wave In", "key": "Second Card/Wave In", )"
         R"("volume": null, "mute": null, "writable": {"volume": false, "mute": false}}, )"
         R"({"control": 0, "name": "Microphone", "key": "Second Card/Wave In/Microphone", )"
         R"("volume": 70, "select": true, "writable": {"volume": true, "select": true}}, )"
         R"({"control": 1, "name": "Line In", "key": "Second Card/Wave In/Line In", )"
         R"("volume": 30, "select": false, "writable": {"volume": true, "select": true}}, )"
         R"({"control": 2, "name": "Stereo Mix", "key": "Second Card/Wave In/Stereo Mix", )"
         R"("volume": 90, "select": true, "writable": {"volume": true, "select": true}}]}]}]})"},
        {{"SET:1:0:-1", "VOLUME:40"},
         R"({"service": "simulated", "set": {"mixer": 1, "group": 0, "control": -1, )"
         R"("name": "Master Volume", "key": "Second Card/Headphones", "volume": 40}, "done": true})"},
        {{"SET:1:0:-1", "MUTE:OFF"},
         R"({"service": "simulated", "set": {"mixer": 1, "group": 0, "control": -1, )"
         R"("name": "Master Volume", "key": "Second Card/Headphones", "mute": false}, "done": true})"},
        {{"SET:1:1:1", "SELECT"},
         R"({"service": "simulated", "set": {"mixer": 1, "group": 1, "control": 1, "name": "Line In", )"
         R"("key": "Second Card/Wave In/Line In", "select": true}, "done": true})"},
        {{"SET:1:1:1", "MUTE:ON"},
         R"({"service": "simulated", "set": {"mixer": 1, "group": 1, "control": 1, "name": "Line In", )"
         R"("key": "Second Card/Wave In/Line In", "mute": true}, )"
         R"("error": "MUTE is not available for this control"})"},
        {{"GET:1:2"},
         R"({"service": "simulated", "error": "incorrect mixer, group or control ID"})"},
        {{"SET:0:0:0", "LOUDER"},
         R"({"service": "simulated", "error": "parameter \"LOUDER\" is not correct"})"},
        {{},
         R"({"service": "simulated", "usage": ["Usage:", "", "Get all audio mixers, groups and controls information:", )"
         R"("Gainwright.exe GET:ALL", "", )"
         R"("Get info about specified audio mixer, group or control:", )"
         R"("Gainwright.exe GET:<MixerId>[:<GroupId>[:<ControlId>]]", "", )"
         R"("Set volume level for specified audio control:", )"
         R"("Gainwright.exe SET:<MixerId>:<GroupId>:<ControlId> VOLUME:<0-100>", "", )"
         R"("Set mute for specified audio control:", )"
         R"("Gainwright.exe SET:<MixerId>:<GroupId>:<ControlId> MUTE:<ON|OFF>", "", )"
         R"("Select specified audio control:", )"
         R"("Gainwright.exe SET:<MixerId>:<GroupId>:<ControlId> SELECT"]})"},
    };
    for (const auto& c : cases) {
        // The usage row has no first argument, so the list is tested for being empty before its
        // element 0 is read.
        SCOPED_TRACE(c.Arguments.empty() ? std::string("no arguments") : c.Arguments[0]);
        const ProcessResult result = RunJson(c.Arguments);
        // Holds for the rows with an error too: an incorrect ID, a bad action word or an
        // unavailable MUTE is reported in the document alone, with status 0 and nothing on
        // standard error.
        EXPECT_EQ(result.ExitStatus, 0);
        EXPECT_EQ(result.Stderr, "");
        EXPECT_EQ(result.Stdout, c.Document + "\r\n");
    }
}

// Checks the raw bytes first and the parsed values afterwards. The byte search leaves out the last
// two characters, because the closing \r\n consists of control characters itself and would fail
// the loop at 0x0a and 0x0d.
TEST_F(JsonOutputTest, NamesAreWholeAndEscapedByJson) {
    UseFixture("json-names.json");
    const ProcessResult result = RunJson({"GET:0"});
    ASSERT_EQ(result.ExitStatus, 0);
    // Control characters travel as escapes, never as the bytes themselves.
    for (char c = 1; c < 0x20; ++c)
        EXPECT_EQ(result.Stdout.substr(0, result.Stdout.size() - 2).find(c), std::string::npos)
            << static_cast<int>(c);
    // Parsing turns the escapes back into characters, so the names below are compared in their
    // real form. The \r\n at the end is whitespace to the parser.
    const nlohmann::json document = nlohmann::json::parse(result.Stdout);
    const nlohmann::json& device = document["mixers"][0];
    EXPECT_EQ(device["name"], "Studio \"Quad\" Card \\ whose name runs past the record");
    EXPECT_EQ(device["groups"][0]["name"],
              "Speakers\tfront\x01 \x1b[31m, a destination name that runs well past the "
              "sixty-three bytes of its record");
    EXPECT_EQ(device["groups"][0]["controls"][1]["name"],
              "Wave \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    // A control's key joins the device, group and control names with slashes. The quotes and the
    // backslash belong to the names and stand in the key unchanged once the JSON is parsed.
    EXPECT_EQ(device["groups"][1]["controls"][1]["key"],
              "Studio \"Quad\" Card \\ whose name runs past the record/Recording/Mic \"1\"");
}

// Each line says which of its values a SET can change, from the controls a
// write goes to; a script need not try one to find out. A SET of a value
// marked not writable is not available, except where the driver's disabled
// flag is all that marks it: the program still passes that change on, and
// the simulated driver takes it.
TEST_F(JsonOutputTest, EachLineSaysWhichOfItsValuesCanBeWritten) {
    UseFixture("json-writable.json");
    // Taken once, before the loop sends its first SET, so the writable flags of all rows are those
    // of the untouched fixture.
    const nlohmann::json listing = nlohmann::json::parse(RunJson({"GET:0"}).Stdout);
    struct Row {
        // Serves both as the index into the groups array and as the number in the SET, so the
        // fixture's groups must be listed from 0 without gaps.
        int Group;
        // Compared with the "control" member and not used as an index, since a group's own line
        // has the number -1.
        int Control;
        bool Volume;
        const char* Switch; // "mute" or "select"
        bool SwitchWritable;
        const char* VolumeSet; // the outcome of a SET VOLUME: "done" or its error
        const char* Why;
    };
    const char* const notAvailable = "VOLUME is not available for this control";
    // Volume and VolumeSet are separate expectations and need not agree. Control 1 of group 0 is
    // marked false yet ends in "done", while control 2 is marked true and the device refuses it.
    const Row rows[] = {
        {0, -1, true, "mute", true, "done", "a group's own line"},
        {0, 0, true, "mute", true, "done", "a plain source"},
        {0, 1, false, "mute", false, "done", "disabled controls: shown, not to be changed"},
        {0, 2, true, "mute", true, "the device refused the change",
         "a device that refuses is still asked"},
        {0, 3, false, "mute", true, notAvailable, "no volume to write"},
        {0, 4, true, "mute", false, "done",
         "the write goes to the first volume control, not to the disabled one read"},
        {0, 5, false, "mute", false, notAvailable,
         "the volume read comes from a control the write cannot use"},
        {1, -1, false, "mute", false, "done", "a recording group's own line, disabled"},
        {1, 0, true, "select", true, "done", "an item of a multiplexer"},
        {2, 0, false, "select", false, notAvailable, "an item of a disabled list"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        // Points into the listing, which is const and outlives the loop. It stays null when no
        // line has the wanted number, and the assertion after the search stops the test before it
        // is dereferenced.
        const nlohmann::json* line = nullptr;
        for (const nlohmann::json& control : listing["mixers"][0]["groups"][row.Group]["controls"])
            if (control["control"] == row.Control)
                line = &control;
        ASSERT_NE(line, nullptr);
        // Compares the whole object, so a missing or additional member fails as well, for example
        // "select" on a line that has "mute". The extra parentheses around the expected value keep
        // the macro from splitting it at its commas.
        EXPECT_EQ((*line)["writable"],
                  (nlohmann::json{{"volume", row.Volume}, {row.Switch, row.SwitchWritable}}));

        const std::string target =
            "SET:0:" + std::to_string(row.Group) + ":" + std::to_string(row.Control);
        // Only the volume is tried with a real SET; the switch is checked by its flag alone. Each
        // successful SET stays in the device file for the rows that follow.
        const nlohmann::json set = nlohmann::json::parse(RunJson({target, "VOLUME:50"}).Stdout);
        // Converted to a string so that the text is compared and not the pointers. A SET document
        // has "done" on success and "error" otherwise; the empty default for "error" turns a
        // missing one into a plain mismatch instead of an exception.
        if (std::string(row.VolumeSet) == "done")
            EXPECT_TRUE(set.contains("done")) << set;
        else
            EXPECT_EQ(set.value("error", ""), row.VolumeSet) << set;
    }
}

// The own line of a group past group 0, which the text does not list, is
// the destination line itself: it has that line's own name, the group's.
// Group 0's is named as the text lists it.
TEST_F(JsonOutputTest, AGroupsOwnLineIsNamedAfterTheLine) {
    UseFixture("json-writable.json");
    const nlohmann::json listing = nlohmann::json::parse(RunJson({"GET:0"}).Stdout);
    const nlohmann::json& groups = listing["mixers"][0]["groups"];
    // Index 0 of each group's controls is the own line, number -1, which comes before the numbered
    // controls.
    EXPECT_EQ(groups[0]["controls"][0]["name"], "Master Volume");
    EXPECT_EQ(groups[1]["controls"][0]["name"], "Recording Control");
    EXPECT_EQ(groups[2]["controls"][0]["name"], "Held");
    // The key of an own line has two parts, device and group, with no control name after them.
    EXPECT_EQ(groups[1]["controls"][0]["key"], "Writable Card/Recording Control");
}

TEST_F(JsonOutputTest, TheFormatIsChosenBeforeAnythingIsPrinted) {
    UseFixture("two-devices.json");
    // The reference comes from a run whose environment lacks GAINWRIGHT_FORMAT altogether, so the
    // first row compares a variable set to nothing with one that is not set.
    const std::string text = Run({"GET:ALL"}).Stdout;
    const struct {
        std::string Value;
        int Status;
        // True where the output must equal the reference. For the json row it is false with status
        // 0, so only the status is checked here.
        bool Text;
        std::string Why;
    } cases[] = {
        {"", 0, true, "empty is text, byte for byte"},
        {"text", 0, true, "text by name"},
        {"json", 0, false, "json"},
        {"JSON", 2, false, "names are exact, as GAINWRIGHT_SERVICE's are"},
        {"xml", 2, false, "a format this program does not have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        // The reference run and the earlier rows use the same trace path. Their lines have to go,
        // or the empty trace expected below would say nothing about this run.
        std::filesystem::remove(TracePath());
        std::map<std::string, std::string> environment = Environment();
        environment["GAINWRIGHT_FORMAT"] = c.Value;
        const ProcessResult result = RunWith({"GET:ALL"}, environment);
        EXPECT_EQ(result.ExitStatus, c.Status);
        if (c.Text) {
            EXPECT_EQ(result.Stdout, text);
        }
        if (c.Status == 2) {
            // Not even the banner may appear, since a caller that named an unknown format could
            // not tell how to read it.
            EXPECT_EQ(result.Stdout, "");
            EXPECT_EQ(result.Stderr,
                      ErrorLine("gainwright: GAINWRIGHT_FORMAT: unknown output format \"" +
                                c.Value + "\" (this program has: text, json)"));
            EXPECT_TRUE(TraceLines().empty()) << "the service was started";
        }
    }
}

TEST_F(JsonOutputTest, ARunThatCannotStartStillGivesOneDocument) {
    // The text breaks off inside the array, so it is not valid JSON. It is what makes the first
    // case fail; the second fails on the service's name.
    UseDeviceText("{\"devices\": [");
    const struct {
        std::string Service;
        std::string Why;
    } cases[] = {
        {"simulated", "a device file that cannot be read"},
        {"no-such-service", "a service this program does not have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        std::map<std::string, std::string> environment = Environment();
        environment["GAINWRIGHT_FORMAT"] = "json";
        environment["GAINWRIGHT_SERVICE"] = c.Service;
        const ProcessResult result = RunWith({"GET:ALL"}, environment);
        // A run that cannot start ends with 2, while a wrong ID or action in a started run is
        // reported with status 0, as DocumentsAreExact expects.
        EXPECT_EQ(result.ExitStatus, 2);
        EXPECT_EQ(testsupport::JsonOutputProblems(result.Stdout), "") << result.Stdout;
        // The document carries the line standard error has.
        const nlohmann::json document = nlohmann::json::parse(result.Stdout, nullptr, false);
        // The parse above is told not to throw: bad input gives a discarded value, for which
        // contains() is false. The test then stops here and shows the output.
        ASSERT_TRUE(document.contains("error")) << result.Stdout;
        EXPECT_EQ(ErrorLine("gainwright: " + document["error"].get<std::string>()), result.Stderr);
    }
}

TEST_F(JsonOutputTest, TheSetVolumeScriptFindsADeviceByNameAndSetsIt) {
    // The macro skips by returning from the function it stands in, so it has to be in the test
    // body itself and not in a helper.
    SKIP_UNDER_WINE("the script runs the program by its path; its PowerShell twin is Windows' own");
    UseFixture("two-devices.json");
    // Hands the script the program's path through GAINWRIGHT_PROGRAM, beside the private device
    // file, so the script and the direct runs below work on the same state.
    const auto runScript = [this](const std::string& Name, const std::string& Percent) {
        std::map<std::string, std::string> environment = Environment();
        environment["GAINWRIGHT_PROGRAM"] = GW_PROGRAM;
        return testsupport::RunProcess("/bin/sh", {GW_SET_VOLUME_SCRIPT, Name, Percent},
                                       environment);
    };
    const ProcessResult done = runScript("Second Card", "40");
    EXPECT_EQ(done.ExitStatus, 0) << done.Stderr;
    // The script ends its lines with a bare newline, unlike the program's own \r\n.
    EXPECT_EQ(done.Stdout, "done\n");
    EXPECT_NE(Run({"GET:1:0:-1"}).Stdout.find("volume: 40%"), std::string::npos);
    // The other device is left as it was.
    EXPECT_NE(Run({"GET:0:0:-1"}).Stdout.find("volume: 50%"), std::string::npos);

    const ProcessResult missing = runScript("Third Card", "40");
    EXPECT_NE(missing.ExitStatus, 0);
    EXPECT_EQ(missing.Stderr, "no device named \"Third Card\"\n");
}

// A device plugged in between the script's listing and its SET: the numbers
// the listing gave now lead to another device, and the key it gave stops the
// SET there.
TEST_F(JsonOutputTest, TheSetVolumeScriptChangesNothingWhereItsNumbersMoved) {
    SKIP_UNDER_WINE("the script runs the program by its path; its PowerShell twin is Windows' own");
    UseFixture("two-devices.json");
    auto devices = nlohmann::json::parse(DeviceFileText());
    // Puts a copy of the second device in front, which is then renamed. The order First, Second
    // becomes Plugged, First, Second, so mixer 1 means Second Card in the listing and First Card
    // by the time of the SET.
    devices["devices"].insert(devices["devices"].begin(), devices["devices"][1]);
    devices["devices"][0]["name"] = "Plugged Card";
    const std::filesystem::path plugged = Dir.Path() / "plugged.json";
    testsupport::WriteFile(plugged, devices.dump());
    // The program, with the device plugged in just before a SET.
    const std::filesystem::path program = Dir.Path() / "plug-then-run.sh";
    // Stands in for the program. The file is swapped only when the first argument starts with
    // SET:, so the listing still shows two devices. exec then gives the script the real program's
    // output and exit status, and "$@" keeps each argument whole.
    testsupport::WriteFile(program, "#!/bin/sh\ncase \"$1\" in SET:*) cp '" + plugged.string() +
                                        "' '" + Devices().string() + "';; esac\nexec '" +
                                        GW_PROGRAM + "' \"$@\"\n");
    // The script starts this file by its path, so it needs the execute permission that a newly
    // written file lacks.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::map<std::string, std::string> environment = Environment();
    environment["GAINWRIGHT_PROGRAM"] = program.string();
    const ProcessResult moved = testsupport::RunProcess(
        "/bin/sh", {GW_SET_VOLUME_SCRIPT, "Second Card", "40"}, environment);
    EXPECT_NE(moved.ExitStatus, 0);
    EXPECT_EQ(moved.Stdout, "");
    // The file comparison after this shows two things: the swap did take place, as the file would
    // otherwise still be the fixture, and the stopped SET wrote nothing over it.
    EXPECT_NE(moved.Stderr.find("the target is no longer the control GAINWRIGHT_EXPECT_KEY names"),
              std::string::npos)
        << moved.Stderr;
    // First Card, now at Second Card's old numbers, is left as it was.
    EXPECT_EQ(DeviceFileText(), testsupport::ReadFile(plugged));
}

} // namespace
