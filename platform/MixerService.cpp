// The table of backends, the choice of one per run, and the eight
// operations passed on to it.

#include "MixerService.h"
#include "Windowing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The backends, each defined in its own folder.
extern const MixerBackend SimulatedBackend;
#ifdef _WIN32
extern const MixerBackend WinmmBackend;
#endif
#ifdef GAINWRIGHT_HAVE_PULSE
extern const MixerBackend PulseBackend;
#endif
#ifdef GAINWRIGHT_HAVE_ENDPOINT
extern const MixerBackend EndpointBackend;
#endif

namespace mixerservice {

namespace {

const MixerBackend* FindBackend(const std::string& Name) {
    for (const MixerBackend* backend : Backends())
        if (Name == backend->Name)
            return backend;
    return nullptr;
}

struct RunState {
    const MixerBackend* Backend = nullptr;
};

RunState& Run() {
    static RunState state;
    return state;
}

[[noreturn]] void EndRun(const std::string& Line) {
    std::fprintf(stderr, "gainwright: %s\n", Line.c_str());
    std::fflush(stderr);
    std::exit(2);
}

// Starts Backend, or its fallback when it cannot serve the run.
const MixerBackend& Started(const MixerBackend& Backend) {
    std::string problem;
    if (Backend.Start == nullptr || Backend.Start(problem))
        return Backend;
    const MixerBackend* fallback = Backend.Fallback ? FindBackend(Backend.Fallback) : nullptr;
    if (fallback == nullptr)
        EndRun(problem);
    std::fprintf(stderr, "gainwright: %s; using the %s mixer service instead\n", problem.c_str(),
                 fallback->Name);
    std::fflush(stderr);
    std::string fallbackProblem;
    if (fallback->Start != nullptr && !fallback->Start(fallbackProblem))
        EndRun(fallbackProblem);
    return *fallback;
}

} // namespace

const std::vector<const MixerBackend*>& Backends() {
    static const std::vector<const MixerBackend*> backends = {
#ifdef GAINWRIGHT_HAVE_ENDPOINT
        &EndpointBackend,
#endif
#ifdef _WIN32
        &WinmmBackend,
#endif
#ifdef GAINWRIGHT_HAVE_PULSE
        &PulseBackend,
#endif
        &SimulatedBackend,
    };
    return backends;
}

const char* DefaultBackendName() {
    // The first backend of the table serves real devices where there are
    // any; the simulated service is last.
    return Backends().front()->Name;
}

Choice ChooseBackend(const char* ServiceVariable, const char* DevicesVariable) {
    Choice choice;
    std::string name;
    // An empty variable counts as unset, as with GAINWRIGHT_DEVICES.
    if (ServiceVariable != nullptr && ServiceVariable[0] != '\0')
        name = ServiceVariable;
    else if (DevicesVariable != nullptr && DevicesVariable[0] != '\0')
        name = "simulated";
    else
        name = DefaultBackendName();
    choice.Backend = FindBackend(name);
    if (choice.Backend == nullptr) {
        std::string names;
        for (const MixerBackend* backend : Backends())
            names += (names.empty() ? "" : ", ") + std::string(backend->Name);
        choice.Error = "GAINWRIGHT_SERVICE: unknown mixer service \"" + name +
                       "\" (this program has: " + names + ")";
    }
    return choice;
}

const MixerBackend& Active() {
    RunState& run = Run();
    if (run.Backend == nullptr) {
        const Choice choice =
            ChooseBackend(std::getenv("GAINWRIGHT_SERVICE"), std::getenv("GAINWRIGHT_DEVICES"));
        if (choice.Backend == nullptr)
            EndRun(choice.Error);
        run.Backend = &Started(*choice.Backend);
    }
    return *run.Backend;
}

void StopActive() {
    RunState& run = Run();
    if (run.Backend != nullptr && run.Backend->Stop != nullptr)
        run.Backend->Stop();
    run.Backend = nullptr;
}

void ForgetChoice() {
    StopActive();
}

void PostChangeNotification(HWND Window, UINT Message, HMIXER Mixer, DWORD Id) {
    PostMessageA(Window, Message, reinterpret_cast<WPARAM>(Mixer), static_cast<LPARAM>(Id));
}

} // namespace mixerservice

using mixerservice::Active;

UINT mixerGetNumDevs() {
    return Active().GetNumDevs();
}

MMRESULT mixerOpen(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                   DWORD fdwOpen) {
    return Active().Open(phmx, uMxId, dwCallback, dwInstance, fdwOpen);
}

MMRESULT mixerClose(HMIXER hmx) {
    return Active().Close(hmx);
}

MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps) {
    return Active().GetDevCaps(uMxId, pmxcaps, cbmxcaps);
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo) {
    return Active().GetLineInfo(hmxobj, pmxl, fdwInfo);
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls) {
    return Active().GetLineControls(hmxobj, pmxlc, fdwControls);
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    return Active().GetControlDetails(hmxobj, pmxcd, fdwDetails);
}

MMRESULT mixerSetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    return Active().SetControlDetails(hmxobj, pmxcd, fdwDetails);
}
