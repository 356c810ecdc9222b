// The endpoint mixer service over a fake of the platform's audio endpoints:
// the devices and lines it makes of the endpoints, the volume scale, what a
// write asks of the platform and what it answers, and that every platform
// object it takes is given back.

#include "endpoint/FakeAudioSystem.h"

#include "app/Unit1.h"
#include "mixer/AMixer.h"
#include "platform/endpoint/EndpointMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using endpoint::LevelToValue;
using endpoint::TEndpointMixer;
using endpoint::ValueToLevel;
using fakeaudio::TEndpointState;
using fakeaudio::TFakeAudioSystem;
using fakeaudio::TFlow;
using fakeaudio::TSessionState;
using fakeaudio::TVolumeState;
using fakeaudio::TWorld;

// Sets the fields directly, so this does not count as a call of the platform's setter:
// SetLevelCalls and SetMuteCalls start at 0 and the tests can compare them with exact numbers.
TVolumeState Volume(float Level, bool Muted) {
    TVolumeState state;
    state.Level = Level;
    state.Muted = Muted;
    return state;
}

// Two playback endpoints, the second the default, with two sessions on it
// (one without a volume of its own), and one recording endpoint.
std::shared_ptr<TWorld> DeskWorld() {
    // The world is shared between the test and the fake inside the mixer. A test can therefore
    // change it behind the mixer's back, and can still inspect it after the mixer is gone.
    auto world = std::make_shared<TWorld>();
    TEndpointState speakers{"Speakers", TFlow::Render, true, Volume(0.5f, false), {}};
    TEndpointState headset{"Headset Earphone", TFlow::Render, true, Volume(0.25f, true), {}};
    headset.Sessions.push_back({"Music Player", true, Volume(0.8f, false)});
    // False means the session has no volume of its own. Its line then has no controls and shows as
    // " -" in a listing.
    headset.Sessions.push_back({"Recorder", false, {}});
    TEndpointState microphone{"Microphone Array", TFlow::Capture, true, Volume(1.0f, false), {}};
    // The microphone stands between the two playback endpoints on purpose: the enumerator's order
    // is speakers, microphone, headset, while the devices come out as 1 speakers, 2 headset, 3
    // microphone. Tests that index Endpoints use the first order, tests that open a device use the
    // second.
    world->Endpoints = {speakers, microphone, headset};
    // The defaults are indexes into the whole Endpoints list, not into the endpoints of one flow:
    // 2 is the headset and 1 the microphone.
    world->DefaultRender = 2;
    world->DefaultCapture = 1;
    return world;
}

