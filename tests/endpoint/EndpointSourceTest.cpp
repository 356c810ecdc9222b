// The endpoint source over a fake of the audio endpoints that behaves as
// Microsoft documents Core Audio (FakeAudioSystem.h), through the tree
// backend and the mixer model as the program uses them: what is listed, in
// what order and under what names, which sessions are listed for the
// identifiers and processes Windows gives, which object each write reaches,
// what a write to an object that has gone answers, what the run says when
// the platform fails or does not answer, the volume scale, that every
// platform object is made, used and given back on the run's one audio
// thread, and what a watch hears of the platform's change callbacks.

#include "endpoint/FakeAudioSystem.h"

#include "app/Unit1.h"
#include "mixer/AMixer.h"
#include "platform/MixerService.h"
#include "platform/Windowing.h"
#include "platform/endpoint/EndpointSource.h"
#include "platform/endpoint/EndpointStart.h"
#include "platform/tree/TreeMixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using endpoint::LevelToValue;
using endpoint::TEndpointSource;
using endpoint::ValueToLevel;
using namespace fakeaudio;

// The world the next start serves, and the bound of its calls.
std::shared_ptr<TWorld> StartingWorld;
// StartFake reads this on each start. EndpointRun::Start assigns it anew beside StartingWorld, so
// a short bound set by one test does not reach the next test's run.
std::chrono::milliseconds StartingBound = endpoint::AudioBound;

// The endpoint backend's start over the fake.
bool StartFake(std::string& Problem) {
    // The factory below captures this copy by value. It must not read the global itself, because
    // Start clears StartingWorld as soon as StartRun has returned.
    std::shared_ptr<TWorld> world = StartingWorld;
    return endpoint::StartEndpoints(
        [world](std::string&) -> std::unique_ptr<endpoint::TAudioSystem> {
            // The factory reports no problem of its own through its string argument. The tests
            // make failures and silence through fields of the world instead, such as
            // EndpointsFailure and EndpointsHang.
            return std::make_unique<TFakeAudioSystem>(world);
        },
        StartingBound, Problem);
}

// The null last argument names no fallback service, so with this backend a failed start cannot be
// hidden by another service answering in its place.
const MixerBackend TestBackend = tree::Backend("test", StartFake, nullptr);
// As the Windows program's endpoint backend falls back to winmm, which this
// program lacks.
const MixerBackend FallingBackend = tree::Backend("test", StartFake, "simulated");

// Tests depend on how these sort. Two endpoints are both named "Speakers", and their IDs decide
// which is listed first: {a-speakers} comes before {b-speakers}, so OtherSpeakersId is device 2
// and SpeakersId is device 3 over Desk(). Changing the letters renumbers the rows of several
// tests.
const std::string HeadsetId = "{0.0.0.00000000}.{c-headset}";
const std::string SpeakersId = "{0.0.0.00000000}.{b-speakers}";
const std::string OtherSpeakersId = "{0.0.0.00000000}.{a-speakers}";
const std::string MicrophoneId = "{0.0.1.00000000}.{mic}";
const std::string HeadsetMicId = "{0.0.1.00000000}.{headset-mic}";

// Executables as a session identifier names them and the process table
// has them.
const std::string FirefoxPath = "\\Program Files\\Mozilla Firefox\\firefox.exe";
const std::string RacerPath = "\\Games\\Racer\\racer.exe";
const std::string ChatPath = "\\Program Files\\Chat\\chat.exe";
const std::string NotepadPath = "\\Windows\\System32\\notepad.exe";
const std::string ToolPath = "\\Tools\\tool.exe";

// What is not set here, such as Description, Active, Sessions and the failure fields, keeps the
// default of TEndpointState. Tests change those on the returned value or later through the world.
TEndpointState Endpoint(const std::string& Id, const std::string& Name, TFlow Flow, float Level,
                        bool Muted = false) {
    TEndpointState endpoint;
    endpoint.Id = Id;
    endpoint.Name = Name;
    endpoint.Flow = Flow;
    endpoint.Volume.Level = Level;
    endpoint.Volume.Muted = Muted;
    return endpoint;
}

// No process ID or session identifier is set: this session is listed through its SystemSounds
// flag, even in a world without processes. Its display name is a resource reference, and the tests
// expect "System Sounds" to be listed in its place.
TSessionState SystemSounds() {
    TSessionState session;
    session.InstanceId = "system-sounds";
    session.DisplayName = "@%SystemRoot%\\System32\\AudioSrv.Dll,-202";
    session.SystemSounds = true;
    return session;
}

// Playback: the default "Headset Earphone", playing a game, a browser and
// the system sounds, and two endpoints named "Speakers". Recording: the
// default "Microphone Array", on which two programs record (their session
// volume is the microphone's own, as on Windows), and "Headset Microphone".
// Each list is in an order that is not the listing's.
std::shared_ptr<TWorld> Desk() {
    auto world = std::make_shared<TWorld>();
    TEndpointState headset = Endpoint(HeadsetId, "Headset Earphone", TFlow::Render, 0.25f, true);
    TSessionState racer = ProgramSession("racer-instance", RacerPath, 5200, 0.4f);
    racer.DisplayName = "Racer";
    headset.Sessions = {racer, ProgramSession("firefox-instance", FirefoxPath, 4100, 0.8f),
                        SystemSounds()};
    TEndpointState microphone = Endpoint(MicrophoneId, "Microphone Array", TFlow::Capture, 0.8f);
    // Both recording programs are in the process table below, so their absence from the listing
    // comes from the endpoint being a recording one and not from a missing process.
    microphone.Sessions = {ProgramSession("teams-instance", ChatPath, 3000),
                           ProgramSession("discord-instance", ToolPath, 3100)};
    // The first place matters as well as the mixed order: a write test removes an endpoint with
    // Endpoints.erase(Endpoints.begin()) and expects that to be SpeakersId, which is listed as
    // device 3.
    world->Endpoints = {Endpoint(SpeakersId, "Speakers", TFlow::Render, 0.5f), microphone, headset,
                        Endpoint(HeadsetMicId, "Headset Microphone", TFlow::Capture, 0.6f),
                        Endpoint(OtherSpeakersId, "Speakers", TFlow::Render, 0.3f)};
    world->DefaultRender = HeadsetId;
    world->DefaultCapture = MicrophoneId;
    world->Processes = {Process(4100, FirefoxPath, "Firefox"), Process(5200, RacerPath, "Racer"),
                        Process(3000, ChatPath, "Chat"), Process(3100, ToolPath, "")};
    return world;
}

// The volume state behind an endpoint or (Session not empty) a session.
TVolumeState& VolumeOf(TWorld& World, const std::string& Endpoint, const std::string& Session) {
    // Endpoint has to be the ID of an endpoint in the world. The result refers into the world, so
    // it stays valid only while the world and its vectors are unchanged.
    TEndpointState* endpoint = World.FindEndpoint(Endpoint);
    EXPECT_NE(endpoint, nullptr);
    if (Session.empty())
        return endpoint->Volume;
    for (TSessionState& session : endpoint->Sessions)
        if (session.InstanceId == Session)
            return session.Volume;
    // A session that is not found fails the test but still needs a reference to return, so the
    // endpoint's own volume stands in for it.
    ADD_FAILURE() << "no session " << Session;
    return endpoint->Volume;
}

// Adds up the volume writes on the endpoints and on their sessions. A total of 1, together with
// the new level on the intended object, therefore shows that nothing else was written. Mute writes
// are counted apart, in SetMuteCalls, and are not part of the sum.
int SetLevelCalls(const TWorld& World) {
    int calls = 0;
    for (const TEndpointState& endpoint : World.Endpoints) {
        calls += endpoint.Volume.SetLevelCalls;
        for (const TSessionState& session : endpoint.Sessions)
            calls += session.Volume.SetLevelCalls;
    }
    return calls;
}

// A value of -1 stands for a control the line does not have, and Listing prints it as "n/a". It
// differs from 0, which is silence for the volume and off for the mute.
struct TState {
    int Volume = -1;
    int Switch = -1;
};

