/*
 * Turns a server snapshot into the device tree and converts volumes between the two scales.
 * BuildTree makes the default groups and one device per listed endpoint, then either calls
 * AddStreams at once or leaves those devices incomplete for a later call. The keys written by
 * KeyOf tie the steps together: AddStreams reads them back with ObjectOf to learn which sink or
 * source a device stands for. No state is kept between calls.
 */
#include "PulseModel.h"

#include <algorithm>

namespace pulse {

using tree::RoundedRatio;

namespace {

const char* const PlaybackName = "Playback";
const char* const RecordingName = "Recording";

// The colon is part of the prefix so that "sink:" cannot match a key such as "sink-input:5".
const char* KindPrefix(ObjectKind Kind) {
    switch (Kind) {
    case ObjectKind::Sink:
        return "sink:";
    case ObjectKind::Source:
        return "source:";
    case ObjectKind::SinkInput:
        return "sink-input:";
    case ObjectKind::SourceOutput:
        return "source-output:";
    }
    return "";
}

std::vector<std::uint32_t> MixerValues(const std::vector<std::uint32_t>& Volume) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t volume : Volume)
        values.push_back(MixerValue(volume));
    return values;
}

tree::TLine EndpointLine(ObjectKind Kind, const Endpoint& Object, const std::string& Name,
                         bool WithMute) {
    tree::TLine line;
    line.Key = KeyOf({Kind, Object.Index});
    // Scripts find a sink or source by its name: the index changes when the
    // server restarts or the device is plugged in again.
    line.StableKey = Object.Name;
    line.Name = Name;
    line.Volume = MixerValues(Object.Volume);
    if (WithMute)
        line.Mute = Object.Mute;
    return line;
}

// Volume stays empty for a stream without one. No StableKey is set, unlike for a sink or source.
tree::TLine StreamLine(ObjectKind Kind, const Stream& Object) {
    tree::TLine line;
    line.Key = KeyOf({Kind, Object.Index});
    line.Name = Object.Name;
    if (Object.HasVolume)
        line.Volume = MixerValues(Object.Volume);
    line.VolumeWritable = Object.VolumeWritable;
    line.Mute = Object.Mute;
    return line;
}

// One of device 0's groups: the default endpoint as the own line, every
// listed endpoint as a source line, one of them chosen.
tree::TGroup DefaultGroup(const char* Key, const char* Name, ObjectKind Kind,
                          const std::vector<Endpoint>& All,
                          const std::vector<const Endpoint*>& Listed,
                          const std::string& DefaultName) {
    tree::TGroup group;
    group.Key = Key;
    // If no endpoint bears the default's name, the own line keeps just this name, without key or
    // volume.
    group.Own.Name = Name;
    group.Choice = tree::TChoice::One;
    group.OwnIsChoice = true;
    // The default is the own line even where it is not listed (a monitor).
    for (const Endpoint& endpoint : All)
        if (endpoint.Name == DefaultName)
            group.Own = EndpointLine(Kind, endpoint, Name, true);
    for (const Endpoint* endpoint : Listed) {
        tree::TLine line = EndpointLine(Kind, *endpoint, endpoint->Description, false);
        // With a monitor as the default source, no listed line is chosen, since Listed leaves
        // monitors out.
        line.Chosen = endpoint->Name == DefaultName;
        group.Sources.push_back(std::move(line));
    }
    return group;
}

} // namespace

const char* const DefaultSinkGroup = "default-sink";
const char* const DefaultSourceGroup = "default-source";

// Plain rounding can land on a neighbouring percent, so the result is clamped to the range of the
// server's percent. For 33096 the percent is 51 (50.5005 rounded) and the nearest value 33095,
// which would list as 50; the lowest value for 51 is 33096, and that is returned.
std::uint32_t MixerValue(std::uint32_t ServerVolume) {
    // Held in 64 bits because the products below can exceed 32. Percent 0 gets its own lower
    // bound, as 2 × percent - 1 would wrap around.
    const std::uint64_t percent = RoundedRatio(ServerVolume, 100, ServerVolumeNorm);
    // The mixer values the listing shows as that percent: those w with
    // (percent - 0.5) × 65535 / 100 < w < (percent + 0.5) × 65535 / 100; no
    // value is at either bound, as 65535 is odd.
    const std::uint64_t lowest = percent == 0 ? 0 : ((2 * percent - 1) * 65535) / 200 + 1;
    const std::uint64_t highest = ((2 * percent + 1) * 65535) / 200;
    const std::uint64_t nearest = RoundedRatio(ServerVolume, 65535, ServerVolumeNorm);
    return static_cast<std::uint32_t>(std::clamp(nearest, lowest, highest));
}

