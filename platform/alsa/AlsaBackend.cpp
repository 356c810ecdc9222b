// The alsa backend: the sound cards' own mixers, through alsa-lib, for
// machines without a sound server. GAINWRIGHT_ALSA_DEVICES lists the control
// devices to serve instead of ALSA's default one and the cards.

#include "../tree/TreeMixer.h"
#include "AlsaLibrary.h"
#include "AlsaSource.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// The longest one call into alsa-lib that may hang is waited for.
constexpr std::chrono::milliseconds Bound{5000};

// alsa-lib writes its own complaints to standard error (a card that is not
// there, a plugin that cannot connect); the run says what matters itself.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

bool StartAlsa(std::string& Problem) {
    if (!alsa::OpenLibrary(Problem))
        return false;
    alsa::Alsa().snd_lib_error_set_handler(Quiet);
    const char* listed = std::getenv("GAINWRIGHT_ALSA_DEVICES");
    std::optional<std::vector<std::string>> devices;
    if (listed != nullptr && listed[0] != '\0')
        devices = alsa::ListedDevices(listed);
    // A plugin can wait without end inside alsa-lib (the PulseAudio one, for
    // a server that stopped answering): every call that may is bounded.
    std::vector<alsa::TControlDevice> found = alsa::LoadConfiguration(devices, Bound);
    // No card is no failure: the run then has no devices.
    tree::Serve(alsa::MakeSource(std::move(found), devices.has_value(), Bound));
    return true;
}

} // namespace

extern const MixerBackend AlsaBackend = tree::Backend("alsa", StartAlsa, nullptr);
