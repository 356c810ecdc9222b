// A GET that follows changes (GAINWRIGHT_WATCH=1) on the kernel's cards:
// amixer changes a card, and the watch prints what a new run prints then;
// and how long the update takes against `alsactl monitor`, which prints
// only that an event came, running beside it.

#include "KernelCards.h"
#include "alsa/AlsaCards.h"
#include "support/WatchProcess.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kerneltest::TKernelCard;

// The guest is slow: a new look at every card takes a while there.
constexpr auto Patience = 30s;
constexpr auto Quiet = 1500ms;

std::size_t LineCount(const std::string& Text) {
    return static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

std::optional<TKernelCard> CardById(const std::string& Id) {
    for (const TKernelCard& card : kerneltest::KernelCards())
        if (card.Id == Id)
            return card;
    return std::nullopt;
}

class KernelWatchTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> Environment(const std::string& Format) const {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        environment["GAINWRIGHT_FORMAT"] = Format;
        return environment;
    }
    std::unique_ptr<testsupport::TWatchProcess> StartWatch(const std::string& Format) const {
        std::map<std::string, std::string> environment = Environment(Format);
        environment["GAINWRIGHT_WATCH"] = "1";
        return std::make_unique<testsupport::TWatchProcess>(
            GW_PROGRAM, std::vector<std::string>{"GET:ALL"}, environment);
    }
    // What a new run prints now: in text as the watch prints it again (an
    // empty line, no banner) unless Whole.
    std::string Now(const std::string& Format, bool Whole = true) const {
        const testsupport::ProcessResult result =
            testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, Environment(Format));
        EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
        if (Whole || Format == "json")
            return result.Stdout;
        EXPECT_EQ(result.Stdout.rfind(alsatest::Banner(), 0), 0u) << result.Stdout;
        return "\r\n" + result.Stdout.substr(alsatest::Banner().size());
    }

    alsatest::TAlsaHome Home;
};

// amixer sets the HDA card's Master in another process: the watch prints the
// listing a new run prints, once, in text and in JSON.
TEST_F(KernelWatchTest, AmixerOnAKernelCardGivesTheUpdate) {
    const std::optional<TKernelCard> card = CardById("Intel");
    ASSERT_TRUE(card) << "no HDA card Intel";
    int level = 20;
    for (const std::string format : {"text", "json"}) {
        SCOPED_TRACE(format);
        auto watch = StartWatch(format);
        const std::string first = Now(format);
        ASSERT_TRUE(watch->WaitForEnd(first, Patience)) << watch->Stdout() << watch->Stderr();
        level += 20;
        kerneltest::Amixer(Home, *card, {"sset", "Master", std::to_string(level) + "%"});
        const std::string expected = first + Now(format, false);
        ASSERT_TRUE(watch->WaitForEnd(expected, Patience)) << watch->Stdout() << watch->Stderr();
        std::this_thread::sleep_for(Quiet);
        EXPECT_EQ(watch->Stdout(), expected) << "more than the one update";
        watch->Signal(SIGINT);
        EXPECT_EQ(watch->Wait(Patience), 0);
        EXPECT_EQ(watch->Stderr(), "");
    }
}

