// The pulse backend's one connection to the sound server: made without
// starting a server, driven by a plain main loop that this thread iterates
// itself, and bounded: every wait ends at the run's deadline, after which the
// connection is given up.
#pragma once

#include "PulseModel.h"

#include <chrono>
#include <string>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace pulse {

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    // Budget: the whole time this connection may spend waiting for the
    // server, from the start of Connect.
    explicit Connection(Clock::duration Budget);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to the server the environment names (PULSE_SERVER, else the
    // user's socket). False, with Problem() set, when none answers in time.
    bool Connect();

    // A fresh look at the server's objects. False when the connection is
    // given up (Problem() set) or a query failed.
    bool Fetch(Snapshot& Server);

    // Asks the server for the change and waits for its answer: true only
    // when the server confirmed it.
    bool Apply(const Change& Wanted);

    // Why the connection was given up; empty while it is usable.
    const std::string& Problem() const { return FProblem; }

private:
    // Iterates the main loop until Done() or the deadline; false (and the
    // connection given up) when the deadline passed or the connection broke.
    template <class TDone> bool WaitFor(TDone Done);
    // Waits for an operation that Started just began, ending it on failure.
    template <class TDone> bool Finish(pa_operation* Started, TDone Done);
    void GiveUp(const std::string& Reason);
    void Disconnect();

    Clock::duration Budget;
    Clock::time_point Deadline;
    pa_mainloop* Loop = nullptr;
    pa_context* Context = nullptr;
    std::string FProblem;
};

} // namespace pulse
