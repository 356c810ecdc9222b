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
//     active, and every object of it that was handed out fails its calls
//     with AUDCLNT_E_DEVICE_INVALIDATED;
//   - a session's process ID comes with S_OK, with
//     AUDCLNT_S_NO_SINGLE_PROCESS (a session of several processes: the ID
//     is the one that made it), or not at all;
//   - a process runs and can be looked at, runs and may not be looked at
//     (access denied: only its file name is known, from the process list),
//     or is gone;
//   - file names compare without regard to case;
//   - an enumeration can fail with a result code, and a call can never
//     return (it waits until the test opens the world's gate);
//   - a followed system's callbacks are registered object by object: the
//     device notifications once, a volume callback with each endpoint
//     active when it follows, a session notification with each playback
//     endpoint's session manager, and session events with each session
//     there is then; a change is told on a thread of the platform's own,
//     only to the callbacks registered with the object that changed, and
//     none once they are unregistered.
// The test sets up and inspects a world of endpoints, sessions and programs,
// with switches that make single calls fail, counts of the changes asked of
// it, and a count of the objects handed out and not yet destroyed.
#pragma once

#include "platform/endpoint/AudioEndpoints.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fakeaudio {

using endpoint::TFlow;
using endpoint::THresult;

struct TVolumeState {
    float Level = 1.0f;
    bool Muted = false;
    bool GetLevelFails = false;
    bool GetMuteFails = false;
    // The result code of a write that the device refuses; 0 takes it.
    THresult SetLevelFailure = 0;
    THresult SetMuteFailure = 0;
    int SetLevelCalls = 0;
    int SetMuteCalls = 0;
};

// How IAudioSessionControl2::GetProcessId answers.
enum class TProcessAnswer {
    Single,  // S_OK
    Several, // AUDCLNT_S_NO_SINGLE_PROCESS, with the ID of the process that made it
    Fails,   // a failure: no ID
};

struct TSessionState {
    std::string InstanceId;
    // Of no documented form: often "<endpoint>|<executable path>%b{...}".
    std::string Identifier;
    std::string DisplayName;
    std::uint32_t ProcessId = 0;
    TProcessAnswer ProcessAnswer = TProcessAnswer::Single;
    endpoint::TSessionState State = endpoint::TSessionState::Active;
    bool SystemSounds = false;
    bool HasVolume = true;
    TVolumeState Volume;
};

struct TEndpointState {
    std::string Id;
    // The friendly name; empty for none.
    std::string Name;
    // The device description; empty for none.
    std::string Description;
    TFlow Flow = TFlow::Render;
    // False once unplugged or disabled.
    bool Active = true;
    bool HasVolume = true;
    TVolumeState Volume;
    std::vector<TSessionState> Sessions;
    // The result code of a session enumeration that fails; 0 lists them.
    THresult SessionsFailure = 0;
    // Every call for its volume or its sessions never returns (a Bluetooth
    // device that does not answer Activate).
    bool Hangs = false;
};

struct TProcessState {
    std::uint32_t Id = 0;
    endpoint::TProgram Program;
};

// Where a call that never returns waits: until the test opens it, at its
// end, so that no thread is left waiting.
class TGate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(Mutex);
        ++Waiting;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Open; });
    }
    void OpenUp() {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Open = true;
        }
        Changed.notify_all();
    }
    int WaitingCalls() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Waiting;
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = false;
    int Waiting = 0;
};

// What a followed system has registered with the platform.
struct TRegistrations {
    std::mutex Mutex;
    endpoint::TListener Listener;
    bool Devices = false;
    std::set<std::string> Volumes;  // endpoint IDs
    std::set<std::string> Managers; // endpoint IDs
    std::set<std::string> Sessions; // session instance IDs
    // The threads that registered and unregistered.
    std::set<std::thread::id> Threads;
};

struct TWorld {
    std::vector<TEndpointState> Endpoints;
    // Endpoint IDs; empty for none.
    std::string DefaultRender;
    std::string DefaultCapture;
    // The programs that run now.
    std::vector<TProcessState> Processes;
    // The result code of every endpoint enumeration, when it fails (the
    // audio service stopped); 0 lists them.
    THresult EndpointsFailure = 0;
    // Every endpoint enumeration never returns (a stuck audio service).
    bool EndpointsHang = false;
    TGate Gate;
    // Objects handed out and not destroyed yet; they may be destroyed on
    // another thread than the test's.
    std::atomic<long> Live{0};
    // Enumerations so far: each one rotates its list by this count.
    unsigned Enumerations = 0;
    // The threads on which objects were made or destroyed.
    std::mutex ThreadsMutex;
    std::set<std::thread::id> Threads;

    void NoteThread() {
        std::lock_guard<std::mutex> lock(ThreadsMutex);
        Threads.insert(std::this_thread::get_id());
    }

    TEndpointState* FindEndpoint(const std::string& Id) {
        for (TEndpointState& endpoint : Endpoints)
            if (endpoint.Id == Id)
                return &endpoint;
        return nullptr;
    }

