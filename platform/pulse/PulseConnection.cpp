/*
 * Keeps one client connection to a PulseAudio-protocol server and turns its asynchronous calls
 * into bounded, blocking ones. A fetch or a change sends its requests and passes the operations to
 * Finish, which runs the client main loop through WaitFor until the callbacks have filled a state
 * object on the caller's stack. The callbacks run only while that loop is dispatched, on the
 * calling thread, so the state needs no lock. FProblem is the shared verdict: once it is set,
 * waits, fetches and changes fail until it is cleared for a new connection. Connect must come
 * before a fetch or a change, which otherwise find no context and are refused.
 */
#include "PulseConnection.h"

#include "PulseFollower.h"
#include "PulseLibrary.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace pulse {

// The answers of one fetch, filled by the library's callbacks.
struct FetchState {
    // Told of each answer, so that a long reply is not taken for silence.
    Connection* Link = nullptr;
    // The snapshot being filled. It belongs to the caller of Fetch and may be half filled when the
    // fetch fails.
    Snapshot* Server = nullptr;
    // Requests still unanswered. Fetch sets it to the number of requests and waits for it to reach
    // 0.
    int Pending = 0;
    // One failed list fails the whole fetch, even when the others arrived complete.
    bool Failed = false;

    // A list callback: an entry, or the end of the list (End > 0) or its
    // failure (End < 0).
    bool Entry(int End) {
        // Counted for entries as well as for ends: a server sending many entries slowly is still
        // answering.
        Link->Heard();
        if (End == 0)
            return true;
        // A failure also ends the list, so it falls through to the count below; otherwise Fetch
        // would wait for it until the bound.
        if (End < 0)
            Failed = true;
        // Reached once a list. Three sinks make four calls: three with End 0, then the end, which
        // takes 1 off Pending.
        --Pending;
        return false;
    }
};

