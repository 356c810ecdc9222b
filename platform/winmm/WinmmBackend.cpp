// The winmm backend: the platform's own multimedia mixer service, passed
// through unchanged.

#include "../MixerService.h"

// The program's names of the operations (MixerApi.h) are set aside here:
// this file calls the platform's own.
#undef mixerGetNumDevs
#undef mixerOpen
#undef mixerClose
#undef mixerGetDevCapsA
#undef mixerGetLineInfoA
#undef mixerGetLineControlsA
#undef mixerGetControlDetailsA
#undef mixerSetControlDetails

namespace {

UINT GetNumDevs() {
    return mixerGetNumDevs();
}

MMRESULT Open(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
              DWORD fdwOpen) {
    return mixerOpen(phmx, uMxId, dwCallback, dwInstance, fdwOpen);
}

MMRESULT Close(HMIXER hmx) {
    return mixerClose(hmx);
}

MMRESULT GetDevCaps(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps) {
    return mixerGetDevCapsA(uMxId, pmxcaps, cbmxcaps);
}

MMRESULT GetLineInfo(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo) {
    return mixerGetLineInfoA(hmxobj, pmxl, fdwInfo);
}

MMRESULT GetLineControls(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls) {
    return mixerGetLineControlsA(hmxobj, pmxlc, fdwControls);
}

MMRESULT GetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    return mixerGetControlDetailsA(hmxobj, pmxcd, fdwDetails);
}

MMRESULT SetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    return mixerSetControlDetails(hmxobj, pmxcd, fdwDetails);
}

} // namespace

extern const MixerBackend WinmmBackend = {
    .Name = "winmm",
    .Start = nullptr,
    .Stop = nullptr,
    .Fallback = nullptr,
    .GetNumDevs = GetNumDevs,
    .Open = Open,
    .Close = Close,
    .GetDevCaps = GetDevCaps,
    .GetLineInfo = GetLineInfo,
    .GetLineControls = GetLineControls,
    .GetControlDetails = GetControlDetails,
    .SetControlDetails = SetControlDetails,
};
