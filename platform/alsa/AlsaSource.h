// The alsa source of the device tree: the simple mixers of ALSA control
// devices, through alsa-lib. The look opens every control device once and
// keeps it open for the run's writes; a write goes to the element behind
// the line and counts when alsa-lib takes it.
#pragma once

#include "../tree/DeviceTree.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace alsa {

// The control devices a GAINWRIGHT_ALSA_DEVICES value lists: its
// comma-separated names, blanks around them dropped, in order, each once.
std::vector<std::string> ListedDevices(const std::string& Variable);

// A source over the Listed control devices, in that order; without a list,
// over ALSA's default control device and then every card (hw:0, hw:1, ...).
// A control device that cannot be opened gives no device; one of the list
// also gives a line on standard error.
std::unique_ptr<tree::TSource> MakeSource(std::optional<std::vector<std::string>> Listed);

} // namespace alsa
