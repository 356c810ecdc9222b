// What the tests in the virtual machine share: the kernel's cards as
// /proc/asound/cards names them, and amixer's commands on them.
#pragma once

#include "alsa/AlsaCards.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kerneltest {

// A card the kernel drives: its number (which may change from boot to boot)
// and its id (which does not).
struct TKernelCard {
    int Number = -1;
    std::string Id;
    std::string Name;
};

// The cards of /proc/asound/cards, in the order of their numbers.
std::vector<TKernelCard> KernelCards();

// Sends Command to QEMU's monitor through the guest's second serial port
// (tests/kernel/vm.sh); fails the test when the port cannot be written.
void Monitor(const std::string& Command);

// Waits until /proc/asound/cards has a card of that id (Present) or none
// (!Present), for 30 s at most and never past the guest's end for the tests
// (KERNEL_TESTS_END); whether it came to that.
bool WaitForCard(const std::string& Id, bool Present);

// The number of the card a listed device's key names: "hw:<n>" or
// "hw:CARD=<id>"; none for another key.
std::optional<int> CardOfKey(const std::string& Key, const std::vector<TKernelCard>& Cards);

// amixer -c <card> -M Arguments...; fails the test when amixer does.
void Amixer(const alsatest::TAlsaHome& Home, const TKernelCard& Card,
            const std::vector<std::string>& Arguments);

// Puts the card back from Now to Before (both by TAlsaHome::AmixerContents)
// with amixer cset, control by control: alsactl restore would stop at the
// first control it cannot write (AC'97's 3D Control) and reset the card.
void PutBack(const alsatest::TAlsaHome& Home, const TKernelCard& Card,
             const std::map<std::string, std::string>& Now,
             const std::map<std::string, std::string>& Before);

// While it lives, passes the kernel's uevents of sound devices on to udev's
// netlink group, as udevd does once its rules ran: the guest has no udevd,
// and a client of libudev's monitor (WirePlumber's ALSA monitor) hears of a
// card's coming and going only there. Like udev's sound rules, it marks a
// card SOUND_INITIALIZED once its control device is there (asking the kernel
// for the card's "change" event, and recording the card in udev's database
// under /run/udev/data), and keeps the mark on the card's "remove" event.
// Fails the test when the sockets cannot be had.
class TUdevRelay {
public:
    TUdevRelay();
    ~TUdevRelay();
    TUdevRelay(const TUdevRelay&) = delete;
    TUdevRelay& operator=(const TUdevRelay&) = delete;

private:
    void Relay();
    int FKernel = -1;
    int FUdev = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace kerneltest
