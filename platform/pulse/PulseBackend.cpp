// The pulse backend: a PulseAudio server, or PipeWire's server of the same
// protocol, as a device tree source. The run connects when the backend
// starts; where no server takes the connection the run is left to the
// fallback (the ALSA cards, where this program has them).

#include "../tree/TreeMixer.h"
#include "PulseConnection.h"
#include "PulseLibrary.h"
#include "PulseSource.h"

#include <chrono>
#include <memory>

namespace {

// The longest one wait for the server may last.
constexpr std::chrono::seconds ServerBound{5};

bool Start(std::string& Problem) {
    if (!pulse::OpenLibrary(Problem))
        return false;
    auto connection = std::make_unique<pulse::Connection>(ServerBound);
    // Only where no server takes the connection does the run go elsewhere:
    // one that took it and then said nothing (a stopped server) is the
    // machine's sound server all the same, and ALSA's default device would
    // lead to it again. The run then serves the given-up connection, whose
    // look says why there are no devices.
    if (!connection->Connect() && !connection->Reached()) {
        Problem = "no sound server answered (" + connection->Problem() + ")";
        return false;
    }
    tree::Serve(std::make_unique<pulse::TPulseSource>(std::move(connection)));
    return true;
}

} // namespace

extern const MixerBackend PulseBackend = tree::Backend("pulse", Start, "alsa");
