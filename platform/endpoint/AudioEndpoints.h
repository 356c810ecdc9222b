// A small view of the platform's audio endpoints, as the endpoint source
// needs it: the active playback and recording endpoints, the default
// endpoint of each flow, each endpoint found again by its ID, the volume and
// mute of an endpoint and of each audio session on it, and the programs that
// own the sessions.
//
// The platform gives no order: endpoints and sessions come in whatever order
// its enumerators have at the moment, which may differ from one call to the
// next. A session list is a snapshot: sessions come and go, and the session
// of a program that has ended stays in it for a while.
//
// On Windows CoreAudio.cpp serves it from the Core Audio interfaces; the
// tests serve it from a fake. Everything an object holds of the platform is
// released when the object is destroyed. Names are text in the program's
// 8-bit code page; IDs and identifiers are UTF-8 and only ever compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace endpoint {

// The direction of an endpoint: playback (render) or recording (capture).
enum class TFlow { Render, Capture };

// The volume and mute of an endpoint or a session. The level is the scalar
// the system's volume slider shows, 0.0 to 1.0. Each call is one request to
// the platform; false when the platform did not carry it out (an object
// whose device has gone away carries out nothing).
class TVolume {
public:
    virtual ~TVolume() = default;
    virtual bool GetLevel(float& Level) = 0;
    virtual bool SetLevel(float Level) = 0;
    virtual bool GetMute(bool& Muted) = 0;
    virtual bool SetMute(bool Muted) = 0;
};

enum class TSessionState { Inactive, Active, Expired };

// An audio session on an endpoint: the sound of one program (or the system
// sounds) on it.
class TSession {
public:
    virtual ~TSession() = default;
    // The session instance identifier: names this session and no other, on
    // any endpoint; empty when the platform does not give it.
    virtual std::string InstanceId() = 0;
    // The session identifier, which names the owning program's executable
    // file by its path; empty when the platform does not give it.
    virtual std::string Identifier() = 0;
    // Expired also when the state cannot be read.
    virtual TSessionState State() = 0;
    virtual bool IsSystemSounds() = 0;
    // The ID of the process that made the session; 0 when none is given
    // (a session of several processes).
    virtual std::uint32_t ProcessId() = 0;
    // The name the program gave its session, an indirect string ("@file,-id")
    // resolved; empty when there is none.
    virtual std::string DisplayName() = 0;
    // The session's volume; null when the platform does not give it.
    virtual std::unique_ptr<TVolume> Volume() = 0;
};

class TEndpoint {
public:
    virtual ~TEndpoint() = default;
    // The endpoint ID: names this endpoint for as long as it is installed,
    // across runs; empty when the platform does not give it.
    virtual std::string Id() = 0;
    // The friendly name the system shows.
    virtual std::string Name() = 0;
    // The endpoint's own volume; null when the platform does not give it.
    virtual std::unique_ptr<TVolume> Volume() = 0;
    // Every session the endpoint's enumerator lists now, expired ones
    // included, in its order.
    virtual std::vector<std::unique_ptr<TSession>> Sessions() = 0;
};

// A running program, as a session's process ID finds it.
struct TProgram {
    // The full path of its executable without the drive, as the identifier
    // of a session of the program holds it.
    std::string Path;
    // The file description of its executable; empty when it has none.
    std::string Description;
    // The file name of its executable.
    std::string FileName;
};

class TAudioSystem {
public:
    virtual ~TAudioSystem() = default;
    // The active endpoints of a flow, in the enumerator's order.
    virtual std::vector<std::unique_ptr<TEndpoint>> ActiveEndpoints(TFlow Flow) = 0;
    // The default endpoint of a flow for the console role; null when there
    // is none.
    virtual std::unique_ptr<TEndpoint> DefaultEndpoint(TFlow Flow) = 0;
    // The active endpoint with this ID; null when there is none now
    // (unplugged, disabled or removed).
    virtual std::unique_ptr<TEndpoint> ActiveEndpoint(const std::string& Id) = 0;
    // The program that runs now as process ProcessId; none when no process
    // of that ID runs or it cannot be looked at. Process IDs are reused: the
    // program may be another one than the one that had the ID before.
    virtual std::optional<TProgram> RunningProgram(std::uint32_t ProcessId) = 0;
};

} // namespace endpoint
