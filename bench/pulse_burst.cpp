// A slider dragged by another program: sets a sink's volume Count times,
// spread evenly over Spread milliseconds, every value another one, and ends
// at Final percent, waiting for the server to confirm the last. Prints
// nothing; fails when the server refuses a change.
//
//   pulse_burst SINK COUNT SPREAD_MS FINAL_PERCENT
#include "pulse_floor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void OnSet(pa_context*, int Success, void* Data) {
    auto* client = static_cast<FloorClient*>(Data);
    if (Success)
        client->Answered();
    else
        client->Refused();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: pulse_burst SINK COUNT SPREAD_MS FINAL_PERCENT\n");
        return 2;
    }
    const char* sink = argv[1];
    const long count = std::atol(argv[2]);
    const long spread = std::atol(argv[3]);
    const long final = std::atol(argv[4]);
    FloorClient client("pulse_burst");
    if (!client.Connect())
        return 1;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        // 10% to 89% (a final value above them is a change too).
        const long percent = i + 1 == count ? final : 10 + (i % 80);
        pa_cvolume volume;
        pa_cvolume_set(&volume, 2, static_cast<pa_volume_t>(PA_VOLUME_NORM * percent / 100));
        client.Sent(
            pa_context_set_sink_volume_by_name(client.Context(), sink, &volume, OnSet, &client));
        // What has come is taken as it comes; the sends keep their pace.
        if (!client.Wait())
            return 1;
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(spread * 1000 * (i + 1) / std::max(count, 1L)));
    }
    return client.Wait() ? 0 : 1;
}
