// The USB card unplugged through QEMU's monitor (tests/kernel/vm.sh) between
// a JSON listing and a SET, on the alsa backend, amixer observing every
// card: the listing's numbers then lead to another card or to none, and
// GAINWRIGHT_EXPECT_KEY stops a SET whose target is no longer the control
// the listing gave. The card is plugged again at the end, whatever happens,
// so the tests after this one find it.

#include "KernelCards.h"
#include "alsa/AlsaCards.h"
#include "support/RunChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using kerneltest::TKernelCard;
using TContents = std::map<std::string, std::string>;

const char UsbId[] = "Audio";
const char Refusal[] =
    "Error - the target is no longer the control GAINWRIGHT_EXPECT_KEY names\r\n";

// Plugs the USB card again when it goes out of scope, if it was unplugged,
// and waits for it by its id; records it as set up for WirePlumber's ALSA
// monitor, as tests/kernel/guest.sh does at boot, should its number change.
struct TPlugBack {
    bool Unplugged = false;
    ~TPlugBack() {
        if (!Unplugged)
            return;
        kerneltest::Monitor("device_add usb-audio,audiodev=snd0,id=usbaudio,bus=xhci.0");
        EXPECT_TRUE(kerneltest::WaitForCard(UsbId, true)) << "the USB card did not come back";
        for (const TKernelCard& card : kerneltest::KernelCards()) {
            const std::string record = "/run/udev/data/+sound:card" + std::to_string(card.Number);
            if (card.Id == UsbId && !std::filesystem::exists(record))
                std::ofstream(record) << "I:1\nE:SOUND_INITIALIZED=1\n";
        }
    }
};

class KernelUnplugTest : public ::testing::Test {
protected:
    testsupport::ProcessResult Run(const std::vector<std::string>& Arguments,
                                   const std::string& Format = "text",
                                   const std::string& ExpectKey = "") const {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        environment["GAINWRIGHT_FORMAT"] = Format;
        if (!ExpectKey.empty())
            environment["GAINWRIGHT_EXPECT_KEY"] = ExpectKey;
        return testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
    }
    nlohmann::json Listing() const {
        return nlohmann::json::parse(testsupport::CleanOutput(Run({"GET:ALL"}, "json")));
    }
    // Every card's whole contents, by the card's id.
    std::map<std::string, TContents> AllContents() const {
        std::map<std::string, TContents> all;
        for (const TKernelCard& card : kerneltest::KernelCards())
            all[card.Id] = Home.AmixerContents("hw:" + std::to_string(card.Number));
        return all;
    }
    // The card a listed device stands for; none for the default device, a
    // device past the last, or another key.
    static std::optional<TKernelCard> CardOf(const nlohmann::json& Listing, int Device) {
        const nlohmann::json& mixers = Listing.at("mixers");
        if (Device < 0 || Device >= static_cast<int>(mixers.size()))
            return std::nullopt;
        const std::vector<TKernelCard> cards = kerneltest::KernelCards();
        const std::optional<int> number =
            kerneltest::CardOfKey(mixers.at(Device).at("key").get<std::string>(), cards);
        for (const TKernelCard& card : cards)
            if (number && card.Number == *number)
                return card;
        return std::nullopt;
    }
    // A device's own playback line.
    static const nlohmann::json& OwnLine(const nlohmann::json& Listing, int Device) {
        return Listing.at("mixers").at(Device).at("groups").at(0).at("controls").at(0);
    }
    // A VOLUME that differs from the own line's.
    static std::string OtherVolume(const nlohmann::json& Listing, int Device) {
        const nlohmann::json& volume = OwnLine(Listing, Device).at("volume");
        return volume.is_number() && volume.get<int>() == 23 ? "VOLUME:61" : "VOLUME:23";
    }

    alsatest::TAlsaHome Home;
};

