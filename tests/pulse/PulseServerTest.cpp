// The program against private PulseAudio and PipeWire servers, with pactl as
// the observer: what the listing shows is what pactl reports, and every kind
// of SET shows in pactl afterwards.

#include "PactlVolumes.h"
#include "platform/Names.h"
#include "platform/pulse/PulseConnection.h"
#include "support/Files.h"
#include "support/JsonCheck.h"
#include "support/PacketRelay.h"
#include "support/Process.h"
#include "support/RunChecks.h"
#include "support/SoundServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Channels keep the server's order.
using json = nlohmann::ordered_json;
using testsupport::CrLfLines;
using testsupport::ServerKind;
using testsupport::SoundServer;

std::string Banner() {
    return CrLfLines(
        {"Gainwright - Copyright (C) 2026 the Gainwright authors", std::string(60, '-')});
}

// Where the program has the ALSA backend the run goes on with it.
const std::regex NoServerLine(R"(gainwright: no sound server answered \([^()\n]+\))"
                              R"((; using the alsa mixer service instead)?\n)");

// The stream's client name is longer than a line name may be, and its cut
// falls inside a character: "\xC3\xBC" takes bytes 63 and 64.
std::string LongClientName() {
    std::string name = "Wiedergabe einer Anwendung mit langem Namen";
    name.resize(62, '.');
    return name + "\xC3\xBC"
                  "ber";
}
const std::string PlayerName = LongClientName();

using pactltest::Channels;
using pactltest::Loudest;
using pactltest::ServerPercent;

class PulseServerTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        Server = std::make_unique<SoundServer>(GetParam());
        // A description longer than a device name may be.
        Server->AddSink("stereo", "Studio Monitors Left And Right Pair");
        Server->AddSink("surround", "Surround Six", 6);
        Server->AddSource("mic", "Desk Microphone");
        Server->AddSource("line", "Line Input");
        Server->SetDefaults("stereo", "mic");
        Player = Server->StartClient(
            {"pacat", "--playback", "--client-name=" + PlayerName, "/dev/zero"});
        Server->WaitUntil(
            [this] {
                const json streams = List("sink-inputs");
                return streams.size() == 1 && streams[0].at("sink") == Sink("stereo").at("index");
            },
            "the player plays to the default sink");
    }

    json Info() const { return json::parse(Server->Pactl({"-f", "json", "info"})); }
    json List(const std::string& What) const {
        return json::parse(Server->Pactl({"-f", "json", "list", What}));
    }
    json Sink(const std::string& Name) const { return Named(List("sinks"), Name); }
    json Source(const std::string& Name) const { return Named(List("sources"), Name); }
    static json Named(const json& Objects, const std::string& Name) {
        for (const json& object : Objects)
            if (object.at("name") == Name)
                return object;
        ADD_FAILURE() << "pactl lists no " << Name;
        return json::object();
    }
    // The player's application name as pactl lists it (its JSON output
    // has no text beyond ASCII).
    std::string PlayerNameFromPactl() const {
        const std::string text = Server->Pactl({"list", "sink-inputs"});
        const std::string key = "application.name = \"";
        const std::size_t start = text.find(key);
        EXPECT_NE(start, std::string::npos);
        if (start == std::string::npos)
            return "";
        const std::size_t end = text.find("\"\n", start);
        return text.substr(start + key.size(), end - start - key.size());
    }
    json PlayerStream() const {
        const json streams = List("sink-inputs");
        EXPECT_EQ(streams.size(), 1u);
        return streams.empty() ? json::object() : streams[0];
    }

    testsupport::ProcessResult Run(const std::vector<std::string>& Arguments) const {
        return testsupport::RunProcess(GW_PROGRAM, Arguments, Server->ClientEnvironment());
    }
    // Runs and expects a clean run: status 0, nothing on standard error.
    std::string Output(const std::vector<std::string>& Arguments) const {
        return testsupport::CleanOutput(Run(Arguments));
    }
    // A SET that the server confirmed.
    void Set(const std::string& Target, const std::string& Action) const {
        testsupport::ExpectDone(Output({"SET:" + Target, Action}), "SET:" + Target + " " + Action);
    }

    // The control line the listing shows for a line pactl reports.
    static std::string ControlLine(int Control, const std::string& Name, const json& Object,
                                   const std::string& State) {
        std::string text = "        [control:" + std::string(Control >= 0 ? " " : "") +
                           std::to_string(Control) + "] " + names::CutUtf8(Name, 63);
        if (text.size() < 40)
            text.resize(40, ' ');
        const int percent = ServerPercent(Loudest(Object));
        std::string volume = std::to_string(percent);
        return text + "volume:" + std::string(3 - volume.size(), ' ') + volume + "%  " + State;
    }
    static std::string MuteState(const json& Object) {
        return Object.at("mute").get<bool>() ? "mute:on" : "mute:off";
    }

    // The listing of everything, made from what pactl reports.
    std::string ListingFromPactl() const {
        const json info = Info();
        const json sinks = List("sinks");
        json sources = json::array();
        for (const json& source : List("sources"))
            if (source.value("monitor_source", "").empty())
                sources.push_back(source);
        const json streams = List("sink-inputs");

        std::vector<std::string> lines{"[mixer:0] Default Devices", "    [group:0] Playback"};
        lines.push_back(ControlLine(-1, "Master Volume", Named(sinks, info.at("default_sink_name")),
                                    MuteState(Named(sinks, info.at("default_sink_name")))));
        const auto choices = [&](const json& Endpoints, const std::string& DefaultName) {
            int n = 0;
            for (const json& endpoint : Endpoints)
                lines.push_back(
                    ControlLine(n++, endpoint.at("description"), endpoint,
                                endpoint.at("name") == DefaultName ? "select:on" : "select:off"));
        };
        choices(sinks, info.at("default_sink_name"));
        lines.push_back("    [group:1] Recording");
        choices(sources, info.at("default_source_name"));

        int device = 1;
        const auto deviceOf = [&](const json& Endpoint, const char* Group) {
            lines.push_back("");
            lines.push_back("[mixer:" + std::to_string(device++) + "] " +
                            names::CutUtf8(Endpoint.at("description").get<std::string>(), 31));
            lines.push_back(std::string("    [group:0] ") + Group);
            lines.push_back(ControlLine(-1, "Master Volume", Endpoint, MuteState(Endpoint)));
        };
        for (const json& sink : sinks) {
            deviceOf(sink, "Playback");
            int n = 0;
            for (const json& stream : streams)
                if (stream.at("sink") == sink.at("index"))
                    lines.push_back(
                        ControlLine(n++, PlayerNameFromPactl(), stream, MuteState(stream)));
        }
        for (const json& source : sources)
            deviceOf(source, "Recording");
        return Banner() + CrLfLines(lines);
    }

    // Removes the null sink Name, as an unplug removes a device.
    void RemoveSink(const std::string& Name) const {
        std::istringstream modules(Server->Pactl({"list", "short", "modules"}));
        for (std::string line; std::getline(modules, line);)
            if (line.find("sink_name=" + Name + " ") != std::string::npos ||
                line.ends_with("sink_name=" + Name))
                Server->Pactl({"unload-module", line.substr(0, line.find('\t'))});
        Server->WaitUntil(
            [&] {
                return Server->Pactl({"list", "short", "sinks"}).find(Name + "\t") ==
                       std::string::npos;
            },
            "sink " + Name + " is gone");
    }

    std::unique_ptr<SoundServer> Server;
    pid_t Player = -1;
};

