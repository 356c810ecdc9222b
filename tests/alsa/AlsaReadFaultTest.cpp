// Reads that a card fails, as a plugin or a busy driver can: the tests'
// control plugin fails the reads of one control (once with EAGAIN or EINTR,
// or for good with EIO) on devices made of the same card files as the
// healthy ones, which amixer observes. A read that fails for a moment is
// made again; a state the program could not read is never taken as held;
// every error has its reason on standard error.

#include "AlsaCards.h"
#include "support/JsonCheck.h"
#include "support/RunChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

using alsatest::Banner;
using alsatest::TAlsaHome;
using testsupport::CrLfLines;
using testsupport::ProcessResult;

// A card whose volume mutes at its lowest step, with the step above it so
// quiet (-396 dB) that amixer -M shows it as 0%, and the program's mixer
// units are 0 as for the lowest.
const std::vector<std::string> FaderCard = {
    "card|Fader",
    "int|0|2|0|100|minmax:-40000:0:mute|1,1|Master Playback Volume",
};

// How a device fails the reads of one control.
struct TFault {
    std::string Control;
    int ReadAt; // the first read that fails, counted over the run
    int Times;  // how many fail, -1 for every one after
    int Errno;
};

class AlsaReadFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path dir = Home.Dir().Path();
        testsupport::WriteFile(dir / "fader.card", CrLf(FaderCard));
        Log = dir / "faults.log";
        testsupport::WriteFile(dir / ".asoundrc", testsupport::ReadFile(dir / ".asoundrc") +
                                                      "ctl.fader { type gwtest file \"" +
                                                      (dir / "fader.card").string() + "\" }\n");
    }

    static std::string CrLf(const std::vector<std::string>& Lines) {
        std::string text;
        for (const std::string& line : Lines)
            text += line + "\n";
        return text;
    }

    // A device named Name over the codec card whose reads fail as Fault says.
    std::string Faulty(const std::string& Name, const TFault& Fault) const {
        const std::filesystem::path dir = Home.Dir().Path();
        testsupport::WriteFile(
            dir / ".asoundrc",
            testsupport::ReadFile(dir / ".asoundrc") + "ctl." + Name + " { type gwtest file \"" +
                (dir / "codec.card").string() + "\" read_fail \"" + Fault.Control +
                "\" read_fail_at " + std::to_string(Fault.ReadAt) + " read_fail_times " +
                std::to_string(Fault.Times) + " read_errno " + std::to_string(Fault.Errno) +
                " log \"" + Log.string() + "\" }\n");
        return Name;
    }

    ProcessResult Run(const std::vector<std::string>& Arguments, const std::string& Device,
                      const std::string& Format = "text") const {
        std::map<std::string, std::string> environment = Home.Environment();
        environment["GAINWRIGHT_SERVICE"] = "alsa";
        environment["GAINWRIGHT_ALSA_DEVICES"] = Device;
        environment["GAINWRIGHT_FORMAT"] = Format;
        return testsupport::RunProcess(GW_PROGRAM, Arguments, environment);
    }

    // The reads the faulty devices failed since the last call.
    int FailedReads() const {
        int failed = 0;
        for (const std::string& line : testsupport::SplitLines(testsupport::ReadFile(Log)))
            failed += line == "read failed";
        testsupport::WriteFile(Log, "");
        return failed;
    }

    // amixer's values of a control of the device ("0,1"); a control amixer
    // does not show, or shows twice, fails the test.
    std::string Values(const std::string& Control, const std::string& Device = "codec") const {
        std::vector<std::string> found;
        for (const auto& [id, values] : Home.AmixerContents(Device))
            if (id.find(",name='" + Control + "'") != std::string::npos)
                found.push_back(values);
        if (found.size() != 1) {
            ADD_FAILURE() << "amixer shows " << found.size() << " controls " << Control << " on "
                          << Device;
            return {};
        }
        return found[0];
    }
    void Cset(const std::string& Control, const std::string& Values) const {
        const ProcessResult set = testsupport::RunProcess(
            GW_AMIXER, {"-D", "codec", "cset", "name=" + Control, Values}, Home.Environment());
        ASSERT_EQ(set.ExitStatus, 0) << set.Stderr;
    }

    TAlsaHome Home;
    std::filesystem::path Log;
};

