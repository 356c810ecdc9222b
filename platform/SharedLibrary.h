// A client library loaded when its backend starts rather than with the
// program, so that a run pays only for the library of the backend it uses
// (each costs a millisecond or more to load and relocate). Each backend's
// library keeps its calls in a table of its own, filled from the symbols
// found here.
#pragma once

#include <string>
#include <vector>

namespace sharedlibrary {

struct TSymbol {
    const char* Name;
    void* Address = nullptr;
};

// Loads the shared library File for the rest of the run and finds every
// symbol of Symbols in it. False, with the reason in Problem ("<What> <File>
// cannot be loaded (<why>)" or "<What> <File> has no <symbol>"), when it
// cannot; nothing then stays loaded.
bool Load(const char* File, const char* What, std::vector<TSymbol>& Symbols, std::string& Problem);

// The table of a library loaded once for the run: Open loads it until a load
// succeeds, and is true from then on.
template <class TTable> struct TRunTable {
    using TLoader = bool (*)(const char* File, TTable& Into, std::string& Problem);

    static TTable& Table() {
        static TTable table;
        return table;
    }
    static bool Open(TLoader Loader, const char* File, std::string& Problem) {
        static bool opened = false;
        if (!opened)
            opened = Loader(File, Table(), Problem);
        return opened;
    }
};

} // namespace sharedlibrary

// The body of a library's loader: loads File (described as What) and fills
// Into, a table with one member for each call of the X-macro list Calls,
// named and typed as the library's own function. False, with Problem, when
// it cannot; Into is then left alone.
#define GAINWRIGHT_FILL_TABLE(Calls, File, What, Into, Problem)                                    \
    [&] {                                                                                          \
        std::vector<sharedlibrary::TSymbol> symbols = {Calls(GAINWRIGHT_SYMBOL_NAMED)};            \
        if (!sharedlibrary::Load(File, What, symbols, Problem))                                    \
            return false;                                                                          \
        auto& table = Into;                                                                        \
        const sharedlibrary::TSymbol* found = symbols.data();                                      \
        Calls(GAINWRIGHT_SYMBOL_FOUND) return true;                                                \
    }()
#define GAINWRIGHT_SYMBOL_NAMED(Name) {#Name},
#define GAINWRIGHT_SYMBOL_FOUND(Name)                                                              \
    table.Name = reinterpret_cast<decltype(&::Name)>((found++)->Address);
