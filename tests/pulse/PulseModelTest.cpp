// The pulse backend without a server: the scale between the server's
// volumes and the listing, the device tree made from a snapshot, and the
// mixer model running over a made-up server, which records what it is asked.

#include "platform/pulse/PulseModel.h"
#include "app/Unit1.h"
#include "mixer/AMixer.h"
#include "platform/pulse/PulseSource.h"
#include "platform/tree/TreeMixer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pulse;

// Checks the pulse model in three layers that share one scale and one snapshot. Volumes are built
// as fractions of Full, the server's 100%, and the percents compared with them come from
// ServerPercent. Desk feeds the tree tests directly through BuildTree and AddStreams, and feeds
// the mixer tests through TMadeUpServer, which the fixture hands over inside a TPulseSource. What
// the mixer then asks for is read back from the TServerLog that the fixture and the server share.
constexpr std::uint32_t Full = ServerVolumeNorm;

// pactl's percent of a server volume: round(100 × v / 65536), halves up.
int ServerPercent(std::uint32_t Volume) {
    // Adding 32768, half the divisor, rounds halves up: 40960 gives 4096000 + 32768 = 4128768,
    // which divides to 63. The product is taken in 64 bits because in 32 it would wrap from
    // 42949673 up.
    return static_cast<int>((std::uint64_t{Volume} * 100 + 32768) / 65536);
}

TEST(PulseScaleTest, EveryServerVolumeListsAsPactlShowsIt) {
    // Up to 400%: above 100% the listing shows the true percent.
    for (std::uint32_t volume = 0; volume <= 4 * Full; ++volume) {
        const int listed = DevicePercent(static_cast<std::int32_t>(MixerValue(volume)));
        if (listed != ServerPercent(volume)) {
            ADD_FAILURE() << "server volume " << volume << " lists as " << listed
                          << "% where pactl shows " << ServerPercent(volume) << "%";
            // One mismatch ends the test, since a wrong scale could otherwise report up to 262145
            // failures.
            return;
        }
    }
    // 62.5%: pactl says 63%, as the listing must.
    EXPECT_EQ(DevicePercent(static_cast<std::int32_t>(MixerValue(40960))), 63);
    // The integer division cuts 100270.08 to 100270, which still rounds to 153%.
    EXPECT_EQ(DevicePercent(static_cast<std::int32_t>(MixerValue(Full * 153 / 100))), 153);
}

TEST(PulseScaleTest, EveryPercentSetIsThatPercentOnTheServerAndInTheListing) {
    for (int percent = 0; percent <= 100; ++percent) {
        SCOPED_TRACE(percent);
        // The path of a SET: percent to mixer value to server volume. The checks below then read
        // the result back both as pactl would and as the listing does.
        const std::uint32_t server =
            ServerValue(static_cast<std::uint32_t>(PercentToDeviceValue(percent)));
        EXPECT_EQ(ServerPercent(server), percent);
        EXPECT_EQ(DevicePercent(static_cast<std::int32_t>(MixerValue(server))), percent);
    }
    // The mixer's scale ends at 65535, one short of the server's 65536, so the top value must
    // still reach Full exactly.
    EXPECT_EQ(ServerValue(65535), Full);
}

TEST(PulseKeyTest, KeysNameTheObjectAndNothingElse) {
    for (ObjectKind kind :
         {ObjectKind::Sink, ObjectKind::Source, ObjectKind::SinkInput, ObjectKind::SourceOutput})
        for (std::uint32_t index : {0u, 7u, 0xFFFFFFFFu}) {
            ObjectRef back;
            // ASSERT, because back holds nothing worth comparing if the key was not parsed.
            ASSERT_TRUE(ObjectOf(KeyOf({kind, index}), back));
            EXPECT_EQ(back, (ObjectRef{kind, index}));
        }
    ObjectRef unused;
    // In turn: no index, 2^32 (one past the largest index), a negative number, trailing text, an
    // unknown kind and an empty key.
    for (const char* key : {"sink:", "sink:4294967296", "sink:-1", "sink:1x", "card:1", ""})
        EXPECT_FALSE(ObjectOf(key, unused)) << key;
}

