// The table of backends, the choice of one per run, and the eight
// operations passed on to it.

#include "MixerService.h"
#include "Windowing.h"
#include "sim/SimulatedMixer.h"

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
#ifdef GAINWRIGHT_HAVE_ALSA
extern const MixerBackend AlsaBackend;
#endif
#ifdef GAINWRIGHT_HAVE_ENDPOINT
extern const MixerBackend EndpointBackend;
#endif

namespace mixerservice {

namespace {

// Compares the whole text, case included, so only the exact name matches. It serves both the name
// chosen from the environment and a backend's Fallback name; null means this program was built
// without that backend.
const MixerBackend* FindBackend(const std::string& Name) {
    for (const MixerBackend* backend : Backends())
        if (Name == backend->Name)
            return backend;
    return nullptr;
}

// This and the refusals below fill the table of Absent, because the eight operations at the end of
// the file call their pointers without a null test.
UINT NoDevices() {
    return 0;
}
MMRESULT NoOpen(LPHMIXER, UINT, DWORD_PTR, DWORD_PTR, DWORD) {
    return MMSYSERR_BADDEVICEID;
}
MMRESULT NoClose(HMIXER) {
    return MMSYSERR_INVALHANDLE;
}
MMRESULT NoCaps(UINT_PTR, LPMIXERCAPSA, UINT) {
    return MMSYSERR_BADDEVICEID;
}
MMRESULT NoLine(HMIXEROBJ, LPMIXERLINEA, DWORD) {
    return MMSYSERR_INVALHANDLE;
}
MMRESULT NoControls(HMIXEROBJ, LPMIXERLINECONTROLSA, DWORD) {
    return MMSYSERR_INVALHANDLE;
}
MMRESULT NoDetails(HMIXEROBJ, LPMIXERCONTROLDETAILS, DWORD) {
    return MMSYSERR_INVALHANDLE;
}

// What a run has when its service could not be started: no devices.
const MixerBackend Absent = {
    .Name = "none",
    .Start = nullptr,
    .Stop = nullptr,
    .Fallback = nullptr,
    .GetNumDevs = NoDevices,
    .Open = NoOpen,
    .Close = NoClose,
    .GetDevCaps = NoCaps,
    .GetLineInfo = NoLine,
    .GetLineControls = NoControls,
    .GetControlDetails = NoDetails,
    .SetControlDetails = NoDetails,
    .DescribeDevice = nullptr,
    .DescribeLine = nullptr,
    .Follow = nullptr,
    .Renew = nullptr,
};

// Returns the pointer by reference so that callers assign through it. Null means no start has
// succeeded yet or the run was stopped; the address of Absent means a run that goes on without
// devices, which is not started again on each operation.
const MixerBackend*& Running() {
    static const MixerBackend* running = nullptr;
    return running;
}

Reach& Reached() {
    static Reach reach = Reach::FirstDevice;
    return reach;
}

std::string& CutShort() {
    static std::string reason;
    return reason;
}

// An optional keeps a step of 0 apart from no step at all.
std::optional<int>& Stepped() {
    static std::optional<int> step;
    return step;
}

std::optional<DWORD>& Landed() {
    static std::optional<DWORD> level;
    return level;
}

} // namespace

// The order matters: the front entry is the default. The simulated backend is added under no
// condition, so the list is never empty and front() is always valid.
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
#ifdef GAINWRIGHT_HAVE_ALSA
        &AlsaBackend,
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

// Only chooses and starts nothing. With both variables non-empty the service variable wins; with
// an empty service variable and a non-empty devices variable the name is "simulated".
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

// Backend must outlive the run, as its address is kept in Running. Whatever ran before is stopped
// first, even when the new start then fails.
Start StartRun(const MixerBackend& Backend, Reach Reads) {
    StopRun();
    // The run's state is set before Backend.Start, so that Start can read RunReach and a reason it
    // gives to TellCutShort is not wiped afterwards.
    Reached() = Reads;
    CutShort().clear();
    Stepped().reset();
    Landed().reset();
    Start start;
    std::string problem;
    // A backend without a Start counts as ready. Running is set only after success, so a backend
    // whose Start failed never gets a Stop call. While Start runs, Running is null: a Start that
    // went through Active would begin another start.
    if (Backend.Start == nullptr || Backend.Start(problem)) {
        Running() = &Backend;
        start.Serving = true;
        return start;
    }
    const MixerBackend* fallback = Backend.Fallback ? FindBackend(Backend.Fallback) : nullptr;
    // Without a fallback the run cannot go on; with one this program was
    // built without, it goes on without devices.
    if (Backend.Fallback == nullptr) {
        start.Line = problem;
        return start;
    }
    start.Serving = true;
    if (fallback == nullptr) {
        start.Line = problem;
        Running() = &Absent;
        return start;
    }
    // With problem "P", the fallback "simulated" and its own failure "Q", the line ends as "P;
    // using the simulated mixer service instead (Q)".
    start.Line = problem + "; using the " + fallback->Name + " mixer service instead";
    std::string fallbackProblem;
    // Only one fallback is tried: the fallback's own Fallback is not followed, and its failure
    // leads to Absent.
    if (fallback->Start != nullptr && !fallback->Start(fallbackProblem)) {
        start.Line += " (" + fallbackProblem + ")";
        Running() = &Absent;
        return start;
    }
    Running() = fallback;
    return start;
}

Start StartRun(Reach Reads) {
    const Choice choice =
        ChooseBackend(std::getenv("GAINWRIGHT_SERVICE"), sim::DeviceFileVariable());
    // An unknown name returns before the other overload is reached, so a backend already running
    // is neither stopped nor replaced.
    if (choice.Backend == nullptr)
        return Start{false, choice.Error};
    return StartRun(*choice.Backend, Reads);
}

Reach RunReach() {
    return Reached();
}

// The step stays in force for every later write until it is set again or a run starts; reading it
// does not use it up.
void SetLevelStep(std::optional<int> Percent) {
    Stepped() = Percent;
}

std::optional<int> LevelStep() {
    return Stepped();
}

void SetLandedLevel(std::optional<DWORD> Level) {
    Landed() = Level;
}

std::optional<DWORD> TakeLandedLevel() {
    std::optional<DWORD> level = Landed();
    Landed().reset();
    return level;
}

namespace {

// A reference to a function pointer, null until set. StartRun does not reset it, so a function set
// before the start is still there during it.
std::string (*&RunEnding())(const std::string&) {
    static std::string (*compose)(const std::string&) = nullptr;
    return compose;
}

} // namespace

void SetRunEnding(std::string (*Compose)(const std::string& Line)) {
    RunEnding() = Compose;
}

std::string RunEndingOutput(const std::string& Line) {
    return RunEnding() != nullptr ? RunEnding()(Line) : std::string();
}

void Tell(const std::string& Line) {
    std::fflush(stdout);
    std::fprintf(stderr, "gainwright: %s\n", Line.c_str());
    std::fflush(stderr);
}

// Absent is told apart by its address, so its name "none" is never returned.
const char* ServingName() {
    const MixerBackend* running = Running();
    return running != nullptr && running != &Absent ? running->Name : nullptr;
}

// Every non-empty line is told, but only the first reason is kept: after "A" and then "B",
// CutShortReason gives "A".
void TellCutShort(const std::string& Line) {
    if (!Line.empty())
        Tell(Line);
    if (CutShort().empty())
        CutShort() = Line.empty() ? "the sound system could not be read" : Line;
}

const std::string& CutShortReason() {
    return CutShort();
}

// Running is cleared before Stop is called, so a second call finds nothing to stop.
void StopRun() {
    const MixerBackend* running = Running();
    Running() = nullptr;
    if (running != nullptr && running->Stop != nullptr)
        running->Stop();
}

// StartRun leaves Running null only when Serving is false, so with Absent filled in here the
// dereference is always valid. The Line of a start made here is dropped. An operation after
// StopRun starts a service again.
const MixerBackend& Active() {
    if (Running() == nullptr && !StartRun().Serving)
        Running() = &Absent;
    return *Running();
}

bool DescribeDevice(UINT uMxId, MixerDescription& Description) {
    const MixerBackend& backend = Active();
    return backend.DescribeDevice != nullptr && backend.DescribeDevice(uMxId, Description);
}

bool DescribeLine(HMIXEROBJ hmxobj, DWORD dwLineID, MixerLineRole Role,
                  MixerDescription& Description) {
    const MixerBackend& backend = Active();
    return backend.DescribeLine != nullptr &&
           backend.DescribeLine(hmxobj, dwLineID, Role, Description);
}

bool FollowChanges(HWND Window) {
    const MixerBackend& backend = Active();
    return backend.Follow != nullptr && backend.Follow(Window);
}

// The reason is cleared before the backend renews, so one reported during the renewal is kept.
void Renew() {
    CutShort().clear();
    const MixerBackend& backend = Active();
    if (backend.Renew != nullptr)
        backend.Renew();
}

// Id is unsigned: where LPARAM is 64 bits wide, 0xFFFFFFFF arrives as 4294967295, not -1, so a
// receiver should convert it back to DWORD before comparing.
void PostChangeNotification(HWND Window, UINT Message, HMIXER Mixer, DWORD Id) {
    PostMessageA(Window, Message, reinterpret_cast<WPARAM>(Mixer), static_cast<LPARAM>(Id));
}

} // namespace mixerservice

using mixerservice::Active;

// Each operation from here on asks Active anew, so the first one called may start the service. A
// backend must fill in all eight pointers.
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
