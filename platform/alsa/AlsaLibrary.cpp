/*
 * Fills one table of alsa-lib's functions at run time and hands it out: OpenLibrary has to succeed
 * before anything is called through Alsa().
 */
#include "AlsaLibrary.h"

#include "../SharedLibrary.h"

namespace alsa {

// The list of calls given here is the one that declares TLibrary's members, so the lookups and the
// members cannot drift apart.
bool LoadLibraryFile(const char* File, TLibrary& Into, std::string& Problem) {
    return GAINWRIGHT_FILL_TABLE(GAINWRIGHT_ALSA_CALLS, File, "ALSA's library", Into, Problem);
}

// The file is asked for by its soname, which a machine has without alsa-lib's development files.
bool OpenLibrary(std::string& Problem) {
    return sharedlibrary::TRunTable<TLibrary>::Open(LoadLibraryFile, "libasound.so.2", Problem);
}

const TLibrary& Alsa() {
    return sharedlibrary::TRunTable<TLibrary>::Table();
}

} // namespace alsa
