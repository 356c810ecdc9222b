// The alsa backend beside a sound server: PulseAudio's own ALSA control
// plugin against a private server (pactl observes), the run that finds no
// sound server and falls back to the cards, and a server that is killed or
// restarted just before a SET while a card is there to be hit by a wrong
// fallback (amixer observes it).

#include "AlsaCards.h"
#include "support/SoundServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using alsatest::Banner;
using testsupport::CrLfLines;

const std::regex FallbackLine(R"(gainwright: no sound server answered \([^()\n]+\); )"
                              R"(using the alsa mixer service instead\n)");

// No server: the run says once that it uses the cards instead, and lists
// them; with no card either, it lists nothing.
TEST(AlsaFallbackTest, NoSoundServerListsTheCards) {
    const alsatest::TAlsaHome withCard("studio");
    const testsupport::ProcessResult listing =
        testsupport::RunProcess(GW_PROGRAM, {"GET:0:0:-1"}, withCard.Environment());
    EXPECT_EQ(listing.ExitStatus, 0);
    EXPECT_TRUE(std::regex_match(listing.Stderr, FallbackLine)) << listing.Stderr;
    EXPECT_EQ(listing.Stdout,
              Banner() + CrLfLines({"[mixer:0] Studio Card", "    [group:0] Playback",
                                    alsatest::ControlLine(-1, "Master Volume", 82, "mute:off")}));

    // The client library made the runtime folder when the first run looked
    // for a server: a folder that never held a server's files is no server.
    const testsupport::ProcessResult again =
        testsupport::RunProcess(GW_PROGRAM, {"GET:0:0:-1"}, withCard.Environment());
    EXPECT_TRUE(std::filesystem::is_directory(withCard.Dir() / "run" / "pulse"));
    EXPECT_TRUE(std::regex_match(again.Stderr, FallbackLine)) << again.Stderr;
    EXPECT_EQ(again.Stdout, listing.Stdout);

    const alsatest::TAlsaHome withoutCard;
    const testsupport::ProcessResult nothing =
        testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, withoutCard.Environment());
    EXPECT_EQ(nothing.ExitStatus, 0);
    EXPECT_TRUE(std::regex_match(nothing.Stderr, FallbackLine)) << nothing.Stderr;
    EXPECT_EQ(nothing.Stdout, Banner());
}

// PulseAudio's ALSA control plugin: the default sink as Master, the default
// source as Capture.
class AlsaPulsePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server.AddSink("stereo", "Studio Monitors");
        Server.AddSource("mic", "Desk Microphone");
        Server.Pactl({"set-default-sink", "stereo"});
        Server.Pactl({"set-default-source", "mic"});
        testsupport::WriteFile(Server.Dir() / "home" / ".asoundrc", "ctl.gwpulse { type pulse }\n");
    }

    testsupport::ProcessResult Run(const std::vector<std::string>& Arguments) const {
        std::map<std::string, std::string> environment = Server.ClientEnvironment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        environment["GAINWRIGHT_ALSA_DEVICES"] = "gwpulse";
        return testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
    }
    void Set(const std::string& Target, const std::string& Action) const {
        const testsupport::ProcessResult result = Run({"SET:" + Target, Action});
        EXPECT_EQ(result.Stderr, "");
        EXPECT_NE(result.Stdout.find("Done!\r\n"), std::string::npos) << result.Stdout;
    }
    // The percent of every channel as pactl shows it, e.g. for
    // "get-sink-volume stereo".
    std::vector<int> Percents(const std::string& What, const std::string& Name) const {
        const std::string text = Server.Pactl({What, Name});
        static const std::regex percent(R"(/ +(\d+)% /)");
        std::vector<int> percents;
        for (auto match = std::sregex_iterator(text.begin(), text.end(), percent);
             match != std::sregex_iterator(); ++match)
            percents.push_back(std::stoi((*match)[1]));
        return percents;
    }
    bool Muted(const std::string& What, const std::string& Name) const {
        return Server.Pactl({What, Name}) == "Mute: yes\n";
    }

    testsupport::SoundServer Server{testsupport::ServerKind::PulseAudio};
};

