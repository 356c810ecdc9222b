// A fake of the platform's audio endpoints (platform/endpoint/
// AudioEndpoints.h): a world of endpoints and sessions whose volumes the
// test sets up and inspects, with switches that make single platform calls
// fail, counts of the changes asked of it, and a count of the objects it
// has handed out and not yet seen destroyed.
#pragma once

#include "platform/endpoint/AudioEndpoints.h"

#include <memory>
#include <string>
#include <vector>

namespace fakeaudio {

using endpoint::TFlow;

struct TVolumeState {
    float Level = 1.0f;
    bool Muted = false;
    bool GetLevelFails = false;
    bool SetLevelFails = false;
    bool GetMuteFails = false;
    bool SetMuteFails = false;
    int SetLevelCalls = 0;
    int SetMuteCalls = 0;
};

struct TSessionState {
    std::string Name;
    bool HasVolume = true;
    TVolumeState Volume;
};

struct TEndpointState {
    std::string Name;
    TFlow Flow = TFlow::Render;
    bool HasVolume = true;
    TVolumeState Volume;
    std::vector<TSessionState> Sessions;
};

struct TWorld {
    // Both flows, in the enumerator's order.
    std::vector<TEndpointState> Endpoints;
    // Positions in Endpoints; -1 for none.
    int DefaultRender = -1;
    int DefaultCapture = -1;
    // Objects handed out and not destroyed yet.
    long Live = 0;
};

// Every fake object counts itself as live in the world.
class TCounted {
public:
    explicit TCounted(std::shared_ptr<TWorld> World) : World(std::move(World)) {
        ++this->World->Live;
    }
    ~TCounted() { --World->Live; }
    TCounted(const TCounted&) = delete;
    TCounted& operator=(const TCounted&) = delete;

protected:
    std::shared_ptr<TWorld> World;
};

// Whole UTF-8 characters, at most MaxBytes bytes.
inline std::string Cut(const std::string& Text, std::size_t MaxBytes) {
    if (Text.size() <= MaxBytes)
        return Text;
    std::size_t end = MaxBytes;
    while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80)
        --end;
    return Text.substr(0, end);
}

class TFakeVolume : public endpoint::TVolume, TCounted {
public:
    // The state is looked up at every call, as a platform object refers to
    // the live endpoint or session.
    TFakeVolume(std::shared_ptr<TWorld> World, int Endpoint, int Session)
        : TCounted(std::move(World)), Endpoint(Endpoint), Session(Session) {}

    bool GetLevel(float& Level) override {
        if (State().GetLevelFails)
            return false;
        Level = State().Level;
        return true;
    }
    bool SetLevel(float Level) override {
        ++State().SetLevelCalls;
        if (State().SetLevelFails)
            return false;
        State().Level = Level;
        return true;
    }
    bool GetMute(bool& Muted) override {
        if (State().GetMuteFails)
            return false;
        Muted = State().Muted;
        return true;
    }
    bool SetMute(bool Muted) override {
        ++State().SetMuteCalls;
        if (State().SetMuteFails)
            return false;
        State().Muted = Muted;
        return true;
    }

private:
    TVolumeState& State() {
        TEndpointState& endpoint = World->Endpoints[static_cast<std::size_t>(Endpoint)];
        return Session < 0 ? endpoint.Volume
                           : endpoint.Sessions[static_cast<std::size_t>(Session)].Volume;
    }

    int Endpoint;
    int Session; // -1: the endpoint's own volume
};

class TFakeSession : public endpoint::TSession, TCounted {
public:
    TFakeSession(std::shared_ptr<TWorld> World, int Endpoint, int Session)
        : TCounted(std::move(World)), Endpoint(Endpoint), Session(Session) {}

    std::string Name(std::size_t MaxBytes) override { return Cut(State().Name, MaxBytes); }
    std::unique_ptr<endpoint::TVolume> Volume() override {
        if (!State().HasVolume)
            return nullptr;
        return std::make_unique<TFakeVolume>(World, Endpoint, Session);
    }

private:
    TSessionState& State() {
        return World->Endpoints[static_cast<std::size_t>(Endpoint)]
            .Sessions[static_cast<std::size_t>(Session)];
    }

    int Endpoint;
    int Session;
};

class TFakeEndpoint : public endpoint::TEndpoint, TCounted {
public:
    TFakeEndpoint(std::shared_ptr<TWorld> World, int Endpoint)
        : TCounted(std::move(World)), Endpoint(Endpoint) {}

    std::string Name(std::size_t MaxBytes) override { return Cut(State().Name, MaxBytes); }
    std::unique_ptr<endpoint::TVolume> Volume() override {
        if (!State().HasVolume)
            return nullptr;
        return std::make_unique<TFakeVolume>(World, Endpoint, -1);
    }
    std::vector<std::unique_ptr<endpoint::TSession>> Sessions() override {
        std::vector<std::unique_ptr<endpoint::TSession>> sessions;
        for (std::size_t i = 0; i < State().Sessions.size(); ++i)
            sessions.push_back(
                std::make_unique<TFakeSession>(World, Endpoint, static_cast<int>(i)));
        return sessions;
    }

private:
    TEndpointState& State() { return World->Endpoints[static_cast<std::size_t>(Endpoint)]; }

    int Endpoint;
};

class TFakeAudioSystem : public endpoint::TAudioSystem, TCounted {
public:
    explicit TFakeAudioSystem(std::shared_ptr<TWorld> World) : TCounted(std::move(World)) {}

    std::vector<std::unique_ptr<endpoint::TEndpoint>> ActiveEndpoints(TFlow Flow) override {
        std::vector<std::unique_ptr<endpoint::TEndpoint>> endpoints;
        for (std::size_t i = 0; i < World->Endpoints.size(); ++i)
            if (World->Endpoints[i].Flow == Flow)
                endpoints.push_back(std::make_unique<TFakeEndpoint>(World, static_cast<int>(i)));
        return endpoints;
    }
    std::unique_ptr<endpoint::TEndpoint> DefaultEndpoint(TFlow Flow) override {
        const int chosen = Flow == TFlow::Render ? World->DefaultRender : World->DefaultCapture;
        if (chosen < 0)
            return nullptr;
        return std::make_unique<TFakeEndpoint>(World, chosen);
    }
};

} // namespace fakeaudio
