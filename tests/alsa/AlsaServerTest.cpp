// The alsa backend beside a sound server: PulseAudio's own ALSA control
// plugin against a private server (pactl observes), and the run that finds
// no sound server and falls back to the cards.

#include "AlsaCards.h"
#include "support/SoundServer.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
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

} // namespace