// The codec's Input Source: Internal Mic on the left, Mic on the right. A
// read of it that fails once, wherever it falls in the listing (alsa-lib's
// load, the item of the element, of either channel), is made again: the
// listing is the healthy device's, and a SELECT of Internal Mic in the same
// run takes it on both channels, as amixer then shows.
TEST_F(AlsaReadFaultTest, AReadThatFailsOnceIsMadeAgain) {
    struct Row {
        int ReadAt;
        int Errno;
        const char* Why;
    };
    const Row rows[] = {
        {1, EAGAIN, "alsa-lib's load of the card: the device is opened again"},
        {2, EINTR, "the item of the left channel: the channels would be unknown"},
        {3, EAGAIN, "the item of the right channel, which differs"},
    };
    Cset("Input Source", "0,1");
    const std::string healthy = testsupport::CleanOutput(Run({"GET:0:1"}, "codec"));
    ASSERT_NE(healthy.find("Internal Mic       volume:n/a  select:on\r\n"), std::string::npos)
        << healthy;
    ASSERT_NE(healthy.find("Mic                volume:n/a  select:off\r\n"), std::string::npos)
        << healthy;
    int device = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        Cset("Input Source", "0,1");
        const std::string name =
            Faulty("once" + std::to_string(++device), {"Input Source", row.ReadAt, 1, row.Errno});
        EXPECT_EQ(testsupport::CleanOutput(Run({"GET:0:1"}, name)), healthy);
        EXPECT_EQ(FailedReads(), 1);
        const std::string set = testsupport::CleanOutput(Run({"SET:0:1:0", "SELECT"}, name));
        testsupport::ExpectDone(set, "SET:0:1:0 SELECT");
        EXPECT_EQ(FailedReads(), 1);
        EXPECT_EQ(Values("Input Source"), "0,0");
    }
}

// A read that fails for good: the program does not know the source's
// items, lists none as chosen and says why; a SELECT is not taken for done
// on a state it did not read, and its error says why too. Nothing changes.
TEST_F(AlsaReadFaultTest, AStateThatCannotBeReadIsNeverTakenAsHeld) {
    const std::string name = Faulty("broken", {"Input Source", 2, -1, EIO});
    Cset("Input Source", "0,1");
    const ProcessResult listing = Run({"GET:0:1"}, name);
    EXPECT_EQ(listing.ExitStatus, 0);
    EXPECT_EQ(listing.Stderr, "gainwright: ALSA control device \"broken\": \"Input Source\" cannot "
                              "be read (Input/output error)\n");
    EXPECT_EQ(listing.Stdout,
              Banner() +
                  CrLfLines({"[mixer:0] Codec", "    [group:1] Capture",
                             "        [control: 0] Internal Mic       volume:n/a  select:off",
                             "        [control: 1] Mic                volume:n/a  select:off"}));
    const std::string reason =
        "gainwright: ALSA control device \"broken\": \"Input Source\" cannot "
        "be read (Input/output error)\ngainwright: ALSA control device "
        "\"broken\": the write to \"Input Source\" failed (Input/output "
        "error)\n";
    const ProcessResult set = Run({"SET:0:1:0", "SELECT"}, name);
    EXPECT_EQ(set.Stderr, reason);
    EXPECT_EQ(set.Stdout,
              Banner() + CrLfLines({"[mixer:0] Codec", "    [group:1] Capture",
                                    "        [control: 0] Internal Mic", "Set SELECT to ON",
                                    "Error - the device refused the change"}));
    const ProcessResult json = Run({"SET:0:1:0", "SELECT"}, name, "json");
    EXPECT_EQ(json.Stderr, reason);
    EXPECT_EQ(json.Stdout,
              "{\"service\": \"alsa\", \"set\": {\"mixer\": 0, \"group\": 1, \"control\": 0, "
              "\"name\": \"Internal Mic\", \"key\": \"ctl:broken/i/0\", \"select\": true}, "
              "\"error\": \"the device refused the change\"}\r\n");
    EXPECT_EQ(Values("Input Source"), "0,1");
}

