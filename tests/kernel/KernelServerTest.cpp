// The pulse backend on sound servers that sit on the kernel's cards: run in
// the virtual machine of tests/kernel/kernel-test.sh. A private PulseAudio
// takes the HDA card and the USB card through module-alsa-card; a private
// PipeWire takes the same two through WirePlumber's ALSA monitor (the
// others disabled). Their sinks have ports, profiles and (on the HDA card)
// hardware volume: pactl observes the server, amixer the card under it.

#include "KernelCards.h"
#include "pulse/PactlVolumes.h"
#include "support/JsonCheck.h"
#include "support/RunChecks.h"
#include "support/SoundServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
using kerneltest::TKernelCard;
using pactltest::Loudest;
using pactltest::ServerPercent;
using testsupport::ServerKind;
using testsupport::SoundServer;

struct PulseAudioKind {
    static constexpr ServerKind Kind = ServerKind::PulseAudio;
};
struct PipeWireKind {
    static constexpr ServerKind Kind = ServerKind::PipeWire;
};

// Starting a server and its ALSA cards takes the emulated machine tens of
// seconds; so does a card's profile change.
constexpr std::chrono::seconds Patience{120};

// WirePlumber's ALSA monitor on the cards the tests use only, and no
// cameras: each card it sets up costs the emulated machine many seconds.
std::string WirePlumberOnTwoCards(const TKernelCard& First, const TKernelCard& Second) {
    const auto other = [](const TKernelCard& Card) {
        return "{ \"api.alsa.card\", \"not-equals\", \"" + std::to_string(Card.Number) + "\" }";
    };
    return "v4l2_monitor.enabled = false\n"
           "libcamera_monitor.enabled = false\n"
           "table.insert(alsa_monitor.rules, { matches = { { " +
           other(First) + ", " + other(Second) +
           " } }, apply_properties = { [\"device.disabled\"] = true } })\n";
}

// How long a start may take to bring the cards up, and how many starts a
// suite tries. PipeWire 0.3.65 on the emulated machine now and then
// publishes the HDA card without its profiles: pactl lists none, and
// WirePlumber, finding no profile to choose, leaves the card off for good.
// Such a start is thrown away, once the card has been listed bare for
// longer than a good start's profiles take to follow it, and the stack
// started again. "Longer" is counted in the processors' idle time, not in
// wall time alone: on a loaded host a good start keeps the guest busy while
// its profiles come, a start left bare lets it idle.
constexpr std::chrono::seconds StartPatience{120};
constexpr std::chrono::seconds BareCardPatience{15};
constexpr double BareCardIdleSeconds = 15;
constexpr int Starts = 5;
// All starts of a suite together, and the time the guest gives the tests
// (the job sets KERNEL_TESTS_END, in seconds of the guest's clock, inside
// the virtual machine's own bound): no wait outlasts either, so a server
// that never comes up fails its tests with what they waited for. What is
// kept back from the guest's time is the suite's tests' own.
constexpr std::chrono::seconds StartsBudget{240};
constexpr std::chrono::seconds TestsReserve{60};

using Clock = std::chrono::steady_clock;

// The end of the guest's time for the tests; none outside the guest.
Clock::time_point GuestEnd() {
    const char* end = std::getenv("KERNEL_TESTS_END");
    return end != nullptr ? Clock::time_point(std::chrono::seconds(std::atoll(end)))
                          : Clock::time_point::max();
}

// When the starts of a suite that begins now must be over.
Clock::time_point StartsEnd() {
    const Clock::time_point guestEnd = GuestEnd();
    const Clock::time_point end = Clock::now() + StartsBudget;
    return guestEnd == Clock::time_point::max() ? end : std::min(end, guestEnd - TestsReserve);
}

// The processors' idle time so far, all of them together (/proc/stat).
double IdleSeconds() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait;
    return static_cast<double>(idle + iowait) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One server for all tests of a kind, started once.
