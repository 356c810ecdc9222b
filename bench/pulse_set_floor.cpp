// The floor for a volume change through libpulse: asks, in one round trip,
// for what a change on the default devices looks at (the server
// information, the sinks and the sources), then sets the default sink to 40%
// with its balance kept (the loudest channel becomes 40%, the others keep
// their proportion) and waits for the server to confirm it.
#include "pulse_floor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Sink {
    std::uint32_t Index;
    std::string Name;
    pa_cvolume Volume;
};

struct View {
    FloorClient* Client;
    std::string DefaultSink;
    std::vector<Sink> Sinks;
    std::size_t Sources = 0;
    bool Confirmed = false;
};

void OnServer(pa_context*, const pa_server_info* Info, void* Data) {
    auto& view = *static_cast<View*>(Data);
    if (Info == nullptr) {
        view.Client->Refused();
        return;
    }
    view.DefaultSink = Info->default_sink_name ? Info->default_sink_name : "";
    view.Client->Answered();
}

void OnSink(pa_context*, const pa_sink_info* Info, int End, void* Data) {
    auto& view = *static_cast<View*>(Data);
    if (End < 0)
        view.Client->Refused();
    else if (End > 0 || Info == nullptr)
        view.Client->Answered();
    else
        view.Sinks.push_back({Info->index, Info->name, Info->volume});
}

void OnSource(pa_context*, const pa_source_info* Info, int End, void* Data) {
    auto& view = *static_cast<View*>(Data);
    if (End < 0)
        view.Client->Refused();
    else if (End > 0 || Info == nullptr)
        view.Client->Answered();
    else
        ++view.Sources;
}

void OnSet(pa_context*, int Success, void* Data) {
    auto& view = *static_cast<View*>(Data);
    view.Confirmed = Success != 0;
    if (view.Confirmed)
        view.Client->Answered();
    else
        view.Client->Refused();
}

} // namespace

int main() {
    FloorClient client("pulse_set_floor");
    if (!client.Connect())
        return 1;
    View view{&client, {}, {}};
    pa_context* context = client.Context();
    client.Sent(pa_context_get_server_info(context, OnServer, &view));
    client.Sent(pa_context_get_sink_info_list(context, OnSink, &view));
    client.Sent(pa_context_get_source_info_list(context, OnSource, &view));
    if (!client.Wait())
        return 1;

    const Sink* target = nullptr;
    for (const Sink& sink : view.Sinks)
        if (sink.Name == view.DefaultSink)
            target = &sink;
    if (target == nullptr) {
        std::fprintf(stderr, "no default sink\n");
        return 1;
    }
    pa_cvolume volume = target->Volume;
    const auto loudest = static_cast<pa_volume_t>(std::lround(40.0 * PA_VOLUME_NORM / 100.0));
    // A volume of silence on every channel becomes the loudest on every one.
    pa_cvolume_scale(&volume, loudest);
    client.Sent(pa_context_set_sink_volume_by_index(context, target->Index, &volume, OnSet, &view));
    return client.Wait() && view.Confirmed ? 0 : 1;
}
