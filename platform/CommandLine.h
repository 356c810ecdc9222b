// Splitting a command line into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a whole command line, program name first. Blanks and control
// characters (bytes 1 to 32) separate arguments; a double quote opens a
// stretch up to the next double quote or the end, in which blanks belong to
// the argument; the quotes themselves are dropped; an empty pair of quotes at
// the start of an argument is skipped like a blank. There is no escape
// character.
std::vector<std::string> SplitCommandLine(std::string_view CommandLine);