template <class TKind> class KernelServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            Cards = kerneltest::KernelCards();
            Hda = CardById("Intel");
            Usb = CardById("Audio");
        } catch (const std::exception& problem) {
            Problem = problem.what();
            return;
        }
        const Clock::time_point end = StartsEnd();
        const std::string kind = testsupport::ServerKindName(TKind::Kind);
        for (int start = 1; start <= Starts && !Server; ++start) {
            if (Clock::now() >= end) {
                Problem += "no time left for start " + std::to_string(start) + " of " + kind +
                           " (the starts' " + std::to_string(StartsBudget.count()) +
                           " s, or the guest's time for the tests, are spent)\n";
                break;
            }
            try {
                Server = std::make_unique<SoundServer>(TKind::Kind, true, Patience,
                                                       WirePlumberOnTwoCards(Hda, Usb), end);
                if (TKind::Kind == ServerKind::PulseAudio)
                    LoadCards();
                const auto left =
                    std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now());
                if (!CardsUpWithin(std::min(StartPatience, left)))
                    throw std::runtime_error("the cards did not come up with their profiles");
            } catch (const std::exception& problem) {
                std::string failure =
                    "start " + std::to_string(start) + ": " + problem.what() + "\n";
                if (Server)
                    failure += ServerView();
                Server.reset();
                Problem += failure;
                // A start thrown away shows in the log even when the next one
                // succeeds, and kernel-test.sh counts these lines.
                std::cerr << "thrown away: " << kind << " " << failure;
            }
        }
        // The tests' own waits: up to the guest's end.
        if (Server)
            Server->SetEnd(GuestEnd());
    }
    // PulseAudio takes the cards when told to.
    static void LoadCards() {
        for (const std::string& module : CardModules())
            Load(module);
    }
    // The modules that give PulseAudio the cards, "module-name arguments".
    static std::vector<std::string> CardModules() {
        // An idle sink that keeps playing silence takes the emulated
        // processor's time from the tests (WirePlumber suspends them on its
        // own).
        std::vector<std::string> modules = {"module-suspend-on-idle timeout=1"};
        for (const TKernelCard& card : {Hda, Usb})
            modules.push_back(CardModule(card));
        return modules;
    }
    static void Load(const std::string& Module) {
        const std::size_t space = Module.find(' ');
        Server->Pactl({"load-module", Module.substr(0, space), Module.substr(space + 1)});
    }
    // One card's module-alsa-card, and its arguments. Timer-based scheduling
    // wants a steady clock the emulated machine does not give.
    static std::string CardModule(const TKernelCard& Card) {
        return "module-alsa-card " + CardArguments(Card);
    }
    static std::string CardArguments(const TKernelCard& Card) {
        return "device_id=" + std::to_string(Card.Number) + " name=" + Card.Id +
               " card_name=alsa_card." + Card.Id + " tsched=0";
    }
    // The index of the module loaded with Arguments (as pactl lists them);
    // fails the test where there is none.
    static std::string ModuleOf(const std::string& Arguments) {
        for (const std::string& line :
             testsupport::SplitLines(Server->Pactl({"list", "short", "modules"}))) {
            // "3\tmodule-alsa-card\tdevice_id=3 name=Audio ...\t"
            const std::size_t tab = line.find('\t');
            if (line.find(Arguments) != std::string::npos && tab != std::string::npos)
                return line.substr(0, tab);
        }
        ADD_FAILURE() << "no module loaded with " << Arguments;
        return "";
    }
    // Whether, within Limit, the server lists the HDA card with its profiles
    // and its sink with the volume in hardware, and the USB card's sink. A
    // sink is listed before its card's route is set: the port, and with it
    // the hardware volume, follow a moment later. False as soon as the HDA
    // card has been listed without profiles for BareCardPatience, while the
    // processors idled for BareCardIdleSeconds.
    static bool CardsUpWithin(std::chrono::seconds Limit) {
        const auto deadline = Clock::now() + Limit;
        bool wasBare = false;
        Clock::time_point bareSince;
        double idleWhenBare = 0;
        do {
            const json hda = OfCard(List("cards"), Hda.Number);
            const bool bare = !hda.is_null() && hda.at("profiles").empty();
            if (!hda.is_null() && !bare && HardwareVolume(SinkOfCard(Hda.Number)) &&
                !SinkOfCard(Usb.Number).is_null())
                return true;
            if (bare && !wasBare) {
                bareSince = Clock::now();
                idleWhenBare = IdleSeconds();
            } else if (bare && Clock::now() - bareSince > BareCardPatience &&
                       IdleSeconds() - idleWhenBare > BareCardIdleSeconds) {
                return false;
            }
            wasBare = bare;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } while (Clock::now() < deadline);
        return false;
    }
    // What the server made of the cards, for a failure.
    static std::string ServerView() {
        try {
            return "--- pactl list cards\n" + Server->Pactl({"list", "cards"}) +
                   "--- pactl list sinks\n" + Server->Pactl({"list", "sinks"});
        } catch (const std::exception& problem) {
            return std::string("--- pactl failed: ") + problem.what() + "\n";
        }
    }
    static void TearDownTestSuite() { Server.reset(); }

    void SetUp() override { ASSERT_TRUE(Server) << Problem; }

    static TKernelCard CardById(const std::string& Id) {
        for (const TKernelCard& card : Cards)
            if (card.Id == Id)
                return card;
        throw std::runtime_error("no card " + Id);
    }

    static json List(const std::string& What) {
        return json::parse(Server->Pactl({"-f", "json", "list", What}));
    }
    // The first sink of the kernel's card Number; null when it has none.
    static json SinkOfCard(int Number) { return OfCard(List("sinks"), Number); }
    static json OfCard(const json& Objects, int Number) {
        for (const json& object : Objects)
            if (object.at("properties").value("alsa.card", "") == std::to_string(Number))
                return object;
        return json();
    }
    // Whether the server drives Sink's volume in the card; false for null.
    static bool HardwareVolume(const json& Sink) {
        if (Sink.is_null())
            return false;
        const json& flags = Sink.at("flags");
        return std::find(flags.begin(), flags.end(), "HW_VOLUME_CTRL") != flags.end();
    }
    // A source that is no sink's monitor.
    static bool Monitor(const json& Source) {
        return Source.at("properties").value("device.class", "") == "monitor";
    }
    // The first source of the card Number that is no monitor; null when it
    // has none.
    static json SourceOfCard(int Number) {
        json sources = json::array();
        for (const json& source : List("sources"))
            if (!Monitor(source))
                sources.push_back(source);
        return OfCard(sources, Number);
    }

    testsupport::ProcessResult Run(const std::vector<std::string>& Arguments,
                                   const std::string& Format = "text") const {
        std::map<std::string, std::string> environment = Server->ClientEnvironment();
        environment["GAINWRIGHT_SERVICE"] = "pulse";
        environment["GAINWRIGHT_FORMAT"] = Format;
        return testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
    }
    json Listing() const { return json::parse(testsupport::CleanOutput(Run({"GET:ALL"}, "json"))); }
    // A SET of the device's own line, guarded by Key; its output.
    std::string Guarded(int Device, const std::string& Key, const std::string& Action) const {
        std::map<std::string, std::string> environment = Server->ClientEnvironment();
        environment["GAINWRIGHT_SERVICE"] = "pulse";
        environment["GAINWRIGHT_EXPECT_KEY"] = Key;
        return testsupport::CleanOutput(testsupport::RunProcess(
            GW_PROGRAM, {"SET:" + std::to_string(Device) + ":0:-1", Action}, environment));
    }
    // Every sink's and source's volume (percent and raw) and mute as pactl
    // shows them, by name.
    static std::map<std::string, std::string> ServerLevels() {
        std::map<std::string, std::string> levels;
        for (const char* what : {"sinks", "sources"})
            for (const json& object : List(what))
                levels[object.at("name").get<std::string>()] =
                    std::to_string(ServerPercent(Loudest(object))) + "% (" +
                    std::to_string(Loudest(object)) + ")" +
                    (object.at("mute").get<bool>() ? " muted" : "");
        return levels;
    }
    // Every card's whole contents but the HDA card's (the server drives its
    // volume in hardware, and puts its own on it as it takes it), by id.
    std::map<std::string, std::map<std::string, std::string>> CardsButTheServers() const {
        std::map<std::string, std::map<std::string, std::string>> cards;
        for (const TKernelCard& card : kerneltest::KernelCards())
            if (card.Id != Hda.Id)
                cards[card.Id] = Home.AmixerContents("hw:" + std::to_string(card.Number));
        return cards;
    }
    // Plugs the USB card in again through QEMU's monitor and waits for the
    // server to list its sink. PulseAudio here has no module-udev-detect (the
    // guest has no udev): the card's module is loaded as that module would
    // load it; WirePlumber hears of the card through a TUdevRelay.
    static void PlugUsbBack() {
        kerneltest::Monitor("device_add usb-audio,audiodev=snd0,id=usbaudio,bus=xhci.0");
        ASSERT_TRUE(kerneltest::WaitForCard(Usb.Id, true)) << "the USB card did not come back";
        Cards = kerneltest::KernelCards();
        Usb = CardById(Usb.Id);
        // Recorded as set up in udev's database, as at boot, for the servers
        // started after this one.
        const std::string record = "/run/udev/data/+sound:card" + std::to_string(Usb.Number);
        if (!std::filesystem::exists(record))
            std::ofstream(record) << "I:1\nE:SOUND_INITIALIZED=1\n";
        if (Server->Kind() == ServerKind::PulseAudio)
            Load(CardModule(Usb));
        ASSERT_TRUE(CardsUpWithin(StartPatience)) << "the USB card's sink did not come back\n"
                                                  << ServerView();
    }
    // The listing's device keyed Name; -1 when there is none.
    static int DeviceOf(const json& Listing, const std::string& Name) {
        for (const json& mixer : Listing.at("mixers"))
            if (mixer.at("key") == Name)
                return mixer.at("mixer").get<int>();
        return -1;
    }
    void Set(int Device, const std::string& Target, const std::string& Action) const {
        const std::string command = "SET:" + std::to_string(Device) + ":" + Target;
        testsupport::ExpectDone(testsupport::CleanOutput(Run({command, Action})),
                                command + " " + Action);
    }
    // The card's element as amixer -M shows it.
    alsatest::TAmixerControl Element(const TKernelCard& Card, const std::string& Name) const {
        return Home.Amixer("hw:" + std::to_string(Card.Number), Name);
    }

    static inline std::unique_ptr<SoundServer> Server;
    static inline std::string Problem;
    static inline std::vector<TKernelCard> Cards;
    static inline TKernelCard Hda;
    static inline TKernelCard Usb;
    alsatest::TAlsaHome Home;
};

