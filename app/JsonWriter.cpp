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

// The length of the well-formed UTF-8 sequence at the start of Text and its
// code point; 0 when the bytes there are no such sequence (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, cut off).
std::size_t DecodeUtf8(std::string_view Text, std::uint32_t& CodePoint) {
    const auto byte = [&Text](std::size_t At) { return static_cast<unsigned char>(Text[At]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) {
        CodePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        CodePoint = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        CodePoint = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        CodePoint = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (Text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        CodePoint = (CodePoint << 6) | (byte(i) & 0x3Fu);
    }
    if (CodePoint < lowest || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

void AppendJsonString(std::string& Out, std::string_view Text) {
    Out += '"';
    std::size_t at = 0;
    while (at < Text.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(Text.substr(at), codePoint);
        if (length == 0) {
            Out += "\xEF\xBF\xBD"; // U+FFFD for one byte that is not UTF-8
            ++at;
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
