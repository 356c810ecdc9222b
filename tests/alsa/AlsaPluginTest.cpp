// The program over ALSA cards that the tests' control plugin presents,
// through the real alsa-lib, with amixer -M as the observer: the listing
// shows what amixer shows, and every SET shows in amixer afterwards.

#include "AlsaCards.h"
#include "support/RunChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using alsatest::Banner;
using alsatest::ControlLine;
using alsatest::Loudest;
using alsatest::MuteState;
using alsatest::RearItem;
using alsatest::SelectState;
using alsatest::TAlsaHome;
using alsatest::TAmixerControl;
using testsupport::CrLfLines;

class AlsaPluginTest : public ::testing::Test {
protected:
    testsupport::ProcessResult Run(const std::vector<std::string>& Arguments,
                                   const std::string& Devices = "studio,desk,laptop") const {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        if (!Devices.empty())
            environment["GAINWRIGHT_ALSA_DEVICES"] = Devices;
        return testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
    }
    // Runs and expects a clean run: status 0, nothing on standard error.
    std::string Output(const std::vector<std::string>& Arguments,
                       const std::string& Devices = "studio,desk,laptop") const {
        return testsupport::CleanOutput(Run(Arguments, Devices));
    }
    // A SET that the card took.
    void Set(const std::string& Target, const std::string& Action,
             const std::string& Devices = "studio,desk,laptop") const {
        testsupport::ExpectDone(Output({"SET:" + Target, Action}, Devices),
                                "SET:" + Target + " " + Action);
    }
    TAmixerControl Amixer(const std::string& Device, const std::string& Name,
                          unsigned Index = 0) const {
        return Home.Amixer(Device, Name, Index);
    }
    // A playback line with the volume and the switch of its element.
    std::string PlaybackLine(int Control, const std::string& Device, const std::string& Name,
                             unsigned Index = 0, const std::string& Shown = "") const {
        const TAmixerControl control = Amixer(Device, Name, Index);
        const std::string shown = Control == -1 ? "Master Volume" : Shown.empty() ? Name : Shown;
        return ControlLine(Control, shown, Loudest(control.Playback), MuteState(control.Playback));
    }
    // A capture line with its capture switch as a mute.
    std::string CaptureLine(int Control, const std::string& Device, const std::string& Name) const {
        const TAmixerControl control = Amixer(Device, Name);
        return ControlLine(Control, Name, Loudest(control.Capture), MuteState(control.Capture));
    }
    // A capture line chosen by its capture switch.
    std::string SwitchLine(int Control, const std::string& Device, const std::string& Name) const {
        const TAmixerControl control = Amixer(Device, Name);
        return ControlLine(Control, Name, Loudest(control.Capture), SelectState(control.Capture));
    }

    TAlsaHome Home;
};