std::string KindName(const ::testing::TestParamInfo<ServerKind>& Info) {
    return testsupport::ServerKindName(Info.param);
}

TEST_P(PulseServerTest, ListingMatchesPactl) {
    // Volumes, mutes and balances of every kind of line, set by pactl.
    Server->Pactl({"set-sink-volume", "stereo", "67%"});
    Server->Pactl({"set-sink-volume", "surround", "100%", "50%", "80%", "20%", "60%", "40%"});
    Server->Pactl({"set-sink-mute", "surround", "1"});
    // 62.5%, which pactl shows as 63%, and a source above 100%.
    Server->Pactl({"set-source-volume", "mic", "40960"});
    Server->Pactl({"set-source-volume", "line", "150%"});
    const std::string player = std::to_string(PlayerStream().at("index").get<int>());
    Server->Pactl({"set-sink-input-volume", player, "33%"});
    Server->Pactl({"set-sink-input-mute", player, "1"});

    const std::string expected = ListingFromPactl();
    EXPECT_EQ(Output({"GET:ALL"}), expected);
    // pactl saw the devices set up, and the names were cut.
    EXPECT_NE(expected.find("[mixer:4] Line Input\r\n"), std::string::npos) << expected;
    EXPECT_NE(expected.find("[mixer:1] Studio Monitors Left And Right \r\n"), std::string::npos);
    EXPECT_NE(expected.find(PlayerName.substr(0, 62) + "volume: 33%  mute:on\r\n"),
              std::string::npos);
}

TEST_P(PulseServerTest, VolumeIsWhatPactlShowsBothWays) {
    for (int percent : {0, 1, 10, 33, 50, 67, 99, 100}) {
        SCOPED_TRACE(percent);
        const std::string text = std::to_string(percent);
        // Ours to pactl: the default sink, every channel.
        Set("0:0:-1", "VOLUME:" + text);
        for (std::uint32_t value : Channels(Sink("stereo")))
            EXPECT_EQ(ServerPercent(value), percent);
        // pactl to ours: the sink's own device.
        Server->Pactl({"set-sink-volume", "stereo", text + "%"});
        const std::string line = Output({"GET:1:0:-1"});
        EXPECT_NE(line.find(std::string("volume:") + std::string(3 - text.size(), ' ') + text +
                            "%  mute:off\r\n"),
                  std::string::npos)
            << line;
    }
}

TEST_P(PulseServerTest, VolumeKeepsTheBalance) {
    Server->Pactl({"set-sink-volume", "surround", "100%", "50%", "80%", "20%", "60%", "40%"});
    const std::vector<std::uint32_t> before = Channels(Sink("surround"));
    Set("2:0:-1", "VOLUME:40");
    const std::vector<std::uint32_t> after = Channels(Sink("surround"));
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(ServerPercent(after[0]), 40);
    for (std::size_t c = 0; c < after.size(); ++c) {
        const double wanted = static_cast<double>(before[c]) * after[0] / before[0];
        EXPECT_NEAR(after[c], wanted, 1.0) << "channel " << c;
    }
}

TEST_P(PulseServerTest, MuteOfSinkSourceAndStream) {
    Set("0:0:-1", "MUTE:ON");
    EXPECT_TRUE(Sink("stereo").at("mute").get<bool>());
    EXPECT_FALSE(Sink("surround").at("mute").get<bool>());
    Set("1:0:-1", "MUTE:OFF");
    EXPECT_FALSE(Sink("stereo").at("mute").get<bool>());

    Set("0:1:-1", "MUTE:ON");
    EXPECT_TRUE(Source("mic").at("mute").get<bool>());
    EXPECT_FALSE(Source("line").at("mute").get<bool>());

    Set("1:0:0", "MUTE:ON");
    EXPECT_TRUE(PlayerStream().at("mute").get<bool>());
    EXPECT_FALSE(Sink("stereo").at("mute").get<bool>());
    Set("1:0:0", "MUTE:OFF");
    EXPECT_FALSE(PlayerStream().at("mute").get<bool>());
}

TEST_P(PulseServerTest, StreamVolume) {
    Set("1:0:0", "VOLUME:50");
    for (std::uint32_t value : Channels(PlayerStream()))
        EXPECT_EQ(ServerPercent(value), 50);
    EXPECT_EQ(ServerPercent(Loudest(Sink("stereo"))), 100);
}

