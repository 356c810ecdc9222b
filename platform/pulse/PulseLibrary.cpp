/*
 * Fills a table with libpulse's functions at run time and hands it out through Pulse(), which the
 * rest of the backend calls through; OpenLibrary has to succeed before NewContext or other code
 * uses it.
 */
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

pa_context* NewContext(pa_mainloop* Loop) {
    pa_proplist* properties = Pulse().pa_proplist_new();
    Pulse().pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Gainwright");
    Pulse().pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "gainwright");
    pa_context* context = Pulse().pa_context_new_with_proplist(Pulse().pa_mainloop_get_api(Loop),
                                                               "Gainwright", properties);
    // The context keeps its own copy of the properties, so this list is released whether or not a
    // context was made.
    Pulse().pa_proplist_free(properties);
    return context;
}

} // namespace pulse
