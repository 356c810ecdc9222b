#include "JsonWriter.h"

namespace {

const char* const HexDigits = "0123456789abcdef";

void AppendEscape(std::string& Out, std::uint32_t CodePoint) {
    Out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        Out += HexDigits[(CodePoint >> shift) & 0xF];
}

// Code points written as escapes although JSON would take them as they are:
// they control a terminal or the layout of the text around them.
bool EscapedAlways(std::uint32_t CodePoint) {
    return CodePoint == 0x7F || (CodePoint >= 0x80 && CodePoint <= 0x9F) || CodePoint == 0x2028 ||
           CodePoint == 0x2029 || (CodePoint >= 0x202A && CodePoint <= 0x202E) ||
           (CodePoint >= 0x2066 && CodePoint <= 0x2069);
}

// The well-formed UTF-8 sequence at the start of Text: its length and code
// point. Where the bytes are no such sequence (a stray continuation byte, an
// overlong form, a surrogate, past U+10FFFF, cut off), Valid is false and
// Length counts the bytes of the broken character (its lead and the
// continuation bytes that fit it), which become one U+FFFD, as the listing
// shows one "?" for them.
struct TDecoded {
    std::size_t Length = 1;
    std::uint32_t CodePoint = 0;
    bool Valid = false;
};

TDecoded DecodeUtf8(std::string_view Text) {
    const auto byte = [&Text](std::size_t At) { return static_cast<unsigned char>(Text[At]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, lead, true};
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's range
    unsigned char high = 0xBF;
    std::uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const bool fits = i < Text.size() && byte(i) >= (i == 1 ? low : 0x80) &&
                          byte(i) <= (i == 1 ? high : 0xBF);
        if (!fits)
            return {i, 0, false};
        point = (point << 6) | (byte(i) & 0x3Fu);
    }
    return {length, point, true};
}

} // namespace

void AppendJsonString(std::string& Out, std::string_view Text) {
    Out += '"';
    std::size_t at = 0;
    while (at < Text.size()) {
        const TDecoded decoded = DecodeUtf8(Text.substr(at));
        const std::size_t length = decoded.Length;
        const std::uint32_t codePoint = decoded.CodePoint;
        if (!decoded.Valid) {
            Out += "\xEF\xBF\xBD"; // U+FFFD for a broken character
            at += length;
            continue;
        }
        switch (codePoint) {
        case '"':
            Out += "\\\"";
            break;
        case '\\':
            Out += "\\\\";
            break;
        case '\b':
            Out += "\\b";
            break;
        case '\f':
            Out += "\\f";
            break;
        case '\n':
            Out += "\\n";
            break;
        case '\r':
            Out += "\\r";
            break;
        case '\t':
            Out += "\\t";
            break;
        default:
            if (codePoint < 0x20 || EscapedAlways(codePoint))
                AppendEscape(Out, codePoint);
            else
                Out.append(Text.substr(at, length));
        }
        at += length;
    }
    Out += '"';
}

void TJsonWriter::BeforeValue() {
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (!FHasItems.empty()) {
        if (FHasItems.back())
            FText += ", ";
        FHasItems.back() = true;
    }
}

void TJsonWriter::BeginObject() {
    BeforeValue();
    FText += '{';
    FHasItems.push_back(false);
}

void TJsonWriter::EndObject() {
    FHasItems.pop_back();
    FText += '}';
}

void TJsonWriter::BeginArray() {
    BeforeValue();
    FText += '[';
    FHasItems.push_back(false);
}

void TJsonWriter::EndArray() {
    FHasItems.pop_back();
    FText += ']';
}

void TJsonWriter::Key(std::string_view Name) {
    BeforeValue();
    AppendJsonString(FText, Name);
    FText += ": ";
    FAfterKey = true;
}

void TJsonWriter::String(std::string_view Text) {
    BeforeValue();
    AppendJsonString(FText, Text);
}

void TJsonWriter::Number(std::int64_t Value) {
    BeforeValue();
    FText += std::to_string(Value);
}

void TJsonWriter::Bool(bool Value) {
    BeforeValue();
    FText += Value ? "true" : "false";
}

void TJsonWriter::Null() {
    BeforeValue();
    FText += "null";
}
