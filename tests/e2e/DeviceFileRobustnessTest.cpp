// The device file under other writers: a file another process rewrote
// between two runs is read afresh, a file whose numbers no type holds or
// whose nesting no reader should follow is refused like any bad file, and
// runs at the same time never leave a corrupt or half-written file, nor any
// file beside it.

#include "ProgramTest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Json = nlohmann::json;
using testsupport::ProcessResult;

namespace {

// The volume and mute of the demo devices' first sources (Wave, SW Synth,
// CD Player, Line In) as JSON pointers into the file.
std::string SourceControl(int Source, int Control) {
    return "/devices/0/destinations/0/sources/" + std::to_string(Source) + "/controls/" +
           std::to_string(Control) + "/values";
}

class DeviceFileRobustnessTest : public ProgramTest {
protected:
    void SetUp() override {
        Demo = testsupport::ReadFile(GW_DEMO_DEVICES);
        ASSERT_FALSE(Demo.empty());
        UseDeviceText(Demo);
    }

    Json Document() const { return Json::parse(DeviceFileText()); }

    // A run without trace, safe to start from several threads at once.
    ProcessResult RunQuietly(const std::vector<std::string>& Arguments) const {
        std::map<std::string, std::string> environment = Environment();
        environment.erase("GAINWRIGHT_TRACE");
        return RunWith(Arguments, environment);
    }

    // The document with every control's values taken out.
    static Json WithoutValues(Json Document) {
        for (auto& device : Document["devices"])
            for (auto& destination : device["destinations"]) {
                for (auto& control : destination["controls"])
                    control.erase("values");
                for (auto& source : destination["sources"])
                    for (auto& control : source["controls"])
                        control.erase("values");
            }
        return Document;
    }

