// Reading and writing the volume and the mute or select state of one line,
// against the simulated mixer service. What is written is taken from the
// service's trace of mixerSetControlDetails requests.

#include "mixer/AMixer.h"
#include "platform/sim/SimulatedMixer.h"
#include "support/DeviceSandbox.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::TDeviceSandbox;

// The seven outputs of ReadLineState, at their initial values.
struct TState {
    // In Left, Right and Switch, -1 means that nothing was read. A real value may be 0, as for
    // Line In with its volume 0/0, so a test for "no value" must compare with -1 and not with 0.
    int Left = -1;
    int Right = -1;
    int Switch = -1;
    bool Stereo = false;
    // NoVolume and NoSwitch staying true does not mean that the numbers are -1: the Disabled line
    // reads 10/20 and switch 1 with both flags still true.
    bool NoVolume = true;
    bool NoSwitch = true;
    bool IsSelect = false;
};

// EXPECT_EQ on a TState uses this. A field added to the struct must be added here too, or tests
// would pass without checking it.
bool operator==(const TState& a, const TState& b) {
    return a.Left == b.Left && a.Right == b.Right && a.Switch == b.Switch && a.Stereo == b.Stereo &&
           a.NoVolume == b.NoVolume && a.NoSwitch == b.NoSwitch && a.IsSelect == b.IsSelect;
}

// GoogleTest calls this to print a TState when a comparison fails. Flags appear only when set, so
// the expected Synth state prints as "{volume 1234/1234, switch -1, no switch}".
std::ostream& operator<<(std::ostream& out, const TState& s) {
    return out << "{volume " << s.Left << "/" << s.Right << ", switch " << s.Switch
               << (s.Stereo ? ", stereo" : "") << (s.NoVolume ? ", no volume" : "")
               << (s.NoSwitch ? ", no switch" : "") << (s.IsSelect ? ", select" : "") << "}";
}

// Written and accepted are told apart because a request can be sent and still be refused. The
// Stubborn line gives "written yes accepted no" for both its volume and its switch.
std::string Describe(const TLineWriteResult& r) {
    return std::string("{volume written ") + (r.VolumeWritten ? "yes" : "no") + " accepted " +
           (r.VolumeAccepted ? "yes" : "no") + ", switch written " +
           (r.SwitchWritten ? "yes" : "no") + " accepted " + (r.SwitchAccepted ? "yes" : "no") +
           "}";
}

// Mixer is null until Open or OpenText has run, so a test must call one of them before Find, Read
// or any direct use of Mixer.
class LineState : public ::testing::Test {
protected:
    // Serves a named fixture and opens a new mixer on it. A test may call this repeatedly.
    // Positions found earlier belong to the old catalogue and have to be looked up again.
    void Open(const std::string& Fixture) {
        // The old mixer goes first, so that it is closed while the device it was opened on is
        // still being served.
        Mixer.reset();
        Sandbox.ServeFixture(Fixture);
        // Built only after the fixture is served: Find uses Destinations straight after this, so
        // the catalogue has to come from the new device.
        Mixer = std::make_unique<TAudioMixer>(nullptr);
    }
    // The same order of steps as in Open, for a device described by JSON text that the test builds
    // itself.
    void OpenText(const std::string& Text) {
        Mixer.reset();
        Sandbox.ServeText(Text);
        Mixer = std::make_unique<TAudioMixer>(nullptr);
    }

    // The positions of a group and one of its controls, found by name; no
    // control name: the group's own line (-1).
    std::pair<int, int> Find(const std::string& Group, const char* Control = nullptr) const {
        // The catalogue is taken from the mixer at each call, since Open and OpenText replace it.
        const TMixerDestinations& catalogue = *Mixer->Destinations;
        for (int d = 0; d < catalogue.Count(); ++d) {
            const TMixerDestination& destination = *catalogue.GetDestination(d);
            // The first match wins. If a group has the right name but lacks the control, the
            // search goes on to later groups, so the failure below is reached only when no group
            // of that name holds it.
            if (FieldText(destination.Data.szName) != Group)
                continue;
            // The position -1 stands for the group's own line in ReadLineState and WriteLineState
            // as well, so the pair can be passed on unchanged.
            if (Control == nullptr)
                return {d, -1};
            for (int c = 0; c < destination.Connections->Count(); ++c)
                if (FieldText(destination.Connections->GetConnection(c)->Data.szName) == Control)
                    return {d, c};
        }
        // ADD_FAILURE marks the test as failed without returning, which a function with a return
        // value needs. The INT_MAX pair then names a group beyond any catalogue, so the caller
        // does not go on to test some other line by mistake.
        ADD_FAILURE() << "no line " << Group << "/" << (Control ? Control : "own");
        return {INT_MAX, INT_MAX};
    }

