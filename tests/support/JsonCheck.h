// The check every backend's tests make of the JSON output
// (GAINWRIGHT_FORMAT=json): tests/support/json-check.py validates it against
// the schema in docs/ and compares it with the text output of the same
// command in the same state.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// What is wrong with JsonOutput: not one JSON document, not valid under the
// schema, or (with TextOutput) in disagreement with the text output, whose
// names are in TextEncoding (a Python codec name: "utf-8", or the ANSI code
// page of the Windows program, such as "cp1252"). Empty when nothing is.
std::string JsonOutputProblems(const std::string& JsonOutput);
std::string JsonOutputProblems(const std::string& JsonOutput, const std::string& TextOutput,
                               const std::string& TextEncoding = "utf-8");
// The first check for many outputs at once (one run of the checker).
std::string JsonOutputsProblems(const std::vector<std::string>& JsonOutputs);

} // namespace testsupport