namespace {

// The values array has a fixed size and only its first Volume.channels entries count, so a stereo
// volume gives a vector of two.
std::vector<std::uint32_t> ChannelVolumes(const pa_cvolume& Volume) {
    return std::vector<std::uint32_t>(Volume.values, Volume.values + Volume.channels);
}

// Null and empty text are treated alike, because the library may hand over either for a name that
// is not set.
std::string TextOr(const char* Text, const std::string& Otherwise) {
    return Text != nullptr && Text[0] != '\0' ? std::string(Text) : Otherwise;
}

// Takes the first that has text: the application's name, the media name, the stream's own name. A
// stream without an application name but with the media name "Song" is called "Song"; with none of
// the three the name is empty.
std::string StreamName(const pa_proplist* Properties, const char* Name) {
    const char* application = Pulse().pa_proplist_gets(Properties, PA_PROP_APPLICATION_NAME);
    const char* media = Pulse().pa_proplist_gets(Properties, PA_PROP_MEDIA_NAME);
    return TextOr(application, TextOr(media, TextOr(Name, "")));
}

// Unlike the lists, this answer comes in a single call without an end marker, so it counts itself
// off Pending whether it succeeded or not.
void OnServerInfo(pa_context*, const pa_server_info* Info, void* User) {
    auto* state = static_cast<FetchState*>(User);
    state->Link->Heard();
    // No info means that the request failed.
    if (Info == nullptr) {
        state->Failed = true;
    } else {
        state->Server->DefaultSink = TextOr(Info->default_sink_name, "");
        state->Server->DefaultSource = TextOr(Info->default_source_name, "");
    }
    --state->Pending;
}

// Called once for each sink and once more at the end. Info is valid only during the call, so all
// that is kept is copied.
void OnSink(pa_context*, const pa_sink_info* Info, int End, void* User) {
    auto* state = static_cast<FetchState*>(User);
    if (!state->Entry(End) || Info == nullptr)
        return;
    Endpoint sink;
    sink.Index = Info->index;
    sink.Name = TextOr(Info->name, "");
    // A sink without a description is shown under its name.
    sink.Description = TextOr(Info->description, sink.Name);
    sink.Volume = ChannelVolumes(Info->volume);
    sink.Mute = Info->mute != 0;
    state->Server->Sinks.push_back(std::move(sink));
}

// Works as OnSink does, and also marks the monitors.
void OnSource(pa_context*, const pa_source_info* Info, int End, void* User) {
    auto* state = static_cast<FetchState*>(User);
    if (!state->Entry(End) || Info == nullptr)
        return;
    Endpoint source;
    source.Index = Info->index;
    source.Name = TextOr(Info->name, "");
    source.Description = TextOr(Info->description, source.Name);
    source.Volume = ChannelVolumes(Info->volume);
    source.Mute = Info->mute != 0;
    // A monitor records what a sink plays; a real input has no such sink and carries the invalid
    // index here.
    source.IsMonitor = Info->monitor_of_sink != PA_INVALID_INDEX;
    state->Server->Sources.push_back(std::move(source));
}

void OnSinkInput(pa_context*, const pa_sink_input_info* Info, int End, void* User) {
    auto* state = static_cast<FetchState*>(User);
    if (!state->Entry(End) || Info == nullptr)
        return;
    Stream stream;
    stream.Index = Info->index;
    // The index of the sink the stream plays on, which matches Endpoint::Index in the same
    // snapshot.
    stream.Owner = Info->sink;
    stream.Name = StreamName(Info->proplist, Info->name);
    // Some streams carry no volume, and some have one that clients may not set, so the two flags
    // are kept apart.
    stream.HasVolume = Info->has_volume != 0;
    stream.VolumeWritable = Info->volume_writable != 0;
    stream.Volume = ChannelVolumes(Info->volume);
    stream.Mute = Info->mute != 0;
    state->Server->SinkInputs.push_back(std::move(stream));
}

// The recording counterpart of OnSinkInput: the owner is a source.
void OnSourceOutput(pa_context*, const pa_source_output_info* Info, int End, void* User) {
    auto* state = static_cast<FetchState*>(User);
    if (!state->Entry(End) || Info == nullptr)
        return;
    Stream stream;
    stream.Index = Info->index;
    stream.Owner = Info->source;
    stream.Name = StreamName(Info->proplist, Info->name);
    stream.HasVolume = Info->has_volume != 0;
    stream.VolumeWritable = Info->volume_writable != 0;
    stream.Volume = ChannelVolumes(Info->volume);
    stream.Mute = Info->mute != 0;
    state->Server->SourceOutputs.push_back(std::move(stream));
}

// The answer to one change.
struct ChangeState {
    Connection* Link = nullptr;
    // Ends the wait in Apply. Confirmed means something only once this is true.
    bool Answered = false;
    bool Confirmed = false;
};

// A refusal is an answer too: it sets Answered and leaves Confirmed false, and Apply then asks the
// context for the error.
void OnChangeAnswered(pa_context*, int Success, void* User) {
    auto* state = static_cast<ChangeState*>(User);
    state->Link->Heard();
    state->Answered = true;
    state->Confirmed = Success != 0;
}

// Gives up the caller's reference to each operation. One still running is cancelled first, so that
// its callback cannot run later on a state that has left the stack. Null entries are requests that
// were never sent.
void Release(const std::vector<pa_operation*>& Operations) {
    for (pa_operation* operation : Operations)
        if (operation != nullptr) {
            if (Pulse().pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                Pulse().pa_operation_cancel(operation);
            Pulse().pa_operation_unref(operation);
        }
}

// These words go into both the trace and the messages of refused changes, as in "sink_input 12".
const char* KindName(ObjectKind Kind) {
    switch (Kind) {
    case ObjectKind::Sink:
        return "sink";
    case ObjectKind::Source:
        return "source";
    case ObjectKind::SinkInput:
        return "sink_input";
    case ObjectKind::SourceOutput:
        return "source_output";
    }
    return "";
}

// Sends the volume request that fits the kind and returns without waiting. Null means that nothing
// was sent. State must live until the operation is released, which Finish does.
pa_operation* SetVolume(pa_context* Context, ObjectRef Target, const pa_cvolume& Volume,
                        ChangeState& State) {
    switch (Target.Kind) {
    case ObjectKind::Sink:
        return Pulse().pa_context_set_sink_volume_by_index(Context, Target.Index, &Volume,
                                                           OnChangeAnswered, &State);
    case ObjectKind::Source:
        return Pulse().pa_context_set_source_volume_by_index(Context, Target.Index, &Volume,
                                                             OnChangeAnswered, &State);
    case ObjectKind::SinkInput:
        return Pulse().pa_context_set_sink_input_volume(Context, Target.Index, &Volume,
                                                        OnChangeAnswered, &State);
    case ObjectKind::SourceOutput:
        return Pulse().pa_context_set_source_output_volume(Context, Target.Index, &Volume,
                                                           OnChangeAnswered, &State);
    }
    return nullptr;
}

// The same contract as SetVolume, for the mute switch.
pa_operation* SetMute(pa_context* Context, ObjectRef Target, bool Mute, ChangeState& State) {
    const int mute = Mute ? 1 : 0;
    switch (Target.Kind) {
    case ObjectKind::Sink:
        return Pulse().pa_context_set_sink_mute_by_index(Context, Target.Index, mute,
                                                         OnChangeAnswered, &State);
    case ObjectKind::Source:
        return Pulse().pa_context_set_source_mute_by_index(Context, Target.Index, mute,
                                                           OnChangeAnswered, &State);
    case ObjectKind::SinkInput:
        return Pulse().pa_context_set_sink_input_mute(Context, Target.Index, mute, OnChangeAnswered,
                                                      &State);
    case ObjectKind::SourceOutput:
        return Pulse().pa_context_set_source_output_mute(Context, Target.Index, mute,
                                                         OnChangeAnswered, &State);
    }
    return nullptr;
}

} // namespace

Connection::Connection(Clock::duration Bound) : Bound(Bound) {
    // Without the variable TracePath stays empty, which turns Trace off.
    if (const char* trace = std::getenv("GAINWRIGHT_TRACE"); trace != nullptr)
        TracePath = trace;
}

Connection::~Connection() {
    Following.reset();
    Disconnect();
}

// An earlier follower is replaced. When the new one cannot start, none is kept and the caller is
// told.
bool Connection::Follow(std::function<void(tree::TChange)> Notify) {
    Following = std::make_unique<Follower>(std::move(Notify));
    if (Following->Start())
        return true;
    Following.reset();
    return false;
}

void Connection::Renew() {
    // Nothing of the server seen before is used: a connection found
    // dropped by the fetch is made again once, as before a first fetch.
    Persisted = true;
    // Allows Fetch its one reconnection again.
    Fetched = false;
    // A working connection is kept; only a missing or given-up one is made anew.
    if (Context != nullptr && FProblem.empty())
        return;
    Disconnect();
    FProblem.clear();
    Refusal.clear();
    // The result is not needed here: a failure stays in FProblem, and the next fetch reports it.
    Connect(true);
}

// The context goes first, since it was made on the loop and still uses it. The pointers are
// cleared, so a second call does nothing. FProblem is left alone, so the reason outlives the
// connection.
void Connection::Disconnect() {
    if (Context != nullptr) {
        Pulse().pa_context_disconnect(Context);
        Pulse().pa_context_unref(Context);
        Context = nullptr;
    }
    if (Loop != nullptr) {
        Pulse().pa_mainloop_free(Loop);
        Loop = nullptr;
    }
}

// The first reason stands, because later failures are mostly consequences of it.
void Connection::GiveUp(const std::string& Reason) {
    if (FProblem.empty())
        FProblem = Reason;
}

// Opens, appends and closes for each line, so the lines are in the file even if the run ends
// abruptly. A file that cannot be opened is passed over. A line reads "pulse: set_mute sink 3 1".
void Connection::Trace(const std::string& Request) const {
    if (TracePath.empty())
        return;
    if (std::FILE* file = std::fopen(TracePath.c_str(), "ab")) {
        std::fprintf(file, "pulse: %s\n", Request.c_str());
        std::fclose(file);
    }
}

std::string Connection::BoundText() const {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Bound).count();
    // Whole seconds are said as such: 5000 ms gives "5 s", 1500 ms gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Runs the main loop until Done holds. False always leaves a reason in FProblem. The bound limits
// silence, not the whole wait: each round in which HeardCount has moved starts it again. Needs a
// context and a loop.
template <class TDone> bool Connection::WaitFor(TDone Done) {
    std::size_t heard = HeardCount;
    Clock::time_point deadline = Clock::now() + Bound;
    for (;;) {
        if (!FProblem.empty())
            return false;
        // Tested before the context's state and the clock, so an answer that came in the last
        // round still counts.
        if (Done())
            return true;
        const pa_context_state_t state = Pulse().pa_context_get_state(Context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            GiveUp(Pulse().pa_strerror(Pulse().pa_context_errno(Context)));
            return false;
        }
        const Clock::time_point now = Clock::now();
        // A server that is still answering is given the bound afresh.
        if (HeardCount != heard) {
            heard = HeardCount;
            deadline = now + Bound;
        }
        if (now >= deadline) {
            GiveUp("timed out after " + BoundText());
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        // The timeout is in microseconds. The cast cuts fractions off, so 1 is added: with 0.4
        // left the poll waits 1 rather than spinning on 0. The cap keeps the value within an int;
        // a longer wait just takes more rounds.
        const int timeout = static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
        if (Pulse().pa_mainloop_prepare(Loop, timeout) < 0 || Pulse().pa_mainloop_poll(Loop) < 0 ||
            Pulse().pa_mainloop_dispatch(Loop) < 0) {
            GiveUp("the client main loop failed");
            return false;
        }
    }
}

// Takes over the started operations, waits for Done and releases them whatever the outcome. True
// means that Done held; false with an empty FProblem means that a request was not sent although
// the connection still works.
template <class TDone>
bool Connection::Finish(const std::vector<pa_operation*>& Started, TDone Done) {
    // One wait a round trip, in the trace.
    Trace("wait");
    // One null operation is enough to skip the wait: its callback would never come.
    bool sent = true;
    for (pa_operation* operation : Started)
        sent = sent && operation != nullptr;
    // A request that could not even be sent: the connection is broken.
    if (!sent && Pulse().pa_context_get_state(Context) != PA_CONTEXT_READY)
        GiveUp(Pulse().pa_strerror(Pulse().pa_context_errno(Context)));
    const bool done = sent && WaitFor(Done);
    // Every operation ends here: no callback can reach the caller's state
    // afterwards.
    Release(Started);
    // Comes after the release, so the operations are finished with before their context goes.
    if (!FProblem.empty())
        Disconnect();
    return done;
}

namespace {

// Between two tries: a restart of the server takes a moment.
constexpr std::chrono::milliseconds RetryPause{50};

} // namespace

// Tries once, or again and again within the bound when Persist is set. When it returns false,
// FProblem holds the reason. With a bound of 5 s and a try failing at 4.98 s, it sleeps 20 ms
// instead of 50 and makes its last try at 5 s.
bool Connection::Connect(bool Persist) {
    Persisted = Persist;
    const Clock::time_point deadline = Clock::now() + Bound;
    // Also limits how long FetchStarted waits for a starting server's devices.
    ConnectEnd = deadline;
    Waited = false;
    for (;;) {
        if (ConnectOnce())
            return true;
        // A failed try is the sign of a server that is just starting; StillStarting relies on it.
        Waited = true;
        // A server that took the connection and then said nothing for the
        // bound is stopped, not restarting.
        if (!Persist || TimedOut())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            // The last try's own error is kept aside, because FProblem takes the timeout text that
            // TimedOut looks for. Silence then gives both.
            Refusal = FProblem;
            FProblem = "timed out after " + BoundText();
            return false;
        }
        // The last try is made at the bound itself, so a run always tries
        // for the whole of it.
        std::this_thread::sleep_for(std::min<Clock::duration>(RetryPause, deadline - now));
        // With the old reason left in place, WaitFor would end the next try at once.
        FProblem.clear();
    }
}

// One try, from a new loop to a ready context. Expects no connection and an empty FProblem; a
// failure leaves neither loop nor context behind.
bool Connection::ConnectOnce() {
    std::string unloaded;
    if (!OpenLibrary(unloaded)) {
        GiveUp(unloaded);
        return false;
    }
    Loop = Pulse().pa_mainloop_new();
    if (Loop == nullptr) {
        GiveUp("no client main loop");
        return false;
    }
    Context = NewContext(Loop);
    if (Context == nullptr) {
        GiveUp("no client context");
        Disconnect();
        return false;
    }
    Trace("connect");
    // The null server name leaves the choice to the library's defaults, and the flag keeps it from
    // starting a server of its own. A negative result is an immediate failure; otherwise the wait
    // below decides.
    if (Pulse().pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        GiveUp(Pulse().pa_strerror(Pulse().pa_context_errno(Context)));
        Disconnect();
        return false;
    }
    const bool ready = WaitFor([this] {
        const pa_context_state_t state = Pulse().pa_context_get_state(Context);
        // Past the socket's connecting, the server is there: what follows
        // is the server's own answer.
        FReached = FReached || state == PA_CONTEXT_AUTHORIZING ||
                   state == PA_CONTEXT_SETTING_NAME || state == PA_CONTEXT_READY;
        return state == PA_CONTEXT_READY;
    });
    // WaitFor only records the reason, so the half-made connection is taken down here.
    if (!ready)
        Disconnect();
    return ready;
}

namespace {

using TRequests = std::vector<Connection::TListRequest>;

// The defaults and the devices.
const TRequests& DeviceRequests() {
    // Built once and shared. Each entry pairs the name for the trace with the call that sends the
    // request.
    static const TRequests requests = {
        {"get_server_info",
         [](pa_context* Context, FetchState& State) {
             return Pulse().pa_context_get_server_info(Context, OnServerInfo, &State);
         }},
        {"get_sink_info_list",
         [](pa_context* Context, FetchState& State) {
             return Pulse().pa_context_get_sink_info_list(Context, OnSink, &State);
         }},
        {"get_source_info_list",
         [](pa_context* Context, FetchState& State) {
             return Pulse().pa_context_get_source_info_list(Context, OnSource, &State);
         }},
    };
    return requests;
}

// The playback and recording streams.
const TRequests& StreamRequests() {
    static const TRequests requests = {
        {"get_sink_input_info_list",
         [](pa_context* Context, FetchState& State) {
             return Pulse().pa_context_get_sink_input_info_list(Context, OnSinkInput, &State);
         }},
        {"get_source_output_info_list",
         [](pa_context* Context, FetchState& State) {
             return Pulse().pa_context_get_source_output_info_list(Context, OnSourceOutput, &State);
         }},
    };
    return requests;
}

} // namespace

// True only when this connection needed more than one try, its time is not over and the named
// default sink is not in the list. A server that answered at the first try is never waited for,
// even if it has no sinks.
bool Connection::StillStarting(const Snapshot& Server) const {
    if (!Waited || Clock::now() >= ConnectEnd)
        return false;
    for (const Endpoint& sink : Server.Sinks)
        if (!Server.DefaultSink.empty() && sink.Name == Server.DefaultSink)
            return false;
    return true;
}

// Fetch for lists that include the devices, repeated while StillStarting says so. When the time
// runs out, the last list is taken as it is, with or without a default sink, and that counts as
// success.
bool Connection::FetchStarted(Snapshot& Into, std::string& Problem, const char* What,
                              const std::vector<TListRequest>& Requests) {
    if (!Fetch(Into, Problem, What, Requests))
        return false;
    // A server just started takes clients before it has its devices
    // (pipewire-pulse before it has found PipeWire's sinks): a SET by number
    // would find no default sink. It is looked at again until it has one,
    // only while it is starting.
    while (StillStarting(Into)) {
        // If the end has passed since the check, the duration is negative and the sleep returns at
        // once.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(RetryPause, ConnectEnd - Clock::now()));
        // The callbacks append, so a second fetch into the same snapshot would list every device
        // twice.
        Into = Snapshot{};
        if (!Fetch(Into, Problem, What, Requests))
            return false;
    }
    return true;
}

bool Connection::FetchDevices(Snapshot& Server, std::string& Problem) {
    // Filled apart, so that a failed fetch leaves the caller's snapshot as it was.
    Snapshot fresh;
    if (!FetchStarted(fresh, Problem, "devices", DeviceRequests()))
        return false;
    // Replaces the whole snapshot, so streams fetched earlier are dropped with the old devices.
    Server = std::move(fresh);
    return true;
}

bool Connection::FetchStreams(Snapshot& Server, std::string& Problem) {
    Snapshot fresh;
    if (!Fetch(fresh, Problem, "streams", StreamRequests()))
        return false;
    // Only the streams are replaced; the devices and defaults in the snapshot stay.
    Server.SinkInputs = std::move(fresh.SinkInputs);
    Server.SourceOutputs = std::move(fresh.SourceOutputs);
    return true;
}

bool Connection::FetchEverything(Snapshot& Server, std::string& Problem) {
    TRequests requests = DeviceRequests();
    // Appended to a copy of the device requests, so that all five go out in one round trip.
    requests.insert(requests.end(), StreamRequests().begin(), StreamRequests().end());
    Snapshot fresh;
    if (!FetchStarted(fresh, Problem, "devices and streams", requests))
        return false;
    Server = std::move(fresh);
    return true;
}

// Sends all the requests, waits for every list to end and reconnects at most once. Into must come
// in empty, and is of use only when this returns true.
bool Connection::Fetch(Snapshot& Into, std::string& Problem, const char* What,
                       const std::vector<TListRequest>& Requests) {
    if (!FProblem.empty() || Context == nullptr) {
        Problem = Silence();
        return false;
    }
    FetchState state;
    state.Link = this;
    state.Server = &Into;
    // All requests go out at once: one round trip for all the lists.
    std::vector<pa_operation*> operations;
    for (const TListRequest& request : Requests) {
        Trace(request.Name);
        // May be null when the request cannot be sent; Finish checks for that.
        operations.push_back(request.Send(Context, state));
    }
    // Can be set after sending, because no callback runs before Finish dispatches the loop.
    state.Pending = static_cast<int>(operations.size());
    if (Finish(operations, [&state] { return state.Pending == 0; }) && !state.Failed) {
        Fetched = true;
        return true;
    }
    // A connection that dropped before the server listed anything (a
    // server restarting just then) is made again, once, and the lists asked
    // of the new one: nothing of the old server was used.
    if (Persisted && !Fetched && !FProblem.empty() && !TimedOut()) {
        // Set before the retry, so the nested Fetch cannot retry again.
        Fetched = true;
        Disconnect();
        FProblem.clear();
        Into = Snapshot{};
        if (Connect(true)) {
            // Connect clears this when its first try succeeds, yet the server has just dropped a
            // connection. Setting it lets FetchStarted wait for the devices.
            Waited = true;
            return Fetch(Into, Problem, What, Requests);
        }
    }
    // An empty FProblem means that the connection still works and only a list failed, so the
    // message names what was asked for.
    Problem =
        FProblem.empty() ? std::string("the sound server did not list its ") + What : Silence();
    return false;
}

// Words the reason in FProblem for the user. After a series of refused tries it reads like "the
// sound server did not answer within 5 s (Connection refused)".
std::string Connection::Silence() const {
    if (!TimedOut())
        return "the sound server stopped answering (" + FProblem + ")";
    return "the sound server did not answer within " + BoundText() +
           (Refusal.empty() ? "" : " (" + Refusal + ")");
}

bool Connection::TimedOut() const {
    // Tests the start of the text only. The messages set in WaitFor and Connect must keep
    // beginning with these words, since retries and the wording of refusals depend on them.
    return FProblem.rfind("timed out", 0) == 0;
}

// Sends one change and waits for the server's answer. It never reconnects or sends again, since a
// change that was sent may already have taken effect.
tree::TResult Connection::Apply(const Change& Wanted) {
    if (!FProblem.empty() || Context == nullptr)
        return tree::TResult::Refused(Silence());
    ChangeState state;
    state.Link = this;
    pa_operation* operation = nullptr;
    const std::string target =
        std::string(KindName(Wanted.Target.Kind)) + " " + std::to_string(Wanted.Target.Index);
    switch (Wanted.What) {
    case Change::Kind::Volume: {
        // The volume structure has a fixed number of channel slots. No channels, or more than fit,
        // is refused before anything is sent, which also keeps the cast below within its byte.
        if (Wanted.Volume.empty() || Wanted.Volume.size() > PA_CHANNELS_MAX)
            return tree::TResult::Refused();
        pa_cvolume volume{};
        volume.channels = static_cast<std::uint8_t>(Wanted.Volume.size());
        std::string values;
        for (std::size_t c = 0; c < Wanted.Volume.size(); ++c) {
            // Capped at the highest volume the library accepts; a larger value becomes that
            // maximum instead of failing the change.
            volume.values[c] = std::min<std::uint32_t>(Wanted.Volume[c], PA_VOLUME_MAX);
            values += ' ';
            values += std::to_string(volume.values[c]);
        }
        Trace("set_volume " + target + values);
        operation = SetVolume(Context, Wanted.Target, volume, state);
        break;
    }
    case Change::Kind::Mute:
        Trace("set_mute " + target + (Wanted.Mute ? " 1" : " 0"));
        operation = SetMute(Context, Wanted.Target, Wanted.Mute, state);
        break;
    case Change::Kind::Default:
        // Any kind other than Sink sets the default source.
        if (Wanted.DefaultKind == ObjectKind::Sink) {
            Trace("set_default_sink " + Wanted.DefaultName);
            operation = Pulse().pa_context_set_default_sink(Context, Wanted.DefaultName.c_str(),
                                                            OnChangeAnswered, &state);
        } else {
            Trace("set_default_source " + Wanted.DefaultName);
            operation = Pulse().pa_context_set_default_source(Context, Wanted.DefaultName.c_str(),
                                                              OnChangeAnswered, &state);
        }
        break;
    }
    if (Finish({operation}, [&state] { return state.Answered; })) {
        if (state.Confirmed)
            return tree::TResult::Confirmed();
        // The server says why: most often the object went away since the
        // look (a sink unplugged, a stream ended).
        const int error = Pulse().pa_context_errno(Context);
        // A default is chosen by name and the other changes by index, so the message names the
        // object in the way it was asked for.
        const std::string object =
            Wanted.What == Change::Kind::Default
                ? std::string(KindName(Wanted.DefaultKind)) + " " + Wanted.DefaultName
                : target;
        if (error == PA_ERR_NOENTITY)
            return tree::TResult::Refused("the sound server has no " + object +
                                          " any more: it was removed");
        const std::string change = Wanted.What == Change::Kind::Default
                                       ? "to make " + object + " the default"
                                       : "the change of " + object;
        return tree::TResult::Refused("the sound server refused " + change + " (" +
                                      Pulse().pa_strerror(error) + ")");
    }
    // The request was sent but not answered in time, so the server may still carry it out.
    if (TimedOut())
        return tree::TResult::Refused(Silence() + "; the change may still take effect");
    // A request sent on a connection that then dropped may have reached the
    // server before it went: not known to be refused.
    if (operation != nullptr)
        return tree::TResult::Refused(Silence() + "; the change may have taken effect");
    // Nothing was sent, so the message does not warn of a late effect.
    return tree::TResult::Refused(Silence());
}

} // namespace pulse