TEST_P(PulseServerTest, SelectMakesTheDefault) {
    Set("0:0:1", "SELECT");
    EXPECT_EQ(Info().at("default_sink_name"), "surround");
    Set("0:1:1", "SELECT");
    EXPECT_EQ(Info().at("default_source_name"), "line");
    // The own lines follow the defaults.
    Server->Pactl({"set-sink-volume", "surround", "20%"});
    Server->Pactl({"set-source-volume", "line", "30%"});
    const std::string listing = Output({"GET:0"});
    EXPECT_NE(listing.find("[control:-1] Master Volume      volume: 20%  mute:off\r\n"
                           "        [control: 0] Studio Monitors Left And Right Pairvolume:100%  "
                           "select:off\r\n"
                           "        [control: 1] Surround Six       volume: 20%  select:on\r\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("[control: 1] Line Input         volume: 30%  select:on\r\n"),
              std::string::npos)
        << listing;
    Set("0:1:-1", "VOLUME:10");
    EXPECT_EQ(ServerPercent(Loudest(Source("line"))), 10);
}

TEST_P(PulseServerTest, AboveFullListsTheTruePercentAndOnlyAVolumeChangesIt) {
    Server->Pactl({"set-sink-volume", "stereo", "153%"});
    EXPECT_NE(Output({"GET:1:0:-1"}).find("volume:153%  mute:off"), std::string::npos);
    const auto stereoPercents = [this] {
        std::vector<int> percents;
        for (std::uint32_t value : Channels(Sink("stereo")))
            percents.push_back(ServerPercent(value));
        return percents;
    };
    Set("1:0:-1", "MUTE:ON");
    EXPECT_TRUE(Sink("stereo").at("mute").get<bool>());
    EXPECT_EQ(stereoPercents(), (std::vector<int>{153, 153}));
    Set("0:0:1", "SELECT");
    Set("0:0:0", "SELECT");
    EXPECT_EQ(Info().at("default_sink_name"), "stereo");
    EXPECT_EQ(stereoPercents(), (std::vector<int>{153, 153}));
    Set("0:0:-1", "VOLUME:100");
    EXPECT_EQ(stereoPercents(), (std::vector<int>{100, 100}));
}

// Steps and toggles (GAINWRIGHT_ACTIONS=extended) on the current output,
// device 0's own line, with pactl observing; within 0 to 100% a step lands
// where pactl's own relative change lands from the same state.
TEST_P(PulseServerTest, StepsAndTogglesAsPactlSeesThem) {
    std::map<std::string, std::string> environment = Server->ClientEnvironment();
    environment["GAINWRIGHT_ACTIONS"] = "extended";
    const auto run = [&environment](const std::string& Target, const std::string& Action) {
        return testsupport::CleanOutput(
            testsupport::RunProcess(GW_PROGRAM, {"SET:" + Target, Action}, environment));
    };
    const auto percents = [this](const json& Object) {
        std::vector<int> shown;
        for (std::uint32_t value : Channels(Object))
            shown.push_back(ServerPercent(value));
        return shown;
    };
    struct Row {
        const char* Why;
        const char* From; // pactl's volume of the default sink
        const char* Step;
        int Result;
        bool AsPactl; // pactl's own +N% / -N% gives the same (it does not stop at 100%)
    };
    const Row rows[] = {
        {"98% + 5 gives 100 (pactl gives 103)", "98%", "+5", 100, false},
        {"3% - 5 gives 0", "3%", "-5", 0, true},
        {"a step up", "40%", "+5", 45, true},
        {"62.5% (pactl's 63%) steps from 63", "40960", "+5", 68, false},
        {"N of 0", "40%", "+0", 40, true},
        {"above 100% a step up leaves it", "153%", "+5", 153, false},
        {"above 100% a step down starts from there", "153%", "-5", 148, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        Server->Pactl({"set-sink-volume", "stereo", row.From});
        if (row.AsPactl) {
            Server->Pactl({"set-sink-volume", "@DEFAULT_SINK@", std::string(row.Step) + "%"});
            EXPECT_EQ(percents(Sink("stereo")), (std::vector<int>{row.Result, row.Result}));
            Server->Pactl({"set-sink-volume", "stereo", row.From});
        }
        const std::vector<std::uint32_t> before = Channels(Sink("stereo"));
        const std::string output = run("0:0:-1", std::string("VOLUME:") + row.Step + "%");
        EXPECT_NE(output.find("Set VOLUME to " + std::to_string(row.Result) + "%\r\nDone!\r\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(percents(Sink("stereo")), (std::vector<int>{row.Result, row.Result}));
        // A step that leaves the percent leaves the volume as it was, not
        // even trimmed to the whole percent.
        if (row.Result == ServerPercent(before[0])) {
            EXPECT_EQ(Channels(Sink("stereo")), before);
        }
    }

    // A line whose channels differ keeps its balance.
    Server->Pactl({"set-sink-volume", "surround", "100%", "50%", "80%", "20%", "60%", "40%"});
    const std::vector<std::uint32_t> before = Channels(Sink("surround"));
    run("2:0:-1", "VOLUME:-10%");
    const std::vector<std::uint32_t> after = Channels(Sink("surround"));
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(ServerPercent(after[0]), 90);
    for (std::size_t c = 0; c < after.size(); ++c)
        EXPECT_NEAR(after[c], static_cast<double>(before[c]) * after[0] / before[0], 1.0) << c;

    // Toggles of the current output and of a stream, as pactl sees them.
    EXPECT_NE(run("0:0:-1", "MUTE:TOGGLE").find("Set MUTE to ON\r\nDone!"), std::string::npos);
    EXPECT_TRUE(Sink("stereo").at("mute").get<bool>());
    EXPECT_NE(run("0:0:-1", "MUTE:TOGGLE").find("Set MUTE to OFF\r\nDone!"), std::string::npos);
    EXPECT_FALSE(Sink("stereo").at("mute").get<bool>());
    Server->Pactl({"set-sink-mute", "@DEFAULT_SINK@", "toggle"});
    EXPECT_NE(run("0:0:-1", "MUTE:TOGGLE").find("Set MUTE to OFF\r\nDone!"), std::string::npos);
    EXPECT_FALSE(Sink("stereo").at("mute").get<bool>());
    EXPECT_NE(run("1:0:0", "MUTE:TOGGLE").find("Set MUTE to ON\r\nDone!"), std::string::npos);
    EXPECT_TRUE(PlayerStream().at("mute").get<bool>());
    EXPECT_FALSE(Sink("stereo").at("mute").get<bool>());
    // A default-sink choice has no mute of its own to toggle.
    EXPECT_NE(run("0:0:0", "MUTE:TOGGLE").find("Error - MUTE is not available for this control"),
              std::string::npos);
}

TEST_P(PulseServerTest, AMonitorAsTheDefaultSourceIsDeviceZerosRecordingLine) {
    Server->Pactl({"set-default-source", "stereo.monitor"});
    Server->WaitUntil([this] { return Info().at("default_source_name") == "stereo.monitor"; },
                      "the monitor is the default source");
    Set("0:1:-1", "VOLUME:30");
    EXPECT_EQ(ServerPercent(Loudest(Source("stereo.monitor"))), 30);
    EXPECT_EQ(ServerPercent(Loudest(Source("mic"))), 100);
    // Monitors stay out of the source lines, and neither input is chosen.
    const std::string listing = Output({"GET:0:1"});
    EXPECT_EQ(listing.find("Monitor"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("select:on"), std::string::npos) << listing;
}

TEST_P(PulseServerTest, ControlCharactersInOtherProgramsNamesShowAsBlanks) {
    Server->StartClient(
        {"pacat", "--playback", "--client-name=Evil\nName\x1B[2J\x7F!", "/dev/zero"});
    Server->WaitUntil([this] { return List("sink-inputs").size() == 2; }, "two players play");
    const std::string listing = Output({"GET:1:0"});
    EXPECT_NE(listing.find("] Evil Name [2J !"), std::string::npos) << listing;
    EXPECT_EQ(listing.find('\x1B'), std::string::npos);
    // Every line is one of the listing's own.
    std::size_t lines = 0;
    for (std::size_t at = listing.find("\r\n"); at != std::string::npos;
         at = listing.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(lines));
}

// GAINWRIGHT_FORMAT=json on a real server: the document agrees with the text
// listing of the same state, keys are the servers' names, names are whole,
// and a SET with the listing's numbers changes what pactl shows.
TEST_P(PulseServerTest, JsonAgreesWithTheTextAndKeysAreTheServersNames) {
    // A program name with control characters, quotes, a backslash and UTF-8.
    const std::string oddName = "Odd\n\"Player\" \\ \x1B[2J\x7F caf\xC3\xA9";
    Server->StartClient({"pacat", "--playback", "--client-name=" + oddName, "/dev/zero"});
    Server->WaitUntil([this] { return List("sink-inputs").size() == 2; }, "two players play");
    Server->Pactl({"set-sink-volume", "stereo", "67%"});
    Server->Pactl({"set-sink-mute", "surround", "1"});
    Server->Pactl({"set-source-volume", "line", "150%"});

    const auto run = [this](const std::vector<std::string>& Arguments, const char* Format) {
        std::map<std::string, std::string> environment = Server->ClientEnvironment();
        environment["GAINWRIGHT_FORMAT"] = Format;
        return testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
    };
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"GET:ALL"}, {"GET:0"}, {"GET:0:1:-1"}, {"GET:2"}}) {
        SCOPED_TRACE(arguments[0]);
        const testsupport::ProcessResult text = run(arguments, "text");
        const testsupport::ProcessResult document = run(arguments, "json");
        EXPECT_EQ(document.ExitStatus, 0);
        EXPECT_EQ(document.Stderr, text.Stderr);
        EXPECT_EQ(testsupport::JsonOutputProblems(document.Stdout, text.Stdout), "")
            << document.Stdout << "\n"
            << text.Stdout;
    }

    const json listing = json::parse(run({"GET:ALL"}, "json").Stdout);
    const json& defaults = listing.at("mixers").at(0);
    EXPECT_EQ(defaults.at("key"), "defaults");
    EXPECT_EQ(defaults.at("groups").at(0).at("controls").at(0).at("key"), "stereo")
        << "the own line is the default sink";
    EXPECT_EQ(defaults.at("groups").at(1).at("controls").at(0).at("key"), "mic");
    const json& stereo = listing.at("mixers").at(1);
    EXPECT_EQ(stereo.at("key"), "stereo");
    EXPECT_EQ(stereo.at("name"), "Studio Monitors Left And Right Pair") << "whole, not cut";
    EXPECT_EQ(stereo.at("groups").at(0).at("controls").at(0).at("volume"), 67);
    std::set<std::string> streamKeys;
    std::set<std::string> streamNames;
    for (const json& control : stereo.at("groups").at(0).at("controls"))
        if (control.at("control") != -1) {
            streamKeys.insert(control.at("key").get<std::string>());
            streamNames.insert(control.at("name").get<std::string>());
        }
    std::set<std::string> pactlKeys;
    for (const json& stream : List("sink-inputs"))
        pactlKeys.insert("sink-input:" + std::to_string(stream.at("index").get<int>()));
    EXPECT_EQ(streamKeys, pactlKeys);
    EXPECT_TRUE(streamNames.count(oddName)) << "the program's name whole, control characters too";
    EXPECT_TRUE(streamNames.count(PlayerName)) << "not cut to 63 bytes";
    EXPECT_EQ(listing.at("mixers").at(4).at("key"), "line");
    EXPECT_EQ(listing.at("mixers").at(4).at("groups").at(0).at("controls").at(0).at("volume"), 150);

    // Found by its key, set with the listing's numbers; the answer names it.
    const testsupport::ProcessResult set = run({"SET:2:0:-1", "VOLUME:40"}, "json");
    EXPECT_EQ(set.Stdout,
              "{\"service\": \"pulse\", \"set\": {\"mixer\": 2, \"group\": 0, \"control\": -1, "
              "\"name\": \"Master Volume\", \"key\": \"surround\", \"volume\": 40}, "
              "\"done\": true}\r\n");
    EXPECT_EQ(ServerPercent(Loudest(Sink(listing.at("mixers").at(2).at("key")))), 40);
}

// What a run asks of the server, one line a request, from the trace.
std::vector<std::string> Requests(const std::filesystem::path& Trace) {
    std::vector<std::string> requests;
    std::istringstream text(testsupport::ReadFile(Trace));
    for (std::string line; std::getline(text, line);)
        if (line.rfind("pulse: ", 0) == 0)
            requests.push_back(line.substr(7, line.find(' ', 7) - 7));
    return requests;
}

TEST_P(PulseServerTest, OneLookARunAndAWriteAsksOnlyWhatChanged) {
    testsupport::TempDir dir;
    const std::filesystem::path trace = dir.Path() / "trace.txt";
    const auto traced = [&](const std::vector<std::string>& Arguments) {
        std::filesystem::remove(trace);
        std::map<std::string, std::string> environment = Server->ClientEnvironment();
        environment["GAINWRIGHT_TRACE"] = trace.string();
        const testsupport::ProcessResult result =
            testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
        EXPECT_EQ(result.ExitStatus, 0);
        EXPECT_EQ(result.Stderr, "");
        return Requests(trace);
    };
    using Lines = std::vector<std::string>;
    // Each round trip ends in a wait for its answers.
    const auto trip = [](Lines Requests) {
        Requests.push_back("wait");
        return Requests;
    };
    const auto plus = [](Lines Head, const Lines& Tail) {
        Head.insert(Head.end(), Tail.begin(), Tail.end());
        return Head;
    };
    const Lines devices = {"get_server_info", "get_sink_info_list", "get_source_info_list"};
    const Lines streams = {"get_sink_input_info_list", "get_source_output_info_list"};
    const Lines look = plus({"connect"}, trip(devices));
    const Lines wholeLook = plus({"connect"}, trip(plus(devices, streams)));
    struct Row {
        const char* Why;
        std::vector<std::string> Arguments;
        Lines Asked;
    };
    Server->Pactl({"set-sink-volume", "stereo", "40%"});
    const Row rows[] = {
        {"a listing of everything: one look, the streams in it", {"GET:ALL"}, wholeLook},
        {"device 0 needs no streams", {"GET:0"}, look},
        {"a new volume on device 0: the volume",
         {"SET:0:0:-1", "VOLUME:50"},
         plus(look, trip({"set_volume"}))},
        {"the volume the line holds: nothing", {"SET:0:0:-1", "VOLUME:50"}, look},
        {"a mute: no volume", {"SET:1:0:-1", "MUTE:ON"}, plus(wholeLook, trip({"set_mute"}))},
        {"a stream's mute", {"SET:1:0:0", "MUTE:ON"}, plus(wholeLook, trip({"set_mute"}))},
        {"a select: only the default",
         {"SET:0:0:1", "SELECT"},
         plus(look, trip({"set_default_sink"}))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        EXPECT_EQ(traced(row.Arguments), row.Asked);
    }
    EXPECT_EQ(ServerPercent(Loudest(Sink("stereo"))), 50);
    EXPECT_TRUE(Sink("stereo").at("mute").get<bool>());
    EXPECT_EQ(Info().at("default_sink_name"), "surround");
}

// A run on the server loads libpulse and not alsa-lib, which only the
// fallback needs.
TEST_P(PulseServerTest, ARunOnTheServerLoadsNoAlsaLib) {
    std::map<std::string, std::string> environment = Server->ClientEnvironment();
    environment["LD_DEBUG"] = "files";
    const testsupport::ProcessResult run =
        testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment);
    EXPECT_NE(run.Stdout.find("[mixer:1]"), std::string::npos) << run.Stdout;
    EXPECT_NE(run.Stderr.find("file=libpulse.so.0"), std::string::npos);
    EXPECT_EQ(run.Stderr.find("libasound"), std::string::npos);
}

// A server that is running but stopped (SIGSTOP) takes the connection and
// says nothing: it is given up at the bound with one line, and the run does
// not go to ALSA, whose default device would lead to the same server. On the
// alsa service, ALSA's default device is PulseAudio's plugin, which waits
// for that server: the run's only device, it ends the run at the bound with
// one line.
TEST_P(PulseServerTest, StoppedServerIsGivenUpWithinTheBoundWithoutFallingBack) {
    struct TFrozen {
        SoundServer& Server;
        explicit TFrozen(SoundServer& Server) : Server(Server) { Server.Freeze(); }
        ~TFrozen() { Server.Thaw(); }
    };
    struct Row {
        const char* Why;
        const char* Service;
        std::string Stderr;
        int Status;
        std::string Stdout;
    };
    const Row rows[] = {
        {"the default service: the server, left out", "",
         "gainwright: the sound server did not answer within 5 s\n", 0, Banner()},
        {"the alsa service: ALSA's default device, PulseAudio's plugin, ends the run", "alsa",
         "gainwright: ALSA control device \"default\" did not answer within 5 s\n", 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        std::map<std::string, std::string> environment = Server->ClientEnvironment();
        environment["GAINWRIGHT_SERVICE"] = row.Service;
        environment["GAINWRIGHT_ALSA_DEVICES"] = "default";
        testsupport::ProcessResult result;
        const auto start = std::chrono::steady_clock::now();
        {
            const TFrozen frozen(*Server);
            result = testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::seconds(5));
        EXPECT_LT(took, std::chrono::milliseconds(8000));
        EXPECT_EQ(result.ExitStatus, row.Status);
        EXPECT_EQ(result.Stdout, row.Stdout);
        EXPECT_EQ(result.Stderr, row.Stderr);
    }
    // Once it answers again the run lists it.
    EXPECT_NE(Output({"GET:0"}).find("[mixer:0] Default Devices\r\n"), std::string::npos);
}

// A write the server does not answer within the bound is not called done,
// and the reason says that it may still take effect, which it then does.
TEST_P(PulseServerTest, AWriteTheServerDoesNotAnswerMayStillTakeEffect) {
    for (const auto& [name, value] : Server->ClientEnvironment())
        ::setenv(name.c_str(), value.c_str(), 1);
    pulse::Connection connection(std::chrono::milliseconds(500));
    ASSERT_TRUE(connection.Connect()) << connection.Problem();
    pulse::Snapshot seen;
    std::string problem;
    ASSERT_TRUE(connection.FetchDevices(seen, problem)) << problem;
    pulse::Change change;
    change.What = pulse::Change::Kind::Mute;
    change.Target = {pulse::ObjectKind::Sink, Sink("stereo").at("index").get<std::uint32_t>()};
    change.Mute = true;
    Server->Freeze();
    const tree::TResult result = connection.Apply(change);
    Server->Thaw();
    EXPECT_FALSE(result.Done);
    EXPECT_EQ(result.Problem,
              "the sound server did not answer within 500 ms; the change may still take effect");
    // PulseAudio still carries out what it was asked; pipewire-pulse drops
    // the requests of a client that has gone.
    if (GetParam() == ServerKind::PulseAudio)
        Server->WaitUntil([this] { return Sink("stereo").at("mute").get<bool>(); },
                          "the mute takes effect");
}

// A sink unplugged after a script's listing: its numbers lead to the next
// device now. The key the listing gave stops the SET there, and the device
// that did not move is set by its new numbers and its key.
TEST_P(PulseServerTest, AGuardedSetChangesOnlyTheControlItsKeyNames) {
    std::map<std::string, std::string> environment = Server->ClientEnvironment();
    environment["GAINWRIGHT_FORMAT"] = "json";
    const json before =
        json::parse(testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment).Stdout);
    ASSERT_EQ(before.at("mixers").at(1).at("key"), "stereo");
    Server->Pactl({"set-sink-volume", "surround", "80%"});
    RemoveSink("stereo");
    const json after =
        json::parse(testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment).Stdout);
    ASSERT_EQ(after.at("mixers").at(1).at("key"), "surround") << "the next device moved up";

    const struct {
        std::string Key;
        bool Done;
        int Surround; // its percent afterwards, as pactl shows it
        const char* Why;
    } rows[] = {
        {"stereo", false, 80, "the unplugged sink's numbers lead to another sink"},
        {"surround", true, 23, "the sink at those numbers now, named by its key"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Why);
        environment["GAINWRIGHT_EXPECT_KEY"] = row.Key;
        const testsupport::ProcessResult set =
            testsupport::RunProcess(GW_PROGRAM, {"SET:1:0:-1", "VOLUME:23"}, environment);
        EXPECT_EQ(set.ExitStatus, 0);
        EXPECT_EQ(set.Stderr, "");
        EXPECT_EQ(set.Stdout,
                  "{\"service\": \"pulse\", \"set\": {\"mixer\": 1, \"group\": 0, \"control\": "
                  "-1, \"name\": \"Master Volume\", \"key\": \"surround\", \"volume\": 23}, " +
                      std::string(row.Done ? "\"done\": true"
                                           : "\"error\": \"the target is no longer the control "
                                             "GAINWRIGHT_EXPECT_KEY names\"") +
                      "}\r\n");
        EXPECT_EQ(ServerPercent(Loudest(Sink("surround"))), row.Surround);
    }
}

// A sink removed between a run's look and its write: the server refuses
// the write and says why, and so does the run.
TEST_P(PulseServerTest, AWriteToASinkRemovedSinceTheLookSaysWhy) {
    for (const auto& [name, value] : Server->ClientEnvironment())
        ::setenv(name.c_str(), value.c_str(), 1);
    pulse::Connection connection(std::chrono::seconds(5));
    ASSERT_TRUE(connection.Connect()) << connection.Problem();
    pulse::Snapshot seen;
    std::string problem;
    ASSERT_TRUE(connection.FetchDevices(seen, problem)) << problem;
    const std::uint32_t index = Sink("surround").at("index").get<std::uint32_t>();
    RemoveSink("surround");
    pulse::Change change;
    change.What = pulse::Change::Kind::Mute;
    change.Target = {pulse::ObjectKind::Sink, index};
    change.Mute = true;
    const tree::TResult result = connection.Apply(change);
    EXPECT_FALSE(result.Done);
    EXPECT_EQ(result.Problem, "the sound server has no sink " + std::to_string(index) +
                                  " any more: it was removed");
}

// The program started by this process whose executable is Program; -1
// while there is none.
pid_t ChildRunning(const std::filesystem::path& Program) {
    const std::filesystem::path program = std::filesystem::canonical(Program);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::istringstream children(testsupport::ReadFile(task.path() / "children"));
        for (pid_t child = 0; children >> child;)
            if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) ==
                program)
                return child;
    }
    return -1;
}