// Full scale maps exactly, 65535 to 65536, but a round trip through MixerValue need not: 33096
// comes back as 33097, still 51%. Compare such volumes by percent, not for equality.
std::uint32_t ServerValue(std::uint32_t MixerValue) {
    return static_cast<std::uint32_t>(RoundedRatio(MixerValue, ServerVolumeNorm, 65535));
}

std::string KeyOf(ObjectRef Object) {
    return KindPrefix(Object.Kind) + std::to_string(Object.Index);
}

// Accepts a known prefix followed by decimal digits, so "sink:12" gives sink 12, while "defaults"
// and "sink:" fail. Object is left untouched on failure.
bool ObjectOf(const std::string& Key, ObjectRef& Object) {
    for (ObjectKind kind :
         {ObjectKind::Sink, ObjectKind::Source, ObjectKind::SinkInput, ObjectKind::SourceOutput}) {
        const std::string prefix = KindPrefix(kind);
        if (Key.size() > prefix.size() && Key.compare(0, prefix.size(), prefix) == 0) {
            const std::string digits = Key.substr(prefix.size());
            // Ten digits are enough for the largest 32-bit index, and the limit keeps stoull from
            // throwing on overflow; 9999999999 passes here and is refused by the range check.
            if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const unsigned long long index = std::stoull(digits);
            if (index > 0xFFFFFFFFull)
                return false;
            Object = {kind, static_cast<std::uint32_t>(index)};
            return true;
        }
    }
    return false;
}

tree::TTree BuildTree(const Snapshot& Server, bool WithStreams) {
    // These point into Server's vectors and are used only during this call.
    std::vector<const Endpoint*> sinks;
    for (const Endpoint& sink : Server.Sinks)
        sinks.push_back(&sink);
    std::vector<const Endpoint*> sources;
    for (const Endpoint& source : Server.Sources)
        if (!source.IsMonitor)
            sources.push_back(&source);

    tree::TTree result;
    if (sinks.empty() && sources.empty())
        return result;

    tree::TDevice defaults;
    defaults.Key = "defaults";
    defaults.Name = "Default Devices";
    defaults.Groups.push_back(DefaultGroup(DefaultSinkGroup, PlaybackName, ObjectKind::Sink,
                                           Server.Sinks, sinks, Server.DefaultSink));
    defaults.Groups.push_back(DefaultGroup(DefaultSourceGroup, RecordingName, ObjectKind::Source,
                                           Server.Sources, sources, Server.DefaultSource));
    result.Devices.push_back(std::move(defaults));

    const auto addDevices = [&](const std::vector<const Endpoint*>& Endpoints, ObjectKind Kind,
                                const char* GroupName) {
        for (const Endpoint* endpoint : Endpoints) {
            tree::TDevice device;
            device.Key = KeyOf({Kind, endpoint->Index});
            device.StableKey = endpoint->Name;
            device.Name = endpoint->Description;
            // Marks the device for AddStreams, which also expects the single group pushed below to
            // be there.
            device.Complete = false;
            tree::TGroup group;
            group.Key = device.Key;
            group.StableKey = device.StableKey;
            group.Own = EndpointLine(Kind, *endpoint, GroupName, true);
            device.Groups.push_back(std::move(group));
            result.Devices.push_back(std::move(device));
        }
    };
    addDevices(sinks, ObjectKind::Sink, PlaybackName);
    addDevices(sources, ObjectKind::Source, RecordingName);
    if (WithStreams)
        AddStreams(result, Server);
    return result;
}

void AddStreams(tree::TTree& Tree, const Snapshot& Server) {
    for (tree::TDevice& device : Tree.Devices) {
        ObjectRef owner;
        if (device.Complete || !ObjectOf(device.Key, owner))
            continue;
        // Set even when no stream matches, and it makes a second call skip the device rather than
        // append its streams twice.
        device.Complete = true;
        // A sink and a source may share an index, so Owner is compared only within the stream list
        // of the device's own kind.
        const bool isSink = owner.Kind == ObjectKind::Sink;
        const std::vector<Stream>& streams = isSink ? Server.SinkInputs : Server.SourceOutputs;
        const ObjectKind kind = isSink ? ObjectKind::SinkInput : ObjectKind::SourceOutput;
        // A stream whose owner has no device, such as one recording from a monitor, appears
        // nowhere in the tree.
        for (const Stream& stream : streams)
            if (stream.Owner == owner.Index)
                device.Groups.front().Sources.push_back(StreamLine(kind, stream));
    }
}

} // namespace pulse
