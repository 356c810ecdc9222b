// The fault sweep: a command on the demo devices runs once as it is, then
// once for every call it made with that call failing. Every run must end
// normally, with nothing on standard error (no sanitizer report, no leak),
// no call on a handle it closed or never had, every handle closed, only
// well-formed output lines, and a SET reports "Done!" exactly when the
// write it was asked for went through: to the same control with the same
// values as without the fault. (A failed query shifts the positions of the
// lines after it; a SET must then not change another line.) The same sweep
// runs with GAINWRIGHT_FORMAT=json, where the descriptions are calls too:
// every run then gives exactly one JSON document that the schema validates,
// and "done" exactly when the write went through.

#include "ProgramTest.h"

#include "support/JsonCheck.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testsupport::ProcessResult;

namespace {

struct SweepCase {
    std::string Name;
    std::vector<std::string> Arguments;
    // The values the requested write sends in a run without faults, as the
    // trace shows them; empty for a GET.
    std::string RequestedValues;
};

void PrintTo(const SweepCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// The demo devices: group 0 of device 0 holds volume and mute controls,
// group 1 a multiplexer; group 1 of device 1 a mixer list.
const SweepCase SweepCases[] = {
    {"GetAll", {"GET:ALL"}, ""},
    {"SetStereoVolume", {"SET:0:0:0", "VOLUME:50"}, "32768,32768"},
    {"SetMonoVolume", {"SET:0:1:0", "VOLUME:100"}, "65535"},
    {"SetMuteOff", {"SET:0:0:1", "MUTE:OFF"}, "0"},
    {"SetMasterMuteOn", {"SET:0:0:-1", "MUTE:ON"}, "1"},
    {"SelectInMultiplexer", {"SET:0:1:1", "SELECT"}, "0,1,0,0"},
    {"SelectInMixerList", {"SET:1:1:1", "SELECT"}, "1,1,1"},
};

// One line of the trace: the operation, the handle it was given (or the one
// an open returned), the control of a details call, the values a write sent
// and the result.
struct TracedCall {
    std::string Operation;
    std::optional<unsigned long> Handle;
    std::optional<unsigned long> Control;
    std::string Sent;
    unsigned long Result = 0;
};

// "<operation> <name=value or word>... -> <result>[ handle=<n>][ <values>]"
std::optional<TracedCall> ParseTraceLine(const std::string& Line) {
    const std::size_t arrow = Line.find(" -> ");
    if (arrow == std::string::npos)
        return std::nullopt;
    TracedCall call;
    std::istringstream before(Line.substr(0, arrow));
    std::istringstream after(Line.substr(arrow + 4));
    before >> call.Operation;
    auto number = [](const std::string& Text) -> std::optional<unsigned long> {
        if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoul(Text);
    };
    for (std::string word; before >> word;) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            if (word.find_first_not_of("0123456789,") == std::string::npos)
                call.Sent = word;
        } else if (word.compare(0, equals, "handle") == 0) {
            call.Handle = number(word.substr(equals + 1));
        } else if (word.compare(0, equals, "control") == 0) {
            call.Control = number(word.substr(equals + 1));
        }
    }
    std::string result;
    after >> result;
    const std::optional<unsigned long> value = number(result);
    if (call.Operation.empty() || !value)
        return std::nullopt;
    call.Result = *value;
    if (call.Operation == "mixerOpen")
        for (std::string word; after >> word;)
            if (word.rfind("handle=", 0) == 0)
                call.Handle = number(word.substr(7));
    return call;
}

// Whether a line is one the program writes: the banner, the rule, the
// report lines, the set command's lines, an error or an empty line. The
// demo devices' names are letters and blanks.
bool IsWellFormed(const std::string& Line) {
    static const std::regex shapes[] = {
        std::regex("Gainwright - Copyright \\(C\\) 2026 the Gainwright authors"),
        std::regex("-{60}"),
        std::regex("\\[mixer:\\d+\\] [A-Za-z ]*"),
        std::regex("    \\[group:\\d+\\] [A-Za-z ]+"),
        std::regex("        \\[control:(-1| \\d|\\d\\d+)\\] [A-Za-z]+( [A-Za-z]+)*"),
        std::regex("Set (VOLUME to \\d{1,3}%|MUTE to (ON|OFF)|SELECT to ON)"),
        std::regex("Done!"),
        std::regex("Error - [^\\r\\n]+"),
        std::regex(""),
    };
    for (const std::regex& shape : shapes)
        if (std::regex_match(Line, shape))
            return true;
    // A control of the report: its head padded to the state's column.
    static const std::regex state(
        "        \\[control:(-1| \\d|\\d\\d+)\\] [A-Za-z ]+"
        "volume:(n/a|[ \\d]{2}\\d%)  (mute:(on|off|n/a)|select:(on|off))");
    return std::regex_match(Line, state) && Line.find("volume:") == 40;
}

