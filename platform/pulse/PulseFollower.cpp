/*
 * Runs one libpulse main loop on its own thread and turns connection states and subscription
 * events into Notify calls. Start prepares the loop, its events and the stop pipe before the
 * thread exists; after that the callbacks touch the shared flags on that thread alone, so they
 * take no lock. Connect leads through StateChanged to Subscribed, and from then on Event marks and
 * Flush reports. A failure goes through Lost, a timed pause and TryAgain back to Connect.
 */
#include "PulseFollower.h"

#include "PulseLibrary.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace pulse {

namespace {

constexpr auto Watched = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
    PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD);

// User is the Follower given at registration. It outlives these callbacks because the destructor
// joins the thread before members go.
Follower& Of(void* User) {
    return *static_cast<Follower*>(User);
}

void OnState(pa_context*, void* User) {
    Of(User).StateChanged();
}

void OnSubscribed(pa_context*, int Success, void* User) {
    Of(User).Subscribed(Success != 0);
}

void OnEvent(pa_context*, pa_subscription_event_type_t Type, std::uint32_t, void* User) {
    Of(User).Event(static_cast<unsigned>(Type));
}

void OnPending(pa_mainloop_api*, pa_defer_event*, void* User) {
    Of(User).Flush();
}

void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* User) {
    Of(User).TryAgain();
}

void OnStop(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* User) {
    Of(User).Stop();
}

} // namespace

Follower::Follower(TNotify Notify) : Notify(std::move(Notify)) {}

Follower::~Follower() {
    if (Thread.joinable()) {
        const char stop = 's';
        // The loop's own wakeup is lost when it comes before the loop polls;
        // a byte in the pipe is not.
        while (write(StopPipe[1], &stop, 1) < 0 && errno == EINTR) {
        }
        Thread.join();
    }
    // Freed only after the join, as the thread runs this loop until then; the events made through
    // its api go with it.
    if (Loop != nullptr)
        Pulse().pa_mainloop_free(Loop);
    for (int fd : StopPipe)
        if (fd >= 0)
            close(fd);
}

bool Follower::Start() {
    Loop = Pulse().pa_mainloop_new();
    if (Loop == nullptr || pipe2(StopPipe, O_CLOEXEC) != 0)
        return false;
    pa_mainloop_api* api = Pulse().pa_mainloop_get_api(Loop);
    Stopping = api->io_new(api, StopPipe[0], PA_IO_EVENT_INPUT, OnStop, this);
    Pending = api->defer_new(api, OnPending, this);
    // A new defer event starts enabled, and would send a notice before anything had happened.
    api->defer_enable(Pending, 0);
    Retry = api->time_new(api, nullptr, OnRetry, this);
    Thread = std::thread([this] {
        Connect();
        Pulse().pa_mainloop_run(Loop, nullptr);
        DropContext();
    });
    return true;
}

void Follower::Connect() {
    Context = NewContext(Loop);
    if (Context == nullptr) {
        Lost();
        return;
    }
    Pulse().pa_context_set_state_callback(Context, OnState, this);
    if (Pulse().pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        Lost();
}

void Follower::DropContext() {
    if (Context == nullptr)
        return;
    // Callbacks are cleared first: disconnecting ends the context, and StateChanged would
    // otherwise take that for a loss and schedule a retry.
    Pulse().pa_context_set_state_callback(Context, nullptr, nullptr);
    Pulse().pa_context_set_subscribe_callback(Context, nullptr, nullptr);
    Pulse().pa_context_disconnect(Context);
    Pulse().pa_context_unref(Context);
    Context = nullptr;
}

void Follower::StateChanged() {
    switch (Pulse().pa_context_get_state(Context)) {
    case PA_CONTEXT_READY: {
        Pulse().pa_context_set_subscribe_callback(Context, OnEvent, this);
        pa_operation* operation =
            Pulse().pa_context_subscribe(Context, Watched, OnSubscribed, this);
        if (operation == nullptr)
            Lost();
        else
            Pulse().pa_operation_unref(operation);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        Lost();
        break;
    default:
        break;
    }
}

void Follower::Subscribed(bool Success) {
    if (!Success) {
        // The context then ends, and is tried again.
        Pulse().pa_context_disconnect(Context);
        return;
    }
    Answering = true;
    // The pause shrinks back only here, so a server that accepts connections but refuses the
    // subscription is still tried at growing intervals.
    Pause = FirstPause;
    Notify(tree::TChange::Shape);
}

void Follower::Event(unsigned Type) {
    const unsigned facility = Type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = Type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A change of a sink, source or stream is most often its volume or mute;
    // a name change comes the same way, and the look after it shows it.
    const bool state = kind == PA_SUBSCRIPTION_EVENT_CHANGE &&
                       facility != PA_SUBSCRIPTION_EVENT_SERVER &&
                       facility != PA_SUBSCRIPTION_EVENT_CARD;
    // Sticky until Flush: a volume change followed by a new sink gives one Shape notice, not a
    // State one.
    ShapeSeen = ShapeSeen || !state;
    pa_mainloop_api* api = Pulse().pa_mainloop_get_api(Loop);
    api->defer_enable(Pending, 1);
}

void Follower::Flush() {
    pa_mainloop_api* api = Pulse().pa_mainloop_get_api(Loop);
    // An enabled defer event fires on each loop iteration, so leaving it on would repeat the
    // notice and keep the thread from sleeping.
    api->defer_enable(Pending, 0);
    const tree::TChange change = ShapeSeen ? tree::TChange::Shape : tree::TChange::State;
    ShapeSeen = false;
    Notify(change);
}

// May be reached twice for one failure, from the state callback and from Connect; Waiting lets
// only the first schedule a try. The dead context stays until TryAgain drops it.
void Follower::Lost() {
    if (Waiting)
        return;
    Waiting = true;
    if (Answering) {
        // The server has gone: told once, however long it stays away.
        Answering = false;
        Notify(tree::TChange::Shape);
    }
    timeval due{};
    gettimeofday(&due, nullptr);
    // Carries into seconds: 950000 µs plus a 100 ms pause is 1050000, so one second more and 50000
    // µs.
    const long long micros = due.tv_usec + std::chrono::microseconds(Pause).count();
    due.tv_sec += static_cast<time_t>(micros / 1000000);
    due.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    Pause = std::min(Pause * 2, LongestPause);
    pa_mainloop_api* api = Pulse().pa_mainloop_get_api(Loop);
    api->time_restart(Retry, &due);
}

void Follower::TryAgain() {
    pa_mainloop_api* api = Pulse().pa_mainloop_get_api(Loop);
    api->time_restart(Retry, nullptr);
    // Cleared before Connect, whose failure could otherwise not schedule the next try.
    Waiting = false;
    DropContext();
    Connect();
}

void Follower::Stop() {
    Pulse().pa_mainloop_quit(Loop, 0);
}

} // namespace pulse