class KindNames {
public:
    template <class T> static std::string GetName(int) {
        return testsupport::ServerKindName(T::Kind);
    }
};

using Kinds = ::testing::Types<PulseAudioKind, PipeWireKind>;
TYPED_TEST_SUITE(KernelServerTest, Kinds, KindNames);

// Every sink and source the server has (not the monitors) is a device of
// the listing, keyed by its name, with pactl's percent and mute; the JSON
// listing agrees with the text. The cards' sinks are the real thing: ports,
// an active one, and the HDA card's volume in hardware.
TYPED_TEST(KernelServerTest, ListingMatchesPactl) {
    using T = KernelServerTest<TypeParam>;
    const std::string text = testsupport::CleanOutput(this->Run({"GET:ALL"}));
    const std::string document = testsupport::CleanOutput(this->Run({"GET:ALL"}, "json"));
    EXPECT_EQ(testsupport::JsonOutputProblems(document, text), "") << document << "\n" << text;
    const json listing = json::parse(document);
    for (const char* what : {"sinks", "sources"})
        for (const json& endpoint : T::List(what)) {
            if (T::Monitor(endpoint))
                continue;
            const std::string name = endpoint.at("name");
            SCOPED_TRACE(name);
            const int device = T::DeviceOf(listing, name);
            ASSERT_GE(device, 1) << text;
            const json& own =
                listing.at("mixers").at(device).at("groups").at(0).at("controls").at(0);
            EXPECT_EQ(own.at("volume"), ServerPercent(Loudest(endpoint)));
            EXPECT_EQ(own.at("mute"), endpoint.at("mute"));
        }
    for (const TKernelCard& card : {T::Hda, T::Usb}) {
        const json sink = T::SinkOfCard(card.Number);
        SCOPED_TRACE(sink.dump());
        EXPECT_FALSE(sink.at("ports").empty());
        EXPECT_TRUE(sink.at("active_port").is_string());
    }
    EXPECT_TRUE(T::HardwareVolume(T::SinkOfCard(T::Hda.Number)));
}

