/*
 * Answers mixer calls from two pieces of state: a device list filled once by Devices, and one
 * snapshot per open handle, built by Snapshot when Open is called. Snapshot numbers the lines and
 * controls, and the line and control calls find the snapshot by its handle and match those
 * numbers, so IDs are only meaningful together with the handle they were read through. The
 * structure stays fixed until Close, while volumes and mutes are read and written through the held
 * TVolume objects at every call.
 */
#include "EndpointMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace endpoint {

namespace {

// Both the upper bound and the step count of a volume control, and the factor between device
// values and levels.
constexpr DWORD MaxValue = 65535;

// Line flags and component types the records report.
constexpr DWORD LineActive = 0x00000001;
constexpr DWORD LineIsSource = 0x80000000;
constexpr DWORD DestinationSpeakers = 0x00000004;
constexpr DWORD DestinationWaveIn = 0x00000007;
constexpr DWORD SourceUndefined = 0x00001000;
constexpr DWORD SourceWaveOut = 0x00001008;
constexpr WORD MicrosoftId = 1;

// Field sizes, one byte kept for the terminating zero.
constexpr std::size_t DeviceNameBytes = MAXPNAMELEN - 1;
constexpr std::size_t LineNameBytes = MIXER_LONG_NAME_CHARS - 1;
constexpr std::size_t ShortNameBytes = MIXER_SHORT_NAME_CHARS - 1;

// The high word FFFF keeps destination IDs apart from source IDs, whose high word is the
// destination's index, 0 or 1. The second destination is 0xFFFF0001.
constexpr DWORD DestinationLineId(std::size_t Destination) {
    return 0xFFFF0000u + static_cast<DWORD>(Destination);
}

// The destination goes in the high word and the source in the low one: source 2 of destination 1
// is 0x00010002. The IDs stay distinct as long as a destination has fewer than 65536 sources.
constexpr DWORD SourceLineId(std::size_t Destination, std::size_t Source) {
    return static_cast<DWORD>(Destination) * 0x10000u + static_cast<DWORD>(Source);
}

const char* FlowName(TFlow Flow) {
    return Flow == TFlow::Render ? "Playback" : "Recording";
}

// Copies a name into a fixed field; the name is cut to leave the
// terminating zero.
template <std::size_t Size> void CopyName(CHAR (&Field)[Size], const std::string& Name) {
    // Clearing the whole field first supplies the terminating zero and leaves no stale bytes
    // behind a short name. A field of 16 takes at most 15 bytes of the name.
    std::memset(Field, 0, Size);
    std::memcpy(Field, Name.data(), std::min(Size - 1, Name.size()));
}

// Handles are plain counter values dressed as pointers. They are only compared as numbers and must
// never be dereferenced.
std::uintptr_t HandleNumber(const void* Handle) {
    return reinterpret_cast<std::uintptr_t>(Handle);
}

// Handle numbers are never given twice in a process.
std::uintptr_t NextHandle() {
    // Counting starts at 1, so a null handle never matches an open device, and a closed handle
    // cannot come to mean a later open.
    static std::uintptr_t last = 0;
    return ++last;
}

// The volume and the mute differ in type, name, bounds and steps only. Uniform means one value for
// the whole line, which is why CheckDetails accepts exactly one channel.
MIXERCONTROLA ControlRecord(DWORD Id, bool IsVolume) {
    MIXERCONTROLA record{};
    record.cbStruct = sizeof(MIXERCONTROLA);
    record.dwControlID = Id;
    record.dwControlType =
        IsVolume ? MIXERCONTROL_CONTROLTYPE_VOLUME : MIXERCONTROL_CONTROLTYPE_MUTE;
    record.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
    record.cMultipleItems = 0;
    CopyName(record.szShortName, IsVolume ? "Volume" : "Mute");
    CopyName(record.szName, IsVolume ? "Volume" : "Mute");
    record.Bounds.dwReserved[0] = 0;
    // The bounds are a union, and its reserved words overlay the minimum and maximum: 0 to 65535
    // for a volume, 0 to 1 for a mute.
    record.Bounds.dwReserved[1] = IsVolume ? MaxValue : 1;
    record.Metrics.cSteps = IsVolume ? MaxValue : 0;
    return record;
}

} // namespace

