// Following a PulseAudio (or pipewire-pulse) server: a connection of its own,
// subscribed to the server's sinks, sources, streams, cards and defaults, on a
// thread of its own that runs its own client main loop. The thread sleeps in
// poll(2) while nothing changes: no timer runs while the server answers.
//
// What it tells:
// - a volume or a mute of a sink, source or stream as a state change, and
//   anything coming or going, the defaults and the cards as a shape change;
//   the events of one read of the socket give one notice;
// - a shape change once the subscription is in place, so that a look then
//   covers whatever changed before it;
// - a shape change when the server goes away (once), and again when it
//   answers after that. In between, the connection is tried again after
//   growing pauses (100 ms, doubled up to 1 s): the server may be named by
//   PULSE_SERVER (another socket, a TCP address), and a socket file says
//   nothing of a server answering (a killed PulseAudio leaves its socket
//   behind), so only a connection tells that it is back.
#pragma once

#include "../tree/DeviceTree.h"

#include <chrono>
#include <functional>
#include <thread>

struct pa_context;
struct pa_defer_event;
struct pa_io_event;
struct pa_mainloop;
struct pa_time_event;

namespace pulse {

class Follower {
public:
    using TNotify = std::function<void(tree::TChange)>;

    // Notify is called on the follower's thread.
    explicit Follower(TNotify Notify);
    // Stops the thread and closes its connection.
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Starts the thread; false when the client library has no main loop
    // for it.
    bool Start();

    // The pauses between two tries at a server that has gone.
    static constexpr std::chrono::milliseconds FirstPause{100};
    static constexpr std::chrono::milliseconds LongestPause{1000};

    // The library's callbacks, on the follower's thread.
    void StateChanged();
    void Subscribed(bool Success);
    void Event(unsigned Type);
    void Flush();
    void TryAgain();
    void Stop();

private:
    void Connect();
    void Lost();
    void DropContext();

    TNotify Notify;
    pa_mainloop* Loop = nullptr;
    pa_context* Context = nullptr;
    pa_defer_event* Pending = nullptr; // the notice of the events read
    pa_time_event* Retry = nullptr;
    pa_io_event* Stopping = nullptr;
    int StopPipe[2] = {-1, -1};
    bool Answering = false; // subscribed, since the last loss
    bool Waiting = false;   // a try is due after a pause
    bool ShapeSeen = false; // among the events read
    std::chrono::milliseconds Pause = FirstPause;
    std::thread Thread;
};

} // namespace pulse
