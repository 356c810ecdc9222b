// The alsa backend on the kernel's own drivers: run in the virtual machine of
// tests/kernel/kernel-test.sh, whose cards are QEMU's emulated sound hardware
// and the kernel's snd-dummy and snd-aloop, with amixer observing. Every
// listed percent and state is amixer -M's; every SET leaves the very raw
// state amixer's own command leaves from the same starting state.

#include "KernelCards.h"
#include "alsa/AlsaCards.h"
#include "support/JsonCheck.h"
#include "support/RunChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using alsatest::Listed;
using alsatest::TListed;
using kerneltest::TKernelCard;

// What each card's listing stands on: the element its own lines are (empty:
// none, n/a). Cards are found by their ALSA id; the two HDA controllers
// come up in the order of their PCI slots.
struct TCardRow {
    const char* Id;
    std::string MainPlayback;
    std::string MainCapture;
    const char* Why;
};

const TCardRow CardRows[] = {
    {"Intel", "Master", "Capture", "intel-hda, hda-duplex: the generic HDA codec parser"},
    {"Intel_1", "Master", "", "ich9-intel-hda, hda-output: playback only"},
    {"I82801AAICH", "Master", "Capture", "AC'97: Capture Source as exclusive capture switches"},
    {"Audio", "Audio Output Volume Control", "",
     "usb-audio: one playback element of a name of no list, the card's only output"},
    {"Dummy", "Master", "", "snd-dummy: volumes of no direction beside capture switches"},
    {"Loopback", "", "", "snd-aloop: no mixer element at all"},
};

// The sides of elements the listing leaves out on purpose on the kernel's
// cards, each with why (alsatest::TOmission, by card id). Any other side
// amixer shows and the listing lacks fails the test.
const alsatest::TOmission Omissions[] = {
    {"", "", "enumerated",
     "an enumerated element other than a capture source (snd-dummy's External I/O Box, its "
     "mode; a codec's Mic Select or Mono Output Select where the guest's has them) has no "
     "volume, no mute and no place in the selection"},
};

class KernelCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        Cards = kerneltest::KernelCards();
        ASSERT_EQ(Cards.size(), std::size(CardRows)) << "the guest's cards";
    }

    // The program with ALSA's default control device and every card.
    testsupport::ProcessResult Run(const std::vector<std::string>& Arguments,
                                   const std::string& Format = "text") const {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        environment["GAINWRIGHT_FORMAT"] = Format;
        if (ExtendedWords)
            environment["GAINWRIGHT_ACTIONS"] = "extended";
        return testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
    }

    const TKernelCard& Card(const TCardRow& Row) const {
        for (const TKernelCard& card : Cards)
            if (card.Id == Row.Id)
                return card;
        throw std::runtime_error(std::string("no card ") + Row.Id);
    }

    // The listing's device of each card, by the card's number, from the
    // keys of the JSON listing ("hw:<n>" or "hw:CARD=<id>"); the default
    // device by -1.
    std::map<int, int> DevicesByCard(const std::string& Document) const {
        std::map<int, int> devices;
        const nlohmann::json listing = nlohmann::json::parse(Document, nullptr, false);
        if (!listing.is_object())
            return devices;
        for (const nlohmann::json& mixer : listing.at("mixers")) {
            const std::string key = mixer.at("key").get<std::string>();
            const std::optional<int> card =
                key == "default" ? std::optional<int>(-1) : kerneltest::CardOfKey(key, Cards);
            EXPECT_TRUE(card.has_value()) << "a device keyed " << key;
            if (card && !devices.emplace(*card, mixer.at("mixer").get<int>()).second)
                ADD_FAILURE() << "two devices keyed " << key;
        }
        return devices;
    }

    // The whole card as amixer contents shows it.
    using TContents = std::map<std::string, std::string>;
    TContents Contents(const TKernelCard& Card) const {
        return Home.AmixerContents("hw:" + std::to_string(Card.Number));
    }

    // The program's SET, then (the card put back to State, what it held
    // before) amixer's own command for it: both leave the same raw state, one
    // that differs from State, and State becomes it. (Every process costs
    // the emulated machine a good part of a second: the state is read once
    // a step, and the putting back is trusted to amixer cset, which says
    // when it fails.) The SET's output, in Format.
    std::string ExpectSetAsAmixer(const TKernelCard& Card, int Device, const std::string& Target,
                                  const std::string& Action,
                                  const std::vector<std::string>& AmixerCommand, TContents& State,
                                  const std::string& Format = "text") const {
        SCOPED_TRACE(Card.Id + " SET:" + std::to_string(Device) + ":" + Target + " " + Action +
                     " (" + Format + ")");
        const std::string output = testsupport::CleanOutput(
            Run({"SET:" + std::to_string(Device) + ":" + Target, Action}, Format));
        if (Format == "json") {
            const nlohmann::json document = nlohmann::json::parse(output, nullptr, false);
            EXPECT_TRUE(document.is_object() && document.value("done", false)) << output;
        } else {
            testsupport::ExpectDone(output, Action);
        }
        const TContents byProgram = Contents(Card);
        EXPECT_NE(byProgram, State) << "the SET changed nothing";
        kerneltest::PutBack(Home, Card, byProgram, State);
        kerneltest::Amixer(Home, Card, AmixerCommand);
        State = Contents(Card);
        EXPECT_EQ(byProgram, State) << "amixer " << ::testing::PrintToString(AmixerCommand);
        return output;
    }

    // A SET the program refuses: an error line, and no control of the card
    // changes from State.
    void ExpectRefused(const TKernelCard& Card, int Device, const std::string& Target,
                       const std::string& Action, const TContents& State) const {
        SCOPED_TRACE(Card.Id + " SET:" + std::to_string(Device) + ":" + Target + " " + Action);
        const std::string output =
            Run({"SET:" + std::to_string(Device) + ":" + Target, Action}).Stdout;
        EXPECT_NE(output.find("Error - "), std::string::npos) << output;
        EXPECT_EQ(Contents(Card), State);
    }

    std::vector<TKernelCard> Cards;
    alsatest::TAlsaHome Home;
    bool ExtendedWords = false; // runs with GAINWRIGHT_ACTIONS=extended
};

