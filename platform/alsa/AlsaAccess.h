// Which controls of a control device the card lets change. The simple
// mixer does not say: it is read from the controls behind its elements.
#pragma once

#include "AlsaCard.h"

#include <alsa/asoundlib.h>

#include <set>
#include <string>
#include <utility>

namespace alsa {

// The controls that can be read but not written (a peak meter), by name and
// index.
using TReadOnly = std::set<std::pair<std::string, unsigned>>;

TReadOnly ReadOnlyControls(snd_hctl_t* Controls);

// Whether the volume or switch (Kind "Volume", "Switch") of the element in
// Direction can be written: false when the control alsa-lib makes it from
// ("<name> Playback Volume", "<name> Volume", ...) is read-only.
bool Writable(const TReadOnly& ReadOnly, const TElement& Element, TDirection Direction,
              const char* Kind);

// Whether the enumerated element can be written.
bool EnumWritable(const TReadOnly& ReadOnly, const TElement& Element);

} // namespace alsa