TEST_F(AlsaPluginTest, ListingMatchesAmixer) {
    const std::string item = Amixer("laptop", "Input Source").Item;
    const auto itemState = [&item](const std::string& Item) {
        return item == Item ? "select:on" : "select:off";
    };
    const std::string expected =
        Banner() +
        CrLfLines({
            "[mixer:0] Studio Card",
            "    [group:0] Playback",
            PlaybackLine(-1, "studio", "Master"),
            PlaybackLine(0, "studio", "Headphone"),
            PlaybackLine(1, "studio", "Speaker"),
            PlaybackLine(2, "studio", "PCM"),
            PlaybackLine(3, "studio", "Mic"),
            PlaybackLine(4, "studio", "Mic", 1, "Mic 1"),
            PlaybackLine(5, "studio", "Beep"),
            "    [group:1] Capture",
            SwitchLine(0, "studio", "Line"),
            SwitchLine(1, "studio", "CD"),
            SwitchLine(2, "studio", "Mic"),
            CaptureLine(3, "studio", "Capture"),
            "",
            "[mixer:1] Desk",
            "    [group:0] Playback",
            PlaybackLine(-1, "desk", "PCM"),
            PlaybackLine(0, "desk", "PCM"),
            PlaybackLine(1, "desk", "Aux\tIn", 0, "Aux In"),
            "    [group:1] Capture",
            SwitchLine(0, "desk", "Line"),
            SwitchLine(1, "desk", "Mic"),
            "",
            "[mixer:2] Laptop",
            "    [group:0] Playback",
            // Headphone and Speaker side by side, nothing over them.
            ControlLine(-1, "Master Volume", -1, "mute:n/a"),
            PlaybackLine(0, "laptop", "Headphone"),
            PlaybackLine(1, "laptop", "Speaker"),
            PlaybackLine(2, "laptop", "Mic Boost"),
            "    [group:1] Capture",
            ControlLine(0, "Internal Mic", -1, itemState("Internal Mic")),
            ControlLine(1, "Mic", Loudest(Amixer("laptop", "Mic").Capture), itemState("Mic")),
            ControlLine(2, RearItem, -1, itemState(RearItem)),
            CaptureLine(3, "laptop", "Capture"),
        });
    EXPECT_EQ(Output({"GET:ALL"}), expected);
    // amixer saw the cards as made: unbalanced channels, switches off and on.
    EXPECT_NE(expected.find("Master Volume      volume: 82%  mute:off"), std::string::npos)
        << expected;
    EXPECT_NE(expected.find("Speaker            volume:n/a  mute:on"), std::string::npos);
    EXPECT_NE(expected.find("Mic                volume:n/a  select:on"), std::string::npos);
    EXPECT_EQ(item, "Internal Mic");
}