// The listing and the server both ways: every listed device and control
// is an object pactl lists (device 0's lines the sinks and the sources that
// are no monitors, its own lines the defaults; every other device a sink
// or source, its lines its streams), each once; every sink and source is
// listed; and device 0's select states are pactl's defaults.
TYPED_TEST(KernelServerTest, ListedObjectsAreTheServers) {
    using T = KernelServerTest<TypeParam>;
    const json listing = this->Listing();
    std::set<std::string> sinks, sources, streams;
    for (const json& sink : T::List("sinks"))
        sinks.insert(sink.at("name").get<std::string>());
    for (const json& source : T::List("sources"))
        if (!T::Monitor(source))
            sources.insert(source.at("name").get<std::string>());
    for (const char* kind : {"sink-inputs", "source-outputs"})
        for (const json& stream : T::List(kind))
            streams.insert(std::string(kind).substr(0, std::string(kind).size() - 1) + ":" +
                           std::to_string(stream.at("index").get<int>()));
    const std::string defaultSink = T::Server->Pactl({"get-default-sink"});
    const std::string defaultSource = T::Server->Pactl({"get-default-source"});
    const json& mixers = listing.at("mixers");
    ASSERT_FALSE(mixers.empty());
    // Device 0: the sinks, then the sources, each chosen where pactl says
    // it is the default.
    const json& defaults = mixers.at(0).at("groups");
    ASSERT_EQ(defaults.size(), sources.empty() ? 1u : 2u) << defaults;
    for (std::size_t g = 0; g < defaults.size(); ++g) {
        const std::set<std::string>& objects = g == 0 ? sinks : sources;
        const std::string chosen = g == 0 ? defaultSink : defaultSource;
        std::set<std::string> listed;
        for (const json& line : defaults.at(g).at("controls")) {
            SCOPED_TRACE(line.dump());
            if (line.at("control") == -1) {
                EXPECT_EQ(line.at("key").get<std::string>() + "\n", chosen);
                continue;
            }
            const std::string key = line.at("key");
            EXPECT_EQ(objects.count(key), 1u) << "a line of device 0 that is no server object";
            EXPECT_TRUE(listed.insert(key).second) << "listed twice";
            EXPECT_EQ(line.at("select"), key + "\n" == chosen);
        }
        EXPECT_EQ(listed, objects) << "device 0 group " << g;
    }
    // Every other device: a sink or a source, its lines its streams.
    std::set<std::string> devices;
    for (std::size_t d = 1; d < mixers.size(); ++d) {
        const json& mixer = mixers.at(d);
        SCOPED_TRACE(mixer.at("key").dump());
        const std::string key = mixer.at("key");
        EXPECT_EQ(sinks.count(key) + sources.count(key), 1u) << "a device that is no server object";
        EXPECT_TRUE(devices.insert(key).second) << "listed twice";
        for (const json& group : mixer.at("groups"))
            for (const json& line : group.at("controls"))
                if (line.at("control") != -1) {
                    EXPECT_EQ(streams.count(line.at("key")), 1u) << line;
                }
    }
    std::set<std::string> objects = sinks;
    objects.insert(sources.begin(), sources.end());
    EXPECT_EQ(devices, objects);
}

// A source takes a SET as a sink does: its volume and its mute, as pactl
// shows them.
TYPED_TEST(KernelServerTest, ASourceTakesASet) {
    using T = KernelServerTest<TypeParam>;
    const json source = T::SourceOfCard(T::Hda.Number);
    ASSERT_FALSE(source.is_null()) << "hda-duplex records";
    const std::string name = source.at("name");
    SCOPED_TRACE(name);
    const int device = T::DeviceOf(this->Listing(), name);
    ASSERT_GE(device, 1);
    const int level = ServerPercent(Loudest(source)) == 35 ? 55 : 35;
    this->Set(device, "0:-1", "VOLUME:" + std::to_string(level));
    EXPECT_EQ(ServerPercent(Loudest(T::SourceOfCard(T::Hda.Number))), level);
    const bool muted = T::SourceOfCard(T::Hda.Number).at("mute");
    this->Set(device, "0:-1", muted ? "MUTE:OFF" : "MUTE:ON");
    EXPECT_EQ(T::SourceOfCard(T::Hda.Number).at("mute"), !muted);
    this->Set(device, "0:-1", muted ? "MUTE:ON" : "MUTE:OFF");
    EXPECT_EQ(T::SourceOfCard(T::Hda.Number).at("mute"), muted);
}

const char Refusal[] =
    "Error - the target is no longer the control GAINWRIGHT_EXPECT_KEY names\r\n";

// The object of that name; null when there is none.
json OfName(const json& Objects, const std::string& Name) {
    for (const json& object : Objects)
        if (object.at("name") == Name)
            return object;
    return json();
}

// The volume in dB the server gives its sink's first channel ("-31.37 dB");
// the card's elements under it must give the same, as far as their steps
// reach.
double ServerDb(const json& Sink) {
    const json& first = Sink.at("volume").begin().value();
    return std::stod(first.at("db").get<std::string>());
}

