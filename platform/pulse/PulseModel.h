// The pulse backend's picture of the sound server: a snapshot of the
// server's sinks, sources and streams, the mixer devices made from it, and
// the answers to the mixer operations on one of those devices. Nothing here
// talks to a server, so all of it can be exercised from a made-up snapshot.
//
// The devices:
//   - device 0 "Default Devices": group "Playback", whose own line is the
//     default sink and whose source lines are every sink, chosen by a
//     multiplexer; group "Recording", the same for the default source and
//     the sources that are not monitors;
//   - one device per sink: group "Playback", own line the sink, source lines
//     the streams playing to it;
//   - one device per source that is not a monitor: group "Recording", own
//     line the source, source lines the streams recording from it.
// Without any sink or source that is not a monitor there is no device.
#pragma once

#include "../MixerApi.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pulse {

// The server's volume of 100%.
constexpr std::uint32_t ServerVolumeNorm = 0x10000;

// ---------------------------------------------------------------------------
// What the server has

enum class ObjectKind { Sink, Source, SinkInput, SourceOutput };

// A sink or a source.
struct Endpoint {
    std::uint32_t Index = 0;
    std::string Name;
    std::string Description;
    std::vector<std::uint32_t> Volume; // one server volume per channel
    bool Mute = false;
    bool IsMonitor = false; // a source that monitors a sink
};

// A stream: a sink input (playing to Owner) or a source output (recording
// from Owner).
struct Stream {
    std::uint32_t Index = 0;
    std::uint32_t Owner = 0;
    std::string Name; // application.name, else media.name, else the stream's name
    bool HasVolume = true;
    std::vector<std::uint32_t> Volume;
    bool Mute = false;
};

struct Snapshot {
    std::string DefaultSink;
    std::string DefaultSource;
    std::vector<Endpoint> Sinks;   // in the server's order
    std::vector<Endpoint> Sources; // monitors included
    std::vector<Stream> SinkInputs;
    std::vector<Stream> SourceOutputs;
};

// ---------------------------------------------------------------------------
// Volumes

// The mixer value of a server volume: round(v × 65535 / 65536), at most
// 65535.
DWORD MixerValue(std::uint32_t ServerVolume);
// The server volume of a mixer value: round(w × 65536 / 65535).
std::uint32_t ServerValue(DWORD MixerValue);
// The loudest channel.
std::uint32_t Loudest(const std::vector<std::uint32_t>& Volume);
// The channel volumes scaled so that the loudest becomes Target, the balance
// kept; all channels become Target when every channel is at 0.
std::vector<std::uint32_t> ScaledTo(const std::vector<std::uint32_t>& Volume, std::uint32_t Target);
// The channel volumes a write of Value to a line with Volume sets: Volume
// itself when Value is the value that line shows, else Volume scaled to it.
std::vector<std::uint32_t> VolumeForWrite(const std::vector<std::uint32_t>& Volume, DWORD Value);

// Text cut to at most MaxBytes bytes at a UTF-8 character boundary.
std::string CutUtf8(const std::string& Text, std::size_t MaxBytes);

// ---------------------------------------------------------------------------
// The devices

struct ObjectRef {
    ObjectKind Kind = ObjectKind::Sink;
    std::uint32_t Index = 0;
    bool operator<(const ObjectRef& Other) const {
        return std::pair(Kind, Index) < std::pair(Other.Kind, Other.Index);
    }
};

enum class ControlKind { Volume, Mute, Select };

// One item of a multiplexer: a source line of the destination and the sink
// or source it stands for.
struct SelectItem {
    DWORD LineId = 0;
    std::string Name;       // the line's name
    std::string ServerName; // the sink's or source's name on the server
    bool Selected = false;
};

struct Control {
    DWORD Id = 0;
    ControlKind Kind = ControlKind::Volume;
    ObjectRef Target;                         // volume and mute
    std::vector<std::uint32_t> Volume;        // volume: the channel volumes as read
    bool Mute = false;                        // mute: the state as read
    ObjectKind SelectKind = ObjectKind::Sink; // select: what the items are
    std::vector<SelectItem> Items;            // select
};

struct Line {
    DWORD Id = 0;
    std::string Name;
    DWORD Channels = 0;
    std::vector<Control> Controls;
};

struct Destination {
    Line Own;
    std::vector<Line> Sources;
};

struct Device {
    std::string Name;
    std::vector<Destination> Destinations;
};

// The line IDs of one run: each server object (and each of device 0's two
// own lines) keeps the ID it got first for as long as the run lasts.
class LineIds {
public:
    DWORD Of(ObjectKind Kind, std::uint32_t Index);
    DWORD DefaultPlayback() { return Fixed(0); }
    DWORD DefaultRecording() { return Fixed(1); }

private:
    DWORD Fixed(int Which);
    DWORD Next = 1;
    std::map<ObjectRef, DWORD> Objects;
    std::map<int, DWORD> Defaults;
};

std::vector<Device> BuildDevices(const Snapshot& Server, LineIds& Ids);

// ---------------------------------------------------------------------------
// The mixer operations on one device

void FillCaps(const Device& Device, MIXERCAPSA& Caps);
MMRESULT FillLineInfo(const Device& Device, MIXERLINEA& Line, DWORD Flags);
MMRESULT FillLineControls(const Device& Device, MIXERLINECONTROLSA& Request, DWORD Flags);
MMRESULT FillControlDetails(const Device& Device, MIXERCONTROLDETAILS& Request, DWORD Flags);

// What a write of control details asks of the server.
struct Change {
    enum class Kind { Volume, Mute, Default } What = Kind::Volume;
    ObjectRef Target;                  // volume and mute
    std::vector<std::uint32_t> Volume; // volume
    bool Mute = false;                 // mute
    ObjectKind DefaultKind = ObjectKind::Sink;
    std::string DefaultName; // default: the sink or source to make the default
};

// The change a write asks for, or the error it is refused with.
MMRESULT DecodeWrite(const Device& Device, const MIXERCONTROLDETAILS& Request, DWORD Flags,
                     Change& Out);

// Records in Device a change the server confirmed, so that later reads of
// the same open see it.
void ApplyConfirmed(Device& Device, const Change& Done);

} // namespace pulse