// A VOLUME on the codec's two-channel Master, whose reads (alsa-lib reads
// the element before and after each channel's write) fail partway: a
// failure once is made good on the device opened afresh, and the card
// ends where a healthy run leaves it; a failure for good is an error with
// its reason, the channel written before it kept.
TEST_F(AlsaReadFaultTest, AVolumeThroughReadsThatFail) {
    Cset("Master Playback Volume", "20,10");
    testsupport::ExpectDone(testsupport::CleanOutput(Run({"SET:0:0:-1", "VOLUME:40"}, "codec")),
                            "a healthy VOLUME:40");
    const std::string healthy = Values("Master Playback Volume");
    ASSERT_EQ(healthy, "12,6");
    struct Row {
        TFault Fault;
        std::string Values; // amixer's after the run
        std::string Reason; // what follows "failed "; empty for a write done
        const char* Why;
    };
    const Row rows[] = {
        {{"Master Playback Volume", 2, 1, EAGAIN}, healthy, "", "before any channel is written"},
        {{"Master Playback Volume", 3, 1, EINTR}, healthy, "", "after the left channel's write"},
        {{"Master Playback Volume", 2, -1, EIO},
         "20,10",
         "(Input/output error)",
         "for good, before any write"},
        {{"Master Playback Volume", 3, -1, EIO},
         "12,10",
         "on Front Right (Input/output error); left changed, as putting it back failed: Front "
         "Left at step 12 (was step 20)",
         "for good, after the left channel: what could not be put back is said"},
        {{"Master Playback Volume", 3, -1, EAGAIN},
         "12,10",
         "on Front Right (Resource temporarily unavailable); left changed, as putting it back "
         "failed: Front Left at step 12 (was step 20); opening the card afresh to write again "
         "failed "
         "(Resource temporarily unavailable)",
         "busy for good after the left channel: the device opened afresh fails too"},
    };
    int device = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        Cset("Master Playback Volume", "20,10");
        const std::string name = Faulty("volume" + std::to_string(++device), row.Fault);
        const ProcessResult set = Run({"SET:0:0:-1", "VOLUME:40"}, name);
        EXPECT_EQ(set.ExitStatus, 0);
        if (row.Reason.empty()) {
            EXPECT_EQ(set.Stderr, "");
            testsupport::ExpectDone(set.Stdout, "SET:0:0:-1 VOLUME:40");
        } else {
            EXPECT_EQ(set.Stderr, "gainwright: ALSA control device \"" + name +
                                      "\": the write to \"Master\" failed " + row.Reason + "\n");
            EXPECT_NE(
                set.Stdout.find("Set VOLUME to 40%\r\nError - the device refused the change\r\n"),
                std::string::npos)
                << set.Stdout;
        }
        EXPECT_GE(FailedReads(), 1);
        EXPECT_EQ(Values("Master Playback Volume"), row.Values);
    }
}

// A device of its own over Card, with the plugin's Options (how it
// misbehaves), named Name; its card file in the home.
std::string Misbehaving(const TAlsaHome& Home, const std::string& Name,
                        const std::vector<std::string>& Card, const std::string& Options) {
    const std::filesystem::path dir = Home.Dir().Path();
    std::string lines;
    for (const std::string& line : Card)
        lines += line + "\n";
    testsupport::WriteFile(dir / (Name + ".card"), lines);
    testsupport::WriteFile(dir / ".asoundrc", testsupport::ReadFile(dir / ".asoundrc") + "ctl." +
                                                  Name + " { type gwtest file \"" +
                                                  (dir / (Name + ".card")).string() + "\" " +
                                                  Options + " }\n");
    return Name;
}