    // Starts from a fresh TState at each call, so nothing from an earlier read can show up in the
    // result. Callers that only want the state leave Result out, and a false return then goes
    // unnoticed except through the state itself.
    TState Read(std::pair<int, int> Line, bool* Result = nullptr) {
        TState s;
        // The seven outputs are passed by reference in the order of the fields of TState. Several
        // neighbours share a type, so a swapped pair would still compile.
        const bool result = Mixer->ReadLineState(Line.first, Line.second, s.Left, s.Right, s.Switch,
                                                 s.Stereo, s.NoVolume, s.NoSwitch, s.IsSelect);
        if (Result != nullptr)
            *Result = result;
        return s;
    }

    // Members are destroyed in reverse order of declaration, so this one has to stay above Mixer.
    TDeviceSandbox Sandbox;
    std::unique_ptr<TAudioMixer> Mixer; // destroyed before the sandbox
};

// ---------------------------------------------------------------------------
// ReadLineState

TEST_F(LineState, ReadGivesVolumeAndMuteOrSelectState) {
    struct Case {
        const char* Group;
        const char* Control;
        // The values follow the fields of TState: {30000, 40000, 1, true, false, false, false} is
        // left, right, switch, stereo, then no volume, no switch and select.
        TState Expected;
    };
    // Switch 1 means muted when IsSelect is false and selected when it is true. Wave and Line In
    // both read 1, the first from its mute, the second from its item in the group's list control.
    // An empty {} expects the initial state, with nothing found to read.
    const Case cases[] = {
        {"Playback", nullptr, {1000, 2000, 0, true, false, false, false}},
        {"Playback", "Wave", {30000, 40000, 1, true, false, false, false}},
        // Uniform volume: one channel; no mute and no list control.
        {"Playback", "Synth", {1234, 1234, -1, false, false, true, false}},
        // The first volume fails its request: the second decides.
        {"Playback", "First Volume Fails", {500, 600, -1, true, false, true, false}},
        // Two good volumes before the mute: the first decides. A two-channel
        // mute.
        {"Playback", "Two Volumes", {11, 12, 0, true, false, false, false}},
        // Disabled controls are read; a mute value 5 reads as muted.
        {"Playback", "Disabled", {10, 20, 1, true, true, true, false}},
        // Six channels: the first two.
        {"Playback", "Surround", {1, 2, -1, true, false, true, false}},
        {"Playback", "Silent", {}},
        // The group's own line is never looked up in a list control.
        {"Recording", nullptr, {100, 200, -1, true, false, true, false}},
        // A one-channel line without a mute: its item in the multiplexer.
        {"Recording", "Microphone", {65534, 65534, 0, false, false, false, true}},
        {"Recording", "Line In", {0, 0, 1, true, false, false, true}},
        // Its only mute fails its request: the list decides.
        {"Recording", "CD", {-1, -1, 0, false, true, false, true}},
        // No controls at all: the list still decides.
        {"Recording", "Aux", {-1, -1, 0, false, true, false, true}},
        // Not an item of the multiplexer.
        {"Recording", "Phone", {9, 9, -1, true, false, true, false}},
        {"Disabled List", "Held", {-1, -1, 1, false, true, true, true}},
        {"Empty", nullptr, {}},
        {"Empty", "Lonely", {}},
        // Zero channels: nothing can be read, and nothing matches.
        {"No Channels", nullptr, {}},
        {"No Channels", "Ghost", {}},
    };
    // One opening serves the whole table because reading changes no value on the device. The table
    // of writes below opens the fixture anew for each row.
    Open("lines.json");
    for (const Case& c : cases) {
        // Starts as false, so that the check for true below can pass only if Read has stored the
        // return value.
        bool result = false;
        EXPECT_EQ(Read(Find(c.Group, c.Control), &result), c.Expected)
            << c.Group << "/" << (c.Control ? c.Control : "own");
        // True means that the line exists, not that it has anything to read: Silent, Lonely and
        // Ghost keep the initial state and still return true.
        EXPECT_TRUE(result) << c.Group << "/" << (c.Control ? c.Control : "own");
    }
}