// The values of one line's controls, read as the mixer model reads them.
std::string LineValues(TEndpointMixer& Mixer, HMIXEROBJ Handle, const MIXERLINEA& Line) {
    // A line without controls is marked with a dash and no control request is sent for it, so a
    // group without a default can be told from one whose values failed to read.
    if (Line.cControls == 0)
        return " -";
    std::vector<MIXERCONTROLA> controls(Line.cControls);
    MIXERLINECONTROLSA request{};
    request.cbStruct = sizeof request;
    request.dwLineID = Line.dwLineID;
    request.cControls = Line.cControls;
    request.cbmxctrl = sizeof(MIXERCONTROLA);
    request.pamxctrl = controls.data();
    EXPECT_EQ(Mixer.GetLineControls(Handle, &request, MIXER_GETLINECONTROLSF_ALL),
              MMSYSERR_NOERROR);
    std::string text;
    for (const MIXERCONTROLA& control : controls) {
        // Uniform means one value stands for the whole line, which is why the request below asks
        // for one channel and supplies room for a single entry.
        EXPECT_EQ(control.fdwControl, MIXERCONTROL_CONTROLF_UNIFORM);
        MIXERCONTROLDETAILS_UNSIGNED value{};
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = control.dwControlID;
        details.cChannels = 1;
        details.cbDetails = sizeof value;
        details.paDetails = &value;
        // A failed read does not fail the test here. It puts "failed" into the text, so the
        // comparison of the listing shows at which line it happened.
        const bool read = Mixer.GetControlDetails(
                              Handle, &details, MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
        const std::string shown = read ? std::to_string(value.dwValue) : "failed";
        if (control.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME)
            text += " volume=" + shown;
        else if (control.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE)
            text += " mute=" + shown;
        else
            text += " type=" + std::to_string(control.dwControlType);
    }
    return text;
}

// Every device with its lines as the service reports them: name, short
// name, line ID, channels and control values.
std::string Listing(TEndpointMixer& Mixer) {
    std::string text;
    char id[16];
    const UINT devices = Mixer.GetNumDevs();
    for (UINT device = 0; device < devices; ++device) {
        MIXERCAPSA caps{};
        EXPECT_EQ(Mixer.GetDevCaps(device, &caps, sizeof caps), MMSYSERR_NOERROR);
        text += "[" + std::to_string(device) + "] " + FieldText(caps.szPname) + "\n";
        // Opens with CALLBACK_WINDOW and no window, while TOpenDevice passes CALLBACK_NULL;
        // between them both flags are seen to be accepted.
        HMIXER mixer = nullptr;
        EXPECT_EQ(Mixer.Open(&mixer, device, 0, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        auto* handle = reinterpret_cast<HMIXEROBJ>(mixer);
        for (DWORD d = 0; d < caps.cDestinations; ++d) {
            MIXERLINEA line{};
            line.cbStruct = sizeof line;
            line.dwDestination = d;
            EXPECT_EQ(Mixer.GetLineInfo(handle, &line, MIXER_GETLINEINFOF_DESTINATION),
                      MMSYSERR_NOERROR);
            // A destination's ID has FFFF in the high word and the destination's index in the low
            // word, so recording on device 0 is FFFF0001. Printing eight hexadecimal digits keeps
            // both words visible.
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(line.dwLineID));
            text += "  " + FieldText(line.szName) + " (" + FieldText(line.szShortName) + ") " + id +
                    " ch=" + std::to_string(line.cChannels) + LineValues(Mixer, handle, line) +
                    "\n";
            // The record is reused for the sources below, so the destination is copied first;
            // otherwise the loop's bound would come from the last source read.
            const MIXERLINEA destination = line;
            for (DWORD s = 0; s < destination.cConnections; ++s) {
                // Cleared for each source, so that a field the service left unset shows as zero or
                // empty and not as the value of the line before.
                line = MIXERLINEA{};
                line.cbStruct = sizeof line;
                line.dwDestination = d;
                line.dwSource = s;
                EXPECT_EQ(Mixer.GetLineInfo(handle, &line, MIXER_GETLINEINFOF_SOURCE),
                          MMSYSERR_NOERROR);
                // A source's ID has the destination in the high word and the source in the low
                // word: 00000001 is source 1 of playback, 00010000 source 0 of recording.
                std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(line.dwLineID));
                text += "    " + FieldText(line.szName) + " (" + FieldText(line.szShortName) +
                        ") " + id + " ch=" + std::to_string(line.cChannels) +
                        LineValues(Mixer, handle, line) + "\n";
            }
        }
        EXPECT_EQ(Mixer.Close(mixer), MMSYSERR_NOERROR);
    }
    return text;
}

// One open device of a mixer over a world, and the controls of its lines.
class TOpenDevice {
public:
    // Opens the device for the lifetime of this object. EXPECT is used because gtest's ASSERT
    // macros return from the function and cannot stand in a constructor; if the open fails, Handle
    // stays null and the calls that follow report their own errors.
    TOpenDevice(TEndpointMixer& Mixer, UINT Device) : Mixer(Mixer) {
        EXPECT_EQ(Mixer.Open(&Handle, Device, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    }
    // Closes through the mixer it refers to, so a TOpenDevice must be declared after its mixer and
    // go out of scope first.
    ~TOpenDevice() { Mixer.Close(Handle); }

    HMIXEROBJ Object() const { return reinterpret_cast<HMIXEROBJ>(Handle); }

    // The ID of the volume (or mute) control of a line; source -1 is the
    // destination's own line.
    DWORD ControlId(DWORD Destination, int Source, bool IsVolume) {
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwDestination = Destination;
        // A destination query gets source 0, since -1 as a DWORD would be 4294967295.
        line.dwSource = Source < 0 ? 0 : static_cast<DWORD>(Source);
        EXPECT_EQ(Mixer.GetLineInfo(Object(), &line,
                                    Source < 0 ? MIXER_GETLINEINFOF_DESTINATION
                                               : MIXER_GETLINEINFOF_SOURCE),
                  MMSYSERR_NOERROR);
        // The line must have both a volume and a mute, as the array below has room for exactly
        // two. A session without a volume, such as the Recorder, cannot be looked up here.
        EXPECT_EQ(line.cControls, 2u);
        MIXERCONTROLA controls[2]{};
        MIXERLINECONTROLSA request{};
        request.cbStruct = sizeof request;
        request.dwLineID = line.dwLineID;
        request.cControls = 2;
        request.cbmxctrl = sizeof(MIXERCONTROLA);
        request.pamxctrl = controls;
        EXPECT_EQ(Mixer.GetLineControls(Object(), &request, MIXER_GETLINECONTROLSF_ALL),
                  MMSYSERR_NOERROR);
        // Chosen by type and not by position, so the tests do not depend on the order in which the
        // service lists the two controls.
        for (const MIXERCONTROLA& control : controls)
            if (control.dwControlType ==
                (IsVolume ? MIXERCONTROL_CONTROLTYPE_VOLUME : MIXERCONTROL_CONTROLTYPE_MUTE))
                return control.dwControlID;
        // FAIL() would need a function returning void, so the failure is recorded and the test
        // goes on with ID 0.
        ADD_FAILURE() << "no such control";
        return 0;
    }

    // Reads straight into the caller's variable, because the record built by Details points at it.
    MMRESULT Get(DWORD Control, DWORD& Value) {
        MIXERCONTROLDETAILS details = Details(Control, Value);
        return Mixer.GetControlDetails(Object(), &details, MIXER_GETCONTROLDETAILSF_VALUE);
    }
    // Value is this function's own copy, which gives the record an address to point at until the
    // call returns. Callers can therefore pass plain numbers.
    MMRESULT Set(DWORD Control, DWORD Value) {
        MIXERCONTROLDETAILS details = Details(Control, Value);
        return Mixer.SetControlDetails(Object(), &details, MIXER_SETCONTROLDETAILSF_VALUE);
    }

    HMIXER Handle = nullptr;

private:
    // Takes Value by reference because the record keeps its address: a copy made here would be
    // gone before the mixer reads or writes it. The braces leave the item count at 0, as a control
    // without items requires.
    static MIXERCONTROLDETAILS Details(DWORD Control, DWORD& Value) {
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = Control;
        details.cChannels = 1;
        details.cbDetails = sizeof(DWORD);
        details.paDetails = &Value;
        return details;
    }

    TEndpointMixer& Mixer;
};

// ---------------------------------------------------------------------------
// The devices

TEST(EndpointDevices, DeviceZeroHoldsTheDefaultsAndEveryEndpointOneDeviceEach) {
    // Compares the whole listing as one text, so order, IDs, cut names and values are checked
    // together. The headset's 0.25 shows as 16384 (16383.75 rounded) in three places: as the
    // default playback line, as source 1 of device 0 and as device 2's own line. Its 16 letters
    // lose the last one in the short name, which holds 15.
    auto world = DeskWorld();
    TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));
    // Device 0's own lines are the defaults (the headset, the microphone);
    // its sources every endpoint of the flow in the enumerator's order. The
    // endpoint devices follow, playback first; their sources are the
    // sessions. Levels 0.5, 0.25, 0.8 are the values round(s * 65535).
    EXPECT_EQ(Listing(mixer), "[0] Default Devices\n"
                              "  Playback (Playback) FFFF0000 ch=1 volume=16384 mute=1\n"
                              "    Speakers (Speakers) 00000000 ch=1 volume=32768 mute=0\n"
                              "    Headset Earphone (Headset Earphon) 00000001 ch=1 volume=16384 "
                              "mute=1\n"
                              "  Recording (Recording) FFFF0001 ch=1 volume=65535 mute=0\n"
                              "    Microphone Array (Microphone Arra) 00010000 ch=1 volume=65535 "
                              "mute=0\n"
                              "[1] Speakers\n"
                              "  Playback (Playback) FFFF0000 ch=1 volume=32768 mute=0\n"
                              "[2] Headset Earphone\n"
                              "  Playback (Playback) FFFF0000 ch=1 volume=16384 mute=1\n"
                              "    Music Player (Music Player) 00000000 ch=1 volume=52428 mute=0\n"
                              "    Recorder (Recorder) 00000001 ch=1 -\n"
                              "[3] Microphone Array\n"
                              "  Recording (Recording) FFFF0000 ch=1 volume=65535 mute=0\n");
}

// Device 0 exists as soon as there is one endpoint, and it keeps both groups even when a flow is
// empty. Recording is therefore destination 1 there (FFFF0001) whatever else is present, but
// destination 0 (FFFF0000) on an endpoint's own device, which has a single destination. A default
// of -1 means the flow has none.
TEST(EndpointDevices, FlowsWithoutEndpointsOrDefaults) {
    struct TRow {
        const char* Why;
        std::vector<TEndpointState> Endpoints;
        int DefaultRender;
        int DefaultCapture;
        const char* Expected;
    };
    const TEndpointState speakers{"Speakers", TFlow::Render, true, Volume(0.5f, false), {}};
    const TEndpointState microphone{"Mic", TFlow::Capture, true, Volume(0.5f, true), {}};
    const TRow rows[] = {
        {"no endpoint at all: no device, not even device 0", {}, -1, -1, ""},
        {"playback only: the recording group has no controls and no sources",
         {speakers},
         0,
         -1,
         "[0] Default Devices\n"
         "  Playback (Playback) FFFF0000 ch=1 volume=32768 mute=0\n"
         "    Speakers (Speakers) 00000000 ch=1 volume=32768 mute=0\n"
         "  Recording (Recording) FFFF0001 ch=1 -\n"
         "[1] Speakers\n"
         "  Playback (Playback) FFFF0000 ch=1 volume=32768 mute=0\n"},
        {"recording only: the playback group is empty, the order stays",
         {microphone},
         -1,
         0,
         "[0] Default Devices\n"
         "  Playback (Playback) FFFF0000 ch=1 -\n"
         "  Recording (Recording) FFFF0001 ch=1 volume=32768 mute=1\n"
         "    Mic (Mic) 00010000 ch=1 volume=32768 mute=1\n"
         "[1] Mic\n"
         "  Recording (Recording) FFFF0000 ch=1 volume=32768 mute=1\n"},
        {"endpoints but no default: the group's own line has no controls",
         {speakers, microphone},
         -1,
         -1,
         "[0] Default Devices\n"
         "  Playback (Playback) FFFF0000 ch=1 -\n"
         "    Speakers (Speakers) 00000000 ch=1 volume=32768 mute=0\n"
         "  Recording (Recording) FFFF0001 ch=1 -\n"
         "    Mic (Mic) 00010000 ch=1 volume=32768 mute=1\n"
         "[1] Speakers\n"
         "  Playback (Playback) FFFF0000 ch=1 volume=32768 mute=0\n"
         "[2] Mic\n"
         "  Recording (Recording) FFFF0000 ch=1 volume=32768 mute=1\n"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        // Each row gets its own world and mixer, and the world is filled before the mixer is made,
        // so no device list carries over from the row before.
        auto world = std::make_shared<TWorld>();
        world->Endpoints = row.Endpoints;
        world->DefaultRender = row.DefaultRender;
        world->DefaultCapture = row.DefaultCapture;
        TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));
        EXPECT_EQ(Listing(mixer), row.Expected);
    }
}

