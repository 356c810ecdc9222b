// A small view of the platform's audio endpoints, as the endpoint mixer
// service needs it: the active playback and recording endpoints in the
// enumerator's order, the default endpoint of each flow, their names, and
// the volume and mute of an endpoint and of each application session on it.
//
// On Windows CoreAudio.cpp serves it from the Core Audio interfaces; the
// tests serve it from a fake. Everything an object holds of the platform is
// released when the object is destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace endpoint {

// The direction of an endpoint: playback (render) or recording (capture).
enum class TFlow { Render, Capture };

// The volume and mute of an endpoint or a session. The level is the scalar
// the system's volume slider shows, 0.0 to 1.0. Each call is one request to
// the platform; false when the platform did not carry it out.
class TVolume {
public:
    virtual ~TVolume() = default;
    virtual bool GetLevel(float& Level) = 0;
    virtual bool SetLevel(float Level) = 0;
    virtual bool GetMute(bool& Muted) = 0;
    virtual bool SetMute(bool Muted) = 0;
};

// An application's audio session on an endpoint.
class TSession {
public:
    virtual ~TSession() = default;
    // The session's display name, else its process's executable name, in
    // the program's 8-bit code page, cut at a character boundary to at most
    // MaxBytes bytes.
    virtual std::string Name(std::size_t MaxBytes) = 0;
    // The session's volume; null when the platform does not give it.
    virtual std::unique_ptr<TVolume> Volume() = 0;
};

class TEndpoint {
public:
    virtual ~TEndpoint() = default;
    // The endpoint's friendly name, in the program's 8-bit code page, cut at
    // a character boundary to at most MaxBytes bytes.
    virtual std::string Name(std::size_t MaxBytes) = 0;
    // The endpoint's own volume; null when the platform does not give it.
    virtual std::unique_ptr<TVolume> Volume() = 0;
    // The application sessions on the endpoint now, ended ones left out.
    virtual std::vector<std::unique_ptr<TSession>> Sessions() = 0;
};

class TAudioSystem {
public:
    virtual ~TAudioSystem() = default;
    // The active endpoints of a flow, in the enumerator's order.
    virtual std::vector<std::unique_ptr<TEndpoint>> ActiveEndpoints(TFlow Flow) = 0;
    // The default endpoint of a flow for the console role; null when there
    // is none.
    virtual std::unique_ptr<TEndpoint> DefaultEndpoint(TFlow Flow) = 0;
};

} // namespace endpoint
