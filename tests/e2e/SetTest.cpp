// The set command: what it prints and what reaches the device.

#include "ProgramTest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using testsupport::CrLfLines;
using testsupport::OutputSink;

namespace {

using Values = std::vector<std::uint32_t>;

// Each test puts a device file in place, runs the program on it and checks two sides: the exact
// text printed and the values the file holds afterwards. Where the number of write requests
// matters, the trace is read as well. The device file carries over from one run to the next within
// a test, so a case that relies on starting values needs a fresh file first, and a count of writes
// needs the old trace removed before the run.
class SetTest : public ProgramTest {
protected:
    // The values of the control at a JSON pointer into the device file, e.g.
    // "/devices/0/destinations/0/sources/0/controls/0".
    Values ValuesAt(const std::string& Control) const {
        // Parsed anew on each call, so the values are those the last run left. Malformed text or a
        // path that leads nowhere throws, which fails the test instead of passing off an empty
        // list as a result.
        const auto document = nlohmann::json::parse(DeviceFileText());
        // The list has one entry per stored value: two for a stereo volume, one for a uniform
        // mute, one per source for a list of recording sources.
        return document.at(nlohmann::json::json_pointer(Control + "/values")).get<Values>();
    }

    // Runs and expects the banner followed by Lines.
    void ExpectOutput(const std::vector<std::string>& Arguments,
                      const std::vector<std::string>& Lines) {
        // The whole text is compared, so an extra line fails as surely as a missing one or one out
        // of order.
        EXPECT_EQ(Output(Arguments), Banner() + CrLfLines(Lines))
            << ::testing::PrintToString(Arguments);
    }
};

// Paths into tests/fixtures/card.json.
const std::string SpeakersVolume = "/devices/0/destinations/0/controls/0";
// The numbers are positions in the fixture's arrays. On the playback lines controls/0 is the
// volume and controls/1 the mute, so reordering the controls in card.json breaks these paths.
const std::string SpeakersMute = "/devices/0/destinations/0/controls/1";
const std::string WaveVolume = "/devices/0/destinations/0/sources/0/controls/0";
const std::string WaveMute = "/devices/0/destinations/0/sources/0/controls/1";
const std::string CdVolume = "/devices/0/destinations/0/sources/1/controls/0";
const std::string CdMute = "/devices/0/destinations/0/sources/1/controls/1";
// The source selection belongs to the recording destination, not to its sources. It has one value
// per source in their order: {1, 0} selects the microphone, {0, 1} Line In.
const std::string Mux = "/devices/0/destinations/1/controls/0";
const std::string MicVolume = "/devices/0/destinations/1/sources/0/controls/0";
const std::string RecLineInVolume = "/devices/0/destinations/1/sources/1/controls/0";

// The heading lines a SET prints before its control line, with the indentation they have in the
// output.
const std::string CardMixer = "[mixer:0] Test Card";
const std::string CardGroup0 = "    [group:0] Speakers";
const std::string CardGroup1 = "    [group:1] Recording Control";

TEST_F(SetTest, VolumeOfEveryPercentReachesTheDevice) {
    UseFixture("card.json");
    // Where 655.35 × N lies halfway, the extended-precision rule decides.
    const std::pair<int, std::uint32_t> ties[] = {
        {10, 6553}, {30, 19660}, {50, 32768}, {70, 45874}, {90, 58982}};
    // The file is not reset between percents, so each run has to replace the value of the one
    // before.
    for (int percent = 0; percent <= 100; ++percent) {
        // Adding 50 before the division by 100 rounds half up in whole numbers: 33% gives 2162705
        // / 100 = 21627 for 21626.55. The largest product, 6553500, fits an int. For the ties at
        // 10, 30 and 70 this yields one more than the program writes (6554 instead of 6553 at
        // 10%), so the table above overrides it.
        std::uint32_t expected = static_cast<std::uint32_t>((65535 * percent + 50) / 100);
        for (auto [tie, value] : ties)
            if (tie == percent)
                expected = value;
        // The percent in the text is the number asked for, not one worked back from the rounded
        // device value.
        ExpectOutput({"SET:0:0:0", "VOLUME:" + std::to_string(percent)},
                     {CardMixer, CardGroup0, "        [control: 0] Wave",
                      "Set VOLUME to " + std::to_string(percent) + "%", "Done!"});
        // Both channels get the same value.
        EXPECT_EQ(ValuesAt(WaveVolume), (Values{expected, expected})) << percent;
        EXPECT_EQ(ValuesAt(WaveMute), Values{1}) << "the mute stays as it was";
    }
}

// Covers the ways of writing a number: the text shows it in plain decimal whatever its form in the
// argument, and the command words are taken in any case.
TEST_F(SetTest, ThePercentShownIsTheRequestedOne) {
    UseFixture("card.json");
    // The dollar sign marks hexadecimal: $32 is 3 × 16 + 2 = 50.
    ExpectOutput({"set:0:0:-1", "volume:$32"},
                 {CardMixer, CardGroup0, "        [control:-1] Master Volume", "Set VOLUME to 50%",
                  "Done!"});
    // 50% is one of the ties, 32767.5, and goes up to 32768.
    EXPECT_EQ(ValuesAt(SpeakersVolume), (Values{32768, 32768}));
    // A plus sign without a percent sign is part of the number, so this sets 7%. It does not raise
    // the volume by 7, as the step form with a percent sign does.
    ExpectOutput(
        {"SET:0:0:-1", "Volume:+007"},
        {CardMixer, CardGroup0, "        [control:-1] Master Volume", "Set VOLUME to 7%", "Done!"});
    // Neither of the two volume changes has touched the mute beside it.
    EXPECT_EQ(ValuesAt(SpeakersMute), Values{0});
}

// One run on a fresh copy of the fixture. The control looked at need not belong to the line
// addressed: a SELECT on a source shows up in the destination's multiplexer.
struct SwitchCase {
    std::vector<std::string> Arguments;
    std::vector<std::string> Lines; // after the banner
    std::string Control;            // JSON pointer of the control to look at
    // The complete value list, so that for a multiplexer the entries of the other sources are
    // checked too.
    Values After;
    // Write requests the run sends: the state asked for only, not the other
    // state of the line written back as read.
    int Writes;
};

TEST_F(SetTest, MuteAndSelectOnEachKindOfLine) {
    // When the line lacks the switch, this error stands in place of both the "Set" line and
    // "Done!".
    const std::string notMute = "Error - MUTE is not available for this control";
    const std::string notSelect = "Error - SELECT is not available for this control";
    // In the refused cases the expected values are those of the untouched fixture and the write
    // count is 0. Selecting the microphone, which is already selected, leaves {1, 0} as it was but
    // still sends its one write.
    const SwitchCase cases[] = {
        {{"SET:0:0:1", "MUTE:ON"},
         {CardMixer, CardGroup0, "        [control: 1] CD Player", "Set MUTE to ON", "Done!"},
         CdMute,
         {1},
         1},
        {{"SET:0:0:0", "Mute:Off"},
         {CardMixer, CardGroup0, "        [control: 0] Wave", "Set MUTE to OFF", "Done!"},
         WaveMute,
         {0},
         1},
        {{"SET:0:0:-1", "MUTE:ON"},
         {CardMixer, CardGroup0, "        [control:-1] Master Volume", "Set MUTE to ON", "Done!"},
         SpeakersMute,
         {1},
         1},
        {{"SET:0:1:1", "SELECT"},
         {CardMixer, CardGroup1, "        [control: 1] Line In", "Set SELECT to ON", "Done!"},
         Mux,
         {0, 1},
         1},
        {{"SET:0:1:0", "select"},
         {CardMixer, CardGroup1, "        [control: 0] Microphone", "Set SELECT to ON", "Done!"},
         Mux,
         {1, 0},
         1},
        {{"SET:0:1:0", "MUTE:OFF"},
         {CardMixer, CardGroup1, "        [control: 0] Microphone", notMute},
         Mux,
         {1, 0},
         0},
        {{"SET:0:0:0", "SELECT"},
         {CardMixer, CardGroup0, "        [control: 0] Wave", notSelect},
         WaveMute,
         {1},
         0},
        {{"SET:0:0:-1", "SELECT"},
         {CardMixer, CardGroup0, "        [control:-1] Master Volume", notSelect},
         SpeakersMute,
         {0},
         0},
        {{"SET:0:1:-1", "MUTE:ON"},
         {CardMixer, CardGroup1, "        [control:-1] Master Volume", notMute},
         Mux,
         {1, 0},
         0},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        // A fresh copy for every case, because the cases undo each other's starting values: the
        // second sets the Wave mute to 0, while the refused SELECT on Wave expects to find it at
        // 1.
        UseFixture("card.json");
        // Without this the count below could include the writes of earlier cases.
        std::filesystem::remove(TracePath());
        ExpectOutput(c.Arguments, c.Lines);
        EXPECT_EQ(ValuesAt(c.Control), c.After);
        EXPECT_EQ(static_cast<int>(TracedWrites().size()), c.Writes);
    }
}

// A list of type "mixer" can have several sources selected at once. SELECT therefore sets the
// entry of its own source and leaves the rest, where a multiplexer would clear them.
TEST_F(SetTest, SelectInAMixerListKeepsTheOtherSources) {
    UseFixture("two-devices.json");
    const std::string mixerList = "/devices/1/destinations/1/controls/0";
    ExpectOutput({"SET:1:1:1", "SELECT"},
                 {"[mixer:1] Second Card", "    [group:1] Wave In", "        [control: 1] Line In",
                  "Set SELECT to ON", "Done!"});
    // Entry 1 is Line In, the source just selected. The entries on either side must still be 1.
    EXPECT_EQ(ValuesAt(mixerList), (Values{1, 1, 1}));
    // A volume change writes the selection back as read.
    ExpectOutput({"SET:1:1:2", "VOLUME:0"},
                 {"[mixer:1] Second Card", "    [group:1] Wave In",
                  "        [control: 2] Stereo Mix", "Set VOLUME to 0%", "Done!"});
    EXPECT_EQ(ValuesAt(mixerList), (Values{1, 1, 1}));
    // This source has a single channel, hence one value.
    EXPECT_EQ(ValuesAt("/devices/1/destinations/1/sources/2/controls/0"), Values{0});
}

// Device and group numbers are checked away from zero, and -1 addresses the line of the group
// itself. A program that mixed up the indexes would change another control and fail the value
// checks.
TEST_F(SetTest, TheGroupsOwnLineOfALaterGroupAndALaterDevice) {
    UseFixture("two-devices.json");
    ExpectOutput({"SET:1:0:-1", "MUTE:OFF"},
                 {"[mixer:1] Second Card", "    [group:0] Headphones",
                  "        [control:-1] Master Volume", "Set MUTE to OFF", "Done!"});
    EXPECT_EQ(ValuesAt("/devices/1/destinations/0/controls/1"), Values{0});
    // The volume beside the mute keeps its 10%, stored as 6553 in both channels.
    EXPECT_EQ(ValuesAt("/devices/1/destinations/0/controls/0"), (Values{6553, 6553}));
}

TEST_F(SetTest, AVolumeChangeLeavesTheRecordingSelectionAlone) {
    UseFixture("card.json");
    // Line In is not the selected source: the multiplexer is not written.
    ExpectOutput({"SET:0:1:1", "VOLUME:50"}, {CardMixer, CardGroup1, "        [control: 1] Line In",
                                              "Set VOLUME to 50%", "Done!"});
    EXPECT_EQ(ValuesAt(RecLineInVolume), (Values{32768, 32768}));
    EXPECT_EQ(ValuesAt(Mux), (Values{1, 0}));
    // An assertion that ends the test, since the next line reads element 0 and must not do so on
    // an empty list.
    ASSERT_EQ(TracedWrites().size(), 1u);
    // The one write is the volume: it carries the values of both channels joined by a comma.
    EXPECT_NE(TracedWrites()[0].find("32768,32768"), std::string::npos) << TracedWrites()[0];

    // The selected source keeps its selection too.
    ExpectOutput(
        {"SET:0:1:0", "VOLUME:25"},
        {CardMixer, CardGroup1, "        [control: 0] Microphone", "Set VOLUME to 25%", "Done!"});
    // 25% of 65535 is 16383.75, rounded to 16384. The microphone has one channel and so one value.
    EXPECT_EQ(ValuesAt(MicVolume), Values{16384});
    EXPECT_EQ(ValuesAt(Mux), (Values{1, 0}));
}

// A recording destination whose list controls come in the given order; the
// source "Mic" has line id 65536.
std::string RecordingWith(const std::string& ListControls) {
    // "Speakers" comes first only to make the recording destination group 1. ListControls is
    // pasted in as it stands, so it has to be one or more JSON objects separated by commas.
    return R"({"name": "Speakers", "controls": []},
              {"name": "Recording", "channels": 1, "controls": [)" +
           ListControls + R"(],
               "sources": [{"name": "Mic", "channels": 1, "controls": []},
                           {"name": "Line", "channels": 1, "controls": []}]})";
}

