// The connection the bench's clients share: libpulse's plain main loop,
// iterated by this thread, a server that is never started on the client's
// behalf, and a wait that ends when every answer asked for has come or the
// connection broke. Nothing in it does more than any client of the server
// must.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdio>

class FloorClient {
public:
    explicit FloorClient(const char* Name)
        : FLoop(pa_mainloop_new()), FContext(pa_context_new(pa_mainloop_get_api(FLoop), Name)) {}
    ~FloorClient() {
        pa_context_disconnect(FContext);
        pa_context_unref(FContext);
        pa_mainloop_free(FLoop);
    }
    FloorClient(const FloorClient&) = delete;
    FloorClient& operator=(const FloorClient&) = delete;

    pa_context* Context() { return FContext; }

    // Connects to the server the environment names (PULSE_SERVER, else the
    // user's socket).
    bool Connect() {
        if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Failed("connect");
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(FContext);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                return Failed("connect");
            if (pa_mainloop_iterate(FLoop, 1, nullptr) < 0)
                return Failed("main loop");
        }
    }

    // Keeps the answer to a request just made to be waited for; a request
    // that could not be made fails the wait.
    void Sent(pa_operation* Operation) {
        if (Operation == nullptr) {
            FRefused = true;
            return;
        }
        Expect();
        pa_operation_unref(Operation);
    }
    // One answer more to wait for, from a callback set up by the caller.
    void Expect() { ++FPending; }
    // The last callback of a request: its answer is complete.
    void Answered() { --FPending; }
    // The server could not serve a request.
    void Refused() {
        FRefused = true;
        --FPending;
    }

    // Waits until every answer asked for has come: the requests made since
    // the last wait go out together at its first iteration.
    bool Wait() {
        while (FPending > 0 && !FRefused) {
            if (pa_context_get_state(FContext) != PA_CONTEXT_READY)
                return Failed("wait");
            if (pa_mainloop_iterate(FLoop, 1, nullptr) < 0)
                return Failed("main loop");
        }
        return !FRefused || Failed("request");
    }

    // Serves the callbacks until the connection ends; its status is 1.
    int Run() {
        pa_context_set_state_callback(
            FContext,
            [](pa_context* Context, void* Loop) {
                if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(Context)))
                    pa_mainloop_quit(static_cast<pa_mainloop*>(Loop), 1);
            },
            FLoop);
        int result = 1;
        pa_mainloop_run(FLoop, &result);
        return result;
    }

    bool Failed(const char* Step) {
        std::fprintf(stderr, "%s: %s\n", Step, pa_strerror(pa_context_errno(FContext)));
        return false;
    }

private:
    pa_mainloop* FLoop;
    pa_context* FContext;
    int FPending = 0;
    bool FRefused = false;
};