// The endpoint backend of a run over a world, with the mixer model on it.
class EndpointRun : public ::testing::Test {
protected:
    // Starts the run over a world; what the start said on standard error
    // goes to Said.
    void Start(std::shared_ptr<TWorld> Over, std::chrono::milliseconds Bound = endpoint::AudioBound,
               const MixerBackend& Backend = TestBackend) {
        // Ends a run that is still up, so a test may call Start twice in a row. Over is taken by
        // value for this case: Start(World) passes a copy that keeps the world alive while Stop
        // resets the member.
        Stop();
        World = std::move(Over);
        StartingWorld = World;
        StartingBound = Bound;
        // StartRun receives only the backend, so the world and the bound have to be in their
        // globals before this call; StartFake picks them up from there.
        const mixerservice::Start started = mixerservice::StartRun(Backend);
        StartingWorld.reset();
        Said = started.Line;
        ASSERT_TRUE(started.Serving) << started.Line;
        // The model is made after the service has started, and Stop takes the two down in the
        // opposite order.
        Mixer = std::make_unique<TAudioMixer>(nullptr);
    }
    // The end of the run: every object the source took is given back, on
    // the thread that made it, which is not the run's own.
    void Stop() {
        // The model goes first, while the service it works on is still up. Only then does StopRun
        // end the service and let the source give back its objects, which the checks below count.
        Mixer.reset();
        mixerservice::StopRun();
        // World is null when nothing was started and after StopGivenUp, which makes its own check
        // and clears it. Stop can therefore be called again, as TearDown does after tests that
        // have already stopped.
        if (World != nullptr) {
            EXPECT_EQ(World->Live, 0) << "platform objects left held";
            EXPECT_EQ(World->Threads.size(), 1u) << "objects made or given back on other threads";
            EXPECT_EQ(World->Threads.count(std::this_thread::get_id()), 0u);
        }
        World.reset();
    }
    // The end of a run whose audio thread was given up: the run ends at
    // once, and the thread, once its call returns, gives everything back.
    void StopGivenUp() {
        // The time is taken while the platform call is still held at the gate. An end that waited
        // for the audio thread would not come back until the gate opened, so the 2 second limit
        // detects such a wait.
        const auto before = std::chrono::steady_clock::now();
        Mixer.reset();
        mixerservice::StopRun();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "the end waits for the thread";
        // Opened only after the end has been timed. Opening it earlier would let the stuck call
        // return, and the time measured would prove nothing.
        World->Gate.OpenUp();
        // The thread finishes on its own after the gate opens, and nothing here can join it, so
        // its objects are polled for: at most 500 rounds of 10 ms, about 5 seconds, leaving as
        // soon as none is live.
        for (int i = 0; i < 500 && World->Live != 0; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(World->Live, 0);
        // With World cleared, the Stop in TearDown skips its own checks on this world.
        World.reset();
    }
    void TearDown() override {
        // A test that left early on a failed assertion may still have a call held at the gate. It
        // is released first, so that Stop does not meet a thread that is still stuck.
        if (World != nullptr)
            World->Gate.OpenUp();
        Stop();
    }

    TState Read(int Group, int Control) {
        // Only the first channel's volume and the mute are kept. The second channel and the flags
        // are there because the call fills them in; the tests in this fixture write the same value
        // to both channels.
        TState state;
        int right = -1;
        bool stereo = false, noVolume = false, noSwitch = false, isSelect = false;
        Mixer->ReadLineState(Group, Control, state.Volume, right, state.Switch, stereo, noVolume,
                             noSwitch, isSelect);
        return state;
    }

    // Control -1 gives the group's own name. A wrong index gives a text in parentheses, so the
    // test fails on a readable mismatch and not on a null pointer.
    std::string LineName(int Group, int Control) {
        TMixerDestination* group = Mixer->Destinations->GetDestination(Group);
        if (group == nullptr)
            return "(no group)";
        if (Control < 0)
            return FieldText(group->Data.szName);
        TMixerConnection* line = group->Connections->GetConnection(Control);
        return line != nullptr ? FieldText(line->Data.szName) : "(no line)";
    }

    // Every device as the model reads it: each group with its own line
    // ("-1") and its source lines, volume as the listing's percent.
    std::string Listing() {
        // Opens the devices one after another and leaves the last one open, so a test that goes on
        // to read a certain device has to call ChangeMixerId again. Without devices the result is
        // the empty string, which one test expects.
        std::string text;
        for (int device = 0; device < Mixer->MixerCount; ++device) {
            Mixer->ChangeMixerId(device);
            text +=
                "[" + std::to_string(device) + "] " + FieldText(Mixer->MixerCaps.szPname) + "\n";
            for (int g = 0; g < Mixer->Destinations->Count(); ++g) {
                text += "  " + LineName(g, -1) + "\n";
                const int lines = Mixer->Destinations->GetDestination(g)->Connections->Count();
                // Starts at -1, the group's own line, so a group without source lines still shows
                // one line.
                for (int c = -1; c < lines; ++c) {
                    const TState state = Read(g, c);
                    text += "    " + (c < 0 ? std::string("-1") : LineName(g, c)) + " " +
                            (state.Volume < 0 ? "n/a"
                                              : std::to_string(DevicePercent(state.Volume)) + "%") +
                            " mute:" +
                            (state.Switch < 0 ? "n/a"
                             : state.Switch   ? "on"
                                              : "off") +
                            "\n";
                }
            }
        }
        return text;
    }

    // The lines of one device: its groups' source lines, "name percent".
    std::vector<std::string> Lines(int Device) {
        // Opens the device afresh and leaves it open. The own lines (-1) are left out, so an empty
        // result means that no program, or on device 0 no endpoint, is listed.
        Mixer->ChangeMixerId(Device);
        std::vector<std::string> lines;
        for (int g = 0; g < Mixer->Destinations->Count(); ++g)
            for (int c = 0; c < Mixer->Destinations->GetDestination(g)->Connections->Count(); ++c)
                lines.push_back(LineName(g, c) + " " +
                                std::to_string(DevicePercent(Read(g, c).Volume)) + "%");
        return lines;
    }

    // The same world the fake works on, held here so that tests can change it during a run and
    // look at what reached it.
    std::shared_ptr<TWorld> World;
    std::unique_ptr<TAudioMixer> Mixer;
    // Holds only the line handed back by the start. What the service writes to standard error is
    // not in it and has to be captured by the test.
    std::string Said;
};

// ---------------------------------------------------------------------------
// What is listed

TEST_F(EndpointRun, EveryRunListsTheSameInOrderOfNamesThenKeys) {
    // Playback devices come before recording ones, and names are sorted within each. The two
    // "Speakers" tie on their name, so their IDs decide: {a-speakers} at 30% comes before
    // {b-speakers} at 50%, both as lines of device 0 and as devices 2 and 3. The own lines of
    // device 0 repeat the default endpoints: the headset at 25% and muted, the microphone at 80%.
    const std::string expected = "[0] Default Devices\n"
                                 "  Playback\n"
                                 "    -1 25% mute:on\n"
                                 "    Headset Earphone 25% mute:on\n"
                                 "    Speakers 30% mute:off\n"
                                 "    Speakers 50% mute:off\n"
                                 "  Recording\n"
                                 "    -1 80% mute:off\n"
                                 "    Headset Microphone 60% mute:off\n"
                                 "    Microphone Array 80% mute:off\n"
                                 "[1] Headset Earphone\n"
                                 "  Playback\n"
                                 "    -1 25% mute:on\n"
                                 "    Firefox 80% mute:off\n"
                                 "    Racer 40% mute:off\n"
                                 "    System Sounds 100% mute:off\n"
                                 "[2] Speakers\n"
                                 "  Playback\n"
                                 "    -1 30% mute:off\n"
                                 "[3] Speakers\n"
                                 "  Playback\n"
                                 "    -1 50% mute:off\n"
                                 "[4] Headset Microphone\n"
                                 "  Recording\n"
                                 "    -1 60% mute:off\n"
                                 "[5] Microphone Array\n"
                                 "  Recording\n"
                                 "    -1 80% mute:off\n";
    // The recording devices list no programs: their sessions' volume is the
    // microphone's own. The fake enumerates in another order at every call,
    // so each run sees another order.
    auto world = Desk();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        Start(world);
        // Counted after the start, so that the growth checked below comes from making the listing.
        // A listing served only from what the start had read would leave the number as it is.
        const unsigned before = world->Enumerations;
        EXPECT_EQ(Listing(), expected);
        EXPECT_GT(world->Enumerations, before);
        EXPECT_EQ(world->Live, 1) << "between operations the source holds only the system";
        Stop();
        // Stop has cleared the member. Setting it again makes the next Start, or TearDown, run
        // Stop's checks once more on a world whose run has ended.
        World = world;
    }
}

