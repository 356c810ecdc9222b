// The listing report and the checks in front of it.

#include "ProgramTest.h"

#include <string>
#include <vector>

using testsupport::CrLfLines;

namespace {

// The report of tests/fixtures/card.json, line by line.
const std::string CardMixer = "[mixer:0] Test Card";
// The group number counts from 0 within its device, and it is the second field of a GET or SET
// argument: GET:0:1 picks the Recording Control heading and its lines.
const std::string CardGroup0 = "    [group:0] Speakers";
// The text before "volume:" is padded to 40 columns. With a two-character control number, 21 go to
// the indent and "[control:-1] ", which leaves 19 for the name. The percent is right-aligned to
// three characters, so the mute column lines up too. Number -1 stands for the destination's own
// line, and its sources count from 0.
const std::string CardMaster = "        [control:-1] Master Volume      volume: 75%  mute:off";
const std::string CardWave = "        [control: 0] Wave               volume:100%  mute:on";
const std::string CardCd = "        [control: 1] CD Player          volume:  1%  mute:off";
const std::string CardLineIn = "        [control: 2] Line In            volume: 50%  mute:off";
const std::string CardGroup1 = "    [group:1] Recording Control";
// Recording lines end in select instead of mute, and this group has no line numbered -1, which is
// why GET:0:1:-1 below yields only headings.
const std::string CardMic = "        [control: 0] Microphone         volume:100%  select:on";
const std::string CardRecLineIn = "        [control: 1] Line In            volume:  0%  select:off";

// One command line and the output it must give. Empty Lines mean that the banner is all the
// program prints.
struct ReportCase {
    std::vector<std::string> Arguments;
    std::vector<std::string> Lines; // after the banner
};

// Runs go through Output, so each case also expects exit status 0 and an empty standard error. The
// error messages in the tables below are therefore expected on standard output, with status 0.
class ReportTest : public ProgramTest {
protected:
    void ExpectReports(const std::vector<ReportCase>& Cases) {
        // A case with an empty argument is passed over under Wine, where the argument would be
        // dropped and a different command would run.
        for (const ReportCase& c : Cases)
            if (ArgumentsReachTheProgram(c.Arguments)) {
                // The comparison covers the whole output, so an extra line or a wrong line end
                // fails it. EXPECT_EQ lets the remaining cases run, and the printed arguments tell
                // which row of the table failed.
                EXPECT_EQ(Output(c.Arguments), Banner() + CrLfLines(c.Lines))
                    << ::testing::PrintToString(c.Arguments);
            }
    }
};

// A device, group or control field of -2, or an empty one, matches everything. A number that
// nothing matches is not an error once a field before it is such a wildcard: GET:0::5 prints both
// group headings without controls, and GET:-2:5 only the device heading. Fields after the third,
// and a well-formed second argument such as MUTE:ON, leave the report unchanged.
TEST_F(ReportTest, FiltersSelectDevicesGroupsAndControls) {
    UseFixture("card.json");
    // The order matters: devices, then groups, then controls, with the -1 line ahead of the
    // sources.
    const std::vector<std::string> all = {CardMixer,  CardGroup0, CardMaster, CardWave,     CardCd,
                                          CardLineIn, CardGroup1, CardMic,    CardRecLineIn};
    ExpectReports({
        {{"GET:ALL"}, all},
        {{"get:all"}, all},
        {{"Get:All"}, all},
        {{"GET:-2"}, all},
        {{"GET:0"}, all},
        {{"GET:0", "MUTE:ON"}, all},
        {{"GET:0", "volume:50", "third"}, all},
        {{"GET:0:1"}, {CardMixer, CardGroup1, CardMic, CardRecLineIn}},
        {{"GET:0:0:-1"}, {CardMixer, CardGroup0, CardMaster}},
        {{"GET:0:1:-1"}, {CardMixer, CardGroup1}},
        {{"GET:0:0:2"}, {CardMixer, CardGroup0, CardLineIn}},
        {{"GET:0:1:1:junk"}, {CardMixer, CardGroup1, CardRecLineIn}},
        {{"GET:0::5"}, {CardMixer, CardGroup0, CardGroup1}},
        {{"GET:0::1"}, {CardMixer, CardGroup0, CardCd, CardGroup1, CardRecLineIn}},
        {{"GET:-2:5"}, {CardMixer}},
        {{"GET:-2:7:9"}, {CardMixer}},
        {{"GET:-2::-1"}, {CardMixer, CardGroup0, CardMaster, CardGroup1}},
    });
}

// The empty line belongs to the device's number, not to its place in the output: GET:1 prints it
// although no device comes before it.
TEST_F(ReportTest, DevicesFromOneUpStartWithAnEmptyLine) {
    UseFixture("two-devices.json");
    const std::vector<std::string> first = {
        "[mixer:0] First Card", "    [group:0] Speakers",
        "        [control:-1] Master Volume      volume: 50%  mute:off",
        "        [control: 0] Wave               volume:100%  mute:off"};
    // The last rows are picked by index: second[5] to second[7] are the three controls of Wave In.
    // A line added or removed here shifts those indexes.
    const std::vector<std::string> second = {
        "", // the empty line
        "[mixer:1] Second Card",
        "    [group:0] Headphones",
        "        [control:-1] Master Volume      volume: 10%  mute:on",
        "    [group:1] Wave In",
        "        [control: 0] Microphone         volume: 70%  select:on",
        "        [control: 1] Line In            volume: 30%  select:off",
        "        [control: 2] Stereo Mix         volume: 90%  select:on"};
    std::vector<std::string> both = first;
    both.insert(both.end(), second.begin(), second.end());
    // In GET:-2:1 the first card has no group 1, yet its heading stays, because the wildcard
    // device matched it.
    ExpectReports({
        {{"GET:ALL"}, both},
        {{"GET:0"}, first},
        {{"GET:1"}, second},
        {{"GET:1:1:2"}, {"", "[mixer:1] Second Card", "    [group:1] Wave In", second.back()}},
        {{"GET:-2:1"},
         {"[mixer:0] First Card", "", "[mixer:1] Second Card", "    [group:1] Wave In", second[5],
          second[6], second[7]}},
    });
}

// Asking for everything succeeds with nothing to show, while naming device 0 is an error because
// no device has that number.
TEST_F(ReportTest, WithoutDevicesNothingIsListed) {
    UseFixture("no-devices.json");
    ExpectReports({
        {{"GET:ALL"}, {}},
        {{"GET:0"}, {"Error - incorrect mixer, group or control ID"}},
    });
}

// The table fixes the order of the checks. IDs out of range come first (GET:0:9 with LOUD reports
// the ID), then a SET without a control number, even if its parameter is good, and the parameter
// last. SET:0:9 lacks a control too, but its bad group wins. -1 is valid only as a control, and
// ALL only without further fields. The message repeats the parameter as typed, so volume:150 stays
// in lower case.
TEST_F(ReportTest, ChecksReportTheFirstErrorThatApplies) {
    UseFixture("card.json");
    const std::string badId = "Error - incorrect mixer, group or control ID";
    const std::string incomplete = "Error - you must specify group and control ID for SET command";
    ExpectReports({
        {{"GET:"}, {badId}},
        {{"GET:X"}, {badId}},
        {{"GET:-1"}, {badId}},
        {{"GET:-3"}, {badId}},
        {{"GET:$ffffffff"}, {badId}},
        {{"GET:ALL:0"}, {badId}},
        {{"GET:1"}, {badId}},
        {{"GET:0:2"}, {badId}},
        {{"GET:0:-1"}, {badId}},
        {{"GET:0:0:3"}, {badId}},
        {{"GET:0:0:-3"}, {badId}},
        {{"GET:0:1:2"}, {badId}},
        {{"GET:0 LOUD"}, {badId}},
        {{"GET:0", "LOUD"}, {"Error - parameter \"LOUD\" is not correct"}},
        {{"GET:0", "MUTE"}, {"Error - parameter \"MUTE\" is not correct"}},
        {{"GET:0", ""}, {"Error - parameter \"\" is not correct"}},
        {{"GET:0:9", "LOUD"}, {badId}},
        {{"SET:0:0"}, {incomplete}},
        {{"SET:0"}, {incomplete}},
        {{"SET:0:0", "VOLUME:50"}, {incomplete}},
        {{"SET:0:9"}, {badId}},
        {{"SET:5:0:0"}, {badId}},
        {{"SET:0:0:0"}, {"Error - not enough parameters"}},
        {{"SET:0:0:0", "VOLUME:150"}, {"Error - parameter \"VOLUME:150\" is not correct"}},
        {{"SET:0:0:0", "volume:150"}, {"Error - parameter \"volume:150\" is not correct"}},
        {{"SET:0:0:0", "VOLUME:-1"}, {"Error - parameter \"VOLUME:-1\" is not correct"}},
        {{"SET:0:0:0", "VOLUME:"}, {"Error - parameter \"VOLUME:\" is not correct"}},
        {{"SET:0:0:0", "MUTE:YES"}, {"Error - parameter \"MUTE:YES\" is not correct"}},
        {{"SET:0:0:0", "SELECT:1"}, {"Error - parameter \"SELECT:1\" is not correct"}},
        {{"SET:0:0:0", "select "}, {"Error - parameter \"select \" is not correct"}},
    });
    // A refused SET must stop before the device: no mixerSetControlDetails line may appear in the
    // trace.
    EXPECT_TRUE(TracedWrites().empty());
}

// One destination whose sources carry the given volumes.
std::string VolumeSources(const std::vector<std::pair<std::string, std::string>>& Sources) {
    // Each pair is a source name and the inside of its controls array, pasted in as it stands: it
    // may be empty, or hold several objects joined by commas. A source's position in the list
    // becomes its control number.
    std::string sources;
    for (const auto& [name, controls] : Sources) {
        // The comma goes only between entries, since JSON does not allow one at the end.
        if (!sources.empty())
            sources += ",";
        sources += R"({"name": ")" + name + R"(", "controls": [)" + controls + "]}";
    }
    // The destination has no controls of its own, so the -1 line of these reports shows n/a for
    // both values.
    return R"({"name": "Speakers", "controls": [], "sources": [)" + sources + "]}";
}

// Value is on the scale from 0 to 65535, where 65535 is reported as 100%.
std::string Volume(unsigned Value) {
    return R"({"type": "volume", "uniform": true, "values": [)" + std::to_string(Value) + "]}";
}

const std::string MuteOff = R"({"type": "mute", "uniform": true, "values": [0]})";

// The values sit on both sides of the rounding limits: 327 of 65535 is 0.499% and shows 0%, 328 is
// 0.5005% and shows 1%. 32767 (49.999%) and 65534 (99.998%) would show 49% and 99% if the fraction
// were cut off.
TEST_F(ReportTest, PercentsAreTheNearestWholePercent) {
    UseDeviceText(OneDevice(VolumeSources({{"P0", Volume(0) + "," + MuteOff},
                                           {"P327", Volume(327) + "," + MuteOff},
                                           {"P328", Volume(328) + "," + MuteOff},
                                           {"P32767", Volume(32767) + "," + MuteOff},
                                           {"P32768", Volume(32768) + "," + MuteOff},
                                           {"P65534", Volume(65534) + "," + MuteOff},
                                           {"P65535", Volume(65535) + "," + MuteOff}})));
    ExpectReports({{{"GET:0"},
                    {"[mixer:0] Test Card", "    [group:0] Speakers",
                     "        [control:-1] Master Volume      volume:n/a  mute:n/a",
                     "        [control: 0] P0                 volume:  0%  mute:off",
                     "        [control: 1] P327               volume:  0%  mute:off",
                     "        [control: 2] P328               volume:  1%  mute:off",
                     "        [control: 3] P32767             volume: 50%  mute:off",
                     "        [control: 4] P32768             volume: 50%  mute:off",
                     "        [control: 5] P65534             volume:100%  mute:off",
                     "        [control: 6] P65535             volume:100%  mute:off"}}});
}

TEST_F(ReportTest, LongNamesAndLargeControlNumbersKeepTheLayout) {
    const std::string name19 = "Nineteen characters";
    const std::string name20 = "Twenty characters!!!";
    const std::string name70(70, 'L');
    std::vector<std::pair<std::string, std::string>> sources = {
        {name19, Volume(65535)}, {name20, Volume(65535)}, {name70, Volume(0)}};
    // The three long names hold positions 0 to 2, so starting at 3 makes each S name carry its own
    // control number, up to S99 at 99. The source added after the loop gets 100, the first number
    // with three digits.
    for (int i = 3; i < 100; ++i)
        sources.push_back({std::string("S").append(std::to_string(i)), Volume(0)});
    sources.push_back({"Eighteen character", Volume(0)});
    UseDeviceText(OneDevice(VolumeSources(sources)) + "\n");
    // The device name fills its whole field and is cut there.
    const std::string deviceText = DeviceFileText();
    // OneDevice always names the device Test Card, so the name is swapped in the finished text.
    // find returns the first match, which is the device name because it comes before the
    // destinations, and 9 is its length.
    UseDeviceText(
        std::string(deviceText).replace(deviceText.find("Test Card"), 9, std::string(40, 'D')));

    // Of the 40 letters written to the device file, 32 are expected back.
    const std::string mixer = "[mixer:0] " + std::string(32, 'D');
    const std::string group = "    [group:0] Speakers";
    // A name of 19 characters fills the field and leaves no space before "volume:". One of 20 is
    // not cut but moves the rest of the line, and 70 letters are cut to 64. Number 100 takes one
    // column more, so there 18 characters already fill the field.
    ExpectReports({
        {{"GET:0:0:0"},
         {mixer, group, "        [control: 0] Nineteen charactersvolume:100%  mute:n/a"}},
        {{"GET:0:0:1"},
         {mixer, group, "        [control: 1] Twenty characters!!!volume:100%  mute:n/a"}},
        {{"GET:0:0:2"},
         {mixer, group, "        [control: 2] " + std::string(64, 'L') + "volume:  0%  mute:n/a"}},
        {{"GET:0:0:99"},
         {mixer, group, "        [control:99] S99                volume:  0%  mute:n/a"}},
        {{"GET:0:0:100"},
         {mixer, group, "        [control:100] Eighteen charactervolume:  0%  mute:n/a"}},
    });
}

// A value shows n/a when its control is absent or cannot be read, each column on its own: Mute
// only still shows mute:on. A disabled control keeps its values, and 65535 and 0 on two channels
// give 100%, not their average.
TEST_F(ReportTest, LinesWithoutValuesShowNotAvailable) {
    UseDeviceText(OneDevice(VolumeSources({
        {"Nothing", ""},
        {"Mute only", R"({"type": "mute", "uniform": true, "values": [1]})"},
        {"Unreadable",
         R"({"type": "volume", "get_fails": true, "values": [1, 1]}, {"type": "mute", "uniform": true, "get_fails": true, "values": [1]})"},
        {"Disabled",
         R"({"type": "volume", "disabled": true, "values": [65535, 0]}, {"type": "mute", "uniform": true, "disabled": true, "values": [0]})"},
    })));
    ExpectReports({{{"GET:0:0"},
                    {"[mixer:0] Test Card", "    [group:0] Speakers",
                     "        [control:-1] Master Volume      volume:n/a  mute:n/a",
                     "        [control: 0] Nothing            volume:n/a  mute:n/a",
                     "        [control: 1] Mute only          volume:n/a  mute:on",
                     "        [control: 2] Unreadable         volume:n/a  mute:n/a",
                     "        [control: 3] Disabled           volume:100%  mute:off"}}});
}

// Numbers count only the lines that could be queried. Lost drops out, so Kept becomes control 0,
// and Hidden drops out, so Recording becomes group 1. If only the controls query fails, the line
// stays and shows n/a. The device reports four destinations but just two groups remain, which
// makes GET:0:2 an error.
TEST_F(ReportTest, FailedQueriesLeaveLinesOutAndShiftPositions) {
    UseDeviceText(OneDevice(R"(
        {"name": "Speakers", "channels": 1, "controls": [],
         "sources": [
           {"name": "Lost", "query_fails": true},
           {"name": "Kept", "channels": 1, "controls": [
             {"type": "volume", "values": [32768]}]},
           {"name": "No controls", "controls_query_fails": true, "controls": [
             {"type": "volume", "values": [1, 1]}]}]},
        {"name": "Hidden", "query_fails": true},
        {"name": "Recording", "channels": 1,
         "controls": [{"type": "mux", "uniform": true,
                       "items": [{"line_id": 131072, "name": "Mic"}], "values": [1]}],
         "sources": [{"name": "Mic", "channels": 1, "controls": []}]})",
                            R"("destinations_reported": 4, )"));
    ExpectReports({
        {{"GET:0"},
         {"[mixer:0] Test Card", "    [group:0] Speakers",
          "        [control:-1] Master Volume      volume:n/a  mute:n/a",
          "        [control: 0] Kept               volume: 50%  mute:n/a",
          "        [control: 1] No controls        volume:n/a  mute:n/a", "    [group:1] Recording",
          "        [control: 0] Mic                volume:n/a  select:on"}},
        {{"GET:0:2"}, {"Error - incorrect mixer, group or control ID"}},
        {{"GET:0:0:2"}, {"Error - incorrect mixer, group or control ID"}},
    });
}

