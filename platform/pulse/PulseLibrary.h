// The PulseAudio client library, loaded when the pulse backend starts rather
// than with the program (SharedLibrary.h). The calls are libpulse's own,
// with the signatures of its header, reached through Pulse().
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

namespace pulse {

// Every libpulse function the backend calls.
#define GAINWRIGHT_PULSE_CALLS(X)                                                                  \
    X(pa_context_connect)                                                                          \
    X(pa_context_disconnect)                                                                       \
    X(pa_context_errno)                                                                            \
    X(pa_context_get_server_info)                                                                  \
    X(pa_context_get_sink_info_list)                                                               \
    X(pa_context_get_sink_input_info_list)                                                         \
    X(pa_context_get_source_info_list)                                                             \
    X(pa_context_get_source_output_info_list)                                                      \
    X(pa_context_get_state)                                                                        \
    X(pa_context_new_with_proplist)                                                                \
    X(pa_context_set_default_sink)                                                                 \
    X(pa_context_set_default_source)                                                               \
    X(pa_context_set_state_callback)                                                               \
    X(pa_context_set_subscribe_callback)                                                           \
    X(pa_context_set_sink_input_mute)                                                              \
    X(pa_context_set_sink_input_volume)                                                            \
    X(pa_context_set_sink_mute_by_index)                                                           \
    X(pa_context_set_sink_volume_by_index)                                                         \
    X(pa_context_set_source_mute_by_index)                                                         \
    X(pa_context_set_source_output_mute)                                                           \
    X(pa_context_set_source_output_volume)                                                         \
    X(pa_context_set_source_volume_by_index)                                                       \
    X(pa_context_subscribe)                                                                        \
    X(pa_context_unref)                                                                            \
    X(pa_mainloop_dispatch)                                                                        \
    X(pa_mainloop_free)                                                                            \
    X(pa_mainloop_get_api)                                                                         \
    X(pa_mainloop_new)                                                                             \
    X(pa_mainloop_poll)                                                                            \
    X(pa_mainloop_prepare)                                                                         \
    X(pa_mainloop_quit)                                                                            \
    X(pa_mainloop_run)                                                                             \
    X(pa_operation_cancel)                                                                         \
    X(pa_operation_get_state)                                                                      \
    X(pa_operation_unref)                                                                          \
    X(pa_proplist_free)                                                                            \
    X(pa_proplist_gets)                                                                            \
    X(pa_proplist_new)                                                                             \
    X(pa_proplist_sets)                                                                            \
    X(pa_strerror)

struct TLibrary {
#define GAINWRIGHT_PULSE_MEMBER(Name) decltype(&::Name) Name = nullptr;
    GAINWRIGHT_PULSE_CALLS(GAINWRIGHT_PULSE_MEMBER)
#undef GAINWRIGHT_PULSE_MEMBER
};

// Loads the shared library File and looks up every call in it; false, with
// the reason in Problem, when it cannot be loaded or lacks one of them.
bool LoadLibraryFile(const char* File, TLibrary& Into, std::string& Problem);

// Loads libpulse once for the run; false, with the reason, when it cannot.
bool OpenLibrary(std::string& Problem);

// The library opened by OpenLibrary.
const TLibrary& Pulse();

// A context of this program's on Loop, named as the server lists its
// clients; null when the library cannot make one.
pa_context* NewContext(pa_mainloop* Loop);

} // namespace pulse
