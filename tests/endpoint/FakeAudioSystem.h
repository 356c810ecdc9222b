// A fake of the platform's audio endpoints (platform/endpoint/
// AudioEndpoints.h) that behaves as Windows documents Core Audio:
//   - the endpoint and session enumerators give no order: each call lists
//     its objects in another order than the call before;
//   - a session list is a snapshot with expired sessions in it, and the
//     session of a program that has ended stays in it;
//   - a capture session's volume and mute are its endpoint's own;
//   - process IDs are reused: the running programs are a table of their
//     own, so a session's process ID may name another program now;
//   - an endpoint can go away (unplugged) at any moment: it is no longer
//     active, and every object of it that was handed out fails its calls.
// The test sets up and inspects a world of endpoints, sessions and programs,
// with switches that make single volume calls fail, counts of the changes
// asked of it, and a count of the objects handed out and not yet destroyed.
#pragma once

#include "platform/endpoint/AudioEndpoints.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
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
    std::string InstanceId;
    // Names the program's executable, as Windows does.
    std::string Identifier;
    std::string DisplayName;
    std::uint32_t ProcessId = 0;
    endpoint::TSessionState State = endpoint::TSessionState::Active;
    bool SystemSounds = false;
    bool HasVolume = true;
    TVolumeState Volume;
};

struct TEndpointState {
    std::string Id;
    std::string Name;
    TFlow Flow = TFlow::Render;
    // False once unplugged or disabled.
    bool Active = true;
    bool HasVolume = true;
    TVolumeState Volume;
    std::vector<TSessionState> Sessions;
};

struct TProcessState {
    std::uint32_t Id = 0;
    endpoint::TProgram Program;
};

struct TWorld {
    std::vector<TEndpointState> Endpoints;
    // Endpoint IDs; empty for none.
    std::string DefaultRender;
    std::string DefaultCapture;
    // The programs that run now.
    std::vector<TProcessState> Processes;
    // Objects handed out and not destroyed yet.
    long Live = 0;
    // Enumerations so far: each one rotates its list by this count.
    unsigned Enumerations = 0;

    TEndpointState* FindEndpoint(const std::string& Id) {
        for (TEndpointState& endpoint : Endpoints)
            if (endpoint.Id == Id)
                return &endpoint;
        return nullptr;
    }
};

// A session of a program as Windows makes it: its identifier names the
// executable by the kernel's path of it.
inline TSessionState ProgramSession(std::string InstanceId, const std::string& Path,
                                    std::uint32_t ProcessId, float Level = 1.0f) {
    TSessionState session;
    session.InstanceId = std::move(InstanceId);
    session.Identifier =
        "{0.0.0.00000000}.{fake}|" + Path + "%b{00000000-0000-0000-0000-000000000000}";
    session.ProcessId = ProcessId;
    session.Volume.Level = Level;
    return session;
}

inline TProcessState Process(std::uint32_t Id, const std::string& Path,
                             const std::string& Description) {
    const std::size_t slash = Path.find_last_of('\\');
    return {Id, {Path, Description, slash == std::string::npos ? Path : Path.substr(slash + 1)}};
}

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

// The list in this call's order: rotated by the number of calls before.
template <class T> void Reorder(TWorld& World, std::vector<T>& List) {
    const unsigned call = World.Enumerations++;
    if (!List.empty())
        std::rotate(List.begin(), List.begin() + static_cast<long>(call % List.size()), List.end());
}

class TFakeVolume : public endpoint::TVolume, TCounted {
public:
    // The state is looked up at every call, as a platform object refers to
    // the live endpoint or session. Session empty: the endpoint's own.
    TFakeVolume(std::shared_ptr<TWorld> World, std::string Endpoint, std::string Session)
        : TCounted(std::move(World)), Endpoint(std::move(Endpoint)), Session(std::move(Session)) {}

    bool GetLevel(float& Level) override {
        TVolumeState* state = State();
        if (state == nullptr || state->GetLevelFails)
            return false;
        Level = state->Level;
        return true;
    }
    bool SetLevel(float Level) override {
        TVolumeState* state = State();
        if (state == nullptr)
            return false;
        ++state->SetLevelCalls;
        if (state->SetLevelFails)
            return false;
        state->Level = Level;
        return true;
    }
    bool GetMute(bool& Muted) override {
        TVolumeState* state = State();
        if (state == nullptr || state->GetMuteFails)
            return false;
        Muted = state->Muted;
        return true;
    }
    bool SetMute(bool Muted) override {
        TVolumeState* state = State();
        if (state == nullptr)
            return false;
        ++state->SetMuteCalls;
        if (state->SetMuteFails)
            return false;
        state->Muted = Muted;
        return true;
    }

private:
    // Null when the endpoint is not active (the device is invalidated) or
    // the session is gone. A capture session's volume is the endpoint's.
    TVolumeState* State() {
        TEndpointState* endpoint = World->FindEndpoint(Endpoint);
        if (endpoint == nullptr || !endpoint->Active)
            return nullptr;
        if (Session.empty())
            return &endpoint->Volume;
        for (TSessionState& session : endpoint->Sessions)
            if (session.InstanceId == Session)
                return endpoint->Flow == TFlow::Capture ? &endpoint->Volume : &session.Volume;
        return nullptr;
    }

