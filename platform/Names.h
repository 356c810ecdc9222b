// Names into the mixer records' fixed text fields: one cut and one copy for
// every service.
#pragma once

#include "MixerApi.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace names {

// Text cut to at most MaxBytes bytes at a UTF-8 character boundary: a
// character that does not fit whole is left out.
inline std::string CutUtf8(std::string_view Text, std::size_t MaxBytes) {
    if (Text.size() <= MaxBytes)
        return std::string(Text);
    std::size_t end = MaxBytes;
    // Back off over continuation bytes to the start of the character that
    // does not fit.
    while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(Text.substr(0, end));
}

// Text cut to at most MaxBytes bytes at a character boundary of the
// program's 8-bit text: UTF-8, or on Windows the ANSI code page (whose
// double-byte characters are kept whole; UTF-8 where that is the code page).
inline std::string CutName(std::string_view Text, std::size_t MaxBytes) {
#ifdef _WIN32
    const UINT codePage = GetACP();
    if (codePage != CP_UTF8) {
        std::size_t end = 0;
        while (end < Text.size()) {
            const auto byte = static_cast<unsigned char>(Text[end]);
            const std::size_t length =
                IsDBCSLeadByteEx(codePage, byte) && end + 1 < Text.size() ? 2 : 1;
            if (end + length > MaxBytes)
                break;
            end += length;
        }
        return std::string(Text.substr(0, end));
    }
#endif
    return CutUtf8(Text, MaxBytes);
}

// One character of UTF-8 text: its code point and its length in bytes; for
// bytes that are no character (invalid UTF-8), Valid false and the length
// of the longest start of a character there (at least 1), so that each
// broken character counts once.
struct TUtf8Char {
    char32_t Point = 0;
    std::size_t Length = 1;
    bool Valid = false;
};

// The character at Text[At], by the well-formed byte sequences of Unicode:
// no overlong forms, no surrogates, nothing past U+10FFFF.
inline TUtf8Char DecodeUtf8(std::string_view Text, std::size_t At) {
    const auto byte = [&](std::size_t I) { return static_cast<unsigned char>(Text[I]); };
    const unsigned char lead = byte(At);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's range
    unsigned char high = 0xBF;
    char32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::size_t at = At + i;
        const bool fits = at < Text.size() && byte(at) >= (i == 1 ? low : 0x80) &&
                          byte(at) <= (i == 1 ? high : 0xBF);
        if (!fits)
            return {0, i, false};
        point = point << 6 | (byte(at) & 0x3F);
    }
    return {point, length, true};
}

// Whether the character is shown as a blank: the C0 and C1 controls and
// DEL, which start lines or move a terminal's cursor, the line and paragraph
// separators, and the bidirectional embeddings, overrides and isolates,
// which turn the text after them around.
inline bool BlankedPoint(char32_t Point) {
    return Point < 0x20 || (Point >= 0x7F && Point <= 0x9F) || Point == 0x2028 || Point == 0x2029 ||
           (Point >= 0x202A && Point <= 0x202E) || (Point >= 0x2066 && Point <= 0x2069);
}

// UTF-8 text from another program made safe for a listing line: a character
// of BlankedPoint becomes one blank, and bytes that are no character become
// one "?" for each broken character.
inline std::string ShownUtf8(std::string_view Text) {
    // Most names are printable ASCII, shown as they are: the listing asks
    // for every name many times.
    bool plain = true;
    for (const char c : Text)
        plain = plain && c >= 0x20 && c < 0x7F;
    if (plain)
        return std::string(Text);
    std::string shown;
    shown.reserve(Text.size());
    for (std::size_t at = 0; at < Text.size();) {
        const TUtf8Char c = DecodeUtf8(Text, at);
        if (!c.Valid)
            shown += '?';
        else if (BlankedPoint(c.Point))
            shown += ' ';
        else
            shown.append(Text.substr(at, c.Length));
        at += c.Length;
    }
    return shown;
}

// UTF-8 text with each broken character (bytes that are no character, as
// ShownUtf8 counts them) one U+FFFD: the name as the JSON listing writes
// it, where the text listing shows "?".
inline std::string Replaced(std::string_view Text) {
    std::string replaced;
    replaced.reserve(Text.size());
    for (std::size_t at = 0; at < Text.size();) {
        const TUtf8Char c = DecodeUtf8(Text, at);
        if (c.Valid)
            replaced.append(Text.substr(at, c.Length));
        else
            replaced += "\xEF\xBF\xBD";
        at += c.Length;
    }
    return replaced;
}

// Text from another program made safe for a listing line. The tree's names
// are UTF-8 on every platform (RecordText turns them into the ANSI code page
// on Windows afterwards).
inline std::string Shown(std::string_view Text) {
    return ShownUtf8(Text);
}

// The name to show for an object: its Name, or, where nothing of it would
// show (empty, or only blanks once made safe), its Key, the source's own
// name for the object, so that the line still says which object it is.
inline std::string_view NameOr(std::string_view Name, std::string_view Key) {
    return Shown(Name).find_first_not_of(' ') == std::string::npos ? Key : Name;
}

#ifdef _WIN32
// UTF-8 text as Windows' wide text; empty where it cannot be converted.
inline std::wstring WideText(std::string_view Utf8) {
    if (Utf8.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring converted(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), converted.data(),
                        length);
    return converted;
}
#endif

// A name of the tree (UTF-8) in the program's 8-bit text: on Windows the
// ANSI code page, where a character it lacks becomes '?'; elsewhere as it
// is.
inline std::string RecordText(std::string_view Utf8) {
#ifdef _WIN32
    const UINT codePage = GetACP();
    if (codePage != CP_UTF8 && !Utf8.empty()) {
        const std::wstring text = WideText(Utf8);
        if (text.empty())
            return {};
        const int wide = static_cast<int>(text.size());
        const int narrow =
            WideCharToMultiByte(codePage, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
        if (narrow <= 0)
            return {};
        std::string converted(static_cast<std::size_t>(narrow), '\0');
        WideCharToMultiByte(codePage, 0, text.data(), wide, converted.data(), narrow, nullptr,
                            nullptr);
        return converted;
    }
#endif
    return std::string(Utf8);
}

// A name of the tree into a record's field: shown safely, in the program's
// 8-bit text, cut at a character boundary and always ended by a zero byte.
template <std::size_t Size> void CopyName(CHAR (&Field)[Size], std::string_view Name) {
    static_assert(Size > 0);
    const std::string cut = CutName(RecordText(Shown(Name)), Size - 1);
    std::memset(Field, 0, Size);
    std::memcpy(Field, cut.data(), cut.size());
}

} // namespace names
