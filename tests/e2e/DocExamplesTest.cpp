// The examples the documents show on the bundled demo devices are the
// program's own output: every "$ ... gainwright ..." line in a code block,
// run in the document's order on a fresh copy of the demo devices, prints
// exactly the lines that follow it. A block line "..." stands for the lines
// an example leaves out at its start. Commands with a pipe, and those that
// name a device file of their own, are not run.

#include "ProgramTest.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

struct DocExample {
    std::map<std::string, std::string> Variables;
    std::vector<std::string> Arguments;
    std::vector<std::string> Expected; // the lines after the command
    int Line = 0;                      // the command's line in the document
};

std::vector<std::string> Words(const std::string& Text) {
    std::istringstream in(Text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The command of a "$ " line, when it runs the program on the demo devices.
bool ParseCommand(const std::string& Command, DocExample& Example) {
    if (Command.find_first_of("|<>'\"") != std::string::npos)
        return false;
    const std::vector<std::string> words = Words(Command);
    std::size_t at = 0;
    for (; at < words.size() && words[at].find('=') != std::string::npos; ++at) {
        const std::size_t equals = words[at].find('=');
        Example.Variables[words[at].substr(0, equals)] = words[at].substr(equals + 1);
    }
    const std::string program = "gainwright";
    if (at == words.size() || words[at].size() < program.size() ||
        words[at].compare(words[at].size() - program.size(), program.size(), program) != 0)
        return false;
    Example.Arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
    return Example.Variables.count("GAINWRIGHT_DEVICES") == 0;
}

std::vector<DocExample> ExamplesOf(const std::string& Document) {
    std::vector<DocExample> examples;
    const std::vector<std::string> lines = testsupport::SplitLines(Document);
    bool inBlock = false;
    DocExample* open = nullptr; // the example whose output is being read
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            open = nullptr;
            continue;
        }
        if (!inBlock)
            continue;
        if (line.rfind("$ ", 0) == 0) {
            open = nullptr;
            DocExample example;
            example.Line = static_cast<int>(i) + 1;
            if (ParseCommand(line.substr(2), example)) {
                examples.push_back(example);
                open = &examples.back();
            }
        } else if (open != nullptr) {
            open->Expected.push_back(line);
        }
    }
    // A blank line closes an example's output where the block goes on.
    for (DocExample& example : examples)
        while (!example.Expected.empty() && example.Expected.back().empty())
            example.Expected.pop_back();
    return examples;
}

class DocExamplesTest : public ProgramTest {};

TEST_F(DocExamplesTest, ExamplesOnTheDemoDevicesAreTheProgramsOutput) {
    const struct {
        const char* Document;
        const char* Why;
    } documents[] = {
        {"README.md", "the front page: a listing, a change, a change in JSON"},
        {"docs/commands.md", "changes, a selection, a change not available"},
        {"docs/json.md", "a JSON listing with writable values and two SETs"},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.Why);
        UseFixture("../../platform/sim/DemoDevices.json");
        const std::vector<DocExample> examples = ExamplesOf(
            testsupport::ReadFile(std::filesystem::path(GW_SOURCE_DIR) / document.Document));
        EXPECT_FALSE(examples.empty()) << document.Document << " shows no example to run";
        for (const DocExample& example : examples) {
            SCOPED_TRACE(std::string(document.Document) + ":" + std::to_string(example.Line));
            std::map<std::string, std::string> environment = Environment();
            for (const auto& [name, value] : example.Variables)
                environment[name] = value;
            const testsupport::ProcessResult result = RunWith(example.Arguments, environment);
            EXPECT_EQ(result.ExitStatus, 0);
            EXPECT_EQ(result.Stderr, "");
            std::vector<std::string> expected = example.Expected;
            const bool tailOnly = !expected.empty() && expected.front() == "...";
            if (tailOnly)
                expected.erase(expected.begin());
            const std::string wanted = testsupport::CrLfLines(expected);
            if (tailOnly) {
                ASSERT_GE(result.Stdout.size(), wanted.size()) << result.Stdout;
                EXPECT_EQ(result.Stdout.substr(result.Stdout.size() - wanted.size()), wanted);
            } else {
                EXPECT_EQ(result.Stdout, wanted);
            }
        }
    }
}

} // namespace
