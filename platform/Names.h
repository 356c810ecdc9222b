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

// Text from another program made safe for a listing line: every control
// character (0x00 to 0x1F and 0x7F) becomes a blank, so that no name can
// start a line of its own or move the terminal.
inline std::string Shown(std::string_view Text) {
    std::string shown(Text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return shown;
}

// A name of the tree (UTF-8) in the program's 8-bit text: on Windows the
// ANSI code page, where a character it lacks becomes '?'; elsewhere as it
// is.
inline std::string RecordText(std::string_view Utf8) {
#ifdef _WIN32
    const UINT codePage = GetACP();
    if (codePage != CP_UTF8 && !Utf8.empty()) {
        const int wide =
            MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
        if (wide <= 0)
            return {};
        std::wstring text(static_cast<std::size_t>(wide), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), text.data(),
                            wide);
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