// Each kind of scale, at percents between the steps of the coarse ones: a
// SET writes the step that `amixer -M sset <percent>%` writes, and the
// listing then shows the percent amixer shows.
TEST_F(AlsaPluginTest, VolumeWritesTheStepAmixerWrites) {
    struct Row {
        std::string Target;
        std::string Device;
        std::string Name;
        unsigned Index;
        bool Capture;
        const char* Why;
    };
    const Row rows[] = {
        {"0:0:-1", "studio", "Master", 0, false, "loudness, a muting bottom"},
        {"0:0:0", "studio", "Headphone", 0, false, "31 raw steps"},
        {"0:0:2", "studio", "PCM", 0, false, "fine dB steps"},
        {"0:0:4", "studio", "Mic", 1, false, "200 raw steps, mono"},
        {"0:0:5", "studio", "Beep", 0, false, "15 steps linear in dB"},
        {"0:1:0", "studio", "Line", 0, true, "a capture volume"},
        {"2:1:1", "laptop", "Mic", 0, true, "the volume of an item: 3 steps of 10 dB"},
        {"2:0:2", "laptop", "Mic Boost", 0, false, "a volume of no direction"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        const auto side = [&row](const TAmixerControl& Control) {
            return row.Capture ? Control.Capture : Control.Playback;
        };
        // Level channels, as amixer writes them.
        Home.AmixerSet(row.Device, row.Name, {"0%"}, row.Index);
        for (int percent : {1, 10, 33, 50, 67, 99, 100, 0}) {
            SCOPED_TRACE(percent);
            const std::string text = std::to_string(percent);
            Set(row.Target, "VOLUME:" + text);
            const TAmixerControl ours = Amixer(row.Device, row.Name, row.Index);
            Home.AmixerSet(row.Device, row.Name, {text + "%"}, row.Index);
            const TAmixerControl theirs = Amixer(row.Device, row.Name, row.Index);
            EXPECT_EQ(side(ours).Raw, side(theirs).Raw);
            const std::string line = Output({"GET:" + row.Target});
            const std::string shown = std::to_string(Loudest(side(theirs)));
            EXPECT_NE(line.find("volume:" + std::string(3 - shown.size(), ' ') + shown + "%"),
                      std::string::npos)
                << line;
        }
    }
    // The coarse scales hold the nearest step, which shows as another
    // percent.
    EXPECT_EQ(Loudest(Amixer("studio", "Beep").Playback), 0);
    Set("0:0:5", "VOLUME:33");
    EXPECT_EQ(Loudest(Amixer("studio", "Beep").Playback), 33);
    Set("0:0:5", "VOLUME:50");
    EXPECT_EQ(Amixer("studio", "Beep").Playback.Raw, std::vector<long>{8});
}

TEST_F(AlsaPluginTest, VolumeKeepsTheBalance) {
    // Master holds 82% left and 46% right.
    Set("0:0:-1", "VOLUME:40");
    std::vector<int> master = Amixer("studio", "Master").Playback.Percent;
    ASSERT_EQ(master.size(), 2u);
    EXPECT_EQ(master[0], 40);
    EXPECT_NEAR(master[1], 46.0 * 40 / 82, 1);
    Set("0:0:-1", "VOLUME:100");
    master = Amixer("studio", "Master").Playback.Percent;
    EXPECT_EQ(master[0], 100);
    EXPECT_NEAR(master[1], 46.0 * 100 / 82, 1);
}

TEST_F(AlsaPluginTest, MuteIsTheSwitch) {
    Set("0:0:-1", "MUTE:ON");
    EXPECT_EQ(Amixer("studio", "Master").Playback.On, (std::vector<bool>{false, false}));
    // A switch without a volume.
    Set("0:0:1", "MUTE:OFF");
    EXPECT_EQ(Amixer("studio", "Speaker").Playback.On, std::vector<bool>{true});
    // The playback switch of an element that records too.
    Set("0:0:3", "MUTE:OFF");
    const TAmixerControl mic = Amixer("studio", "Mic");
    EXPECT_EQ(mic.Playback.On, (std::vector<bool>{true, true}));
    EXPECT_EQ(mic.Capture.On, (std::vector<bool>{true, true}));
    // The Capture element's switch is the recording group's mute.
    Set("0:1:-1", "MUTE:ON");
    EXPECT_EQ(Amixer("studio", "Capture").Capture.On, (std::vector<bool>{false, false}));
    Set("2:1:-1", "MUTE:OFF");
    EXPECT_EQ(Amixer("laptop", "Capture").Capture.On, (std::vector<bool>{true, true}));

    // What an element does not have.
    EXPECT_EQ(Output({"SET:0:0:2", "MUTE:ON"}),
              Banner() + CrLfLines({"[mixer:0] Studio Card", "    [group:0] Playback",
                                    "        [control: 2] PCM",
                                    "Error - MUTE is not available for this control"}));
    EXPECT_EQ(Output({"SET:0:0:1", "VOLUME:40"}),
              Banner() + CrLfLines({"[mixer:0] Studio Card", "    [group:0] Playback",
                                    "        [control: 1] Speaker",
                                    "Error - VOLUME is not available for this control"}));
}

TEST_F(AlsaPluginTest, SelectChoosesTheRecordingSource) {
    // Exclusive switches: the card clears the others.
    Set("0:1:1", "SELECT");
    EXPECT_EQ(Amixer("studio", "CD").Capture.On, (std::vector<bool>{true, true}));
    EXPECT_EQ(Amixer("studio", "Mic").Capture.On, (std::vector<bool>{false, false}));
    EXPECT_EQ(Amixer("studio", "Line").Capture.On, (std::vector<bool>{false, false}));
    // Switches of their own: the others stay as they are.
    Set("1:1:0", "SELECT");
    EXPECT_EQ(Amixer("desk", "Line").Capture.On, std::vector<bool>{true});
    EXPECT_EQ(Amixer("desk", "Mic").Capture.On, (std::vector<bool>{true, true}));
    // The enumerated source takes the item.
    Set("2:1:2", "SELECT");
    EXPECT_EQ(Amixer("laptop", "Input Source").Item, RearItem);
    const std::string listing = Output({"GET:2:1"});
    EXPECT_NE(listing.find("[control: 0] Internal Mic       volume:n/a  select:off\r\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("ckseite         volume:n/a  select:on\r\n"), std::string::npos)
        << listing;
}

TEST_F(AlsaPluginTest, ListedDevicesInTheirOrderEachOnce) {
    const testsupport::ProcessResult result =
        Run({"GET:ALL", "VOLUME:0"}, " laptop, missing,,studio ,laptop");
    EXPECT_EQ(result.ExitStatus, 0);
    std::vector<std::string> mixers;
    for (const std::string& line : testsupport::SplitLines(result.Stdout))
        if (line.rfind("[mixer:", 0) == 0)
            mixers.push_back(line);
    EXPECT_EQ(mixers, (std::vector<std::string>{"[mixer:0] Laptop\r", "[mixer:1] Studio Card\r"}));
    EXPECT_EQ(result.Stderr, "gainwright: ALSA control device \"missing\" cannot be opened (No "
                             "such file or directory)\n");
}

// Without a list: ALSA's default control device, named after its card, is
// device 0; this machine has no card after it.
TEST(AlsaDefaultDeviceTest, DeviceZeroIsTheDefaultCard) {
    const TAlsaHome home("laptop");
    std::map<std::string, std::string> environment = home.Environment();
    environment["GAINWRIGHT_SERVICE"] = "alsa";
    const testsupport::ProcessResult listing =
        testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment);
    EXPECT_EQ(listing.Stderr, "");
    EXPECT_EQ(listing.Stdout.substr(0, Banner().size() + 18), Banner() + "[mixer:0] Laptop\r\n");
    EXPECT_EQ(listing.Stdout.find("[mixer:1]"), std::string::npos) << listing.Stdout;

    const testsupport::ProcessResult set =
        testsupport::RunProcess(GW_PROGRAM, {"SET:0:0:0", "VOLUME:40"}, environment);
    EXPECT_NE(set.Stdout.find("Done!"), std::string::npos) << set.Stdout;
    EXPECT_EQ(home.Amixer("laptop", "Headphone").Playback.Percent, (std::vector<int>{40, 40}));
}

// A client library is loaded by the runs of its backend, and by no other:
// a run does not pay for loading what it does not use.
TEST_F(AlsaPluginTest, ClientLibrariesAreLoadedOnlyByTheirBackend) {
    const auto loaded = [this](const std::map<std::string, std::string>& Service) {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_ALSA_DEVICES"] = "studio";
        environment["LD_DEBUG"] = "files";
        for (const auto& [name, value] : Service)
            environment[name] = value;
        const testsupport::ProcessResult run =
            testsupport::RunProcess(GW_PROGRAM, {"GET:0"}, environment);
        EXPECT_NE(run.Stdout.find("[mixer:0]"), std::string::npos) << run.Stdout;
        std::string libraries;
        for (const char* library : {"libasound.so.2", "libpulse.so.0"})
            if (run.Stderr.find(std::string("file=") + library) != std::string::npos)
                libraries += std::string(libraries.empty() ? "" : " ") + library;
        return libraries;
    };
    EXPECT_EQ(loaded({{"GAINWRIGHT_SERVICE", "simulated"},
                      {"GAINWRIGHT_DEVICES", GW_FIXTURES "/card.json"}}),
              "");
    // This machine's ALSA configuration asks whether a PulseAudio server
    // runs, through libpulse: only alsa-lib is the backend's own.
    EXPECT_EQ(loaded({{"GAINWRIGHT_SERVICE", "alsa"}}).rfind("libasound.so.2", 0), 0u);
}

} // namespace

namespace {

// Elements the card shows but does not let change are listed as they are,
// and a SET on them is not available, nothing written.
TEST_F(AlsaPluginTest, ReadOnlyElementsAreListedAndNotAvailable) {
    EXPECT_EQ(Output({"GET:0"}, "quirks"), Banner() + CrLfLines({
                                                          "[mixer:0] Quirks",
                                                          "    [group:0] Playback",
                                                          PlaybackLine(-1, "quirks", "Master"),
                                                          PlaybackLine(0, "quirks", "Clip"),
                                                          PlaybackLine(1, "quirks", "Peak"),
                                                          "    [group:1] Capture",
                                                          SwitchLine(0, "quirks", "Mic"),
                                                          SwitchLine(1, "quirks", "Aux"),
                                                          CaptureLine(2, "quirks", "Capture"),
                                                      }));
    struct Row {
        std::string Target;
        std::string Action;
        std::string Control;
        const char* Why;
    };
    const Row rows[] = {
        {"0:0:1", "VOLUME:10", "[control: 1] Peak", "a meter's volume"},
        {"0:0:0", "MUTE:ON", "[control: 0] Clip", "a read-only playback switch"},
        {"0:1:1", "SELECT", "[control: 1] Aux", "a read-only capture switch in the selection"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        const std::map<std::string, std::string> before = Home.AmixerContents("quirks");
        const std::string word = row.Action.substr(0, row.Action.find(':'));
        const std::string set = word == "VOLUME" ? "Set VOLUME to 10%"
                                : word == "MUTE" ? "Set MUTE to ON"
                                                 : "Set SELECT to ON";
        EXPECT_EQ(Output({"SET:" + row.Target, row.Action}, "quirks"),
                  Banner() + CrLfLines({"[mixer:0] Quirks",
                                        row.Target[2] == '0' ? "    [group:0] Playback"
                                                             : "    [group:1] Capture",
                                        "        " + row.Control, set,
                                        "Error - " + word + " is not available for this control"}));
        EXPECT_EQ(Home.AmixerContents("quirks"), before);
    }
}

// In JSON each line says which of its values can be written, so that a
// script need not try a SET: exactly those a SET does not find "not
// available". A read-only item of the selection among writable ones says so
// itself, where the selection as a whole can change.
TEST_F(AlsaPluginTest, JsonSaysWhichValuesCanBeWritten) {
    std::map<std::string, std::string> environment = Home.Environment();
    environment["GAINWRIGHT_SERVICE"] = "alsa";
    environment["GAINWRIGHT_ALSA_DEVICES"] = "quirks";
    environment["GAINWRIGHT_FORMAT"] = "json";
    const testsupport::ProcessResult run =
        testsupport::RunProcess(GW_PROGRAM, {"GET:0"}, environment);
    const nlohmann::json listing = nlohmann::json::parse(run.Stdout, nullptr, false);
    ASSERT_TRUE(listing.is_object()) << run.Stdout << run.Stderr;
    const nlohmann::json& groups = listing["mixers"][0]["groups"];
    struct Row {
        int Group;
        int Control;
        std::string Name;
        nlohmann::json Writable;
        const char* Why;
    };
    const Row rows[] = {
        {0, -1, "Master Volume", {{"volume", true}, {"mute", true}}, "the main element"},
        {0, 0, "Clip", {{"volume", false}, {"mute", false}}, "a read-only switch, no volume"},
        {0, 1, "Peak", {{"volume", false}, {"mute", false}}, "a meter: a read-only volume"},
        {1,
         -1,
         "Capture",
         {{"volume", true}, {"mute", true}},
         "the capture group's own line: the Capture element, named so"},
        {1, 0, "Mic", {{"volume", true}, {"select", true}}, "a capture switch that can change"},
        {1,
         1,
         "Aux",
         {{"volume", false}, {"select", false}},
         "a read-only capture switch in a selection that can change"},
        {1, 2, "Capture", {{"volume", true}, {"mute", true}}, "a converter's switch as a mute"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        const nlohmann::json& controls = groups[row.Group]["controls"];
        ASSERT_GT(controls.size(), static_cast<std::size_t>(row.Control + 1));
        const nlohmann::json& line = controls[static_cast<std::size_t>(row.Control + 1)];
        EXPECT_EQ(line["control"], row.Control);
        EXPECT_EQ(line["name"], row.Name);
        EXPECT_EQ(line["writable"], row.Writable);
    }
}

// A write is left out only when every channel already holds what it asks:
// a stereo switch on in one channel shows as on, and MUTE:OFF turns the
// other on; an input source whose channels name different items takes the
// item shown on every channel. A VOLUME leaves the switches as they are.
TEST_F(AlsaPluginTest, WritesReachEveryChannel) {
    Set("0:0:-1", "VOLUME:50", "quirks");
    EXPECT_EQ(Amixer("quirks", "Master").Playback.On, (std::vector<bool>{true, false}));

    struct Row {
        std::string Device;
        std::string Target;
        std::string Action;
        std::string Element;
        bool Capture;
        std::vector<bool> On;
        const char* Why;
    };
    const Row rows[] = {
        {"quirks", "0:0:-1", "MUTE:OFF", "Master", false, {true, true}, "a playback switch"},
        {"quirks", "0:1:2", "MUTE:OFF", "Capture", true, {true, true}, "a capture switch as mute"},
        {"quirks", "0:1:0", "SELECT", "Mic", true, {true, true}, "a capture switch selected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        Set(row.Target, row.Action, row.Device);
        const TAmixerControl control = Amixer(row.Device, row.Element);
        EXPECT_EQ(row.Capture ? control.Capture.On : control.Playback.On, row.On);
    }

    // Internal Mic on the left, Mic on the right: Internal Mic is shown.
    ASSERT_NE(Output({"GET:0:1"}, "codec").find("Internal Mic       volume:n/a  select:on"),
              std::string::npos);
    Set("0:1:0", "SELECT", "codec");
    const testsupport::ProcessResult items = testsupport::RunProcess(
        GW_AMIXER, {"-D", "codec", "sget", "Input Source"}, Home.Environment());
    EXPECT_NE(items.Stdout.find("  Item0: 'Internal Mic'\n  Item1: 'Internal Mic'\n"),
              std::string::npos)
        << items.Stdout;
}

// A USB headset's main line is Headset's playback side, what the user hears
// in the earpiece: its VOLUME and MUTE go to Headset Playback, as amixer
// shows, and the Sidetone (the microphone fed back) stays as it was.
TEST_F(AlsaPluginTest, AHeadsetsMainLineIsWhatTheEarpiecePlays) {
    const std::string listing = Output({"GET:0:0"}, "headset");
    EXPECT_EQ(listing, Banner() + CrLfLines({"[mixer:0] USB Headset", "    [group:0] Playback",
                                             PlaybackLine(-1, "headset", "Headset"),
                                             PlaybackLine(0, "headset", "Sidetone"),
                                             PlaybackLine(1, "headset", "Headset")}));
    const TAmixerControl sidetone = Amixer("headset", "Sidetone");
    Set("0:0:-1", "VOLUME:30", "headset");
    EXPECT_EQ(Amixer("headset", "Headset").Playback.Percent, (std::vector<int>{30, 30}));
    Set("0:0:-1", "MUTE:ON", "headset");
    EXPECT_EQ(MuteState(Amixer("headset", "Headset").Playback), "mute:on");
    const TAmixerControl after = Amixer("headset", "Sidetone");
    EXPECT_EQ(after.Playback.Raw, sidetone.Playback.Raw);
    EXPECT_EQ(after.Playback.On, sidetone.Playback.On);
    // Its capture side is the microphone, in the capture group.
    const TAmixerControl microphone = Amixer("headset", "Headset");
    EXPECT_EQ(Output({"GET:0:1"}, "headset"),
              Banner() + CrLfLines({"[mixer:0] USB Headset", "    [group:1] Capture",
                                    ControlLine(0, "Headset", Loudest(microphone.Capture),
                                                SelectState(microphone.Capture))}));
}

// An item that one channel of the source does not take is a refused change,
// not "Done!".
TEST_F(AlsaPluginTest, AChannelRefusingTheItemIsARefusedChange) {
    EXPECT_EQ(Output({"SET:0:1:0", "SELECT"}, "faulty"),
              Banner() + CrLfLines({"[mixer:0] Faulty", "    [group:1] Capture",
                                    "        [control: 0] Internal Mic", "Set SELECT to ON",
                                    "Error - the device refused the change"}));
}

} // namespace

namespace {

// Two control devices of different cards under one name list with what
// tells them apart; JSON gives the same names, and each device's key.
TEST_F(AlsaPluginTest, DevicesOfOneNameAreToldApart) {
    const std::filesystem::path dir = Home.Dir().Path();
    testsupport::WriteFile(dir / ".asoundrc", testsupport::ReadFile(dir / ".asoundrc") +
                                                  "ctl.studio2 { type gwtest file \"" +
                                                  (dir / "studio.card").string() + "\" }\n");
    std::vector<std::string> mixers;
    for (const std::string& line :
         testsupport::SplitLines(Output({"GET:ALL"}, "studio,desk,studio2")))
        if (line.rfind("[mixer:", 0) == 0)
            mixers.push_back(line);
    EXPECT_EQ(mixers,
              (std::vector<std::string>{"[mixer:0] Studio Card (studio)\r", "[mixer:1] Desk\r",
                                        "[mixer:2] Studio Card (studio2)\r"}));
    std::map<std::string, std::string> environment = Home.Environment();
    environment["GAINWRIGHT_SERVICE"] = "alsa";
    environment["GAINWRIGHT_ALSA_DEVICES"] = "studio,studio2";
    environment["GAINWRIGHT_FORMAT"] = "json";
    const std::string document =
        testsupport::CleanOutput(testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment));
    EXPECT_NE(document.find("\"name\": \"Studio Card (studio2)\", \"key\": \"studio2\""),
              std::string::npos)
        << document;
}

// Devices of cards whose names and device names would list alike: every
// device lists under a name of its own, in the text and in JSON alike, and
// the run ends (device names alike in their first 15 bytes once looped
// for good looking for a number that was cut off).
TEST_F(AlsaPluginTest, EveryDeviceListsUnderANameOfItsOwn) {
    const std::filesystem::path dir = Home.Dir().Path();
    struct Row {
        std::vector<std::pair<std::string, std::string>> Devices; // device, card name
        std::vector<std::string> Names;                           // as the text lists them
        const char* Why;
    };
    std::vector<std::pair<std::string, std::string>> many;
    std::vector<std::string> manyNames;
    for (int i = 0; i < 12; ++i) {
        many.emplace_back("softvol_speakers_" + std::to_string(i), "USB Audio Class 2.0 Interface");
        manyNames.push_back(i == 0 ? "USB Audio Cla (softvol_speaker)"
                                   : "USB Audio Cla (softvol_spea" +
                                         std::string(i + 1 < 10 ? "k " : " ") +
                                         std::to_string(i + 1) + ")");
    }
    const Row rows[] = {
        {{{"softvol_speakers_left", "Foo"}, {"softvol_speakers_right", "Foo"}},
         {"Foo (softvol_speakers_left)", "Foo (softvol_speakers_right)"},
         "device names alike in their first 15 bytes over cards of one short name"},
        {{{"softvol_speakers_left", "HDA Intel PCH Analog"},
          {"softvol_speakers_right", "HDA Intel PCH Analog"}},
         {"HDA Intel PCH (softvol_speaker)", "HDA Intel PCH (softvol_speak 2)"},
         "the same over a long name: the second numbered"},
        {many, manyNames, "twelve devices of one name, numbered"},
        {{{"replaced", "Foo\xef\xbf\xbd"}, {"broken", "Foo\xff"}},
         {"Foo\xef\xbf\xbd (replaced)", "Foo? (broken)"},
         "a real U+FFFD beside a byte that is no text: one string in JSON"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        std::string devices;
        std::string configuration = testsupport::ReadFile(dir / ".asoundrc");
        for (const auto& [device, card] : row.Devices) {
            const std::filesystem::path file = dir / (device + ".card");
            testsupport::WriteFile(file, "card|" + card +
                                             "\nint|0|2|0|31|-|20,20|Master Playback Volume\n");
            configuration += "ctl." + device + " { type gwtest file \"" + file.string() + "\" }\n";
            devices += (devices.empty() ? "" : ",") + device;
        }
        testsupport::WriteFile(dir / ".asoundrc", configuration);
        std::vector<std::string> texts;
        for (const std::string& line : testsupport::SplitLines(Output({"GET:ALL"}, devices)))
            if (line.rfind("[mixer:", 0) == 0)
                texts.push_back(
                    line.substr(line.find("] ") + 2, line.size() - line.find("] ") - 3));
        EXPECT_EQ(texts, row.Names);
        EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), row.Devices.size());
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        environment["GAINWRIGHT_ALSA_DEVICES"] = devices;
        environment["GAINWRIGHT_FORMAT"] = "json";
        const nlohmann::json document = nlohmann::json::parse(testsupport::CleanOutput(
            testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment)));
        std::set<std::string> strings;
        for (const nlohmann::json& mixer : document.at("mixers"))
            EXPECT_TRUE(strings.insert(mixer.at("name").get<std::string>()).second)
                << "listed twice in JSON: " << mixer.at("name");
        EXPECT_EQ(strings.size(), row.Devices.size()) << document.dump();
    }
}

} // namespace

namespace {

// GAINWRIGHT_EXPECT_KEY on the alsa service: the cards listed, then the
// first one gone (its control device no longer configured), so the old
// numbers lead to the next card. A SET guarded by the key the listing gave
// changes nothing there (amixer sees both cards as they were); the key of
// the control that stands there lets it through.
TEST_F(AlsaPluginTest, AnExpectedKeyGuardsTheTargetOfASet) {
    std::map<std::string, std::string> environment = Home.Environment();
    environment["GAINWRIGHT_SERVICE"] = "alsa";
    environment["GAINWRIGHT_ALSA_DEVICES"] = "studio,desk";
    environment["GAINWRIGHT_FORMAT"] = "json";
    const nlohmann::json listing = nlohmann::json::parse(
        testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, environment).Stdout, nullptr, false);
    ASSERT_TRUE(listing.is_object());
    ASSERT_EQ(listing["mixers"].size(), 2u);
    // The key the listing gave the line at Mixer, Group, Control.
    const auto key = [&](int Mixer, int Group, int Control) {
        const nlohmann::json& line =
            listing["mixers"][Mixer]["groups"][Group]["controls"][Control + 1];
        EXPECT_EQ(line["control"], Control);
        return line["key"].get<std::string>();
    };
    const struct {
        std::string Target;
        std::string Action;
        std::string Key;
        bool Done;
        const char* Why;
    } cases[] = {
        {"0:0:-1", "VOLUME:40", key(0, 0, -1), false, "the gone card's numbers lead to the next"},
        {"0:0:-1", "MUTE:ON", key(0, 0, -1), false, "a mute is guarded as a volume is"},
        {"0:0:0", "VOLUME:70", key(0, 0, 0), false, "a control at another's position"},
        {"0:0:-1", "VOLUME:25", key(1, 0, -1), true, "the line that moved, by its own key"},
        {"0:0:-1", "MUTE:ON", key(1, 0, -1), true, "a mute of it"},
    };
    environment["GAINWRIGHT_ALSA_DEVICES"] = "desk";
    environment.erase("GAINWRIGHT_FORMAT");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Why);
        const std::map<std::string, std::string> studio = Home.AmixerContents("studio");
        const std::map<std::string, std::string> desk = Home.AmixerContents("desk");
        environment["GAINWRIGHT_EXPECT_KEY"] = row.Key;
        const testsupport::ProcessResult result =
            testsupport::RunProcess(GW_PROGRAM, {"SET:" + row.Target, row.Action}, environment);
        EXPECT_EQ(result.ExitStatus, 0);
        EXPECT_EQ(result.Stderr, "");
        const std::string refusal =
            "Error - the target is no longer the control GAINWRIGHT_EXPECT_KEY names\r\n";
        const bool refused = result.Stdout.size() >= refusal.size() &&
                             result.Stdout.compare(result.Stdout.size() - refusal.size(),
                                                   refusal.size(), refusal) == 0;
        EXPECT_EQ(refused, !row.Done) << result.Stdout;
        EXPECT_EQ(result.Stdout.ends_with("Done!\r\n"), row.Done) << result.Stdout;
        EXPECT_EQ(Home.AmixerContents("studio"), studio) << "the gone card was changed";
        if (row.Done)
            EXPECT_NE(Home.AmixerContents("desk"), desk) << "the card was not changed";
        else
            EXPECT_EQ(Home.AmixerContents("desk"), desk) << "the card was changed";
    }
    EXPECT_EQ(Amixer("desk", "PCM").Playback.Percent, (std::vector<int>{25}));
    EXPECT_EQ(Amixer("desk", "PCM").Playback.On, (std::vector<bool>{false}));
}

} // namespace
