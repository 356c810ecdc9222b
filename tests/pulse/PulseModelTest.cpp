// The pulse backend's mapping, without a server: volumes and their scale,
// names, the devices made from a snapshot of a server's objects, and the
// mixer records served from them.

#include "platform/pulse/PulseModel.h"
#include "app/Unit1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace pulse;

constexpr std::uint32_t Full = ServerVolumeNorm;

// pactl's percent of a server volume: the nearest whole percent of 65536.
int ServerPercent(std::uint32_t Volume) {
    return static_cast<int>((std::uint64_t{Volume} * 100 + 32768) / 65536);
}

TEST(PulseVolumeTest, EveryPercentSurvivesTheWayThereAndBack) {
    for (int percent = 0; percent <= 100; ++percent) {
        SCOPED_TRACE(percent);
        // A SET of the percent is that percent on the server.
        EXPECT_EQ(ServerPercent(ServerValue(static_cast<DWORD>(PercentToDeviceValue(percent)))),
                  percent);
        // A percent set on the server, rounded either way, is listed as it.
        const std::uint64_t exact = static_cast<std::uint64_t>(percent) * Full;
        for (std::uint64_t server : {exact / 100, (exact + 50) / 100})
            EXPECT_EQ(DevicePercent(static_cast<std::int32_t>(
                          MixerValue(static_cast<std::uint32_t>(server)))),
                      percent);
    }
}

TEST(PulseVolumeTest, AboveFullIsShownAsFull) {
    EXPECT_EQ(MixerValue(Full), 65535u);
    EXPECT_EQ(MixerValue(Full * 3 / 2), 65535u);
    EXPECT_EQ(MixerValue(0), 0u);
}