    TRegistrations Followed;

    // Tells the callbacks registered with an object (Endpoint, or Session
    // of it) of a change, on a thread of the platform's own, as Windows
    // does; returns once that thread has told them.
    void Tell(endpoint::TNotice Notice, const std::string& Endpoint = {},
              const std::string& Session = {}) {
        std::thread([this, Notice, Endpoint, Session] {
            std::lock_guard<std::mutex> lock(Followed.Mutex);
            bool registered = false;
            switch (Notice) {
            case endpoint::TNotice::EndpointVolume:
                registered = Followed.Volumes.count(Endpoint) != 0;
                break;
            case endpoint::TNotice::SessionCreated:
                registered = Followed.Managers.count(Endpoint) != 0;
                break;
            case endpoint::TNotice::SessionVolume:
            case endpoint::TNotice::SessionState:
            case endpoint::TNotice::SessionName:
            case endpoint::TNotice::SessionDisconnected:
                registered = Followed.Sessions.count(Session) != 0;
                break;
            default:
                registered = Followed.Devices;
                break;
            }
            if (registered && Followed.Listener)
                Followed.Listener(Notice);
        }).join();
    }

    // Changes as the platform makes them, each told as Windows tells it.
    void SetEndpointLevel(const std::string& Id, float Level) {
        FindEndpoint(Id)->Volume.Level = Level;
        Tell(endpoint::TNotice::EndpointVolume, Id);
    }
    void SetEndpointMute(const std::string& Id, bool Muted) {
        FindEndpoint(Id)->Volume.Muted = Muted;
        Tell(endpoint::TNotice::EndpointVolume, Id);
    }
    // A device plugged in or unplugged: its state changes.
    void SetActive(const std::string& Id, bool Active) {
        FindEndpoint(Id)->Active = Active;
        Tell(endpoint::TNotice::EndpointState, Id);
    }
    void SetDefaultRender(const std::string& Id) {
        DefaultRender = Id;
        Tell(endpoint::TNotice::DefaultEndpoint, Id);
    }
    void StartSession(const std::string& Endpoint, const TSessionState& Session) {
        FindEndpoint(Endpoint)->Sessions.push_back(Session);
        Tell(endpoint::TNotice::SessionCreated, Endpoint);
    }
    void SetSessionLevel(const std::string& Endpoint, const std::string& Session, float Level);
    // The session's program ended: its session expires.
    void ExpireSession(const std::string& Endpoint, const std::string& Session);
};

// A session of a program as Windows makes it for most programs: its
// identifier names the executable by the kernel's path of it (Path is the
// path without the drive).
inline TSessionState ProgramSession(std::string InstanceId, const std::string& Path,
                                    std::uint32_t ProcessId, float Level = 1.0f) {
    TSessionState session;
    session.InstanceId = std::move(InstanceId);
    session.Identifier = "{0.0.0.00000000}.{e4f2a1c0-7d3b-4a57-9c1e-2f6b8d0a4e13}|"
                         "\\Device\\HarddiskVolume4" +
                         Path + "%b{00000000-0000-0000-0000-000000000000}";
    session.ProcessId = ProcessId;
    session.Volume.Level = Level;
    return session;
}

// A running program that can be looked at, by the full path of its image.
inline TProcessState Process(std::uint32_t Id, const std::string& Path,
                             const std::string& Description) {
    const std::size_t slash = Path.find_last_of('\\');
    const std::string file = slash == std::string::npos ? Path : Path.substr(slash + 1);
    return {Id, {endpoint::TProcessLook::Running, file, file, Description}};
}

// A running program that this run may not open: the process list gives
// its file name (or, FileName empty, it has left the list meanwhile).
inline TProcessState DeniedProcess(std::uint32_t Id, const std::string& FileName) {
    return {Id, {endpoint::TProcessLook::Denied, FileName, FileName, ""}};
}