// One arrangement of list controls on the recording destination, and the one among them that a
// SELECT of "Mic" has to change.
struct ListCase {
    const char* Name;
    std::string Controls;
    int Written;   // which list control the select reaches
    Values Before; // of that control
    Values After;
};

// Several list controls may offer the source, or seem to. The program has to write to the one it
// could read and that contains the source, and the type of that list decides whether the other
// entries are cleared.
TEST_F(SetTest, SelectIsWrittenWhereItWasRead) {
    // The items stand in the opposite order to the sources: "Mic" is source 0 but item 1.
    // Selecting it has to turn {1, 0} into {0, 1}, so a program that used the source number as the
    // item index would fail.
    const std::string items = R"("items": [{"line_id": 65537, "name": "Line"},
                                           {"line_id": 65536, "name": "Mic"}])";
    const std::string otherItems = R"("items": [{"line_id": 65537, "name": "Line"}])";
    // The types fall into two kinds. "mux" and "singleselect" hold one selection, so {1, 0}
    // becomes {0, 1}; "mixer" and "multipleselect" add to it, giving {1, 1}. A list whose values
    // or item texts cannot be read is passed over in favour of the next.
    const ListCase cases[] = {
        {"a mixer list without the source, then a multiplexer",
         R"({"type": "mixer", "uniform": true, )" + otherItems + R"(, "values": [1]},
            {"type": "mux", "uniform": true, )" +
             items + R"(, "values": [1, 0]})",
         1,
         {1, 0},
         {0, 1}},
        {"a single-select list of another type",
         R"({"type": "singleselect", "uniform": true, )" + items + R"(, "values": [1, 0]})",
         0,
         {1, 0},
         {0, 1}},
        {"a multiple-select list of another type",
         R"({"type": "multipleselect", "uniform": true, )" + items + R"(, "values": [1, 0]})",
         0,
         {1, 0},
         {1, 1}},
        {"an unreadable list first",
         R"({"type": "mux", "uniform": true, "get_fails": true, )" + items +
             R"(, "values": [1, 0]},
            {"type": "mixer", "uniform": true, )" +
             items + R"(, "values": [1, 0]})",
         1,
         {1, 0},
         {1, 1}},
        {"a list with unreadable texts first",
         R"({"type": "mixer", "uniform": true, "text_fails": true, )" + items +
             R"(, "values": [0, 0]},
            {"type": "mux", "uniform": true, )" +
             items + R"(, "values": [1, 0]})",
         1,
         {1, 0},
         {0, 1}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.Name);
        UseDeviceText(OneDevice(RecordingWith(c.Controls)));
        // The list controls are the destination's only controls, so their order in the text is
        // their index here.
        const std::string control =
            "/devices/0/destinations/1/controls/" + std::to_string(c.Written);
        // Makes sure the index leads to the intended control and that it starts in the expected
        // state. Otherwise a match after the run would prove nothing.
        ASSERT_EQ(ValuesAt(control), c.Before);
        // Target and text are the same for every case: which list was used is not visible in the
        // output, only in the file.
        ExpectOutput({"SET:0:1:0", "SELECT"},
                     {"[mixer:0] Test Card", "    [group:1] Recording", "        [control: 0] Mic",
                      "Set SELECT to ON", "Done!"});
        EXPECT_EQ(ValuesAt(control), c.After);
    }
}

