// A small JSON writer for the program's JSON output: one document built in
// memory, written at once. Strings are escaped as RFC 8259 asks, and more:
// besides the quote, the backslash and the C0 controls, DEL, the C1
// controls, U+2028/U+2029 and the bidirectional controls are written as
// \uXXXX escapes, so that the text of the document cannot move a terminal or
// break a line, while the value it carries is the name itself. Bytes that
// are not UTF-8 (a name from another program) become U+FFFD, the
// replacement character, one for each broken character (Unicode's maximal
// subparts, as the listing shows one "?"), so the document stays valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends Text as a JSON string, quotes included.
void AppendJsonString(std::string& Out, std::string_view Text);

class TJsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the open object.
    void Key(std::string_view Name);
    void String(std::string_view Text);
    void Number(std::int64_t Value);
    void Bool(bool Value);
    void Null();

    // The document so far.
    const std::string& Text() const { return FText; }

private:
    // Before a value: the comma after an earlier item of the open array.
    void BeforeValue();

    std::string FText;
    // Per open object or array: whether an item was written in it.
    std::vector<bool> FHasItems;
    bool FAfterKey = false;
};
