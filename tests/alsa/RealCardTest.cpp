// The program over real cards' control sets: the card blocks of the
// asound.state files in tests/fixtures/alsa-cards, which the tests' control
// plugin presents through the real alsa-lib, with amixer observing. Each
// listed line shows what amixer -M shows of its element, and a SET of each
// kind changes exactly the control of the element it names.

#include "AlsaCards.h"
#include "support/JsonCheck.h"
#include "support/RunChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using alsatest::Listed;
using alsatest::TAlsaHome;
using alsatest::TListed;

// What a card's listing must show: the element each group's own line
// stands for (empty where the card has none), and whether it has a capture
// group.
struct TCardRow {
    std::string Device;
    std::string MainPlayback;
    std::string MainCapture;
    bool Capture;
    const char* Why;
};

const TCardRow CardRows[] = {
    {"pch", "Master", "Capture", true, "HD-Audio: Master; two converters, Input Source items"},
    {"dgx", "Headphone", "", true, "no Master, no PCM: Headphone is its only output"},
    {"ich4", "Master", "Capture", true, "AC'97: Capture Source as exclusive switches"},
    {"modem", "Modem Speaker", "", false,
     "a modem codec: Modem Speaker, its only playback volume, is its main line"},
    {"intel", "", "", false, "HDMI switches only"},
    {"byt", "", "", false, "ASoC codec: Headphone, Speaker and Receiver, nothing over them"},
    {"hdmi", "", "", false, "HDMI switches only, two of them by index"},
    {"alsa", "PCM", "", false, "USB: PCM whose scale mutes at its bottom"},
    {"loop0", "", "", false, "loopback: no mixer element at all"},
    {"loop1", "", "", false, "loopback"},
    {"loop2", "", "", false, "loopback"},
    {"loop3", "", "", false, "loopback"},
    {"s3", "Speaker", "", true, "USB headset adapter: Speaker its only output"},
};

class RealCardTest : public ::testing::Test {
protected:
    std::string Output(const std::vector<std::string>& Arguments, const std::string& Device,
                       const std::string& Format = "text", bool Extended = false) const {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        environment["GAINWRIGHT_ALSA_DEVICES"] = Device;
        environment["GAINWRIGHT_FORMAT"] = Format;
        if (Extended)
            environment["GAINWRIGHT_ACTIONS"] = "extended";
        return testsupport::CleanOutput(
            testsupport::RunProcess(GW_PROGRAM, Arguments, environment));
    }

    // Checks every line of the card's listing against amixer; the lines.
    std::vector<TListed> CheckListing(const TCardRow& Row) const {
        SCOPED_TRACE(Row.Device);
        const std::vector<TListed> lines = Listed(Output({"GET:0"}, Row.Device));
        alsatest::ExpectListingMatches(lines, Home.AmixerAll(Row.Device), Row.MainPlayback,
                                       Row.MainCapture);
        return lines;
    }

    // Runs a SET and checks that exactly one control of the card changed,
    // one of the element named (or the card's capture source).
    void CheckSet(const TCardRow& Row, const TListed& Line, const std::string& Action) const {
        const std::string target =
            "0:" + std::to_string(Line.Group) + ":" + std::to_string(Line.Control);
        SCOPED_TRACE(Row.Device + " SET:" + target + " " + Action + " on " + Line.Name);
        const std::map<std::string, std::string> before = Home.AmixerContents(Row.Device);
        testsupport::ExpectDone(Output({"SET:" + target, Action}, Row.Device), Action);
        const std::map<std::string, std::string> after = Home.AmixerContents(Row.Device);
        std::vector<std::string> changed;
        for (const auto& [control, values] : after)
            if (before.at(control) != values)
                changed.push_back(control);
        ASSERT_EQ(changed.size(), 1u) << ::testing::PrintToString(changed);
        const std::string element =
            Line.Control == -1 ? (Line.Group == 0 ? Row.MainPlayback : Row.MainCapture) : Line.Name;
        const bool named = changed[0].find("name='" + element + " ") != std::string::npos ||
                           changed[0].find("name='" + element + "'") != std::string::npos;
        const bool source =
            Action == "SELECT" && (changed[0].find("name='Capture Source'") != std::string::npos ||
                                   changed[0].find("name='Input Source'") != std::string::npos);
        EXPECT_TRUE(named || source) << changed[0];
    }