    std::string Demo;
};

TEST_F(DeviceFileRobustnessTest, AFileRewrittenBetweenRunsIsReadAfresh) {
    ASSERT_NE(Output({"GET:0:0:0"}).find("volume: 90%  mute:off"), std::string::npos);

    // Another process rewrites the file in another layout, with new values
    // and without the second device.
    Json changed = Document();
    changed.at(Json::json_pointer(SourceControl(0, 0))) = {6554, 6554};
    changed.at(Json::json_pointer(SourceControl(0, 1))) = {1};
    changed["devices"].erase(1);
    const std::string rewritten = changed.dump(1);
    UseDeviceText(rewritten);

    EXPECT_NE(Output({"GET:0:0:0"}).find("volume: 10%  mute:on"), std::string::npos);
    EXPECT_EQ(Output({"GET:1"}),
              Banner() + testsupport::CrLfLines({"Error - incorrect mixer, group or control ID"}));

    // A change written now keeps everything the other process wrote.
    EXPECT_TRUE(Output({"SET:0:0:1", "MUTE:ON"}).ends_with("\r\nDone!\r\n"));
    Json expected = changed;
    expected.at(Json::json_pointer(SourceControl(1, 1))) = {1};
    EXPECT_EQ(Document(), expected);
}

// A device file that the reader cannot hold.
struct UnholdableCase {
    const char* Why;
    std::string Text;
    std::string Problem; // after "gainwright: <path>: "
};

// Nests Levels arrays (or objects, under the key "a") in one line.
std::string Nested(std::size_t Levels, bool Objects) {
    std::string text;
    for (std::size_t i = 0; i < Levels; ++i)
        text += Objects ? "{\"a\": " : "[";
    text += "1";
    text += std::string(Levels, Objects ? '}' : ']');
    return text;
}

TEST_F(DeviceFileRobustnessTest, AFileBeyondWhatTheReaderHoldsIsRefusedWithItsPlace) {
    const std::string deepArrays = "{\"devices\": " + Nested(100000, false) + "}";
    const std::string deepObjects =
        "{\"devices\": [\n  {\"name\": \"X\", \"extra\": " + Nested(100000, true) + "}]}";
    const UnholdableCase cases[] = {
        {"a number beyond every number type", R"({"devices": [{"name": "X", "mid": 1e999}]})",
         "line 1, column 39: number overflow parsing '1e999'"},
        {"the same below zero", R"({"devices": [{"name": "X", "mid": -1e999}]})",
         "line 1, column 40: number overflow parsing '-1e999'"},
        {"an exponent beyond every type",
         R"({"devices": [{"name": "X", "mid": 1966099E99999999}]})",
         "line 1, column 50: number overflow parsing '1966099E99999999'"},
        {"its line counted", "{\"devices\": [\n  {\"name\": \"X\", \"mid\": 1e400}]}",
         "line 2, column 28: number overflow parsing '1e400'"},
        // The reader walks the document a level at a time: nesting this deep
        // would overflow its stack.
        {"arrays nested 100000 deep: the 65th level opens at column 76", deepArrays,
         "line 1, column 76: arrays and objects nested deeper than 64 levels"},
        {"objects nested 100000 deep on line 2", deepObjects,
         "line 2, column 392: arrays and objects nested deeper than 64 levels"},
    };
    for (const UnholdableCase& c : cases) {
        SCOPED_TRACE(c.Why);
        UseDeviceText(c.Text);
        const ProcessResult result = Run({"GET:ALL"});
        EXPECT_EQ(result.ExitStatus, 2);
        EXPECT_EQ(result.Stdout, "");
        EXPECT_EQ(result.Stderr,
                  ErrorLine("gainwright: " + ProgramPath(Devices()) + ": " + c.Problem));
        EXPECT_TRUE(DeviceFileText() == c.Text) << "the file must stay untouched";
    }
}

TEST_F(DeviceFileRobustnessTest, RunsAtTheSameTimeNeverCorruptTheFile) {
    // What a SET writes for each percent, learnt from single runs.
    const std::vector<int> percents = {3, 17, 29, 41, 58, 66, 83, 97};
    std::map<int, Json> written;
    for (int percent : percents) {
        UseDeviceText(Demo);
        ASSERT_TRUE(
            Output({"SET:0:0:0", "VOLUME:" + std::to_string(percent)}).ends_with("\r\nDone!\r\n"));
        written[percent] = Document().at(Json::json_pointer(SourceControl(0, 0)));
    }
    UseDeviceText(Demo);
    std::filesystem::remove(TracePath());
    const Json shape = WithoutValues(Document());

    constexpr int Rounds = 4;
    constexpr int Runs = 8; // at once: six SETs on three controls, two listings
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Json before = Document();
        std::vector<std::vector<std::string>> commands;
        std::map<int, std::set<Json>> possible; // source -> values it may hold after
        for (int source = 0; source < 3; ++source)
            possible[source].insert(before.at(Json::json_pointer(SourceControl(source, 0))));
        for (int run = 0; run < Runs - 2; ++run) {
            const int source = run % 3;
            const int percent = percents[static_cast<std::size_t>(run + round) % percents.size()];
            commands.push_back(
                {"SET:0:0:" + std::to_string(source), "VOLUME:" + std::to_string(percent)});
            possible[source].insert(written[percent]);
        }
        commands.push_back({"GET:ALL"});
        commands.push_back({"GET:0:0"});

        std::vector<ProcessResult> results(commands.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < commands.size(); ++i)
            threads.emplace_back([&, i] { results[i] = RunQuietly(commands[i]); });
        for (std::thread& thread : threads)
            thread.join();

        for (std::size_t i = 0; i < commands.size(); ++i) {
            SCOPED_TRACE(::testing::PrintToString(commands[i]));
            EXPECT_EQ(results[i].ExitStatus, 0);
            EXPECT_EQ(results[i].Stderr, "");
            if (commands[i][0].rfind("SET", 0) == 0)
                EXPECT_TRUE(results[i].Stdout.ends_with("\r\nDone!\r\n")) << results[i].Stdout;
            else
                EXPECT_EQ(results[i].Stdout.rfind(Banner() + "[mixer:0] Simulated HD Audio\r\n", 0),
                          0u)
                    << results[i].Stdout;
        }

        // Whole, unchanged in shape, every value one that some run wrote
        // or that was there before; nothing left beside it.
        Json after;
        ASSERT_NO_THROW(after = Document()) << DeviceFileText();
        EXPECT_EQ(WithoutValues(after), shape);
        for (int source = 0; source < 4; ++source) {
            const Json volume = after.at(Json::json_pointer(SourceControl(source, 0)));
            if (source < 3)
                EXPECT_TRUE(possible[source].count(volume)) << source << ": " << volume;
            else
                EXPECT_EQ(volume, before.at(Json::json_pointer(SourceControl(source, 0))));
            EXPECT_EQ(after.at(Json::json_pointer(SourceControl(source, 1))),
                      before.at(Json::json_pointer(SourceControl(source, 1))));
        }
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
            EXPECT_EQ(entry.path(), Devices());
    }
}

} // namespace
