/*
 * Hands JSON output to an external Python checker through files in a temporary directory and turns
 * its verdict into a string: empty for exit status 0, otherwise what the checker printed. The
 * single-document overloads share RunCheck; the batch form builds its own command line, so that
 * many documents cost one interpreter start.
 */
#include "JsonCheck.h"

#include "Files.h"
#include "Process.h"

namespace testsupport {

namespace {

std::string RunCheck(const std::string& JsonOutput, const std::string* TextOutput,
                     const std::string& TextEncoding) {
    TempDir dir("gainwright-json-check");
    WriteFile(dir / "output.json", JsonOutput);
    std::vector<std::string> arguments = {GW_JSON_CHECK, GW_JSON_SCHEMA,
                                          (dir / "output.json").string()};
    // A null TextOutput leaves out both the text file and its encoding, so TextEncoding has no
    // effect then.
    if (TextOutput != nullptr) {
        WriteFile(dir / "output.txt", *TextOutput);
        arguments.push_back((dir / "output.txt").string());
        arguments.push_back(TextEncoding);
    }
    const ProcessResult checked = RunProcess("/usr/bin/python3", arguments, {});
    if (checked.ExitStatus == 0)
        return {};
    // Callers read an empty string as no problems, so a checker that fails without printing, as
    // when execve fails in the child, still needs a message.
    return checked.Stdout + checked.Stderr +
           (checked.Stdout.empty() && checked.Stderr.empty() ? "the JSON check did not run" : "");
}

} // namespace

std::string JsonOutputProblems(const std::string& JsonOutput) {
    return RunCheck(JsonOutput, nullptr, "utf-8");
}

std::string JsonOutputProblems(const std::string& JsonOutput, const std::string& TextOutput,
                               const std::string& TextEncoding) {
    return RunCheck(JsonOutput, &TextOutput, TextEncoding);
}

std::string JsonOutputsProblems(const std::vector<std::string>& JsonOutputs) {
    TempDir dir("gainwright-json-check");
    std::vector<std::string> arguments = {GW_JSON_CHECK, GW_JSON_SCHEMA, "--each"};
    for (std::size_t i = 0; i < JsonOutputs.size(); ++i) {
        const std::filesystem::path file = dir / ("output-" + std::to_string(i + 1) + ".json");
        WriteFile(file, JsonOutputs[i]);
        arguments.push_back(file.string());
    }
    // One run covers all the files, hence 120 seconds in place of the default 30.
    const ProcessResult checked =
        RunProcess("/usr/bin/python3", arguments, {}, OutputSink::Captured, 120);
    return checked.ExitStatus == 0 ? std::string()
                                   : checked.Stdout + checked.Stderr +
                                         (checked.Stdout.empty() && checked.Stderr.empty()
                                              ? "the JSON check did not run"
                                              : "");
}

} // namespace testsupport