TEST_F(LineState, GroupsOwnLineIsNeverLookedUpInAListControl) {
    Open("lines.json");
    // Requests sent while opening the mixer lie before the mark and are left out of the trace
    // compared below.
    const std::size_t mark = Sandbox.Mark();
    EXPECT_EQ(Read(Find("Recording")).Switch, -1);
    // The full trace is compared, not only the state. The one request reads volume control 30; a
    // search in list control 31 would show up as a further entry even if it changed no output.
    EXPECT_EQ(Sandbox.Trace(mark),
              std::vector<std::string>{
                  "mixerGetControlDetailsA control=30 channels=2 items=0 value -> 0 100,200"});
}

TEST_F(LineState, NoSuchLineIsFalseAndNothingIsSent) {
    Open("lines.json");
    const TMixerDestinations& catalogue = *Mixer->Destinations;
    const int groups = catalogue.Count();
    // Positions count from 0, so the number of controls in a group is also the first position that
    // does not exist.
    const auto controls = [&](int Group) {
        return catalogue.GetDestination(Group)->Connections->Count();
    };
    // Positions just past the end catch a bound that is off by one, for groups and for controls.
    // The INT_MAX entries catch position arithmetic that would overflow.
    const std::pair<int, int> missing[] = {
        {groups, -1}, {groups, 0}, {INT_MAX, -1}, {0, controls(0)}, {1, controls(1)}, {0, INT_MAX},
    };
    for (const auto& line : missing) {
        const std::size_t mark = Sandbox.Mark();
        // Differs from the initial state in all seven fields, so an output that the call failed to
        // reset would make the comparison below fail.
        TState s{7, 7, 7, true, false, false, true};
        EXPECT_FALSE(Mixer->ReadLineState(line.first, line.second, s.Left, s.Right, s.Switch,
                                          s.Stereo, s.NoVolume, s.NoSwitch, s.IsSelect));
        EXPECT_EQ(s, TState{}) << "outputs at their initial values for " << line.first << "/"
                               << line.second;
        // Starts with all four flags true, so the check on the two written flags shows that
        // WriteLineState clears them even when it returns false.
        TLineWriteResult result{true, true, true, true};
        EXPECT_FALSE(Mixer->WriteLineState(line.first, line.second, 1, 1, 1, &result));
        EXPECT_FALSE(result.VolumeWritten || result.SwitchWritten) << Describe(result);
        // Covers both calls, the read and the write: a missing line is turned down before any
        // request goes out, whether it reads or writes.
        EXPECT_EQ(Sandbox.Trace(mark), std::vector<std::string>{});
    }

    // Without a catalogue the outputs are left as they were.
    Mixer->CloseMixer();
    // Values unlike the initial ones again, this time to show the opposite: with the mixer closed
    // the outputs are not reset, whereas a missing line in an open catalogue resets them.
    TState s{7, 7, 7, true, false, false, true};
    const TState before = s;
    EXPECT_FALSE(Mixer->ReadLineState(0, 0, s.Left, s.Right, s.Switch, s.Stereo, s.NoVolume,
                                      s.NoSwitch, s.IsSelect));
    EXPECT_EQ(s, before);
    // The result argument is optional, and this call leaves it out.
    EXPECT_FALSE(Mixer->WriteLineState(0, 0, 1, 1, 1));
}

// ---------------------------------------------------------------------------
// WriteLineState: the line's own volume and mute, and the list item

