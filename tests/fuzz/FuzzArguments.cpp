// Fuzzes the handling of the program's arguments: the number reader, the
// target and action parsers, the command-line splitter, and the whole
// program on the bundled demo devices with the fuzzed first and second
// arguments.
//
// The input is up to two arguments separated by a line feed (an argument
// ends at a zero byte, as in argv); the whole input is also split as a
// command line, and its first four bytes give a number for the round trips.

#include "FuzzSupport.h"

#include "app/Unit1.h"
#include "platform/CommandLine.h"
#include "platform/sim/SimulatedMixer.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using fuzzsupport::CheckOutputShape;
using fuzzsupport::EndsWith;

std::string Quoted(const std::string& Text) {
    std::string shown = "\"";
    for (unsigned char c : Text) {
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
    }
    return shown + "\"";
}

std::string UpperCase(std::string Text) {
    for (char& c : Text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

// Swaps the case of every letter.
std::string SwappedCase(std::string Text) {
    for (char& c : Text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return Text;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number a text stands for, worked out with the standard library: after
// leading blanks, a decimal with an optional sign whose value fits in 32
// signed bits without the lowest one, or '$' and hexadecimal digits of a
// 32-bit pattern.
std::optional<std::int32_t> NumberOf(const std::string& Text) {
    std::size_t at = Text.find_first_not_of(' ');
    if (at == std::string::npos)
        return std::nullopt;
    const char* end = Text.data() + Text.size();
    if (Text[at] == '$') {
        ++at;
        if (at == Text.size())
            return std::nullopt;
        for (std::size_t i = at; i < Text.size(); ++i)
            if (!IsHexDigit(Text[i]))
                return std::nullopt;
        std::uint64_t value = 0;
        auto [stop, error] = std::from_chars(Text.data() + at, end, value, 16);
        if (error != std::errc() || stop != end || value > 0xFFFFFFFFu)
            return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    bool negative = false;
    if (Text[at] == '+' || Text[at] == '-') {
        negative = Text[at] == '-';
        ++at;
    }
    if (at == Text.size())
        return std::nullopt;
    for (std::size_t i = at; i < Text.size(); ++i)
        if (!IsDigit(Text[i]))
            return std::nullopt;
    std::uint64_t value = 0;
    auto [stop, error] = std::from_chars(Text.data() + at, end, value, 10);
    if (error != std::errc() || stop != end || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    const auto magnitude = static_cast<std::int32_t>(value);
    return negative ? -magnitude : magnitude;
}

std::string HexText(std::int32_t Value) {
    char text[16];
    std::snprintf(text, sizeof text, "$%x",
                  static_cast<unsigned>(static_cast<std::uint32_t>(Value)));
    return text;
}

void CheckIntOrDefault(const std::string& Text, const std::optional<std::int32_t>& Number) {
    const std::optional<std::int32_t> expected = NumberOf(Text);
    for (const std::int32_t fallback : {-1, -2, 7}) {
        const std::int32_t got = IntOrDefault(Text, fallback);
        FUZZ_CHECK(got == expected.value_or(fallback), Quoted(Text) + " gave " +
                                                           std::to_string(got) + " with default " +
                                                           std::to_string(fallback));
    }
    if (!Number)
        return;
    // Every rendering of a number reads back as that number; the lowest one
    // has no positive counterpart and is read as the default in decimal.
    const std::int32_t value = *Number;
    std::vector<std::string> renderings = {HexText(value), UpperCase(HexText(value)),
                                           "  " + HexText(value)};
    if (value != std::numeric_limits<std::int32_t>::min()) {
        const std::string decimal = std::to_string(value);
        renderings.insert(renderings.end(), {decimal, " " + decimal});
        if (value >= 0)
            renderings.insert(renderings.end(), {"+" + decimal, "000" + decimal});
    }
    for (const std::string& text : renderings) {
        FUZZ_CHECK(IntOrDefault(text, -1) == value && IntOrDefault(text, 1) == value,
                   Quoted(text) + " is not read as " + std::to_string(value));
    }
}

bool IsSeparator(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 1 && byte <= ' ';
}

std::string ShowList(const std::vector<std::string>& List) {
    std::string text = "{";
    for (const std::string& item : List)
        text += " " + Quoted(item);
    return text + " }";
}

void CheckSplitCommandLine(const std::string& Text) {
    const std::vector<std::string> arguments = SplitCommandLine(Text);
    for (const std::string& argument : arguments) {
        FUZZ_CHECK(argument.find('\0') == std::string::npos, ShowList(arguments));
        FUZZ_CHECK(argument.find('"') == std::string::npos, ShowList(arguments));
    }

    // Without quotes the arguments are exactly the runs of non-separators
    // before the first zero byte.
    const std::string line = Text.substr(0, Text.find('\0'));
    if (line.find('"') == std::string::npos) {
        std::vector<std::string> runs;
        std::string run;
        for (char c : line) {
            if (!IsSeparator(c)) {
                run += c;
            } else if (!run.empty()) {
                runs.push_back(run);
                run.clear();
            }
        }
        if (!run.empty())
            runs.push_back(run);
        FUZZ_CHECK(arguments == runs, Quoted(Text) + " split into " + ShowList(arguments));
    }

    // Non-empty arguments survive being quoted into a command line, and
    // those without separators also being joined by blanks.
    std::vector<std::string> quotable;
    std::vector<std::string> plain;
    std::string quotedLine = "gainwright.exe";
    std::string plainLine = "gainwright.exe";
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        quotable.push_back(argument);
        quotedLine += " \"" + argument + "\"";
        bool hasSeparator = false;
        for (char c : argument)
            hasSeparator = hasSeparator || IsSeparator(c);
        if (!hasSeparator) {
            plain.push_back(argument);
            plainLine += "\t" + argument;
        }
    }
    quotable.insert(quotable.begin(), "gainwright.exe");
    plain.insert(plain.begin(), "gainwright.exe");
    FUZZ_CHECK(SplitCommandLine(quotedLine) == quotable,
               Quoted(quotedLine) + " split into " + ShowList(SplitCommandLine(quotedLine)));
    FUZZ_CHECK(SplitCommandLine(plainLine) == plain,
               Quoted(plainLine) + " split into " + ShowList(SplitCommandLine(plainLine)));
}

// The arguments of the input: up to two, separated by a line feed.
std::vector<std::string> ArgumentsOf(const std::string& Input) {
    std::vector<std::string> arguments;
    if (Input.empty())
        return arguments;
    const std::size_t feed = Input.find('\n');
    arguments.push_back(Input.substr(0, feed));
    if (feed != std::string::npos)
        arguments.push_back(Input.substr(feed + 1, Input.find('\n', feed + 1) - feed - 1));
    for (std::string& argument : arguments)
        argument = argument.substr(0, argument.find('\0'));
    return arguments;
}

TCommandRequest TargetOf(const std::string& Text) {
    CommandRequest = {};
    ParseTarget(Text);
    return CommandRequest;
}

std::string ShowTarget(const TCommandRequest& Request) {
    return std::to_string(Request.MixerNo) + ":" + std::to_string(Request.GroupNo) + ":" +
           std::to_string(Request.ControlNo);
}

bool SameTarget(const TCommandRequest& A, const TCommandRequest& B) {
    return A.MixerNo == B.MixerNo && A.GroupNo == B.GroupNo && A.ControlNo == B.ControlNo;
}

void CheckParseTarget(const std::string& First) {
    const std::string command = LowerCase(First);
    if (command.rfind("get:", 0) != 0 && command.rfind("set:", 0) != 0)
        return;
    const std::string text = command.substr(4);
    const TCommandRequest target = TargetOf(text);
    if (text == "all") {
        FUZZ_CHECK(target.MixerNo == TCommandRequest::All, Quoted(text));
        return;
    }
    // The target read back from its own numbers, whatever they came from;
    // fields past the third are never read.
    const std::string rendered =
        HexText(target.MixerNo) + ":" + HexText(target.GroupNo) + ":" + HexText(target.ControlNo);
    for (const std::string& again : {rendered, rendered + ":" + text}) {
        const TCommandRequest reread = TargetOf(again);
        FUZZ_CHECK(SameTarget(reread, target), Quoted(text) + " gave " + ShowTarget(target) + ", " +
                                                   Quoted(again) + " gave " + ShowTarget(reread));
    }
}

TCommandRequest ActionOf(const std::vector<std::string>& Arguments) {
    fuzzsupport::TArguments argv(Arguments);
    TRunTime runTime(argv.Count(), argv.Values());
    CommandRequest = {};
    ParseAction();
    return CommandRequest;
}

void CheckParseAction(const std::vector<std::string>& Arguments,
                      const std::optional<std::int32_t>& Number) {
    const TCommandRequest action = ActionOf(Arguments);
    const std::string context = ShowList(Arguments);
    constexpr std::int32_t none = TCommandRequest::NotRequested;
    FUZZ_CHECK(action.VolumeLevel == none || (action.VolumeLevel >= 0 && action.VolumeLevel <= 100),
               context);
    FUZZ_CHECK(action.MuteRequest == none || action.MuteRequest == TCommandRequest::MuteOn ||
                   action.MuteRequest == TCommandRequest::MuteOff,
               context);
    FUZZ_CHECK(action.SelectRequest == none || action.SelectRequest == TCommandRequest::Select,
               context);
    const int requests = (action.VolumeLevel != none) + (action.MuteRequest != none) +
                         (action.SelectRequest != none);
    FUZZ_CHECK(requests <= 1, context);
    FUZZ_CHECK(Arguments.size() >= 2 || requests == 0, context);

    if (Arguments.size() >= 2) {
        // Action words are read whatever their case.
        const TCommandRequest other = ActionOf({Arguments[0], SwappedCase(Arguments[1])});
        FUZZ_CHECK(other.VolumeLevel == action.VolumeLevel &&
                       other.MuteRequest == action.MuteRequest &&
                       other.SelectRequest == action.SelectRequest,
                   context);
    }
    if (Number) {
        const std::int32_t percent =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(*Number) % 103u) - 1; // -1 to 101
        const TCommandRequest volume = ActionOf({"SET:0:0:0", "Volume:" + std::to_string(percent)});
        FUZZ_CHECK(volume.VolumeLevel == (percent <= 100 ? percent : none) &&
                       volume.MuteRequest == none && volume.SelectRequest == none,
                   std::to_string(percent));
    }
}

// The whole program on the demo devices: the output is whole lines after
// the banner, only a SET that reports "Done!" changes the device file, and
// the command word is read whatever its case.
void CheckProgram(const std::vector<std::string>& Arguments) {
    static const std::filesystem::path devices = fuzzsupport::WorkDir() / "devices.json";
    static const std::string demo = sim::DemoDeviceFileText();
    // Served afresh only when a run changed it: a run leaves nothing else
    // behind that the next one could see.
    static bool served = false;
    if (!served) {
        fuzzsupport::WriteFile(devices, demo);
        sim::ServeDeviceFile(devices.string());
        served = true;
    }

    const std::string output = fuzzsupport::RunProgram(Arguments);
    const std::string context = ShowList(Arguments);
    CheckOutputShape(output, context);

    if (fuzzsupport::ReadFile(devices) != demo) {
        FUZZ_CHECK(LowerCase(Arguments.at(0)).rfind("set:", 0) == 0, context);
        FUZZ_CHECK(EndsWith(output, "\r\nDone!\r\n"), context + "\noutput:\n" + output);
        served = false;
        return;
    }
    if (!Arguments.empty() && LowerCase(Arguments[0]).rfind("get:", 0) == 0) {
        std::vector<std::string> other = Arguments;
        other[0] = SwappedCase(other[0]);
        FUZZ_CHECK(fuzzsupport::RunProgram(other) == output, context);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string input(reinterpret_cast<const char*>(Data), Size);
    std::optional<std::int32_t> number;
    if (Size >= 4) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, Data, sizeof bits);
        number = static_cast<std::int32_t>(bits);
    }
    const std::vector<std::string> arguments = ArgumentsOf(input);

    CheckIntOrDefault(input, number);
    for (const std::string& argument : arguments)
        CheckIntOrDefault(argument, std::nullopt);
    CheckSplitCommandLine(input);
    if (!arguments.empty())
        CheckParseTarget(arguments[0]);
    CheckParseAction(arguments, number);
    CheckProgram(arguments);
    return 0;
}