    std::string Endpoint;
    std::string Session;
};

class TFakeSession : public endpoint::TSession, TCounted {
public:
    TFakeSession(std::shared_ptr<TWorld> World, std::string Endpoint, std::string Session)
        : TCounted(std::move(World)), Endpoint(std::move(Endpoint)), Session(std::move(Session)) {}

    std::string InstanceId() override { return Session; }
    std::string Identifier() override { return Find() ? Find()->Identifier : ""; }
    endpoint::TSessionState State() override {
        return Find() ? Find()->State : endpoint::TSessionState::Expired;
    }
    bool IsSystemSounds() override { return Find() && Find()->SystemSounds; }
    std::uint32_t ProcessId() override { return Find() ? Find()->ProcessId : 0; }
    std::string DisplayName() override { return Find() ? Find()->DisplayName : ""; }
    std::unique_ptr<endpoint::TVolume> Volume() override {
        if (Find() == nullptr || !Find()->HasVolume)
            return nullptr;
        return std::make_unique<TFakeVolume>(World, Endpoint, Session);
    }

private:
    TSessionState* Find() {
        if (TEndpointState* endpoint = World->FindEndpoint(Endpoint))
            for (TSessionState& session : endpoint->Sessions)
                if (session.InstanceId == Session)
                    return &session;
        return nullptr;
    }

    std::string Endpoint;
    std::string Session;
};

class TFakeEndpoint : public endpoint::TEndpoint, TCounted {
public:
    TFakeEndpoint(std::shared_ptr<TWorld> World, std::string Id)
        : TCounted(std::move(World)), EndpointId(std::move(Id)) {}

    std::string Id() override { return EndpointId; }
    std::string Name() override {
        TEndpointState* state = World->FindEndpoint(EndpointId);
        return state != nullptr ? state->Name : "";
    }
    std::unique_ptr<endpoint::TVolume> Volume() override {
        TEndpointState* state = World->FindEndpoint(EndpointId);
        if (state == nullptr || !state->HasVolume)
            return nullptr;
        return std::make_unique<TFakeVolume>(World, EndpointId, "");
    }
    std::vector<std::unique_ptr<endpoint::TSession>> Sessions() override {
        std::vector<std::unique_ptr<endpoint::TSession>> sessions;
        TEndpointState* state = World->FindEndpoint(EndpointId);
        if (state == nullptr || !state->Active)
            return sessions;
        for (const TSessionState& session : state->Sessions)
            sessions.push_back(
                std::make_unique<TFakeSession>(World, EndpointId, session.InstanceId));
        Reorder(*World, sessions);
        return sessions;
    }

private:
    std::string EndpointId;
};

class TFakeAudioSystem : public endpoint::TAudioSystem, TCounted {
public:
    explicit TFakeAudioSystem(std::shared_ptr<TWorld> World) : TCounted(std::move(World)) {}

    std::vector<std::unique_ptr<endpoint::TEndpoint>> ActiveEndpoints(TFlow Flow) override {
        std::vector<std::unique_ptr<endpoint::TEndpoint>> endpoints;
        for (const TEndpointState& endpoint : World->Endpoints)
            if (endpoint.Flow == Flow && endpoint.Active)
                endpoints.push_back(std::make_unique<TFakeEndpoint>(World, endpoint.Id));
        Reorder(*World, endpoints);
        return endpoints;
    }
    std::unique_ptr<endpoint::TEndpoint> DefaultEndpoint(TFlow Flow) override {
        return ActiveEndpoint(Flow == TFlow::Render ? World->DefaultRender : World->DefaultCapture);
    }
    std::unique_ptr<endpoint::TEndpoint> ActiveEndpoint(const std::string& Id) override {
        TEndpointState* state = World->FindEndpoint(Id);
        if (state == nullptr || !state->Active)
            return nullptr;
        return std::make_unique<TFakeEndpoint>(World, Id);
    }
    std::optional<endpoint::TProgram> RunningProgram(std::uint32_t ProcessId) override {
        for (const TProcessState& process : World->Processes)
            if (process.Id == ProcessId)
                return process.Program;
        return std::nullopt;
    }
};

} // namespace fakeaudio