TEST_F(LineState, WriteSendsEachValueToTheFirstControlOfItsKind) {
    struct Case {
        const char* Group;
        const char* Control;
        // In each of these, -1 asks for no change of its own, but Right is tied to Left: with Left
        // 100 and Right -1 both channels get 100, and with Left -1 the value of Right is ignored.
        int Left, Right, Switch;
        // The expected set requests in the order sent, volume before switch. The number after "->"
        // is the service's answer: 0 when accepted, 1 in the row where the device refuses.
        std::vector<std::string> Writes;
        // In the order volume written, volume accepted, switch written, switch accepted.
        TLineWriteResult Result;
    };
    // Two Volumes with 5, 6 and 1 shows a full write: 5,6 goes to volume control 17 first, then 1
    // goes to both channels of mute control 16. A switch that has neither a mute nor a list item,
    // as for Phone, sends nothing and leaves its two flags false, yet the call still succeeds.
    const Case cases[] = {
        // Right -1: both channels get Left.
        {"Playback",
         "Wave",
         100,
         -1,
         -1,
         {"control=11 channels=2 items=0 100,100 -> 0"},
         {true, true, false, false}},
        {"Playback",
         "Wave",
         100,
         200,
         -1,
         {"control=11 channels=2 items=0 100,200 -> 0"},
         {true, true, false, false}},
        // Left -1: no volume, whatever Right holds. A uniform mute: one channel.
        {"Playback",
         "Wave",
         -1,
         200,
         1,
         {"control=12 channels=1 items=0 1 -> 0"},
         {false, false, true, true}},
        {"Playback",
         "Synth",
         300,
         400,
         -1,
         {"control=13 channels=1 items=0 300 -> 0"},
         {true, true, false, false}},
        // The write goes to the first volume control, read or not.
        {"Playback",
         "First Volume Fails",
         50,
         -1,
         -1,
         {"control=14 channels=2 items=0 50,50 -> 0"},
         {true, true, false, false}},
        // Every channel of the mute; only the first of two volumes.
        {"Playback",
         "Two Volumes",
         5,
         6,
         1,
         {"control=17 channels=2 items=0 5,6 -> 0", "control=16 channels=2 items=0 1,1 -> 0"},
         {true, true, true, true}},
        // Channels past the second keep their values.
        {"Playback",
         "Surround",
         100,
         200,
         -1,
         {"control=21 channels=6 items=0 100,200,3,4,5,6 -> 0"},
         {true, true, false, false}},
        {"Playback",
         "Surround",
         100,
         -1,
         -1,
         {"control=21 channels=6 items=0 100,100,3,4,5,6 -> 0"},
         {true, true, false, false}},
        // The device refuses both writes.
        {"Playback",
         "Stubborn",
         5,
         -1,
         1,
         {"control=22 channels=2 items=0 5,5 -> 1", "control=23 channels=1 items=0 1 -> 1"},
         {true, false, true, false}},
        {"Playback",
         nullptr,
         7,
         8,
         1,
         {"control=1 channels=2 items=0 7,8 -> 0", "control=2 channels=1 items=0 1 -> 0"},
         {true, true, true, true}},
        // The group's own line has no item in its list control.
        {"Recording", nullptr, -1, -1, 1, {}, {false, false, false, false}},
        // A volume change on an unselected multiplexer source leaves the
        // selection alone.
        {"Recording",
         "Microphone",
         1000,
         -1,
         0,
         {"control=32 channels=1 items=0 1000 -> 0"},
         {true, true, false, false}},
        {"Recording",
         "Line In",
         10,
         10,
         1,
         {"control=33 channels=2 items=0 10,10 -> 0", "control=31 channels=1 items=4 0,1,0,0 -> 0"},
         {true, true, true, true}},
        {"Recording",
         "Aux",
         -1,
         -1,
         1,
         {"control=31 channels=1 items=4 0,0,0,1 -> 0"},
         {false, false, true, true}},
        {"Recording", "Phone", -1, -1, 1, {}, {false, false, false, false}},
        // Zero channels: nothing can be written.
        {"No Channels", "Ghost", 5, 5, 1, {}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        // Writes change the simulated device, so each row starts from the fixture's own values and
        // does not depend on the rows before it.
        Open("lines.json");
        // Several rows share a line, Wave alone having three, so the label carries the values as
        // well as the names.
        const std::string what = std::string(c.Group) + "/" + (c.Control ? c.Control : "own") +
                                 " " + std::to_string(c.Left) + "," + std::to_string(c.Right) +
                                 "," + std::to_string(c.Switch);
        // Looked up after Open, because the position is only good for the catalogue just built.
        const auto line = Find(c.Group, c.Control);
        const std::size_t mark = Sandbox.Mark();
        TLineWriteResult result;
        // The return value says that the line exists. It is true for Stubborn too, where the
        // device refuses both writes; refusals show only in the accepted flags.
        EXPECT_TRUE(
            Mixer->WriteLineState(line.first, line.second, c.Left, c.Right, c.Switch, &result))
            << what;
        // Writes picks out the set requests alone, so reads that WriteLineState may need, such as
        // for the channels of Surround that keep their values, do not disturb the comparison.
        EXPECT_EQ(Sandbox.Writes(mark), c.Writes) << what;
        EXPECT_EQ(result.VolumeWritten, c.Result.VolumeWritten) << what << " " << Describe(result);
        EXPECT_EQ(result.VolumeAccepted, c.Result.VolumeAccepted)
            << what << " " << Describe(result);
        EXPECT_EQ(result.SwitchWritten, c.Result.SwitchWritten) << what << " " << Describe(result);
        EXPECT_EQ(result.SwitchAccepted, c.Result.SwitchAccepted)
            << what << " " << Describe(result);
    }
}

TEST_F(LineState, WriteOfNothingSendsNoRequest) {
    struct Case {
        const char* Group;
        const char* Control;
        int Left, Right, Switch;
    };
    // Different ways to have nothing to send: no values at all, a Right without a Left, a switch
    // on a group's own line without a mute, and three values for a group without controls.
    const Case cases[] = {
        {"Playback", "Wave", -1, -1, -1},     {"Playback", "Wave", -1, 200, -1},
        {"Recording", "Line In", -1, -1, -1}, {"Recording", nullptr, -1, -1, 1},
        {"Empty", nullptr, 1, 1, 1},
    };
    // Opened once for the table, since no row is expected to reach the device.
    Open("lines.json");
    for (const Case& c : cases) {
        const std::size_t mark = Sandbox.Mark();
        const auto line = Find(c.Group, c.Control);
        TLineWriteResult result;
        EXPECT_TRUE(
            Mixer->WriteLineState(line.first, line.second, c.Left, c.Right, c.Switch, &result));
        // Trace is stricter than Writes here: not even a read may be sent when there is nothing to
        // write. Find works on the catalogue alone, so taking the mark before it adds no entries.
        EXPECT_EQ(Sandbox.Trace(mark), std::vector<std::string>{})
            << c.Group << "/" << (c.Control ? c.Control : "own");
        EXPECT_FALSE(result.VolumeWritten || result.SwitchWritten) << Describe(result);
    }
}

// ---------------------------------------------------------------------------
// WriteLineState: the select state follows the list control the read used

// A device with one destination "Dest" whose controls are given, and three
// sources A, B and C (line IDs 100, 101, 102) without controls of their own.
std::string ListDevice(const std::string& Controls) {
    // Controls is pasted between the brackets of the array, so it must be JSON objects separated
    // by commas, without brackets of its own. The sources have no controls, which leaves the lists
    // of Dest as the only place their switch can come from.
    return R"({"devices": [{"name": "List Card", "destinations": [{
        "name": "Dest", "channels": 2, "controls": [)" +
           Controls + R"(],
        "sources": [
          {"name": "A", "line_id": 100, "controls": []},
          {"name": "B", "line_id": 101, "controls": []},
          {"name": "C", "line_id": 102, "controls": []}]}]}]})";
}

