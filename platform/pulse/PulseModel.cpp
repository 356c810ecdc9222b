#include "PulseModel.h"

#include <algorithm>
#include <cstring>

namespace pulse {

namespace {

constexpr std::size_t DeviceNameBytes = MAXPNAMELEN - 1;
constexpr std::size_t LineNameBytes = MIXER_LONG_NAME_CHARS - 1;
constexpr std::size_t ShortNameBytes = MIXER_SHORT_NAME_CHARS - 1;

// Control IDs: the line's ID and the kind of control, so that they are
// unique within a device as the line IDs are.
constexpr DWORD ControlsPerLine = 4;

// round(Value × Numerator / Denominator), halves rounded up.
std::uint64_t RoundedRatio(std::uint64_t Value, std::uint64_t Numerator,
                           std::uint64_t Denominator) {
    return (2 * Value * Numerator + Denominator) / (2 * Denominator);
}

const char* DeviceZeroName = "Default Devices";
const char* PlaybackName = "Playback";
const char* RecordingName = "Recording";

template <std::size_t N> void CopyName(CHAR (&Field)[N], const std::string& Text) {
    const std::string cut = CutUtf8(Text, N - 1);
    std::memset(Field, 0, N);
    std::memcpy(Field, cut.data(), cut.size());
}

DWORD ControlIdOf(DWORD LineId, ControlKind Kind) {
    return LineId * ControlsPerLine + static_cast<DWORD>(Kind);
}

Control VolumeControl(DWORD LineId, ObjectRef Target, const std::vector<std::uint32_t>& Volume) {
    Control control;
    control.Id = ControlIdOf(LineId, ControlKind::Volume);
    control.Kind = ControlKind::Volume;
    control.Target = Target;
    control.Volume = Volume;
    return control;
}

Control MuteControl(DWORD LineId, ObjectRef Target, bool Mute) {
    Control control;
    control.Id = ControlIdOf(LineId, ControlKind::Mute);
    control.Kind = ControlKind::Mute;
    control.Target = Target;
    control.Mute = Mute;
    return control;
}

// A line for a sink or source with its volume and, when WithMute, its mute.
Line EndpointLine(DWORD Id, const std::string& Name, ObjectKind Kind, const Endpoint& Object,
                  bool WithMute) {
    Line line;
    line.Id = Id;
    line.Name = Name;
    line.Channels = static_cast<DWORD>(Object.Volume.size());
    const ObjectRef target{Kind, Object.Index};
    line.Controls.push_back(VolumeControl(Id, target, Object.Volume));
    if (WithMute)
        line.Controls.push_back(MuteControl(Id, target, Object.Mute));
    return line;
}

Line StreamLine(LineIds& Ids, ObjectKind Kind, const Stream& Object) {
    Line line;
    line.Id = Ids.Of(Kind, Object.Index);
    line.Name = Object.Name;
    line.Channels = static_cast<DWORD>(Object.Volume.size());
    const ObjectRef target{Kind, Object.Index};
    if (Object.HasVolume)
        line.Controls.push_back(VolumeControl(line.Id, target, Object.Volume));
    line.Controls.push_back(MuteControl(line.Id, target, Object.Mute));
    return line;
}

// One of device 0's groups: the default endpoint as the own line, every
// endpoint as a source line, and the multiplexer that chooses among them.
Destination DefaultGroup(LineIds& Ids, DWORD OwnId, const char* Name, ObjectKind Kind,
                         const std::vector<const Endpoint*>& Endpoints,
                         const std::string& DefaultName) {
    Destination group;
    group.Own.Id = OwnId;
    group.Own.Name = Name;
    if (Endpoints.empty())
        return group;

    Control select;
    select.Id = ControlIdOf(OwnId, ControlKind::Select);
    select.Kind = ControlKind::Select;
    select.SelectKind = Kind;
    for (const Endpoint* endpoint : Endpoints) {
        const DWORD id = Ids.Of(Kind, endpoint->Index);
        group.Sources.push_back(EndpointLine(id, endpoint->Description, Kind, *endpoint, false));
        select.Items.push_back(
            {id, endpoint->Description, endpoint->Name, endpoint->Name == DefaultName});
        if (endpoint->Name == DefaultName) {
            Line own = EndpointLine(OwnId, Name, Kind, *endpoint, true);
            group.Own.Channels = own.Channels;
            group.Own.Controls = own.Controls;
        }
    }
    group.Own.Controls.push_back(select);
    return group;
}

// The line a request names: the destination's own line, or one of its
// sources.
const Line* FindLine(const Device& Device, DWORD Destination, const DWORD* Source) {
    if (Destination >= Device.Destinations.size())
        return nullptr;
    const pulse::Destination& group = Device.Destinations[Destination];
    if (Source == nullptr)
        return &group.Own;
    return *Source < group.Sources.size() ? &group.Sources[*Source] : nullptr;
}

template <class TLine, class TDevice> TLine* LineById(TDevice& Device, DWORD Id) {
    for (auto& group : Device.Destinations) {
        if (group.Own.Id == Id)
            return &group.Own;
        for (auto& source : group.Sources)
            if (source.Id == Id)
                return &source;
    }
    return nullptr;
}

template <class TControl, class TDevice> TControl* ControlById(TDevice& Device, DWORD Id) {
    for (auto& group : Device.Destinations) {
        for (auto& control : group.Own.Controls)
            if (control.Id == Id)
                return &control;
        for (auto& source : group.Sources)
            for (auto& control : source.Controls)
                if (control.Id == Id)
                    return &control;
    }
    return nullptr;
}

void FillControl(const Control& From, MIXERCONTROLA& To) {
    To = MIXERCONTROLA{};
    To.cbStruct = sizeof(MIXERCONTROLA);
    To.dwControlID = From.Id;
    To.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
    switch (From.Kind) {
    case ControlKind::Volume:
        To.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
        CopyName(To.szShortName, "Volume");
        CopyName(To.szName, "Volume");
        To.Bounds.dwReserved[1] = 0xFFFF;
        To.Metrics.cSteps = 0x10000;
        break;
    case ControlKind::Mute:
        To.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
        CopyName(To.szShortName, "Mute");
        CopyName(To.szName, "Mute");
        To.Bounds.dwReserved[1] = 1;
        break;
    case ControlKind::Select:
        To.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
        To.fdwControl |= MIXERCONTROL_CONTROLF_MULTIPLE;
        To.cMultipleItems = static_cast<DWORD>(From.Items.size());
        CopyName(To.szShortName, "Select");
        CopyName(To.szName, "Select");
        To.Bounds.dwReserved[1] = To.cMultipleItems == 0 ? 0 : To.cMultipleItems - 1;
        break;
    }
}

// A request's shape for a control: uniform, so one channel (a request for
// more gets the same value in each), and as many items as the control has.
bool ShapeFits(const Control& Control, const MIXERCONTROLDETAILS& Request, std::size_t EntrySize) {
    const DWORD items = Control.Kind == ControlKind::Select ? Control.Items.size() : 0;
    return Request.cbStruct == sizeof(MIXERCONTROLDETAILS) && Request.cChannels >= 1 &&
           Request.cMultipleItems == items && Request.cbDetails == EntrySize &&
           Request.paDetails != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Volumes and names

DWORD MixerValue(std::uint32_t ServerVolume) {
    return static_cast<DWORD>(
        std::min<std::uint64_t>(RoundedRatio(ServerVolume, 65535, 65536), 65535));
}

std::uint32_t ServerValue(DWORD MixerValue) {
    return static_cast<std::uint32_t>(RoundedRatio(MixerValue, 65536, 65535));
}

std::uint32_t Loudest(const std::vector<std::uint32_t>& Volume) {
    return Volume.empty() ? 0 : *std::max_element(Volume.begin(), Volume.end());
}

std::vector<std::uint32_t> ScaledTo(const std::vector<std::uint32_t>& Volume,
                                    std::uint32_t Target) {
    const std::uint32_t loudest = Loudest(Volume);
    std::vector<std::uint32_t> scaled(Volume.size(), Target);
    if (loudest == 0)
        return scaled;
    for (std::size_t c = 0; c < Volume.size(); ++c)
        scaled[c] = static_cast<std::uint32_t>(RoundedRatio(Volume[c], Target, loudest));
    return scaled;
}

std::vector<std::uint32_t> VolumeForWrite(const std::vector<std::uint32_t>& Volume, DWORD Value) {
    if (Value == MixerValue(Loudest(Volume)))
        return Volume;
    return ScaledTo(Volume, ServerValue(Value));
}

std::string CutUtf8(const std::string& Text, std::size_t MaxBytes) {
    if (Text.size() <= MaxBytes)
        return Text;
    std::size_t end = MaxBytes;
    // Back off over continuation bytes to the start of the character that
    // does not fit.
    while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80)
        --end;
    return Text.substr(0, end);
}

// ---------------------------------------------------------------------------
// The devices

DWORD LineIds::Of(ObjectKind Kind, std::uint32_t Index) {
    auto [found, added] = Objects.try_emplace(ObjectRef{Kind, Index}, Next);
    if (added)
        ++Next;
    return found->second;
}

DWORD LineIds::Fixed(int Which) {
    auto [found, added] = Defaults.try_emplace(Which, Next);
    if (added)
        ++Next;
    return found->second;
}

std::vector<Device> BuildDevices(const Snapshot& Server, LineIds& Ids) {
    std::vector<const Endpoint*> sinks;
    for (const Endpoint& sink : Server.Sinks)
        sinks.push_back(&sink);
    std::vector<const Endpoint*> sources;
    for (const Endpoint& source : Server.Sources)
        if (!source.IsMonitor)
            sources.push_back(&source);

    std::vector<Device> devices;
    if (sinks.empty() && sources.empty())
        return devices;

    // The own lines' IDs first, so that they are the same in every run.
    const DWORD playbackId = Ids.DefaultPlayback();
    const DWORD recordingId = Ids.DefaultRecording();
    Device defaults;
    defaults.Name = DeviceZeroName;
    defaults.Destinations.push_back(
        DefaultGroup(Ids, playbackId, PlaybackName, ObjectKind::Sink, sinks, Server.DefaultSink));
    defaults.Destinations.push_back(DefaultGroup(
        Ids, recordingId, RecordingName, ObjectKind::Source, sources, Server.DefaultSource));
    devices.push_back(std::move(defaults));

    const auto addDevices = [&](const std::vector<const Endpoint*>& Endpoints, ObjectKind Kind,
                                const char* GroupName, ObjectKind StreamKind,
                                const std::vector<Stream>& Streams) {
        for (const Endpoint* endpoint : Endpoints) {
            Device device;
            device.Name = endpoint->Description;
            Destination group;
            group.Own =
                EndpointLine(Ids.Of(Kind, endpoint->Index), GroupName, Kind, *endpoint, true);
            for (const Stream& stream : Streams)
                if (stream.Owner == endpoint->Index)
                    group.Sources.push_back(StreamLine(Ids, StreamKind, stream));
            device.Destinations.push_back(std::move(group));
            devices.push_back(std::move(device));
        }
    };
    addDevices(sinks, ObjectKind::Sink, PlaybackName, ObjectKind::SinkInput, Server.SinkInputs);
    addDevices(sources, ObjectKind::Source, RecordingName, ObjectKind::SourceOutput,
               Server.SourceOutputs);
    return devices;
}

// ---------------------------------------------------------------------------
// The mixer operations on one device

void FillCaps(const Device& Device, MIXERCAPSA& Caps) {
    Caps = MIXERCAPSA{};
    CopyName(Caps.szPname, Device.Name);
    Caps.cDestinations = static_cast<DWORD>(Device.Destinations.size());
}

MMRESULT FillLineInfo(const Device& Device, MIXERLINEA& Line, DWORD Flags) {
    if (Line.cbStruct != sizeof(MIXERLINEA))
        return MMSYSERR_INVALPARAM;
    if (Flags != MIXER_GETLINEINFOF_DESTINATION && Flags != MIXER_GETLINEINFOF_SOURCE)
        return MMSYSERR_INVALFLAG;
    const bool isSource = Flags == MIXER_GETLINEINFOF_SOURCE;
    const DWORD source = Line.dwSource;
    const pulse::Line* found = FindLine(Device, Line.dwDestination, isSource ? &source : nullptr);
    if (found == nullptr)
        return MIXERR_INVALLINE;

    const DWORD destination = Line.dwDestination;
    Line = MIXERLINEA{};
    Line.cbStruct = sizeof(MIXERLINEA);
    Line.dwDestination = destination;
    Line.dwSource = isSource ? source : 0;
    Line.dwLineID = found->Id;
    Line.cChannels = found->Channels;
    Line.cConnections =
        isSource ? 0 : static_cast<DWORD>(Device.Destinations[destination].Sources.size());
    Line.cControls = static_cast<DWORD>(found->Controls.size());
    CopyName(Line.szShortName, CutUtf8(found->Name, ShortNameBytes));
    CopyName(Line.szName, CutUtf8(found->Name, LineNameBytes));
    return MMSYSERR_NOERROR;
}

MMRESULT FillLineControls(const Device& Device, MIXERLINECONTROLSA& Request, DWORD Flags) {
    if (Flags != MIXER_GETLINECONTROLSF_ALL)
        return MMSYSERR_INVALFLAG;
    if (Request.cbStruct != sizeof(MIXERLINECONTROLSA) || Request.cbmxctrl != sizeof(MIXERCONTROLA))
        return MMSYSERR_INVALPARAM;
    const Line* line = LineById<const Line>(Device, Request.dwLineID);
    if (line == nullptr)
        return MIXERR_INVALLINE;
    if (Request.cControls != line->Controls.size() ||
        (Request.cControls > 0 && Request.pamxctrl == nullptr))
        return MMSYSERR_INVALPARAM;
    for (std::size_t i = 0; i < line->Controls.size(); ++i)
        FillControl(line->Controls[i], Request.pamxctrl[i]);
    return MMSYSERR_NOERROR;
}

MMRESULT FillControlDetails(const Device& Device, MIXERCONTROLDETAILS& Request, DWORD Flags) {
    const Control* control = ControlById<const Control>(Device, Request.dwControlID);
    if (control == nullptr)
        return MIXERR_INVALCONTROL;
    if (Flags == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
        if (control->Kind != ControlKind::Select ||
            !ShapeFits(*control, Request, sizeof(MIXERCONTROLDETAILS_LISTTEXTA)))
            return MMSYSERR_INVALPARAM;
        auto* texts = static_cast<MIXERCONTROLDETAILS_LISTTEXTA*>(Request.paDetails);
        for (DWORD c = 0; c < Request.cChannels; ++c)
            for (std::size_t i = 0; i < control->Items.size(); ++i) {
                MIXERCONTROLDETAILS_LISTTEXTA& text = texts[c * control->Items.size() + i];
                text = MIXERCONTROLDETAILS_LISTTEXTA{};
                text.dwParam1 = control->Items[i].LineId;
                CopyName(text.szName, control->Items[i].Name);
            }
        return MMSYSERR_NOERROR;
    }
    if (Flags != MIXER_GETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    if (!ShapeFits(*control, Request, sizeof(MIXERCONTROLDETAILS_UNSIGNED)))
        return MMSYSERR_INVALPARAM;
    auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(Request.paDetails);
    std::vector<DWORD> items;
    switch (control->Kind) {
    case ControlKind::Volume:
        items.push_back(MixerValue(Loudest(control->Volume)));
        break;
    case ControlKind::Mute:
        items.push_back(control->Mute ? 1 : 0);
        break;
    case ControlKind::Select:
        for (const SelectItem& item : control->Items)
            items.push_back(item.Selected ? 1 : 0);
        break;
    }
    for (DWORD c = 0; c < Request.cChannels; ++c)
        for (std::size_t i = 0; i < items.size(); ++i)
            values[c * items.size() + i].dwValue = items[i];
    return MMSYSERR_NOERROR;
}

MMRESULT DecodeWrite(const Device& Device, const MIXERCONTROLDETAILS& Request, DWORD Flags,
                     Change& Out) {
    if (Flags != MIXER_SETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    const Control* control = ControlById<const Control>(Device, Request.dwControlID);
    if (control == nullptr)
        return MIXERR_INVALCONTROL;
    if (!ShapeFits(*control, Request, sizeof(MIXERCONTROLDETAILS_UNSIGNED)))
        return MMSYSERR_INVALPARAM;
    // A uniform control takes the first channel's values.
    const auto* values = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(Request.paDetails);
    Out = Change{};
    switch (control->Kind) {
    case ControlKind::Volume:
        if (values[0].dwValue > 0xFFFF)
            return MMSYSERR_INVALPARAM;
        Out.What = Change::Kind::Volume;
        Out.Target = control->Target;
        Out.Volume = VolumeForWrite(control->Volume, values[0].dwValue);
        return MMSYSERR_NOERROR;
    case ControlKind::Mute:
        Out.What = Change::Kind::Mute;
        Out.Target = control->Target;
        Out.Mute = values[0].dwValue != 0;
        return MMSYSERR_NOERROR;
    case ControlKind::Select:
        // A single-select list: the one item set becomes the default.
        for (std::size_t i = 0; i < control->Items.size(); ++i)
            if (values[i].dwValue != 0) {
                Out.What = Change::Kind::Default;
                Out.DefaultKind = control->SelectKind;
                Out.DefaultName = control->Items[i].ServerName;
                return MMSYSERR_NOERROR;
            }
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_ERROR;
}

void ApplyConfirmed(Device& Device, const Change& Done) {
    for (Destination& group : Device.Destinations) {
        std::vector<Line*> lines{&group.Own};
        for (Line& source : group.Sources)
            lines.push_back(&source);
        for (Line* line : lines)
            for (Control& control : line->Controls) {
                const bool sameTarget = control.Target.Kind == Done.Target.Kind &&
                                        control.Target.Index == Done.Target.Index;
                if (Done.What == Change::Kind::Volume && control.Kind == ControlKind::Volume &&
                    sameTarget)
                    control.Volume = Done.Volume;
                else if (Done.What == Change::Kind::Mute && control.Kind == ControlKind::Mute &&
                         sameTarget)
                    control.Mute = Done.Mute;
                else if (Done.What == Change::Kind::Default &&
                         control.Kind == ControlKind::Select &&
                         control.SelectKind == Done.DefaultKind)
                    for (SelectItem& item : control.Items)
                        item.Selected = item.ServerName == Done.DefaultName;
            }
    }
}

} // namespace pulse