TEST(PulseVolumeTest, WritingTheShownValueChangesNothing) {
    struct Row {
        const char* Why;
        std::vector<std::uint32_t> Volume;
    };
    const Row rows[] = {
        {"above 100%: the shown value would pull it down", {Full * 3 / 2, Full}},
        {"50%: converting the shown value back gives 32769", {Full / 2, Full / 2}},
        {"balanced channels", {Full / 3, Full / 5, Full / 4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        EXPECT_EQ(VolumeForWrite(row.Volume, MixerValue(Loudest(row.Volume))), row.Volume);
    }
}

TEST(PulseVolumeTest, WritingScalesEveryChannelAndKeepsTheBalance) {
    const std::vector<std::uint32_t> volume{Full, Full / 2, Full / 4, 0};
    EXPECT_EQ(VolumeForWrite(volume, 32768), (std::vector<std::uint32_t>{32769, 16385, 8192, 0}));
    // Silence has no balance left: every channel takes the value.
    EXPECT_EQ(ScaledTo({0, 0}, 1000), (std::vector<std::uint32_t>{1000, 1000}));
}

TEST(PulseNameTest, CutsAtCharacterBoundaries) {
    struct Row {
        const char* Why;
        std::string Text;
        std::size_t Bytes;
        std::string Cut;
    };
    const Row rows[] = {
        {"fits exactly", "abcd", 4, "abcd"},
        {"plain text cut", "abcdef", 4, "abcd"},
        {"two-byte character across the end", "abc\xC3\xBC", 4, "abc"},
        {"two-byte character just fits", "ab\xC3\xBCx", 4, "ab\xC3\xBC"},
        {"four-byte character across the end", "a\xF0\x9F\x8E\xB5z", 4, "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        EXPECT_EQ(CutUtf8(row.Text, row.Bytes), row.Cut);
    }
}

// ---------------------------------------------------------------------------
// Devices from a snapshot

Endpoint MakeEndpoint(std::uint32_t Index, const std::string& Name, std::uint32_t Volume,
                      bool Monitor = false) {
    Endpoint endpoint;
    endpoint.Index = Index;
    endpoint.Name = Name;
    endpoint.Description = Name + " description";
    endpoint.Volume = {Volume, Volume};
    endpoint.IsMonitor = Monitor;
    return endpoint;
}

Stream MakeStream(std::uint32_t Index, std::uint32_t Owner, const std::string& Name) {
    Stream stream;
    stream.Index = Index;
    stream.Owner = Owner;
    stream.Name = Name;
    stream.Volume = {Full / 2, Full / 2};
    return stream;
}

// Two sinks (the second the default) with their monitors, one source, a
// stream on each sink and one recording.
Snapshot Desk() {
    Snapshot server;
    server.Sinks = {MakeEndpoint(4, "speakers", Full), MakeEndpoint(9, "headset", Full / 2)};
    server.Sources = {MakeEndpoint(4, "speakers.monitor", Full, true),
                      MakeEndpoint(9, "headset.monitor", Full, true),
                      MakeEndpoint(12, "mic", Full / 4)};
    server.SinkInputs = {MakeStream(30, 9, "Music"), MakeStream(31, 4, "Chat")};
    server.SourceOutputs = {MakeStream(40, 12, "Recorder")};
    server.DefaultSink = "headset";
    server.DefaultSource = "mic";
    return server;
}

std::vector<std::string> Names(const std::vector<Line>& Lines) {
    std::vector<std::string> names;
    for (const Line& line : Lines)
        names.push_back(line.Name);
    return names;
}

const Control* OfKind(const Line& Line, ControlKind Kind) {
    for (const Control& control : Line.Controls)
        if (control.Kind == Kind)
            return &control;
    return nullptr;
}

TEST(PulseDevicesTest, DefaultsThenSinksThenSourcesWithTheirStreams) {
    LineIds ids;
    const std::vector<Device> devices = BuildDevices(Desk(), ids);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].Name, "Default Devices");
    EXPECT_EQ(devices[1].Name, "speakers description");
    EXPECT_EQ(devices[2].Name, "headset description");
    EXPECT_EQ(devices[3].Name, "mic description");

    // Device 0: the default sink as the own line, every sink chosen by a
    // multiplexer whose items are the source lines.
    const Destination& playback = devices[0].Destinations.at(0);
    EXPECT_EQ(playback.Own.Name, "Playback");
    EXPECT_EQ(Names(playback.Sources),
              (std::vector<std::string>{"speakers description", "headset description"}));
    const Control* volume = OfKind(playback.Own, ControlKind::Volume);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->Target.Index, 9u);
    EXPECT_EQ(volume->Volume, (std::vector<std::uint32_t>{Full / 2, Full / 2}));
    const Control* select = OfKind(playback.Own, ControlKind::Select);
    ASSERT_NE(select, nullptr);
    ASSERT_EQ(select->Items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(select->Items[i].LineId, playback.Sources[i].Id);
        EXPECT_EQ(select->Items[i].Selected, i == 1);
        // A sink line has a volume and no mute: it is switched by its item.
        EXPECT_NE(OfKind(playback.Sources[i], ControlKind::Volume), nullptr);
        EXPECT_EQ(OfKind(playback.Sources[i], ControlKind::Mute), nullptr);
    }

    const Destination& recording = devices[0].Destinations.at(1);
    EXPECT_EQ(recording.Own.Name, "Recording");
    EXPECT_EQ(Names(recording.Sources), (std::vector<std::string>{"mic description"}));

    // Each sink's device lists the streams playing to it, the source's the
    // streams recording from it.
    EXPECT_EQ(Names(devices[1].Destinations.at(0).Sources), (std::vector<std::string>{"Chat"}));
    EXPECT_EQ(Names(devices[2].Destinations.at(0).Sources), (std::vector<std::string>{"Music"}));
    EXPECT_EQ(devices[3].Destinations.at(0).Own.Name, "Recording");
    EXPECT_EQ(Names(devices[3].Destinations.at(0).Sources), (std::vector<std::string>{"Recorder"}));
}