// Whether the process is inside an open() (the trace's, of a FIFO with no
// reader).
bool Opening(pid_t Process) {
    std::istringstream call(testsupport::ReadFile("/proc/" + std::to_string(Process) + "/syscall"));
    long number = -1;
    return call >> number && number == SYS_openat;
}

// A sink removed while the SET runs, after its look and before its write
// (the run held at its trace, a FIFO, as it is about to write): the run says
// why the device refused the change on standard error, as the other refusals
// do.
TEST_P(PulseServerTest, ASetOnASinkRemovedWhileItRunsSaysWhy) {
    std::map<std::string, std::string> environment = Server->ClientEnvironment();
    environment["GAINWRIGHT_FORMAT"] = "json";
    const json devices =
        json::parse(testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment).Stdout);
    int mixer = -1;
    for (const json& device : devices.at("mixers"))
        if (device.at("groups").at(0).at("key") == "surround")
            mixer = device.at("mixer").get<int>();
    ASSERT_GE(mixer, 0) << devices.dump();
    const std::uint32_t index = Sink("surround").at("index").get<std::uint32_t>();

    testsupport::TempDir dir;
    const std::filesystem::path trace = dir.Path() / "trace";
    ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);
    environment.erase("GAINWRIGHT_FORMAT");
    environment["GAINWRIGHT_TRACE"] = trace.string();
    auto set = std::async(std::launch::async, [environment, mixer] {
        return testsupport::RunProcess(GW_PROGRAM,
                                       {"SET:" + std::to_string(mixer) + ":0:-1", "MUTE:ON"},
                                       environment, testsupport::OutputSink::Captured, 20);
    });
    // The run's trace, a line at a time: each line is read while the run is
    // held opening the FIFO and the server is stopped, so that a run past the
    // look's wait cannot go on to its write before the test lets it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto held = [&] {
        pid_t run = -1;
        while ((run = ChildRunning(GW_PROGRAM)) < 0 || !Opening(run)) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    };
    std::string traced;
    while (traced.find("pulse: wait\n") == std::string::npos) {
        ASSERT_TRUE(held()) << "the run is not held at its trace: " << traced;
        Server->Freeze();
        const int reader = open(trace.c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        char buffer[4096];
        for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
            traced.append(buffer, static_cast<std::size_t>(got));
        close(reader);
        Server->Thaw();
    }
    ASSERT_EQ(traced.find("pulse: set_"), std::string::npos) << traced;
    // The look answered, the run is held at the trace of its write.
    ASSERT_TRUE(held()) << "the run is not held at its write: " << traced;
    RemoveSink("surround");
    // Let go: the FIFO read and written, so no open blocks.
    const int keeper = open(trace.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(keeper, 0);
    const testsupport::ProcessResult result = set.get();
    char buffer[4096];
    for (ssize_t got; (got = read(keeper, buffer, sizeof buffer)) > 0;)
        traced.append(buffer, static_cast<std::size_t>(got));
    close(keeper);
    EXPECT_NE(traced.find("pulse: set_mute sink " + std::to_string(index) + " 1\n"),
              std::string::npos)
        << traced;
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stdout,
              Banner() + CrLfLines({"[mixer:" + std::to_string(mixer) + "] Surround Six",
                                    "    [group:0] Playback", "        [control:-1] Master Volume",
                                    "Set MUTE to ON", "Error - the device refused the change"}));
    EXPECT_EQ(result.Stderr, "gainwright: the sound server has no sink " + std::to_string(index) +
                                 " any more: it was removed\n");
}

