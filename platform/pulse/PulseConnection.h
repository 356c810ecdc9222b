// The pulse backend's one connection to the sound server: made without
// starting a server, driven by a plain main loop that this thread iterates
// itself, and bounded: a wait for the server ends when the server has said
// nothing for the bound, and the connection is then given up. A server that
// keeps answering is waited for, however much it has to say.
//
// With GAINWRIGHT_TRACE set to a path, every request sent to the server is
// appended to that file as one line "pulse: <request>", and every wait for
// the answers of the requests before it as "pulse: wait".
#pragma once

#include "PulseSource.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace pulse {

struct FetchState;
class Follower;

class Connection : public TServer {
public:
    using Clock = std::chrono::steady_clock;

    // Bound: the longest the server may stay silent during one wait.
    explicit Connection(Clock::duration Bound);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to the server the environment names (PULSE_SERVER, else the
    // user's socket). False, with Problem() set, when none answers in time.
    // With Persist, a connection refused or dropped before the server
    // answered (a server that is restarting) is tried again until the bound
    // has passed.
    bool Connect(bool Persist = false);
    // Whether a server took the connection, even if it then said nothing
    // (a server that is stopped): there is a server, not answering.
    bool Reached() const { return FReached; }

    bool FetchDevices(Snapshot& Server, std::string& Problem) override;
    bool FetchStreams(Snapshot& Server, std::string& Problem) override;
    bool FetchEverything(Snapshot& Server, std::string& Problem) override;
    // Confirmed only when the server confirmed the change.
    tree::TResult Apply(const Change& Wanted) override;
    // Follows the server on a connection of its own (PulseFollower.h).
    bool Follow(std::function<void(tree::TChange)> Notify) override;
    // The next fetch is a new one: a connection that dropped since the last
    // (a server that went, or restarted) is made again, trying for the
    // bound, as at the start of a run that found a server.
    void Renew() override;

    // Why the connection was given up; empty while it is usable.
    const std::string& Problem() const { return FProblem; }

    // Counts what the server says, so that a wait knows the server is alive.
    void Heard() { ++HeardCount; }

    // One list request: its name for the trace, and how to send it.
    struct TListRequest {
        const char* Name;
        pa_operation* (*Send)(pa_context* Context, FetchState& State);
    };

private:
    // Iterates the main loop until Done(); false (and the connection given
    // up) when the server stayed silent for the bound or the connection
    // broke.
    template <class TDone> bool WaitFor(TDone Done);
    // Sends the requests Started began and waits for Done.
    template <class TDone> bool Finish(const std::vector<pa_operation*>& Started, TDone Done);
    // Sends Requests at once and waits for every answer, filling Into.
    bool Fetch(Snapshot& Into, std::string& Problem, const char* What,
               const std::vector<TListRequest>& Requests);
    // Fetch, and where the server was starting when the run came (its first
    // connection refused or dropped) and has no default sink yet, fetch again
    // until it has one or the bound of its connection has passed.
    bool FetchStarted(Snapshot& Into, std::string& Problem, const char* What,
                      const std::vector<TListRequest>& Requests);
    // Whether Server is a server still starting: one that was waited for,
    // with no default sink among its sinks, within the bound of its
    // connection.
    bool StillStarting(const Snapshot& Server) const;
    // One try at the connection, within the bound.
    bool ConnectOnce();
    void Trace(const std::string& Request) const;
    void GiveUp(const std::string& Reason);
    void Disconnect();
    std::string BoundText() const;
    // The connection was given up because the server said nothing.
    bool TimedOut() const;
    // Why the connection was given up, as the run says it.
    std::string Silence() const;

    Clock::duration Bound;
    std::string TracePath;
    std::size_t HeardCount = 0;
    pa_mainloop* Loop = nullptr;
    pa_context* Context = nullptr;
    std::string FProblem;
    // Why the last try at the connection failed, when the tries went on
    // until the bound passed.
    std::string Refusal;
    bool FReached = false;
    // The connection was made only after a try that failed: a server that
    // was starting. The bound of its connection ends at ConnectEnd.
    bool Waited = false;
    Clock::time_point ConnectEnd;
    bool Persisted = false; // the connection was made with Persist
    bool Fetched = false;   // a fetch has been answered
    std::unique_ptr<Follower> Following;
};

} // namespace pulse