TEST(EndpointDevices, NamesAreCutToTheirFields) {
    // Longer than the largest field. The mixer API's fields hold 32 characters for a device name,
    // 64 for a line name and 16 for a short name, each including the terminating zero, which
    // leaves 31, 63 and 15.
    const std::string longName(70, 'n');
    auto world = std::make_shared<TWorld>();
    TEndpointState speakers{longName, TFlow::Render, true, {}, {}};
    speakers.Sessions.push_back({longName, true, {}});
    world->Endpoints = {speakers};
    world->DefaultRender = 0;
    TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));

    MIXERCAPSA caps{};
    ASSERT_EQ(mixer.GetDevCaps(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(FieldText(caps.szPname), longName.substr(0, 31));
    // Source 0 of destination 0 is a different kind of line on each device: on device 0 it is the
    // endpoint, on device 1 the endpoint's session. Both paths have to cut the name.
    for (UINT device : {0u, 1u}) {
        SCOPED_TRACE(device == 0 ? "an endpoint's line" : "a session's line");
        TOpenDevice open(mixer, device);
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        ASSERT_EQ(mixer.GetLineInfo(open.Object(), &line, MIXER_GETLINEINFOF_SOURCE),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(FieldText(line.szName), longName.substr(0, 63));
        EXPECT_EQ(FieldText(line.szShortName), longName.substr(0, 15));
        // The target names the device that owns the line, cut to the same 31 characters as in the
        // device's capabilities.
        EXPECT_EQ(FieldText(line.Target.szPname),
                  device == 0 ? "Default Devices" : longName.substr(0, 31));
    }
}

TEST(EndpointDevices, EachOpenTakesAFreshLookAtDefaultsAndSessions) {
    auto world = DeskWorld();
    TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));
    // Asked before the world changes, so the device list is already taken and what follows shows
    // what an open reads anew. No endpoint is added or removed, so the device numbers stay valid.
    const UINT devices = mixer.GetNumDevs();
    ASSERT_EQ(devices, 4u);

    world->DefaultRender = 0; // the speakers now
    world->Endpoints[2].Sessions.push_back({"Browser", true, Volume(0.0f, true)});
    // Removes the Music Player, the first session. The Recorder moves up from source 1 to source 0
    // and the new Browser becomes source 1, so source numbers hold only for one open.
    world->Endpoints[2].Sessions.erase(world->Endpoints[2].Sessions.begin());
    {
        TOpenDevice open(mixer, 0);
        ASSERT_EQ(open.Set(open.ControlId(0, -1, true), 6554), MMSYSERR_NOERROR);
    }
    // The write through device 0 reaches the speakers, the new default, and the next check shows
    // that the former default, the headset, kept its 0.25.
    EXPECT_FLOAT_EQ(world->Endpoints[0].Volume.Level, 6554.0f / 65535.0f);
    EXPECT_FLOAT_EQ(world->Endpoints[2].Volume.Level, 0.25f);

    const std::string listing = Listing(mixer);
    // Looks only for the headset's section, which holds the changed sessions; the speakers' level
    // was moved by the write above.
    EXPECT_NE(listing.find("[2] Headset Earphone\n"
                           "  Playback (Playback) FFFF0000 ch=1 volume=16384 mute=1\n"
                           "    Recorder (Recorder) 00000000 ch=1 -\n"
                           "    Browser (Browser) 00000001 ch=1 volume=0 mute=1\n"),
              std::string::npos)
        << listing;
}

