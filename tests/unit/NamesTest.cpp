// Names from other programs made safe for the listing (platform/Names.h):
// controls become blanks, broken UTF-8 becomes "?", a name of which nothing
// would show gives way to its key, and the record's field cuts at a
// character boundary.

#include "platform/Names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NamesTest, ShownUtf8) {
    struct Row {
        const char* Why;
        std::string Text;
        std::string Shown;
    };
    const Row rows[] = {
        {"plain ASCII passes", "Studio Monitors", "Studio Monitors"},
        {"characters beyond ASCII pass", "R\u00fcckseite \u65e5\u672c \U0001F3B5",
         "R\u00fcckseite \u65e5\u672c \U0001F3B5"},
        {"C0 controls and DEL are blanks", "a\tb\nc\rd\x1b[2Je\x7f", "a b c d [2Je "},
        {"a raw 0x9B (8-bit CSI) is broken UTF-8",
         "Studio\x9B"
         "2J",
         "Studio?2J"},
        {"each lone continuation byte is one broken character", std::string(40, '\x80'),
         std::string(40, '?')},
        {"U+0085 (NEL), a C1 control, is one blank", "Next\u0085Line", "Next Line"},
        {"the first and last C1 controls", "a\u0080b\u009Fc", "a b c"},
        {"U+00A0 just past the C1 controls passes", "a\u00A0b", "a\u00A0b"},
        {"line and paragraph separators are blanks", "Line\u2028Para\u2029End", "Line Para End"},
        {"bidirectional embeddings and overrides are blanks", "\u202A1\u202B2\u202C3\u202D4\u202E5",
         " 1 2 3 4 5"},
        {"bidirectional isolates are blanks", "\u20666\u20677\u20688\u20699", " 6 7 8 9"},
        {"U+2027 and U+202F beside them pass", "a\u2027b\u202Fc", "a\u2027b\u202Fc"},
        {"a character cut short at the end is one broken character", "ab\xE2\x82", "ab?"},
        {"a character cut short before ASCII",
         "\xE2\x82"
         "x",
         "?x"},
        {"an overlong form is broken, byte by byte", "\xC0\xAF", "??"},
        {"a surrogate is broken: ED takes 80-9F only", "\xED\xA0\x80", "???"},
        {"past U+10FFFF is broken", "\xF4\x90\x80\x80", "????"},
        {"bytes F5 to FF never start a character", "\xF5\xFF", "??"},
        {"the largest code point passes", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a four-byte character cut after three bytes", "\xF0\x9F\x8E!", "?!"},
    };
    // A correct start that breaks off counts as one broken character: F0 9F 8E before "!" gives a
    // single "?". Bytes that can't continue a character count one by one: after ED the A0 is not
    // allowed, so ED A0 80 gives three.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        // Compared byte for byte, so a character that passes must come out exactly as it went in.
        EXPECT_EQ(names::ShownUtf8(row.Text), row.Shown);
        // Nothing is made safe twice over.
        EXPECT_EQ(names::ShownUtf8(row.Shown), row.Shown);
    }
}

TEST(NamesTest, NameOrKey) {
    struct Row {
        const char* Why;
        std::string Name;
        std::string Shown;
    };
    // What decides is how the name would show, not whether it is empty: tabs and separators turn
    // into blanks, and blanks alone give way to the key. A "?" is visible, so broken bytes keep
    // their name.
    const Row rows[] = {
        {"a name that shows is kept", "Speakers", "Speakers"},
        {"a name with blanks around it is kept as it is", " Speakers ", " Speakers "},
        {"an empty name gives way to the key", "", "sink:7"},
        {"a name of blanks only gives way", "   ", "sink:7"},
        {"a name of controls only gives way", "\t\u0085\u2028\u202E", "sink:7"},
        {"broken UTF-8 shows as ?, so it is kept", std::string(3, '\x80'), "???"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        // NameOr picks between name and key first, and Shown then cleans the one picked.
        EXPECT_EQ(names::Shown(names::NameOr(row.Name, "sink:7")), row.Shown);
    }
}

TEST(NamesTest, CopyNameMakesSafeThenCutsAtACharacter) {
    // Eight bytes hold seven of text and the closing zero.
    CHAR field[8];
    // The three bytes E2 80 A8 shrink to one blank before the cut, so the blank and "abcdef" fill
    // all seven bytes. Cutting first would have lost letters. The literal is split because "a"
    // would be read as a hex digit.
    names::CopyName(field, "\xE2\x80\xA8"
                           "abcdef\u00fc");
    // The separator is one blank; "ü" does not fit whole in 7 bytes.
    EXPECT_EQ(std::string(field), " abcdef");
    // Forty bytes become forty question marks, of which seven fit. The field still holds the
    // earlier name, which must be replaced.
    names::CopyName(field, std::string(40, '\x80'));
    EXPECT_EQ(std::string(field), "???????");
}

} // namespace