// A server restarting: a connection made to persist is made again when it
// drops before the server listed anything, and reaches the new server; with
// no server coming back it gives up at the bound and says the server
// refused it.
TEST_P(PulseServerTest, APersistentConnectionOutlastsARestart) {
    for (const auto& [name, value] : Server->ClientEnvironment())
        ::setenv(name.c_str(), value.c_str(), 1);
    pulse::Connection restarted(std::chrono::seconds(5));
    ASSERT_TRUE(restarted.Connect(true)) << restarted.Problem();
    Server->Kill();
    pulse::Connection refused(std::chrono::seconds(2));
    EXPECT_FALSE(refused.Connect(true));
    EXPECT_EQ(refused.Problem(), "timed out after 2 s");
    pulse::Snapshot seen;
    std::string problem;
    EXPECT_FALSE(refused.FetchDevices(seen, problem));
    EXPECT_EQ(problem, "the sound server did not answer within 2 s (Connection refused)");

    Server->Restart({"stereo"});
    EXPECT_TRUE(restarted.FetchDevices(seen, problem)) << problem;
    EXPECT_FALSE(seen.Sinks.empty());
}

// A connection that drops in the middle of the run's look, after the server
// has sent its own description and its sinks: dropped once (a restart just
// then), the run connects again and lists what the server has; dropped every
// time, the listing is cut short and says so (on standard error, and in the
// JSON document, which must not pass for a machine without devices), and a
// SET changes nothing. Dropped as the answer to a write comes, the server
// has made the change: the run says it may have, not that it was refused.
// The relay stands between the program and the real server and closes the
// connection right after a whole packet.
TEST_P(PulseServerTest, AConnectionDroppedInTheMiddleOfARunIsSaid) {
    // The server's answers passed on before the drop: to the
    // authentication, to the client's name, to the server information, to
    // the sink list. The connection goes when the next one comes.
    constexpr int AnswersBeforeDrop = 4;
    const std::filesystem::path socket = Server->Dir() / "run" / "pulse" / "native";
    // Every answer on the socket, where the relay sees it.
    const testsupport::TempDir config;
    testsupport::WriteFile(config / "client.conf", "enable-shm = no\n");
    const auto through = [&](const testsupport::PacketRelay& Relay,
                             const std::vector<std::string>& Arguments,
                             const std::string& Format = "text") {
        std::map<std::string, std::string> environment = Server->ClientEnvironment();
        environment["PULSE_SERVER"] = "unix:" + Relay.Path().string();
        environment["PULSE_CLIENTCONFIG"] = (config / "client.conf").string();
        environment["GAINWRIGHT_FORMAT"] = Format;
        std::filesystem::remove(config / "trace.txt");
        environment["GAINWRIGHT_TRACE"] = (config / "trace.txt").string();
        return testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
    };
    const std::string whole = Output({"GET:ALL"});
    {
        const testsupport::PacketRelay once(socket, AnswersBeforeDrop, 1);
        const testsupport::ProcessResult result = through(once, {"GET:ALL"});
        EXPECT_EQ(once.Dropped(), 1);
        EXPECT_EQ(once.Taken(), 2);
        EXPECT_EQ(result.ExitStatus, 0);
        EXPECT_EQ(result.Stderr, "");
        EXPECT_EQ(result.Stdout, whole);
    }

    const testsupport::PacketRelay always(socket, AnswersBeforeDrop, 1000);
    const std::string line = "the sound server stopped answering (Connection terminated)";
    const testsupport::ProcessResult text = through(always, {"GET:ALL"});
    // The drop fell within the look: each connection was asked for every
    // list, and answered only some.
    const std::vector<std::string> look = {"connect",
                                           "get_server_info",
                                           "get_sink_info_list",
                                           "get_source_info_list",
                                           "get_sink_input_info_list",
                                           "get_source_output_info_list",
                                           "wait"};
    std::vector<std::string> twice = look;
    twice.insert(twice.end(), look.begin(), look.end());
    EXPECT_EQ(Requests(config / "trace.txt"), twice);
    EXPECT_EQ(text.ExitStatus, 0);
    EXPECT_EQ(text.Stdout, Banner());
    EXPECT_EQ(text.Stderr, "gainwright: " + line + "\n");
    const testsupport::ProcessResult document = through(always, {"GET:ALL"}, "json");
    EXPECT_EQ(document.Stdout,
              "{\"service\": \"pulse\", \"mixers\": [], \"error\": \"" + line + "\"}\r\n");
    EXPECT_EQ(document.Stderr, "gainwright: " + line + "\n");
    EXPECT_EQ(testsupport::JsonOutputProblems(document.Stdout), "");

    const json before = Sink("stereo");
    const testsupport::ProcessResult set = through(always, {"SET:0:0:-1", "VOLUME:23"});
    EXPECT_EQ(set.Stdout, Banner() + CrLfLines({"Error - incorrect mixer, group or control ID"}));
    EXPECT_EQ(Sink("stereo").at("volume"), before.at("volume"));
    // Every run connected twice: the drop of a first connection may be a
    // restart.
    EXPECT_EQ(always.Taken(), 6);

    // The answers a SET gets before the one to its write: the two of the
    // connection's start and one a request of its look.
    const testsupport::PacketRelay passing(socket, 0, 0);
    through(passing, {"SET:0:0:-1", "VOLUME:23"});
    std::vector<std::string> requests = Requests(config / "trace.txt");
    std::erase_if(requests, [](const std::string& Request) {
        return Request == "connect" || Request == "wait";
    });
    ASSERT_EQ(requests.back(), "set_volume");
    const testsupport::PacketRelay noAnswer(socket, 2 + static_cast<int>(requests.size()) - 1, 1);
    const testsupport::ProcessResult written = through(noAnswer, {"SET:0:0:-1", "VOLUME:31"});
    EXPECT_EQ(noAnswer.Dropped(), 1);
    EXPECT_EQ(written.Stdout,
              Banner() + CrLfLines({"[mixer:0] Default Devices", "    [group:0] Playback",
                                    "        [control:-1] Master Volume", "Set VOLUME to 31%",
                                    "Error - the device refused the change"}));
    EXPECT_EQ(written.Stderr, "gainwright: " + line + "; the change may have taken effect\n");
    EXPECT_EQ(ServerPercent(Loudest(Sink("stereo"))), 31);
}

