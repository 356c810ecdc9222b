// The endpoint backend: the endpoint mixer service (EndpointMixer.h) over
// Windows Core Audio (CoreAudio.h). When COM or the device enumerator cannot
// be started the run goes on with the winmm backend.

#include "../MixerService.h"
#include "CoreAudio.h"
#include "EndpointMixer.h"

#include <memory>

namespace {

std::unique_ptr<endpoint::TEndpointMixer>& Mixer() {
    static std::unique_ptr<endpoint::TEndpointMixer> mixer;
    return mixer;
}

bool Start(std::string& Problem) {
    if (Mixer() != nullptr)
        return true;
    std::unique_ptr<endpoint::TAudioSystem> system = endpoint::StartCoreAudio(Problem);
    if (system == nullptr)
        return false;
    Mixer() = std::make_unique<endpoint::TEndpointMixer>(std::move(system));
    return true;
}

// Releases every open device, the endpoints and the enumerator, then COM.
void Stop() {
    Mixer().reset();
}

UINT GetNumDevs() {
    return Mixer() != nullptr ? Mixer()->GetNumDevs() : 0;
}

MMRESULT Open(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
              DWORD fdwOpen) {
    if (Mixer() == nullptr)
        return MMSYSERR_NODRIVER;
    return Mixer()->Open(phmx, uMxId, dwCallback, dwInstance, fdwOpen);
}

MMRESULT Close(HMIXER hmx) {
    return Mixer() != nullptr ? Mixer()->Close(hmx) : MMSYSERR_INVALHANDLE;
}

MMRESULT GetDevCaps(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps) {
    return Mixer() != nullptr ? Mixer()->GetDevCaps(uMxId, pmxcaps, cbmxcaps)
                              : MMSYSERR_BADDEVICEID;
}

MMRESULT GetLineInfo(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo) {
    return Mixer() != nullptr ? Mixer()->GetLineInfo(hmxobj, pmxl, fdwInfo) : MMSYSERR_INVALHANDLE;
}

MMRESULT GetLineControls(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls) {
    return Mixer() != nullptr ? Mixer()->GetLineControls(hmxobj, pmxlc, fdwControls)
                              : MMSYSERR_INVALHANDLE;
}

MMRESULT GetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    return Mixer() != nullptr ? Mixer()->GetControlDetails(hmxobj, pmxcd, fdwDetails)
                              : MMSYSERR_INVALHANDLE;
}

MMRESULT SetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    return Mixer() != nullptr ? Mixer()->SetControlDetails(hmxobj, pmxcd, fdwDetails)
                              : MMSYSERR_INVALHANDLE;
}

} // namespace

extern const MixerBackend EndpointBackend = {
    .Name = "endpoint",
    .Start = Start,
    .Stop = Stop,
    .Fallback = "winmm",
    .GetNumDevs = GetNumDevs,
    .Open = Open,
    .Close = Close,
    .GetDevCaps = GetDevCaps,
    .GetLineInfo = GetLineInfo,
    .GetLineControls = GetLineControls,
    .GetControlDetails = GetControlDetails,
    .SetControlDetails = SetControlDetails,
};
