/*
 * Works in one forward pass: the outer loop skips what cannot start an argument, then gathers one
 * argument up to a separator, a zero byte or the end.
 */
#include "CommandLine.h"

namespace {

// Zero is no separator: it ends the whole line, which the loops below test for themselves.
bool IsSeparator(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 1 && byte <= ' ';
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view CommandLine) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    const std::size_t end = CommandLine.size();
    for (;;) {
        // Separators, and empty quote pairs where an argument would start.
        while (at < end) {
            if (IsSeparator(CommandLine[at]))
                ++at;
            else if (CommandLine.substr(at, 2) == "\"\"")
                at += 2;
            else
                break;
        }
        if (at >= end || CommandLine[at] == '\0')
            return arguments;

        std::string argument;
        // Quotes may open and close inside an argument: a"b c"d is gathered as the single argument
        // ab cd.
        while (at < end && CommandLine[at] != '\0' && !IsSeparator(CommandLine[at])) {
            if (CommandLine[at] == '"') {
                ++at;
                while (at < end && CommandLine[at] != '\0' && CommandLine[at] != '"')
                    argument += CommandLine[at++];
                if (at < end && CommandLine[at] == '"')
                    ++at;
            } else {
                argument += CommandLine[at++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}
