#include "PulseLibrary.h"

#include "../SharedLibrary.h"

namespace pulse {

bool LoadLibraryFile(const char* File, TLibrary& Into, std::string& Problem) {
    return GAINWRIGHT_FILL_TABLE(GAINWRIGHT_PULSE_CALLS, File, "the PulseAudio client library",
                                 Into, Problem);
}

bool OpenLibrary(std::string& Problem) {
    return sharedlibrary::TRunTable<TLibrary>::Open(LoadLibraryFile, "libpulse.so.0", Problem);
}

const TLibrary& Pulse() {
    return sharedlibrary::TRunTable<TLibrary>::Table();
}

} // namespace pulse
