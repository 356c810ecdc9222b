// The pulse backend: the mixer operations served from a PulseAudio server,
// or PipeWire's server of the same protocol, through the client library.
//
// The run connects once, when the backend starts, which is at the run's
// first mixer operation. Every open of a device, and every count of the
// devices, takes a fresh look at the server's objects; reads are answered
// from what that look saw, writes go to the server and count only when it
// confirms them. A server that cannot be reached, or stops answering, is
// given up for the rest of the run: the run goes on with no devices after
// one line on standard error.

#include "../MixerService.h"
#include "PulseConnection.h"
#include "PulseModel.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// The longest a run waits for the server, in all.
constexpr std::chrono::seconds ServerBudget{5};

struct Service {
    std::unique_ptr<pulse::Connection> Link;
    bool Told = false;
    pulse::LineIds Ids;
    std::vector<pulse::Device> Latest; // the devices the latest look found
    std::map<std::uintptr_t, pulse::Device> Handles;
    std::uintptr_t LastHandle = 0;
};

Service& State() {
    static Service service;
    return service;
}

// Says once why the run has no sound server.
void TellGivenUp(Service& Run) {
    if (Run.Told || Run.Link == nullptr || Run.Link->Problem().empty())
        return;
    Run.Told = true;
    std::fprintf(stderr,
                 "gainwright: no sound server answered (%s); GAINWRIGHT_DEVICES=<file> uses a "
                 "device file instead\n",
                 Run.Link->Problem().c_str());
    std::fflush(stderr);
}

bool Look(Service& Run) {
    pulse::Snapshot server;
    if (Run.Link == nullptr || !Run.Link->Fetch(server)) {
        TellGivenUp(Run);
        if (Run.Link == nullptr || !Run.Link->Problem().empty())
            Run.Latest.clear();
        return false;
    }
    Run.Latest = pulse::BuildDevices(server, Run.Ids);
    return true;
}

pulse::Device* OpenDevice(HMIXEROBJ Object) {
    Service& run = State();
    auto found = run.Handles.find(reinterpret_cast<std::uintptr_t>(Object));
    return found == run.Handles.end() ? nullptr : &found->second;
}

bool Start(std::string&) {
    Service& run = State();
    run = Service{};
    run.Link = std::make_unique<pulse::Connection>(ServerBudget);
    if (!run.Link->Connect())
        TellGivenUp(run);
    // Without a server the backend still serves the run: with no devices.
    return true;
}

void Stop() {
    State() = Service{};
}

UINT GetNumDevs() {
    Service& run = State();
    Look(run);
    return static_cast<UINT>(run.Latest.size());
}

MMRESULT Open(LPHMIXER phmx, UINT uMxId, DWORD_PTR, DWORD_PTR, DWORD) {
    if (phmx == nullptr)
        return MMSYSERR_INVALPARAM;
    Service& run = State();
    if (!Look(run))
        return run.Link != nullptr && run.Link->Problem().empty() ? MMSYSERR_ERROR
                                                                  : MMSYSERR_NODRIVER;
    if (uMxId >= run.Latest.size())
        return MMSYSERR_BADDEVICEID;
    const std::uintptr_t handle = ++run.LastHandle;
    run.Handles[handle] = run.Latest[uMxId];
    *phmx = reinterpret_cast<HMIXER>(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Close(HMIXER hmx) {
    return State().Handles.erase(reinterpret_cast<std::uintptr_t>(hmx)) == 1 ? MMSYSERR_NOERROR
                                                                             : MMSYSERR_INVALHANDLE;
}

MMRESULT GetDevCaps(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps) {
    if (pmxcaps == nullptr || cbmxcaps < sizeof(MIXERCAPSA))
        return MMSYSERR_INVALPARAM;
    Service& run = State();
    if (uMxId >= run.Latest.size())
        return MMSYSERR_BADDEVICEID;
    pulse::FillCaps(run.Latest[uMxId], *pmxcaps);
    return MMSYSERR_NOERROR;
}

MMRESULT GetLineInfo(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo) {
    const pulse::Device* device = OpenDevice(hmxobj);
    if (device == nullptr)
        return MMSYSERR_INVALHANDLE;
    return pmxl == nullptr ? MMSYSERR_INVALPARAM : pulse::FillLineInfo(*device, *pmxl, fdwInfo);
}

MMRESULT GetLineControls(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls) {
    const pulse::Device* device = OpenDevice(hmxobj);
    if (device == nullptr)
        return MMSYSERR_INVALHANDLE;
    return pmxlc == nullptr ? MMSYSERR_INVALPARAM
                            : pulse::FillLineControls(*device, *pmxlc, fdwControls);
}

MMRESULT GetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    const pulse::Device* device = OpenDevice(hmxobj);
    if (device == nullptr)
        return MMSYSERR_INVALHANDLE;
    return pmxcd == nullptr ? MMSYSERR_INVALPARAM
                            : pulse::FillControlDetails(*device, *pmxcd, fdwDetails);
}

MMRESULT SetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    pulse::Device* device = OpenDevice(hmxobj);
    if (device == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (pmxcd == nullptr)
        return MMSYSERR_INVALPARAM;
    pulse::Change change;
    if (const MMRESULT refused = pulse::DecodeWrite(*device, *pmxcd, fdwDetails, change);
        refused != MMSYSERR_NOERROR)
        return refused;
    Service& run = State();
    if (run.Link == nullptr || !run.Link->Apply(change)) {
        TellGivenUp(run);
        return MMSYSERR_ERROR;
    }
    pulse::ApplyConfirmed(*device, change);
    return MMSYSERR_NOERROR;
}

} // namespace

extern const MixerBackend PulseBackend = {
    .Name = "pulse",
    .Start = Start,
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
};
