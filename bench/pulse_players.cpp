// Plays silence, without end, on one stream for each sink named on the
// command line, all in one connection (a PulseAudio server takes some 60
// clients at once: far fewer than the streams bench/pulse.sh plays). Each
// stream has an application name of its own. Prints "ready" once every
// stream plays; ends when it is stopped or the server goes.
//
//   pulse_players SINK...
#include "pulse_floor.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// 8 kHz: the streams cost the server and the machine little.
constexpr pa_sample_spec Format{PA_SAMPLE_S16LE, 8000, 2};
const std::vector<char> Silence(16 * 1024);

void OnWritable(pa_stream* Stream, std::size_t Bytes, void*) {
    while (Bytes > 0) {
        const std::size_t chunk = std::min(Bytes, Silence.size());
        pa_stream_write(Stream, Silence.data(), chunk, nullptr, 0, PA_SEEK_RELATIVE);
        Bytes -= chunk;
    }
}

void OnState(pa_stream* Stream, void* Data) {
    auto& client = *static_cast<FloorClient*>(Data);
    const pa_stream_state_t state = pa_stream_get_state(Stream);
    if (state == PA_STREAM_READY)
        client.Answered();
    else if (state == PA_STREAM_FAILED)
        client.Refused();
}

} // namespace

int main(int argc, char** argv) {
    FloorClient client("Bench Players");
    if (!client.Connect())
        return 1;
    // A second of buffer: the players wake up about once a second.
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(1000000, &Format));
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    for (int i = 1; i < argc; ++i) {
        const std::string name = "Bench Player " + std::to_string(i);
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name.c_str());
        pa_stream* stream = pa_stream_new_with_proplist(client.Context(), name.c_str(), &Format,
                                                        nullptr, properties);
        pa_proplist_free(properties);
        if (stream == nullptr) {
            client.Failed("stream");
            return 1;
        }
        pa_stream_set_state_callback(stream, OnState, &client);
        pa_stream_set_write_callback(stream, OnWritable, nullptr);
        if (pa_stream_connect_playback(stream, argv[i], &buffer, PA_STREAM_NOFLAGS, nullptr,
                                       nullptr) < 0) {
            client.Failed("play");
            return 1;
        }
        client.Expect();
    }
    if (!client.Wait())
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    return client.Run();
}
