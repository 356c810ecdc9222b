#include "AlsaLibrary.h"

#include <dlfcn.h>

namespace alsa {

namespace {

TLibrary& Loaded() {
    static TLibrary library;
    return library;
}

} // namespace

bool LoadLibraryFile(const char* File, TLibrary& Into, std::string& Problem) {
    // Global, as a linked library would be: alsa-lib's plugins find it there.
    void* handle = dlopen(File, RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        Problem = std::string("ALSA's library ") + File + " cannot be loaded" +
                  (why != nullptr ? std::string(" (") + why + ")" : std::string());
        return false;
    }
    TLibrary library;
    const char* missing = nullptr;
#define GAINWRIGHT_ALSA_LOOKUP(Name)                                                               \
    library.Name = reinterpret_cast<decltype(&::Name)>(dlsym(handle, #Name));                      \
    if (library.Name == nullptr && missing == nullptr)                                             \
        missing = #Name;
    GAINWRIGHT_ALSA_CALLS(GAINWRIGHT_ALSA_LOOKUP)
#undef GAINWRIGHT_ALSA_LOOKUP
    if (missing != nullptr) {
        dlclose(handle);
        Problem = std::string("ALSA's library ") + File + " has no " + missing;
        return false;
    }
    // The library stays loaded for the run: its plugins and threads may
    // still be in it.
    Into = library;
    return true;
}

bool OpenLibrary(std::string& Problem) {
    static bool opened = false;
    if (!opened)
        opened = LoadLibraryFile("libasound.so.2", Loaded(), Problem);
    return opened;
}

const TLibrary& Alsa() {
    return Loaded();
}

} // namespace alsa