class FaultSweepTest : public ProgramTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    void SetUp() override {
        Demo = testsupport::ReadFile(GW_DEMO_DEVICES);
        ASSERT_FALSE(Demo.empty());
    }

    // Runs on a fresh copy of the demo devices, the given call failing
    // (0: none), and returns the result with the trace of the run.
    ProcessResult RunFailing(unsigned long FailCall, std::vector<TracedCall>& Calls) {
        testsupport::WriteFile(Devices(), Demo);
        std::filesystem::remove(TracePath());
        std::map<std::string, std::string> environment = Environment();
        if (FailCall != 0)
            environment["GAINWRIGHT_FAIL_CALL"] = std::to_string(FailCall);
        if (Json)
            environment["GAINWRIGHT_FORMAT"] = "json";
        ProcessResult result = RunWith(GetParam().Arguments, environment);
        Calls.clear();
        for (const std::string& line : TraceLines()) {
            std::optional<TracedCall> call = ParseTraceLine(line);
            EXPECT_TRUE(call.has_value()) << "unknown trace line: " << line;
            if (call)
                Calls.push_back(*call);
        }
        return result;
    }

    // The checks every run passes, with or without a fault.
    void CheckRun(const ProcessResult& Result, const std::vector<TracedCall>& Calls) {
        EXPECT_EQ(Result.ExitStatus, 0);
        EXPECT_EQ(Result.Stderr, "");

        if (Json) {
            // Checked together at the end of the sweep.
            JsonOutputs.push_back(Result.Stdout);
        } else {
            ASSERT_TRUE(Result.Stdout.empty() || Result.Stdout.ends_with("\r\n")) << Result.Stdout;
            for (std::string line : testsupport::SplitLines(Result.Stdout)) {
                ASSERT_TRUE(line.ends_with('\r')) << line;
                line.pop_back();
                EXPECT_TRUE(IsWellFormed(line)) << "line: \"" << line << "\"\n" << Result.Stdout;
            }
        }

        std::set<unsigned long> open;
        for (const TracedCall& call : Calls) {
            if (call.Operation == "mixerOpen") {
                if (call.Result == 0 && call.Handle)
                    open.insert(*call.Handle);
                continue;
            }
            if (!call.Handle)
                continue;
            // MMSYSERR_INVALHANDLE
            EXPECT_NE(call.Result, 5u) << call.Operation << " handle=" << *call.Handle;
            EXPECT_TRUE(open.count(*call.Handle))
                << call.Operation << " on closed handle " << *call.Handle;
            if (call.Operation == "mixerClose")
                open.erase(*call.Handle);
        }
        EXPECT_TRUE(open.empty()) << "handles never closed: " << open.size();

        // The device file stays whole and alone.
        EXPECT_TRUE(nlohmann::json::accept(DeviceFileText())) << DeviceFileText();
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
            EXPECT_TRUE(entry.path() == Devices() || entry.path() == TracePath()) << entry.path();
    }

    // Whether the run reports "Done!" (a JSON document: "done"), and nothing
    // else says so.
    bool ReportsDone(const ProcessResult& Result) const {
        if (Json) {
            const nlohmann::json document = nlohmann::json::parse(Result.Stdout, nullptr, false);
            return document.is_object() && document.contains("done");
        }
        const bool done = Result.Stdout.ends_with("\r\nDone!\r\n");
        EXPECT_EQ(Result.Stdout.find("Done!"), done ? Result.Stdout.size() - 7 : std::string::npos);
        return done;
    }

    // Sweeps the case's command in the output format of Json.
    void Sweep();

    std::string Demo;
    bool Json = false;
    std::vector<std::string> JsonOutputs;
};

TEST_P(FaultSweepTest, EveryFailingCallEndsCleanly) {
    Sweep();
}

TEST_P(FaultSweepTest, EveryFailingCallGivesOneJsonDocument) {
    Json = true;
    Sweep();
    // Output 1 is the run without a fault, output n + 1 the run whose call n
    // failed.
    ASSERT_GT(JsonOutputs.size(), 1u);
    EXPECT_EQ(testsupport::JsonOutputsProblems(JsonOutputs), "");
}

void FaultSweepTest::Sweep() {
    const SweepCase& sweep = GetParam();
    const bool isSet = !sweep.RequestedValues.empty();

    std::vector<TracedCall> calls;
    const ProcessResult clean = RunFailing(0, calls);
    CheckRun(clean, calls);
    const unsigned long callCount = calls.size();
    ASSERT_GT(callCount, 0u);
    const std::string changed = DeviceFileText();
    EXPECT_EQ(changed != Demo, isSet);

    // The control of the requested write, found by what it sends.
    std::optional<unsigned long> requested;
    if (isSet) {
        EXPECT_TRUE(ReportsDone(clean)) << clean.Stdout;
        for (const TracedCall& call : calls)
            if (call.Operation == "mixerSetControlDetails" && call.Sent == sweep.RequestedValues) {
                EXPECT_FALSE(requested.has_value()) << "two writes send " << sweep.RequestedValues;
                requested = call.Control;
            }
        ASSERT_TRUE(requested.has_value()) << "no write sends " << sweep.RequestedValues;
    }

    for (unsigned long n = 1; n <= callCount; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        const ProcessResult result = RunFailing(n, calls);
        CheckRun(result, calls);
        // The hook hit the n-th call: it reports the failure of its kind.
        ASSERT_GE(calls.size(), n);
        const TracedCall& failed = calls[n - 1];
        EXPECT_EQ(failed.Result, failed.Operation == "mixerGetNumDevs" ? 0u : 1u)
            << failed.Operation;

        // The file holds the change as a whole or not at all, and nothing
        // else.
        const std::string after = DeviceFileText();
        EXPECT_TRUE(after == Demo || after == changed) << after;

        if (!isSet) {
            EXPECT_FALSE(ReportsDone(result)) << result.Stdout;
            continue;
        }
        bool writeTookEffect = false;
        for (const TracedCall& call : calls)
            if (call.Operation == "mixerSetControlDetails" && call.Control == requested &&
                call.Sent == sweep.RequestedValues && call.Result == 0)
                writeTookEffect = true;
        EXPECT_EQ(ReportsDone(result), writeTookEffect) << result.Stdout;
    }
}

INSTANTIATE_TEST_SUITE_P(DemoDevices, FaultSweepTest, ::testing::ValuesIn(SweepCases),
                         [](const ::testing::TestParamInfo<SweepCase>& Info) {
                             return Info.param.Name;
                         });

} // namespace