TEST_F(AlsaPulsePluginTest, ListsTheServersDefaultsAndSetsThem) {
    Server.Pactl({"set-sink-volume", "stereo", "67%"});
    Server.Pactl({"set-source-volume", "mic", "30%"});
    Server.Pactl({"set-source-mute", "mic", "1"});
    const testsupport::ProcessResult listing = Run({"GET:ALL"});
    EXPECT_EQ(listing.Stderr, "");
    EXPECT_EQ(listing.Stdout,
              Banner() + CrLfLines({"[mixer:0] PulseAudio", "    [group:0] Playback",
                                    alsatest::ControlLine(-1, "Master Volume", 67, "mute:off"),
                                    "    [group:1] Capture",
                                    alsatest::ControlLine(0, "Capture", 30, "mute:on")}));

    Set("0:0:-1", "VOLUME:40");
    EXPECT_EQ(Percents("get-sink-volume", "stereo"), (std::vector<int>{40, 40}));
    Set("0:0:-1", "MUTE:ON");
    EXPECT_TRUE(Muted("get-sink-mute", "stereo"));
    Set("0:1:-1", "VOLUME:10");
    EXPECT_EQ(Percents("get-source-volume", "mic"), (std::vector<int>{10, 10}));
    Set("0:1:-1", "MUTE:OFF");
    EXPECT_FALSE(Muted("get-source-mute", "mic"));
}

// How the server goes: killed (its socket left behind, as after a crash), or
// stopped cleanly (SIGTERM: its socket removed, as by `pulseaudio -k` or a
// service manager's restart).
struct TServerStop {
    testsupport::ServerKind Kind;
    bool Clean;
};

void PrintTo(const TServerStop& Stop, std::ostream* Out) {
    *Out << testsupport::ServerKindName(Stop.Kind) << (Stop.Clean ? " stopped" : " killed");
}

// A private server with one sink, and the plugin's Studio Card as ALSA's
// default device: the card a run that went to the alsa service would set.
class ServerRestartTest : public ::testing::TestWithParam<TServerStop> {
protected:
    void SetUp() override {
        Server = std::make_unique<testsupport::SoundServer>(GetParam().Kind);
        Server->AddSink("stereo", "Studio Monitors");
        Server->SetDefaults("stereo");
        Card = Home.AmixerContents("studio");
    }

    void StopServer() const {
        if (GetParam().Clean)
            Server->Stop();
        else
            Server->Kill();
    }

    // The card's home with the server's runtime directory: the login has the
    // server and the card.
    std::map<std::string, std::string> Environment() const {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["XDG_RUNTIME_DIR"] = Server->ClientEnvironment().at("XDG_RUNTIME_DIR");
        return environment;
    }
    std::future<testsupport::ProcessResult> RunAside(const std::vector<std::string>& Arguments,
                                                     const std::string& Format = "text") const {
        std::map<std::string, std::string> environment = Environment();
        environment["GAINWRIGHT_FORMAT"] = Format;
        return std::async(std::launch::async, [Arguments, environment] {
            return testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
        });
    }
    // The default sink's loudest channel as pactl shows it, in percent.
    int DefaultSinkPercent() const {
        const nlohmann::json sinks =
            nlohmann::json::parse(Server->Pactl({"-f", "json", "list", "sinks"}));
        const std::string name = Server->Pactl({"get-default-sink"});
        for (const nlohmann::json& sink : sinks)
            if (sink.at("name").get<std::string>() + "\n" == name) {
                int loudest = 0;
                for (const auto& [channel, volume] : sink.at("volume").items())
                    loudest =
                        std::max(loudest, std::stoi(volume.at("value_percent").get<std::string>()));
                return loudest;
            }
        ADD_FAILURE() << "no default sink " << name;
        return -1;
    }

    const alsatest::TAlsaHome Home{"studio"};
    std::unique_ptr<testsupport::SoundServer> Server;
    std::map<std::string, std::string> Card; // the card as amixer showed it at the start
};

// Killed, its socket left behind, or stopped a moment ago: the server is
// still the login's, and no run goes to the card. Each run tries for the bound, then a SET changes
// nothing and a listing has no devices, with one line on standard error; in
// JSON the listing says it is cut short, and why.
TEST_P(ServerRestartTest, AStoppedServerIsNotNoServer) {
    StopServer();
    const auto start = std::chrono::steady_clock::now();
    auto set = RunAside({"SET:0:0:-1", "VOLUME:23"});
    auto json = RunAside({"SET:0:0:-1", "VOLUME:23"}, "json");
    auto listing = RunAside({"GET:ALL"}, "json");
    const testsupport::ProcessResult setRun = set.get();
    const testsupport::ProcessResult jsonRun = json.get();
    const testsupport::ProcessResult listingRun = listing.get();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(5));
    EXPECT_LT(took, std::chrono::seconds(9));

    const std::string line = "the sound server did not answer within 5 s (Connection refused)";
    EXPECT_EQ(setRun.ExitStatus, 0);
    EXPECT_EQ(setRun.Stdout,
              Banner() + CrLfLines({"Error - incorrect mixer, group or control ID"}));
    EXPECT_EQ(setRun.Stderr, "gainwright: " + line + "\n");
    EXPECT_EQ(jsonRun.Stdout, "{\"service\": \"pulse\", \"error\": \"incorrect mixer, group or "
                              "control ID\"}\r\n");
    EXPECT_EQ(listingRun.Stdout,
              "{\"service\": \"pulse\", \"mixers\": [], \"error\": \"" + line + "\"}\r\n");
    EXPECT_EQ(listingRun.Stderr, "gainwright: " + line + "\n");
    EXPECT_EQ(Home.AmixerContents("studio"), Card) << "the card was changed";
}

