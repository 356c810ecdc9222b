// alsa-lib, loaded when the alsa backend starts rather than with the
// program (SharedLibrary.h). The calls are alsa-lib's own, with the
// signatures of its header, reached through Alsa().
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace alsa {

// Every alsa-lib function the backend calls.
#define GAINWRIGHT_ALSA_CALLS(X)                                                                   \
    X(snd_card_next)                                                                               \
    X(snd_config_delete)                                                                           \
    X(snd_config_get_string)                                                                       \
    X(snd_config_search)                                                                           \
    X(snd_config_search_definition)                                                                \
    X(snd_config_unref)                                                                            \
    X(snd_config_update)                                                                           \
    X(snd_config_update_ref)                                                                       \
    X(snd_ctl_card_info)                                                                           \
    X(snd_ctl_card_info_free)                                                                      \
    X(snd_ctl_card_info_get_card)                                                                  \
    X(snd_ctl_card_info_get_id)                                                                    \
    X(snd_ctl_card_info_get_name)                                                                  \
    X(snd_ctl_card_info_malloc)                                                                    \
    X(snd_ctl_close)                                                                               \
    X(snd_ctl_elem_info_free)                                                                      \
    X(snd_ctl_elem_info_get_index)                                                                 \
    X(snd_ctl_elem_info_get_interface)                                                             \
    X(snd_ctl_elem_info_get_name)                                                                  \
    X(snd_ctl_elem_info_is_writable)                                                               \
    X(snd_ctl_elem_info_malloc)                                                                    \
    X(snd_ctl_event_elem_get_mask)                                                                 \
    X(snd_ctl_event_free)                                                                          \
    X(snd_ctl_event_get_type)                                                                      \
    X(snd_ctl_event_malloc)                                                                        \
    X(snd_ctl_open)                                                                                \
    X(snd_ctl_nonblock)                                                                            \
    X(snd_ctl_poll_descriptors)                                                                    \
    X(snd_ctl_poll_descriptors_count)                                                              \
    X(snd_ctl_read)                                                                                \
    X(snd_ctl_subscribe_events)                                                                    \
    X(snd_ctl_type)                                                                                \
    X(snd_hctl_close)                                                                              \
    X(snd_hctl_elem_info)                                                                          \
    X(snd_hctl_elem_next)                                                                          \
    X(snd_hctl_first_elem)                                                                         \
    X(snd_hctl_open_ctl)                                                                           \
    X(snd_lib_error_set_handler)                                                                   \
    X(snd_mixer_attach_hctl)                                                                       \
    X(snd_mixer_close)                                                                             \
    X(snd_mixer_elem_get_type)                                                                     \
    X(snd_mixer_elem_next)                                                                         \
    X(snd_mixer_first_elem)                                                                        \
    X(snd_mixer_load)                                                                              \
    X(snd_mixer_open)                                                                              \
    X(snd_mixer_selem_ask_capture_dB_vol)                                                          \
    X(snd_mixer_selem_ask_playback_dB_vol)                                                         \
    X(snd_mixer_selem_channel_name)                                                                \
    X(snd_mixer_selem_get_capture_dB)                                                              \
    X(snd_mixer_selem_get_capture_dB_range)                                                        \
    X(snd_mixer_selem_get_capture_switch)                                                          \
    X(snd_mixer_selem_get_capture_volume)                                                          \
    X(snd_mixer_selem_get_capture_volume_range)                                                    \
    X(snd_mixer_selem_get_enum_item)                                                               \
    X(snd_mixer_selem_get_enum_item_name)                                                          \
    X(snd_mixer_selem_get_enum_items)                                                              \
    X(snd_mixer_selem_get_index)                                                                   \
    X(snd_mixer_selem_get_name)                                                                    \
    X(snd_mixer_selem_get_playback_dB)                                                             \
    X(snd_mixer_selem_get_playback_dB_range)                                                       \
    X(snd_mixer_selem_get_playback_switch)                                                         \
    X(snd_mixer_selem_get_playback_volume)                                                         \
    X(snd_mixer_selem_get_playback_volume_range)                                                   \
    X(snd_mixer_selem_has_capture_channel)                                                         \
    X(snd_mixer_selem_has_capture_switch)                                                          \
    X(snd_mixer_selem_has_capture_switch_exclusive)                                                \
    X(snd_mixer_selem_has_capture_volume)                                                          \
    X(snd_mixer_selem_has_common_switch)                                                           \
    X(snd_mixer_selem_has_common_volume)                                                           \
    X(snd_mixer_selem_has_playback_channel)                                                        \
    X(snd_mixer_selem_has_playback_switch)                                                         \
    X(snd_mixer_selem_has_playback_volume)                                                         \
    X(snd_mixer_selem_is_capture_mono)                                                             \
    X(snd_mixer_selem_is_enum_capture)                                                             \
    X(snd_mixer_selem_is_enumerated)                                                               \
    X(snd_mixer_selem_is_playback_mono)                                                            \
    X(snd_mixer_selem_register)                                                                    \
    X(snd_mixer_selem_set_capture_dB)                                                              \
    X(snd_mixer_selem_set_capture_switch_all)                                                      \
    X(snd_mixer_selem_set_capture_volume)                                                          \
    X(snd_mixer_selem_set_enum_item)                                                               \
    X(snd_mixer_selem_set_playback_dB)                                                             \
    X(snd_mixer_selem_set_playback_switch_all)                                                     \
    X(snd_mixer_selem_set_playback_volume)                                                         \
    X(snd_strerror)

// The table of function pointers, one member for each entry of GAINWRIGHT_ALSA_CALLS, named as the
// function it stands for, so that Alsa().snd_mixer_open(...) reads like the plain call. To use
// another alsa-lib function, add it to the list: its member and its lookup both follow from there.
// Every entry is required, so a function that the installed library lacks makes the whole load
// fail, not just the feature that wanted it. The members are null until the table is filled, and
// calling a null pointer is undefined behaviour: no call may be made through a table that was not
// loaded.
struct TLibrary {
// Takes the pointer's type from the header's own declaration: X(snd_card_next) becomes
// decltype(&::snd_card_next) snd_card_next = nullptr, which is an int (*)(int*). A wrong argument,
// or a name that the header does not declare, thus fails to compile. The leading :: is needed
// because the member has the function's name, and it makes the lookup find the global function.
// The operand of decltype is not evaluated, so naming the function here does not make the program
// link against alsa-lib. An entry must be a real function: a function-like macro such as
// snd_ctl_card_info_alloca has no address to take.
#define GAINWRIGHT_ALSA_MEMBER(Name) decltype(&::Name) Name = nullptr;
    // Expands to the member declarations in the order of the list. Each brings its own semicolon,
    // so none follows here. The helper macro is undefined right after, which keeps it out of the
    // files that include this header, while GAINWRIGHT_ALSA_CALLS stays defined because
    // LoadLibraryFile expands it again. The list is a single macro definition: each of its lines
    // but the last needs the backslash at its end, also when an entry is added after the present
    // last one.
    GAINWRIGHT_ALSA_CALLS(GAINWRIGHT_ALSA_MEMBER)
#undef GAINWRIGHT_ALSA_MEMBER
};

// Loads the shared library File and looks up every call in it; false, with
// the reason in Problem, when it cannot be loaded or lacks one of them.
bool LoadLibraryFile(const char* File, TLibrary& Into, std::string& Problem);

// Loads alsa-lib once for the run; false, with the reason, when it cannot.
bool OpenLibrary(std::string& Problem);

// The library opened by OpenLibrary.
const TLibrary& Alsa();

} // namespace alsa