// A control that is missing and one that cannot be read give the same answer. "Bare" has no
// controls, "Unreadable" has both but every read fails, and the group's own control list is empty.
TEST_F(SetTest, ARequestTheLineCannotTakeWritesNothing) {
    UseDeviceText(OneDevice(R"({"name": "Speakers", "controls": [], "sources": [
        {"name": "Bare", "controls": []},
        {"name": "Unreadable", "controls": [
          {"type": "volume", "get_fails": true, "values": [5, 5]},
          {"type": "mute", "uniform": true, "get_fails": true, "values": [0]}]}]})"));
    // One text serves for all the cases, as none of them may change the file.
    const std::string before = DeviceFileText();
    const struct {
        std::vector<std::string> Arguments;
        std::string Control;
        std::string Error;
    } cases[] = {
        {{"SET:0:0:0", "VOLUME:50"},
         "        [control: 0] Bare",
         "Error - VOLUME is not available for this control"},
        {{"SET:0:0:0", "MUTE:ON"},
         "        [control: 0] Bare",
         "Error - MUTE is not available for this control"},
        {{"SET:0:0:1", "VOLUME:50"},
         "        [control: 1] Unreadable",
         "Error - VOLUME is not available for this control"},
        {{"SET:0:0:1", "MUTE:OFF"},
         "        [control: 1] Unreadable",
         "Error - MUTE is not available for this control"},
        {{"SET:0:0:-1", "VOLUME:50"},
         "        [control:-1] Master Volume",
         "Error - VOLUME is not available for this control"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(TracePath());
        // No "Set" line is expected: the request is turned down before the program announces a
        // change.
        ExpectOutput(c.Arguments,
                     {"[mixer:0] Test Card", "    [group:0] Speakers", c.Control, c.Error});
        EXPECT_TRUE(TracedWrites().empty()) << ::testing::PrintToString(c.Arguments);
    }
    EXPECT_EQ(DeviceFileText(), before);
}

