// The tree backend over a made-up source: the records it serves, the checks
// of each request, and writes that ask the source for exactly what changed.

#include "platform/tree/TreeMixer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tree;

// What the source was asked, one entry a request.
struct TAsked {
    int Looks = 0;
    int WholeLooks = 0;
    int Completes = 0;
    std::vector<std::string> Writes;
    bool Refuse = false;
    std::string RefuseWhy;
    // The levels a level write says it landed on (none: the levels asked).
    std::vector<std::uint32_t> Landed;
};

class TFakeSource : public TSource {
public:
    TFakeSource(TTree Tree, std::shared_ptr<TAsked> Asked)
        : Tree(std::move(Tree)), Asked(std::move(Asked)) {}

    bool Look(TTree& Out, std::string&) override {
        ++Asked->Looks;
        Out = Tree;
        return true;
    }
    bool LookWhole(TTree& Out, std::string&) override {
        ++Asked->WholeLooks;
        Out = Tree;
        for (TDevice& device : Out.Devices)
            device.Complete = true;
        return true;
    }
    bool Complete(TTree& Out, std::string&) override {
        ++Asked->Completes;
        for (TDevice& device : Out.Devices)
            device.Complete = true;
        return true;
    }
    TResult SetLevel(const TLine& Line, std::uint32_t Level) override {
        TResult result = Answer("level " + Line.Key + " " + std::to_string(Level));
        if (result.Done)
            result.Levels = Asked->Landed;
        return result;
    }
    TResult SetMute(const TLine& Line, bool Muted) override {
        return Answer("mute " + Line.Key + (Muted ? " on" : " off"));
    }
    TResult Choose(const TGroup& Group, const TLine& Item, bool Chosen) override {
        return Answer("choose " + Group.Key + " " + Item.Key + (Chosen ? " on" : " off"));
    }

private:
    TResult Answer(const std::string& Write) {
        // Logged before the answer is chosen, so a refused write is in the log as well.
        Asked->Writes.push_back(Write);
        return Asked->Refuse ? TResult::Refused(Asked->RefuseWhy) : TResult::Confirmed();
    }

    TTree Tree;
    std::shared_ptr<TAsked> Asked;
};

// Volume has one entry a channel: {40000, 20000} makes a stereo line. A Mute of nullopt means that
// the line has no mute control, which is different from false, a mute that is off.
TLine Line(const std::string& Key, const std::string& Name, std::vector<std::uint32_t> Volume,
           std::optional<bool> Mute) {
    TLine line;
    line.Key = Key;
    line.Name = Name;
    line.Volume = std::move(Volume);
    line.Mute = Mute;
    return line;
}

// Device 0 chooses between two outputs and shows the chosen one as its own
// line; device 1 is the first output with an application on it; device 2 is
// a capture group whose inputs are chosen each on its own.
TTree Desk() {
    TTree tree;
    TDevice defaults;
    defaults.Key = "defaults";
    defaults.Name = "Default Devices";
    TGroup playback;
    playback.Key = "default-out";
    // This line, the first source below and device 1's own line share the key out:1. They stand
    // for one object, so a write through one of them has to show in the others.
    playback.Own = Line("out:1", "Playback", {40000, 20000}, false);
    playback.Sources = {Line("out:1", "Speakers", {40000, 20000}, std::nullopt),
                        Line("out:2", "Headset", {65535}, std::nullopt)};
    // Matches the own line above, which carries the same key and levels as this source.
    playback.Sources[0].Chosen = true;
    playback.Choice = TChoice::One;
    // Ties the own line to the chosen source: after the headset is chosen, the own line reads
    // 65535, the headset's level.
    playback.OwnIsChoice = true;
    defaults.Groups.push_back(playback);
    tree.Devices.push_back(defaults);

    TDevice speakers;
    speakers.Key = "out:1";
    speakers.Name = "Speakers";
    // The single incomplete device of the tree, so opening all the devices should lead to one
    // Complete call.
    speakers.Complete = false;
    TGroup group;
    group.Key = "out:1";
    group.Own = Line("out:1", "Playback", {40000, 20000}, false);
    // 65535 is 100%, so 100270 is about 153%: a level that may be held or lowered, but lies above
    // the ordinary range.
    group.Sources = {Line("app:7", "Player", {100270}, true)};
    speakers.Groups.push_back(group);
    tree.Devices.push_back(speakers);

    TDevice card;
    card.Key = "card";
    // Another program's name: control characters, and a character that
    // crosses the end of the 31 bytes a device name may have.
    card.Name = "Card\n\x1B[2J" + std::string(21, 'x') + "\xC3\xBC and more";
    TGroup capture;
    capture.Key = "capture";
    capture.Own = Line("capture-own", "Capture", {30000}, std::nullopt);
    // The last input has nothing to choose it with: no item of the choice.
    capture.Sources = {Line("mic", "Mic", {}, std::nullopt), Line("line", "Line", {}, std::nullopt),
                       Line("digital", "Digital", {20000}, std::nullopt)};
    // The group has three source lines but its choice has two items, so the number of items cannot
    // be taken from the number of lines.
    capture.Sources[2].InChoice = false;
    capture.Choice = TChoice::Many;
    card.Groups.push_back(capture);
    tree.Devices.push_back(card);
    return tree;
}

class TreeMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Asked = std::make_shared<TAsked>();
        Serve(std::make_unique<TFakeSource>(Desk(), Asked));
    }
    // Ends what Serve began, so that the next test starts with its own source and log.
    void TearDown() override { Stop(); }

    // A failed open is reported but does not end the test; the null handle is then returned. The
    // cast is needed because the line and control calls take the general object handle.
    HMIXEROBJ OpenDevice(UINT Device) {
        HMIXER handle = nullptr;
        EXPECT_EQ(Open(&handle, Device, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        return reinterpret_cast<HMIXEROBJ>(handle);
    }
    // Without Source this asks for the group's own line, the destination in the mixer API; with
    // it, for the source line at that index within the group.
    MIXERLINEA LineInfo(HMIXEROBJ Device, DWORD Group, int Source = -1) {
        MIXERLINEA line{};
        line.cbStruct = sizeof(line);
        line.dwDestination = Group;
        line.dwSource = Source < 0 ? 0 : static_cast<DWORD>(Source);
        EXPECT_EQ(
            GetLineInfo(Device, &line,
                        Source < 0 ? MIXER_GETLINEINFOF_DESTINATION : MIXER_GETLINEINFOF_SOURCE),
            MMSYSERR_NOERROR);
        return line;
    }
    std::vector<MIXERCONTROLA> Controls(HMIXEROBJ Device, const MIXERLINEA& Line) {
        // The room and the count in the request both come from the line record, because a request
        // for all controls must state how many the line has.
        std::vector<MIXERCONTROLA> controls(Line.cControls);
        MIXERLINECONTROLSA request{};
        request.cbStruct = sizeof(request);
        request.dwLineID = Line.dwLineID;
        request.cControls = Line.cControls;
        request.cbmxctrl = sizeof(MIXERCONTROLA);
        request.pamxctrl = controls.data();
        EXPECT_EQ(GetLineControls(Device, &request, MIXER_GETLINECONTROLSF_ALL), MMSYSERR_NOERROR);
        return controls;
    }
    // The request points into Entries, so the vector must outlive the request and must not be
    // resized before the call. TEntry sets the entry size, which lets the same helper serve values
    // and item texts.
    template <class TEntry>
    MIXERCONTROLDETAILS Details(const MIXERCONTROLA& Control, std::vector<TEntry>& Entries) {
        MIXERCONTROLDETAILS request{};
        request.cbStruct = sizeof(request);
        request.dwControlID = Control.dwControlID;
        // One channel means one value for the whole line: the stereo level {40000, 20000} is read
        // as the single value 40000.
        request.cChannels = 1;
        request.cMultipleItems = Control.cMultipleItems;
        request.cbDetails = sizeof(TEntry);
        // A volume or mute has no items but still needs one entry; a choice needs one for each
        // item, so two for the outputs of device 0.
        Entries.assign(Control.cMultipleItems == 0 ? 1 : Control.cMultipleItems, TEntry{});
        request.paDetails = Entries.data();
        return request;
    }
    std::vector<DWORD> Read(HMIXEROBJ Device, const MIXERCONTROLA& Control) {
        std::vector<MIXERCONTROLDETAILS_UNSIGNED> values;
        MIXERCONTROLDETAILS request = Details(Control, values);
        EXPECT_EQ(GetControlDetails(Device, &request, MIXER_GETCONTROLDETAILSF_VALUE),
                  MMSYSERR_NOERROR);
        std::vector<DWORD> read;
        for (const auto& value : values)
            read.push_back(value.dwValue);
        return read;
    }
    // Returns the result instead of expecting success, so that refusals can be tested too.
    MMRESULT Write(HMIXEROBJ Device, const MIXERCONTROLA& Control, std::vector<DWORD> Values) {
        std::vector<MIXERCONTROLDETAILS_UNSIGNED> values;
        MIXERCONTROLDETAILS request = Details(Control, values);
        // Values may not be longer than the entries Details made: one value for a volume or mute,
        // one for each item of a choice. Entries left without a value stay zero.
        for (std::size_t i = 0; i < Values.size(); ++i)
            values[i].dwValue = Values[i];
        return SetControlDetails(Device, &request, MIXER_SETCONTROLDETAILSF_VALUE);
    }

    std::shared_ptr<TAsked> Asked;
};

TEST_F(TreeMixerTest, OneLookServesTheCountAndEveryOpen) {
    EXPECT_EQ(GetNumDevs(), 3u);
    // The second pass opens devices that were closed before, which shows that closing one does not
    // throw the look away.
    for (int pass = 0; pass < 2; ++pass)
        for (UINT device = 0; device < 3; ++device) {
            HMIXEROBJ open = OpenDevice(device);
            EXPECT_EQ(Close(reinterpret_cast<HMIXER>(open)), MMSYSERR_NOERROR);
        }
    EXPECT_EQ(Asked->Looks, 1);
    EXPECT_EQ(Asked->WholeLooks, 0);
    // The part the look left out is filled in once, at the first open that
    // needs it.
    EXPECT_EQ(Asked->Completes, 1);
    // The three devices are 0 to 2, so 3 is the first number out of range.
    HMIXER none = nullptr;
    EXPECT_EQ(Open(&none, 3, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

// A run that reaches every device takes the whole look, and nothing is left
// to fill in at the opens.
TEST_F(TreeMixerTest, ARunThatReachesEveryDeviceTakesTheWholeLook) {
    // Replaces the source SetUp served but keeps the same log. Looks can still be 0 below because
    // serving a source does not look at it; the first request does.
    Serve(std::make_unique<TFakeSource>(Desk(), Asked), mixerservice::Reach::EveryDevice);
    EXPECT_EQ(GetNumDevs(), 3u);
    for (UINT device = 0; device < 3; ++device)
        EXPECT_EQ(Close(reinterpret_cast<HMIXER>(OpenDevice(device))), MMSYSERR_NOERROR);
    EXPECT_EQ(Asked->WholeLooks, 1);
    EXPECT_EQ(Asked->Looks, 0);
    EXPECT_EQ(Asked->Completes, 0);
}

TEST_F(TreeMixerTest, RecordsOfAGroupWithAChoice) {
    HMIXEROBJ device = OpenDevice(0);
    const MIXERLINEA own = LineInfo(device, 0);
    EXPECT_EQ(std::string(own.szName), "Playback");
    EXPECT_EQ(own.cChannels, 2u);
    EXPECT_EQ(own.cConnections, 2u);
    const std::vector<MIXERCONTROLA> controls = Controls(device, own);
    // The order volume, mute, choice is checked here because the other tests pick controls by
    // these positions.
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0].dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(controls[1].dwControlType, MIXERCONTROL_CONTROLTYPE_MUTE);
    EXPECT_EQ(controls[2].dwControlType, MIXERCONTROL_CONTROLTYPE_MUX);
    EXPECT_EQ(controls[2].cMultipleItems, 2u);
    EXPECT_EQ(Read(device, controls[0]), std::vector<DWORD>{40000});
    // One flag an item, in the order of the source lines: the speakers are chosen, the headset is
    // not.
    EXPECT_EQ(Read(device, controls[2]), (std::vector<DWORD>{1, 0}));

    // The items name the source lines by their IDs; the own line and the
    // source line of the same object are two lines.
    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts;
    MIXERCONTROLDETAILS request = Details(controls[2], texts);
    ASSERT_EQ(GetControlDetails(device, &request, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_NOERROR);
    for (DWORD s = 0; s < 2; ++s) {
        const MIXERLINEA source = LineInfo(device, 0, static_cast<int>(s));
        EXPECT_EQ(texts[s].dwParam1, source.dwLineID);
        EXPECT_NE(source.dwLineID, own.dwLineID);
        EXPECT_EQ(std::string(texts[s].szName), source.szName);
        // A source line of a choice has only its volume.
        EXPECT_EQ(source.cControls, 1u);
    }
}

TEST_F(TreeMixerTest, NamesAreCutAtACharacterAndShowNoControlCharacters) {
    MIXERCAPSA caps{};
    ASSERT_EQ(GetDevCaps(2, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    const std::string name = caps.szPname;
    // Four letters, two replaced control characters, "[2J" and 21 x make 4 + 2 + 3 + 21 = 30
    // bytes. The next character takes two, bytes 31 and 32, and only 31 fit, so it is left out
    // whole and the name ends at 30.
    EXPECT_EQ(name, "Card  [2J" + std::string(21, 'x'));
    EXPECT_EQ(caps.cDestinations, 1u);
}

TEST_F(TreeMixerTest, LineIdsFollowTheKeysAcrossDevices) {
    // The first output is a source line of device 0 and the own line of
    // device 1's group: as a source line it has the same ID wherever it
    // shows, and a group's own line an ID of its own.
    HMIXEROBJ defaults = OpenDevice(0);
    HMIXEROBJ speakers = OpenDevice(1);
    const MIXERLINEA asSource = LineInfo(defaults, 0, 0);
    const MIXERLINEA defaultsOwn = LineInfo(defaults, 0);
    const MIXERLINEA speakersOwn = LineInfo(speakers, 0);
    // Both own lines have the key out:1, so the key alone cannot be what an own line's ID is made
    // from.
    EXPECT_NE(defaultsOwn.dwLineID, speakersOwn.dwLineID);
    EXPECT_NE(asSource.dwLineID, speakersOwn.dwLineID);
    // An ID from another device is no line of this one.
    MIXERLINECONTROLSA request{};
    request.cbStruct = sizeof(request);
    // The player, app:7, is a line of device 1 alone, so its ID is a real one that device 0 must
    // still reject.
    request.dwLineID = LineInfo(speakers, 0, 0).dwLineID;
    request.cbmxctrl = sizeof(MIXERCONTROLA);
    EXPECT_EQ(GetLineControls(defaults, &request, MIXER_GETLINECONTROLSF_ALL), MIXERR_INVALLINE);
}

TEST_F(TreeMixerTest, WritesAskOnlyForWhatChanged) {
    HMIXEROBJ defaults = OpenDevice(0);
    // Fetched once, before any write: the rows keep pointers into these vectors, and the control
    // IDs have to stay valid while levels and choices change.
    const std::vector<MIXERCONTROLA> own = Controls(defaults, LineInfo(defaults, 0));
    HMIXEROBJ speakers = OpenDevice(1);
    const std::vector<MIXERCONTROLA> player = Controls(speakers, LineInfo(speakers, 0, 0));

    struct Row {
        const char* Why;
        HMIXEROBJ Device;
        const MIXERCONTROLA* Control;
        std::vector<DWORD> Values;
        std::vector<std::string> Asked;
    };
    // The rows depend on their order, since each starts from what the earlier ones left. The
    // player goes from 100270 to 96992 and then to 65535; 96992 is above 100% and is accepted
    // because the line holds more. The level and mute of out:1 are written before the choice,
    // because afterwards device 0's own line stands for the headset.
    const Row rows[] = {
        {"the level the line holds: nothing", defaults, &own[0], {40000}, {}},
        {"a new level: only the level", defaults, &own[0], {13107}, {"level out:1 13107"}},
        {"the mute it holds: nothing", defaults, &own[1], {0}, {}},
        {"a new mute: only the mute", defaults, &own[1], {1}, {"mute out:1 on"}},
        {"the chosen item: nothing", defaults, &own[2], {1, 0}, {}},
        {"another item: only the choice",
         defaults,
         &own[2],
         {0, 1},
         {"choose default-out out:2 on"}},
        {"above 100%, as held: nothing", speakers, &player[0], {100270}, {}},
        {"above 100% but under the held level (a step down): the level",
         speakers,
         &player[0],
         {96992},
         {"level app:7 96992"}},
        {"100% on a line above it: the level",
         speakers,
         &player[0],
         {65535},
         {"level app:7 65535"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        // Emptied for each row, so that an empty expectation proves that this very write asked for
        // nothing.
        Asked->Writes.clear();
        EXPECT_EQ(Write(row.Device, *row.Control, row.Values), MMSYSERR_NOERROR);
        EXPECT_EQ(Asked->Writes, row.Asked);
    }
    // Writes are patched into every line of the same object: device 1's own
    // line took the level, and device 0's own line is now the headset.
    const std::vector<MIXERCONTROLA> speakersOwn = Controls(speakers, LineInfo(speakers, 0));
    // The level was written through device 0 and is read through device 1; the shared key out:1
    // links the two.
    EXPECT_EQ(Read(speakers, speakersOwn[0]), std::vector<DWORD>{13107});
    EXPECT_EQ(Read(speakers, speakersOwn[1]), std::vector<DWORD>{1});
    // The headset's level from the start, not the 13107 written while the speakers were chosen.
    EXPECT_EQ(Read(defaults, own[0]), std::vector<DWORD>{65535});
    EXPECT_EQ(Read(defaults, own[2]), (std::vector<DWORD>{0, 1}));
}

// A source whose levels are a device's own steps says where a write
// landed: every line of the object holds those levels, and the run is told
// the loudest; one that says nothing holds the levels asked, scaled.
TEST_F(TreeMixerTest, ALevelWriteKeepsTheLevelsTheSourceLandedOn) {
    HMIXEROBJ defaults = OpenDevice(0);
    const std::vector<MIXERCONTROLA> own = Controls(defaults, LineInfo(defaults, 0));
    HMIXEROBJ speakers = OpenDevice(1);
    const std::vector<MIXERCONTROLA> speakersOwn = Controls(speakers, LineInfo(speakers, 0));
    struct Row {
        const char* Why;
        DWORD Value;
        std::vector<std::uint32_t> Landed;
        DWORD Held; // what the line reads afterwards
        std::optional<DWORD> Told;
    };
    const Row rows[] = {
        {"landed above the level asked", 39000, {41000, 20500}, 41000, 41000},
        {"landed below it", 30000, {29000, 14500}, 29000, 29000},
        {"the source says nothing: the level asked", 13107, {}, 13107, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        Asked->Landed = row.Landed;
        mixerservice::TakeLandedLevel();
        ASSERT_EQ(Write(defaults, own[0], {row.Value}), MMSYSERR_NOERROR);
        EXPECT_EQ(mixerservice::TakeLandedLevel(), row.Told);
        EXPECT_EQ(Read(defaults, own[0]), std::vector<DWORD>{row.Held});
        EXPECT_EQ(Read(speakers, speakersOwn[0]), std::vector<DWORD>{row.Held});
    }
    // The levels kept are the source's: a write of them asks nothing.
    Asked->Landed = {41000, 20500};
    ASSERT_EQ(Write(defaults, own[0], {39000}), MMSYSERR_NOERROR);
    Asked->Writes.clear();
    EXPECT_EQ(Write(defaults, own[0], {41000}), MMSYSERR_NOERROR);
    EXPECT_TRUE(Asked->Writes.empty());
    // A refused write tells nothing.
    Asked->Refuse = true;
    mixerservice::TakeLandedLevel();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Write(defaults, own[0], {100}), MMSYSERR_ERROR);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mixerservice::TakeLandedLevel(), std::nullopt);
    EXPECT_EQ(Read(defaults, own[0]), std::vector<DWORD>{41000});
}

TEST_F(TreeMixerTest, AChoiceOfManyAsksForEachItemThatChanged) {
    HMIXEROBJ card = OpenDevice(2);
    const std::vector<MIXERCONTROLA> controls = Controls(card, LineInfo(card, 0));
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1].dwControlType, MIXERCONTROL_CONTROLTYPE_MIXER);
    // Two items for three source lines: the digital input takes no place in the choice.
    EXPECT_EQ(controls[1].cMultipleItems, 2u);
    // The line outside the choice has its volume and nothing to select.
    const MIXERLINEA digital = LineInfo(card, 0, 2);
    EXPECT_EQ(digital.cControls, 1u);
    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts;
    MIXERCONTROLDETAILS request = Details(controls[1], texts);
    ASSERT_EQ(GetControlDetails(card, &request, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_NOERROR);
    // Each item must lead to its own source line, or a write would choose the wrong input.
    EXPECT_EQ(texts[1].dwParam1, LineInfo(card, 0, 1).dwLineID);
    // Nothing is chosen at first, so both items change and each gets a request, in item order.
    ASSERT_EQ(Write(card, controls[1], {1, 1}), MMSYSERR_NOERROR);
    EXPECT_EQ(Asked->Writes,
              (std::vector<std::string>{"choose capture mic on", "choose capture line on"}));
    Asked->Writes.clear();
    // The microphone stays on and is not asked for again; the line input alone changes, and
    // switching it off is a request of its own. A choice of many, unlike a choice of one, can do
    // that.
    ASSERT_EQ(Write(card, controls[1], {1, 0}), MMSYSERR_NOERROR);
    EXPECT_EQ(Asked->Writes, std::vector<std::string>{"choose capture line off"});
    EXPECT_EQ(Read(card, controls[1]), (std::vector<DWORD>{1, 0}));
}

TEST_F(TreeMixerTest, RefusedWritesChangeNothingAndSayWhy) {
    HMIXEROBJ defaults = OpenDevice(0);
    const std::vector<MIXERCONTROLA> own = Controls(defaults, LineInfo(defaults, 0));
    Asked->Refuse = true;
    Asked->RefuseWhy = "the sound system did not answer";
    testing::internal::CaptureStderr();
    // 100 differs from the 40000 held, so the write does reach the source. A write of the held
    // level would succeed without asking and would never meet the refusal.
    EXPECT_EQ(Write(defaults, own[0], {100}), MMSYSERR_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gainwright: the sound system did not answer\n");
    // The mixer's records may change only after the source confirms; otherwise this would read
    // 100, a level that was never set.
    EXPECT_EQ(Read(defaults, own[0]), std::vector<DWORD>{40000});
    // A refusal without a reason says nothing.
    Asked->RefuseWhy.clear();
    testing::internal::CaptureStderr();
    // The mute is off, so 1 is a real change and the source is asked here as well.
    EXPECT_EQ(Write(defaults, own[1], {1}), MMSYSERR_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(TreeMixerTest, RequestsOfTheWrongShapeAreRefused) {
    HMIXEROBJ defaults = OpenDevice(0);
    const std::vector<MIXERCONTROLA> controls = Controls(defaults, LineInfo(defaults, 0));
    struct Row {
        const char* Why;
        std::size_t Control;
        DWORD Items;
        DWORD EntrySize;
    };
    // Each row breaks one thing: a volume has no items, so 2 is wrong; the choice has two, so 1 is
    // too few; and a mute takes value entries, not the larger text entries.
    const Row rows[] = {
        {"volume with items", 0, 2, sizeof(MIXERCONTROLDETAILS_UNSIGNED)},
        {"multiplexer with fewer items", 2, 1, sizeof(MIXERCONTROLDETAILS_UNSIGNED)},
        {"entries of the wrong size", 1, 0, sizeof(MIXERCONTROLDETAILS_LISTTEXTA)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        // Room for four of the larger entries covers every row, so the shape is what gets refused
        // and not a lack of memory.
        std::vector<MIXERCONTROLDETAILS_LISTTEXTA> room(4);
        MIXERCONTROLDETAILS request{};
        request.cbStruct = sizeof(request);
        request.dwControlID = controls[row.Control].dwControlID;
        request.cChannels = 1;
        request.cMultipleItems = row.Items;
        request.cbDetails = row.EntrySize;
        request.paDetails = room.data();
        // Reading and writing get the same malformed request, since both have to check its shape
        // before touching the entries.
        EXPECT_EQ(GetControlDetails(defaults, &request, MIXER_GETCONTROLDETAILSF_VALUE),
                  MMSYSERR_INVALPARAM);
        EXPECT_EQ(SetControlDetails(defaults, &request, MIXER_SETCONTROLDETAILSF_VALUE),
                  MMSYSERR_INVALPARAM);
    }
    // A level above 100% that the line does not hold, and a choice of none.
    EXPECT_EQ(Write(defaults, controls[0], {70000}), MMSYSERR_INVALPARAM);
    // A choice of one must keep an item chosen, so clearing both flags is no valid state.
    EXPECT_EQ(Write(defaults, controls[2], {0, 0}), MMSYSERR_INVALPARAM);
    // These requests are turned down before the source is asked. The 70000 above fails because the
    // line holds 40000, while the player's 96992 passes elsewhere under a held 100270.
    EXPECT_TRUE(Asked->Writes.empty());
    // Handles and controls that are not there.
    MIXERLINEA line{};
    line.cbStruct = sizeof(line);
    // No open returned this handle, and the line record is otherwise well formed, so the handle is
    // what the error must name.
    EXPECT_EQ(GetLineInfo(reinterpret_cast<HMIXEROBJ>(std::uintptr_t{99}), &line,
                          MIXER_GETLINEINFOF_DESTINATION),
              MMSYSERR_INVALHANDLE);
    MIXERCONTROLA missing = controls[0];
    // Changed in a copy of a real volume control, so the rest of the request is valid and the ID
    // is the one thing wrong.
    missing.dwControlID = 0xFFFFFFF0;
    EXPECT_EQ(Write(defaults, missing, {1}), MIXERR_INVALCONTROL);
}

} // namespace