// Restarted a second after the SET started: the SET reaches the new server
// within the bound and sets its default sink; the card is untouched.
// pipewire-pulse takes clients before it has found PipeWire's sinks: the SET,
// having waited for the server, looks again until the server has its default
// sink. Only a restart that outlasts the bound (the default sink not there
// until 5 s after the SET started) may leave it without one, which it then
// says as the server's own answer.
TEST_P(ServerRestartTest, ASetDuringARestartReachesTheServer) {
    StopServer();
    const auto start = std::chrono::steady_clock::now();
    auto set = RunAside({"SET:0:0:-1", "VOLUME:23"}, "json");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Server->Restart({"stereo"});
    Server->WaitUntil(
        [&] {
            const std::string name = Server->Pactl({"get-default-sink"});
            return name.size() > 1 && Server->Pactl({"list", "short", "sinks"})
                                              .find("\t" + name.substr(0, name.size() - 1) +
                                                    "\t") != std::string::npos;
        },
        "the server has its default sink");
    const bool outlasted = std::chrono::steady_clock::now() - start >= std::chrono::seconds(5);
    const testsupport::ProcessResult result = set.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_EQ(result.Stderr, "");
    const nlohmann::json answer = nlohmann::json::parse(result.Stdout, nullptr, false);
    EXPECT_EQ(answer.value("service", ""), "pulse") << result.Stdout;
    if (outlasted && GetParam().Kind == testsupport::ServerKind::PipeWire &&
        answer.value("error", "") == "VOLUME is not available for this control") {
        std::cout << "the restart outlasted the bound\n";
    } else {
        EXPECT_TRUE(answer.value("done", false)) << result.Stdout;
        EXPECT_EQ(DefaultSinkPercent(), 23);
    }
    EXPECT_EQ(Home.AmixerContents("studio"), Card) << "the card was changed";
}

// pipewire-pulse restarted while no session manager runs takes clients and
// has no default sink until WirePlumber comes, a second later, and makes the
// Dummy Output the default: the SET that waited for the server looks
// again until the default sink is there, and sets it.
TEST(PipeWireStartTest, ASetThatWaitedForTheServerWaitsForItsDefaultSink) {
    testsupport::SoundServer server(testsupport::ServerKind::PipeWire, false);
    const alsatest::TAlsaHome home("studio");
    const std::map<std::string, std::string> card = home.AmixerContents("studio");
    std::map<std::string, std::string> environment = home.Environment();
    environment["XDG_RUNTIME_DIR"] = server.ClientEnvironment().at("XDG_RUNTIME_DIR");
    environment["GAINWRIGHT_FORMAT"] = "json";
    server.Kill();
    const auto start = std::chrono::steady_clock::now();
    auto set = std::async(std::launch::async, [environment] {
        return testsupport::RunProcess(GW_PROGRAM, {"SET:0:0:-1", "VOLUME:23"}, environment);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.Restart();
    // No default sink: the name pipewire-pulse gives one it does not have.
    EXPECT_EQ(server.Pactl({"get-default-sink"}), "@DEFAULT_SINK@\n");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server.StartSessionManager();
    const testsupport::ProcessResult result = set.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_EQ(result.Stderr, "");
    const nlohmann::json answer = nlohmann::json::parse(result.Stdout, nullptr, false);
    EXPECT_EQ(answer.value("service", ""), "pulse") << result.Stdout;
    EXPECT_TRUE(answer.value("done", false)) << result.Stdout;
    const std::string sink = server.Pactl({"get-default-sink"});
    EXPECT_NE(server.Pactl({"get-sink-volume", sink.substr(0, sink.size() - 1)}).find("/  23% /"),
              std::string::npos);
    EXPECT_EQ(home.AmixerContents("studio"), card) << "the card was changed";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerRestartTest,
                         ::testing::Values(TServerStop{testsupport::ServerKind::PulseAudio, false},
                                           TServerStop{testsupport::ServerKind::PulseAudio, true},
                                           TServerStop{testsupport::ServerKind::PipeWire, false},
                                           TServerStop{testsupport::ServerKind::PipeWire, true}),
                         [](const ::testing::TestParamInfo<TServerStop>& Info) {
                             return std::string(testsupport::ServerKindName(Info.param.Kind)) +
                                    (Info.param.Clean ? "Stopped" : "Killed");
                         });

} // namespace