DWORD LevelToValue(float Level) {
    // Also takes a NaN as 0.
    if (!(Level > 0.0f))
        return 0;
    if (Level >= 1.0f)
        return MaxValue;
    // Rounds to the nearest value, halves upwards: level 0.5 gives 32767.5 and so 32768. The
    // double keeps the product exact before rounding.
    return static_cast<DWORD>(std::lround(static_cast<double>(Level) * MaxValue));
}

// A float is fine enough for all 65536 values, so LevelToValue turns the result back into the same
// value: 32768 becomes about 0.5000076 and then 32768 again.
float ValueToLevel(DWORD Value) {
    return static_cast<float>(static_cast<double>(std::min(Value, MaxValue)) / MaxValue);
}

TEndpointMixer::TEndpointMixer(std::unique_ptr<TAudioSystem> System) : System(std::move(System)) {}

TEndpointMixer::~TEndpointMixer() {
    // The open devices before the device list, both before the system.
    Handles.clear();
    DeviceList.clear();
}

// Device numbers are positions in this list. It never changes once filled, so the number kept in
// an open device keeps naming the same entry.
std::vector<TEndpointMixer::TDevice>& TEndpointMixer::Devices() {
    if (Enumerated)
        return DeviceList;
    // Set before the lookup, so an empty result is remembered as well and the system is not asked
    // again.
    Enumerated = true;
    std::vector<std::unique_ptr<TEndpoint>> render = System->ActiveEndpoints(TFlow::Render);
    std::vector<std::unique_ptr<TEndpoint>> capture = System->ActiveEndpoints(TFlow::Capture);
    if (render.empty() && capture.empty())
        return DeviceList;
    // Has no endpoint, and its flow is only a filler, so code that walks the endpoints starts at
    // index 1.
    DeviceList.push_back({"Default Devices", TFlow::Render, nullptr});
    // With two playback endpoints and one recording endpoint, devices 1 and 2 are playback and
    // device 3 is recording.
    for (TFlow flow : {TFlow::Render, TFlow::Capture})
        for (auto& endpoint : flow == TFlow::Render ? render : capture) {
            std::string name = endpoint->Name(DeviceNameBytes);
            DeviceList.push_back({std::move(name), flow, std::move(endpoint)});
        }
    return DeviceList;
}

// Null for a handle that was never given out or is already closed. The pointer stays valid until
// that handle is closed, since opening or closing others does not move the object.
TEndpointMixer::TOpenDevice* TEndpointMixer::FindOpen(const void* Handle) {
    auto it = Handles.find(HandleNumber(Handle));
    return it == Handles.end() ? nullptr : it->second.get();
}