// Finding a volume and writing one are separate steps here. The "Set" line appears because a value
// could be read, and the error after it has to be the one for a missing control, not the one for a
// device that refuses.
TEST_F(SetTest, AVolumeNoControlOfTheLineCanCarryIsNotAvailableRatherThanRefused) {
    // Lines without channels: their first volume control has no value to
    // read or write; the uniform one after it is read, so the SET goes ahead,
    // but the write goes to the first one and asks nothing of the service.
    const std::string controls = R"("controls": [
          {"type": "volume", "values": []},
          {"type": "volume", "uniform": true, "values": [32768]}])";
    // The same two controls are given to the group's own line and to its source, so both kinds of
    // target are covered.
    UseDeviceText(OneDevice(R"({"name": "Speakers", "channels": 0, )" + controls +
                            R"(, "sources": [{"name": "Silent", "channels": 0, )" + controls +
                            "}]}"));
    const std::string before = DeviceFileText();
    // The listing shows 50%, from the 32768 of the uniform control, which proves that the line
    // does have a readable volume.
    EXPECT_EQ(Output({"GET:0:0"}),
              Banner() +
                  CrLfLines({"[mixer:0] Test Card", "    [group:0] Speakers",
                             "        [control:-1] Master Volume      volume: 50%  mute:n/a",
                             "        [control: 0] Silent             volume: 50%  mute:n/a"}));
    for (const char* control : {"-1", "0"}) {
        std::filesystem::remove(TracePath());
        const std::string target = std::string("SET:0:0:") + control;
        ExpectOutput({target, "VOLUME:75"},
                     {"[mixer:0] Test Card", "    [group:0] Speakers",
                      control[0] == '-' ? "        [control:-1] Master Volume"
                                        : "        [control: 0] Silent",
                      "Set VOLUME to 75%", "Error - VOLUME is not available for this control"});
        // A refusal by the device would have needed a write request, and none was sent.
        EXPECT_TRUE(TracedWrites().empty()) << target;
    }
    EXPECT_EQ(DeviceFileText(), before);
}