TEST_P(PulseServerTest, TwoHundredFiftySixSinksListCompletely) {
    Server->AddSinks("many", 254);
    const json sinks = List("sinks");
    ASSERT_EQ(sinks.size(), 256u);
    const testsupport::ProcessResult result = Run({"GET:ALL"});
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stderr, "");
    // Device 0, every sink, and the two sources.
    EXPECT_NE(result.Stdout.find("[mixer:258] Line Input\r\n"), std::string::npos);
    EXPECT_NE(result.Stdout.find("] many253\r\n"), std::string::npos);
    EXPECT_EQ(result.Stdout.find("] \r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseServerTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire), KindName);

// A server without the usual devices.
class SparseServerTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(SparseServerTest, NoDeviceWithoutEndpointsAndNoPlaybackControlsWithoutASink) {
    SoundServer server(GetParam());
    const auto run = [&server](const std::vector<std::string>& Arguments) {
        const testsupport::ProcessResult result =
            testsupport::RunProcess(GW_PROGRAM, Arguments, server.ClientEnvironment());
        EXPECT_EQ(result.ExitStatus, 0);
        EXPECT_EQ(result.Stderr, "");
        return result.Stdout;
    };
    // Nothing to serve: no device, device 0 included.
    EXPECT_EQ(run({"GET:ALL"}), Banner());

    // A source alone: Playback has no line to stand for.
    server.AddSource("mic", "Desk Microphone");
    server.WaitUntil([&server] { return server.Pactl({"get-default-source"}) == "mic\n"; },
                     "the source is the default");
    EXPECT_EQ(run({"GET:0"}),
              Banner() + CrLfLines({"[mixer:0] Default Devices", "    [group:0] Playback",
                                    "        [control:-1] Master Volume      volume:n/a  mute:n/a",
                                    "    [group:1] Recording",
                                    "        [control: 0] Desk Microphone    volume:100%  "
                                    "select:on"}));
    EXPECT_EQ(run({"SET:0:0:-1", "VOLUME:40"}),
              Banner() + CrLfLines({"[mixer:0] Default Devices", "    [group:0] Playback",
                                    "        [control:-1] Master Volume",
                                    "Error - VOLUME is not available for this control"}));
}

// PulseAudio only: pipewire-pulse lists a sink of its own, "Dummy Output",
// whenever it has no other, so it is never without one.
INSTANTIATE_TEST_SUITE_P(Servers, SparseServerTest, ::testing::Values(ServerKind::PulseAudio),
                         KindName);

// PipeWire without its session manager has no defaults and refuses to set
// one: the program says the change was refused, and standard error the
// server's reason.
TEST(RefusedChangeTest, ASelectThatPipeWireRefusesIsNotDone) {
    SoundServer server(ServerKind::PipeWire, false);
    server.AddSink("stereo", "Studio Monitors");
    const testsupport::ProcessResult result =
        testsupport::RunProcess(GW_PROGRAM, {"SET:0:0:0", "SELECT"}, server.ClientEnvironment());
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stderr, "gainwright: the sound server refused to make sink stereo the default "
                             "(Not supported)\n");
    EXPECT_EQ(result.Stdout,
              Banner() + CrLfLines({"[mixer:0] Default Devices", "    [group:0] Playback",
                                    "        [control: 0] Studio Monitors", "Set SELECT to ON",
                                    "Error - the device refused the change"}));
    EXPECT_NE(server.Pactl({"get-default-sink"}), "stereo\n");
}

// A virtual sink shares its volume with its master: its stream into the
// master has a volume the server shows but lets no client set. The line is
// listed with that volume, and a VOLUME on it is not available rather than
// a change the server refuses. PulseAudio only: it is what marks such a
// stream so.
TEST(ReadOnlyStreamTest, AStreamWhoseVolumeFollowsItsSinkIsListedAndNotSet) {
    SoundServer server(ServerKind::PulseAudio);
    server.AddSink("stereo", "Studio Monitors");
    server.Pactl({"load-module", "module-virtual-sink", "sink_name=shared", "master=stereo"});
    const auto sharedStream = [&server] {
        const json streams = json::parse(server.Pactl({"-f", "json", "list", "sink-inputs"}));
        return streams.size() == 1 ? streams[0] : json::object();
    };
    server.WaitUntil([&sharedStream] { return !sharedStream().empty(); },
                     "the virtual sink plays into its master");
    const std::vector<std::uint32_t> before = Channels(sharedStream());

    const auto run = [&server](const std::vector<std::string>& Arguments) {
        return testsupport::CleanOutput(
            testsupport::RunProcess(GW_PROGRAM, Arguments, server.ClientEnvironment()));
    };
    const std::string listed = run({"GET:1:0:0"});
    const std::string percent = std::to_string(ServerPercent(Loudest(sharedStream())));
    EXPECT_NE(listed.find("volume:" + std::string(3 - percent.size(), ' ') + percent + "%"),
              std::string::npos)
        << listed;

    // Scripts are told so before they try: the volume cannot be written,
    // the mute can.
    std::map<std::string, std::string> environment = server.ClientEnvironment();
    environment["GAINWRIGHT_FORMAT"] = "json";
    const json stream = json::parse(
        testsupport::RunProcess(GW_PROGRAM, {"GET:1:0:0"}, environment).Stdout, nullptr, false);
    ASSERT_TRUE(stream.is_object());
    EXPECT_EQ(stream["mixers"][0]["groups"][0]["controls"][0]["writable"],
              json({{"volume", false}, {"mute", true}}));

    const std::string set = run({"SET:1:0:0", "VOLUME:30"});
    const std::string tail =
        CrLfLines({"Set VOLUME to 30%", "Error - VOLUME is not available for this control"});
    ASSERT_GE(set.size(), tail.size());
    EXPECT_EQ(set.substr(set.size() - tail.size()), tail) << set;
    EXPECT_EQ(Channels(sharedStream()), before);
}

// PipeWire passes descriptions through as they come, broken UTF-8 and
// control characters included: every listed name is made safe, and one of
// which nothing would show is listed by its key.
TEST(UnsafeNamesTest, PipeWireDescriptionsAreListedSafely) {
    SoundServer server(ServerKind::PipeWire, false);
    struct Row {
        const char* Why;
        std::string Description;
        std::string Shown; // empty: the sink's key
    };
    const Row rows[] = {
        {"a raw 0x9B, the 8-bit CSI",
         "Studio\x9B"
         "2J Monitors",
         "Studio?2J Monitors"},
        {"forty 0x80 bytes, each broken, cut to the field", std::string(40, '\x80'),
         std::string(31, '?')},
        {"U+0085, a C1 control", "Next\u0085Line", "Next Line"},
        {"U+2028, the line separator", "Line\u2028Separated", "Line Separated"},
        {"U+202E, the right-to-left override", "\u202EReversed", " Reversed"},
        {"nothing that shows", "\u2028\u202E\u0085", ""},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r)
        server.AddSink("unsafe" + std::to_string(r), rows[r].Description);
    const json sinks = json::parse(server.Pactl({"-f", "json", "list", "sinks"}));
    const testsupport::ProcessResult listing =
        testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, server.ClientEnvironment());
    EXPECT_EQ(listing.ExitStatus, 0);
    EXPECT_EQ(listing.Stderr, "");
    // No line carries a control or a broken character.
    for (const std::string& line : testsupport::SplitLines(listing.Stdout))
        EXPECT_EQ(names::ShownUtf8(line.substr(0, line.size() - 1)) + "\r", line);
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(rows[r].Why);
        std::string key;
        for (const json& sink : sinks)
            if (sink.at("name") == "unsafe" + std::to_string(r))
                key = "sink:" + std::to_string(sink.at("index").get<unsigned>());
        ASSERT_FALSE(key.empty());
        const std::string shown = rows[r].Shown.empty() ? key : rows[r].Shown;
        EXPECT_NE(listing.Stdout.find("] " + shown + "\r\n"), std::string::npos) << listing.Stdout;
    }
}

