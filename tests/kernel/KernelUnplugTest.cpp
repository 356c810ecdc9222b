// The USB card unplugged through QEMU's monitor (tests/kernel/vm.sh) between
// a JSON listing and a SET, on the alsa backend, amixer observing every
// card: the listing's numbers then lead to another card or to none, and
// GAINWRIGHT_EXPECT_KEY stops a SET whose target is no longer the control
// the listing gave. The card is plugged again at the end, whatever happens,
// so the tests after this one find it.

#include "KernelCards.h"
#include "alsa/AlsaCards.h"
#include "support/RunChecks.h"
#include "support/WatchProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Plugs the USB card again (now, or when it goes out of scope), if it was
// unplugged, and waits for it by its id; records it as set up for
// WirePlumber's ALSA monitor, as tests/kernel/guest.sh does at boot, should
// its number change.
struct TPlugBack {
    bool Unplugged = false;
    ~TPlugBack() { PlugBack(); }
    void PlugBack() {
        if (!Unplugged)
            return;
        Unplugged = false;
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
// move is applied. Then the card is plugged in again after a listing: a SET
// guarded by that listing's numbers and keys is refused on a card the plugged
// one moved, and applied on one it did not.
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

    // Guarded by the key Listing gave the device: applied, that card alone
    // changes (and is put back).
    const auto applied = [&](const nlohmann::json& Listing, int Device) {
        const TKernelCard card = *CardOf(Listing, Device);
        const std::string key = OwnLine(Listing, Device).at("key").get<std::string>();
        const std::string guarded = "SET:" + std::to_string(Device) + ":0:-1";
        SCOPED_TRACE("guarded " + guarded + " by " + key);
        const std::string action = OtherVolume(Listing, Device);
        testsupport::ExpectDone(testsupport::CleanOutput(Run({guarded, action}, "text", key)),
                                action);
        std::map<std::string, TContents> changed = AllContents();
        EXPECT_NE(changed.at(card.Id), state.at(card.Id));
        kerneltest::PutBack(Home, card, changed.at(card.Id), state.at(card.Id));
        changed[card.Id] = Home.AmixerContents("hw:" + std::to_string(card.Number));
        EXPECT_EQ(changed, state) << "another card changed, or " << card.Id << " was not put back";
    };

    // Guarded on a card that kept its numbers: applied.
    int still = -1;
    for (int device = 1; device < usbDevice && still < 0; ++device)
        if (before.at("mixers").at(device).at("key") == after.at("mixers").at(device).at("key") &&
            OwnLine(after, device).at("key").is_string() && CardOf(after, device))
            still = device;
    ASSERT_GE(still, 1) << "no card before the USB card's numbers\n" << after.dump();
    EXPECT_EQ(OwnLine(after, still).at("key"), OwnLine(before, still).at("key"));
    applied(after, still);

    // Plugged in again after a listing (device_add): the cards after the USB
    // card's number move by a device. Guarded by the listing's numbers and
    // keys, a SET is refused on a card that moved, and no card changes; it
    // is applied on one that did not.
    plugBack.PlugBack();
    if (HasFatalFailure())
        return;
    const nlohmann::json plugged = Listing();
    state = AllContents();
    int moved = -1, kept = -1;
    for (int device = 1; device < static_cast<int>(after.at("mixers").size()); ++device) {
        if (!CardOf(after, device) || !OwnLine(after, device).at("key").is_string())
            continue;
        const bool same =
            device < static_cast<int>(plugged.at("mixers").size()) &&
            plugged.at("mixers").at(device).at("key") == after.at("mixers").at(device).at("key");
        if (same && kept < 0)
            kept = device;
        if (!same && moved < 0)
            moved = device;
    }
    ASSERT_GE(moved, 1) << "the plugged card moved no other\n" << plugged.dump();
    ASSERT_GE(kept, 1) << "every card moved\n" << plugged.dump();
    {
        const std::string key = OwnLine(after, moved).at("key").get<std::string>();
        const std::string guarded = "SET:" + std::to_string(moved) + ":0:-1";
        SCOPED_TRACE("guarded " + guarded + " by " + key + ", which the plugged card moved");
        const std::string output =
            testsupport::CleanOutput(Run({guarded, "VOLUME:23"}, "text", key));
        EXPECT_NE(output.find(Refusal), std::string::npos) << output;
        EXPECT_EQ(output.find("Done!"), std::string::npos) << output;
        EXPECT_EQ(AllContents(), state);
    }
    applied(after, kept);
}

// A watch of every card (GAINWRIGHT_WATCH=1, JSON) while the USB card is
// unplugged and plugged again: one update is without the card, a later one
// has it back under the same key, and the last is what a new run prints.
TEST_F(KernelUnplugTest, AWatchSeesTheUsbCardGoAndComeBackUnderItsKey) {
    using namespace std::chrono_literals;
    constexpr auto Patience = 60s; // the guest is slow: the card's going and coming take a while
    std::map<std::string, std::string> environment = Home.Environment();
    environment["GAINWRIGHT_SERVICE"] = "alsa";
    environment["GAINWRIGHT_FORMAT"] = "json";
    environment["GAINWRIGHT_WATCH"] = "1";
    testsupport::TWatchProcess watch(GW_PROGRAM, {"GET:ALL"}, environment);
    ASSERT_TRUE(watch.WaitForLines(1, Patience)) << watch.Stderr();
    const nlohmann::json first =
        nlohmann::json::parse(testsupport::SplitLines(watch.Stdout()).front());
    std::string usbKey;
    for (int device = 1; device < static_cast<int>(first.at("mixers").size()); ++device)
        if (const std::optional<TKernelCard> card = CardOf(first, device);
            card && card->Id == UsbId)
            usbKey = first.at("mixers").at(device).at("key").get<std::string>();
    ASSERT_FALSE(usbKey.empty()) << first.dump();
    // Whether the last document printed lists a device of the USB card's key,
    // from the document after the first Skip on.
    const auto lastLists = [&usbKey](const std::string& Output, std::size_t Skip, bool Listed) {
        const std::vector<std::string> lines = testsupport::SplitLines(Output);
        if (lines.size() <= Skip || !Output.ends_with("\n"))
            return false;
        bool listed = false;
        const nlohmann::json last = nlohmann::json::parse(lines.back());
        for (const nlohmann::json& mixer : last.at("mixers"))
            listed = listed || mixer.at("key") == usbKey;
        return listed == Listed;
    };

    // Waits for Done, saying in the log when each document came.
    const auto start = std::chrono::steady_clock::now();
    const auto Elapsed = [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    std::size_t seen = 1;
    const auto waitFor = [&](const std::function<bool(const std::string&)>& Done) {
        return watch.WaitFor(
            [&](const std::string& Output) {
                const std::size_t lines = testsupport::SplitLines(Output).size();
                if (lines > seen && Output.ends_with("\n")) {
                    seen = lines;
                    std::cout << "watch: document " << lines << " after " << Elapsed() << " ms\n";
                }
                return Done(Output);
            },
            Patience);
    };
    TPlugBack plugBack;
    kerneltest::Monitor("device_del usbaudio");
    plugBack.Unplugged = true;
    ASSERT_TRUE(kerneltest::WaitForCard(UsbId, false)) << "the USB card did not go";
    ASSERT_TRUE(waitFor([&](const std::string& Output) { return lastLists(Output, 1, false); }))
        << "no update without the card " << usbKey << "\n"
        << watch.Stdout() << watch.Stderr();
    const std::size_t without = testsupport::SplitLines(watch.Stdout()).size();
    std::cout << "device_add after " << Elapsed() << " ms\n";
    plugBack.PlugBack();
    std::cout << "the card back in /proc/asound/cards after " << Elapsed() << " ms\n";
    ASSERT_TRUE(waitFor([&](const std::string& Output) {
        return lastLists(Output, without, true);
    })) << "no update with the card "
        << usbKey << " back\n"
        << watch.Stdout() << watch.Stderr();
    // Settled: the last update is what a new run prints.
    ASSERT_TRUE(watch.WaitFor(
        [&](const std::string& Output) {
            return Output.ends_with(testsupport::CleanOutput(Run({"GET:ALL"}, "json")));
        },
        Patience))
        << watch.Stdout() << watch.Stderr();
    for (const std::string& line : testsupport::SplitLines(watch.Stdout()))
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    // What the watch said on standard error while the card went, for the log.
    if (!watch.Stderr().empty())
        std::cout << "the watch said while the card went and came: " << watch.Stderr();
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(Patience), 0);
}

} // namespace