    // A card without a main element: its own line has neither a volume nor
    // a mute, so a VOLUME, a step and a toggle of it are not available, and
    // nothing changes.
    void CheckNotAvailable(const TCardRow& Row) const {
        struct TAction {
            const char* Action;
            const char* Word;
            bool Extended; // GAINWRIGHT_ACTIONS=extended
        };
        const TAction actions[] = {
            {"VOLUME:40", "VOLUME", false},
            {"VOLUME:+5%", "VOLUME", true},
            {"VOLUME:-0%", "VOLUME", true},
            {"MUTE:TOGGLE", "MUTE", true},
        };
        for (const TAction& action : actions) {
            SCOPED_TRACE(Row.Device + " SET:0:0:-1 " + action.Action);
            const std::map<std::string, std::string> before = Home.AmixerContents(Row.Device);
            const std::string output =
                Output({"SET:0:0:-1", action.Action}, Row.Device, "text", action.Extended);
            EXPECT_NE(output.find("        [control:-1] Master Volume\r\nError - " +
                                  std::string(action.Word) +
                                  " is not available for this control\r\n"),
                      std::string::npos)
                << output;
            EXPECT_EQ(Home.AmixerContents(Row.Device), before);
        }
    }

    TAlsaHome Home;
};

// Every card: its listing against amixer, then one SET of each kind it
// offers (the volume of the own line and of a control, a mute, a select),
// then its listing again.
TEST_F(RealCardTest, ListingAndSetsMatchAmixer) {
    for (const TCardRow& row : CardRows) {
        SCOPED_TRACE(row.Why);
        const std::vector<TListed> lines = CheckListing(row);
        ASSERT_FALSE(lines.empty()) << row.Device;
        std::optional<TListed> volume, mute, select;
        for (const TListed& line : lines) {
            if (line.Control == -1)
                continue;
            // Another element than the own line's, which is set on its own.
            if (!volume && line.Percent >= 0 && line.Name != row.MainPlayback &&
                line.Name != row.MainCapture)
                volume = line;
            if (!mute && (line.State == "mute:on" || line.State == "mute:off"))
                mute = line;
            if (!select && line.State == "select:off")
                select = line;
        }
        if (!row.MainPlayback.empty())
            CheckSet(row, lines.front(), lines.front().Percent == 40 ? "VOLUME:60" : "VOLUME:40");
        else
            CheckNotAvailable(row);
        if (!row.MainCapture.empty()) {
            TListed capture;
            capture.Group = 1;
            CheckSet(row, capture, "VOLUME:70");
        }
        if (volume)
            CheckSet(row, *volume, volume->Percent == 40 ? "VOLUME:60" : "VOLUME:40");
        if (mute)
            CheckSet(row, *mute, mute->State == "mute:on" ? "MUTE:OFF" : "MUTE:ON");
        if (select)
            CheckSet(row, *select, "SELECT");
        CheckListing(row);
    }
}