// No server at all: the runtime directory holds no socket.
TEST(NoSoundServerTest, SaysSoOnceAndListsNoDevices) {
    testsupport::TempDir dir;
    const std::map<std::string, std::string> environment = {
        {"XDG_RUNTIME_DIR", dir.Path().string()}, {"HOME", dir.Path().string()}};
    const auto start = std::chrono::steady_clock::now();
    const testsupport::ProcessResult listing =
        testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(listing.ExitStatus, 0);
    EXPECT_EQ(listing.Stdout, Banner());
    EXPECT_TRUE(std::regex_match(listing.Stderr, NoServerLine)) << listing.Stderr;

    const testsupport::ProcessResult set =
        testsupport::RunProcess(GW_PROGRAM, {"SET:0:0:-1", "VOLUME:40"}, environment);
    EXPECT_EQ(set.ExitStatus, 0);
    EXPECT_EQ(set.Stdout, Banner() + CrLfLines({"Error - incorrect mixer, group or control ID"}));
    EXPECT_TRUE(std::regex_match(set.Stderr, NoServerLine)) << set.Stderr;
}

} // namespace

// PipeWire passes a description's bytes through whether they are UTF-8 or
// not: the JSON document stays valid, each such byte a U+FFFD, and agrees
// with the text listing.
TEST(InvalidUtf8Test, APipeWireDescriptionThatIsNotUtf8StillGivesValidJson) {
    SoundServer server(ServerKind::PipeWire);
    server.AddSink("raw", "Raw \x9B"
                          "31m \x80\x80 end");
    std::map<std::string, std::string> environment = server.ClientEnvironment();
    const testsupport::ProcessResult text =
        testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment);
    environment["GAINWRIGHT_FORMAT"] = "json";
    const testsupport::ProcessResult document =
        testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment);
    EXPECT_EQ(document.ExitStatus, 0);
    EXPECT_EQ(testsupport::JsonOutputProblems(document.Stdout, text.Stdout), "")
        << document.Stdout << "\n"
        << text.Stdout;
    const json listing = json::parse(document.Stdout);
    bool found = false;
    for (const json& device : listing.at("mixers"))
        if (device.at("key") == "raw") {
            found = true;
            EXPECT_EQ(device.at("name"), "Raw \xEF\xBF\xBD"
                                         "31m \xEF\xBF\xBD\xEF\xBF\xBD end");
        }
    EXPECT_TRUE(found) << document.Stdout;
}