// ---------------------------------------------------------------------------
// The tree of a snapshot

Endpoint MakeEndpoint(std::uint32_t Index, const std::string& Name, std::uint32_t Volume,
                      bool Monitor = false) {
    Endpoint endpoint;
    endpoint.Index = Index;
    endpoint.Name = Name;
    endpoint.Description = Name + " description";
    // The second channel is half the first, so a test can tell whether each channel is kept apart
    // and whether the balance survives a write.
    endpoint.Volume = {Volume, Volume / 2};
    endpoint.IsMonitor = Monitor;
    return endpoint;
}

Stream MakeStream(std::uint32_t Index, std::uint32_t Owner, const std::string& Name) {
    Stream stream;
    stream.Index = Index;
    // Owner is the Index of the sink or source the stream belongs to.
    stream.Owner = Owner;
    stream.Name = Name;
    stream.Volume = {Full / 2, Full / 2};
    return stream;
}

// Two sinks (the second the default, at 153%) with their monitors, one
// source, a stream on each sink and one recording.
Snapshot Desk() {
    Snapshot server;
    server.Sinks = {MakeEndpoint(4, "speakers", Full),
                    MakeEndpoint(9, "headset", Full * 153 / 100)};
    // Sources 4 and 9 reuse the sinks' indexes, so an index without its kind does not name one
    // object.
    server.Sources = {MakeEndpoint(4, "speakers.monitor", Full, true),
                      MakeEndpoint(9, "headset.monitor", Full, true),
                      MakeEndpoint(12, "mic", Full / 4)};
    // The streams stand in the opposite order to their sinks, so pairing them by position instead
    // of by Owner would fail the tree test.
    server.SinkInputs = {MakeStream(30, 9, "Music"), MakeStream(31, 4, "Chat")};
    server.SourceOutputs = {MakeStream(40, 12, "Recorder")};
    server.DefaultSink = "headset";
    server.DefaultSource = "mic";
    return server;
}

std::vector<std::string> Keys(const std::vector<tree::TLine>& Lines) {
    std::vector<std::string> keys;
    for (const tree::TLine& line : Lines)
        keys.push_back(line.Key);
    return keys;
}

TEST(PulseTreeTest, DefaultsThenSinksThenSourcesWithTheirStreams) {
    const tree::TTree tree = BuildTree(Desk(), true);
    // Device 0 plus two sinks and the microphone; the two monitors get no device.
    ASSERT_EQ(tree.Devices.size(), 4u);
    const tree::TDevice& defaults = tree.Devices[0];
    EXPECT_EQ(defaults.Name, "Default Devices");
    ASSERT_EQ(defaults.Groups.size(), 2u);
    const tree::TGroup& playback = defaults.Groups[0];
    EXPECT_EQ(playback.Own.Key, "sink:9");
    EXPECT_EQ(playback.Own.Name, "Playback");
    // Full * 153 / 200 is 50135, the same as the halved 100270 that MakeEndpoint stores.
    EXPECT_EQ(playback.Own.Volume, (std::vector<std::uint32_t>{MixerValue(Full * 153 / 100),
                                                               MixerValue(Full * 153 / 200)}));
    EXPECT_EQ(Keys(playback.Sources), (std::vector<std::string>{"sink:4", "sink:9"}));
    EXPECT_FALSE(playback.Sources[0].Chosen);
    EXPECT_TRUE(playback.Sources[1].Chosen);
    EXPECT_EQ(Keys(defaults.Groups[1].Sources), std::vector<std::string>{"source:12"});

    const char* names[] = {"speakers description", "headset description", "mic description"};
    const char* streams[] = {"sink-input:31", "sink-input:30", "source-output:40"};
    for (std::size_t d = 1; d < 4; ++d) {
        EXPECT_EQ(tree.Devices[d].Name, names[d - 1]);
        ASSERT_EQ(tree.Devices[d].Groups.size(), 1u);
        EXPECT_EQ(Keys(tree.Devices[d].Groups[0].Sources),
                  std::vector<std::string>{streams[d - 1]});
    }
}

