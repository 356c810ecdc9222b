/*
 * Opens a library with dlopen and resolves the caller's symbols in it, all of them or none.
 */
#include "SharedLibrary.h"

#include <dlfcn.h>

namespace sharedlibrary {

bool Load(const char* File, const char* What, std::vector<TSymbol>& Symbols, std::string& Problem) {
    // Global, as a linked library would be: plugins that the library loads
    // find it there.
    void* handle = dlopen(File, RTLD_LAZY | RTLD_GLOBAL);
    const std::string named = std::string(What) + " " + File;
    if (handle == nullptr) {
        // Reading dlerror also clears it, so its one result is kept for both uses.
        const char* why = dlerror();
        Problem = named + " cannot be loaded" +
                  (why != nullptr ? std::string(" (") + why + ")" : std::string());
        return false;
    }
    for (TSymbol& symbol : Symbols) {
        symbol.Address = dlsym(handle, symbol.Name);
        if (symbol.Address == nullptr) {
            dlclose(handle);
            // Addresses found before the missing one point into the library just closed, so they
            // are cleared too.
            for (TSymbol& found : Symbols)
                found.Address = nullptr;
            Problem = named + " has no " + symbol.Name;
            return false;
        }
    }
    // The handle is dropped without dlclose, which keeps the addresses valid.
    return true;
}

} // namespace sharedlibrary