// ---------------------------------------------------------------------------
// The scale

TEST(EndpointScale, LevelsAndValues) {
    struct TRow {
        const char* Why;
        float Level;
        DWORD Value;
    };
    // The value is the level times 65535, rounded, with the level first held to the range 0 to 1.
    // Not-a-number needs a row of its own: its comparisons are false, so a simple range check can
    // let it through, and converting it to an integer is undefined in C++.
    const TRow rows[] = {
        {"silence", 0.0f, 0},
        {"full scale", 1.0f, 65535},
        {"a half rounds up from 32767.5", 0.5f, 32768},
        {"the slider's 40", 0.4f, 26214},
        {"above full scale is full scale", 1.5f, 65535},
        {"below silence is silence", -0.25f, 0},
        {"not a number is silence", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        EXPECT_EQ(LevelToValue(row.Level), row.Value);
    }
    // Exact comparisons, not near ones: silence and full scale must reach the platform as exactly
    // 0 and 1.
    EXPECT_EQ(ValueToLevel(0), 0.0f);
    EXPECT_EQ(ValueToLevel(65535), 1.0f);
    EXPECT_EQ(ValueToLevel(70000), 1.0f) << "values above the range are full scale";
}

// A client that writes a value must read the same one back. A float holds value / 65535 closely
// enough for that: its rounding error near full scale is about 0.002 of one step, far below the
// half step that would change the result.
TEST(EndpointScale, EveryValueSurvivesTheRoundTrip) {
    for (DWORD value = 0; value <= 65535; ++value)
        ASSERT_EQ(LevelToValue(ValueToLevel(value)), value);
}

// Checks a percent from two sides: the platform's level rounded to hundredths, as a slider would
// show it, and the program's own percent of the value read back. One percent is about 655 values,
// so a step that lost precision on the way would show up as a neighbouring percent.
TEST(EndpointScale, EveryPercentIsThatPercentOnTheSlider) {
    for (int percent = 0; percent <= 100; ++percent) {
        const float level = ValueToLevel(static_cast<DWORD>(PercentToDeviceValue(percent)));
        ASSERT_EQ(std::lround(static_cast<double>(level) * 100.0), percent);
        ASSERT_EQ(DevicePercent(static_cast<std::int32_t>(LevelToValue(level))), percent);
    }
}

// ---------------------------------------------------------------------------
// Writes

TEST(EndpointWrites, EachLineWritesItsOwnPlatformObject) {
    struct TRow {
        const char* Why;
        UINT Device;
        DWORD Destination;
        int Source;
        // An index into the world's Endpoints, not a device number: device 3 is endpoint 1, the
        // microphone.
        int Endpoint;
        int Session; // -1: the endpoint's own volume
    };
    const TRow rows[] = {
        {"device 0's playback line is the default playback endpoint", 0, 0, -1, 2, -1},
        {"device 0's recording line is the default recording endpoint", 0, 1, -1, 1, -1},
        {"device 0's sources are the endpoints in order", 0, 0, 0, 0, -1},
        {"an endpoint device's own line", 3, 0, -1, 1, -1},
        {"an endpoint device's source is a session", 2, 0, 0, 2, 0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = DeskWorld();
        TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));
        ASSERT_EQ(mixer.GetNumDevs(), 4u);
        TOpenDevice open(mixer, row.Device);
        // 13107 is exactly a fifth of 65535, a level of 0.2 that nothing in DeskWorld starts with.
        // The write is therefore a real change in each row and must reach the platform, since a
        // write of the present value would be skipped.
        ASSERT_EQ(open.Set(open.ControlId(row.Destination, row.Source, true), 13107),
                  MMSYSERR_NOERROR);
        // The headset of the first row is muted from the start; the objects of the other rows
        // start unmuted, so it is there that the 7 is seen to mute.
        ASSERT_EQ(open.Set(open.ControlId(row.Destination, row.Source, false), 7),
                  MMSYSERR_NOERROR);
        TEndpointState& endpoint = world->Endpoints[static_cast<std::size_t>(row.Endpoint)];
        const TVolumeState& written =
            row.Session < 0 ? endpoint.Volume
                            : endpoint.Sessions[static_cast<std::size_t>(row.Session)].Volume;
        EXPECT_EQ(written.Level, ValueToLevel(13107));
        EXPECT_TRUE(written.Muted) << "any value but 0 mutes";
        // Adds up the level writes of the endpoints and their sessions. The object checked above
        // has the new level, so a sum of 1 means the one write went there and nowhere else.
        int calls = 0;
        for (const TEndpointState& other : world->Endpoints) {
            calls += other.Volume.SetLevelCalls;
            for (const TSessionState& session : other.Sessions)
                calls += session.Volume.SetLevelCalls;
        }
        EXPECT_EQ(calls, 1) << "no other object is written";
    }
}

