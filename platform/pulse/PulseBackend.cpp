// The pulse backend: a PulseAudio server, or PipeWire's server of the same
// protocol, as a device tree source. The run connects when the backend
// starts; where the login has no sound server at all the run is left to the
// fallback (the ALSA cards, where this program has them).

#include "../tree/TreeMixer.h"
#include "PulseConnection.h"
#include "PulseLibrary.h"
#include "PulseSource.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The longest one wait for the server may last.
constexpr std::chrono::seconds ServerBound{5};

std::string Variable(const char* Name) {
    const char* value = std::getenv(Name);
    return value != nullptr ? value : "";
}

bool Is(const std::string& Path, mode_t Type) {
    struct stat status {};
    return stat(Path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == Type;
}

// Whether the login has a sound server, answering or not: PULSE_SERVER
// names one, or there is a server socket where the client library looks
// for one (the user's runtime directory, then the system-wide server's).
// The user's server also counts while its socket is gone but its process ID
// file is still there: pipewire-pulse removes its socket when it stops and
// makes it anew when it starts again, and its restart is no time to go to
// other devices.
bool LoginHasServer() {
    if (!Variable("PULSE_SERVER").empty())
        return true;
    std::string runtime = Variable("PULSE_RUNTIME_PATH");
    if (runtime.empty() && !Variable("XDG_RUNTIME_DIR").empty())
        runtime = Variable("XDG_RUNTIME_DIR") + "/pulse";
    if (!runtime.empty() && (Is(runtime + "/native", S_IFSOCK) || Is(runtime + "/pid", S_IFREG)))
        return true;
    return Is("/run/pulse/native", S_IFSOCK) || Is("/var/run/pulse/native", S_IFSOCK);
}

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
    const bool expected = LoginHasServer();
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
