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
// released when the object is destroyed. Names, IDs and identifiers are
// UTF-8 (names reach the 8-bit code page where the records are filled,
// Names.h). A call that fails says
// how by the platform's result code (Hresult.h).
//
// Any call may take long, or never return (an audio service that has
// stopped answering, a Bluetooth device that does not answer): the objects
// are used on one thread, which the run gives up on when it does not answer
// in time (EndpointStart.h).
#pragma once

#include "Hresult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace endpoint {

// The direction of an endpoint: playback (render) or recording (capture).
enum class TFlow { Render, Capture };

// The volume and mute of an endpoint or a session. The level is the scalar
// the system's volume slider shows, 0.0 to 1.0. Each call is one request to
// the platform; false when the platform did not carry it out (an object
// whose device has gone away carries out nothing). A write answers the
// platform's result code: 0 when it was carried out.
class TVolume {
public:
    virtual ~TVolume() = default;
    virtual bool GetLevel(float& Level) = 0;
    virtual THresult SetLevel(float Level) = 0;
    virtual bool GetMute(bool& Muted) = 0;
    virtual THresult SetMute(bool Muted) = 0;
};

enum class TSessionState { Inactive, Active, Expired };

// The process a session names: its ID, and whether the platform gave it
// (for a session of several processes, the one that made the session).
struct TSessionProcess {
    bool Given = false;
    std::uint32_t Id = 0;
};

// A list from one of the platform's enumerators, or the result code of the
// call that failed to give it.
template <class T> struct TListed {
    std::vector<std::unique_ptr<T>> Items;
    // 0 when listed.
    THresult Failure = 0;
};

// An audio session on an endpoint: the sound of one program (or the system
// sounds) on it.
class TSession {
public:
    virtual ~TSession() = default;
    // The session instance identifier: names this session and no other, on
    // any endpoint; empty when the platform does not give it.
    virtual std::string InstanceId() = 0;
    // The session identifier: a string of no documented form, which often
    // (not always) holds the owning program's executable path between a
    // '|' and a "%b"; empty when the platform does not give it.
    virtual std::string Identifier() = 0;
    // Expired also when the state cannot be read.
    virtual TSessionState State() = 0;
    virtual bool IsSystemSounds() = 0;
    // The process of the session: given when the platform answers with
    // success, for a session of one process or of several.
    virtual TSessionProcess Process() = 0;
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
    // The friendly name the system shows; empty when it has none.
    virtual std::string Name() = 0;
    // The device description (the name of the device without the name of
    // its adapter); empty when it has none.
    virtual std::string Description() = 0;
    // The endpoint's own volume; null when the platform does not give it.
    virtual std::unique_ptr<TVolume> Volume() = 0;
    // Every session the endpoint's enumerator lists now, expired ones
    // included, in its order; or why it lists none.
    virtual TListed<TSession> Sessions() = 0;
};

// What runs as a process ID now.
enum class TProcessLook {
    Running, // a running program, looked at
    Denied,  // a running program this run has no right to look at
    Gone,    // no process runs under the ID
};

// A running program, as a session's process ID finds it.
struct TProgram {
    TProcessLook Look = TProcessLook::Gone;
    // The file name of its executable, UTF-8, for comparing; empty when it
    // is not known.
    std::string Image;
    // The same, as a name.
    std::string FileName;
    // The file description of its executable; empty when it has none.
    std::string Description;
};

// What the platform tells a followed audio system (TAudioSystem::Follow),
// one kind per notice of its callbacks.
enum class TNotice {
    EndpointVolume,      // an endpoint's volume or mute (its volume callback)
    EndpointAdded,       // the device notifications: an endpoint installed,
    EndpointRemoved,     // removed,
    EndpointState,       // made active, disabled, unplugged,
    DefaultEndpoint,     // another default endpoint for the console role,
    EndpointName,        // a friendly name or device description changed
    SessionCreated,      // a session made on a followed endpoint
    SessionVolume,       // a session's volume or mute (its events)
    SessionState,        // a session made active, inactive or expired,
    SessionName,         // a session's display name changed,
    SessionDisconnected, // a session gone with its device, server or format
};

// Called by the platform on threads of its own, at any moment, also while a
// call of the audio system runs on its thread.
using TListener = std::function<void(TNotice)>;

class TAudioSystem {
public:
    virtual ~TAudioSystem() = default;
    // Follows the audio system: from the call on, Listener hears of the
    // endpoints coming and going, the defaults and names, and of the volumes
    // and sessions of the endpoints active now and their sessions. Called
    // again, it follows the endpoints and sessions there are then instead
    // (those that came since; those gone are let go). False when the
    // platform cannot follow; by default it cannot.
    virtual bool Follow(TListener Listener) {
        (void)Listener;
        return false;
    }
    // Stops following: every registration is undone, and once it returns no
    // call of the listener starts (a call that had started has ended).
    virtual void Unfollow() {}
    // The active endpoints of a flow, in the enumerator's order; or why the
    // enumerator lists none.
    virtual TListed<TEndpoint> ActiveEndpoints(TFlow Flow) = 0;
    // The default endpoint of a flow for the console role; null when there
    // is none.
    virtual std::unique_ptr<TEndpoint> DefaultEndpoint(TFlow Flow) = 0;
    // The active endpoint with this ID; null when there is none now
    // (unplugged, disabled or removed).
    virtual std::unique_ptr<TEndpoint> ActiveEndpoint(const std::string& Id) = 0;
    // The program that runs now as process ProcessId. Process IDs are
    // reused: the program may be another one than the one that had the ID
    // before.
    virtual TProgram RunningProgram(std::uint32_t ProcessId) = 0;
    // Whether two file names (UTF-8) name the same file in one folder: as
    // the file system compares them, without regard to case.
    virtual bool SameFileName(const std::string& A, const std::string& B) = 0;
};

} // namespace endpoint
