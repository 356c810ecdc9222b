// A watch (GAINWRIGHT_WATCH=1) against private PulseAudio and PipeWire
// servers: every change pactl makes, a sink coming and going, a stream
// starting and stopping, and the server killed and started again give the
// listing a new run gives at that moment, in text and in JSON, and nothing
// else. A signal ends the watch with a whole last line.

#include "support/JsonCheck.h"
#include "support/Process.h"
#include "support/SoundServer.h"
#include "support/WatchProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
using testsupport::ServerKind;
using testsupport::SoundServer;
using namespace std::chrono_literals;

// A listing without the banner's two lines, as a watch prints it again.
std::string WithoutBanner(const std::string& Listing) {
    const std::size_t second = Listing.find("\r\n", Listing.find("\r\n") + 2);
    return second == std::string::npos ? "" : Listing.substr(second + 2);
}

class PulseWatchTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        Server = std::make_unique<SoundServer>(GetParam());
        Server->AddSink("stereo", "Studio Monitors");
        Server->AddSource("mic", "Desk Microphone");
        Server->SetDefaults("stereo", "mic");
    }

    std::map<std::string, std::string> Environment(const char* Format, bool Watch) const {
        std::map<std::string, std::string> environment = Server->ClientEnvironment();
        environment["GAINWRIGHT_FORMAT"] = Format;
        if (Watch)
            environment["GAINWRIGHT_WATCH"] = "1";
        return environment;
    }
    testsupport::ProcessResult Get(const char* Format) const {
        return testsupport::RunProcess(GW_PROGRAM, {"GET:ALL"}, Environment(Format, false));
    }

    // The module index of the null sink Name.
    std::string ModuleOf(const std::string& Name) const {
        std::istringstream modules(Server->Pactl({"list", "short", "modules"}));
        for (std::string line; std::getline(modules, line);)
            if (line.find("sink_name=" + Name) != std::string::npos)
                return line.substr(0, line.find('\t'));
        ADD_FAILURE() << "no module for " << Name;
        return "";
    }
    void WaitForLines(const std::string& What, std::size_t Lines) const {
        Server->WaitUntil(
            [&] {
                const std::string list = Server->Pactl({"list", "short", What});
                return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) ==
                       Lines;
            },
            std::to_string(Lines) + " " + What);
    }

    std::unique_ptr<SoundServer> Server;
};

// A watch's standard output, taken as it comes.
class Watch {
public:
    explicit Watch(const std::map<std::string, std::string>& Environment)
        : Process(GW_PROGRAM, {"GET:ALL"}, Environment) {}

    // At least Bytes more, or what came within Timeout.
    std::string Read(std::size_t Bytes, std::chrono::milliseconds Timeout) {
        Process.WaitFor(
            [&](const std::string& Output) { return Output.size() >= Consumed + Bytes; }, Timeout);
        return Take();
    }
    // What comes: the first byte waited for at most First, then until
    // nothing more comes for Quiet.
    std::string ReadUntilQuiet(std::chrono::milliseconds First, std::chrono::milliseconds Quiet) {
        std::size_t seen = Consumed;
        for (auto wait = First;; wait = Quiet) {
            if (!Process.WaitFor([&](const std::string& Output) { return Output.size() > seen; },
                                 wait))
                return Take();
            seen = Process.Stdout().size();
        }
    }
    std::string Stderr() const { return Process.Stderr(); }
    // Ends the watch with Signal: its exit status, and what it wrote after
    // the last read.
    std::pair<int, std::string> Stop(int Signal) {
        Process.Signal(Signal);
        const int status = Process.Wait(10s);
        return {status, Take()};
    }

private:
    std::string Take() {
        const std::string output = Process.Stdout();
        const std::string taken = output.substr(Consumed);
        Consumed = output.size();
        return taken;
    }

    testsupport::TWatchProcess Process;
    std::size_t Consumed = 0;
};

std::string KindName(const ::testing::TestParamInfo<ServerKind>& Info) {
    return testsupport::ServerKindName(Info.param);
}