// A group's own line as the JSON listing has it (the text lists group 0's
// only), in the shape of a text line.
TListed OwnLine(const nlohmann::json& Listing, int Device, int Group) {
    TListed own;
    own.Mixer = Device;
    own.Group = Group;
    for (const nlohmann::json& group : Listing.at("mixers").at(Device).at("groups"))
        if (group.at("group") == Group) {
            const nlohmann::json& line = group.at("controls").at(0);
            EXPECT_EQ(line.at("control"), -1);
            own.Percent = line.at("volume").is_null() ? -1 : line.at("volume").get<int>();
            own.State = line.at("mute").is_null()     ? "mute:n/a"
                        : line.at("mute").get<bool>() ? "mute:on"
                                                      : "mute:off";
        }
    return own;
}

// Every card's lines against amixer -M, the JSON listing against the text,
// and device 0, ALSA's default control device, lists card 0.
TEST_F(KernelCardTest, ListingMatchesAmixer) {
    const std::string text = testsupport::CleanOutput(Run({"GET:ALL"}));
    const std::string document = testsupport::CleanOutput(Run({"GET:ALL"}, "json"));
    EXPECT_EQ(testsupport::JsonOutputProblems(document, text), "") << document << "\n" << text;
    const std::map<int, int> devices = DevicesByCard(document);
    const std::vector<TListed> lines = Listed(text);
    const auto linesOf = [&](int Device) {
        std::vector<TListed> of;
        for (TListed line : lines)
            if (line.Mixer == Device) {
                line.Mixer = 0;
                of.push_back(line);
            }
        return of;
    };
    for (const TCardRow& row : CardRows) {
        SCOPED_TRACE(std::string(row.Id) + ": " + row.Why);
        const TKernelCard& card = Card(row);
        ASSERT_EQ(devices.count(card.Number), 1u) << text;
        const std::vector<TListed> of = linesOf(devices.at(card.Number));
        EXPECT_FALSE(of.empty()) << "every card lists its groups' own lines";
        const auto controls = Home.AmixerAll("hw:" + std::to_string(card.Number));
        alsatest::ExpectListingMatches(of, controls, row.MainPlayback, row.MainCapture);
        // The capture group's own line, which only JSON lists.
        const nlohmann::json listing = nlohmann::json::parse(document);
        const nlohmann::json& groups =
            listing.at("mixers").at(devices.at(card.Number)).at("groups");
        if (groups.size() > 1) {
            TListed own = OwnLine(listing, devices.at(card.Number), 1);
            own.Mixer = 0;
            SCOPED_TRACE("the capture group's own line");
            alsatest::ExpectListingMatches({own}, controls, row.MainPlayback, row.MainCapture);
        } else {
            EXPECT_EQ(row.MainCapture, "") << "no capture group";
        }
        if (card.Number == 0) {
            ASSERT_EQ(devices.count(-1), 1u) << text;
            EXPECT_EQ(devices.at(-1), 0) << "the default device comes first";
            const std::vector<TListed> byDefault = linesOf(0);
            ASSERT_EQ(byDefault.size(), of.size());
            for (std::size_t i = 0; i < of.size(); ++i) {
                EXPECT_EQ(byDefault[i].Name, of[i].Name);
                EXPECT_EQ(byDefault[i].Percent, of[i].Percent);
                EXPECT_EQ(byDefault[i].State, of[i].State);
            }
        }
    }
}