TEST(EndpointWrites, WritingBackWhatWasReadChangesNothing) {
    // Levels whose value is not exactly a level: a write of the value would
    // move the level by a rounding step.
    for (float level : {0.123456f, 0.5f, 0.999999f, 1.0f}) {
        SCOPED_TRACE(level);
        auto world = DeskWorld();
        // Muted, so that the mute written back is a 1 and not the zero the variable starts with.
        world->Endpoints[0].Volume = Volume(level, true);
        TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));
        TOpenDevice open(mixer, 1);
        const DWORD volumeId = open.ControlId(0, -1, true);
        const DWORD muteId = open.ControlId(0, -1, false);
        DWORD value = 0;
        DWORD muted = 0;
        ASSERT_EQ(open.Get(volumeId, value), MMSYSERR_NOERROR);
        ASSERT_EQ(open.Get(muteId, muted), MMSYSERR_NOERROR);
        // Level 0.123456 is read as 8091 (8090.69 rounded). Sent to the platform, 8091 would set
        // about 0.1234607, and 0.999999 would become full scale. The mixer has to see that the
        // value is the one the present level already gives and leave the platform alone.
        EXPECT_EQ(open.Set(volumeId, value), MMSYSERR_NOERROR);
        EXPECT_EQ(open.Set(muteId, muted), MMSYSERR_NOERROR);
        // Compared exactly, since a move by one rounding step is just what must not happen.
        EXPECT_EQ(world->Endpoints[0].Volume.Level, level);
        EXPECT_TRUE(world->Endpoints[0].Volume.Muted);
        // The call counts are checked as well as the level: at 1.0 a write would leave the same
        // level behind, and only the count would show it.
        EXPECT_EQ(world->Endpoints[0].Volume.SetLevelCalls, 0);
        EXPECT_EQ(world->Endpoints[0].Volume.SetMuteCalls, 0);
    }
}

