// The pulse backend: a PulseAudio server, or PipeWire's server of the same
// protocol, as a device tree source. The run connects when the backend
// starts; where the login has no sound server at all the run is left to the
// fallback (the ALSA cards, where this program has them).

#include "../tree/TreeMixer.h"
#include "PulseConnection.h"
#include "PulseLibrary.h"
#include "PulseLogin.h"
#include "PulseSource.h"

#include <chrono>
#include <memory>
#include <string>

namespace {

// The longest one wait for the server may last.
constexpr std::chrono::seconds ServerBound{5};

bool Start(std::string& Problem) {
    if (!pulse::OpenLibrary(Problem))
        return false;
    // Only a login without a sound server goes elsewhere. A server that is
    // there but does not answer is the machine's sound server all the same:
    // the ALSA cards are numbered otherwise, and a SET by number would land
    // on another device. One that refuses or drops the connection (a server
    // restarting) is tried again within the bound; one that took it and then
    // said nothing (a stopped server) is not. When no answer came, the run
    // serves the given-up connection, whose look says why there are no
    // devices.
    const bool expected = pulse::LoginHasServer(std::chrono::system_clock::now(), ServerBound);
    auto connection = std::make_unique<pulse::Connection>(ServerBound);
    if (!connection->Connect(expected) && !expected && !connection->Reached()) {
        Problem = "no sound server answered (" + connection->Problem() + ")";
        return false;
    }
    tree::Serve(std::make_unique<pulse::TPulseSource>(std::move(connection)));
    return true;
}

} // namespace

extern const MixerBackend PulseBackend = tree::Backend("pulse", Start, "alsa");
