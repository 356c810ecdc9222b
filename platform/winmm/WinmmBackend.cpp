// The winmm backend: the platform's own multimedia mixer service, passed
// through unchanged. A run that follows changes keeps every device open with
// the component's window as its callback, so that the drivers' change
// notifications (MM_MIXM_LINE_CHANGE, MM_MIXM_CONTROL_CHANGE) reach it.

#include "../MixerService.h"

#include <cstdio>
#include <string>
#include <vector>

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

// Following: every device the run can list is opened with the window as its
// callback, and stays open until the run stops. A driver tells the handles
// open with a callback window of its changes, whichever device the run
// reads at the moment.
struct TFollowing {
    HWND Window = nullptr;
    std::vector<HMIXER> Handles;
    // The number of devices when they were opened.
    UINT Devices = 0;
};

TFollowing& Following() {
    static TFollowing following;
    return following;
}

void CloseFollowed() {
    for (HMIXER handle : Following().Handles)
        mixerClose(handle);
    Following().Handles.clear();
}

// Opens every device for Window; true when at least one could be.
bool OpenFollowed(HWND Window) {
    CloseFollowed();
    const UINT devices = mixerGetNumDevs();
    Following().Devices = devices;
    for (UINT device = 0; device < devices; ++device) {
        HMIXER handle = nullptr;
        if (mixerOpen(&handle, device, reinterpret_cast<DWORD_PTR>(Window), 0,
                      CALLBACK_WINDOW | MIXER_OBJECTF_MIXER) == MMSYSERR_NOERROR)
            Following().Handles.push_back(handle);
    }
    return !Following().Handles.empty() || devices == 0;
}

bool Follow(HWND Window) {
    Following().Window = Window;
    return OpenFollowed(Window);
}

// A device that came or went changes the device numbers: the devices are
// opened again. Otherwise the handles stay, and the next operation reads
// the drivers as they are now all the same.
void Renew() {
    TFollowing& following = Following();
    if (following.Window != nullptr && mixerGetNumDevs() != following.Devices)
        OpenFollowed(following.Window);
}

void Stop() {
    CloseFollowed();
    Following().Window = nullptr;
}

} // namespace

extern const MixerBackend WinmmBackend = {
    .Name = "winmm",
    .Start = nullptr,
    .Stop = Stop,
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
    .Follow = Follow,
    .Renew = Renew,
};