TEST(EndpointWrites, AResultIsWhatThePlatformAnswered) {
    struct TRow {
        const char* Why;
        TVolumeState Faults;
        bool IsVolume;
        MMRESULT Read;
        MMRESULT Written;
        // Counts attempts, so it is 1 for a refused write too: the setter is called once and not
        // tried again.
        int Calls; // of the platform's setter
    };
    // The arguments follow the order read level, set level, read mute, set mute; each true makes
    // that one platform call fail. The level starts at 0.5 and unmuted.
    auto faults = [](bool GetLevel, bool SetLevel, bool GetMute, bool SetMute) {
        TVolumeState state = Volume(0.5f, false);
        state.GetLevelFails = GetLevel;
        state.SetLevelFails = SetLevel;
        state.GetMuteFails = GetMute;
        state.SetMuteFails = SetMute;
        return state;
    };
    const TRow rows[] = {
        {"a volume taken", faults(false, false, false, false), true, 0, 0, 1},
        {"a volume refused", faults(false, true, false, false), true, 0, MMSYSERR_ERROR, 1},
        {"an unreadable volume is written all the same", faults(true, false, false, false), true,
         MMSYSERR_ERROR, 0, 1},
        {"unreadable and refused", faults(true, true, false, false), true, MMSYSERR_ERROR,
         MMSYSERR_ERROR, 1},
        {"a mute taken", faults(false, false, false, false), false, 0, 0, 1},
        {"a mute refused", faults(false, false, false, true), false, 0, MMSYSERR_ERROR, 1},
        {"an unreadable mute is written all the same", faults(false, false, true, false), false,
         MMSYSERR_ERROR, 0, 1},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = DeskWorld();
        world->Endpoints[0].Volume = row.Faults;
        TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));
        TOpenDevice open(mixer, 1);
        const DWORD control = open.ControlId(0, -1, row.IsVolume);
        DWORD value = 99;
        EXPECT_EQ(open.Get(control, value), row.Read);
        // Both values differ from the starting state (655 is about 1%, 1 is muted), so the write
        // cannot be skipped as no change. Where the read fails there is nothing to compare with,
        // and the setter is called all the same.
        EXPECT_EQ(open.Set(control, row.IsVolume ? 655 : 1), row.Written);
        const TVolumeState& state = world->Endpoints[0].Volume;
        EXPECT_EQ(row.IsVolume ? state.SetLevelCalls : state.SetMuteCalls, row.Calls);
        if (row.Written == MMSYSERR_NOERROR) {
            EXPECT_EQ(state.Level, row.IsVolume ? ValueToLevel(655) : 0.5f);
            // A write touches only its own half: after a volume write the line is still unmuted,
            // and after a mute write the level is still 0.5.
            EXPECT_EQ(state.Muted, !row.IsVolume);
        } else {
            EXPECT_EQ(state.Level, 0.5f);
            EXPECT_FALSE(state.Muted);
        }
    }
}