// Every side of every simple element amixer shows on a card (its playback
// volume and switch, its capture volume and switch, its items; by amixer's
// Capabilities) is in the listing, as a control or a group's own line with
// that volume or switch, but those left out on purpose (Omissions): an
// element whose one side is listed does not hide the other dropped.
TEST_F(KernelCardTest, EveryElementIsListed) {
    const nlohmann::json listing =
        nlohmann::json::parse(testsupport::CleanOutput(Run({"GET:ALL"}, "json")));
    const std::map<int, int> devices = DevicesByCard(listing.dump());
    for (const TCardRow& row : CardRows) {
        SCOPED_TRACE(std::string(row.Id) + ": " + row.Why);
        const TKernelCard& card = Card(row);
        ASSERT_EQ(devices.count(card.Number), 1u);
        const auto controls = Home.AmixerAll("hw:" + std::to_string(card.Number));
        const nlohmann::json& mixer = listing.at("mixers").at(devices.at(card.Number));
        const auto listed =
            alsatest::ListedSides(mixer, mixer.at("key").get<std::string>(), controls);
        for (const auto& [element, control] : controls) {
            const auto found = listed.find(element);
            const alsatest::TListedSides shown =
                found != listed.end() ? found->second : alsatest::TListedSides{};
            for (const std::string& side :
                 alsatest::UnlistedSides(alsatest::SidesOf(control.Capabilities), shown))
                EXPECT_TRUE(alsatest::Omitted(Omissions, card.Id, element, side))
                    << element << " (" << control.Capabilities << "): its " << side
                    << " is not listed";
        }
        for (const auto& listedElement : listed)
            EXPECT_EQ(controls.count(listedElement.first), 1u)
                << listedElement.first << " is listed, amixer has none";
    }
}

// One SET of each kind a card offers, against amixer's command for it: the
// own lines' volume, a control's volume, a mute or an unmute per group, a
// select of an exclusive capture switch; and SETs the program refuses (an
// own line of no element, a control past the last). Each starts from what
// the last one left.
TEST_F(KernelCardTest, SetsLeaveWhatAmixerLeaves) {
    const std::string document = testsupport::CleanOutput(Run({"GET:ALL"}, "json"));
    const std::map<int, int> devices = DevicesByCard(document);
    const std::vector<TListed> lines = Listed(testsupport::CleanOutput(Run({"GET:ALL"})));
    for (const TCardRow& row : CardRows) {
        SCOPED_TRACE(std::string(row.Id) + ": " + row.Why);
        const TKernelCard& card = Card(row);
        ASSERT_EQ(devices.count(card.Number), 1u);
        const int device = devices.at(card.Number);
        // The first control of each kind: a volume (not the own line's
        // element, set on its own), a mute per group (by the group; an own
        // line's by -1 - the group), a select.
        std::optional<TListed> volume, select;
        std::map<int, TListed> mutes;
        bool capture = false;
        for (const TListed& line : lines) {
            if (line.Mixer != device)
                continue;
            capture = capture || line.Group == 1;
            if (line.Control == -1)
                continue;
            if (!volume && line.Percent >= 0 && line.Name != row.MainPlayback &&
                line.Name != row.MainCapture)
                volume = line;
            if (line.State == "mute:on" || line.State == "mute:off")
                mutes.emplace(line.Group, line);
            if (!select && line.State == "select:off")
                select = line;
        }
        const auto volumeOf = [](const TListed& Line) {
            return Line.Percent == 40 ? std::string("60") : std::string("40");
        };
        const auto target = [](const TListed& Line) {
            return std::to_string(Line.Group) + ":" + std::to_string(Line.Control);
        };
        const auto direction = [](const TListed& Line) {
            return Line.Group == 0 ? std::string("playback") : std::string("capture");
        };
        TContents state = Contents(card);
        // The own lines (the text lists the capture group's only in JSON).
        const nlohmann::json listing = nlohmann::json::parse(document);
        for (int group = 0; group <= (capture ? 1 : 0); ++group) {
            TListed own = OwnLine(listing, device, group);
            own.Control = -1;
            const std::string& main = group == 0 ? row.MainPlayback : row.MainCapture;
            if (main.empty()) {
                ExpectRefused(card, device, target(own), "VOLUME:40", state);
                continue;
            }
            ExpectSetAsAmixer(card, device, target(own), "VOLUME:" + volumeOf(own),
                              {"sset", main, direction(own), volumeOf(own) + "%"}, state);
            if (own.State == "mute:on" || own.State == "mute:off")
                mutes.emplace(-1 - group, own);
        }
        if (volume)
            ExpectSetAsAmixer(card, device, target(*volume), "VOLUME:" + volumeOf(*volume),
                              {"sset", volume->Name, direction(*volume), volumeOf(*volume) + "%"},
                              state);
        // A mute or an unmute, whichever changes the line, of the own line
        // and of a control of each group: of each element once (a control
        // may stand for the own line's element too, its listed state then
        // changed by the own line's SET).
        std::set<std::string> toggled;
        for (const auto& [key, mute] : mutes) {
            const bool muted = mute.State == "mute:on";
            // A capture switch that is no exclusive one is its line's mute.
            const std::string on = mute.Group == 0 ? "mute" : "nocap";
            const std::string off = mute.Group == 0 ? "unmute" : "cap";
            const std::string& element = mute.Control != -1 ? mute.Name
                                         : mute.Group == 0  ? row.MainPlayback
                                                            : row.MainCapture;
            if (!toggled.insert(std::to_string(mute.Group) + element).second)
                continue;
            ExpectSetAsAmixer(card, device, target(mute), muted ? "MUTE:OFF" : "MUTE:ON",
                              {"sset", element, direction(mute), muted ? off : on}, state);
        }
        if (select)
            ExpectSetAsAmixer(card, device, target(*select), "SELECT",
                              {"sset", select->Name, "capture", "cap"}, state);
        // Past the last control: refused, the card as it was.
        if (!volume)
            continue;
        int controls = 0;
        for (const TListed& line : lines)
            controls += line.Mixer == device && line.Group == volume->Group ? 1 : 0;
        ExpectRefused(card, device, std::to_string(volume->Group) + ":" + std::to_string(controls),
                      "VOLUME:40", state);
    }
}

