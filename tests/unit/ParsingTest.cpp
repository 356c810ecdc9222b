// Argument parsing, text helpers and the volume scale of the front end.

#include "app/Unit1.h"
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Expected is the converted number, or -99 where the text must fall back to the default.
struct IntCase {
    const char* Text;
    std::int32_t Expected;
};

TEST(IntOrDefault, ConvertsWholeNumbersAndFallsBackOtherwise) {
    // Leading blanks are skipped, but a tab or anything after the number makes the text invalid.
    // Hexadecimal covers 32 bits and wraps into the sign, so $FFFFFFFF is -1, and $100000000 is
    // one bit too long. Leading zeros don't count towards that length. In decimal, -2147483648
    // falls back although the type could hold it, so the lowest number accepted is -2147483647.
    const IntCase cases[] = {
        {"0", 0},
        {"007", 7},
        {"+1", 1},
        {"-5", -5},
        {"  12", 12},
        {"2147483647", 2147483647},
        {"-2147483647", -2147483647},
        {"$1f", 31},
        {"$1F", 31},
        {"$FFFFFFFF", -1},
        {"$FFFFFFFE", -2},
        {"$000000000064", 100},
        {" $10", 16},
        // Everything below is not wholly a number.
        {"", -99},
        {"   ", -99},
        {"+", -99},
        {"-", -99},
        {"$", -99},
        {"2147483648", -99},
        {"-2147483648", -99},
        {"$100000000", -99},
        {"1x", -99},
        {"0x10", -99},
        {"1e2", -99},
        {"12 ", -99},
        {"\t12", -99},
        {"+-1", -99},
        {"-$1", -99},
        {"$-1", -99},
        {"$1g", -99},
        {"all", -99},
    };
    for (const IntCase& c : cases)
        EXPECT_EQ(IntOrDefault(c.Text, -99), c.Expected) << "text \"" << c.Text << "\"";
}

// The three numbers follow the order of the text, as in mixer:group:control.
struct TargetCase {
    const char* Text;
    std::int32_t Mixer, Group, Control;
};

TEST(ParseTarget, FillsTheThreeTargetFields) {
    constexpr std::int32_t All = TCommandRequest::All;
    constexpr std::int32_t NotANumber = TCommandRequest::NotANumber;
    // A bad or empty mixer field gives NotANumber, but a bad or empty group or control gives All:
    // "0:x:y" targets the whole of mixer 0. The word "all" counts only as the complete text, so
    // "all:0" has no valid mixer. Fields after the third are ignored. Negative numbers are kept as
    // they are, so -2 means All and $ffffffff, which is -1, ends up as NotANumber.
    const TargetCase cases[] = {
        {"all", All, All, All},
        {"", NotANumber, All, All},
        {"0", 0, All, All},
        {"0:1", 0, 1, All},
        {"0:1:2:junk", 0, 1, 2},
        {"0::1", 0, All, 1},
        {"0:1:-1", 0, 1, -1},
        {"-2", All, All, All},
        {"$ffffffff", NotANumber, All, All},
        {"all:0", NotANumber, 0, All},
        {"al", NotANumber, All, All},
        {" all", NotANumber, All, All},
        {"+1", 1, All, All},
        {"007", 7, All, All},
        {"$1f", 31, All, All},
        {"1x", NotANumber, All, All},
        {"0:x:y", 0, All, All},
        {"1:2:3:4:5", 1, 2, 3},
        {":::", NotANumber, All, All},
        {"5:-7:-9", 5, -7, -9},
    };
    for (const TargetCase& c : cases) {
        // ParseTarget writes into this shared record. It is reset for each row so that a field
        // left unset can't pass with the previous row's value.
        CommandRequest = {};
        ParseTarget(c.Text);
        EXPECT_EQ(CommandRequest.MixerNo, c.Mixer) << c.Text;
        EXPECT_EQ(CommandRequest.GroupNo, c.Group) << c.Text;
        EXPECT_EQ(CommandRequest.ControlNo, c.Control) << c.Text;
    }
}