// ---------------------------------------------------------------------------
// Requests and handles

TEST(EndpointRequests, MalformedRequestsAreRefusedAndChangeNothing) {
    auto world = DeskWorld();
    TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));
    TOpenDevice open(mixer, 1);
    const DWORD volumeId = open.ControlId(0, -1, true);
    // Declared before the rows because their records point at it; the rows share this one
    // variable, so it is set again for each.
    DWORD value = 0;
    struct TRow {
        const char* Why;
        MIXERCONTROLDETAILS Details;
        HMIXEROBJ Handle;
        DWORD Flags;
        MMRESULT Result;
    };
    // Filled by position: size, control, channels, the union of window and item count (zero),
    // entry size, entries. This request is valid, so what a row gets back is due to the one thing
    // it changes.
    const MIXERCONTROLDETAILS good{
        sizeof(MIXERCONTROLDETAILS), volumeId, 1, {}, sizeof(DWORD), &value};
    // Copies the valid request and applies one change to the copy, which keeps the rows
    // independent of each other.
    auto with = [&good](auto Change) {
        MIXERCONTROLDETAILS details = good;
        Change(details);
        return details;
    };
    const TRow rows[] = {
        {"a handle never given", good, reinterpret_cast<HMIXEROBJ>(std::uintptr_t{0x7777}), 0,
         MMSYSERR_INVALHANDLE},
        {"a record of another size", with([](auto& D) { D.cbStruct = 20; }), open.Object(), 0,
         MMSYSERR_INVALPARAM},
        {"a control the device does not have", with([](auto& D) { D.dwControlID = 1000; }),
         open.Object(), 0, MIXERR_INVALCONTROL},
        {"two channels of a one-channel line", with([](auto& D) { D.cChannels = 2; }),
         open.Object(), 0, MMSYSERR_INVALPARAM},
        {"items of a control without items", with([](auto& D) { D.cMultipleItems = 2; }),
         open.Object(), 0, MMSYSERR_INVALPARAM},
        {"entries of another size", with([](auto& D) { D.cbDetails = 72; }), open.Object(), 0,
         MMSYSERR_INVALPARAM},
        {"no entries", with([](auto& D) { D.paDetails = nullptr; }), open.Object(), 0,
         MMSYSERR_INVALPARAM},
        {"an unknown flag", good, open.Object(), 0x10, MMSYSERR_INVALFLAG},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        // The mixer takes a pointer it may write through, so the constant row is copied.
        MIXERCONTROLDETAILS details = row.Details;
        value = 1234;
        // The same flags serve both calls, as the flag that asks for the value is 0 for reading
        // and for writing.
        EXPECT_EQ(mixer.SetControlDetails(row.Handle, &details, row.Flags), row.Result);
        EXPECT_EQ(mixer.GetControlDetails(row.Handle, &details, row.Flags), row.Result);
        // A refused read must leave the caller's buffer as it was. The 1234 also differs from the
        // 32768 that the speakers hold, so a read that went through by mistake would be noticed.
        EXPECT_EQ(value, 1234u);
    }
    // The item texts of a list: there are no lists.
    MIXERCONTROLDETAILS details = good;
    EXPECT_EQ(mixer.GetControlDetails(open.Object(), &details, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_INVALPARAM);
    // Checked once after the rows: had one of the refused writes reached the speakers, the count
    // would no longer be 0.
    EXPECT_EQ(world->Endpoints[0].Volume.SetLevelCalls, 0);
    EXPECT_EQ(world->Endpoints[0].Volume.Level, 0.5f);
}