TEST_F(SetTest, ARefusedChangeIsReportedAsSuch) {
    // Each source has one control that refuses writes and one that takes them, so the result
    // depends on which of the two the request is for.
    UseDeviceText(OneDevice(R"({"name": "Speakers", "controls": [], "sources": [
        {"name": "Stuck volume", "controls": [
          {"type": "volume", "set_fails": true, "values": [5, 5]},
          {"type": "mute", "uniform": true, "values": [0]}]},
        {"name": "Stuck mute", "controls": [
          {"type": "volume", "values": [5, 5]},
          {"type": "mute", "uniform": true, "set_fails": true, "values": [0]}]}]})"));
    const std::string refused = "Error - the device refused the change";
    const std::string head = "[mixer:0] Test Card";
    const std::string group = "    [group:0] Speakers";
    // The "Set" line is already printed when the device refuses, so here the error replaces only
    // "Done!".
    ExpectOutput({"SET:0:0:0", "VOLUME:50"},
                 {head, group, "        [control: 0] Stuck volume", "Set VOLUME to 50%", refused});
    ExpectOutput({"SET:0:0:1", "MUTE:ON"},
                 {head, group, "        [control: 1] Stuck mute", "Set MUTE to ON", refused});
    // The refused values are still the ones from the text above.
    EXPECT_EQ(ValuesAt("/devices/0/destinations/0/sources/0/controls/0"), (Values{5, 5}));
    EXPECT_EQ(ValuesAt("/devices/0/destinations/0/sources/1/controls/1"), Values{0});
    // The mute written back beside a volume change is not the request.
    ExpectOutput({"SET:0:0:1", "VOLUME:100"},
                 {head, group, "        [control: 1] Stuck mute", "Set VOLUME to 100%", "Done!"});
    // The volume did arrive, full scale in both channels, although the mute on the same line
    // refuses writes.
    EXPECT_EQ(ValuesAt("/devices/0/destinations/0/sources/1/controls/0"), (Values{65535, 65535}));
}