// Cards that misbehave on purpose, each with amixer observing: no "Done!"
// on a channel that refused, no channel taken for past the last because it
// answered EINVAL, nothing left half-changed without a word, and a reason
// that says what happened.
TEST_F(AlsaReadFaultTest, MisbehavingCardsAreNeverTakenAtTheirWord) {
    const std::string source = "enum|0|2|Internal Mic;Mic|1,1|Input Source";
    const std::string master = "int|0|2|0|31|-|20,10|Master Playback Volume";
    struct Row {
        std::vector<std::string> Card;
        std::string Options;
        std::vector<std::string> Set; // the SET's arguments
        std::string Control;          // amixer's control to observe
        std::string Values;           // amixer's values after the run
        std::string Stderr;           // after "...: the write to "<element>" "
        const char* Why;
    };
    const Row rows[] = {
        {{"card|Probe", "mis-" + source},
         "refuse_errno 22",
         {"SET:0:1:0", "SELECT"},
         "Input Source",
         "1,1",
         "",
         "channel 1 refuses the item with EINVAL: refused, channel 0 put back"},
        {{"card|Probe", source},
         // Reads: the load, the two channels' items, the two again before
         // the write, then the one alsa-lib makes before each channel's.
         "read_fail \"Input Source\" read_fail_at 7 read_fail_times -1 read_errno 22",
         {"SET:0:1:0", "SELECT"},
         "Input Source",
         "0,1",
         "\"Input Source\" failed on Front Right (Invalid argument); left changed, as putting it "
         "back failed: Front Left at \"Internal Mic\" (was \"Mic\")",
         "channel 1's read before its write fails with EINVAL: an error, and what it left"},
        {{"card|Probe", "mis-int|0|2|0|31|-|20,10|Master Playback Volume"},
         "refuse_errno 5",
         {"SET:0:0:-1", "VOLUME:40"},
         "Master Playback Volume",
         "20,10",
         "\"Master\" failed (Input/output error)",
         "a stereo VOLUME whose channel 1 fails for good: channel 0 put back"},
        {{"card|Probe", master},
         "read_fail \"Master Playback Volume\" read_fail_at 2 grow_at 2",
         {"SET:0:0:-1", "VOLUME:40"},
         "Master Playback Volume",
         "20,10",
         "\"Master\" failed (Resource temporarily unavailable); the card opened afresh to write "
         "again has other elements (2 where it had 1), so nothing more was written",
         "busy, and the card gained an element on opening it afresh"},
        {{"card|Probe", "mis-int|0|2|0|31|-|20,10|Master Playback Volume"},
         "refuse_errno 5 read_fail \"Master Playback Volume\" read_fail_at 3 read_fail_times 21",
         {"SET:0:0:-1", "VOLUME:40"},
         "Master Playback Volume",
         "12,10",
         "\"Master\" failed on Front Right (Resource temporarily unavailable); left changed, as "
         "putting it back failed: Front Left at step 12 (was step 20); on the card opened afresh "
         "it failed (Input/output error)",
         "busy partway for long enough that the first try cannot put back, then refused on the "
         "card opened afresh: what the first try left is still said"},
    };
    int device = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        const std::string name =
            Misbehaving(Home, "probe" + std::to_string(++device), row.Card, row.Options);
        const ProcessResult set = Run(row.Set, name);
        EXPECT_EQ(set.ExitStatus, 0);
        EXPECT_NE(set.Stdout.find("\r\nError - the device refused the change\r\n"),
                  std::string::npos)
            << set.Stdout;
        EXPECT_EQ(set.Stderr, row.Stderr.empty() ? ""
                                                 : "gainwright: ALSA control device \"" + name +
                                                       "\": the write to " + row.Stderr + "\n");
        EXPECT_EQ(Values(row.Control, name), row.Values);
        // The same in JSON, on the card as it was: the SET as asked, its
        // error, and no "done".
        const std::string again = Misbehaving(Home, name + "json", row.Card, row.Options);
        const ProcessResult json = Run(row.Set, again, "json");
        EXPECT_EQ(json.ExitStatus, 0);
        EXPECT_EQ(testsupport::JsonOutputProblems(json.Stdout), "") << json.Stdout;
        const nlohmann::json document = nlohmann::json::parse(json.Stdout, nullptr, false);
        ASSERT_TRUE(document.is_object()) << json.Stdout;
        EXPECT_EQ(document.value("service", ""), "alsa") << json.Stdout;
        EXPECT_EQ(document.value("error", ""), "the device refused the change") << json.Stdout;
        EXPECT_FALSE(document.contains("done")) << json.Stdout;
        ASSERT_TRUE(document.contains("set") && document.at("set").is_object()) << json.Stdout;
        const nlohmann::json& asked = document.at("set");
        const std::string target = row.Set[0].substr(4);
        EXPECT_EQ(asked.value("mixer", -2), std::stoi(target.substr(0, target.find(':'))));
        EXPECT_EQ(asked.value("group", -2), std::stoi(target.substr(target.find(':') + 1)));
        EXPECT_EQ(asked.value("control", -2), std::stoi(target.substr(target.rfind(':') + 1)));
        if (row.Set[1] == "SELECT")
            EXPECT_EQ(asked.value("select", false), true) << json.Stdout;
        else
            EXPECT_EQ(asked.value("volume", -1), std::stoi(row.Set[1].substr(7))) << json.Stdout;
        EXPECT_EQ(Values(row.Control, again), row.Values);
    }
}