// Device must be below the size of the list; Open checks this. That also guarantees the list is
// not empty when the search below starts at its second entry.
std::unique_ptr<TEndpointMixer::TOpenDevice> TEndpointMixer::Snapshot(std::size_t Device) {
    auto open = std::make_unique<TOpenDevice>();
    open->Device = Device;
    std::vector<TDevice>& devices = Devices();

    // The returned reference points into the vector and is good only until the next destination is
    // added, so each group gets its sources before the next one is made.
    auto destination = [&open](TFlow Flow, std::unique_ptr<TVolume> Volume) -> TDestination& {
        TDestination& added = open->Destinations.emplace_back();
        added.Flow = Flow;
        added.Line.Name = FlowName(Flow);
        added.Line.ShortName = FlowName(Flow);
        added.Line.Volume = std::move(Volume);
        return added;
    };
    auto source = [](TDestination& Destination, std::string Name, std::string ShortName,
                     std::unique_ptr<TVolume> Volume) {
        TLine& added = Destination.Sources.emplace_back();
        added.Name = std::move(Name);
        added.ShortName = std::move(ShortName);
        added.Volume = std::move(Volume);
    };

    if (Device == 0) {
        for (TFlow flow : {TFlow::Render, TFlow::Capture}) {
            // The default endpoint is only asked for when the flow has a listed endpoint.
            // Otherwise the destination still exists, so device 0 keeps two, but it has no volume
            // and no controls.
            const bool any = std::any_of(devices.begin() + 1, devices.end(),
                                         [flow](const TDevice& D) { return D.Flow == flow; });
            std::unique_ptr<TVolume> volume;
            if (any)
                if (std::unique_ptr<TEndpoint> chosen = System->DefaultEndpoint(flow))
                    volume = chosen->Volume();
            TDestination& group = destination(flow, std::move(volume));
            for (std::size_t i = 1; i < devices.size(); ++i)
                if (devices[i].Flow == flow)
                    source(group, devices[i].Endpoint->Name(LineNameBytes),
                           devices[i].Endpoint->Name(ShortNameBytes),
                           devices[i].Endpoint->Volume());
        }
    } else {
        TEndpoint& endpoint = *devices[Device].Endpoint;
        TDestination& group = destination(devices[Device].Flow, endpoint.Volume());
        for (auto& session : endpoint.Sessions())
            source(group, session->Name(LineNameBytes), session->Name(ShortNameBytes),
                   session->Volume());
    }

    // Line IDs by position; control IDs two per line, destinations first.
    DWORD next = 0;
    // All destinations are numbered before any source. With two playback sources and one recording
    // source, the destinations take controls 0-1 and 2-3, the sources 4-5, 6-7 and 8-9. A line
    // without a volume uses up its pair too.
    for (std::size_t d = 0; d < open->Destinations.size(); ++d) {
        TDestination& group = open->Destinations[d];
        group.Line.LineId = DestinationLineId(d);
        group.Line.FirstControlId = next;
        next += 2;
    }
    for (std::size_t d = 0; d < open->Destinations.size(); ++d) {
        TDestination& group = open->Destinations[d];
        for (std::size_t s = 0; s < group.Sources.size(); ++s) {
            group.Sources[s].LineId = SourceLineId(d, s);
            group.Sources[s].FirstControlId = next;
            next += 2;
        }
    }
    return open;
}

// Lines without a volume never match, even though they have numbers, so a caller that gets a line
// may use its Volume without a check. The first ID of a pair is the volume, the second the mute.
TEndpointMixer::TControlPlace TEndpointMixer::FindControl(TOpenDevice& Device, DWORD ControlId) {
    auto match = [ControlId](TLine& Line) -> TControlPlace {
        if (Line.Volume == nullptr ||
            (ControlId != Line.FirstControlId && ControlId != Line.FirstControlId + 1))
            return {};
        return {&Line, ControlId == Line.FirstControlId};
    };
    for (TDestination& group : Device.Destinations) {
        if (TControlPlace place = match(group.Line); place.Line != nullptr)
            return place;
        for (TLine& line : group.Sources)
            if (TControlPlace place = match(line); place.Line != nullptr)
                return place;
    }
    return {};
}

UINT TEndpointMixer::GetNumDevs() {
    return static_cast<UINT>(Devices().size());
}

MMRESULT TEndpointMixer::Open(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                              DWORD fdwOpen) {
    // No change notifications are sent: the callback window is not kept.
    (void)dwCallback;
    (void)dwInstance;
    if (phmx == nullptr)
        return MMSYSERR_INVALPARAM;
    if (uMxId >= Devices().size())
        return MMSYSERR_BADDEVICEID;
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_WINDOW)
        return MMSYSERR_INVALFLAG;
    const std::uintptr_t handle = NextHandle();
    // The snapshot is built before the entry is made and before the caller's handle is written, so
    // an exception while building it leaves neither behind.
    Handles[handle] = Snapshot(uMxId);
    *phmx = reinterpret_cast<HMIXER>(handle);
    return MMSYSERR_NOERROR;
}

// Erasing the entry also releases the volumes the snapshot held. A second close of the same handle
// finds nothing and reports an invalid handle.
MMRESULT TEndpointMixer::Close(HMIXER hmx) {
    return Handles.erase(HandleNumber(hmx)) == 0 ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
}

