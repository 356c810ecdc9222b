/*
 * Answers the mixer operations in the table at its end from a device file's model. An operation
 * takes the one Service from Loaded(), which reads the file at first use, counts itself with
 * BeginCall, checks its arguments in a fixed order and leaves a trace line with its result. Reads
 * are served from the model in memory. A set builds the new values apart, writes them to the file
 * and changes the model once the file has taken them. Open handles live in the Service, so
 * replacing it on a load, reset or renewal ends them.
 */
#include "SimulatedMixer.h"
#include "DeviceFileStore.h"

#include "../MixerService.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace sim {

namespace {

// Line flags and types the records report.
constexpr DWORD LineActive = 0x00000001;
constexpr DWORD LineIsSource = 0x80000000;
constexpr DWORD DestinationUndefined = 0x00000000;
constexpr DWORD SourceUndefined = 0x00001000;
// Compared with a control type under MIXERCONTROL_CT_CLASS_MASK, which keeps the top four bits: a
// volume control's 0x50030001 gives 0x50000000, the fader class.
constexpr DWORD SwitchClass = 0x20000000;
constexpr DWORD FaderClass = 0x50000000;

// What an open handle stands for. Device indexes both the model's devices and OpenCounts; Sink is
// null unless Window is set.
struct OpenHandle {
    std::size_t Device;
    bool Window;
    HWND Sink;
};

// The whole state of the service. It is replaced as one object, so the handles, the open counts
// and the model they index cannot come from different files.
struct Service {
    // Also set after a failed first load, so that the problem is told once and later operations
    // find an empty device list.
    bool Loaded = false;
    std::string Path;
    DeviceFile File;
    std::string TracePath;
    // One count per device, in the order of the file's devices: how many opens have got as far as
    // that device's list of results.
    std::vector<unsigned long> OpenCounts;
    std::map<std::uintptr_t, OpenHandle> Handles;
    unsigned long Calls = 0;
    // An absolute position in Calls, not a distance, so whoever replaces the Service must carry
    // Calls over for the hook to keep its place.
    unsigned long FailAt = 0; // the call number that fails; 0: none
};

// Made at the first use, so it does not depend on the order in which other files' statics are
// built. No lock is taken here or in the operations: calls must not overlap.
Service& State() {
    static Service service;
    return service;
}

// Handle numbers are never given twice in a process, whatever is served.
std::uintptr_t NextHandle() {
    // The first handle is 1. Zero stays free to mean no handle, which is what Open hands out when
    // it fails.
    static std::uintptr_t last = 0;
    return ++last;
}

[[noreturn]] void FailFile(const std::string& Path, const std::string& Problem) {
    throw DeviceFileError(Path + ": " + Problem);
}

// The per-user device file, made from the demo devices when it is missing.
std::string PerUserDeviceFile() {
    // Both calls may throw DeviceFileError with the path already in the message, so the problem is
    // passed on as it is, without FailFile.
    const std::string path = PerUserDevicePath();
    if (DeviceFileMissing(path))
        CreateDeviceFile(path, DemoDeviceFileText());
    return path;
}

// Builds a complete new Service and moves it into place as the last step, so a file that cannot be
// read or parsed throws with Into unchanged. Success starts with no handles and with Calls and the
// open counts at zero.
void Load(Service& Into, const std::string& Path) {
    DeviceFile file;
    try {
        file = DeviceFile::Parse(ReadWholeFile(Path));
    } catch (const DeviceFileError& error) {
        // Reading and parsing name the problem alone; the path is put in front here, once for
        // both.
        FailFile(Path, error.what());
    }
    Service fresh;
    fresh.Loaded = true;
    // Path may refer to Into.Path itself, as it does in Renew. It is copied here and must not be
    // read after the move into Into below.
    fresh.Path = Path;
    fresh.OpenCounts.assign(file.Devices().size(), 0);
    fresh.File = std::move(file);
    const char* trace = std::getenv("GAINWRIGHT_TRACE");
    if (trace != nullptr)
        fresh.TracePath = trace;
    fresh.FailAt = Into.FailAt; // a hook set before the first call stays
    Into = std::move(fresh);
}

// Reads a plain decimal number: "12" gives 1 * 10 + 2 = 12. Null, empty text or any other
// character, a sign or blank included, gives 0, which the caller takes as no fault hook.
unsigned long ParseCount(const char* Text) {
    if (Text == nullptr || *Text == '\0')
        return 0;
    unsigned long value = 0;
    for (const char* p = Text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    return value;
}

// Loads the device file the environment chooses; false, with the line for
// standard error in Problem, when it cannot be used.
bool LoadChosen(Service& Into, std::string& Problem) {
    try {
        const char* chosen = DeviceFileVariable();
        // A file named by the variable must exist; the demo file is made only on the per-user
        // path.
        Load(Into, chosen != nullptr ? std::string(chosen) : PerUserDeviceFile());
    } catch (const DeviceFileError& error) {
        Problem = error.what();
        return false;
    }
    // Set after Load, so a count from the environment replaces a hook that Load carried over.
    // Without one the carried hook stays.
    if (const unsigned long failAt = ParseCount(std::getenv("GAINWRIGHT_FAIL_CALL")); failAt != 0)
        Into.FailAt = failAt;
    return true;
}

// The service, loaded at the first operation where no run started it: a
// file that cannot be used then leaves it without devices.
Service& Loaded() {
    Service& service = State();
    if (service.Loaded)
        return service;
    // A failed load leaves the service as it was, with an empty Path, so Follow and Renew have no
    // file to work with and do nothing.
    std::string problem;
    if (!LoadChosen(service, problem)) {
        mixerservice::Tell(problem);
        service.Loaded = true;
    }
    return service;
}

// A failure is returned to the caller and leaves Loaded false, so a later operation would try the
// load again. A service already loaded, for instance by ServeDeviceFile, is kept.
bool Start(std::string& Problem) {
    return State().Loaded || LoadChosen(State(), Problem);
}

// Counts a call; false when the fault hook makes this call fail.
bool BeginCall(Service& S) {
    // Counted before any check, so calls refused for bad arguments move the fault hook's count
    // too. Each operation must come here exactly once.
    ++S.Calls;
    if (S.FailAt != 0 && S.Calls == S.FailAt) {
        // The hook clears itself: one call fails and the next is served normally.
        S.FailAt = 0;
        return false;
    }
    return true;
}

void Trace(const Service& S, const std::string& Line) {
    if (S.TracePath.empty())
        return;
    // Opened and closed for each line, so the trace is complete up to the last call even if the
    // process dies. Binary mode keeps the line end a single "\n" on Windows too. A trace that
    // cannot be opened is skipped without affecting the call's result.
    if (std::FILE* file = std::fopen(S.TracePath.c_str(), "ab")) {
        std::fputs((Line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::string Number(std::uint64_t Value) {
    return std::to_string(Value);
}

std::uintptr_t HandleNumber(const void* Handle) {
    return reinterpret_cast<std::uintptr_t>(Handle);
}

// Null is never found, as numbering starts at 1. The pointer stays good until the handle is closed
// or the Service is replaced, since a map does not move its entries.
OpenHandle* FindHandle(Service& S, const void* Handle) {
    auto it = S.Handles.find(HandleNumber(Handle));
    return it == S.Handles.end() ? nullptr : &it->second;
}

std::string JoinValues(const std::vector<std::uint32_t>& Values) {
    std::string text;
    for (std::size_t i = 0; i < Values.size(); ++i) {
        if (i > 0)
            text += ',';
        text += Number(Values[i]);
    }
    return text;
}

// Copies a name into a fixed field byte for byte; a name as long as the
// field or longer fills it without a terminating zero.
template <std::size_t Size> void CopyName(CHAR (&Field)[Size], const std::string& Name) {
    // The field is cleared first, so a shorter name is followed by zeros to the end: three
    // characters in a field of 16 leave 13 zeros.
    std::memset(Field, 0, Size);
    std::memcpy(Field, Name.data(), std::min(Size, Name.size()));
}

// Looks at a destination, then at its sources, then at the next destination; the first match wins.
// DescribeLine searches in the same order, so that both mean the same line by an id.
const LineModel* FindLine(const DeviceModel& Device, DWORD LineId) {
    for (const auto& destination : Device.Destinations) {
        if (destination.LineId == LineId)
            return &destination;
        for (const auto& source : destination.Sources)
            if (source.LineId == LineId)
                return &source;
    }
    return nullptr;
}

// The line comes with the control because the channel count that governs its values belongs to the
// line. Both are null when nothing was found.
struct ControlPlace {
    LineModel* Line = nullptr;
    ControlModel* Control = nullptr;
};

// Control ids are looked up over the whole device, not within one line, as a details request names
// no line. The pointers lead into the model itself, so a set can change the values in place.
ControlPlace FindControl(DeviceModel& Device, DWORD ControlId) {
    auto search = [ControlId](LineModel& Line) -> ControlPlace {
        for (auto& control : Line.Controls)
            if (control.Id == ControlId)
                return {&Line, &control};
        return {};
    };
    for (auto& destination : Device.Destinations) {
        if (auto place = search(destination); place.Control != nullptr)
            return place;
        for (auto& source : destination.Sources)
            if (auto place = search(source); place.Control != nullptr)
                return place;
    }
    return {};
}

MIXERCONTROLA ControlRecord(const ControlModel& Control) {
    MIXERCONTROLA record{};
    record.cbStruct = sizeof(MIXERCONTROLA);
    record.dwControlID = Control.Id;
    record.dwControlType = Control.Type;
    record.fdwControl = (Control.Uniform ? MIXERCONTROL_CONTROLF_UNIFORM : 0) |
                        (Control.Multiple ? MIXERCONTROL_CONTROLF_MULTIPLE : 0) |
                        (Control.Disabled ? MIXERCONTROL_CONTROLF_DISABLED : 0);
    // Stays 0 for a control without items; CheckDetails expects the same number back in a details
    // request.
    record.cMultipleItems = Control.Multiple ? static_cast<DWORD>(Control.Items.size()) : 0;
    CopyName(record.szShortName, Control.Name);
    CopyName(record.szName, Control.Name);
    const DWORD controlClass = Control.Type & MIXERCONTROL_CT_CLASS_MASK;
    // Switches and lists hold on or off per value, so their upper bound is 1; other classes get
    // 65535.
    const bool boolean = controlClass == SwitchClass || controlClass == MIXERCONTROL_CT_CLASS_LIST;
    // dwReserved overlays the minimum and maximum in the Bounds union, so entry 0 is the lower
    // bound and entry 1 the upper, for signed and unsigned readers alike.
    record.Bounds.dwReserved[0] = 0;
    record.Bounds.dwReserved[1] = boolean ? 1 : 65535;
    record.Metrics.cSteps = controlClass == FaderClass ? 65535 : 0;
    return record;
}

// A details request that passed its checks.
struct DetailsRequest {
    OpenHandle* Handle = nullptr;
    LineModel* Line = nullptr;
    ControlModel* Control = nullptr;
    // Either 1 or the line's channel count, which may differ from the number stored; ReadValues
    // and StoreValues convert between the two.
    std::size_t Channels = 0; // per item, as requested
    std::size_t Items = 0;    // at least 1
};

// The checks shared by reading and writing details, in their order.
MMRESULT CheckDetails(Service& S, HMIXEROBJ Object, const MIXERCONTROLDETAILS* Details,
                      bool FlagsValid, bool Text, DetailsRequest& Request) {
    // The order decides which error a request with several mistakes gets: a bad handle hides a bad
    // structure, which hides bad flags, and so on. Request is complete only when the result is
    // MMSYSERR_NOERROR.
    Request.Handle = FindHandle(S, Object);
    if (Request.Handle == nullptr)
        return MMSYSERR_INVALHANDLE;
    // The size is checked before any other field is read, so the later checks can rely on the
    // structure's layout.
    if (Details == nullptr || Details->cbStruct != sizeof(MIXERCONTROLDETAILS))
        return MMSYSERR_INVALPARAM;
    if (!FlagsValid)
        return MMSYSERR_INVALFLAG;
    // The index needs no check: Open tested it, and handles do not outlive the device list they
    // were opened on.
    DeviceModel& device = S.File.Devices()[Request.Handle->Device];
    const ControlPlace place = FindControl(device, Details->dwControlID);
    if (place.Control == nullptr)
        return MIXERR_INVALCONTROL;
    const ControlModel& control = *place.Control;
    // One channel means the same value for all of them; otherwise the request must cover the whole
    // line. On a line of 6 channels, 1 and 6 pass and 2 is refused.
    if (Details->cChannels != 1 && Details->cChannels != place.Line->Channels)
        return MMSYSERR_INVALPARAM;
    const DWORD items = control.Multiple ? static_cast<DWORD>(control.Items.size()) : 0;
    if (Details->cMultipleItems != items)
        return MMSYSERR_INVALPARAM;
    if (Details->cbDetails != (Text ? sizeof(MIXERCONTROLDETAILS_LISTTEXTA) : sizeof(DWORD)))
        return MMSYSERR_INVALPARAM;
    if (Text && !control.Multiple)
        return MMSYSERR_INVALPARAM;
    Request.Line = place.Line;
    Request.Control = place.Control;
    Request.Channels = Details->cChannels;
    // A control without items is treated as having one, so the loops over items and channels serve
    // both kinds.
    Request.Items = std::max<std::size_t>(1, items);
    // The buffer may be null only when no value would pass through it.
    if (Request.Channels * Request.Items > 0 && Details->paDetails == nullptr)
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

// Stored values hold 1 channel (uniform) or the line's channels per item;
// a request may ask for either count.
std::size_t StoredChannels(const DetailsRequest& Request) {
    return Request.Control->Uniform ? 1 : Request.Line->Channels;
}

std::vector<std::uint32_t> ReadValues(const DetailsRequest& Request) {
    // With two channels stored and values 10, 20, 30, 40 for two items, a request for one channel
    // reads entries 0 and 2: 10 and 30. A uniform control's single value per item is repeated for
    // each channel asked for.
    const std::size_t stored = StoredChannels(Request);
    const auto& values = Request.Control->Values;
    std::vector<std::uint32_t> read;
    for (std::size_t item = 0; item < Request.Items; ++item)
        for (std::size_t channel = 0; channel < Request.Channels; ++channel) {
            const std::size_t at = item * stored + (stored == 1 ? 0 : channel);
            read.push_back(at < values.size() ? values[at] : 0);
        }
    return read;
}

std::vector<std::uint32_t> StoreValues(const DetailsRequest& Request,
                                       const std::vector<std::uint32_t>& Sent) {
    const std::size_t stored = StoredChannels(Request);
    // Works on a copy, so the model still holds the old values if the file cannot be written.
    // Entries that the request does not reach keep their value.
    std::vector<std::uint32_t> values = Request.Control->Values;
    for (std::size_t item = 0; item < Request.Items; ++item)
        for (std::size_t channel = 0; channel < stored; ++channel) {
            // One value per item is spread over its channels; of several,
            // a single stored channel keeps the first.
            const std::size_t from =
                item * Request.Channels + (Request.Channels == 1 ? 0 : channel);
            // On a stereo control one sent value 5 is stored as 5, 5. On a uniform control sent 5,
            // 9 only channel 0 is stored, so 5 stays.
            const std::size_t to = item * stored + channel;
            if (to < values.size() && from < Sent.size())
                values[to] = Sent[from];
        }
    return values;
}

std::string DetailsTrace(const char* Operation, HMIXEROBJ Object,
                         const MIXERCONTROLDETAILS* Details) {
    std::string line = std::string(Operation) + " handle=" + Number(HandleNumber(Object));
    // Runs before CheckDetails, so it makes its own test before reading the caller's fields.
    if (Details != nullptr && Details->cbStruct == sizeof(MIXERCONTROLDETAILS))
        line += " control=" + Number(Details->dwControlID) +
                " channels=" + Number(Details->cChannels) +
                " items=" + Number(Details->cMultipleItems);
    return line;
}

// Writes the device file with Values as the control's values. False when
// the file is read-only or cannot be written.
bool WriteBack(Service& S, const ControlModel& Control, const std::vector<std::uint32_t>& Values,
               std::string& NewText) {
    // Starts from the text last read or adopted. After a success the caller must adopt NewText, or
    // the next write would put the old values back.
    NewText = S.File.TextWithValues(Control.ValuesPath, Values);
    return RewriteDeviceFile(S.Path, NewText);
}

} // namespace

void ServeDeviceFile(const std::string& Path) {
    // Loaded into a local first, so a file that throws leaves the service now running in place. A
    // hook set by FailCall is not carried over, as Load sees only the new object.
    Service service;
    Load(service, Path);
    State() = std::move(service);
}

void ResetService() {
    // The next operation loads the chosen file again. Handles given before are unknown from here
    // on, and their numbers do not come back.
    State() = Service();
}

void FailCall(unsigned long N) {
    Service& service = State();
    // N counts from the next call: with 5 calls made, 2 sets FailAt to 7, so call 6 is served and
    // call 7 fails. Zero takes the hook away.
    service.FailAt = N == 0 ? 0 : service.Calls + N;
}

unsigned long CallCount() {
    return State().Calls;
}

const char* DeviceFileVariable() {
    const char* chosen = std::getenv("GAINWRIGHT_DEVICES");
    // A variable set to nothing counts as not set, so the per-user file is used.
    return chosen != nullptr && chosen[0] != '\0' ? chosen : nullptr;
}

} // namespace sim

namespace {

using namespace sim;

UINT GetNumDevs() {
    Service& s = Loaded();
    // This operation has no error code, so a faulted call reports no devices.
    const UINT count = BeginCall(s) ? static_cast<UINT>(s.File.Devices().size()) : 0;
    Trace(s, "mixerGetNumDevs -> " + Number(count));
    return count;
}

MMRESULT Open(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
              DWORD fdwOpen) {
    (void)dwInstance;
    Service& s = Loaded();
    std::string line = "mixerOpen device=" + Number(uMxId) + " callback=" +
                       (fdwOpen == CALLBACK_WINDOW ? std::string("window")
                        : fdwOpen == CALLBACK_NULL ? std::string("null")
                                                   : Number(fdwOpen));
    MMRESULT result = MMSYSERR_NOERROR;
    std::uintptr_t handle = 0;
    // Kept because it is needed twice: a faulted call also leaves the caller's handle variable
    // untouched.
    const bool faulted = !BeginCall(s);
    if (faulted) {
        result = MMSYSERR_ERROR;
    } else if (phmx == nullptr) {
        result = MMSYSERR_INVALPARAM;
    } else if (uMxId >= s.File.Devices().size()) {
        result = MMSYSERR_BADDEVICEID;
    } else if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_WINDOW) {
        result = MMSYSERR_INVALFLAG;
    } else if (fdwOpen == CALLBACK_WINDOW && !s.File.Devices()[uMxId].WindowCallbacks) {
        result = MMSYSERR_INVALFLAG;
    } else {
        // The n-th open that passes the checks gets the n-th result, and the last one repeats:
        // with 4, 0 the first open fails with 4 and all later ones succeed. The list must hold at
        // least one entry.
        const auto& results = s.File.Devices()[uMxId].OpenResults;
        const unsigned long call = s.OpenCounts[uMxId]++;
        result = results[std::min<std::size_t>(call, results.size() - 1)];
        if (result == MMSYSERR_NOERROR) {
            handle = NextHandle();
            const bool window = fdwOpen == CALLBACK_WINDOW;
            s.Handles[handle] = {uMxId, window,
                                 window ? reinterpret_cast<HWND>(dwCallback) : nullptr};
        }
    }
    // An open refused by a check or by its listed result writes a null handle here.
    if (phmx != nullptr && !faulted)
        *phmx = reinterpret_cast<HMIXER>(handle);
    line += " -> " + Number(result);
    if (result == MMSYSERR_NOERROR)
        line += " handle=" + Number(handle);
    Trace(s, line);
    return result;
}

MMRESULT Close(HMIXER hmx) {
    Service& s = Loaded();
    MMRESULT result = MMSYSERR_NOERROR;
    // The erase is both the test and the close: closing the same handle twice gives
    // MMSYSERR_INVALHANDLE the second time.
    if (!BeginCall(s))
        result = MMSYSERR_ERROR;
    else if (s.Handles.erase(HandleNumber(hmx)) == 0)
        result = MMSYSERR_INVALHANDLE;
    Trace(s, "mixerClose handle=" + Number(HandleNumber(hmx)) + " -> " + Number(result));
    return result;
}

MMRESULT GetDevCaps(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps) {
    Service& s = Loaded();
    MMRESULT result = MMSYSERR_NOERROR;
    if (!BeginCall(s)) {
        result = MMSYSERR_ERROR;
    } else if (uMxId >= s.File.Devices().size()) {
        result = MMSYSERR_BADDEVICEID;
    } else if (pmxcaps == nullptr) {
        result = MMSYSERR_INVALPARAM;
    } else {
        const DeviceModel& device = s.File.Devices()[uMxId];
        MIXERCAPSA caps{};
        caps.wMid = device.Mid;
        caps.wPid = device.Pid;
        caps.vDriverVersion = device.DriverVersion;
        CopyName(caps.szPname, device.Name);
        caps.fdwSupport = 0;
        // Taken from the file's own figure, which need not match the destinations listed;
        // GetLineInfo goes by the list.
        caps.cDestinations = device.DestinationsReported;
        // Copies no more than the caller has room for: a size of 4 delivers only wMid and wPid,
        // and the call still succeeds.
        std::memcpy(pmxcaps, &caps, std::min<std::size_t>(cbmxcaps, sizeof caps));
    }
    Trace(s, "mixerGetDevCapsA device=" + Number(uMxId) + " -> " + Number(result));
    return result;
}

MMRESULT GetLineInfo(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo) {
    Service& s = Loaded();
    // Worked out before the checks because the trace line reads the caller's fields, which must
    // not be touched when this is false.
    const bool wellFormed = pmxl != nullptr && pmxl->cbStruct == sizeof(MIXERLINEA);
    const bool source = fdwInfo == MIXER_GETLINEINFOF_SOURCE;
    std::string line = "mixerGetLineInfoA handle=" + Number(HandleNumber(hmxobj));
    if (wellFormed) {
        line += " destination=" + Number(pmxl->dwDestination);
        if (source)
            line += " source=" + Number(pmxl->dwSource);
    }
    if (fdwInfo != MIXER_GETLINEINFOF_DESTINATION && !source)
        line += " flags=" + Number(fdwInfo);

    MMRESULT result = MMSYSERR_NOERROR;
    const OpenHandle* handle = nullptr;
    if (!BeginCall(s)) {
        result = MMSYSERR_ERROR;
    } else if ((handle = FindHandle(s, hmxobj)) == nullptr) {
        result = MMSYSERR_INVALHANDLE;
    } else if (!wellFormed) {
        result = MMSYSERR_INVALPARAM;
    } else if (fdwInfo != MIXER_GETLINEINFOF_DESTINATION && !source) {
        result = MMSYSERR_INVALFLAG;
    } else {
        const DeviceModel& device = s.File.Devices()[handle->Device];
        // Destination and source are positions in the file's lists, not line ids. The source
        // counts within its destination.
        const DWORD d = pmxl->dwDestination;
        const DWORD src = source ? pmxl->dwSource : 0;
        const LineModel* found = nullptr;
        if (d < device.Destinations.size()) {
            const LineModel& destination = device.Destinations[d];
            if (!source)
                found = &destination;
            else if (src < destination.Sources.size())
                found = &destination.Sources[src];
        }
        // A line marked to fail looks the same to the caller as one that does not exist.
        if (found == nullptr || found->QueryFails) {
            result = MIXERR_INVALLINE;
        } else {
            // Filled apart and copied over at the end, so a failed call leaves the caller's
            // structure as it was.
            MIXERLINEA record{};
            record.cbStruct = sizeof(MIXERLINEA);
            record.dwDestination = d;
            record.dwSource = src;
            record.dwLineID = found->LineId;
            record.fdwLine = LineActive | (source ? LineIsSource : 0);
            record.dwUser = 0;
            record.dwComponentType = source ? SourceUndefined : DestinationUndefined;
            record.cChannels = found->Channels;
            // Counts every source of the destination, including those whose own query fails.
            record.cConnections = source ? 0 : static_cast<DWORD>(found->Sources.size());
            record.cControls = static_cast<DWORD>(found->Controls.size());
            CopyName(record.szShortName, found->ShortName);
            CopyName(record.szName, found->Name);
            record.Target.dwType = 0;
            record.Target.dwDeviceID = static_cast<DWORD>(handle->Device);
            record.Target.wMid = device.Mid;
            record.Target.wPid = device.Pid;
            record.Target.vDriverVersion = device.DriverVersion;
            CopyName(record.Target.szPname, device.Name);
            *pmxl = record;
        }
    }
    Trace(s, line + " -> " + Number(result));
    return result;
}

MMRESULT GetLineControls(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls) {
    Service& s = Loaded();
    const bool wellFormed = pmxlc != nullptr && pmxlc->cbStruct == sizeof(MIXERLINECONTROLSA);
    std::string line = "mixerGetLineControlsA handle=" + Number(HandleNumber(hmxobj));
    if (wellFormed)
        line += " line=" + Number(pmxlc->dwLineID);
    if (fdwControls != MIXER_GETLINECONTROLSF_ALL)
        line += " flags=" + Number(fdwControls);

    MMRESULT result = MMSYSERR_NOERROR;
    const OpenHandle* handle = nullptr;
    if (!BeginCall(s)) {
        result = MMSYSERR_ERROR;
    } else if ((handle = FindHandle(s, hmxobj)) == nullptr) {
        result = MMSYSERR_INVALHANDLE;
    } else if (!wellFormed || pmxlc->cbmxctrl != sizeof(MIXERCONTROLA)) {
        result = MMSYSERR_INVALPARAM;
    } else {
        // The caller must pass the line's exact number of controls, as GetLineInfo gave it: 2 for
        // a line with 3 is refused, even if the flags are wrong as well. For an unknown line the
        // flags are judged before MIXERR_INVALLINE.
        const LineModel* found = FindLine(s.File.Devices()[handle->Device], pmxlc->dwLineID);
        if (found != nullptr && (pmxlc->cControls != found->Controls.size() ||
                                 (pmxlc->cControls > 0 && pmxlc->pamxctrl == nullptr)))
            result = MMSYSERR_INVALPARAM;
        else if (fdwControls != MIXER_GETLINECONTROLSF_ALL)
            result = MMSYSERR_INVALFLAG;
        else if (found == nullptr)
            result = MIXERR_INVALLINE;
        else if (found->ControlsQueryFails)
            result = MMSYSERR_ERROR;
        else
            for (std::size_t i = 0; i < found->Controls.size(); ++i)
                pmxlc->pamxctrl[i] = ControlRecord(found->Controls[i]);
    }
    Trace(s, line + " -> " + Number(result));
    return result;
}

MMRESULT GetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    Service& s = Loaded();
    const bool text = fdwDetails == MIXER_GETCONTROLDETAILSF_LISTTEXT;
    const bool flagsValid = text || fdwDetails == MIXER_GETCONTROLDETAILSF_VALUE;
    std::string line = DetailsTrace("mixerGetControlDetailsA", hmxobj, pmxcd) +
                       (text         ? " text"
                        : flagsValid ? " value"
                                     : " flags=" + Number(fdwDetails));

    DetailsRequest request;
    // Stays an error when the fault hook strikes, so the checks and the caller's buffer are both
    // skipped.
    MMRESULT result = MMSYSERR_ERROR;
    std::vector<std::uint32_t> read;
    if (BeginCall(s))
        result = CheckDetails(s, hmxobj, pmxcd, flagsValid, text, request);
    if (result == MMSYSERR_NOERROR) {
        const ControlModel& control = *request.Control;
        if (text ? control.TextFails : control.GetFails) {
            result = MMSYSERR_ERROR;
        } else if (text) {
            auto* out = static_cast<unsigned char*>(pmxcd->paDetails);
            // Each item's entry is repeated for every channel asked for, item by item: with 2
            // channels, item 1 fills places 2 and 3.
            for (std::size_t item = 0; item < request.Items; ++item) {
                MIXERCONTROLDETAILS_LISTTEXTA entry{};
                entry.dwParam1 = control.Items[item].LineId;
                entry.dwParam2 = 0;
                CopyName(entry.szName, control.Items[item].Name);
                for (std::size_t channel = 0; channel < request.Channels; ++channel)
                    std::memcpy(out + (item * request.Channels + channel) * sizeof entry, &entry,
                                sizeof entry);
            }
        } else {
            read = ReadValues(request);
            if (!read.empty())
                std::memcpy(pmxcd->paDetails, read.data(), read.size() * sizeof(DWORD));
        }
    }
    line += " -> " + Number(result);
    if (result == MMSYSERR_NOERROR && !text && !read.empty())
        line += " " + JoinValues(read);
    Trace(s, line);
    return result;
}

MMRESULT SetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    Service& s = Loaded();
    const bool flagsValid = fdwDetails == MIXER_SETCONTROLDETAILSF_VALUE;
    std::string line = DetailsTrace("mixerSetControlDetails", hmxobj, pmxcd);
    if (!flagsValid)
        line += " flags=" + Number(fdwDetails);

    DetailsRequest request;
    MMRESULT result = MMSYSERR_ERROR;
    if (BeginCall(s))
        result = CheckDetails(s, hmxobj, pmxcd, flagsValid, false, request);
    if (result == MMSYSERR_NOERROR) {
        std::vector<std::uint32_t> sent(request.Channels * request.Items);
        // An empty request may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!sent.empty())
            std::memcpy(sent.data(), pmxcd->paDetails, sent.size() * sizeof(DWORD));
        if (!sent.empty())
            line += " " + JoinValues(sent);
        ControlModel& control = *request.Control;
        std::string newText;
        // Judged after the checks, so a malformed request still gets its own error code.
        if (control.SetFails) {
            result = MMSYSERR_ERROR;
        } else {
            const std::vector<std::uint32_t> values = StoreValues(request, sent);
            // The file comes first: if it cannot be written, the model and the text stay as they
            // were and a later read gives the old values.
            if (!WriteBack(s, control, values, newText)) {
                result = MMSYSERR_ERROR;
            } else {
                control.Values = values;
                // Only the text changes, so the control reference into the model stays good for
                // the notification.
                s.File.AdoptText(std::move(newText));
                // Only the handle that made the change is considered; other open handles are not
                // told of it.
                if (request.Handle->Window)
                    mixerservice::PostChangeNotification(
                        request.Handle->Sink, MM_MIXM_CONTROL_CHANGE,
                        reinterpret_cast<HMIXER>(hmxobj), control.Id);
            }
        }
    }
    Trace(s, line + " -> " + Number(result));
    return result;
}

// Descriptions: the key is the device file's names joined by "/" (the
// device; the device and its destination; the device, the destination and
// the source), the name the line's whole name. Each is a service call,
// traced with the result an operation would give and subject to the fault
// hook like the eight operations.
bool DescribeDevice(UINT uMxId, MixerDescription& Description) {
    Service& s = Loaded();
    MMRESULT result = MMSYSERR_NOERROR;
    if (!BeginCall(s))
        result = MMSYSERR_ERROR;
    else if (uMxId >= s.File.Devices().size())
        result = MMSYSERR_BADDEVICEID;
    else
        Description = {s.File.Devices()[uMxId].Name, s.File.Devices()[uMxId].Name};
    Trace(s, "describeDevice device=" + Number(uMxId) + " -> " + Number(result));
    return result == MMSYSERR_NOERROR;
}

bool DescribeLine(HMIXEROBJ hmxobj, DWORD dwLineID, MixerLineRole Role,
                  MixerDescription& Description) {
    Service& s = Loaded();
    // Stands unless a line is found. Description is written only on a match, so it stays untouched
    // on failure.
    MMRESULT result = MIXERR_INVALLINE;
    const OpenHandle* handle = nullptr;
    if (!BeginCall(s)) {
        result = MMSYSERR_ERROR;
    } else if ((handle = FindHandle(s, hmxobj)) == nullptr) {
        result = MMSYSERR_INVALHANDLE;
    } else {
        const DeviceModel& device = s.File.Devices()[handle->Device];
        for (const LineModel& destination : device.Destinations) {
            const std::string key = device.Name + "/" + destination.Name;
            if (destination.LineId == dwLineID) {
                Description = {key, destination.Name};
                result = MMSYSERR_NOERROR;
            }
            // The test of the result makes the first match win when ids repeat, a destination
            // before its own sources. A source's key looks like "Device/Destination/Source".
            for (const LineModel& source : destination.Sources)
                if (source.LineId == dwLineID && result != MMSYSERR_NOERROR) {
                    Description = {key + "/" + source.Name, source.Name};
                    result = MMSYSERR_NOERROR;
                }
            if (result == MMSYSERR_NOERROR)
                break;
        }
    }
    // Role goes into the trace only; the description is the same for a group and a line.
    Trace(s, "describeLine handle=" + Number(HandleNumber(hmxobj)) + " line=" + Number(dwLineID) +
                 (Role == MixerLineRole::Group ? " group" : " line") + " -> " + Number(result));
    return result == MMSYSERR_NOERROR;
}

// Following: another run's SET replaces the device file, so a change of the
// file is a change of the devices. Each is told as a line change, which
// covers whatever the new file holds.
bool Follow(HWND Window) {
    const Service& s = Loaded();
    if (s.Path.empty())
        return false;
    // The callback may run on another thread, so it holds just the window and leaves the Service
    // alone. Rereading the file is left to Renew.
    return sim::WatchDeviceFile(s.Path, [Window] {
        mixerservice::PostChangeNotification(Window, MM_MIXM_LINE_CHANGE, nullptr, 0);
    });
}

// Reads the device file again; the fault hook's count goes on. A file that
// cannot be used now leaves the service without devices, with one line on
// standard error.
void Renew() {
    // Takes State() rather than Loaded(), so a service that was never loaded is not loaded here. A
    // successful reload also ends all open handles.
    Service& s = State();
    if (s.Path.empty())
        return;
    // Saved because a load starts again at zero, while FailAt is an absolute number: with 9 calls
    // made and FailAt 12, the third call from now must still fail.
    const unsigned long calls = s.Calls;
    try {
        Load(s, s.Path);
    } catch (const DeviceFileError& error) {
        mixerservice::Tell(error.what());
        // Copied before the reset wipes it. Keeping the path lets a later Renew succeed once the
        // file can be used again.
        const std::string path = s.Path;
        s = Service{};
        s.Loaded = true;
        s.Path = path;
    }
    s.Calls = calls;
}

} // namespace

// The extern is needed because a const object at namespace scope is otherwise private to its
// source file.
extern const MixerBackend SimulatedBackend = {
    .Name = "simulated",
    .Start = sim::Start,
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
    .Follow = Follow,
    .Renew = Renew,
};