// What the command line tells the mixer service before the form runs: only
// a command that will open a device other than 0 reaches every device.
TEST(CommandReach, EveryDeviceOnlyForCommandsPastDeviceZero) {
    using mixerservice::Reach;
    struct Row {
        std::vector<std::string> Arguments;
        Reach Expected;
        const char* Why;
    };
    const Row rows[] = {
        {{"GET:ALL"}, Reach::EveryDevice, "the whole listing"},
        {{"get:all"}, Reach::EveryDevice, "commands are read in any case"},
        {{"GET:-2"}, Reach::EveryDevice, "the number of ALL lists every device too"},
        {{"GET:1:0"}, Reach::EveryDevice, "a device past 0"},
        {{"SET:2:0:1", "MUTE:ON"}, Reach::EveryDevice, "a SET past device 0"},
        {{"GET:0"}, Reach::FirstDevice, "device 0 only"},
        {{"SET:0:0:-1", "VOLUME:40"}, Reach::FirstDevice, "a SET on device 0"},
        {{"SET:ALL:0:0", "SELECT"}, Reach::FirstDevice, "refused before any device opens"},
        {{"GET:x"}, Reach::FirstDevice, "no device number"},
        {{"LIST"}, Reach::FirstDevice, "no command"},
        {{}, Reach::FirstDevice, "no arguments"},
    };
    for (const Row& row : rows) {
        // The program's name takes position 0, so the row's arguments start at 1 as on a real
        // command line.
        std::vector<std::string> texts = {"gainwright"};
        texts.insert(texts.end(), row.Arguments.begin(), row.Arguments.end());
        std::vector<char*> argv;
        // Pointers are taken only once texts is complete. Adding a string later could move the
        // others and leave argv pointing at freed memory.
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        // The count comes from texts, so the closing null pointer is not counted. CommandReach
        // takes no parameters and finds its arguments through this object.
        TRunTime runTime(static_cast<int>(texts.size()), argv.data());
        CommandRequest = {};
        EXPECT_EQ(CommandReach(), row.Expected) << row.Why;
        // Working out the reach must not fill the request, since the real parsing comes later and
        // starts from the defaults.
        EXPECT_EQ(CommandRequest.MixerNo, TCommandRequest{}.MixerNo) << row.Why << ": left alone";
    }
}

TEST(PadLeft, PadsToWidthAndLeavesLongTextAlone) {
    EXPECT_EQ(PadLeft("5", 3), "  5");
    EXPECT_EQ(PadLeft("100", 3), "100");
    EXPECT_EQ(PadLeft("1000", 3), "1000");
    // Text exactly as wide as asked gets no blank.
    EXPECT_EQ(PadLeft("-1", 2), "-1");
    EXPECT_EQ(PadLeft("", 4), "    ");
    EXPECT_EQ(PadLeft("", 0), "");
    // A negative width pads nothing, just like 0. Turned into an unsigned length it would ask for
    // an enormous string.
    EXPECT_EQ(PadLeft("", -3), "");
    EXPECT_EQ(PadLeft("ab", -1), "ab");
}

TEST(LowerCase, ChangesOnlyTheLettersAToZ) {
    EXPECT_EQ(LowerCase("GET:ALL"), "get:all");
    EXPECT_EQ(LowerCase("Mute:Off"), "mute:off");
    // "@" and "[" are the neighbours of A and Z, so they test both ends of the range. The bytes C4
    // and D6 are capital letters in some 8-bit character sets and must stay unchanged.
    EXPECT_EQ(LowerCase("\xC4\xD6-[@]Z"), "\xC4\xD6-[@]z");
}

TEST(DevicePercent, IsTheNearestWholePercentOfTheFullScale) {
    // The step from 0 to 1 lies between 327, which is 0.499 percent, and 328, which is 0.5005.
    // Values outside the device range are not clamped: 131070 gives 200, and -328 rounds away from
    // zero to -1.
    const std::pair<std::int32_t, int> points[] = {{0, 0},       {327, 0},      {328, 1},
                                                   {32767, 50},  {32768, 50},   {65534, 100},
                                                   {65535, 100}, {131070, 200}, {-328, -1}};
    for (auto [value, percent] : points)
        EXPECT_EQ(DevicePercent(value), percent) << value;
    // Against the exact quotient over the whole device range.
    for (std::int64_t value = 0; value <= 65535; ++value) {
        // The expected value uses integers only, so it carries no rounding error of its own. For
        // 328, exact100 is 32800, below is 0 and twice the remainder is 65600, more than 65535, so
        // nearest is 1. An exact tie can't occur because 65535 is odd.
        const std::int64_t exact100 = 100 * value; // percent = exact100 / 65535
        const std::int64_t below = exact100 / 65535;
        const std::int64_t nearest = 2 * (exact100 - below * 65535) > 65535 ? below + 1 : below;
        // ASSERT stops at the first wrong value; EXPECT could print tens of thousands of failures.
        ASSERT_EQ(DevicePercent(static_cast<std::int32_t>(value)), nearest) << value;
    }
}

