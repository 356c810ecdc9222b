// The alsa source of the device tree: the simple mixers of ALSA control
// devices, through alsa-lib. The look opens every control device once and
// keeps it open for the run's writes; a write goes to the element behind
// the line and counts when alsa-lib takes it.
//
// A control device of type hw is the kernel's: every call on it is made at
// once. Any other (a plugin) can wait without end inside alsa-lib (ALSA's
// PulseAudio plugin, for a server that stopped answering), so its calls are
// bounded: its opening and reading in the look, each write, and the closing
// at the end. Among other devices, its calls are made on one worker thread:
// a device that has not answered within the bound is left out (or its write
// refused) with one line on standard error, and is never called again; the
// others are served as usual. Where it is the run's only device there is
// nothing else to serve: its calls are made at once, and one that has not
// answered within the bound ends the run with that line, the output ended
// as the run's format ends it, and exit status 2 (0 for the closing, after
// all the output is out).
#pragma once

#include "../tree/DeviceTree.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace alsa {

// The control devices a GAINWRIGHT_ALSA_DEVICES value lists: its
// comma-separated names, blanks around them dropped, in order, each once.
std::vector<std::string> ListedDevices(const std::string& Variable);

// A control device to serve, and whether ALSA's configuration makes it one
// of type hw, the kernel's own.
struct TControlDevice {
    std::string Name;
    bool Kernel = false;
};

// Reads ALSA's configuration for the run and looks up in it the Listed
// control devices, in that order, or, without a list, ALSA's default control
// device and then every card (hw:0, hw:1, ...). Before anything is printed:
// the configuration's hooks can hang (one asks whether a PulseAudio server
// runs), and with no configuration there is no device to serve, so a read
// that has not ended within Bound ends the run with exit status 2 and one
// line on standard error.
std::vector<TControlDevice> LoadConfiguration(const std::optional<std::vector<std::string>>& Listed,
                                              std::chrono::milliseconds Bound);

// A source over Devices, in that order. A control device that cannot be
// opened gives no device; one of the user's list (Listed) also gives a line
// on standard error.
std::unique_ptr<tree::TSource> MakeSource(std::vector<TControlDevice> Devices, bool Listed,
                                          std::chrono::milliseconds Bound);

} // namespace alsa