TEST_F(EndpointRun, ASessionIsListedWhileItsOwnProgramRunsUnderTheNameItGives) {
    struct TRow {
        const char* Why;
        TSessionState Session;
        std::vector<TProcessState> Processes;
        const char* Listed; // null: not listed
    };
    // Begins with a session that would be listed, with process 8812 running chat.exe, and lets the
    // row change a detail of it. The row's outcome can then be put down to that change or to the
    // row's process table.
    auto session = [](auto Change) {
        TSessionState made = ProgramSession("chat-instance", ChatPath, 8812, 0.5f);
        Change(made);
        return made;
    };
    const auto chat = Process(8812, ChatPath, "Chat Client");
    // The name is the first of these that is not empty: the session's display name, the program's
    // description, the executable's file name. Control characters become one blank each: the tab,
    // the line feed and the final 0x7F of "Call\twith\nBob\x7F" give "Call with Bob ", with a
    // blank at its end. The process ID alone is not enough to list a session: when 8812 is
    // notepad.exe while the identifier names chat.exe, the session is left out.
    const TRow rows[] = {
        {"the session's own display name",
         session([](auto& S) { S.DisplayName = "Call"; }),
         {chat},
         "Call"},
        {"no display name: the program's file description",
         session([](auto&) {}),
         {chat},
         "Chat Client"},
        {"nor a description: the executable's name",
         session([](auto&) {}),
         {Process(8812, ChatPath, "")},
         "chat.exe"},
        {"an inactive session of a running program",
         session([](auto& S) { S.State = endpoint::TSessionState::Inactive; }),
         {chat},
         "Chat Client"},
        {"the identifier names the path in other letters' case",
         session([](auto& S) { S.Identifier = "{x}|\\PROGRAM FILES\\CHAT\\CHAT.EXE%b{y}"; }),
         {chat},
         "Chat Client"},
        {"the system sounds, whatever their display name", SystemSounds(), {}, "System Sounds"},
        {"control characters from the program are shown as blanks",
         session([](auto& S) { S.DisplayName = "Call\twith\nBob\x7F"; }),
         {chat},
         "Call with Bob "},
        {"expired",
         session([](auto& S) { S.State = endpoint::TSessionState::Expired; }),
         {chat},
         nullptr},
        {"the program has ended: its session stays in the list",
         session([](auto&) {}),
         {},
         nullptr},
        {"the process ID is another program's now",
         session([](auto&) {}),
         {Process(8812, NotepadPath, "Notepad")},
         nullptr},
        {"a session of several processes: the process that made it counts",
         session([](auto& S) { S.ProcessAnswer = TProcessAnswer::Several; }),
         {chat},
         "Chat Client"},
        {"no process ID given",
         session([](auto& S) { S.ProcessAnswer = TProcessAnswer::Fails; }),
         {chat},
         nullptr},
        {"no instance identifier: a write could not find it",
         session([](auto& S) { S.InstanceId.clear(); }),
         {chat},
         nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = std::make_shared<TWorld>();
        TEndpointState speakers = Endpoint(SpeakersId, "Speakers", TFlow::Render, 0.5f);
        speakers.Sessions = {row.Session};
        world->Endpoints = {speakers};
        world->DefaultRender = SpeakersId;
        world->Processes = row.Processes;
        Start(world);
        // One active endpoint makes two devices: number 0, "Default Devices", and number 1, the
        // endpoint itself with its sessions as lines. The assertion stops the test before it opens
        // a device that is not there.
        ASSERT_EQ(Mixer->MixerCount, 2);
        Mixer->ChangeMixerId(1);
        const int lines = Mixer->Destinations->GetDestination(0)->Connections->Count();
        if (row.Listed == nullptr) {
            EXPECT_EQ(lines, 0);
        } else {
            ASSERT_EQ(lines, 1);
            EXPECT_EQ(LineName(0, 0), row.Listed);
        }
    }
}

// The rule under test is that a session is left out only if its process is gone or its identifier
// clearly names another executable. An identifier from which no path can be read is no reason to
// drop a running program.
TEST_F(EndpointRun, EverySessionWhoseProcessRunsIsListedWhateverShapeItsIdentifierHas) {
    // Identifiers in the forms real Windows 10 and 11 machines give them.
    const std::string endpoint = "{0.0.0.00000000}.{e4f2a1c0-7d3b-4a57-9c1e-2f6b8d0a4e13}";
    // The identifiers are put together as the endpoint's ID, a '|', the program's path and this
    // tail, which starts with "%b". A service's session has nothing between the '|' and the tail.
    const std::string tail = "%b{00000000-0000-0000-0000-000000000000}";
    auto path = [&](const std::string& Kernel) { return endpoint + "|" + Kernel + tail; };
    const std::string firefox = path("\\Device\\HarddiskVolume4\\Program Files\\Mozilla "
                                     "Firefox\\firefox.exe");
    // Builds a path far beyond the 260 characters of MAX_PATH: 10 for the start, twenty folders of
    // 35 or 36 each (710 together) and 9 for the file make 729, or 731 with the drive in front.
    std::string deep = "\\Users\\sam";
    for (int i = 0; i < 20; ++i)
        deep += "\\a folder with a rather long name " + std::to_string(i);
    deep += "\\game.exe";
    struct TRow {
        const char* Why;
        std::string Identifier;
        TProcessAnswer Answer;
        std::vector<TProcessState> Processes; // the process of ID 4100, if any
        std::string DisplayName;
        const char* Listed; // null: not listed
    };
    // The identifier gives the kernel's form of a path (\Device\HarddiskVolume4\...) and the
    // process table gives a drive letter, so only the file names are compared, without regard to
    // case. Thus firefox.exe against notepad.exe drops the session, while \Games\a.exe against
    // D:\Other\a.exe keeps it, under the running program's description "Other A". For a process
    // this run may not open, the name from the process list is compared in the same way:
    // updater.exe is dropped.
    const TRow rows[] = {
        {"a program's path",
         firefox,
         TProcessAnswer::Single,
         {Process(4100, "C:\\Program Files\\Mozilla Firefox\\firefox.exe", "Firefox")},
         "",
         "Firefox"},
        {"a Store app's path",
         path("\\Device\\HarddiskVolume3\\Program Files\\WindowsApps\\Microsoft.SkypeApp_15.61."
              "87.0_x86__kzf8qxf38zg5c\\SkypeApp.exe"),
         TProcessAnswer::Single,
         {Process(4100,
                  "C:\\Program Files\\WindowsApps\\Microsoft.SkypeApp_15.61.87.0_x86__"
                  "kzf8qxf38zg5c\\SkypeApp.exe",
                  "Skype")},
         "",
         "Skype"},
        {"a service's session: no path, a process this run may not open",
         endpoint + "|" + tail + "|1%b4100",
         TProcessAnswer::Single,
         {DeniedProcess(4100, "svchost.exe")},
         "",
         "svchost.exe"},
        {"a service's session whose program is not even in the process list",
         endpoint + "|" + tail + "|1%b4100",
         TProcessAnswer::Single,
         {DeniedProcess(4100, "")},
         "",
         "Process 4100"},
        {"a service's session with a display name",
         endpoint + "|" + tail + "|1%b4100",
         TProcessAnswer::Single,
         {DeniedProcess(4100, "")},
         "Spatial Sound",
         "Spatial Sound"},
        {"a desktop program's '#' session",
         endpoint + "|#%b{6A199D21-4C5E-4F7B-A1D2-0E3C9B8F7A65}|1%b#",
         TProcessAnswer::Single,
         {Process(4100,
                  "C:\\Windows\\SystemApps\\ShellExperienceHost_cw5n1h2txyewy\\"
                  "ShellExperienceHost.exe",
                  "Windows Shell Experience Host")},
         "",
         "Windows Shell Experience Host"},
        {"a program started from a network share",
         path("\\Device\\Mup\\server\\share\\tools\\player.exe"),
         TProcessAnswer::Single,
         {Process(4100, "\\\\server\\share\\tools\\player.exe", "")},
         "",
         "player.exe"},
        {"a path longer than MAX_PATH",
         path("\\Device\\HarddiskVolume4" + deep),
         TProcessAnswer::Single,
         {Process(4100, "C:" + deep, "Deep Game")},
         "",
         "Deep Game"},
        {"a session of several processes, by the one that made it",
         firefox,
         TProcessAnswer::Several,
         {Process(4100, "C:\\Program Files\\Mozilla Firefox\\firefox.exe", "Firefox")},
         "",
         "Firefox"},
        {"the file name in other letters' case",
         path("\\Device\\HarddiskVolume4\\PROGRAM FILES\\MOZILLA FIREFOX\\FIREFOX.EXE"),
         TProcessAnswer::Single,
         {Process(4100, "C:\\Program Files\\Mozilla Firefox\\firefox.exe", "Firefox")},
         "",
         "Firefox"},
        {"a \"%b\" in a folder's name: no path this run can read, so nothing rules it out",
         path("\\Device\\HarddiskVolume4\\Games\\50%bonus\\racer.exe"),
         TProcessAnswer::Single,
         {Process(4100, "D:\\Games\\50%bonus\\racer.exe", "Racer")},
         "",
         "Racer"},
        {"a form nobody documents rules nothing out",
         "a session of some kind",
         TProcessAnswer::Single,
         {Process(4100, "C:\\Tools\\tool.exe", "")},
         "",
         "tool.exe"},
        {"the ID reused by a program of the same file name in another folder",
         path("\\Device\\HarddiskVolume4\\Games\\a.exe"),
         TProcessAnswer::Single,
         {Process(4100, "D:\\Other\\a.exe", "Other A")},
         "",
         "Other A"},
        {"the ID reused by another program",
         firefox,
         TProcessAnswer::Single,
         {Process(4100, "C:\\Windows\\System32\\notepad.exe", "Notepad")},
         "",
         nullptr},
        {"a program this run may not open, listed under the session's file name",
         firefox,
         TProcessAnswer::Single,
         {DeniedProcess(4100, "firefox.exe")},
         "",
         "firefox.exe"},
        {"a program this run may not open, but another one than the session's",
         firefox,
         TProcessAnswer::Single,
         {DeniedProcess(4100, "updater.exe")},
         "",
         nullptr},
        {"the process is gone", firefox, TProcessAnswer::Single, {}, "", nullptr},
        {"the process is gone, from a session of several",
         firefox,
         TProcessAnswer::Several,
         {},
         "",
         nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = std::make_shared<TWorld>();
        TEndpointState speakers = Endpoint(SpeakersId, "Speakers", TFlow::Render, 0.5f);
        TSessionState session;
        // The instance identifier is the session identifier with an ending that holds the process
        // ID. It must not be empty, because a session without one is not listed at all.
        session.InstanceId = row.Identifier + "|1%b4100";
        session.Identifier = row.Identifier;
        session.ProcessId = 4100;
        session.ProcessAnswer = row.Answer;
        session.DisplayName = row.DisplayName;
        // This level is the " 30%" that the expected line below ends with.
        session.Volume.Level = 0.3f;
        speakers.Sessions = {session};
        world->Endpoints = {speakers};
        world->DefaultRender = SpeakersId;
        world->Processes = row.Processes;
        Start(world);
        // The whole list is compared, so a row that expects nothing also fails if the session
        // turns up under some other name.
        const std::vector<std::string> expected =
            row.Listed ? std::vector<std::string>{std::string(row.Listed) + " 30%"}
                       : std::vector<std::string>{};
        EXPECT_EQ(Lines(1), expected);
    }
}

// Calls the parser directly, without a world or a run. It returns the file name as written, upper
// and lower case kept; comparing without regard to case is left to the code that uses it.
TEST(EndpointIdentifier, OnlyAPlainExecutablePathNamesAFile) {
    struct TRow {
        const char* Why;
        const char* Identifier;
        const char* File; // null: none
    };
    // The path is what stands between the first '|' and the first "%b" after it. It has to be a
    // full path that ends in an executable. For "\Device\HarddiskVolume4\50%bonus\a.exe%b{z}" the
    // first "%b" is the one inside the folder's name, so the path read is
    // "\Device\HarddiskVolume4\50", which names no executable, and there is no result.
    const TRow rows[] = {
        {"the kernel's path", "{x}.{y}|\\Device\\HarddiskVolume4\\Apps\\Player.EXE%b{z}",
         "Player.EXE"},
        {"a path with a drive", "{x}.{y}|C:\\Apps\\player.exe%b{z}", "player.exe"},
        {"only the first '|' and the \"%b\" after it count",
         "{x}.{y}|\\Device\\Mup\\s\\a.exe%b{z}|\\b.exe%b1", "a.exe"},
        {"an empty path", "{x}.{y}|%b{z}|1%b4436", nullptr},
        {"'#'", "{x}.{y}|#%b{z}|1%b#", nullptr},
        {"no '|'", "{x}.{y}\\a.exe%b{z}", nullptr},
        {"no \"%b\"", "{x}.{y}|\\Device\\HarddiskVolume4\\a.exe", nullptr},
        {"a path that is not full", "{x}.{y}|Apps\\a.exe%b{z}", nullptr},
        {"no executable at its end", "{x}.{y}|\\Device\\HarddiskVolume4\\50%bonus\\a.exe%b{z}",
         nullptr},
        {"a folder's path", "{x}.{y}|\\Device\\HarddiskVolume4\\Apps\\%b{z}", nullptr},
        {"the empty identifier", "", nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        const std::optional<std::string> file = endpoint::IdentifiedExecutable(row.Identifier);
        // The streamed *file is evaluated only if the expectation fails, which is when there is a
        // value to show. In the other branch value_or turns a missing result into a plain mismatch
        // with "(none)".
        if (row.File == nullptr)
            EXPECT_FALSE(file.has_value()) << *file;
        else
            EXPECT_EQ(file.value_or("(none)"), row.File);
    }
}

TEST_F(EndpointRun, AnEndpointWithoutAFriendlyNameIsNamedByItsDescriptionThenItsId) {
    struct TRow {
        const char* Why;
        const char* Name;
        const char* Description;
        std::string Listed;
    };
    // The same choice of name is checked in two places: as the name of the endpoint's own device,
    // number 1, and as its line under "Playback" on device 0.
    const TRow rows[] = {
        {"its friendly name", "Speakers (USB Audio)", "Speakers", "Speakers (USB Audio)"},
        {"no friendly name: its description", "", "Speakers", "Speakers"},
        {"neither: its ID", "", "", SpeakersId},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = std::make_shared<TWorld>();
        TEndpointState speakers = Endpoint(SpeakersId, row.Name, TFlow::Render, 0.5f);
        speakers.Description = row.Description;
        world->Endpoints = {speakers};
        Start(world);
        Mixer->ChangeMixerId(1);
        // The device name field has room for 31 characters. The longest name in the rows, the
        // endpoint's ID, has 29, so none is shortened here.
        EXPECT_EQ(FieldText(Mixer->MixerCaps.szPname), row.Listed.substr(0, 31));
        Mixer->ChangeMixerId(0);
        EXPECT_EQ(LineName(0, 0), row.Listed);
    }
}

TEST_F(EndpointRun, AFlowWithoutEndpointsOrDefaultHasAnOwnLineWithoutControls) {
    struct TRow {
        const char* Why;
        std::vector<TEndpointState> Endpoints;
        std::string DefaultRender;
        const char* Expected;
    };
    // A single endpoint is enough for device 0 to appear with both of its groups; the group
    // without a default gets an own line with neither volume nor mute. A missing default does not
    // hide the endpoint: in the last row "Speakers" is still a line at 50% and a device of its
    // own. With no endpoints there is not even a device 0.
    const TRow rows[] = {
        {"no endpoint at all: no device", {}, "", ""},
        {"playback only",
         {Endpoint(SpeakersId, "Speakers", TFlow::Render, 0.5f)},
         SpeakersId,
         "[0] Default Devices\n  Playback\n    -1 50% mute:off\n    Speakers 50% mute:off\n"
         "  Recording\n    -1 n/a mute:n/a\n[1] Speakers\n  Playback\n    -1 50% mute:off\n"},
        {"no default playback endpoint",
         {Endpoint(SpeakersId, "Speakers", TFlow::Render, 0.5f)},
         "",
         "[0] Default Devices\n  Playback\n    -1 n/a mute:n/a\n    Speakers 50% mute:off\n"
         "  Recording\n    -1 n/a mute:n/a\n[1] Speakers\n  Playback\n    -1 50% mute:off\n"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = std::make_shared<TWorld>();
        world->Endpoints = row.Endpoints;
        world->DefaultRender = row.DefaultRender;
        Start(world);
        EXPECT_EQ(Listing(), row.Expected);
    }
}

TEST_F(EndpointRun, NamesAreCutWholeToTheirFields) {
    // "é" is two bytes: the 31st and 32nd of the device name, the 63rd and
    // 64th of the line name.
    const std::string name = std::string(30, 'n') + "\xC3\xA9" + std::string(40, 'm');
    // The session's name is 62 letters and one "é", 64 bytes in all, so just one byte more than
    // its field can hold.
    auto world = std::make_shared<TWorld>();
    world->Endpoints = {Endpoint(SpeakersId, name, TFlow::Render, 0.5f)};
    world->Endpoints[0].Sessions = {ProgramSession("chat-instance", ChatPath, 8812)};
    world->Endpoints[0].Sessions[0].DisplayName = std::string(62, 's') + "\xC3\xA9";
    world->Processes = {Process(8812, ChatPath, "")};
    Start(world);
    Mixer->ChangeMixerId(1);
    // The field holds 31 bytes, and the 31st would be the first half of the "é". The cut steps
    // back to 30 so that no broken character is left at the end.
    EXPECT_EQ(FieldText(Mixer->MixerCaps.szPname), std::string(30, 'n'));
    EXPECT_EQ(LineName(0, 0), std::string(62, 's'));
    Mixer->ChangeMixerId(0);
    // The same endpoint name as a line has 63 bytes of room. That is 30 letters, the two bytes of
    // the "é" and 31 more letters, so the cut falls between characters and the full 63 bytes are
    // used.
    EXPECT_EQ(LineName(0, 0), name.substr(0, 63));
}

// What the JSON listing shows of the endpoints: names whole (the records
// cut them), the endpoint ID as the key of its device and line, and a
// program's session keyed by its session identifier, which stays the same
// from run to run where the instance identifier does not.
TEST_F(EndpointRun, ScriptsSeeWholeNamesTheEndpointIdAndTheSessionIdentifier) {
    const std::string name = std::string(30, 'n') + "\xC3\xA9" + std::string(40, 'm');
    auto world = std::make_shared<TWorld>();
    world->Endpoints = {Endpoint(SpeakersId, name, TFlow::Render, 0.5f)};
    world->Endpoints[0].Sessions = {ProgramSession("chat-instance", ChatPath, 8812)};
    world->Endpoints[0].Sessions[0].DisplayName = std::string(62, 's') + "\xC3\xA9 call";
    world->Processes = {Process(8812, ChatPath, "")};
    Start(world);

    // DescribeDevice takes a device number and needs no open device. DescribeLine below takes the
    // handle of an open one together with a line ID, which is why ChangeMixerId(1) comes before
    // it.
    MixerDescription device;
    ASSERT_TRUE(mixerservice::DescribeDevice(1, device));
    EXPECT_EQ(device.Key, SpeakersId);
    EXPECT_EQ(device.Name, name);
    Mixer->ChangeMixerId(1);
    const auto object = reinterpret_cast<HMIXEROBJ>(Mixer->MixerHandle);
    const TMixerDestination* group = Mixer->Destinations->GetDestination(0);
    MixerDescription own, session;
    ASSERT_TRUE(mixerservice::DescribeLine(object, group->Data.dwLineID, MixerLineRole::Line, own));
    EXPECT_EQ(own.Key, SpeakersId);
    ASSERT_TRUE(mixerservice::DescribeLine(
        object, group->Connections->GetConnection(0)->Data.dwLineID, MixerLineRole::Line, session));
    // The expected key is Identifier and not "chat-instance", the InstanceId. A script that stores
    // the key can find the program again in a later run.
    EXPECT_EQ(session.Key, world->Endpoints[0].Sessions[0].Identifier);
    EXPECT_EQ(session.Name, std::string(62, 's') + "\xC3\xA9 call");

    MixerDescription defaults;
    ASSERT_TRUE(mixerservice::DescribeDevice(0, defaults));
    // Device 0 stands for no single endpoint, so its key is a fixed word. Numbers 0 and 1 are all
    // the devices of this world, which makes 2 the first number past the end.
    EXPECT_EQ(defaults.Key, "defaults");
    EXPECT_FALSE(mixerservice::DescribeDevice(2, defaults)) << "past the devices";
}

// ---------------------------------------------------------------------------
// Writes

TEST_F(EndpointRun, AWriteReachesTheObjectTheListingNamedWhateverTheEnumeratorsOrder) {
    struct TRow {
        const char* Why;
        int Device;
        int Group;
        int Control;
        std::string Endpoint;
        std::string Session; // empty: the endpoint's own volume
    };
    const TRow rows[] = {
        {"device 0's playback line is the default playback endpoint", 0, 0, -1, HeadsetId, ""},
        {"device 0's recording line is the default recording endpoint", 0, 1, -1, MicrophoneId, ""},
        {"the second of two endpoints of the same name", 0, 0, 2, SpeakersId, ""},
        {"an endpoint device's own line", 3, 0, -1, SpeakersId, ""},
        {"a browser's session", 1, 0, 0, HeadsetId, "firefox-instance"},
        {"a game's session", 1, 0, 1, HeadsetId, "racer-instance"},
        {"the system sounds", 1, 0, 2, HeadsetId, "system-sounds"},
    };
    const int value = PercentToDeviceValue(20);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        // A new world for each row, so the write counter starts at zero and the row's own write is
        // the only one it can show.
        Start(Desk());
        // As the set command does: the checks open the device, then the set
        // opens it again; the enumerators have another order each time.
        Mixer->ChangeMixerId(row.Device);
        const std::string checked = LineName(row.Group, row.Control);
        Mixer->ChangeMixerId(row.Device);
        ASSERT_EQ(LineName(row.Group, row.Control), checked);
        TLineWriteResult result;
        // The -1 in the mute's place leaves the mute out of this write. The second write below
        // does the opposite: -1 for both channels and 1 for the mute.
        Mixer->WriteLineState(row.Group, row.Control, value, value, -1, &result);
        EXPECT_TRUE(result.VolumeWritten && result.VolumeAccepted);
        EXPECT_EQ(VolumeOf(*World, row.Endpoint, row.Session).Level,
                  ValueToLevel(static_cast<std::uint32_t>(value)));
        EXPECT_EQ(SetLevelCalls(*World), 1) << "no other object is written";
        EXPECT_EQ(DevicePercent(Read(row.Group, row.Control).Volume), 20);

        // The mute goes the same way.
        Mixer->WriteLineState(row.Group, row.Control, -1, -1, 1, &result);
        EXPECT_TRUE(result.SwitchWritten && result.SwitchAccepted);
        EXPECT_TRUE(VolumeOf(*World, row.Endpoint, row.Session).Muted);
    }
}

TEST_F(EndpointRun, AWriteToAnObjectThatHasGoneIsRefusedAndTouchesNothingElse) {
    struct TRow {
        const char* Why;
        // Applied between the two openings of the device, when the listing has been made but the
        // write has not. This is the moment at which a real device could be pulled out.
        std::function<void(TWorld&)> Change;
        int Device;
        int Control;
        const char* Said; // on standard error
    };
    // Looks the session up at the time of the change, in the row's own world. It has no reference
    // to return if the browser is missing from Desk(), so it throws, which ends the test as
    // failed.
    auto firefox = [](TWorld& World) -> TSessionState& {
        for (TSessionState& session : World.FindEndpoint(HeadsetId)->Sessions)
            if (session.InstanceId == "firefox-instance")
                return session;
        throw std::logic_error("no browser session");
    };
    // There are two kinds of refusal. An object that is no longer active or present is reported
    // without a code, as a device "not active any more" or a session that "has ended". If the
    // object is there but Windows turns the write down, the message gives the code, followed by
    // its name where one is known: 0x80070005 has one, 0x80070015 has none. A session whose
    // endpoint was unplugged is reported as ended, not as a device that is gone.
    const TRow rows[] = {
        {"the default headset unplugged",
         [](TWorld& W) { W.FindEndpoint(HeadsetId)->Active = false; }, 0, -1,
         "gainwright: the audio device \"Headset Earphone\" is not active any more\n"},
        {"an endpoint removed", [](TWorld& W) { W.Endpoints.erase(W.Endpoints.begin()); }, 3, -1,
         "gainwright: the audio device \"Speakers\" is not active any more\n"},
        {"the browser's session expired",
         [&](TWorld& W) { firefox(W).State = endpoint::TSessionState::Expired; }, 1, 0,
         "gainwright: the audio session \"Firefox\" has ended\n"},
        {"the browser's session gone with its endpoint",
         [](TWorld& W) { W.FindEndpoint(HeadsetId)->Active = false; }, 1, 0,
         "gainwright: the audio session \"Firefox\" has ended\n"},
        {"the device refuses: invalidated in the middle of the write",
         [](TWorld& W) {
             W.FindEndpoint(HeadsetId)->Volume.SetLevelFailure = endpoint::DeviceInvalidated;
         },
         0, -1,
         "gainwright: Windows audio refused the change of \"Headset Earphone\" (0x88890004 "
         "AUDCLNT_E_DEVICE_INVALIDATED)\n"},
        {"the session refuses for lack of rights",
         [&](TWorld& W) { firefox(W).Volume.SetLevelFailure = endpoint::AccessDenied; }, 1, 0,
         "gainwright: Windows audio refused the change of \"Firefox\" (0x80070005 "
         "E_ACCESSDENIED)\n"},
        {"a code without a name here",
         [](TWorld& W) { W.FindEndpoint(HeadsetId)->Volume.SetLevelFailure = 0x80070015; }, 0, -1,
         "gainwright: Windows audio refused the change of \"Headset Earphone\" (0x80070015)\n"},
    };
    // An untouched copy of the same desk, with which the levels are compared after each refused
    // write.
    const auto original = Desk();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        Start(Desk());
        Mixer->ChangeMixerId(row.Device);
        row.Change(*World);
        // The set command opens the device again: the line still has its
        // volume, so the write is made and its refusal reported.
        Mixer->ChangeMixerId(row.Device);
        // Read after the change and before the write. The line must still show a volume, or the
        // write would not be tried and there would be no refusal to check.
        const TState before = Read(0, row.Control);
        ASSERT_NE(before.Volume, -1);
        TLineWriteResult result;
        // Captured from here on, so that the text compared is what the write says and not what
        // opening the device may have said.
        testing::internal::CaptureStderr();
        Mixer->WriteLineState(0, row.Control, PercentToDeviceValue(20), PercentToDeviceValue(20),
                              -1, &result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.Said);
        // Written and accepted are separate answers: the line had a volume and the write was
        // tried, but it did not take effect. The set command needs the second one to know that it
        // must not report success.
        EXPECT_TRUE(result.VolumeWritten);
        EXPECT_FALSE(result.VolumeAccepted);
        EXPECT_EQ(Read(0, row.Control).Volume, before.Volume);
        // Goes through the endpoints that are left and compares each level, and those of their
        // sessions, with the untouched desk. A write that landed on a neighbour, for example on
        // the other "Speakers", would show up here.
        for (const TEndpointState& endpoint : World->Endpoints) {
            EXPECT_EQ(endpoint.Volume.Level, VolumeOf(*original, endpoint.Id, "").Level);
            for (const TSessionState& session : endpoint.Sessions)
                EXPECT_EQ(session.Volume.Level,
                          VolumeOf(*original, endpoint.Id, session.InstanceId).Level);
        }
    }
}

// ---------------------------------------------------------------------------
// Failures and silence

TEST_F(EndpointRun, AFailedEndpointEnumerationSaysWhyAndTheRunGoesOnWithTheFallback) {
    struct TRow {
        const char* Why;
        endpoint::THresult Failure;
        const char* Said;
    };
    // The message gives the code in hexadecimal and its name when one is known; 0x80070015 shows
    // the form without a name. The text ends by naming the service used instead.
    const TRow rows[] = {
        {"the audio service stopped", endpoint::ServiceNotRunning,
         "Windows audio did not list its devices (0x88890010 AUDCLNT_E_SERVICE_NOT_RUNNING); "
         "using the simulated mixer service instead"},
        {"out of memory", 0x8007000E,
         "Windows audio did not list its devices (0x8007000E E_OUTOFMEMORY); using the "
         "simulated mixer service instead"},
        {"a code without a name here", 0x80070015,
         "Windows audio did not list its devices (0x80070015); using the simulated mixer "
         "service instead"},
    };
    // The simulated service that takes over reads its devices from this variable. It is unset
    // after the loop so that tests run later in the same process do not inherit it.
    setenv("GAINWRIGHT_DEVICES", GW_FIXTURES_DIR "/two-devices.json", 1);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = Desk();
        world->EndpointsFailure = row.Failure;
        Start(world, endpoint::AudioBound, FallingBackend);
        EXPECT_EQ(Said, row.Said);
        EXPECT_STREQ(mixerservice::Active().Name, "simulated");
        EXPECT_EQ(World->Live, 0) << "the failed start gave back everything at once";
        // The fixture has two devices and Desk() would give six, numbers 0 to 5, so the count
        // shows which service is answering.
        EXPECT_EQ(Mixer->MixerCount, 2) << "the fallback's devices";
    }
    unsetenv("GAINWRIGHT_DEVICES");
}

TEST_F(EndpointRun, ADeviceWhoseSessionsCannotBeListedKeepsItsOwnLineAndSaysWhy) {
    struct TRow {
        const char* Why;
        std::vector<std::string> Failing;
        std::string Said;
        std::string SpeakersName = "Speakers";
    };
    const std::string headsetLine = "gainwright: Windows audio did not list the programs playing "
                                    "on \"Headset Earphone\" (0x88890004 "
                                    "AUDCLNT_E_DEVICE_INVALIDATED)\n";
    // In the second row the line feed in "Speakers\nnext" is replaced by a blank in the message,
    // which keeps the report to one line for each device.
    const TRow rows[] = {
        {"one device", {HeadsetId}, headsetLine},
        {"two devices, one with a name that would break the line: a line each",
         {HeadsetId, SpeakersId},
         headsetLine + "gainwright: Windows audio did not list the programs playing on "
                       "\"Speakers next\" (0x88890004 AUDCLNT_E_DEVICE_INVALIDATED)\n",
         "Speakers\nnext"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = Desk();
        // A program on a device that does not fail, so that the last check can tell one failing
        // device from a failure of the whole listing. Its process, 5200, is already in Desk().
        world->FindEndpoint(OtherSpeakersId)->Sessions = {
            ProgramSession("racer-on-speakers", RacerPath, 5200, 0.7f)};
        for (const std::string& id : row.Failing)
            world->FindEndpoint(id)->SessionsFailure = endpoint::DeviceInvalidated;
        world->FindEndpoint(SpeakersId)->Name = row.SpeakersName;
        Start(world);
        testing::internal::CaptureStderr();
        // Opening device 1 reads the sessions of the other devices too. That is why the second row
        // expects the complaint about SpeakersId here as well, although that endpoint is device 3.
        Mixer->ChangeMixerId(1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.Said);
        EXPECT_EQ(FieldText(Mixer->MixerCaps.szPname), "Headset Earphone");
        EXPECT_EQ(DevicePercent(Read(0, -1).Volume), 25) << "the device's own line";
        EXPECT_EQ(Lines(1), std::vector<std::string>{});
        EXPECT_EQ(Lines(2), std::vector<std::string>{"Racer 70%"}) << "another device's programs";
    }
}

TEST_F(EndpointRun, AnAudioServiceThatDoesNotAnswerIsGivenUpWithOneLine) {
    // A start whose enumeration never returns: the run lists no devices.
    auto world = Desk();
    world->EndpointsHang = true;
    // Captured before Start, because the wait for the enumeration runs out inside the start
    // itself.
    testing::internal::CaptureStderr();
    Start(world, 200ms);
    EXPECT_EQ(Mixer->MixerCount, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gainwright: Windows audio did not answer within 200 ms\n");
    // Running out of time does not count as a failed start: the run serves with an empty list, and
    // the only message is the one on standard error. The start has no line of its own to add.
    EXPECT_EQ(Said, "");
    // The call given up has not ended; it is still held at the gate. The plain Stop expects the
    // objects to be given back at once, so this test has to end with StopGivenUp.
    EXPECT_EQ(World->Gate.WaitingCalls(), 1);
    StopGivenUp();
}

TEST_F(EndpointRun, ADeviceThatDoesNotAnswerEndsTheRunsAudioWorkWithOneLine) {
    // The headset stops answering after the look (a Bluetooth device): its
    // programs are not listed, and no write is reported done.
    Start(Desk(), 200ms);
    // Set after the start, so the first look at the devices has succeeded and there is a known
    // state (25%) to go on showing when the headset falls silent.
    World->FindEndpoint(HeadsetId)->Hangs = true;
    testing::internal::CaptureStderr();
    Mixer->ChangeMixerId(1);
    EXPECT_EQ(DevicePercent(Read(0, -1).Volume), 25) << "the own line, as the look had it";
    EXPECT_EQ(Mixer->Destinations->GetDestination(0)->Connections->Count(), 0);
    TLineWriteResult result;
    Mixer->WriteLineState(0, -1, PercentToDeviceValue(60), PercentToDeviceValue(60), -1, &result);
    EXPECT_TRUE(result.VolumeWritten);
    EXPECT_FALSE(result.VolumeAccepted);
    // Device 2 is the other Speakers, which do not hang. The write is refused all the same,
    // because the audio thread that would have to make it is still stuck in the headset's call.
    Mixer->ChangeMixerId(2);
    Mixer->WriteLineState(0, -1, PercentToDeviceValue(60), PercentToDeviceValue(60), -1, &result);
    EXPECT_FALSE(result.VolumeAccepted) << "every call after the silence is given up";
    // Two openings and two writes after the silence began, yet a single message: the first call
    // that runs out of time reports it, and the later ones are refused without a word.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gainwright: Windows audio did not answer within 200 ms\n");
    EXPECT_EQ(World->FindEndpoint(OtherSpeakersId)->Volume.SetLevelCalls, 0);
    StopGivenUp();
}

TEST_F(EndpointRun, AWriteThatDoesNotReturnIsNotReportedDone) {
    Start(Desk(), 200ms);
    Mixer->ChangeMixerId(0);
    // Set after the device was opened, so it is the write that meets the silence. The previous
    // test hangs before the opening. The difference shows in the message, which here adds that the
    // change may still take effect.
    World->FindEndpoint(HeadsetId)->Hangs = true;
    testing::internal::CaptureStderr();
    TLineWriteResult result;
    Mixer->WriteLineState(0, -1, PercentToDeviceValue(60), PercentToDeviceValue(60), -1, &result);
    EXPECT_TRUE(result.VolumeWritten);
    EXPECT_FALSE(result.VolumeAccepted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gainwright: Windows audio did not answer within 200 ms; the change may still take "
              "effect\n");
    // The line goes on showing the old 25% and not the 60% asked for, because the write was never
    // confirmed.
    EXPECT_EQ(DevicePercent(Read(0, -1).Volume), 25);
    StopGivenUp();
}

// ---------------------------------------------------------------------------
// The scale

TEST(EndpointScale, EveryLevelIsListedAsTheSlidersPercent) {
    // The floats from 0 to 1, the levels Windows can hold: the listing's
    // percent of the value is round(100 × level), and the values rise with
    // the levels. Every float from 2^-9 on, where every boundary of the
    // percents and of the values lies; below it (levels under 0.2%, values
    // under 128, most of the floats) one in 4099, and the ends of the range.
    const std::uint32_t dense = 0x3B000000; // 2^-9
    // The bits of 1.0f. For floats from zero up, a larger bit pattern is a larger number, so
    // counting the bits up visits the levels in rising order and the check against the previous
    // value makes sense. From 2^-9 to 1 that is about 75 million floats.
    const std::uint32_t one = 0x3F800000;
    std::uint32_t previous = 0;
    std::optional<float> wrong;
    // In the sparse part the step is cut off at the start of the dense part, so the loop lands
    // exactly on 2^-9 and leaves out none of the floats that are to be checked one by one. It
    // stops at the first level that is wrong.
    for (std::uint32_t bits = 0; bits <= one && !wrong;
         bits = bits < dense ? std::min(bits + 4099, dense) : bits + 1) {
        float level = 0.0f;
        // Copies the bits into a float; reading the integer through a float pointer would be
        // undefined behaviour.
        std::memcpy(&level, &bits, sizeof level);
        const std::uint32_t value = LevelToValue(level);
        if (DevicePercent(static_cast<std::int32_t>(value)) !=
                std::lround(static_cast<double>(level) * 100.0) ||
            value < previous)
            wrong = level;
        previous = value;
    }
    // The level is printed in hexadecimal floating point, which is exact, so that neighbouring
    // floats can be told apart. It is read from the optional only when the expectation fails, and
    // then it is set.
    EXPECT_FALSE(wrong) << "at the level " << std::hexfloat << *wrong;
    // The last level visited is 1.0f, so this also checks that full scale reaches the highest
    // value.
    EXPECT_EQ(previous, 65535u);
}

TEST(EndpointScale, Boundaries) {
    struct TRow {
        const char* Why;
        float Level;
        int Percent;
    };
    // For the level 0.0049974, 65535 × level is about 327.505, which rounds to 328, and 328 is
    // listed as 1% although the level is 0.49974%. The conversion has to give 327 there, which is
    // listed as 0%. The rows around 0.005 and 0.995 test the two sides of such a border, where the
    // nearest float may lie on either side of the decimal number.
    const TRow rows[] = {
        {"silence", 0.0f, 0},
        {"the least level above silence", std::numeric_limits<float>::denorm_min(), 0},
        {"just below half a percent: round(65535 × level) alone lists 1%", 0.0049974f, 0},
        {"the float nearest 0.005 is below it", 0.005f, 0},
        {"the next float is above", std::nextafter(0.005f, 1.0f), 1},
        {"an exact half percent rounds up", 0.125f, 13},
        {"the float nearest 0.995 is above it", 0.995f, 100},
        {"full scale", 1.0f, 100},
        {"above full scale is full scale", 1.5f, 100},
        {"below silence is silence", -0.25f, 0},
        {"not a number is silence", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        EXPECT_EQ(DevicePercent(static_cast<std::int32_t>(LevelToValue(row.Level))), row.Percent);
    }
    EXPECT_EQ(ValueToLevel(70000), 1.0f) << "values above the range are full scale";
}

// This limits how far LevelToValue may bend its rounding to get the percents right. A level just
// under half a percent is brought down to 327, but the level that ValueToLevel makes from 328 must
// still come back as 328.
TEST(EndpointScale, EveryValueSurvivesTheWayThereAndBack) {
    // So a value written back as it was read, in this run or the next,
    // leaves the level where it was.
    for (std::uint32_t value = 0; value <= 65535; ++value)
        ASSERT_EQ(LevelToValue(ValueToLevel(value)), value);
}

TEST_F(EndpointRun, VolumeNIsListedAsNInTheNextRunAndOnTheSlider) {
    auto world = Desk();
    for (int percent = 0; percent <= 100; ++percent) {
        SCOPED_TRACE(percent);
        // The same world serves all 101 rounds, so each one starts from the level that the round
        // before it left.
        Start(world);
        const int value = PercentToDeviceValue(percent);
        Mixer->WriteLineState(0, -1, value, value, -1);
        const float level = World->FindEndpoint(HeadsetId)->Volume.Level;
        // A slider's percent is the level times 100, rounded. It is worked out from the level in
        // the world, so it does not depend on the listing's own arithmetic, which is checked after
        // the restart below.
        EXPECT_EQ(std::lround(static_cast<double>(level) * 100.0), percent);
        // Ends the first run and begins a second over the same world, so the percent read next
        // comes from the level the endpoint holds and not from anything the first model
        // remembered.
        Start(world);
        EXPECT_EQ(DevicePercent(Read(0, -1).Volume), percent);
        Stop();
        World = world;
    }
}

// ---------------------------------------------------------------------------
// Steps and toggles (GAINWRIGHT_ACTIONS=extended) through the set command

// The set command of the front end run over the fake, with the extended
// words: the lines it prints after the target's three.
std::string RunSetCommand(TAudioMixer& Mixer, const std::string& Target,
                          const std::string& Action) {
    // argv needs writable characters that outlive the run time object, so the words are kept in
    // local strings and not passed as literals or temporaries.
    std::string program = "gainwright", target = "SET:" + Target, action = Action;
    char* argv[] = {program.data(), target.data(), action.data(), nullptr};
    TRunTime runTime(3, argv);
    // Sets directly what GAINWRIGHT_ACTIONS=extended stands for. It is a global, so it is put back
    // to Standard before returning; otherwise later tests in the process would accept the extended
    // words too.
    ActionWords = TActionWords::Extended;
    // The request is global as well and still holds the words of an earlier call. It is emptied
    // before ParseCommand fills it from the new arguments; CheckTarget then reads the three
    // numbers from it.
    CommandRequest = {};
    ParseCommand();
    TForm1 form(nullptr);
    // The form works on the fixture's mixer and does not own it. The fixture's unique_ptr remains
    // the owner and lets it go in Stop.
    form.AudioMixer = &Mixer;
    EXPECT_TRUE(
        form.CheckTarget(CommandRequest.MixerNo, CommandRequest.GroupNo, CommandRequest.ControlNo));
    ParseAction();
    ::testing::internal::CaptureStdout();
    form.RunSet();
    // Output may still be in the buffer of stdout. It has to be flushed before the capture is
    // read, or the end of the text could be missing from it.
    std::fflush(stdout);
    std::string said = ::testing::internal::GetCapturedStdout();
    ActionWords = TActionWords::Standard;
    // Past the three target lines.
    for (int line = 0; line < 3 && said.find("\r\n") != std::string::npos; ++line)
        said.erase(0, said.find("\r\n") + 2);
    return said;
}

// Device 0's own line is the default output: a step moves its slider from
// the percent shown, a toggle flips its mute; each asks one change of it.
TEST_F(EndpointRun, StepsAndTogglesOfTheDefaultOutput) {
    struct Row {
        const char* Why;
        // The headset's level before the command. It is set in all rows, including those aimed at
        // the recording line, where the later check shows that the headset was left alone.
        float From;
        std::string Action;
        std::string Said;
        int Percent; // the slider's afterwards
        int SetLevelCalls;
        // The line set: device 0's own playback line, or (without a default
        // recording endpoint) its own recording line, which has no controls.
        std::string Target = "0:0:-1";
    };
    // A step counts from the whole percent shown: 0.251 is listed as 25%, so +10 gives 35% and not
    // 35.1%. The sum is held within 0 to 100: 98 + 5 stops at 100 and 3 - 5 at 0. For N of 0 the
    // value is the one the line already has, so the command reports success while the endpoint
    // gets no write at all.
    const Row rows[] = {
        {"98% + 5 gives 100", 0.98f, "VOLUME:+5%", "Set VOLUME to 100%\r\nDone!\r\n", 100, 1},
        {"3% - 5 gives 0", 0.03f, "VOLUME:-5%", "Set VOLUME to 0%\r\nDone!\r\n", 0, 1},
        {"a step from the percent shown", 0.251f, "VOLUME:+10%", "Set VOLUME to 35%\r\nDone!\r\n",
         35, 1},
        {"N of 0 asks nothing", 0.4f, "VOLUME:-0%", "Set VOLUME to 40%\r\nDone!\r\n", 40, 0},
        {"no volume, no step", 0.4f, "VOLUME:+5%",
         "Error - VOLUME is not available for this control\r\n", 40, 0, "0:1:-1"},
        {"no mute, no toggle", 0.4f, "MUTE:TOGGLE",
         "Error - MUTE is not available for this control\r\n", 40, 0, "0:1:-1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = Desk();
        world->FindEndpoint(HeadsetId)->Volume.Level = row.From;
        if (row.Target != "0:0:-1")
            world->DefaultCapture.clear();
        Start(world);
        EXPECT_EQ(RunSetCommand(*Mixer, row.Target, row.Action), row.Said);
        const TVolumeState& headset = World->FindEndpoint(HeadsetId)->Volume;
        EXPECT_EQ(std::lround(static_cast<double>(headset.Level) * 100.0), row.Percent);
        EXPECT_EQ(SetLevelCalls(*World), row.SetLevelCalls);
        // A step must leave the mute alone. The headset starts muted in this world, so an unwanted
        // unmute would be counted here.
        EXPECT_EQ(headset.SetMuteCalls, 0);
        Stop();
    }

    // The headset starts muted: a toggle unmutes it, the next mutes it.
    Start(Desk());
    EXPECT_EQ(RunSetCommand(*Mixer, "0:0:-1", "MUTE:TOGGLE"), "Set MUTE to OFF\r\nDone!\r\n");
    EXPECT_FALSE(World->FindEndpoint(HeadsetId)->Volume.Muted);
    // A new run over the same world: the mute is still off from the toggle before, so the same
    // words now turn it on. The two mute writes counted below are one from each run.
    Start(World);
    EXPECT_EQ(RunSetCommand(*Mixer, "0:0:-1", "MUTE:TOGGLE"), "Set MUTE to ON\r\nDone!\r\n");
    const TVolumeState& headset = World->FindEndpoint(HeadsetId)->Volume;
    EXPECT_TRUE(headset.Muted);
    EXPECT_EQ(headset.SetMuteCalls, 2);
    EXPECT_EQ(SetLevelCalls(*World), 0) << "a toggle leaves the level alone";
    EXPECT_FLOAT_EQ(headset.Level, 0.25f);
}

// A guarded SET (GAINWRIGHT_EXPECT_KEY) on the endpoint service: the headset
// unplugged after the listing, the next endpoint takes its device number.
// The old key refuses that endpoint, for a step as for a plain volume, and
// nothing is asked of Windows; the key of what stands there now is applied.
TEST_F(EndpointRun, AnExpectedKeyRefusesAnEndpointThatTookAnothersNumber) {
    struct Row {
        const char* Why;
        std::string Key;
        std::string Action;
        std::string Said;
        int SetLevelCalls;
    };
    const std::string refused =
        "Error - the target is no longer the control GAINWRIGHT_EXPECT_KEY names\r\n";
    // The first three rows give the key of the headset, which no longer stands at device 1, one
    // for each kind of action. The last gives the key of the endpoint that is there now, the
    // Speakers at 30%, so its step goes through and gives 35%.
    const Row rows[] = {
        {"the unplugged headset's key", HeadsetId, "VOLUME:20", refused, 0},
        {"a step is guarded as a volume is", HeadsetId, "VOLUME:+5%", refused, 0},
        {"a toggle too", HeadsetId, "MUTE:TOGGLE", refused, 0},
        {"the key of the endpoint now at that number", OtherSpeakersId, "VOLUME:+5%",
         "Set VOLUME to 35%\r\nDone!\r\n", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        auto world = Desk();
        // Done before the start, so this run lists no headset at all. The playback endpoints left
        // are the two Speakers, and the one with ID {a-speakers} moves up from device 2 to device
        // 1.
        world->FindEndpoint(HeadsetId)->Active = false;
        Start(world);
        // In force only while the command runs and removed before the checks, so that neither the
        // next row nor another test is guarded by it.
        ASSERT_EQ(setenv("GAINWRIGHT_EXPECT_KEY", row.Key.c_str(), 1), 0);
        const std::string said = RunSetCommand(*Mixer, "1:0:-1", row.Action);
        unsetenv("GAINWRIGHT_EXPECT_KEY");
        EXPECT_EQ(said, row.Said);
        EXPECT_EQ(SetLevelCalls(*World), row.SetLevelCalls);
        // SetLevelCalls does not count mutes, so the refused toggle needs this check of its own.
        EXPECT_EQ(World->FindEndpoint(OtherSpeakersId)->Volume.SetMuteCalls, 0);
        Stop();
    }
}

// ---------------------------------------------------------------------------
// Following changes

// A watch over the world: the mixer component's change events as the watch
// hears them, and the listing it makes after them.
class EndpointWatch : public EndpointRun {
protected:
    void Follow() {
        // The handlers only count. They are set before FollowChanges, so an event sent by the
        // following itself would be counted too; the first check in the test below relies on that.
        Mixer->OnControlChange = [this](TObject*, int, int) { ++States; };
        Mixer->OnLineChange = [this](TObject*, int, int) { ++Shapes; };
        ASSERT_TRUE(Mixer->FollowChanges());
    }
    // The events delivered since the last call.
    std::string Heard() {
        // The events wait as posted messages until this call delivers them on the test's own
        // thread. Without it the counters would stay at zero, whatever the platform had reported.
        windowing::ProcessPostedMessages();
        const std::string heard =
            std::to_string(States) + " state, " + std::to_string(Shapes) + " shape";
        States = Shapes = 0;
        return heard;
    }
    // The listing the watch makes after an event.
    std::string Update() {
        // The devices are renewed before they are listed, as a watch does after an event. This is
        // also what brings new sessions and returning devices under watch, so a step that changes
        // one of them depends on the Update after the step before.
        Mixer->RenewDevices();
        return Listing();
    }

    int States = 0;
    int Shapes = 0;
};

TEST_F(EndpointWatch, EachCallbackFromThePlatformsThreadGivesOneEventAndTheNextListingShowsIt) {
    Start(Desk());
    // The program is in the process table from the beginning, although its session is only made in
    // a later step. Without a running process that session would not be listed.
    World->Processes.push_back(Process(6100, NotepadPath, "Notepad"));
    Follow();
    EXPECT_EQ(Heard(), "0 state, 0 shape") << "following tells of nothing";
    struct TStep {
        const char* Why;
        std::function<void(TWorld&)> Change;
        const char* Heard;
        std::string Shown;    // in the listing after it
        std::string NotShown; // not in it
    };
    // The steps build on one another, so their order matters. The mute set on SpeakersId in the
    // second step is why the new default is later shown as 50% with mute on, and Firefox is still
    // at 10% in the last step. Changes of volume or mute count as state; devices, sessions or the
    // default output coming and going count as shape.
    const TStep steps[] = {
        {"the default output's volume: its volume callback",
         [](TWorld& W) { W.SetEndpointLevel(HeadsetId, 0.6f); }, "1 state, 0 shape",
         "  Playback\n    -1 60% mute:on\n    Headset Earphone 60% mute:on\n", ""},
        {"another endpoint's mute", [](TWorld& W) { W.SetEndpointMute(SpeakersId, true); },
         "1 state, 0 shape", "[3] Speakers\n  Playback\n    -1 50% mute:on\n", ""},
        {"a session's volume: its session events",
         [](TWorld& W) { W.SetSessionLevel(HeadsetId, "firefox-instance", 0.1f); },
         "1 state, 0 shape", "    Firefox 10% mute:off\n", ""},
        {"a device unplugged: the device notifications",
         [](TWorld& W) { W.SetActive(OtherSpeakersId, false); }, "0 state, 1 shape", "",
         "Speakers 30%"},
        {"plugged in again", [](TWorld& W) { W.SetActive(OtherSpeakersId, true); },
         "0 state, 1 shape", "    Speakers 30% mute:off\n", ""},
        {"its volume: followed again since it came back",
         [](TWorld& W) { W.SetEndpointLevel(OtherSpeakersId, 0.35f); }, "1 state, 0 shape",
         "    Speakers 35% mute:off\n", ""},
        {"another default output", [](TWorld& W) { W.SetDefaultRender(SpeakersId); },
         "0 state, 1 shape", "  Playback\n    -1 50% mute:on\n    Headset Earphone", ""},
        {"a session made: its endpoint's session notification",
         [](TWorld& W) {
             W.StartSession(HeadsetId, ProgramSession("notepad-instance", NotepadPath, 6100, 0.7f));
         },
         "0 state, 1 shape", "    Notepad 70% mute:off\n", ""},
        {"the new session's volume: followed since the listing after it",
         [](TWorld& W) { W.SetSessionLevel(HeadsetId, "notepad-instance", 0.2f); },
         "1 state, 0 shape", "    Notepad 20% mute:off\n", ""},
        {"a session that expires: its state",
         [](TWorld& W) { W.ExpireSession(HeadsetId, "racer-instance"); }, "0 state, 1 shape",
         "    Firefox 10% mute:off\n    Notepad", "Racer"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Why);
        // Goes through the methods of the world that also call back, not through its fields.
        // Writing a field directly, as other tests do, would change the listing without any event.
        step.Change(*World);
        EXPECT_EQ(Heard(), step.Heard);
        const std::string listing = Update();
        if (!step.Shown.empty()) {
            EXPECT_NE(listing.find(step.Shown), std::string::npos) << listing;
        }
        // An empty text means that there is nothing to check. It has to be skipped, because
        // searching for an empty string succeeds at position 0 and the expectation would fail.
        if (!step.NotShown.empty()) {
            EXPECT_EQ(listing.find(step.NotShown), std::string::npos) << listing;
        }
        // Guards against a loop: if renewing and listing the devices raised events themselves, a
        // watch would answer its own listing with another one, without end.
        EXPECT_EQ(Heard(), "0 state, 0 shape") << "the listing itself tells of nothing";
    }
}

TEST_F(EndpointWatch, TheEndOfTheRunUnregistersEverythingOnTheAudioThread) {
    Start(Desk());
    Follow();
    // Kept past the end of the run, which lets the world go.
    const std::shared_ptr<TWorld> world = World;
    TRegistrations& followed = world->Followed;
    EXPECT_TRUE(followed.Devices);
    // One for each of the five endpoints, recording ones included, because their own lines show a
    // volume and a mute.
    EXPECT_EQ(followed.Volumes.size(), 5u);
    EXPECT_EQ(followed.Managers.size(), 3u) << "the playback endpoints' session managers";
    // The headset's game, browser and system sounds. The two sessions on the microphone are not
    // followed, in keeping with the listing, which does not show them.
    EXPECT_EQ(followed.Sessions.size(), 3u) << "the sessions of the playback endpoints";
    // Called here and not left to TearDown, so that the registrations can be looked at once the
    // run has ended. It clears World, and the later Stop in TearDown then has nothing left to
    // check.
    Stop();
    EXPECT_FALSE(followed.Listener);
    EXPECT_FALSE(followed.Devices);
    EXPECT_TRUE(followed.Volumes.empty() && followed.Managers.empty() && followed.Sessions.empty());
    // The set holds the threads of the registrations and of their removal. One entry that is not
    // the test's own thread means that both were done on the run's audio thread.
    EXPECT_EQ(followed.Threads.size(), 1u) << "registered and unregistered on one thread";
    EXPECT_EQ(followed.Threads.count(std::this_thread::get_id()), 0u);
}

} // namespace