TEST(PercentToDeviceValue, RoundsToTheNearestWithTheExtendedPrecisionTies) {
    // Where 655.35 × N is exactly halfway, the extended-precision products
    // decide: the tie goes to the even neighbour or by the rounding of 0.01.
    const std::pair<int, std::int32_t> ties[] = {
        {10, 6553}, {30, 19660}, {50, 32768}, {70, 45874}, {90, 58982}};
    // The exact products end in .5, as 6553.5 for 10 and 32767.5 for 50. The first goes down and
    // the second up, so plain rounding of halves in one direction would fail here.
    for (auto [percent, value] : ties)
        EXPECT_EQ(PercentToDeviceValue(percent), value) << percent;
    for (int percent = 0; percent <= 100; ++percent) {
        const std::int64_t hundredfold = std::int64_t{65535} * percent; // value × 100
        // Only 10, 30, 50, 70 and 90 leave a remainder of 50; they are the ties checked above and
        // are skipped here.
        if (hundredfold % 100 == 50)
            continue;
        // Adding 50 before the division rounds to the nearest: for 2 percent, 131070 + 50 divided
        // by 100 gives 1311.
        const std::int64_t nearest = (hundredfold + 50) / 100;
        EXPECT_EQ(PercentToDeviceValue(percent), nearest) << percent;
        // The report shows the same percent again.
        EXPECT_EQ(DevicePercent(PercentToDeviceValue(percent)), percent) << percent;
    }
    // Fixed numbers, independent of the formula in the loop.
    EXPECT_EQ(PercentToDeviceValue(1), 655);
    EXPECT_EQ(PercentToDeviceValue(2), 1311);
    EXPECT_EQ(PercentToDeviceValue(25), 16384);
    EXPECT_EQ(PercentToDeviceValue(99), 64880);
    EXPECT_EQ(PercentToDeviceValue(100), 65535);
}