TEST_F(SetTest, AReadOnlyDeviceFileRefusesTheChangeAndStaysWhole) {
    UseFixture("card.json");
    const std::string before = DeviceFileText();
    // The call replaces the whole set of permissions, which takes the owner's right to write away
    // as well.
    std::filesystem::permissions(Devices(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
    ExpectOutput({"SET:0:0:0", "VOLUME:50"},
                 {CardMixer, CardGroup0, "        [control: 0] Wave", "Set VOLUME to 50%",
                  "Error - the device refused the change"});
    // The file must be byte for byte the old one, not cut short or half written.
    EXPECT_EQ(DeviceFileText(), before);
    // Nothing but the device file and the trace may be left in the directory, so a temporary file
    // abandoned by the failed write would be caught.
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
        EXPECT_TRUE(entry.path() == Devices() || entry.path() == TracePath()) << entry.path();
}

// The first three opens succeed, so the target passes every check and is gone only when the set
// command opens it. The position of the 1 depends on how many opens the program makes: one more or
// one fewer before the set command, and the failure hits another step.
TEST_F(SetTest, ATargetGoneAtTheLastOpenIsAnIncorrectId) {
    // Opens: at creation, the stored device number, the checks, then the set
    // command, whose three attempts all fail.
    UseDeviceText(R"({"devices": [{"name": "Flaky", "open_results": [0, 0, 0, 1],
        "destinations": [{"name": "Speakers", "controls": [
          {"type": "mute", "uniform": true, "values": [0]}]}]}]})");
    const std::string before = DeviceFileText();
    // The error stands alone, without the mixer, group and control lines that other failed SETs
    // print first.
    ExpectOutput({"SET:0:0:-1", "MUTE:ON"}, {"Error - incorrect mixer, group or control ID"});
    EXPECT_TRUE(TracedWrites().empty());
    EXPECT_EQ(DeviceFileText(), before);
}

