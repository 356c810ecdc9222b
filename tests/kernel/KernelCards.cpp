/*
 * Helpers for tests against the guest's real sound cards: they find cards in /proc, change and
 * restore mixer controls through amixer, send commands to the machine's monitor over a serial
 * port, and stand in for udev. Cards are read afresh at each call, so a caller that plugs or
 * unplugs one through the monitor can then poll until the list shows the change. The udev part
 * runs on its own thread: it takes kernel uevents from one netlink socket, completes those about
 * sound cards, and sends them from a second socket to the group libudev listens on.
 */
#include "KernelCards.h"

#include "support/Files.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

namespace kerneltest {

std::vector<TKernelCard> KernelCards() {
    // " 3 [Audio          ]: USB-Audio - QEMU USB Audio", then a line of
    // the card's long name.
    static const std::regex head(R"(^ *([0-9]+) \[([^ \]]*) *\]: [^ ]* - (.*)$)");
    // The sample line above gives number 3, id "Audio" without its padding, and name "QEMU USB
    // Audio". The long-name line that follows has no bracketed id, so it fails the match and adds
    // no card.
    std::vector<TKernelCard> cards;
    for (const std::string& line :
         testsupport::SplitLines(testsupport::ReadFile("/proc/asound/cards"))) {
        std::smatch match;
        if (std::regex_match(line, match, head))
            cards.push_back({std::atoi(match[1].str().c_str()), match[2], match[3]});
    }
    return cards;
}

// Sends one command and does not wait for an answer, so a caller learns of its effect by other
// means, such as WaitForCard. A port that cannot be opened is a fatal failure, but it returns only
// from this function; the calling test runs on unless it checks.
void Monitor(const std::string& Command) {
    const int port = open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0) << "/dev/ttyS1: " << std::strerror(errno);
    // Raw, echo off above all: the monitor's answers come back on this port,
    // and an echo would send them to the monitor as commands.
    termios mode{};
    if (tcgetattr(port, &mode) == 0) {
        cfmakeraw(&mode);
        mode.c_cflag |= CLOCAL | CREAD;
        tcsetattr(port, TCSANOW, &mode);
    }
    // Drops input that arrived before this call and was never read.
    tcflush(port, TCIFLUSH);
    // A newline first ends whatever the monitor holds of a line (its own
    // words, echoed back to it before the port was raw): a command of its
    // own that fails.
    const std::string line = "\n" + Command + "\n";
    const ssize_t written = write(port, line.data(), line.size());
    EXPECT_EQ(written, static_cast<ssize_t>(line.size())) << std::strerror(errno);
    // Waits until the bytes have left the port before it is closed.
    tcdrain(port);
    close(port);
}