TEST(EndpointRequests, DevicesAndLinesOutsideTheListAreRefused) {
    auto world = DeskWorld();
    TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));
    HMIXER handle = nullptr;
    MIXERCAPSA caps{};
    // DeskWorld gives devices 0 to 3, so 4 is the first number past the end.
    EXPECT_EQ(mixer.GetDevCaps(4, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mixer.Open(&handle, 4, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mixer.Open(nullptr, 0, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixer.Open(&handle, 0, 0, 0, 0x00030000), MMSYSERR_INVALFLAG);

    // The speakers have one destination and no sessions, so destination 1 and source 0 are each
    // the first index that does not exist.
    TOpenDevice open(mixer, 1);
    struct TRow {
        const char* Why;
        DWORD Destination;
        DWORD Source;
        DWORD Flags;
        MMRESULT Result;
    };
    const TRow rows[] = {
        {"a second destination of an endpoint device", 1, 0, MIXER_GETLINEINFOF_DESTINATION,
         MIXERR_INVALLINE},
        {"a source of a destination without sessions", 0, 0, MIXER_GETLINEINFOF_SOURCE,
         MIXERR_INVALLINE},
        {"a query by another key", 0, 0, 0x4, MMSYSERR_INVALFLAG},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwDestination = row.Destination;
        line.dwSource = row.Source;
        EXPECT_EQ(mixer.GetLineInfo(open.Object(), &line, row.Flags), row.Result);
    }
    MIXERLINECONTROLSA request{};
    request.cbStruct = sizeof request;
    // Not the ID of a line on this device, whose single line is FFFF0000. The request has no room
    // for controls either, yet the answer is about the line.
    request.dwLineID = 0x12345678;
    request.cbmxctrl = sizeof(MIXERCONTROLA);
    EXPECT_EQ(mixer.GetLineControls(open.Object(), &request, MIXER_GETLINECONTROLSF_ALL),
              MIXERR_INVALLINE);
}

TEST(EndpointRequests, EveryPlatformObjectIsGivenBack) {
    auto world = DeskWorld();
    {
        TEndpointMixer mixer(std::make_unique<TFakeAudioSystem>(world));
        ASSERT_EQ(mixer.GetNumDevs(), 4u);
        // Taken after GetNumDevs, so that the objects the device list keeps are part of the
        // baseline and what an open adds can be told from them.
        const long listed = world->Live; // the system and the three endpoints
        EXPECT_EQ(listed, 4);

        HMIXER endpointDevice = nullptr;
        HMIXER defaults = nullptr;
        ASSERT_EQ(mixer.Open(&endpointDevice, 2, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        ASSERT_EQ(mixer.Open(&defaults, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        // Asks only for more than the baseline, so the test does not fix how many objects an open
        // device takes.
        EXPECT_GT(world->Live, listed) << "an open device holds its volumes";
        EXPECT_NE(endpointDevice, defaults);

        EXPECT_EQ(mixer.Close(endpointDevice), MMSYSERR_NOERROR);
        EXPECT_EQ(mixer.Close(defaults), MMSYSERR_NOERROR);
        EXPECT_EQ(world->Live, listed) << "a closed device holds nothing";
        // Tried before anything else is opened, so the old handle cannot belong to a live device.
        // A second close and a query through it must both be refused.
        EXPECT_EQ(mixer.Close(defaults), MMSYSERR_INVALHANDLE);
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        EXPECT_EQ(mixer.GetLineInfo(reinterpret_cast<HMIXEROBJ>(defaults), &line,
                                    MIXER_GETLINEINFOF_DESTINATION),
                  MMSYSERR_INVALHANDLE);

        // Left open: the end of the service releases it.
        ASSERT_EQ(mixer.Open(&defaults, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    }
    // The test's own pointer keeps the world alive after the mixer is gone, so the count can still
    // be read. It must fall to 0, which covers the system object, the listed endpoints and the
    // volumes of the device that was never closed.
    EXPECT_EQ(world->Live, 0);
}

} // namespace