// EINVAL on the listing's read of channel 1 of the source: no item is
// shown as chosen (in JSON, not known: null), and standard error says why;
// amixer shows the card as it was.
TEST_F(AlsaReadFaultTest, AChannelReadFailingWithEinvalIsNoLastChannel) {
    const std::string name =
        Misbehaving(Home, "einval", {"card|Probe", "enum|0|2|Internal Mic;Mic|0,0|Input Source"},
                    "read_fail \"Input Source\" read_fail_at 3 read_fail_times -1 read_errno 22");
    const ProcessResult listing = Run({"GET:0:1"}, name);
    EXPECT_EQ(listing.Stderr, "gainwright: ALSA control device \"einval\": \"Input Source\" "
                              "cannot be read (Invalid argument)\n");
    EXPECT_EQ(listing.Stdout,
              Banner() +
                  CrLfLines({"[mixer:0] Probe", "    [group:1] Capture",
                             "        [control: 0] Internal Mic       volume:n/a  select:off",
                             "        [control: 1] Mic                volume:n/a  select:off"}));
    const ProcessResult json = Run({"GET:0:1"}, name, "json");
    EXPECT_EQ(json.Stderr, listing.Stderr);
    const std::string document = json.Stdout;
    EXPECT_EQ(testsupport::JsonOutputProblems(document, listing.Stdout), "");
    const nlohmann::json parsed = nlohmann::json::parse(document);
    for (const nlohmann::json& control :
         parsed.at("mixers").at(0).at("groups").at(0).at("controls"))
        if (control.at("control") != -1) {
            EXPECT_TRUE(control.at("select").is_null()) << control;
            EXPECT_EQ(control.at("writable").at("select"), true) << control;
        }
    EXPECT_EQ(Values("Input Source", name), "0,0");
}

// VOLUME:0 on an element whose lowest step mutes, from a step above it that
// amixer -M shows as 0% too: the write is not left out for the percent
// already shown; it takes the step `amixer -M sset Master 0%` takes.
TEST_F(AlsaReadFaultTest, VolumeZeroTakesTheStepAmixerTakes) {
    const auto raw = [this] { return Home.Amixer("fader", "Master").Playback.Raw; };
    const auto percent = [this] { return Home.Amixer("fader", "Master").Playback.Percent; };
    ASSERT_EQ(raw(), (std::vector<long>{1, 1}));
    ASSERT_EQ(percent(), (std::vector<int>{0, 0}));
    testsupport::ExpectDone(testsupport::CleanOutput(Run({"SET:0:0:-1", "VOLUME:0"}, "fader")),
                            "SET:0:0:-1 VOLUME:0");
    const std::vector<long> ours = raw();
    Home.AmixerSet("fader", "Master", {"1"});
    ASSERT_EQ(raw(), (std::vector<long>{1, 1}));
    Home.AmixerSet("fader", "Master", {"0%"});
    EXPECT_EQ(ours, raw());
    EXPECT_EQ(ours, (std::vector<long>{0, 0}));
}

} // namespace
