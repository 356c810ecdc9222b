// The winmm backend: the platform's own multimedia mixer service, passed
// through unchanged.

#include "../MixerService.h"

#include <cstdio>
#include <string>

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

// Descriptions from the platform's wide records, so that names are whole
// in every language. The key is the device's name, and for a line the
// device's name and the line ID the driver gives it (eight hex digits): both
// stay the same from run to run for the same driver, where the device
// number changes when a device is plugged in.
std::string Utf8(const WCHAR* Text, std::size_t Capacity) {
    std::size_t length = 0;
    while (length < Capacity && Text[length] != 0)
        ++length;
    if (length == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(length), text.data(), size, nullptr,
                            nullptr);
    return text;
}

bool DeviceName(UINT_PTR Device, std::string& Name) {
    MIXERCAPSW caps{};
    if (mixerGetDevCapsW(Device, &caps, sizeof caps) != MMSYSERR_NOERROR)
        return false;
    Name = Utf8(caps.szPname, MAXPNAMELEN);
    return true;
}

bool DescribeDevice(UINT uMxId, MixerDescription& Description) {
    std::string name;
    if (!DeviceName(uMxId, name))
        return false;
    Description = {name, name};
    return true;
}

bool DescribeLine(HMIXEROBJ hmxobj, DWORD dwLineID, MixerLineRole, MixerDescription& Description) {
    UINT device = 0;
    std::string deviceName;
    if (mixerGetID(hmxobj, &device, MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR ||
        !DeviceName(device, deviceName))
        return false;
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    line.dwLineID = dwLineID;
    if (mixerGetLineInfoW(hmxobj, &line, MIXER_GETLINEINFOF_LINEID | MIXER_OBJECTF_HMIXER) !=
        MMSYSERR_NOERROR)
        return false;
    char id[9];
    std::snprintf(id, sizeof id, "%08lx", static_cast<unsigned long>(dwLineID));
    Description = {deviceName + "/" + id, Utf8(line.szName, MIXER_LONG_NAME_CHARS)};
    return true;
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
    .DescribeDevice = DescribeDevice,
    .DescribeLine = DescribeLine,
    .Follow = nullptr,
    .Renew = nullptr,
};