// Steps and toggles (GAINWRIGHT_ACTIONS=extended) against amixer's own
// relative commands from the same state: `amixer -M sset <element> N%+`
// (or N%-) and `amixer sset <element> toggle` leave the card in the very
// state a run leaves it in, and the percent a step prints (in JSON its
// "volume") is the one amixer -M shows after it.
TEST_F(RealCardTest, StepsAndTogglesLeaveWhatAmixersOwnCommandsLeave) {
    struct Row {
        std::string Device;
        std::string Element;
        std::vector<std::string> Starts; // amixer -M values, per channel where they differ
        const char* Why;
    };
    const Row rows[] = {
        {"pch", "Master", {"0%", "3%", "37%", "50%", "98%", "100%"}, "a loudness scale, 65 steps"},
        {"pch", "Front", {"60%,30%", "100%,40%", "2%,0%"}, "a stereo line keeps its balance"},
        {"ich4", "Master", {"10%", "52%", "97%"}, "AC'97, 32 steps"},
    };
    std::map<std::string, std::string> environment = Home.Environment();
    environment["GAINWRIGHT_SERVICE"] = "alsa";
    environment["GAINWRIGHT_ACTIONS"] = "extended";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Why) + ": " + row.Device + " " + row.Element);
        environment["GAINWRIGHT_ALSA_DEVICES"] = row.Device;
        // The element's line: the own line when it is the card's main one.
        std::string target;
        for (const TListed& line : Listed(Output({"GET:0"}, row.Device)))
            if (line.Group == 0 && target.empty() &&
                (line.Name == row.Element ||
                 (line.Control == -1 && row.Element != "Front" && line.Percent >= 0)))
                target = "SET:0:0:" + std::to_string(line.Control);
        ASSERT_FALSE(target.empty());
        for (const std::string& start : row.Starts)
            // 100 goes past either end from any level. A step of 0 leaves
            // the card as it is, where amixer's own 0%+ (0%-) takes the
            // element's next step that way from a level its scale does not
            // map back exactly.
            for (const char* step : {"5", "1", "20", "100", "0"})
                for (const char sign : {'+', '-'}) {
                    SCOPED_TRACE(start + " " + sign + step + "%");
                    Home.AmixerSet(row.Device, row.Element, {start});
                    if (std::string(step) != "0")
                        Home.AmixerSet(row.Device, row.Element, {std::string(step) + "%" + sign});
                    const std::map<std::string, std::string> amixers =
                        Home.AmixerContents(row.Device);
                    Home.AmixerSet(row.Device, row.Element, {start});
                    const std::string action = std::string("VOLUME:") + sign + step + "%";
                    environment["GAINWRIGHT_FORMAT"] = "text";
                    const std::string output = testsupport::CleanOutput(
                        testsupport::RunProcess(GW_PROGRAM, {target, action}, environment));
                    EXPECT_NE(output.find("\r\nDone!\r\n"), std::string::npos) << output;
                    EXPECT_EQ(Home.AmixerContents(row.Device), amixers);
                    const int shown =
                        alsatest::Loudest(Home.Amixer(row.Device, row.Element).Playback);
                    EXPECT_EQ(alsatest::PrintedPercent(output), shown) << output;
                    // The same step in JSON, from the same state.
                    Home.AmixerSet(row.Device, row.Element, {start});
                    environment["GAINWRIGHT_FORMAT"] = "json";
                    const nlohmann::json document =
                        nlohmann::json::parse(testsupport::CleanOutput(testsupport::RunProcess(
                                                  GW_PROGRAM, {target, action}, environment)),
                                              nullptr, false);
                    environment.erase("GAINWRIGHT_FORMAT");
                    ASSERT_TRUE(document.is_object());
                    EXPECT_EQ(document.value("done", false), true) << document.dump();
                    ASSERT_TRUE(document.contains("set")) << document.dump();
                    EXPECT_EQ(document.at("set").value("volume", -1), shown) << document.dump();
                    EXPECT_EQ(Home.AmixerContents(row.Device), amixers);
                }
        for (const char* state : {"on", "off"}) {
            SCOPED_TRACE(std::string("toggle from ") + state);
            Home.AmixerSet(row.Device, row.Element, {state});
            Home.AmixerSet(row.Device, row.Element, {"toggle"});
            const std::map<std::string, std::string> amixers = Home.AmixerContents(row.Device);
            Home.AmixerSet(row.Device, row.Element, {state});
            testsupport::ExpectDone(testsupport::CleanOutput(testsupport::RunProcess(
                                        GW_PROGRAM, {target, "MUTE:TOGGLE"}, environment)),
                                    "MUTE:TOGGLE");
            EXPECT_EQ(Home.AmixerContents(row.Device), amixers);
        }
    }

    // A stereo switch on in one channel and off in the other: the line
    // sounds, so the listing shows it unmuted, and the toggle mutes both
    // channels (amixer's own toggle turns each channel over instead).
    environment["GAINWRIGHT_ALSA_DEVICES"] = "pch";
    std::string front;
    for (const TListed& line : Listed(Output({"GET:0"}, "pch")))
        if (line.Group == 0 && line.Name == "Front")
            front = "0:0:" + std::to_string(line.Control);
    ASSERT_FALSE(front.empty());
    struct THalfMuted {
        const char* Start; // amixer's value, per channel
        std::vector<bool> Before;
    };
    const THalfMuted halves[] = {
        {"on,off", {true, false}},
        {"off,on", {false, true}},
    };
    for (const THalfMuted& half : halves) {
        SCOPED_TRACE(std::string("toggle of Front at ") + half.Start);
        Home.AmixerSet("pch", "Front", {half.Start});
        ASSERT_EQ(Home.Amixer("pch", "Front").Playback.On, half.Before);
        std::string listed;
        for (const TListed& line : Listed(Output({"GET:0"}, "pch")))
            if ("0:0:" + std::to_string(line.Control) == front && line.Group == 0)
                listed = line.State;
        EXPECT_EQ(listed, "mute:off");
        const std::string output = testsupport::CleanOutput(
            testsupport::RunProcess(GW_PROGRAM, {"SET:" + front, "MUTE:TOGGLE"}, environment));
        EXPECT_NE(output.find("\r\nSet MUTE to ON\r\nDone!\r\n"), std::string::npos) << output;
        EXPECT_EQ(Home.Amixer("pch", "Front").Playback.On, (std::vector<bool>{false, false}));
    }
}