// Polls every 200 ms until the card's presence equals Present, and returns false once time is up.
// The limit is 30 seconds from now, or KERNEL_TESTS_END if that comes sooner.
bool WaitForCard(const std::string& Id, bool Present) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    // The variable is a point on the steady clock in whole seconds, not a duration: with the clock
    // at 100 and the variable at 110, the wait ends at 110 instead of 130.
    if (const char* guestEnd = std::getenv("KERNEL_TESTS_END"))
        end = std::min(end, Clock::time_point(std::chrono::seconds(std::atoll(guestEnd))));
    for (;;) {
        // The list is read before the deadline is tested, so even a call made after the end looks
        // once.
        const std::vector<TKernelCard> cards = KernelCards();
        const bool there = std::any_of(cards.begin(), cards.end(),
                                       [&](const TKernelCard& Card) { return Card.Id == Id; });
        if (there == Present)
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// With card 3 named "Audio", both "hw:CARD=Audio" and "hw:3" give 3. An id must be among Cards,
// while a number is taken as it stands. Other keys, such as "default" or "hw:3,0", give nothing.
std::optional<int> CardOfKey(const std::string& Key, const std::vector<TKernelCard>& Cards) {
    if (Key.rfind("hw:CARD=", 0) == 0) {
        for (const TKernelCard& card : Cards)
            if (card.Id == Key.substr(8))
                return card.Number;
        return std::nullopt;
    }
    if (Key.rfind("hw:", 0) == 0 && Key.size() > 3 &&
        Key.find_first_not_of("0123456789", 3) == std::string::npos)
        return std::atoi(Key.c_str() + 3);
    return std::nullopt;
}

// The -M option puts percentages on amixer's mapped volume scale. A non-zero exit is recorded as a
// non-fatal failure, so the caller continues.
void Amixer(const alsatest::TAlsaHome& Home, const TKernelCard& Card,
            const std::vector<std::string>& Arguments) {
    std::vector<std::string> arguments = {"-q", "-c", std::to_string(Card.Number), "-M"};
    arguments.insert(arguments.end(), Arguments.begin(), Arguments.end());
    const testsupport::ProcessResult result =
        testsupport::RunProcess(GW_AMIXER, arguments, Home.Environment());
    EXPECT_EQ(result.ExitStatus, 0) << ::testing::PrintToString(arguments) << result.Stderr;
}

// Writes back only the controls whose values differ between the two snapshots, which saves a
// process for each unchanged one. The card is not read again afterwards; a failed cset shows
// through Amixer's exit check.
void PutBack(const alsatest::TAlsaHome& Home, const TKernelCard& Card,
             const std::map<std::string, std::string>& Now,
             const std::map<std::string, std::string>& Before) {
    for (const auto& [control, values] : Before) {
        const auto now = Now.find(control);
        if (now != Now.end() && now->second == values)
            continue;
        // "numid=5,iface=MIXER,name='Capture Source'": the control by its
        // number; its values as contents shows them ("0,0", "on,off").
        const std::string numid = control.substr(0, control.find(','));
        Amixer(Home, Card, {"cset", numid, values});
    }
}

// The thread starts only when both sockets are bound. Otherwise the failure is recorded and the
// object stays idle, which the destructor allows for.
TUdevRelay::TUdevRelay() {
    FKernel = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    FUdev = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    kernel.nl_groups = 1; // the kernel's own group
    // No group is set here, so this socket receives no broadcasts and serves for sending.
    sockaddr_nl own{};
    own.nl_family = AF_NETLINK;
    if (FKernel < 0 || FUdev < 0 ||
        bind(FKernel, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != 0 ||
        bind(FUdev, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
        ADD_FAILURE() << "no uevent sockets: " << std::strerror(errno);
        return;
    }
    FThread = std::thread([this] { Relay(); });
}

// The thread must be joined before the sockets are closed, since Relay uses both. Its poll times
// out after 100 ms, so it notices FStop even when no events come.
TUdevRelay::~TUdevRelay() {
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    if (FKernel >= 0)
        close(FKernel);
    if (FUdev >= 0)
        close(FUdev);
}

void TUdevRelay::Relay() {
    // "remove@/devices/.../sound/card3", then "KEY=value" fields, each
    // ended by a NUL.
    static const std::regex device(R"(^[a-z]+@.*/sound/card([0-9]+)(/controlC[0-9]+)?$)");
    // One byte is held back from recv for the NUL written after the data, so the last field ends
    // inside the buffer even if the message lacks its own terminator.
    std::vector<char> buffer(8192);
    while (!FStop) {
        pollfd in{FKernel, POLLIN, 0};
        if (poll(&in, 1, 100) <= 0)
            continue;
        const ssize_t size = recv(FKernel, buffer.data(), buffer.size() - 1, 0);
        if (size <= 0)
            continue;
        buffer[static_cast<std::size_t>(size)] = '\0';
        std::vector<std::string> fields;
        for (ssize_t at = 0; at < size;) {
            fields.emplace_back(buffer.data() + at);
            at += static_cast<ssize_t>(fields.back().size()) + 1;
        }
        if (std::find(fields.begin(), fields.end(), "SUBSYSTEM=sound") == fields.end())
            continue;
        std::smatch match;
        // For "add@/devices/x/sound/card3/controlC3" the first group is "3" and the second is
        // matched; for ".../sound/card3" alone the second is not. Other sound devices, such as
        // PCMs, do not match and are passed on unchanged.
        const bool ofCard = std::regex_match(fields.front(), match, device);
        const std::string action = fields.front().substr(0, fields.front().find('@'));
        const std::string card = ofCard ? "card" + match[1].str() : "";
        const bool control = ofCard && match[2].matched;
        // The "change" written here makes the kernel send a new event for the card itself, which a
        // later round of this loop receives and marks as initialized below.
        if (control && action == "add") {
            // The card's devices are all there: udev's rules have the kernel
            // announce the card again, as set up.
            std::ofstream("/sys/class/sound/" + card + "/uevent") << "change";
        } else if (ofCard && !control && (action == "change" || action == "remove")) {
            fields.emplace_back("SOUND_INITIALIZED=1");
            // The record is updated before the message goes out, so a listener that looks the card
            // up on receiving the event finds the matching state.
            const std::string record = "/run/udev/data/+sound:" + card;
            if (action == "change")
                std::ofstream(record) << "I:1\nE:SOUND_INITIALIZED=1\n";
            else
                std::remove(record.c_str());
        }
        std::string message;
        for (const std::string& field : fields)
            message.append(field).push_back('\0');
        sockaddr_nl udev{};
        udev.nl_family = AF_NETLINK;
        udev.nl_groups = 2; // udev's group, where libudev's monitors listen
        sendto(FUdev, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&udev),
               sizeof udev);
    }
}

} // namespace kerneltest