// Takes a device number, not a handle, so it works without an open device.
MMRESULT TEndpointMixer::GetDevCaps(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps) {
    const std::vector<TDevice>& devices = Devices();
    if (uMxId >= devices.size())
        return MMSYSERR_BADDEVICEID;
    if (pmxcaps == nullptr)
        return MMSYSERR_INVALPARAM;
    MIXERCAPSA caps{};
    caps.wMid = MicrosoftId;
    caps.wPid = 0;
    caps.vDriverVersion = 0;
    CopyName(caps.szPname, devices[uMxId].Name);
    caps.fdwSupport = 0;
    // Must agree with the number of destinations Snapshot makes.
    caps.cDestinations = uMxId == 0 ? 2 : 1;
    // A caller with a smaller structure gets only the leading part that fits; a larger one keeps
    // its own bytes past the end.
    std::memcpy(pmxcaps, &caps, std::min<std::size_t>(cbmxcaps, sizeof caps));
    return MMSYSERR_NOERROR;
}

MMRESULT TEndpointMixer::GetLineInfo(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo) {
    TOpenDevice* open = FindOpen(hmxobj);
    if (open == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (pmxl == nullptr || pmxl->cbStruct != sizeof(MIXERLINEA))
        return MMSYSERR_INVALPARAM;
    // Lines can be asked for by position only: by destination index, or by destination and source
    // index. Other queries are refused as invalid flags.
    const bool isSource = fdwInfo == MIXER_GETLINEINFOF_SOURCE;
    if (fdwInfo != MIXER_GETLINEINFOF_DESTINATION && !isSource)
        return MMSYSERR_INVALFLAG;
    const DWORD d = pmxl->dwDestination;
    const DWORD s = isSource ? pmxl->dwSource : 0;
    if (d >= open->Destinations.size())
        return MIXERR_INVALLINE;
    const TDestination& group = open->Destinations[d];
    if (isSource && s >= group.Sources.size())
        return MIXERR_INVALLINE;
    const TLine& line = isSource ? group.Sources[s] : group.Line;

    // Filled apart and copied at the end, so a call that fails leaves the caller's record as it
    // was.
    MIXERLINEA record{};
    record.cbStruct = sizeof(MIXERLINEA);
    record.dwDestination = d;
    record.dwSource = s;
    record.dwLineID = line.LineId;
    record.fdwLine = LineActive | (isSource ? LineIsSource : 0);
    record.dwUser = 0;
    if (isSource)
        record.dwComponentType = open->Device == 0 ? SourceUndefined : SourceWaveOut;
    else
        record.dwComponentType =
            group.Flow == TFlow::Render ? DestinationSpeakers : DestinationWaveIn;
    record.cChannels = 1;
    // Tells the caller how far to count when asking for the sources: 3 means source indexes 0 to
    // 2.
    record.cConnections = isSource ? 0 : static_cast<DWORD>(group.Sources.size());
    // GetLineControls demands exactly this count from the caller, so both must derive it in the
    // same way.
    record.cControls = line.Volume != nullptr ? 2 : 0;
    CopyName(record.szShortName, line.ShortName);
    CopyName(record.szName, line.Name);
    record.Target.dwType = 0;
    record.Target.dwDeviceID = static_cast<DWORD>(open->Device);
    record.Target.wMid = MicrosoftId;
    record.Target.wPid = 0;
    record.Target.vDriverVersion = 0;
    CopyName(record.Target.szPname, Devices()[open->Device].Name);
    *pmxl = record;
    return MMSYSERR_NOERROR;
}

MMRESULT TEndpointMixer::GetLineControls(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc,
                                         DWORD fdwControls) {
    TOpenDevice* open = FindOpen(hmxobj);
    if (open == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (pmxlc == nullptr || pmxlc->cbStruct != sizeof(MIXERLINECONTROLSA) ||
        pmxlc->cbmxctrl != sizeof(MIXERCONTROLA))
        return MMSYSERR_INVALPARAM;
    if (fdwControls != MIXER_GETLINECONTROLSF_ALL)
        return MMSYSERR_INVALFLAG;
    const TLine* found = nullptr;
    for (const TDestination& group : open->Destinations) {
        if (group.Line.LineId == pmxlc->dwLineID)
            found = &group.Line;
        for (const TLine& line : group.Sources)
            if (line.LineId == pmxlc->dwLineID)
                found = &line;
    }
    if (found == nullptr)
        return MIXERR_INVALLINE;
    const DWORD count = found->Volume != nullptr ? 2 : 0;
    // The count must match exactly, not merely be large enough. A line without controls succeeds
    // with a count of 0, needs no array and writes nothing.
    if (pmxlc->cControls != count || (count > 0 && pmxlc->pamxctrl == nullptr))
        return MMSYSERR_INVALPARAM;
    // The volume comes first and the mute second, the same order FindControl assumes.
    for (DWORD i = 0; i < count; ++i)
        pmxlc->pamxctrl[i] = ControlRecord(found->FirstControlId + i, i == 0);
    return MMSYSERR_NOERROR;
}

// The checks shared by reading and writing a control. Place is usable only when the result is
// MMSYSERR_NOERROR; it may already be set when a later check fails.
MMRESULT TEndpointMixer::CheckDetails(HMIXEROBJ hmxobj, const MIXERCONTROLDETAILS* pmxcd,
                                      TControlPlace& Place) {
    TOpenDevice* open = FindOpen(hmxobj);
    if (open == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (pmxcd == nullptr || pmxcd->cbStruct != sizeof(MIXERCONTROLDETAILS))
        return MMSYSERR_INVALPARAM;
    Place = FindControl(*open, pmxcd->dwControlID);
    if (Place.Line == nullptr)
        return MIXERR_INVALCONTROL;
    // One channel, no items, one 32-bit value.
    if (pmxcd->cChannels != 1 || pmxcd->cMultipleItems != 0 ||
        pmxcd->cbDetails != sizeof(MIXERCONTROLDETAILS_UNSIGNED) || pmxcd->paDetails == nullptr)
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

MMRESULT TEndpointMixer::GetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd,
                                           DWORD fdwDetails) {
    TControlPlace place;
    if (const MMRESULT checked = CheckDetails(hmxobj, pmxcd, place); checked != MMSYSERR_NOERROR)
        return checked;
    // There are no list controls, so no item texts.
    if (fdwDetails != MIXER_GETCONTROLDETAILSF_VALUE)
        return fdwDetails == MIXER_GETCONTROLDETAILSF_LISTTEXT ? MMSYSERR_INVALPARAM
                                                               : MMSYSERR_INVALFLAG;
    MIXERCONTROLDETAILS_UNSIGNED entry{};
    if (place.IsVolume) {
        float level = 0.0f;
        // When the platform gives no value, the caller's buffer is left untouched.
        if (!place.Line->Volume->GetLevel(level))
            return MMSYSERR_ERROR;
        entry.dwValue = LevelToValue(level);
    } else {
        bool muted = false;
        if (!place.Line->Volume->GetMute(muted))
            return MMSYSERR_ERROR;
        entry.dwValue = muted ? 1 : 0;
    }
    // The details pointer is untyped, so the value is copied bytewise and needs no particular
    // alignment.
    std::memcpy(pmxcd->paDetails, &entry, sizeof entry);
    return MMSYSERR_NOERROR;
}

MMRESULT TEndpointMixer::SetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd,
                                           DWORD fdwDetails) {
    TControlPlace place;
    if (const MMRESULT checked = CheckDetails(hmxobj, pmxcd, place); checked != MMSYSERR_NOERROR)
        return checked;
    if (fdwDetails != MIXER_SETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    MIXERCONTROLDETAILS_UNSIGNED entry{};
    std::memcpy(&entry, pmxcd->paDetails, sizeof entry);
    // Never null here, because FindControl skips lines without a volume.
    TVolume& volume = *place.Line->Volume;
    // A value the control holds already is left as it is: writing back what
    // was read changes nothing, not even by a rounding step.
    bool done = false;
    if (place.IsVolume) {
        // Larger values count as full volume: 70000 is taken as 65535.
        const DWORD wanted = std::min(entry.dwValue, MaxValue);
        float level = 0.0f;
        // A level of 0.5 reads as 32768, so writing 32768 leaves it alone instead of moving it to
        // about 0.5000076. When the level cannot be read, the write is tried anyway.
        done = (volume.GetLevel(level) && LevelToValue(level) == wanted) ||
               volume.SetLevel(ValueToLevel(wanted));
    } else {
        // Any value but 0 mutes, not just 1.
        const bool wanted = entry.dwValue != 0;
        bool muted = false;
        done = (volume.GetMute(muted) && muted == wanted) || volume.SetMute(wanted);
    }
    return done ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

} // namespace endpoint