// A step's result from the percent the listing shows.
TEST(SteppedPercent, ClampsAndNeverRaisesALevelAbove100) {
    struct Row {
        int Percent, Step, Expected;
        const char* Why;
    };
    // A step up stops at 100, or at the current level where that is already higher: 98 + 5 gives
    // 100, but 153 + 5 stays 153. A step down is limited only by 0, so 153 - 5 gives 148 and is
    // not pulled down to 100 first.
    const Row rows[] = {
        {98, 5, 100, "clamped to 100"},
        {3, -5, 0, "clamped to 0"},
        {153, 5, 153, "above 100 a step up leaves it"},
        {153, -5, 148, "a step down starts from its own level"},
        {102, -1, 101, "and may stay above 100"},
        {100, 5, 100, "at the top"},
        {40, 0, 40, "N of 0"},
        {0, 100, 100, "the whole range up"},
        {100, -100, 0, "and down"},
        {50, 7, 57, "within the range"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SteppedPercent(row.Percent, row.Step), row.Expected) << row.Why;
}

// The second argument with each set of action words.
TEST(ParseAction, TheExtendedWordsOnlyWithTheVariable) {
    // These mark a field that the action did not ask for. Steps need a marker of their own,
    // because 0 and negative numbers are valid steps.
    constexpr std::int32_t None = TCommandRequest::NotRequested;
    constexpr std::int32_t NoStep = TCommandRequest::NoStep;
    struct Row {
        const char* Action;
        TActionWords Words;
        std::int32_t Volume, Mute, Step;
        const char* Why;
    };
    // A step needs a sign, a number from 0 to 100 and a closing %; without the % the same text
    // sets a level. The sign is taken off before the number is read, so "-$1f%" gives -31 although
    // "-$1f" is no number by itself. The rest of "++5%" would still read as +5, so a second sign
    // has to be refused separately. $FFFFFFFF reads as -1 and falls below the range.
    const Row rows[] = {
        {"VOLUME:+5%", TActionWords::Standard, None, None, NoStep, "no step without them"},
        {"MUTE:TOGGLE", TActionWords::Standard, None, None, NoStep, "no toggle without them"},
        {"VOLUME:+5", TActionWords::Standard, 5, None, NoStep, "a signed percent"},
        {"VOLUME:+5", TActionWords::Extended, 5, None, NoStep, "the same with them"},
        {"VOLUME:+5%", TActionWords::Extended, None, None, 5, "a step up"},
        {"volume:-5%", TActionWords::Extended, None, None, -5, "a step down"},
        {"VOLUME:+007%", TActionWords::Extended, None, None, 7, "leading zeros"},
        {"VOLUME:-$1f%", TActionWords::Extended, None, None, -31, "hexadecimal"},
        {"VOLUME:+0%", TActionWords::Extended, None, None, 0, "N of 0"},
        {"VOLUME:-100%", TActionWords::Extended, None, None, -100, "N of 100"},
        {"VOLUME:+101%", TActionWords::Extended, None, None, NoStep, "N over 100"},
        {"VOLUME:+$FFFFFFFF%", TActionWords::Extended, None, None, NoStep, "N of -1 in hex"},
        {"VOLUME:++5%", TActionWords::Extended, None, None, NoStep, "two signs"},
        {"VOLUME:5%", TActionWords::Extended, None, None, NoStep, "no sign"},
        {"VOLUME:+5%%", TActionWords::Extended, None, None, NoStep, "not a number"},
        {"VOLUME:+5 %", TActionWords::Extended, None, None, NoStep, "a blank before the %"},
        {"Mute:Toggle", TActionWords::Extended, None, TCommandRequest::MuteToggle, NoStep,
         "any letter case"},
        {"MUTE:TOGGLE ", TActionWords::Extended, None, None, NoStep, "words are whole"},
    };
    for (const Row& row : rows) {
        // The strings are writable copies because argv holds plain char pointers. The action is
        // the second argument after the program's name; the target is the same for every row.
        std::string program = "gainwright", target = "SET:0:0:0", action = row.Action;
        char* argv[] = {program.data(), target.data(), action.data(), nullptr};
        TRunTime runTime(3, argv);
        CommandRequest = {};
        // The set of words is a global that ParseAction reads, so it must be set before the call.
        ActionWords = row.Words;
        ParseAction();
        EXPECT_EQ(CommandRequest.VolumeLevel, row.Volume) << row.Why;
        EXPECT_EQ(CommandRequest.MuteRequest, row.Mute) << row.Why;
        EXPECT_EQ(CommandRequest.VolumeStep, row.Step) << row.Why;
        EXPECT_EQ(CommandRequest.SelectRequest, None) << row.Why;
    }
    // Both globals outlive this test, so they go back to their defaults for whichever test runs
    // next in the process.
    ActionWords = TActionWords::Standard;
    CommandRequest = {};
}

struct SplitCase {
    const char* Line;
    std::vector<std::string> Expected;
};

TEST(SplitCommandLine, FollowsTheRunTimeRules) {
    // Quotes are removed wherever they stand and only keep blanks from splitting, so a"b c"d is
    // one argument, ab cd. A doubled quote is not an escape but an empty quoted part, and an
    // argument left empty is dropped. A backslash is an ordinary character: in a\"b c the quote
    // still opens, and the argument runs to the end of the line. Control characters such as \x01
    // separate like blanks.
    const SplitCase cases[] = {
        {"prog", {"prog"}},
        {"", {}},
        {"   ", {}},
        {"prog GET:ALL", {"prog", "GET:ALL"}},
        {"prog\tGET:0 \x01 MUTE:ON", {"prog", "GET:0", "MUTE:ON"}},
        {"\"C:\\Program Files\\Gainwright.exe\" GET:0",
         {"C:\\Program Files\\Gainwright.exe", "GET:0"}},
        {"prog \"a b\"c d", {"prog", "a bc", "d"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        {"prog \"\" x", {"prog", "x"}},
        {"prog \"\"x", {"prog", "x"}},
        {"prog \"\"\"\" x", {"prog", "x"}},
        {"prog a\"\"b", {"prog", "ab"}},
        {"prog \"\"\"a b\"", {"prog", "a b"}},
        {"prog a\\\"b c", {"prog", "a\\b c"}},
        {"prog \" \"", {"prog", " "}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(SplitCommandLine(c.Line), c.Expected) << "line [" << c.Line << "]";
}

} // namespace