// Losing the output is no reason to drop the change or to report failure, whichever way the output
// is lost.
TEST_F(SetTest, OutputThatCannotBeWrittenStopsNothing) {
    for (OutputSink sink : {OutputSink::Closed, OutputSink::Full, OutputSink::BrokenPipe}) {
        SCOPED_TRACE(static_cast<int>(sink));
        // Reset for each sink, or the volume set in the first pass would make the later passes
        // succeed without a write.
        UseFixture("card.json");
        testsupport::ProcessResult result = Run({"SET:0:0:1", "VOLUME:100"}, sink);
        EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
        // The text went nowhere, so the file is the only evidence that the command was carried
        // out.
        EXPECT_EQ(ValuesAt(CdVolume), (Values{65535, 65535}));
        EXPECT_EQ(Run({"GET:ALL"}, sink).ExitStatus, 0);
    }
}

// GAINWRIGHT_EXPECT_KEY guards a SET: after a device is unplugged the old
// numbers lead to another device, and a script that names the control by
// the key its listing gave changes nothing there. The guard stands where the
// target is found, so every action is guarded.
TEST_F(SetTest, AnExpectedKeyGuardsTheTargetOfEverySet) {
    UseFixture("two-devices.json");
    // The key of a group's own line is the device name and the group name. A source line adds its
    // own name as a third part, as in "Second Card/Wave In/Line In".
    const std::string firstCard = "First Card/Speakers";
    // "First Card" unplugged: "Second Card" is device 0 now.
    auto devices = nlohmann::json::parse(DeviceFileText());
    // The remaining device moves from index 1 to 0, so SET:0 now reaches "Second Card".
    devices["devices"].erase(0);
    // Kept as text because it is both the input of each case and what the file is compared with
    // afterwards.
    const std::string unplugged = devices.dump();
    const struct {
        std::vector<std::string> Arguments;
        std::string Key;
        std::string Group;   // the group line the SET's text names
        std::string Control; // its control line
        // Decides all three checks of a case: the last lines of the output, whether anything was
        // written and whether the file changed.
        bool Done;
        const char* Why;
        // What a SET that is done says it set; the volume keys' words are
        // guarded as the others are.
        std::string Said = "Set VOLUME to 40%";
    } cases[] = {
        {{"SET:0:0:-1", "VOLUME:40"},
         firstCard,
         "Headphones",
         "-1] Master Volume",
         false,
         "the unplugged card's numbers lead to another card"},
        {{"SET:0:0:-1", "MUTE:OFF"},
         firstCard,
         "Headphones",
         "-1] Master Volume",
         false,
         "a mute is guarded as a volume is",
         "Set MUTE to OFF"},
        {{"SET:0:1:1", "SELECT"},
         "Second Card/Wave In/Microphone",
         "Wave In",
         " 1] Line In",
         false,
         "a source line at another's position",
         "Set SELECT to ON"},
        {{"SET:0:0:-1", "VOLUME:40"},
         "second card/headphones",
         "Headphones",
         "-1] Master Volume",
         false,
         "keys are exact"},
        {{"SET:0:0:-1", "VOLUME:40"},
         "Second Card/Headphones",
         "Headphones",
         "-1] Master Volume",
         true,
         "the control that did not move"},
        {{"SET:0:1:1", "SELECT"},
         "Second Card/Wave In/Line In",
         "Wave In",
         " 1] Line In",
         true,
         "a source line that did not move",
         "Set SELECT to ON"},
        {{"SET:0:0:-1", "VOLUME:+5%"},
         firstCard,
         "Headphones",
         "-1] Master Volume",
         false,
         "a step is guarded: it reads the moved target but writes nothing"},
        {{"SET:0:0:-1", "MUTE:TOGGLE"},
         firstCard,
         "Headphones",
         "-1] Master Volume",
         false,
         "a toggle is guarded as a mute is"},
        {{"SET:0:0:-1", "VOLUME:+5%"},
         "Second Card/Headphones",
         "Headphones",
         "-1] Master Volume",
         true,
         "a step on the control that did not move, from its 10%",
         "Set VOLUME to 15%"},
        {{"SET:0:0:-1", "MUTE:TOGGLE"},
         "Second Card/Headphones",
         "Headphones",
         "-1] Master Volume",
         true,
         "a toggle of the control that did not move, which is muted",
         "Set MUTE to OFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        // Some cases do change the file. The 15% step, for one, needs the volume back at 10% after
        // an earlier case has set it to 40%.
        UseDeviceText(unplugged);
        std::filesystem::remove(TracePath());
        std::map<std::string, std::string> environment = Environment();
        environment["GAINWRIGHT_EXPECT_KEY"] = c.Key;
        // Only steps and toggles need the extended actions. The plain requests run without the
        // variable, so the guard is tested in the default mode too.
        if (c.Arguments[1].back() == '%' || c.Arguments[1] == "MUTE:TOGGLE")
            environment["GAINWRIGHT_ACTIONS"] = "extended";
        const testsupport::ProcessResult result = RunWith(c.Arguments, environment);
        // A guarded SET still ends with status 0 and leaves standard error empty: the refusal is
        // told on standard output.
        EXPECT_EQ(result.ExitStatus, 0);
        EXPECT_EQ(result.Stderr, "");
        // A refused SET shows no "Set" line. The line break in the middle is written out because
        // this is passed on below as a single line.
        const std::string ending =
            c.Done ? c.Said + "\r\nDone!"
                   : "Error - the target is no longer the control GAINWRIGHT_EXPECT_KEY names";
        // Character 6 of "SET:0:1:1" is the group number. This holds only while the mixer and
        // group numbers have one digit each.
        EXPECT_EQ(result.Stdout, Banner() + CrLfLines({"[mixer:0] Second Card",
                                                       "    [group:" + c.Arguments[0].substr(6, 1) +
                                                           "] " + c.Group,
                                                       "        [control:" + c.Control, ending}));
        // Checked in both directions: a guarded run writes nothing and a completed one must have
        // written.
        EXPECT_EQ(TracedWrites().empty(), !c.Done);
        EXPECT_EQ(DeviceFileText() == unplugged, !c.Done);
    }

    // The JSON answer names the control it found, whose key is not the
    // expected one; a GET is not guarded.
    UseDeviceText(unplugged);
    std::map<std::string, std::string> environment = Environment();
    environment["GAINWRIGHT_EXPECT_KEY"] = firstCard;
    const std::string listing = RunWith({"GET:0:0"}, environment).Stdout;
    // The listing is the same with and without the expected key, although that key names a device
    // that is gone.
    EXPECT_EQ(listing, Run({"GET:0:0"}).Stdout);
    environment["GAINWRIGHT_FORMAT"] = "json";
    // The answer repeats the requested volume, 40, beside the error, so "volume" here is what was
    // asked for and not what the device has.
    EXPECT_EQ(RunWith({"SET:0:0:-1", "VOLUME:40"}, environment).Stdout,
              R"({"service": "simulated", "set": {"mixer": 0, "group": 0, "control": -1, )"
              R"("name": "Master Volume", "key": "Second Card/Headphones", "volume": 40}, )"
              R"("error": "the target is no longer the control GAINWRIGHT_EXPECT_KEY names"})"
              "\r\n");
    EXPECT_EQ(DeviceFileText(), unplugged);
}

TEST_F(SetTest, AnEmptyExpectedKeyNamesNoControl) {
    SKIP_UNDER_WINE("how Wine hands on an empty variable is not under test here");
    UseFixture("two-devices.json");
    const std::string before = DeviceFileText();
    std::map<std::string, std::string> environment = Environment();
    environment["GAINWRIGHT_EXPECT_KEY"] = "";
    // The target exists and takes a volume, so the refusal can come only from the key.
    const testsupport::ProcessResult result = RunWith({"SET:1:0:-1", "VOLUME:40"}, environment);
    EXPECT_EQ(result.Stdout,
              Banner() + CrLfLines({"[mixer:1] Second Card", "    [group:0] Headphones",
                                    "        [control:-1] Master Volume",
                                    "Error - the target is no longer the control "
                                    "GAINWRIGHT_EXPECT_KEY names"}));
    EXPECT_EQ(DeviceFileText(), before);
}

} // namespace