// Listed, unplugged, then set by the numbers of the listing: unguarded, the
// SET lands on the card that has those numbers now (amixer shows what it
// changed) or is refused where none has; guarded by the listing's key, it is
// refused and no card changes; a guarded SET on a card whose numbers did not
// move is applied.
TEST_F(KernelUnplugTest, AGuardStopsASetOnTheNumbersOfAnUnpluggedCard) {
    const nlohmann::json before = Listing();
    int usbDevice = -1;
    for (int device = 1; device < static_cast<int>(before.at("mixers").size()); ++device)
        if (const std::optional<TKernelCard> card = CardOf(before, device);
            card && card->Id == UsbId)
            usbDevice = device;
    ASSERT_GE(usbDevice, 1) << before.dump();
    const std::string usbKey = OwnLine(before, usbDevice).at("key").get<std::string>();
    const std::string target = "SET:" + std::to_string(usbDevice) + ":0:-1";

    TPlugBack plugBack;
    kerneltest::Monitor("device_del usbaudio");
    plugBack.Unplugged = true;
    ASSERT_TRUE(kerneltest::WaitForCard(UsbId, false)) << "the USB card did not go";
    const nlohmann::json after = Listing();
    std::map<std::string, TContents> state = AllContents();
    ASSERT_EQ(state.count(UsbId), 0u);

    // Unguarded: the numbers are positions, and lead where the listing puts
    // them now.
    {
        SCOPED_TRACE("unguarded " + target);
        const std::optional<TKernelCard> now = CardOf(after, usbDevice);
        const std::string action = now ? OtherVolume(after, usbDevice) : "VOLUME:23";
        const std::string output = testsupport::CleanOutput(Run({target, action}));
        std::map<std::string, TContents> changed = AllContents();
        if (now) {
            testsupport::ExpectDone(output, target + " " + action);
            const TContents& was = state.at(now->Id);
            const TContents& is = changed.at(now->Id);
            EXPECT_NE(is, was) << "the SET changed nothing on " << now->Id;
            // What amixer saw change, for whoever reads the log.
            for (const auto& [control, values] : is)
                if (was.count(control) == 0 || was.at(control) != values)
                    std::cout << "unplugged card's numbers set " << now->Id << " " << control
                              << ": " << (was.count(control) ? was.at(control) : "") << " -> "
                              << values << "\n";
            kerneltest::PutBack(Home, *now, is, was);
            changed[now->Id] = Home.AmixerContents("hw:" + std::to_string(now->Number));
        } else {
            EXPECT_NE(output.find("Error - "), std::string::npos) << output;
        }
        EXPECT_EQ(changed, state) << "a card other than the one at those numbers changed";
        state = changed;
    }

    // Guarded by the unplugged card's key: refused, every card as it was.
    {
        SCOPED_TRACE("guarded " + target + " by " + usbKey);
        const std::string output =
            testsupport::CleanOutput(Run({target, "VOLUME:23"}, "text", usbKey));
        EXPECT_NE(output.find(Refusal), std::string::npos) << output;
        EXPECT_EQ(output.find("Done!"), std::string::npos) << output;
        EXPECT_EQ(AllContents(), state);
    }

    // Guarded on a card that kept its numbers: applied, that card alone
    // changes.
    int still = -1;
    for (int device = 1; device < usbDevice && still < 0; ++device)
        if (before.at("mixers").at(device).at("key") == after.at("mixers").at(device).at("key") &&
            OwnLine(after, device).at("key").is_string() && CardOf(after, device))
            still = device;
    ASSERT_GE(still, 1) << "no card before the USB card's numbers\n" << after.dump();
    const TKernelCard stillCard = *CardOf(after, still);
    const std::string stillKey = OwnLine(after, still).at("key").get<std::string>();
    EXPECT_EQ(stillKey, OwnLine(before, still).at("key").get<std::string>());
    {
        const std::string stillTarget = "SET:" + std::to_string(still) + ":0:-1";
        SCOPED_TRACE("guarded " + stillTarget + " by " + stillKey);
        const std::string action = OtherVolume(after, still);
        testsupport::ExpectDone(
            testsupport::CleanOutput(Run({stillTarget, action}, "text", stillKey)), action);
        std::map<std::string, TContents> changed = AllContents();
        EXPECT_NE(changed.at(stillCard.Id), state.at(stillCard.Id));
        kerneltest::PutBack(Home, stillCard, changed.at(stillCard.Id), state.at(stillCard.Id));
        changed.erase(stillCard.Id);
        state.erase(stillCard.Id);
        EXPECT_EQ(changed, state) << "another card changed";
    }
}

} // namespace