// Writes the card's Master Playback Volume, every channel, to Fraction of
// its range through the kernel's control interface, as amixer does, but
// without a process to start and end; false when it cannot.
bool WriteMaster(int Card, double Fraction) {
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ("hw:" + std::to_string(Card)).c_str(), 0) < 0)
        return false;
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_value_alloca(&value);
    snd_ctl_elem_info_set_interface(info, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_info_set_name(info, "Master Playback Volume");
    bool written = snd_ctl_elem_info(ctl, info) >= 0;
    if (written) {
        const long min = snd_ctl_elem_info_get_min(info);
        const long step = static_cast<long>((snd_ctl_elem_info_get_max(info) - min) * Fraction);
        snd_ctl_elem_value_set_interface(value, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name(value, "Master Playback Volume");
        for (unsigned c = 0; c < snd_ctl_elem_info_get_count(info); ++c)
            snd_ctl_elem_value_set_integer(value, c, min + step);
        written = snd_ctl_elem_write(ctl, value) >= 0;
    }
    snd_ctl_close(ctl);
    return written;
}

// How long the watch's update line takes after a change of the HDA card's
// Master, against `alsactl monitor`'s event line, both following every
// card, over Changes changes of each kind: by amixer sset (the time from
// amixer returning, and from its start), and by a write of the test's own
// (the time from the write returning). Printed ("latency: ..." lines reach
// the stage's log), not held to a figure: the guest's speed varies with the
// host's load.
TEST_F(KernelWatchTest, LatencyAgainstAlsactlMonitor) {
    constexpr int Changes = 21;
    const std::optional<TKernelCard> card = CardById("Intel");
    ASSERT_TRUE(card) << "no HDA card Intel";
    auto watch = StartWatch("json");
    testsupport::TWatchProcess monitor(GW_ALSACTL, {"monitor"}, Home.Environment());
    ASSERT_TRUE(watch->WaitForLines(1, Patience)) << watch->Stderr();
    // alsactl monitor prints nothing until an event: one change first, to
    // know it follows.
    kerneltest::Amixer(Home, *card, {"sset", "Master", "50%"});
    ASSERT_TRUE(monitor.WaitForLines(1, Patience)) << monitor.Stderr();
    std::this_thread::sleep_for(Quiet);

    using Ms = std::chrono::duration<double, std::milli>;
    struct TTimes {
        std::vector<double> Watch, Monitor;
    };
    TTimes fromReturn, fromStart, fromWrite;
    const auto measure = [&](const std::function<void(int)>& Change, TTimes& FromReturn,
                             TTimes* FromStart) {
        for (int change = 0; change < Changes; ++change) {
            const std::size_t watchLines = LineCount(watch->Stdout());
            const std::size_t monitorLines = LineCount(monitor.Stdout());
            const Clock::time_point start = Clock::now();
            Change(change);
            const Clock::time_point returned = Clock::now();
            std::optional<Clock::time_point> updated, told;
            while ((!updated || !told) && Clock::now() - returned < Patience) {
                if (!updated && LineCount(watch->Stdout()) > watchLines)
                    updated = Clock::now();
                if (!told && LineCount(monitor.Stdout()) > monitorLines)
                    told = Clock::now();
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_TRUE(updated) << "no update for change " << change;
            ASSERT_TRUE(told) << "alsactl monitor told of no event for change " << change;
            FromReturn.Watch.push_back(Ms(*updated - returned).count());
            FromReturn.Monitor.push_back(Ms(*told - returned).count());
            if (FromStart != nullptr) {
                FromStart->Watch.push_back(Ms(*updated - start).count());
                FromStart->Monitor.push_back(Ms(*told - start).count());
            }
            // Past the watch's hold, so that each change is listed at once.
            std::this_thread::sleep_for(300ms);
        }
    };
    measure(
        [&](int Change) {
            kerneltest::Amixer(Home, *card, {"sset", "Master", Change % 2 == 0 ? "30%" : "70%"});
        },
        fromReturn, &fromStart);
    measure(
        [&](int Change) { ASSERT_TRUE(WriteMaster(card->Number, Change % 2 == 0 ? 0.2 : 0.6)); },
        fromWrite, nullptr);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(testsupport::SplitLines(watch->Stdout()).back() + "\n", Now("json"));

    const auto median = [](std::vector<double> Times) {
        std::sort(Times.begin(), Times.end());
        return Times[Times.size() / 2];
    };
    const auto figure = [](double Value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", Value);
        return std::string(text);
    };
    const auto line = [&](const std::string& What, const TTimes& Times) {
        const double watchMedian = median(Times.Watch);
        const double monitorMedian = median(Times.Monitor);
        std::cout << "latency: " << What << ": watch " << figure(watchMedian)
                  << " ms, alsactl monitor " << figure(monitorMedian) << " ms, ratio "
                  << (monitorMedian > 0 ? figure(watchMedian / monitorMedian) : "n/a") << "\n";
    };
    std::cout << "latency: medians over " << Changes << " changes of each kind of " << card->Id
              << "'s Master, every card followed\n";
    line("from amixer sset returning", fromReturn);
    line("from amixer sset starting", fromStart);
    line("from a write of the control returning", fromWrite);
    watch->Signal(SIGTERM);
    monitor.Signal(SIGTERM);
    EXPECT_EQ(watch->Wait(Patience), 0);
    monitor.Wait(Patience);
}

} // namespace