// Every fake object counts itself as live in the world.
class TCounted {
public:
    explicit TCounted(std::shared_ptr<TWorld> World) : World(std::move(World)) {
        ++this->World->Live;
        this->World->NoteThread();
    }
    ~TCounted() {
        World->NoteThread();
        --World->Live;
    }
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
    THresult SetLevel(float Level) override {
        TVolumeState* state = State();
        if (state == nullptr)
            return endpoint::DeviceInvalidated;
        ++state->SetLevelCalls;
        if (state->SetLevelFailure != 0)
            return state->SetLevelFailure;
        state->Level = Level;
        return 0;
    }
    bool GetMute(bool& Muted) override {
        TVolumeState* state = State();
        if (state == nullptr || state->GetMuteFails)
            return false;
        Muted = state->Muted;
        return true;
    }
    THresult SetMute(bool Muted) override {
        TVolumeState* state = State();
        if (state == nullptr)
            return endpoint::DeviceInvalidated;
        ++state->SetMuteCalls;
        if (state->SetMuteFailure != 0)
            return state->SetMuteFailure;
        state->Muted = Muted;
        return 0;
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
    endpoint::TSessionProcess Process() override {
        if (Find() == nullptr || Find()->ProcessAnswer == TProcessAnswer::Fails)
            return {};
        return {true, Find()->ProcessId};
    }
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
    std::string Description() override {
        TEndpointState* state = World->FindEndpoint(EndpointId);
        return state != nullptr ? state->Description : "";
    }
    std::unique_ptr<endpoint::TVolume> Volume() override {
        TEndpointState* state = World->FindEndpoint(EndpointId);
        if (state != nullptr && state->Hangs)
            World->Gate.Wait();
        if (state == nullptr || !state->HasVolume)
            return nullptr;
        return std::make_unique<TFakeVolume>(World, EndpointId, "");
    }
    endpoint::TListed<endpoint::TSession> Sessions() override {
        endpoint::TListed<endpoint::TSession> sessions;
        TEndpointState* state = World->FindEndpoint(EndpointId);
        if (state != nullptr && state->Hangs)
            World->Gate.Wait();
        if (state == nullptr || !state->Active) {
            sessions.Failure = endpoint::DeviceInvalidated;
            return sessions;
        }
        if (state->SessionsFailure != 0) {
            sessions.Failure = state->SessionsFailure;
            return sessions;
        }
        for (const TSessionState& session : state->Sessions)
            sessions.Items.push_back(
                std::make_unique<TFakeSession>(World, EndpointId, session.InstanceId));
        Reorder(*World, sessions.Items);
        return sessions;
    }

private:
    std::string EndpointId;
};

inline void TWorld::SetSessionLevel(const std::string& Endpoint, const std::string& Session,
                                    float Level) {
    for (TSessionState& session : FindEndpoint(Endpoint)->Sessions)
        if (session.InstanceId == Session)
            session.Volume.Level = Level;
    Tell(endpoint::TNotice::SessionVolume, Endpoint, Session);
}

inline void TWorld::ExpireSession(const std::string& Endpoint, const std::string& Session) {
    for (TSessionState& session : FindEndpoint(Endpoint)->Sessions)
        if (session.InstanceId == Session)
            session.State = endpoint::TSessionState::Expired;
    Tell(endpoint::TNotice::SessionState, Endpoint, Session);
}

class TFakeAudioSystem : public endpoint::TAudioSystem, TCounted {
public:
    explicit TFakeAudioSystem(std::shared_ptr<TWorld> World) : TCounted(std::move(World)) {}
    // A system that goes unregisters what it registered.
    ~TFakeAudioSystem() override { Unfollow(); }

    bool Follow(endpoint::TListener Listener) override {
        TRegistrations& followed = World->Followed;
        std::lock_guard<std::mutex> lock(followed.Mutex);
        followed.Threads.insert(std::this_thread::get_id());
        followed.Listener = std::move(Listener);
        followed.Devices = true;
        followed.Volumes.clear();
        followed.Managers.clear();
        followed.Sessions.clear();
        for (const TEndpointState& endpoint : World->Endpoints) {
            if (!endpoint.Active)
                continue;
            followed.Volumes.insert(endpoint.Id);
            if (endpoint.Flow != TFlow::Render)
                continue;
            followed.Managers.insert(endpoint.Id);
            for (const TSessionState& session : endpoint.Sessions)
                followed.Sessions.insert(session.InstanceId);
        }
        return true;
    }
    void Unfollow() override {
        TRegistrations& followed = World->Followed;
        std::lock_guard<std::mutex> lock(followed.Mutex);
        if (!followed.Listener)
            return;
        followed.Threads.insert(std::this_thread::get_id());
        followed.Listener = nullptr;
        followed.Devices = false;
        followed.Volumes.clear();
        followed.Managers.clear();
        followed.Sessions.clear();
    }

    endpoint::TListed<endpoint::TEndpoint> ActiveEndpoints(TFlow Flow) override {
        endpoint::TListed<endpoint::TEndpoint> endpoints;
        if (World->EndpointsHang)
            World->Gate.Wait();
        if (World->EndpointsFailure != 0) {
            endpoints.Failure = World->EndpointsFailure;
            return endpoints;
        }
        for (const TEndpointState& endpoint : World->Endpoints)
            if (endpoint.Flow == Flow && endpoint.Active)
                endpoints.Items.push_back(std::make_unique<TFakeEndpoint>(World, endpoint.Id));
        Reorder(*World, endpoints.Items);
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
    endpoint::TProgram RunningProgram(std::uint32_t ProcessId) override {
        for (const TProcessState& process : World->Processes)
            if (process.Id == ProcessId)
                return process.Program;
        return {};
    }
    bool SameFileName(const std::string& A, const std::string& B) override {
        // The file system's comparison; the tests' names are ASCII.
        return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
            auto lower = [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; };
            return lower(X) == lower(Y);
        });
    }
};

} // namespace fakeaudio