// A VOLUME and a MUTE on a card's sink show in pactl and, where the server
// drives the card's volume in hardware, move the elements under it: the
// dB of Master and PCM together is what the server's mapping gives for the
// sink's volume (within a step of the card's; the server makes up the rest
// in software), and Master's switch follows the mute. Where it does not
// (QEMU's USB element is of no name the servers know), the element stays.
TYPED_TEST(KernelServerTest, VolumeAndMuteMoveTheCardsElement) {
    using T = KernelServerTest<TypeParam>;
    const struct {
        TKernelCard Card;
        std::string Element;
    } rows[] = {{T::Hda, "Master"}, {T::Usb, "Audio Output Volume Control"}};
    const json listing = this->Listing();
    for (const auto& row : rows) {
        const json sink = T::SinkOfCard(row.Card.Number);
        SCOPED_TRACE(row.Card.Id + " " + sink.at("name").get<std::string>());
        const bool hardware = T::HardwareVolume(sink);
        const int device = T::DeviceOf(listing, sink.at("name"));
        ASSERT_GE(device, 1);
        const alsatest::TAmixerControl start = this->Element(row.Card, row.Element);

        this->Set(device, "0:-1", "VOLUME:30");
        EXPECT_EQ(ServerPercent(Loudest(T::SinkOfCard(row.Card.Number))), 30);
        const alsatest::TAmixerControl low = this->Element(row.Card, row.Element);
        this->Set(device, "0:-1", "VOLUME:70");
        EXPECT_EQ(ServerPercent(Loudest(T::SinkOfCard(row.Card.Number))), 70);
        const alsatest::TAmixerControl high = this->Element(row.Card, row.Element);
        if (hardware) {
            // Master and PCM, the elements the servers' analog paths merge
            // the volume over.
            const auto cardDb = [&](const alsatest::TAmixerControl& Master) {
                double db = Master.Playback.Db.empty() ? -1000 : Master.Playback.Db.front();
                const alsatest::TAmixerControl pcm = this->Element(row.Card, "PCM");
                if (!pcm.Playback.Db.empty())
                    db += pcm.Playback.Db.front();
                return db;
            };
            for (int percent : {30, 70}) {
                SCOPED_TRACE("at " + std::to_string(percent) + "%");
                this->Set(device, "0:-1", "VOLUME:" + std::to_string(percent));
                const double server = ServerDb(T::SinkOfCard(row.Card.Number));
                EXPECT_NEAR(cardDb(this->Element(row.Card, row.Element)), server, 1.5)
                    << "the server's mapping gives " << server << " dB";
            }
        } else {
            EXPECT_EQ(low.Playback.Raw, start.Playback.Raw);
            EXPECT_EQ(high.Playback.Raw, start.Playback.Raw);
        }

        this->Set(device, "0:-1", "MUTE:ON");
        EXPECT_EQ(T::SinkOfCard(row.Card.Number).at("mute"), true);
        const alsatest::TAmixerControl muted = this->Element(row.Card, row.Element);
        this->Set(device, "0:-1", "MUTE:OFF");
        EXPECT_EQ(T::SinkOfCard(row.Card.Number).at("mute"), false);
        const alsatest::TAmixerControl unmuted = this->Element(row.Card, row.Element);
        if (hardware) {
            EXPECT_EQ(alsatest::MuteState(muted.Playback), "mute:on");
            EXPECT_EQ(alsatest::MuteState(unmuted.Playback), "mute:off");
        }
    }
}

// A SELECT on device 0 makes that sink the server's default, and the own
// line follows it.
TYPED_TEST(KernelServerTest, SelectMakesTheDefault) {
    using T = KernelServerTest<TypeParam>;
    for (const TKernelCard& card : {T::Usb, T::Hda}) {
        const std::string name = T::SinkOfCard(card.Number).at("name");
        SCOPED_TRACE(name);
        const json controls = this->Listing().at("mixers").at(0).at("groups").at(0).at("controls");
        int control = -1;
        for (const json& line : controls)
            if (line.at("control") != -1 && line.at("key") == name)
                control = line.at("control").get<int>();
        ASSERT_GE(control, 0) << controls;
        this->Set(0, "0:" + std::to_string(control), "SELECT");
        EXPECT_EQ(T::Server->Pactl({"get-default-sink"}), name + "\n");
        EXPECT_EQ(
            this->Listing().at("mixers").at(0).at("groups").at(0).at("controls").at(0).at("key"),
            name);
    }
}

// The HDA card's profile switched off between two runs: the second lists
// none of its sinks and sources, and says nothing on standard error.
TYPED_TEST(KernelServerTest, ACardSwitchedOffLeavesTheListing) {
    using T = KernelServerTest<TypeParam>;
    json card;
    for (const json& candidate : T::List("cards"))
        if (candidate.at("properties").value("alsa.card", "") == std::to_string(T::Hda.Number) ||
            candidate.at("properties").value("api.alsa.card", "") == std::to_string(T::Hda.Number))
            card = candidate;
    ASSERT_FALSE(card.is_null()) << T::List("cards").dump();
    const std::string sink = T::SinkOfCard(T::Hda.Number).at("name");
    const json source = T::SourceOfCard(T::Hda.Number);
    ASSERT_FALSE(source.is_null()) << "hda-duplex records";
    EXPECT_GE(T::DeviceOf(this->Listing(), sink), 1);

    T::Server->Pactl({"set-card-profile", card.at("name"), "off"});
    T::Server->WaitUntil([] { return T::SinkOfCard(T::Hda.Number).is_null(); },
                         "the card's sink goes");
    const json listing = this->Listing();
    EXPECT_EQ(T::DeviceOf(listing, sink), -1) << listing.dump();
    EXPECT_EQ(T::DeviceOf(listing, source.at("name")), -1) << listing.dump();

    T::Server->Pactl({"set-card-profile", card.at("name"), card.at("active_profile")});
    T::Server->WaitUntil([] { return !T::SinkOfCard(T::Hda.Number).is_null(); },
                         "the card's sink is back");
}