// A uniform list control whose items are the sources named by the letters of
// Items.
std::string List(const std::string& Type, int Id, const std::string& Items,
                 const std::string& Values, const std::string& Extra = "") {
    // Letters become line IDs from 100 up, matching the sources of ListDevice: "AC" gives items
    // with line IDs 100 and 102, and B is then missing from the list.
    std::string items;
    for (char letter : Items)
        items += std::string(items.empty() ? "" : ", ") + R"({"line_id": )" +
                 std::to_string(100 + (letter - 'A')) + R"(, "name": ")" + letter + R"("})";
    // Values needs its own brackets and, the control being uniform, one number for each item.
    // Extra lands inside the object right after the values, so it has to begin with a comma, as in
    // the get_fails rows.
    return R"({"type": ")" + Type + R"(", "id": )" + std::to_string(Id) +
           R"(, "uniform": true, "items": [)" + items + R"(], "values": )" + Values + Extra + "}";
}

TEST_F(LineState, SelectWriteGoesToTheListTheReadFoundTheSourceIn) {
    struct Case {
        const char* What;
        std::string Controls;
        const char* Source;
        int Switch;
        // The switch value the read should give before the write. It shows which list was used
        // when two lists disagree about the source.
        int Before;
        std::vector<std::string> Writes;
        bool Accepted;
        std::vector<int> After; // the select state of A, B and C
    };
    // The type of list decides what happens to the other items. Selecting B in a multiplexer at
    // 1,0,0 sends 0,1,0, while in a mixer list at 1,0,1 it sends 1,1,1. Where the first list
    // cannot be used, the second takes both the read and the write: with 0,0,1 in a second mixer
    // list, selecting B sends 0,1,1 to control 2 and nothing to control 1.
    const Case cases[] = {
        {"multiplexer clears the other items",
         List("mux", 1, "ABC", "[1, 0, 0]"),
         "B",
         1,
         0,
         {"control=1 channels=1 items=3 0,1,0 -> 0"},
         true,
         {0, 1, 0}},
        {"single-select type clears the other items",
         List("singleselect", 1, "ABC", "[1, 0, 0]"),
         "B",
         1,
         0,
         {"control=1 channels=1 items=3 0,1,0 -> 0"},
         true,
         {0, 1, 0}},
        {"mixer list keeps the other items",
         List("mixer", 1, "ABC", "[1, 0, 1]"),
         "B",
         1,
         0,
         {"control=1 channels=1 items=3 1,1,1 -> 0"},
         true,
         {1, 1, 1}},
        {"multiple-select type keeps the other items",
         List("multipleselect", 1, "ABC", "[1, 0, 1]"),
         "B",
         1,
         0,
         {"control=1 channels=1 items=3 1,1,1 -> 0"},
         true,
         {1, 1, 1}},
        {"mixer list deselects one item",
         List("mixer", 1, "ABC", "[1, 0, 1]"),
         "A",
         0,
         1,
         {"control=1 channels=1 items=3 0,0,1 -> 0"},
         true,
         {0, 0, 1}},
        {"unselected multiplexer item written back as 0",
         List("mux", 1, "ABC", "[1, 0, 0]"),
         "B",
         0,
         0,
         {},
         false,
         {1, 0, 0}},
        {"first list does not hold the source",
         List("mux", 1, "AC", "[1, 0]") + ", " + List("mixer", 2, "B", "[0]"),
         "B",
         1,
         0,
         {"control=2 channels=1 items=1 1 -> 0"},
         true,
         {1, 1, 0}},
        {"first list fails its value read",
         List("mux", 1, "ABC", "[1, 0, 0]", R"(, "get_fails": true)") + ", " +
             List("mixer", 2, "ABC", "[0, 0, 1]"),
         "B",
         1,
         0,
         {"control=2 channels=1 items=3 0,1,1 -> 0"},
         true,
         {0, 1, 1}},
        {"first list fails its text read",
         List("mux", 1, "ABC", "[1, 0, 0]", R"(, "text_fails": true)") + ", " +
             List("mixer", 2, "ABC", "[0, 0, 1]"),
         "B",
         1,
         0,
         {"control=2 channels=1 items=3 0,1,1 -> 0"},
         true,
         {0, 1, 1}},
        {"first list has no items",
         R"({"type": "mux", "id": 1, "uniform": true, "multiple": false, "values": [0]}, )" +
             List("mux", 2, "ABC", "[0, 0, 1]"),
         "B",
         1,
         0,
         {"control=2 channels=1 items=3 0,1,0 -> 0"},
         true,
         {0, 1, 0}},
        {"device refuses the write",
         List("mux", 1, "ABC", "[1, 0, 0]", R"(, "set_fails": true)"),
         "B",
         1,
         0,
         {"control=1 channels=1 items=3 0,1,0 -> 1"},
         false,
         {1, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each row describes its own device, so the mixer and the positions are new each time.
        OpenText(ListDevice(c.Controls));
        const TState before = Read(Find("Dest", c.Source));
        // Without this check a Before of 0 would say little: IsSelect shows that the value came
        // from a list item and not from a mute.
        EXPECT_TRUE(before.IsSelect) << c.What;
        EXPECT_EQ(before.Switch, c.Before) << c.What;

        const std::size_t mark = Sandbox.Mark();
        TLineWriteResult result;
        const auto line = Find("Dest", c.Source);
        // Both volumes are -1, so any request sent comes from the switch.
        EXPECT_TRUE(Mixer->WriteLineState(line.first, line.second, -1, -1, c.Switch, &result));
        EXPECT_EQ(Sandbox.Writes(mark), c.Writes) << c.What;
        // Follows from the table: a switch counts as written exactly when a request is expected.
        // The row that writes 0 to an unselected multiplexer item is the one with no request,
        // since it would leave no other item selected in its place.
        EXPECT_EQ(result.SwitchWritten, !c.Writes.empty()) << c.What << " " << Describe(result);
        EXPECT_EQ(result.SwitchAccepted, c.Accepted) << c.What << " " << Describe(result);
        EXPECT_FALSE(result.VolumeWritten) << c.What;

        // The three sources are read back through the mixer, which shows what the device now holds
        // and not just what was sent. After the refused write this is still 1,0,0. The lookup uses
        // the same catalogue, as a write does not rebuild it.
        std::vector<int> after;
        for (const char* source : {"A", "B", "C"})
            after.push_back(Read(Find("Dest", source)).Switch);
        EXPECT_EQ(after, c.After) << c.What;
    }
}

// The read of CD falls back from its failing mute to the list control, and the write must follow
// it there. Were it sent to the mute, the state shown and the state changed would be two different
// things.
TEST_F(LineState, SwitchOfASourceWhoseMuteCannotBeReadGoesToItsListItem) {
    Open("lines.json");
    const auto cd = Find("Recording", "CD");
    const TState before = Read(cd);
    // These are ASSERTs because the write below proves nothing unless CD starts as an unselected
    // list item.
    ASSERT_TRUE(before.IsSelect);
    ASSERT_EQ(before.Switch, 0);

    const std::size_t mark = Sandbox.Mark();
    TLineWriteResult result;
    EXPECT_TRUE(Mixer->WriteLineState(cd.first, cd.second, -1, -1, 1, &result));
    // CD is the third of the four items of multiplexer 31, so selecting it sends 0,0,1,0.
    EXPECT_EQ(Sandbox.Writes(mark),
              std::vector<std::string>{"control=31 channels=1 items=4 0,0,1,0 -> 0"});
    EXPECT_TRUE(result.SwitchWritten && result.SwitchAccepted);
    // Reading again gives the new value, so read and write agree on the list item.
    EXPECT_EQ(Read(cd).Switch, 1);
}

TEST_F(LineState, ListOfSeveralChannelsIsSearchedByChannelStepsBelowTheItemCount) {
    // Two channels, three items: entries item-major, A0 A1 B0 B1 C0 C1. The
    // search looks at entries 1, 3, ... below 3, so only entry 1 (item A).
    OpenText(ListDevice(R"({"type": "mixer", "id": 1,
        "items": [{"line_id": 100, "name": "A"}, {"line_id": 101, "name": "B"},
                  {"line_id": 102, "name": "C"}],
        "values": [0, 1, 0, 0, 1, 1]})"));
    // Entry 1 is A1, which holds 1, while A0 holds 0: the switch reads 1 because the search looks
    // at the second channel's entry.
    EXPECT_EQ(Read(Find("Dest", "A")), (TState{-1, -1, 1, false, true, false, true}));
    EXPECT_EQ(Read(Find("Dest", "B")), TState{});
    // C holds 1 in both its channels and still reads as a line without a switch. Its entries 4 and
    // 5 lie beyond the search, so the values in them make no difference.
    EXPECT_EQ(Read(Find("Dest", "C")), TState{});

    std::size_t mark = Sandbox.Mark();
    auto line = Find("Dest", "A");
    EXPECT_TRUE(Mixer->WriteLineState(line.first, line.second, -1, -1, 0));
    // Entry 1 goes from 1 to 0 and the other five are sent back as they were, giving 0,0,0,0,1,1.
    EXPECT_EQ(Sandbox.Writes(mark),
              std::vector<std::string>{"control=1 channels=2 items=3 0,0,0,0,1,1 -> 0"});

    // A new mark, so that the write for A is not counted against B.
    mark = Sandbox.Mark();
    line = Find("Dest", "B");
    EXPECT_TRUE(Mixer->WriteLineState(line.first, line.second, -1, -1, 1));
    // B was not found by the read, so its write has no target: the call returns true for an
    // existing line but sends nothing.
    EXPECT_EQ(Sandbox.Writes(mark), std::vector<std::string>{});
}

TEST_F(LineState, ListOfManyItemsIsReadAndWrittenWhole) {
    // Long enough that the items under test, 105 and 110, lie far beyond the handful in the other
    // lists, so a read or write cut short would miss them.
    constexpr int items = 120;
    std::string itemText, values;
    for (int k = 0; k < items; ++k) {
        // Item k gets the line ID 1000 + k, which is how source S105 with line ID 1105 matches
        // item 105. The names differ on purpose of the table: "Item 105" is not "S105".
        itemText += std::string(k ? ", " : "") + R"({"line_id": )" + std::to_string(1000 + k) +
                    R"(, "name": "Item )" + std::to_string(k) + R"("})";
        // Only item 110 starts as selected.
        values += std::string(k ? ", " : "") + (k == 110 ? "1" : "0");
    }
    OpenText(R"({"devices": [{"name": "Big List Card", "destinations": [{
        "name": "Dest", "channels": 2,
        "controls": [{"type": "mux", "id": 1, "uniform": true, "items": [)" +
             itemText + R"(], "values": [)" + values + R"(]}],
        "sources": [
          {"name": "S105", "line_id": 1105, "controls": []},
          {"name": "S110", "line_id": 1110, "controls": []}]}]}]})");

    EXPECT_EQ(Read(Find("Dest", "S110")), (TState{-1, -1, 1, false, true, false, true}));
    EXPECT_EQ(Read(Find("Dest", "S105")), (TState{-1, -1, 0, false, true, false, true}));

    const std::size_t mark = Sandbox.Mark();
    TLineWriteResult result;
    const auto line = Find("Dest", "S105");
    ASSERT_TRUE(Mixer->WriteLineState(line.first, line.second, -1, -1, 1, &result));
    // The expected values hold a single 1 at item 105. The list is a multiplexer, so the 1 at item
    // 110 has to be cleared in the same request.
    std::string sent;
    for (int k = 0; k < items; ++k)
        sent += std::string(k ? "," : "") + (k == 105 ? "1" : "0");
    EXPECT_EQ(Sandbox.Writes(mark),
              std::vector<std::string>{"control=1 channels=1 items=120 " + sent + " -> 0"});
    EXPECT_TRUE(result.SwitchAccepted);
    // Both sources are read back, which shows that the selection moved from S110 to S105 and was
    // not merely added.
    EXPECT_EQ(Read(Find("Dest", "S105")).Switch, 1);
    EXPECT_EQ(Read(Find("Dest", "S110")).Switch, 0);
}

} // namespace