// Steps and toggles (GAINWRIGHT_ACTIONS=extended) of each card's own
// playback line against amixer's relative commands from the same state:
// `amixer -M sset <main> N%+` (or N%-) and `amixer sset <main> toggle`. The
// percent a step prints (in JSON its "volume") is the one amixer -M shows
// after it.
TEST_F(KernelCardTest, StepsAndTogglesLeaveWhatAmixerLeaves) {
    // Each step from where the one before left the line, or from Start.
    struct TStep {
        const char* Start; // amixer -M's value; empty: where the step before left it
        const char* Step;
        const char* Format;
    };
    // From levels between the steps of every scale, each step moves.
    const TStep steps[] = {
        {"37%", "-5", "text"}, {"", "+20", "json"}, {"", "+1", "text"},
        {"80%", "+5", "json"}, {"", "-20", "text"},
    };
    ExtendedWords = true;
    const std::string document = testsupport::CleanOutput(Run({"GET:ALL"}, "json"));
    const std::map<int, int> devices = DevicesByCard(document);
    const std::vector<TListed> lines = Listed(testsupport::CleanOutput(Run({"GET:ALL"})));
    for (const TCardRow& row : CardRows) {
        if (row.MainPlayback.empty())
            continue;
        SCOPED_TRACE(std::string(row.Id) + ": " + row.Why);
        const TKernelCard& card = Card(row);
        ASSERT_EQ(devices.count(card.Number), 1u);
        const int device = devices.at(card.Number);
        std::string state = "mute:n/a";
        for (const TListed& line : lines)
            if (line.Mixer == device && line.Group == 0 && line.Control == -1)
                state = line.State;
        TContents contents;
        for (const TStep& step : steps) {
            if (*step.Start != '\0') {
                kerneltest::Amixer(Home, card, {"sset", row.MainPlayback, "playback", step.Start});
                contents = Contents(card);
            }
            const std::string amount = std::string(step.Step).substr(1);
            const std::string output = ExpectSetAsAmixer(
                card, device, "0:-1", std::string("VOLUME:") + step.Step + "%",
                {"sset", row.MainPlayback, "playback", amount + "%" + step.Step[0]}, contents,
                step.Format);
            const int shown = alsatest::Loudest(
                Home.Amixer("hw:" + std::to_string(card.Number), row.MainPlayback).Playback);
            int printed = -1;
            if (std::string(step.Format) == "json") {
                const nlohmann::json document = nlohmann::json::parse(output, nullptr, false);
                if (document.is_object() && document.contains("set"))
                    printed = document.at("set").value("volume", -1);
            } else {
                printed = alsatest::PrintedPercent(output);
            }
            EXPECT_EQ(printed, shown) << step.Start << " " << step.Step << "%\n" << output;
        }
        if (state == "mute:n/a")
            continue;
        for (int twice = 0; twice < 2; ++twice)
            ExpectSetAsAmixer(card, device, "0:-1", "MUTE:TOGGLE",
                              {"sset", row.MainPlayback, "playback", "toggle"}, contents);
    }
}

} // namespace