// The listing's group heads as the cards give them: which card has a
// capture group, and what its playback group's own line is.
TEST_F(RealCardTest, CardsHaveTheGroupsTheirElementsGive) {
    for (const TCardRow& row : CardRows) {
        SCOPED_TRACE(row.Why);
        const std::string listing = Output({"GET:0"}, row.Device);
        EXPECT_NE(listing.find("    [group:0] Playback\r\n"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("    [group:1] Capture\r\n") != std::string::npos, row.Capture)
            << listing;
    }
}

// Every card in JSON: the document agrees with the text listing of the same
// state (the capture group's own line included, which only JSON lists),
// every control of a group has a key of its own that names the control
// device and the element, and a SET with the listing's numbers is done.
TEST_F(RealCardTest, JsonAgreesWithTheTextOnEveryCard) {
    for (const TCardRow& row : CardRows) {
        SCOPED_TRACE(row.Why);
        const std::string text = Output({"GET:ALL"}, row.Device);
        const std::string document = Output({"GET:ALL"}, row.Device, "json");
        EXPECT_EQ(testsupport::JsonOutputProblems(document, text), "") << document << "\n" << text;
        const nlohmann::json listing = nlohmann::json::parse(document, nullptr, false);
        ASSERT_TRUE(listing.is_object()) << document;
        ASSERT_EQ(listing.at("mixers").size(), 1u);
        const nlohmann::json& device = listing.at("mixers").at(0);
        // The control device's name; its elements' keys name the card the
        // control device opens ("ctl:<name>" for a plugin, "hw:<n>" for a
        // kernel card).
        EXPECT_EQ(device.at("key"), row.Device);
        const std::string cardKey = "ctl:" + row.Device;
        for (const nlohmann::json& group : device.at("groups")) {
            std::set<std::string> keys;
            ASSERT_FALSE(group.at("controls").empty());
            EXPECT_EQ(group.at("controls").at(0).at("control"), -1)
                << "every group lists its own line";
            for (const nlohmann::json& control : group.at("controls")) {
                if (control.at("control") == -1)
                    continue;
                ASSERT_TRUE(control.at("key").is_string()) << control;
                const std::string key = control.at("key").get<std::string>();
                EXPECT_EQ(key.rfind(cardKey + "/", 0), 0u) << key;
                EXPECT_TRUE(keys.insert(key).second) << "two controls with the key " << key;
            }
        }
        if (!row.MainPlayback.empty()) {
            // The answer names the line the listing gave.
            const std::string own =
                device.at("groups").at(0).at("controls").at(0).at("key").get<std::string>();
            EXPECT_EQ(Output({"SET:0:0:-1", "VOLUME:30"}, row.Device, "json"),
                      "{\"service\": \"alsa\", \"set\": {\"mixer\": 0, \"group\": 0, \"control\": "
                      "-1, \"name\": \"Master Volume\", \"key\": \"" +
                          own + "\", \"volume\": 30}, \"done\": true}\r\n");
        }
    }
}

// The sides of elements the listing leaves out on purpose on the replayed
// cards, each with why (alsatest::TOmission); any other side amixer shows
// and the listing lacks fails the test.
const alsatest::TOmission Omissions[] = {
    {"", "", "enumerated",
     "an enumerated element other than a capture source (a mode, a route, a jack's "
     "function: Auto-Mute Mode, Channel Mode, Loopback Mixing) has no volume, no mute and no "
     "place in the selection"},
    {"pch", "Input Source 1", "enumerated",
     "the source of the second converter (Capture 1, listed with its volume and switch): the "
     "selection is the first converter's, from Input Source"},
};

// Every side of every simple element amixer shows on a replayed card and on
// the made-up ones (its playback volume and switch, its capture volume and
// switch, its items) is in the JSON listing, but those left out on purpose
// (Omissions).
TEST_F(RealCardTest, EverySideOfEveryElementIsListed) {
    std::vector<std::string> devices;
    for (const TCardRow& row : CardRows)
        devices.push_back(row.Device);
    for (const char* device : {"studio", "desk", "laptop", "quirks", "codec", "headset"})
        devices.push_back(device);
    int sides = 0;
    for (const std::string& device : devices) {
        SCOPED_TRACE(device);
        const nlohmann::json listing =
            nlohmann::json::parse(Output({"GET:ALL"}, device, "json"), nullptr, false);
        ASSERT_TRUE(listing.is_object());
        const auto controls = Home.AmixerAll(device);
        const auto listed =
            alsatest::ListedSides(listing.at("mixers").at(0), "ctl:" + device, controls);
        for (const auto& [element, control] : controls) {
            const auto found = listed.find(element);
            const alsatest::TListedSides shown =
                found != listed.end() ? found->second : alsatest::TListedSides{};
            const alsatest::TAmixerSides has = alsatest::SidesOf(control.Capabilities);
            for (bool side : {has.PlaybackVolume, has.PlaybackSwitch, has.CaptureVolume,
                              has.CaptureSwitch, has.Enumerated})
                sides += side ? 1 : 0;
            for (const std::string& side : alsatest::UnlistedSides(has, shown))
                EXPECT_TRUE(alsatest::Omitted(Omissions, device, element, side))
                    << device << ": " << element << " (" << control.Capabilities << "): its "
                    << side << " is not listed";
        }
        for (const auto& listedElement : listed)
            EXPECT_EQ(controls.count(listedElement.first), 1u)
                << listedElement.first << " is listed, amixer has none";
    }
    // Omitted rows of their own name what a card has.
    for (const alsatest::TOmission& omission : Omissions)
        if (*omission.Element != '\0') {
            const auto controls = Home.AmixerAll(omission.Card);
            EXPECT_EQ(controls.count(omission.Element), 1u) << omission.Element;
        }
    // A parse that finds few sides would check nothing: the cards have
    // some 250.
    EXPECT_GT(sides, 200);
}

// The side check finds a side that a listing drops, with amixer's own
// capabilities of the real cards: each row takes a line out of the JSON
// listing, or a volume or switch out of a line, and the element is then
// missing that side, and no other element is missing one.
TEST_F(RealCardTest, ADroppedSideIsFound) {
    struct Row {
        std::string Device;
        std::string Key;   // the lines (their key, or a key's start ending in "/")
        std::string Field; // "" to take the lines out, else the field made null
        std::string Element;
        std::vector<std::string> Unlisted;
        const char* Why;
    };
    const Row rows[] = {
        {"ich4",
         "ctl:ich4/c/0/Mic",
         "",
         "Mic",
         {"capture switch"},
         "AC'97 Mic keeps its playback line, its exclusive capture switch dropped"},
        {"ich4",
         "ctl:ich4/p/0/Mic",
         "",
         "Mic",
         {"playback volume", "playback switch"},
         "the other way: Mic's capture line kept, its playback line dropped"},
        {"ich4",
         "ctl:ich4/p/0/PCM",
         "volume",
         "PCM",
         {"playback volume"},
         "a line without its element's volume"},
        {"ich4",
         "ctl:ich4/p/0/PCM",
         "mute",
         "PCM",
         {"playback switch"},
         "a line without its element's switch"},
        {"pch",
         "ctl:pch/p/0/Master",
         "",
         "Master",
         {"playback volume", "playback switch"},
         "the own line, Master's only line"},
        {"pch",
         "ctl:pch/c/1/Capture",
         "",
         "Capture 1",
         {"capture volume", "capture switch"},
         "an element of index 1"},
        {"pch", "ctl:pch/i/", "", "Input Source", {"enumerated"}, "the capture source's items"},
        {"laptop",
         "ctl:laptop/i/1",
         "volume",
         "Mic",
         {"capture volume"},
         "an item without the volume of the element of its name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        nlohmann::json listing =
            nlohmann::json::parse(Output({"GET:ALL"}, row.Device, "json"), nullptr, false);
        ASSERT_TRUE(listing.is_object());
        int changed = 0;
        for (nlohmann::json& group : listing.at("mixers").at(0).at("groups")) {
            nlohmann::json kept = nlohmann::json::array();
            for (nlohmann::json& line : group.at("controls")) {
                const bool hit = line.at("key").is_string() &&
                                 (row.Key.back() == '/'
                                      ? line.at("key").get<std::string>().rfind(row.Key, 0) == 0
                                      : line.at("key").get<std::string>() == row.Key);
                changed += hit ? 1 : 0;
                if (hit && row.Field.empty())
                    continue;
                if (hit)
                    line[row.Field] = nullptr;
                kept.push_back(line);
            }
            group["controls"] = kept;
        }
        ASSERT_GT(changed, 0) << "no line keyed " << row.Key;
        const auto controls = Home.AmixerAll(row.Device);
        const auto listed =
            alsatest::ListedSides(listing.at("mixers").at(0), "ctl:" + row.Device, controls);
        for (const auto& [element, control] : controls) {
            const auto found = listed.find(element);
            std::vector<std::string> unlisted = alsatest::UnlistedSides(
                alsatest::SidesOf(control.Capabilities),
                found != listed.end() ? found->second : alsatest::TListedSides{});
            unlisted.erase(std::remove_if(unlisted.begin(), unlisted.end(),
                                          [&](const std::string& Side) {
                                              return element != row.Element &&
                                                     alsatest::Omitted(Omissions, row.Device,
                                                                       element, Side);
                                          }),
                           unlisted.end());
            EXPECT_EQ(unlisted, element == row.Element ? row.Unlisted : std::vector<std::string>{})
                << element << " (" << control.Capabilities << ")";
        }
    }
}

} // namespace