// A device that fails to open keeps its number, its empty line and its heading. GET:1 is thus
// valid, but GET:1:0 is an error because the device has no groups to choose from.
TEST_F(ReportTest, ADeviceThatCannotBeOpenedIsNamedWithoutGroups) {
    UseDeviceText(R"({"devices": [
        {"name": "Good Card", "destinations": [{"name": "Speakers", "controls": [
          {"type": "volume", "values": [0, 0]}]}]},
        {"name": "Broken Card", "open_results": [1], "destinations": [{"name": "Speakers"}]}]})");
    ExpectReports({
        {{"GET:ALL"},
         {"[mixer:0] Good Card", "    [group:0] Speakers",
          "        [control:-1] Master Volume      volume:  0%  mute:n/a", "",
          "[mixer:1] Broken Card"}},
        {{"GET:1"}, {"", "[mixer:1] Broken Card"}},
        {{"GET:1:0"}, {"Error - incorrect mixer, group or control ID"}},
    });
}

TEST_F(ReportTest, TheReportOpensEachDeviceAndWritesNothing) {
    UseFixture("two-devices.json");
    // Taken before the run, so that the comparison below shows any change the program makes to the
    // device file.
    const std::string before = DeviceFileText();
    Output({"GET:ALL"});
    EXPECT_TRUE(TracedWrites().empty());
    EXPECT_EQ(DeviceFileText(), before);
    // Opened at creation, by the stored device number, then by the report
    // for each device; every open is closed again.
    int opens = 0;
    int closes = 0;
    for (const std::string& line : TraceLines()) {
        // rfind with position 0 matches only at the start of the line, and the comparison adds 1
        // or 0. The space after the name keeps out calls whose names merely begin the same way.
        opens += line.rfind("mixerOpen ", 0) == 0;
        closes += line.rfind("mixerClose ", 0) == 0;
    }
    // The count depends on the fixture: its two devices account for two opens by the report, and
    // the other two come before it. Another device in the file would change the number.
    EXPECT_EQ(opens, 4);
    EXPECT_EQ(closes, 4);
}

} // namespace