TEST(PulseTreeTest, StreamsWaitForTheirOwnRequest) {
    tree::TTree tree = BuildTree(Desk(), false);
    for (std::size_t d = 1; d < tree.Devices.size(); ++d) {
        EXPECT_FALSE(tree.Devices[d].Complete);
        EXPECT_TRUE(tree.Devices[d].Groups[0].Sources.empty());
    }
    // The second step completes the same tree in place: the devices keep their positions and gain
    // their streams.
    AddStreams(tree, Desk());
    EXPECT_EQ(tree.Devices[1].Groups[0].Sources.size(), 1u);
    EXPECT_TRUE(tree.Devices[3].Complete);
}

TEST(PulseTreeTest, AMonitorAsTheDefaultSourceIsStillTheRecordingOwnLine) {
    Snapshot server = Desk();
    server.DefaultSource = "headset.monitor";
    // A copy of the group, since the tree is a temporary and a reference into it would dangle
    // after this statement.
    const tree::TGroup recording = BuildTree(server, false).Devices[0].Groups[1];
    EXPECT_EQ(recording.Own.Key, "source:9");
    EXPECT_TRUE(recording.Own.Mute.has_value());
    // Monitors stay out of the source lines, and none of them is chosen.
    EXPECT_EQ(Keys(recording.Sources), std::vector<std::string>{"source:12"});
    EXPECT_FALSE(recording.Sources[0].Chosen);
}

TEST(PulseTreeTest, WithoutEndpointsThereAreNoDevicesAndWithoutASinkNoPlaybackControls) {
    Snapshot monitorsOnly;
    monitorsOnly.Sources = {MakeEndpoint(1, "x.monitor", Full, true)};
    EXPECT_TRUE(BuildTree(monitorsOnly, true).Devices.empty());

    Snapshot micOnly;
    micOnly.Sources = {MakeEndpoint(12, "mic", Full)};
    micOnly.DefaultSource = "mic";
    const tree::TTree tree = BuildTree(micOnly, true);
    // Device 0 and the microphone: one real endpoint is enough for the default device to exist.
    ASSERT_EQ(tree.Devices.size(), 2u);
    const tree::TLine& playback = tree.Devices[0].Groups[0].Own;
    EXPECT_TRUE(playback.Key.empty());
    EXPECT_TRUE(playback.Volume.empty());
    EXPECT_FALSE(playback.Mute.has_value());
}

// ---------------------------------------------------------------------------
// The mixer model over a made-up server

struct TServerLog {
    int DeviceLooks = 0;
    int StreamLooks = 0;
    std::vector<Change> Changes;
};

// Answers from a fixed snapshot. Its log is shared because the server itself is moved away into
// the source, out of the fixture's reach.
class TMadeUpServer : public TServer {
public:
    TMadeUpServer(Snapshot Server, std::shared_ptr<TServerLog> Log)
        : Server(std::move(Server)), Log(std::move(Log)) {}
    bool FetchDevices(Snapshot& Out, std::string&) override {
        ++Log->DeviceLooks;
        Out = Server;
        // A look at the devices hands out no streams, so a stream line can only be filled by
        // FetchStreams, which is counted separately.
        Out.SinkInputs.clear();
        Out.SourceOutputs.clear();
        return true;
    }
    bool FetchStreams(Snapshot& Out, std::string&) override {
        ++Log->StreamLooks;
        Out.SinkInputs = Server.SinkInputs;
        Out.SourceOutputs = Server.SourceOutputs;
        return true;
    }
    // Records the change and confirms it without altering Server, so the headset stays at 153% in
    // the snapshot whatever a test writes.
    tree::TResult Apply(const Change& Wanted) override {
        Log->Changes.push_back(Wanted);
        return tree::TResult::Confirmed();
    }

private:
    Snapshot Server;
    std::shared_ptr<TServerLog> Log;
};

const MixerBackend MadeUpPulse = tree::Backend("made-up pulse", nullptr, nullptr);

class PulseModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log = std::make_shared<TServerLog>();
        // The source has to be in place before StartRun, and the mixer is made only once the run
        // is serving. TearDown goes the other way, mixer first.
        tree::Serve(std::make_unique<TPulseSource>(std::make_unique<TMadeUpServer>(Desk(), Log)));
        ASSERT_TRUE(mixerservice::StartRun(MadeUpPulse).Serving);
        Mixer = std::make_unique<TAudioMixer>(nullptr);
    }
    void TearDown() override {
        Mixer.reset();
        mixerservice::StopRun();
    }

    struct TState {
        int LeftVolume = -1, RightVolume = -1, Switch = -1;
    };
    // Leaves Device selected in the mixer, and a WriteLineState that follows goes to that device.
    // Control -1 is the group's own line.
    TState Read(int Device, int Group, int Control) {
        Mixer->ChangeMixerId(Device);
        TState state;
        bool stereo = false, noVolume = false, noSwitch = false, isSelect = false;
        Mixer->ReadLineState(Group, Control, state.LeftVolume, state.RightVolume, state.Switch,
                             stereo, noVolume, noSwitch, isSelect);
        return state;
    }

    std::shared_ptr<TServerLog> Log;
    std::unique_ptr<TAudioMixer> Mixer;
};

TEST_F(PulseModelTest, OneLookServesEveryDeviceAndDeviceZeroNeedsNoStreams) {
    ASSERT_EQ(Mixer->MixerCount, 4);
    EXPECT_EQ(DevicePercent(Read(0, 0, -1).LeftVolume), 153);
    EXPECT_EQ(Log->StreamLooks, 0);
    for (int device = 0; device < 4; ++device)
        Read(device, 0, -1);
    EXPECT_EQ(DevicePercent(Read(1, 0, 0).LeftVolume), 50);
    EXPECT_EQ(Log->DeviceLooks, 1);
    EXPECT_EQ(Log->StreamLooks, 1);
}

TEST_F(PulseModelTest, MuteAndSelectSendNoVolumeAndLeaveAbove100AsItIs) {
    // The default sink is at 153%.
    const TState own = Read(0, 0, -1);
    TLineWriteResult result;
    // The volumes go back exactly as read, so only the switch differs and a single Mute must be
    // sent.
    ASSERT_TRUE(Mixer->WriteLineState(0, -1, own.LeftVolume, own.RightVolume, 1, &result));
    EXPECT_TRUE(result.SwitchAccepted);
    ASSERT_EQ(Log->Changes.size(), 1u);
    EXPECT_EQ(Log->Changes[0].What, Change::Kind::Mute);
    EXPECT_EQ(Log->Changes[0].Target, (ObjectRef{ObjectKind::Sink, 9}));

    // SELECT of the speakers (source line 0 of group 0): the choice only.
    Log->Changes.clear();
    const TState speakers = Read(0, 0, 0);
    ASSERT_TRUE(Mixer->WriteLineState(0, 0, speakers.LeftVolume, speakers.RightVolume, 1, &result));
    ASSERT_EQ(Log->Changes.size(), 1u);
    EXPECT_EQ(Log->Changes[0].What, Change::Kind::Default);
    EXPECT_EQ(Log->Changes[0].DefaultName, "speakers");

    // VOLUME:100 on the line above 100% sets 100%, keeping the balance.
    Log->Changes.clear();
    Mixer->ChangeMixerId(2);
    // Switch -1 leaves the mute alone. Both sides ask for 65535, yet only the louder channel lands
    // on Full: 100270 becomes 65536 and 50135, half of it, becomes 32768.
    ASSERT_TRUE(Mixer->WriteLineState(0, -1, 65535, 65535, -1, &result));
    ASSERT_EQ(Log->Changes.size(), 1u);
    EXPECT_EQ(Log->Changes[0].What, Change::Kind::Volume);
    EXPECT_EQ(Log->Changes[0].Volume, (std::vector<std::uint32_t>{Full, Full / 2}));
}

} // namespace