TEST_P(PulseWatchTest, EveryChangeGivesTheListingANewRunGivesAndNothingElse) {
    const testsupport::ProcessResult first = Get("text");
    ASSERT_EQ(first.ExitStatus, 0);
    Watch text(Environment("text", true));
    Watch document(Environment("json", true));
    // The first listing is a one-shot GET's.
    ASSERT_EQ(text.Read(first.Stdout.size(), 5s), first.Stdout);
    const std::string firstDocument = Get("json").Stdout;
    ASSERT_EQ(document.Read(firstDocument.size(), 5s), firstDocument);

    std::string extraModule;
    pid_t player = -1;
    const std::string noServer = "gainwright: the sound server did not answer within 5 s "
                                 "(Connection refused)\n";
    struct Row {
        const char* Why;
        std::function<void()> Change;
        // The server gets there in steps of its own (PipeWire's session
        // manager picks the new default after the sink has gone;
        // pipewire-pulse finds PipeWire's sinks one by one as it starts):
        // the watch may list a step before the last.
        bool InSteps = false;
        // The one line standard error gets.
        std::string Told;
    };
    const std::vector<Row> rows = {
        {"a sink's volume",
         [&] {
             Server->Pactl({"set-sink-volume", "stereo", "40%"});
         },
         false, ""},
        {"a sink's mute",
         [&] {
             Server->Pactl({"set-sink-mute", "stereo", "1"});
         },
         false, ""},
        {"a source's volume",
         [&] {
             Server->Pactl({"set-source-volume", "mic", "30%"});
         },
         false, ""},
        {"a null sink loaded",
         [&] {
             Server->AddSink("extra", "Extra Output");
             extraModule = ModuleOf("extra");
         },
         false, ""},
        {"the default sink",
         [&] {
             Server->Pactl({"set-default-sink", "extra"});
         },
         false, ""},
        {"the default sink unloaded: the default goes back",
         [&] {
             Server->Pactl({"unload-module", extraModule});
             WaitForLines("sinks", 1);
         },
         true, ""},
        // pipewire-pulse may list a new stream at 0% before it gives the
        // stream its volume: a watch on a busy machine prints that step.
        {"a stream starting",
         [&] {
             player = Server->StartClient(
                 {"pacat", "--playback", "--device=stereo", "--client-name=Player", "/dev/zero"});
             WaitForLines("sink-inputs", 1);
         },
         true, ""},
        {"the stream's volume",
         [&] {
             const std::string inputs = Server->Pactl({"list", "short", "sink-inputs"});
             Server->Pactl({"set-sink-input-volume", inputs.substr(0, inputs.find('\t')), "50%"});
         },
         false, ""},
        {"the stream stopping",
         [&] {
             Server->StopClient(player);
             WaitForLines("sink-inputs", 0);
         },
         false, ""},
        {"the server killed: a listing without devices, one line on standard error",
         [&] { Server->Kill(); }, false, noServer},
        {"the server started again", [&] { Server->Restart({"stereo"}); }, true, ""},
    };
    std::vector<std::string> documents;
    std::string told;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        row.Change();
        told += row.Told;
        // A look at a server that went waits for it for 5 s.
        const auto first = row.Told.empty() ? 5000ms : 12000ms;
        std::string textUpdates = text.ReadUntilQuiet(first, 700ms);
        std::string documentUpdates = document.ReadUntilQuiet(first, 700ms);
        testsupport::ProcessResult nowText = Get("text");
        testsupport::ProcessResult nowDocument = Get("json");
        std::string expected = "\r\n" + WithoutBanner(nowText.Stdout);
        // A change made in steps may take its last step after a quiet
        // spell (PipeWire's session manager picks a restarted server's
        // default when it is ready): the watch must then list that step
        // too, and the new run is made again once it has.
        const auto settled = [&] {
            return textUpdates.ends_with(expected) && documentUpdates.ends_with(nowDocument.Stdout);
        };
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             row.InSteps && !settled() && std::chrono::steady_clock::now() < until;) {
            textUpdates += text.ReadUntilQuiet(1000ms, 700ms);
            documentUpdates += document.ReadUntilQuiet(1000ms, 700ms);
            nowText = Get("text");
            nowDocument = Get("json");
            expected = "\r\n" + WithoutBanner(nowText.Stdout);
        }
        EXPECT_EQ(nowText.Stderr, row.Told);
        EXPECT_EQ(nowDocument.Stderr, row.Told);
        const std::vector<std::string> lines = testsupport::SplitLines(documentUpdates);
        for (const std::string& line : lines)
            documents.push_back(line + "\n");
        if (row.InSteps) {
            EXPECT_TRUE(textUpdates.ends_with(expected)) << textUpdates << "\n---\n" << expected;
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back() + "\n", nowDocument.Stdout);
        } else {
            EXPECT_EQ(textUpdates, expected);
            EXPECT_EQ(documentUpdates, nowDocument.Stdout);
        }
        EXPECT_EQ(text.Stderr(), told);
        EXPECT_EQ(document.Stderr(), told);
    }
    EXPECT_EQ(testsupport::JsonOutputsProblems(documents), "");

    // A signal ends each at once, with nothing more written.
    for (auto [watch, signal] : {std::pair{&text, SIGINT}, std::pair{&document, SIGTERM}}) {
        EXPECT_EQ(watch->Stop(signal), std::pair(0, std::string()));
        EXPECT_EQ(watch->Stderr(), told);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseWatchTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire), KindName);

} // namespace
