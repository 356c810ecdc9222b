// The pulse backend's picture of the sound server: a snapshot of the
// server's sinks, sources and streams, the scale between the server's
// volumes and mixer units, and the device tree made from a snapshot.
// Nothing here talks to a server, so all of it can be exercised from a
// made-up snapshot.
//
// The devices:
//   - device 0 "Default Devices": group "Playback", whose own line is the
//     default sink and whose source lines are every sink, one of them
//     chosen; group "Recording", the same for the default source (a monitor
//     too, when it is the default) and the sources that are not monitors;
//   - one device per sink: group "Playback", own line the sink, source lines
//     the streams playing to it;
//   - one device per source that is not a monitor: group "Recording", own
//     line the source, source lines the streams recording from it.
// Without any sink or source that is not a monitor there is no device.
#pragma once

#include "../tree/DeviceTree.h"

#include <cstdint>
#include <string>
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
    // False for a stream whose volume follows another's (a virtual sink's
    // stream into its master with volume sharing): listed, not set.
    bool VolumeWritable = true;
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

// The mixer value of a server volume: the value nearest to v × 65535 / 65536
// whose listed percent is the server's own, round(100 × v / 65536) with
// halves up. Above 100% the value is above 65535.
std::uint32_t MixerValue(std::uint32_t ServerVolume);
// The server volume of a mixer value: round(w × 65536 / 65535).
std::uint32_t ServerValue(std::uint32_t MixerValue);

// ---------------------------------------------------------------------------
// The tree

// A server object.
struct ObjectRef {
    ObjectKind Kind = ObjectKind::Sink;
    std::uint32_t Index = 0;
    bool operator==(const ObjectRef&) const = default;
};

// The tree's key of a server object, and back.
std::string KeyOf(ObjectRef Object);
bool ObjectOf(const std::string& Key, ObjectRef& Object);

// The keys of device 0's two groups, whose choice is the default sink and
// the default source.
extern const char* const DefaultSinkGroup;
extern const char* const DefaultSourceGroup;

// The devices of a snapshot. Without streams (WithStreams false) the sink
// and source devices are left incomplete, for AddStreams.
tree::TTree BuildTree(const Snapshot& Server, bool WithStreams);
// Fills the incomplete devices of Tree with the streams of Server.
void AddStreams(tree::TTree& Tree, const Snapshot& Server);

// What a write asks of the server.
struct Change {
    enum class Kind { Volume, Mute, Default } What = Kind::Volume;
    ObjectRef Target;                  // volume and mute
    std::vector<std::uint32_t> Volume; // volume: server volumes per channel
    bool Mute = false;                 // mute
    ObjectKind DefaultKind = ObjectKind::Sink;
    std::string DefaultName; // default: the sink or source to make the default
};

} // namespace pulse
