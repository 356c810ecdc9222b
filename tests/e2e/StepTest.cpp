// The extended action words (GAINWRIGHT_ACTIONS=extended): a step of the
// volume from the level the listing shows and a toggle of the mute, each
// read and written in one run; and the same words without the variable,
// which are the parameter errors they always were.

#include "ProgramTest.h"
#include "support/JsonCheck.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

using testsupport::CrLfLines;

namespace {

using Values = std::vector<std::uint32_t>;

class StepTest : public ProgramTest {
protected:
    std::map<std::string, std::string> Extended() const {
        std::map<std::string, std::string> environment = Environment();
        environment["GAINWRIGHT_ACTIONS"] = "extended";
        return environment;
    }
    // A run with the extended words, expecting a clean one.
    std::string ExtendedOutput(const std::vector<std::string>& Arguments) const {
        const testsupport::ProcessResult result = RunWith(Arguments, Extended());
        EXPECT_EQ(result.ExitStatus, 0);
        EXPECT_EQ(result.Stderr, "");
        return result.Stdout;
    }
    Values ValuesAt(const std::string& Control) const {
        const auto document = nlohmann::json::parse(DeviceFileText());
        return document.at(nlohmann::json::json_pointer(Control + "/values")).get<Values>();
    }
    // One device, one group, whose line 0 has the given controls (JSON).
    void UseLine(const std::string& Controls, int Channels = 2) {
        UseDeviceText(OneDevice(R"({"name": "Speakers", "channels": 2, "controls": [], "sources": [
            {"name": "Wave", "channels": )" +
                                std::to_string(Channels) + R"(, "controls": [)" + Controls +
                                "]}]}"));
    }
};

const std::string Head =
    CrLfLines({"[mixer:0] Test Card", "    [group:0] Speakers", "        [control: 0] Wave"});
const std::string LineControls = "/devices/0/destinations/0/sources/0/controls/";

// The edge cases of a step and a toggle on the simulated service: what the
// run prints, what the device holds afterwards, and how many writes it sent.
TEST_F(StepTest, StepsAndTogglesFromTheLevelShown) {
    struct Row {
        const char* Why;
        std::string Controls; // of the line, a volume first
        std::string Action;
        std::string Said; // the line before "Done!", or the error
        Values After;     // of the first control
        std::size_t Writes;
        int Channels = 2;
    };
    const Row rows[] = {
        {"98% + 5 gives 100, not 103",
         R"({"type": "volume", "values": [64224, 64224]})",
         "VOLUME:+5%",
         "Set VOLUME to 100%",
         {65535, 65535},
         1},
        {"3% - 5 gives 0, not -2",
         R"({"type": "volume", "values": [1966, 1966]})",
         "VOLUME:-5%",
         "Set VOLUME to 0%",
         {0, 0},
         1},
        {"a step from the percent shown: 40.1% + 10 is exactly 50%",
         R"({"type": "volume", "values": [26300, 26300]})",
         "volume:+10%",
         "Set VOLUME to 50%",
         {32768, 32768},
         1},
        {"N of 0: the level written back as it is, not trimmed to 40%",
         R"({"type": "volume", "values": [26300, 26300]})",
         "VOLUME:+0%",
         "Set VOLUME to 40%",
         {26300, 26300},
         1},
        {"N of 0 down likewise",
         R"({"type": "volume", "values": [26300, 26300]})",
         "VOLUME:-0%",
         "Set VOLUME to 40%",
         {26300, 26300},
         1},
        {"at 100% a step up leaves the level",
         R"({"type": "volume", "values": [65535, 65535]})",
         "VOLUME:+5%",
         "Set VOLUME to 100%",
         {65535, 65535},
         1},
        {"N in the number forms: hexadecimal",
         R"({"type": "volume", "values": [32768, 32768]})",
         "VOLUME:+$a%",
         "Set VOLUME to 60%",
         {39321, 39321},
         1},
        {"N of 100 down from anywhere",
         R"({"type": "volume", "values": [50000, 50000]})",
         "VOLUME:-100%",
         "Set VOLUME to 0%",
         {0, 0},
         1},
        {"a stereo line keeps its balance",
         R"({"type": "volume", "values": [65535, 32768]})",
         "VOLUME:-10%",
         "Set VOLUME to 90%",
         {58982, 26214},
         1},
        {"the channel at the top stays, the other moves",
         R"({"type": "volume", "values": [65535, 32768]})",
         "VOLUME:+5%",
         "Set VOLUME to 100%",
         {65535, 36044},
         1},
        {"a one-channel control",
         R"({"type": "volume", "uniform": true, "values": [32767]})",
         "VOLUME:+25%",
         "Set VOLUME to 75%",
         {49151},
         1},
        {"a step on a line without volume",
         R"({"type": "mute", "values": [0, 0]})",
         "VOLUME:+5%",
         "Error - VOLUME is not available for this control",
         {0, 0},
         0},
        {"a toggle of a mute that is off",
         R"({"type": "mute", "uniform": true, "values": [0]})",
         "MUTE:TOGGLE",
         "Set MUTE to ON",
         {1},
         1},
        {"a toggle of a mute that is on",
         R"({"type": "mute", "uniform": true, "values": [1]})",
         "mute:toggle",
         "Set MUTE to OFF",
         {0},
         1},
        {"a half-muted stereo switch, listed as on (its first channel): both off",
         R"({"type": "mute", "values": [1, 0]})",
         "MUTE:TOGGLE",
         "Set MUTE to OFF",
         {0, 0},
         1},
        {"a half-muted stereo switch, listed as off: both on",
         R"({"type": "mute", "values": [0, 1]})",
         "MUTE:TOGGLE",
         "Set MUTE to ON",
         {1, 1},
         1},
        {"a toggle on a line without mute",
         R"({"type": "volume", "values": [5, 5]})",
         "MUTE:TOGGLE",
         "Error - MUTE is not available for this control",
         {5, 5},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        UseLine(row.Controls, row.Channels);
        std::filesystem::remove(TracePath());
        const bool done = row.Said.rfind("Error", 0) != 0;
        EXPECT_EQ(ExtendedOutput({"SET:0:0:0", row.Action}),
                  Banner() + Head + CrLfLines({row.Said}) + (done ? CrLfLines({"Done!"}) : ""));
        EXPECT_EQ(ValuesAt(LineControls + "0"), row.After);
        EXPECT_EQ(TracedWrites().size(), row.Writes);
    }
}

// The state is read in the run that writes, and the run reads what the
// one-shot SET of the same change reads and writes the one control that SET
// writes, once: a step does not write the mute back, nor a toggle the
// volume.
TEST_F(StepTest, ReadsAndWritesAsTheOneShotSetOfTheSameChange) {
    const std::string line = R"({"type": "volume", "values": [32768, 16384]},
                                {"type": "mute", "values": [1, 0]})";
    struct TDetails {
        std::vector<std::string> Reads;
        std::vector<std::string> Writes; // without the values written
        std::vector<std::string> Values;
    };
    const auto detailsOf = [this](const std::vector<std::string>& Arguments, bool Extended) {
        std::filesystem::remove(TracePath());
        const testsupport::ProcessResult result =
            Extended ? RunWith(Arguments, this->Extended()) : Run(Arguments);
        EXPECT_EQ(result.ExitStatus, 0);
        TDetails details;
        for (const std::string& traced : TraceLines())
            if (traced.rfind("mixerGetControlDetailsA", 0) == 0) {
                details.Reads.push_back(traced);
            } else if (traced.rfind("mixerSetControlDetails", 0) == 0) {
                // "... items=0 36044,19660 -> 0"
                const std::size_t values = traced.find("items=0 ") + 8;
                details.Writes.push_back(traced.substr(0, values));
                details.Values.push_back(traced.substr(values));
            }
        return details;
    };
    struct Row {
        const char* Word;
        const char* Same; // the one-shot SET of the same change
        const char* Written;
        Values Volume, Mute;
    };
    const Row rows[] = {
        {"VOLUME:+5%", "VOLUME:55", "36044,19660 -> 0", {36044, 19660}, {1, 0}},
        {"MUTE:TOGGLE", "MUTE:OFF", "0,0 -> 0", {32768, 16384}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Word);
        UseLine(line);
        const TDetails byWord = detailsOf({"SET:0:0:0", row.Word}, true);
        EXPECT_EQ(ValuesAt(LineControls + "0"), row.Volume);
        EXPECT_EQ(ValuesAt(LineControls + "1"), row.Mute);
        UseLine(line);
        const TDetails bySet = detailsOf({"SET:0:0:0", row.Same}, false);
        EXPECT_EQ(byWord.Reads, bySet.Reads);
        EXPECT_EQ(byWord.Writes, bySet.Writes);
        EXPECT_EQ(byWord.Writes.size(), 1u);
        EXPECT_EQ(byWord.Values, std::vector<std::string>{row.Written});
    }
}

// Without the variable the new words are the parameter errors they were,
// byte for byte; VOLUME:+5 is 5% with the variable and without it; N over
// 100 and words that only look like a step are errors with it too.
TEST_F(StepTest, TheWordsWithAndWithoutTheVariable) {
    const std::string volume = R"({"type": "volume", "values": [32768, 32768]})";
    struct Row {
        const char* Why;
        bool Extended;
        std::string Action;
        std::string Said;
    };
    const auto notCorrect = [](const std::string& Action) {
        return "Error - parameter \"" + Action + "\" is not correct";
    };
    const Row rows[] = {
        {"a step without the variable", false, "VOLUME:+5%", notCorrect("VOLUME:+5%")},
        {"a step down without the variable", false, "VOLUME:-5%", notCorrect("VOLUME:-5%")},
        {"a toggle without the variable", false, "MUTE:TOGGLE", notCorrect("MUTE:TOGGLE")},
        {"VOLUME:+5 is 5% without the variable", false, "VOLUME:+5", "Set VOLUME to 5%"},
        {"and with it: the % makes a step", true, "VOLUME:+5", "Set VOLUME to 5%"},
        {"N over 100", true, "VOLUME:+101%", notCorrect("VOLUME:+101%")},
        {"N over 100 in hexadecimal", true, "VOLUME:-$65%", notCorrect("VOLUME:-$65%")},
        {"a percent without a sign is no step", true, "VOLUME:5%", notCorrect("VOLUME:5%")},
        {"a sign of N's own", true, "VOLUME:+-5%", notCorrect("VOLUME:+-5%")},
        {"no N", true, "VOLUME:+%", notCorrect("VOLUME:+%")},
        {"VOLUME:-5 stays no volume", true, "VOLUME:-5", notCorrect("VOLUME:-5")},
        {"MUTE:YES stays no mute", true, "MUTE:YES", notCorrect("MUTE:YES")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        UseLine(volume);
        const testsupport::ProcessResult result =
            row.Extended ? RunWith({"SET:0:0:0", row.Action}, Extended())
                         : Run({"SET:0:0:0", row.Action});
        EXPECT_EQ(result.ExitStatus, 0);
        const bool done = row.Said.rfind("Error", 0) != 0;
        EXPECT_EQ(result.Stdout, Banner() + (done ? Head : "") + CrLfLines({row.Said}) +
                                     (done ? CrLfLines({"Done!"}) : ""));
    }
}

// With the variable the new words are valid for a GET, which lists what it
// lists without them; an unknown value of the variable stops the run.
TEST_F(StepTest, AGetTakesTheWordsAndTheVariableItsValues) {
    UseFixture("card.json");
    const std::string listing = Output({"GET:0"});
    for (const char* word : {"VOLUME:+5%", "VOLUME:-100%", "MUTE:TOGGLE"})
        EXPECT_EQ(ExtendedOutput({"GET:0", word}), listing) << word;
    EXPECT_EQ(Output({"GET:0", "MUTE:TOGGLE"}),
              Banner() + CrLfLines({"Error - parameter \"MUTE:TOGGLE\" is not correct"}));

    std::map<std::string, std::string> environment = Environment();
    environment["GAINWRIGHT_ACTIONS"] = "";
    EXPECT_EQ(RunWith({"GET:0"}, environment).Stdout, listing) << "empty is unset";
    environment["GAINWRIGHT_ACTIONS"] = "Extended";
    const testsupport::ProcessResult refused = RunWith({"SET:0:0:0", "VOLUME:+5%"}, environment);
    EXPECT_EQ(refused.ExitStatus, 2);
    EXPECT_EQ(refused.Stdout, "");
    EXPECT_EQ(refused.Stderr,
              ErrorLine("gainwright: GAINWRIGHT_ACTIONS: unknown action words \"Extended\" "
                        "(this program has: extended)"));
}

// JSON: the step or toggle asked for, and the volume or mute it set.
TEST_F(StepTest, JsonNamesTheStepAndItsResult) {
    UseFixture("card.json");
    std::map<std::string, std::string> environment = Extended();
    environment["GAINWRIGHT_FORMAT"] = "json";
    const struct {
        std::vector<std::string> Arguments;
        std::string Document;
    } rows[] = {
        {{"SET:0:0:0", "VOLUME:-30%"},
         R"({"service": "simulated", "set": {"mixer": 0, "group": 0, "control": 0, "name": "Wave", )"
         R"("key": "Test Card/Speakers/Wave", "step": -30, "volume": 70}, "done": true})"},
        {{"SET:0:0:0", "MUTE:TOGGLE"},
         R"({"service": "simulated", "set": {"mixer": 0, "group": 0, "control": 0, "name": "Wave", )"
         R"("key": "Test Card/Speakers/Wave", "toggle": true, "mute": false}, "done": true})"},
        {{"SET:0:1:0", "MUTE:TOGGLE"},
         R"({"service": "simulated", "set": {"mixer": 0, "group": 1, "control": 0, "name": "Microphone", )"
         R"("key": "Test Card/Recording Control/Microphone", "toggle": true}, )"
         R"("error": "MUTE is not available for this control"})"},
        {{"SET:0:0:9", "VOLUME:+5%"},
         R"({"service": "simulated", "error": "incorrect mixer, group or control ID"})"},
    };
    for (const auto& row : rows) {
        const testsupport::ProcessResult result = RunWith(row.Arguments, environment);
        EXPECT_EQ(result.Stdout, row.Document + "\r\n") << row.Arguments[1];
        EXPECT_EQ(testsupport::JsonOutputProblems(result.Stdout), "");
        EXPECT_EQ(result.ExitStatus, 0);
    }
}

} // namespace