TEST(PulseDevicesTest, MissingEndpointsLeaveOwnLinesWithoutControls) {
    struct Row {
        const char* Why;
        bool Sinks, Sources;
        std::string DefaultSink;
        std::size_t Devices;
        std::size_t PlaybackControls, RecordingControls;
    };
    const Row rows[] = {
        {"no sink: Playback's own line is empty", false, true, "headset", 2, 0, 3},
        {"only monitors: Recording's own line is empty", true, false, "headset", 3, 3, 0},
        {"a default sink that is not listed: only the choice", true, true, "gone", 4, 1, 3},
        {"neither: no device at all", false, false, "headset", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        Snapshot server = Desk();
        if (!row.Sinks)
            server.Sinks.clear();
        if (!row.Sources)
            server.Sources.pop_back();
        server.DefaultSink = row.DefaultSink;
        LineIds ids;
        const std::vector<Device> devices = BuildDevices(server, ids);
        ASSERT_EQ(devices.size(), row.Devices);
        if (devices.empty())
            continue;
        EXPECT_EQ(devices[0].Destinations.at(0).Own.Controls.size(), row.PlaybackControls);
        EXPECT_EQ(devices[0].Destinations.at(1).Own.Controls.size(), row.RecordingControls);
    }
}

TEST(PulseDevicesTest, LineIdsStayWithTheirObjectsAcrossLooks) {
    LineIds ids;
    const std::vector<Device> first = BuildDevices(Desk(), ids);
    Snapshot later = Desk();
    later.Sinks.erase(later.Sinks.begin()); // "speakers" goes
    later.Sinks.push_back(MakeEndpoint(15, "hdmi", Full));
    const std::vector<Device> second = BuildDevices(later, ids);

    const Destination& before = first[0].Destinations[0];
    const Destination& after = second[0].Destinations[0];
    EXPECT_EQ(after.Own.Id, before.Own.Id);
    EXPECT_EQ(after.Sources.at(0).Id, before.Sources.at(1).Id); // headset
    EXPECT_NE(after.Sources.at(1).Id, before.Sources.at(0).Id); // hdmi is not speakers
    // Unique within each device.
    for (const Device& device : second) {
        std::vector<DWORD> seen;
        for (const Destination& group : device.Destinations) {
            seen.push_back(group.Own.Id);
            for (const Line& source : group.Sources)
                seen.push_back(source.Id);
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << device.Name;
    }
}

// ---------------------------------------------------------------------------
// The mixer records

class PulseRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { Defaults = BuildDevices(Desk(), Ids)[0]; }

    MIXERLINEA Destination(DWORD Index) {
        MIXERLINEA line{};
        line.cbStruct = sizeof(line);
        line.dwDestination = Index;
        EXPECT_EQ(FillLineInfo(Defaults, line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
        return line;
    }
    std::vector<MIXERCONTROLA> Controls(const MIXERLINEA& Line) {
        std::vector<MIXERCONTROLA> controls(Line.cControls);
        MIXERLINECONTROLSA request{};
        request.cbStruct = sizeof(request);
        request.dwLineID = Line.dwLineID;
        request.cControls = Line.cControls;
        request.cbmxctrl = sizeof(MIXERCONTROLA);
        request.pamxctrl = controls.data();
        EXPECT_EQ(FillLineControls(Defaults, request, MIXER_GETLINECONTROLSF_ALL),
                  MMSYSERR_NOERROR);
        return controls;
    }
    template <class TEntry>
    MIXERCONTROLDETAILS Details(const MIXERCONTROLA& Control, std::vector<TEntry>& Entries) {
        MIXERCONTROLDETAILS request{};
        request.cbStruct = sizeof(request);
        request.dwControlID = Control.dwControlID;
        request.cChannels = 1;
        request.cMultipleItems = Control.cMultipleItems;
        request.cbDetails = sizeof(TEntry);
        Entries.assign(Control.cMultipleItems == 0 ? 1 : Control.cMultipleItems, TEntry{});
        request.paDetails = Entries.data();
        return request;
    }

    LineIds Ids;
    Device Defaults;
};

TEST_F(PulseRecordsTest, MultiplexerListsTheSinkLinesAndSelectsTheDefault) {
    const MIXERLINEA playback = Destination(0);
    EXPECT_EQ(std::string(playback.szName), "Playback");
    EXPECT_EQ(playback.cConnections, 2u);
    const std::vector<MIXERCONTROLA> controls = Controls(playback);
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0].dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(controls[1].dwControlType, MIXERCONTROL_CONTROLTYPE_MUTE);
    const MIXERCONTROLA& mux = controls[2];
    EXPECT_EQ(mux.dwControlType, MIXERCONTROL_CONTROLTYPE_MUX);
    EXPECT_EQ(mux.fdwControl, MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE);
    EXPECT_EQ(mux.cMultipleItems, 2u);

    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts;
    MIXERCONTROLDETAILS request = Details(mux, texts);
    ASSERT_EQ(FillControlDetails(Defaults, request, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_NOERROR);
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values;
    MIXERCONTROLDETAILS valueRequest = Details(mux, values);
    ASSERT_EQ(FillControlDetails(Defaults, valueRequest, MIXER_GETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    for (DWORD s = 0; s < 2; ++s) {
        MIXERLINEA source{};
        source.cbStruct = sizeof(source);
        source.dwSource = s;
        ASSERT_EQ(FillLineInfo(Defaults, source, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
        EXPECT_EQ(texts[s].dwParam1, source.dwLineID);
        EXPECT_EQ(std::string(texts[s].szName), source.szName);
        EXPECT_EQ(values[s].dwValue, s == 1 ? 1u : 0u);
    }

    // Choosing the first item makes its sink the default.
    values = {{1}, {0}};
    Change change;
    ASSERT_EQ(DecodeWrite(Defaults, valueRequest, MIXER_SETCONTROLDETAILSF_VALUE, change),
              MMSYSERR_NOERROR);
    EXPECT_EQ(change.What, Change::Kind::Default);
    EXPECT_EQ(change.DefaultKind, ObjectKind::Sink);
    EXPECT_EQ(change.DefaultName, "speakers");
    // A list with nothing chosen asks for nothing.
    values = {{0}, {0}};
    EXPECT_NE(DecodeWrite(Defaults, valueRequest, MIXER_SETCONTROLDETAILSF_VALUE, change),
              MMSYSERR_NOERROR);
}

TEST_F(PulseRecordsTest, RequestsOfTheWrongShapeAreRefused) {
    const std::vector<MIXERCONTROLA> controls = Controls(Destination(0));
    struct Row {
        const char* Why;
        std::size_t Control;
        DWORD Items;
        DWORD EntrySize;
    };
    const Row rows[] = {
        {"volume with items", 0, 2, sizeof(MIXERCONTROLDETAILS_UNSIGNED)},
        {"multiplexer with fewer items", 2, 1, sizeof(MIXERCONTROLDETAILS_UNSIGNED)},
        {"entries of the wrong size", 1, 0, sizeof(MIXERCONTROLDETAILS_LISTTEXTA)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        std::vector<MIXERCONTROLDETAILS_LISTTEXTA> room(4);
        MIXERCONTROLDETAILS request{};
        request.cbStruct = sizeof(request);
        request.dwControlID = controls[row.Control].dwControlID;
        request.cChannels = 1;
        request.cMultipleItems = row.Items;
        request.cbDetails = row.EntrySize;
        request.paDetails = room.data();
        Change change;
        EXPECT_EQ(FillControlDetails(Defaults, request, MIXER_GETCONTROLDETAILSF_VALUE),
                  MMSYSERR_INVALPARAM);
        EXPECT_EQ(DecodeWrite(Defaults, request, MIXER_SETCONTROLDETAILSF_VALUE, change),
                  MMSYSERR_INVALPARAM);
    }
}

TEST_F(PulseRecordsTest, ConfirmedWritesShowInLaterReads) {
    // The default sink's volume, written through its own line, shows on its
    // source line too: both are the same sink.
    const std::vector<MIXERCONTROLA> controls = Controls(Destination(0));
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values;
    MIXERCONTROLDETAILS request = Details(controls[0], values);
    values[0].dwValue = 13107; // 20%
    Change change;
    ASSERT_EQ(DecodeWrite(Defaults, request, MIXER_SETCONTROLDETAILSF_VALUE, change),
              MMSYSERR_NOERROR);
    EXPECT_EQ(change.Target.Kind, ObjectKind::Sink);
    EXPECT_EQ(change.Target.Index, 9u);
    ApplyConfirmed(Defaults, change);

    MIXERLINEA source{};
    source.cbStruct = sizeof(source);
    source.dwSource = 1;
    ASSERT_EQ(FillLineInfo(Defaults, source, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    const std::vector<MIXERCONTROLA> sourceControls = Controls(source);
    ASSERT_EQ(sourceControls.size(), 1u);
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> read;
    MIXERCONTROLDETAILS readRequest = Details(sourceControls[0], read);
    ASSERT_EQ(FillControlDetails(Defaults, readRequest, MIXER_GETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(read[0].dwValue, 13107u);
}

} // namespace
