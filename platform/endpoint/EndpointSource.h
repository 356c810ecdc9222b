// The endpoint source: the platform's audio endpoints (AudioEndpoints.h) as
// a device tree (tree/DeviceTree.h), which the tree backend serves.
//
// The devices, in this order:
//   - device 0, "Default Devices", with the groups "Playback", whose own
//     line is the default playback endpoint and whose source lines are every
//     active playback endpoint, and "Recording", the same for recording
//     endpoints; the system's default is not chosen here, so the groups
//     have no choice;
//   - one device per active playback endpoint, then one per active
//     recording endpoint, named after the endpoint, with one group
//     ("Playback" or "Recording") whose own line is the endpoint. A playback
//     endpoint's source lines are its audio sessions: the system sounds
//     ("System Sounds") and each session that has not expired and whose
//     process runs (a session of several processes by the process that
//     made it), also when this run may not look at that process. The
//     session identifier only ever rules a session out: when it plainly
//     names an executable whose file name is not that of the program now
//     running under the session's process ID (which Windows has given to
//     another program since). A recording endpoint has none: a capture
//     session's volume is the endpoint's own.
// Names: an endpoint's friendly name, else its device description, else
// its ID; a session's display name, else its program's file description,
// else its executable's file name, else "Process <pid>".
// Endpoints, and the sessions of an endpoint, are in order of their names
// (byte by byte), then of their keys, whatever order the platform gives. A
// flow without endpoints leaves its group's own line without controls;
// without any endpoint there is no device at all.
//
// Failures: a look whose endpoint enumeration fails gives no tree and says
// why ("Windows audio did not list its devices (<code>)"); a device whose
// sessions cannot be listed keeps its own line, and Complete says why, one
// line per device. A write the platform refuses says its result code.
//
// Keys: an endpoint's line and device carry its endpoint ID, a session's
// line its session instance identifier. A write finds its object again by
// that key, so it changes the object the listing showed or nothing: an
// endpoint that is no longer active or a session that has gone refuses it.
#pragma once

#include "../tree/DeviceTree.h"
#include "AudioEndpoints.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace endpoint {

// The mixer value 0..65535 listed for a level 0.0..1.0 of the platform: the
// value nearest to Level × 65535 of those the listing shows as
// round(100 × Level) percent, the slider's figure. Levels outside 0..1 are
// taken as the nearest in range, a NaN as 0.
std::uint32_t LevelToValue(float Level);
// The level written for a mixer value: Value / 65535; values above 65535
// are full scale.
float ValueToLevel(std::uint32_t Value);

// The file name of the executable a session identifier plainly names: the
// path between its first '|' and the "%b" after it, when that is a full
// path of an ".exe" file. None for any other form ('#', an empty path, a
// form Microsoft does not document and this run does not know).
std::optional<std::string> IdentifiedExecutable(const std::string& Identifier);

class TEndpointSource : public tree::TSource {
public:
    explicit TEndpointSource(std::unique_ptr<TAudioSystem> System);
    ~TEndpointSource() override;
    TEndpointSource(const TEndpointSource&) = delete;
    TEndpointSource& operator=(const TEndpointSource&) = delete;

    // The devices with the endpoints; the playback devices' sessions are
    // left for Complete.
    bool Look(tree::TTree& Tree, std::string& Problem) override;
    // The sessions of every playback device.
    bool Complete(tree::TTree& Tree, std::string& Problem) override;

    tree::TResult SetLevel(const tree::TLine& Line, std::uint32_t Level) override;
    tree::TResult SetMute(const tree::TLine& Line, bool Muted) override;
    // No group has a choice: refused.
    tree::TResult Choose(const tree::TGroup& Group, const tree::TLine& Item, bool Chosen) override;

    // The platform's notices, as changes: a volume or mute is a state,
    // everything else a shape.
    bool Follow(std::function<void(tree::TChange)> Notify) override;
    // Follows the endpoints and sessions there are now.
    void Renew() override;

private:
    // The volume of the object behind a line's key, found again now; null,
    // with the reason in Problem, when the object has gone.
    std::unique_ptr<TVolume> FindVolume(const tree::TLine& Line, std::string& Problem);
    // The sessions of a playback device as its source lines; the result
    // code of a session enumeration that failed, 0 otherwise.
    THresult AddSessions(tree::TDevice& Device);
    // The whole name of a line, or of an endpoint by its ID.
    std::string NameOf(const tree::TLine& Line) const;
    std::string NameOf(const std::string& EndpointId) const;

    std::unique_ptr<TAudioSystem> System;
    // The listener while the source follows; empty otherwise.
    TListener Listener;
    // The endpoint ID of each session line's key.
    std::map<std::string, std::string> SessionEndpoints;
    // The name of each line's key, for the reason a write is refused.
    std::map<std::string, std::string> Names;
};

} // namespace endpoint