// The server killed (SIGKILL, its socket left behind) and started again
// around a SET on the USB card's sink by the numbers of a listing, again and
// again, at random moments: the SET starts up to 300 ms before or after the
// kill, the server up to 600 ms after the SET. The run waits for the server
// and stays with it, whatever that gives (the SET on the server, as pactl
// shows, or an error line when the restart outlasts the run's bound), and no
// card that the server does not drive in hardware changes through ALSA. The
// log has each restart's outcome and a "restarts:" line with the counts,
// which kernel-test.sh repeats. Then a sink more moves every source: a SET
// guarded by the key of the listing before is refused on the HDA source,
// which moved, and applied on a card's sink that did not.
TYPED_TEST(KernelServerTest, ASetAcrossARestartStaysWithTheServer) {
    using T = KernelServerTest<TypeParam>;
    const std::string kind = testsupport::ServerKindName(TypeParam::Kind);
    // As many as a user's report counted: 6 kills of PulseAudio, 4 restarts
    // of pipewire-pulse.
    const int restarts = TypeParam::Kind == ServerKind::PulseAudio ? 6 : 4;
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> setOffset(-300, 300);
    std::uniform_int_distribution<int> restartDelay(0, 600);
    std::cout << "    " << kind << ": restarts with the seed " << seed << std::endl;
    int landed = 0, forgotten = 0, unanswered = 0, otherErrors = 0, elsewhere = 0, cardsChanged = 0;
    const Clock::time_point started = Clock::now();
    for (int restart = 1; restart <= restarts; ++restart) {
        const json before = this->Listing();
        const std::string usbSink = T::SinkOfCard(T::Usb.Number).at("name");
        const int usbDevice = T::DeviceOf(before, usbSink);
        ASSERT_GE(usbDevice, 1) << before.dump();
        const auto cards = this->CardsButTheServers();
        // A level of its own each time, so that a SET that landed shows.
        const int level = 20 + restart;
        const std::string target = "SET:" + std::to_string(usbDevice) + ":0:-1";
        const int offset = setOffset(random);
        const int delay = restartDelay(random);
        const std::string moment = kind + " restart " + std::to_string(restart) + " (the SET " +
                                   std::to_string(offset) + " ms after the kill, the server " +
                                   std::to_string(delay) + " ms after the SET)";
        SCOPED_TRACE(moment);
        const auto set = [this, &target, level] {
            return this->Run({target, "VOLUME:" + std::to_string(level)}, "json");
        };
        std::future<testsupport::ProcessResult> pending;
        if (offset < 0) {
            pending = std::async(std::launch::async, set);
            std::this_thread::sleep_for(std::chrono::milliseconds(-offset));
            T::Server->Kill();
        } else {
            T::Server->Kill();
            std::this_thread::sleep_for(std::chrono::milliseconds(offset));
            pending = std::async(std::launch::async, set);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        T::Server->Restart({}, T::CardModules());
        const testsupport::ProcessResult result = pending.get();
        ASSERT_TRUE(T::CardsUpWithin(StartPatience)) << T::ServerView();
        SCOPED_TRACE(target + " across the restart: " + result.Stdout + result.Stderr);
        EXPECT_EQ(result.ExitStatus, 0);
        const json answer = json::parse(result.Stdout, nullptr, false);
        std::string outcome;
        if (!answer.is_object() || answer.value("service", "") != "pulse" ||
            result.Stderr.find("alsa") != std::string::npos) {
            ++elsewhere;
            outcome = "went to another service";
            ADD_FAILURE() << "the SET left the server";
        } else if (answer.value("done", false)) {
            const std::string key = answer.at("set").at("key");
            json object = OfName(T::List("sinks"), key);
            if (object.is_null())
                object = OfName(T::List("sources"), key);
            ASSERT_FALSE(object.is_null())
                << "the SET's target " << key << " is no object of the server";
            outcome = "was done on the server, on " + key + " (index " +
                      std::to_string(object.at("index").get<int>()) + ")";
            ++landed;
            if (ServerPercent(Loudest(object)) != level) {
                // PulseAudio here keeps no volume from one start to the next
                // (it runs without module-device-restore): a SET done on it
                // before the kill, or on the sink of a start that the card's
                // module then made again, is gone with it. pipewire-pulse's
                // sinks are PipeWire's, and keep what was set.
                ++forgotten;
                outcome += ", which shows " + std::to_string(ServerPercent(Loudest(object))) +
                           "% since: the server did not keep it";
                EXPECT_EQ(TypeParam::Kind, ServerKind::PulseAudio) << outcome;
            }
        } else {
            EXPECT_TRUE(answer.contains("error"));
            const bool bound =
                (answer.value("error", "") + result.Stderr).find("did not answer within") !=
                std::string::npos;
            ++(bound ? unanswered : otherErrors);
            outcome = "was an error: " + answer.value("error", "") + " " + result.Stderr;
            outcome.erase(outcome.find_last_not_of("\r\n ") + 1);
        }
        const auto after = this->CardsButTheServers();
        if (after != cards) {
            ++cardsChanged;
            for (const auto& [id, contents] : cards)
                EXPECT_EQ(after.count(id) ? after.at(id) : decltype(contents){}, contents)
                    << id << " changed";
        }
        std::cout << "    " << moment << ": the SET " << outcome << std::endl;
    }
    std::cout << "restarts: " << kind << ": " << restarts << " restarts, " << landed
              << " SETs landed on the server (" << forgotten
              << " of them not kept by the server after it), " << unanswered
              << " were errors because the restart outlasted the run's bound, " << otherErrors
              << " were other errors, " << elsewhere << " went to another service, " << cardsChanged
              << " changed a card ("
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
              << " s)" << std::endl;

    const json restarted = this->Listing();
    T::Server->AddSink("moved_sources", "Moved Sources");
    const json moved = this->Listing();
    const std::string hdaSource = T::SourceOfCard(T::Hda.Number).at("name");
    const int sourceDevice = T::DeviceOf(restarted, hdaSource);
    ASSERT_GE(sourceDevice, 1);
    ASSERT_NE(T::DeviceOf(moved, hdaSource), sourceDevice) << "sinks come before sources";
    std::string stillSink;
    for (const TKernelCard& card : {T::Usb, T::Hda}) {
        const std::string sink = T::SinkOfCard(card.Number).at("name");
        if (stillSink.empty() && T::DeviceOf(moved, sink) == T::DeviceOf(restarted, sink))
            stillSink = sink;
    }
    ASSERT_FALSE(stillSink.empty()) << "no card's sink kept its numbers\n" << moved.dump();
    {
        SCOPED_TRACE("guarded by " + hdaSource + ", which moved");
        const std::map<std::string, std::string> levels = T::ServerLevels();
        const std::string output = this->Guarded(sourceDevice, hdaSource, "VOLUME:37");
        EXPECT_NE(output.find(Refusal), std::string::npos) << output;
        EXPECT_EQ(T::ServerLevels(), levels);
    }
    {
        SCOPED_TRACE("guarded by " + stillSink + ", which did not move");
        const int device = T::DeviceOf(moved, stillSink);
        const int level =
            ServerPercent(Loudest(OfName(T::List("sinks"), stillSink))) == 37 ? 52 : 37;
        testsupport::ExpectDone(this->Guarded(device, stillSink, "VOLUME:" + std::to_string(level)),
                                stillSink);
        EXPECT_EQ(ServerPercent(Loudest(OfName(T::List("sinks"), stillSink))), level);
    }
    // The sinks as they were: the cards' alone.
    T::Server->Pactl({"unload-module", T::ModuleOf("sink_name=moved_sources")});
    T::Server->WaitUntil([] { return OfName(T::List("sinks"), "moved_sources").is_null(); },
                         "the null sink goes");
}

// The own line's volume of a listed device; -1 where it has none.
int OwnVolume(const json& Listing, int Device) {
    const json& volume =
        Listing.at("mixers").at(Device).at("groups").at(0).at("controls").at(0).at("volume");
    return volume.is_number() ? volume.get<int>() : -1;
}

// The USB card unplugged through QEMU's monitor (device_del) between a JSON
// listing and a SET, pactl observing; the server drops the card's sink
// (PulseAudio here has no module-udev-detect, the guest no udev: the card's
// module is unloaded as that module would unload it; WirePlumber hears of it
// through a TUdevRelay). Unguarded, a SET by the sink's old numbers lands on
// whatever has them now (the log says what it changed) or is an error where
// nothing has; guarded by the listing's key it is refused and no sink or
// source changes; a guarded SET on a sink that kept its numbers is applied.
// Then the card is plugged in again (device_add) after a listing: a SET
// guarded by that listing's numbers and keys is refused on the HDA source,
// which the USB card's sink moved, and applied on the HDA sink, which it did
// not.
TYPED_TEST(KernelServerTest, AGuardStopsASetOnTheNumbersOfAnUnpluggedCard) {
    using T = KernelServerTest<TypeParam>;
    const std::string kind = testsupport::ServerKindName(TypeParam::Kind);
    kerneltest::TUdevRelay relay;
    const std::string usbSink = T::SinkOfCard(T::Usb.Number).at("name");
    const std::string hdaSink = T::SinkOfCard(T::Hda.Number).at("name");
    // The USB card's sink after the HDA card's, as when it was plugged in
    // last (its numbers then go to the HDA source when it goes): a card whose
    // profile went off and on, as in ACardSwitchedOffLeavesTheListing, has
    // its sink made again after the others.
    if (const json listing = this->Listing();
        T::DeviceOf(listing, usbSink) < T::DeviceOf(listing, hdaSink)) {
        json card;
        for (const json& candidate : T::List("cards"))
            for (const char* property : {"alsa.card", "api.alsa.card"})
                if (candidate.at("properties").value(property, "") == std::to_string(T::Usb.Number))
                    card = candidate;
        ASSERT_FALSE(card.is_null()) << T::List("cards").dump();
        T::Server->Pactl({"set-card-profile", card.at("name"), "off"});
        T::Server->WaitUntil([&usbSink] { return OfName(T::List("sinks"), usbSink).is_null(); },
                             "the USB card's sink goes");
        T::Server->Pactl({"set-card-profile", card.at("name"), card.at("active_profile")});
        ASSERT_TRUE(T::CardsUpWithin(StartPatience)) << T::ServerView();
    }
    const json before = this->Listing();
    ASSERT_GT(T::DeviceOf(before, usbSink), T::DeviceOf(before, hdaSink)) << before.dump();
    const int usbDevice = T::DeviceOf(before, usbSink);
    ASSERT_GE(usbDevice, 1) << before.dump();
    const std::string usbKey = before.at("mixers")
                                   .at(usbDevice)
                                   .at("groups")
                                   .at(0)
                                   .at("controls")
                                   .at(0)
                                   .at("key")
                                   .get<std::string>();
    const std::string target = "SET:" + std::to_string(usbDevice) + ":0:-1";

    // Plugged in again however the test ends.
    struct TPlugBack {
        bool Unplugged = false;
        ~TPlugBack() {
            if (Unplugged)
                T::PlugUsbBack();
        }
    } plugBack;
    kerneltest::Monitor("device_del usbaudio");
    plugBack.Unplugged = true;
    ASSERT_TRUE(kerneltest::WaitForCard(T::Usb.Id, false)) << "the USB card did not go";
    if (TypeParam::Kind == ServerKind::PulseAudio)
        T::Server->Pactl({"unload-module", T::ModuleOf(T::CardArguments(T::Usb))});
    T::Server->WaitUntil([&usbSink] { return OfName(T::List("sinks"), usbSink).is_null(); },
                         "the USB card's sink goes");
    const json after = this->Listing();
    auto cards = this->CardsButTheServers();
    std::map<std::string, std::string> levels = T::ServerLevels();

    // Unguarded: the numbers are positions, and lead where the listing puts
    // them now.
    {
        SCOPED_TRACE("unguarded " + target);
        const bool there = usbDevice < static_cast<int>(after.at("mixers").size());
        const std::string action =
            there && OwnVolume(after, usbDevice) == 23 ? "VOLUME:61" : "VOLUME:23";
        const std::string output = testsupport::CleanOutput(this->Run({target, action}));
        const std::map<std::string, std::string> changed = T::ServerLevels();
        int differences = 0;
        for (const auto& [name, was] : levels)
            if (changed.count(name) == 0 || changed.at(name) != was) {
                ++differences;
                // What pactl saw change, for whoever reads the log.
                std::cout << "    " << kind << ": the unplugged sink's numbers set " << name << ": "
                          << was << " -> " << (changed.count(name) ? changed.at(name) : "(gone)")
                          << std::endl;
                EXPECT_EQ(name, after.at("mixers").at(usbDevice).at("key"))
                    << "another object than the one at those numbers changed";
            }
        if (there) {
            testsupport::ExpectDone(output, target + " " + action);
            EXPECT_EQ(differences, 1) << output;
        } else {
            EXPECT_NE(output.find("Error - "), std::string::npos) << output;
            EXPECT_EQ(differences, 0);
        }
        EXPECT_EQ(this->CardsButTheServers(), cards);
        levels = changed;
    }

    // Guarded by the unplugged sink's key: refused, every sink and source as
    // it was.
    {
        SCOPED_TRACE("guarded " + target + " by " + usbKey);
        const std::string output = this->Guarded(usbDevice, usbKey, "VOLUME:23");
        EXPECT_NE(output.find(Refusal), std::string::npos) << output;
        EXPECT_EQ(output.find("Done!"), std::string::npos) << output;
        EXPECT_EQ(T::ServerLevels(), levels);
        EXPECT_EQ(this->CardsButTheServers(), cards);
    }

    // Guarded on a sink that kept its numbers: applied.
    const int hdaDevice = T::DeviceOf(after, hdaSink);
    ASSERT_EQ(hdaDevice, T::DeviceOf(before, hdaSink));
    {
        SCOPED_TRACE("guarded on " + hdaSink + ", which kept its numbers");
        const int level = OwnVolume(after, hdaDevice) == 37 ? 52 : 37;
        testsupport::ExpectDone(
            this->Guarded(hdaDevice, hdaSink, "VOLUME:" + std::to_string(level)), hdaSink);
        EXPECT_EQ(ServerPercent(Loudest(OfName(T::List("sinks"), hdaSink))), level);
    }

    // Plugged in again after a listing: the USB card's sink comes before the
    // sources, and moves them.
    const json unplugged = this->Listing();
    plugBack.Unplugged = false;
    T::PlugUsbBack();
    if (::testing::Test::HasFatalFailure())
        return;
    const json plugged = this->Listing();
    const std::string hdaSource = T::SourceOfCard(T::Hda.Number).at("name");
    const int sourceDevice = T::DeviceOf(unplugged, hdaSource);
    ASSERT_GE(sourceDevice, 1) << unplugged.dump();
    ASSERT_NE(T::DeviceOf(plugged, hdaSource), sourceDevice) << plugged.dump();
    levels = T::ServerLevels();
    {
        SCOPED_TRACE("guarded by " + hdaSource + ", which the plugged card moved");
        const std::string output = this->Guarded(sourceDevice, hdaSource, "VOLUME:23");
        EXPECT_NE(output.find(Refusal), std::string::npos) << output;
        EXPECT_EQ(T::ServerLevels(), levels);
    }
    ASSERT_EQ(T::DeviceOf(plugged, hdaSink), T::DeviceOf(unplugged, hdaSink));
    {
        SCOPED_TRACE("guarded on " + hdaSink + " after the plug, which kept its numbers");
        const int level = OwnVolume(unplugged, hdaDevice) == 41 ? 57 : 41;
        testsupport::ExpectDone(
            this->Guarded(hdaDevice, hdaSink, "VOLUME:" + std::to_string(level)), hdaSink);
        EXPECT_EQ(ServerPercent(Loudest(OfName(T::List("sinks"), hdaSink))), level);
    }
}

} // namespace
