// The JSON writer of the program's JSON output: strings escaped as RFC 8259
// asks (and the terminal and layout controls besides), bytes that are not
// UTF-8 replaced, and every result a valid JSON text that reads back as the
// name (or, for bytes that are not UTF-8, the name with U+FFFD for each
// broken character).

#include "app/JsonWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

struct StringCase {
    std::string Name;
    std::string Text;
    std::string Written;
    std::string Why;
};

const StringCase StringCases[] = {
    {"Plain", "Speakers", R"("Speakers")", "nothing to escape"},
    {"QuoteAndBackslash", "a \"b\" \\c", R"("a \"b\" \\c")", "the two that JSON must escape"},
    {"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")", "the controls with short escapes"},
    {"OtherC0", std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")",
     "the other C0 controls, the zero byte among them"},
    {"Delete", "\x7f", R"("\u007f")", "DEL moves no terminal but is no text"},
    {"C1", "\xC2\x85\xC2\x9B", R"("\u0085\u009b")", "C1 controls, the 8-bit CSI among them"},
    {"Separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")",
     "line and paragraph separators"},
    {"Bidi", "\xE2\x80\xAE\xE2\x81\xA6", R"("\u202e\u2066")", "bidirectional controls"},
    {"Utf8", "Wave \xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xB5",
     "\"Wave \xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xB5\"", "UTF-8 of every length passes as it is"},
    {"StrayContinuation",
     "a\x80"
     "b",
     "\"a\xEF\xBF\xBD"
     "b\"",
     "a continuation byte alone"},
    {"CutSequence", "\xE6\x97", "\"\xEF\xBF\xBD\"", "a character cut off: one U+FFFD for it"},
    {"CutBeforeAnother",
     "\xE6\x97"
     "A",
     "\"\xEF\xBF\xBD"
     "A\"",
     "a cut character before ASCII"},
    {"Overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "an overlong slash"},
    {"Surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
     "an encoded surrogate"},
    {"PastUnicode", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
     "past U+10FFFF"},
    {"Latin1", "Caf\xE9", "\"Caf\xEF\xBF\xBD\"", "a name in an 8-bit code page"},
    {"Raw9B",
     "\x9B"
     "31m",
     "\"\xEF\xBF\xBD"
     "31m\"",
     "a raw 8-bit CSI byte"},
};

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, WrittenAndReadBack) {
    const StringCase& c = GetParam();
    SCOPED_TRACE(c.Why);
    std::string written;
    AppendJsonString(written, c.Text);
    EXPECT_EQ(written, c.Written);
    // A strict parser takes it, and reads the name back (U+FFFD where the
    // bytes were not UTF-8).
    const nlohmann::json read = nlohmann::json::parse(written);
    std::string expected = c.Written.substr(1, c.Written.size() - 2);
    if (expected.find('\\') != std::string::npos)
        expected = c.Text;
    EXPECT_EQ(read.get<std::string>(), expected);
}

INSTANTIATE_TEST_SUITE_P(Strings, JsonStringTest, ::testing::ValuesIn(StringCases),
                         [](const ::testing::TestParamInfo<StringCase>& Info) {
                             return Info.param.Name;
                         });

TEST(JsonWriterTest, NestsObjectsAndArraysWithCommas) {
    TJsonWriter json;
    json.BeginObject();
    json.Key("a");
    json.BeginArray();
    json.Number(-1);
    json.Bool(true);
    json.Null();
    json.BeginObject();
    json.EndObject();
    json.EndArray();
    json.Key("b");
    json.String("x");
    json.EndObject();
    EXPECT_EQ(json.Text(), R"({"a": [-1, true, null, {}], "b": "x"})");
    EXPECT_TRUE(nlohmann::json::accept(json.Text()));
}

} // namespace
