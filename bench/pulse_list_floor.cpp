// The floor for a listing through libpulse: asks, in one round trip, for the
// server information, the sinks, the sources, the playback streams and the
// recording streams, and prints one line per object (index, name or
// description, channel volumes, mute) with one write.
#include "pulse_floor.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The answers gather here until the end, one string per kind of object, so the order of the output
// does not depend on the order in which the server's answers arrive.
struct Listing {
    FloorClient* Client;
    std::string Server, Sinks, Sources, SinkInputs, SourceOutputs;
};

// Volumes are printed as the server's raw numbers, where PA_VOLUME_NORM (65536) is 100%: a stereo
// sink at half of that reads "volume 32768 32768". A null name or description prints as an empty
// text, since adding a null pointer to a string is undefined.
void AddObject(std::string& Lines, const char* Kind, std::uint32_t Index, const char* Name,
               const char* Description, const pa_cvolume& Volume, int Mute) {
    Lines += Kind;
    Lines += ' ' + std::to_string(Index) + ' ' + (Name ? Name : "") + " \"" +
             (Description ? Description : "") + "\" volume";
    for (std::uint8_t channel = 0; channel < Volume.channels; ++channel)
        Lines += ' ' + std::to_string(Volume.values[channel]);
    Lines += Mute ? " mute on\n" : " mute off\n";
}

// Each list callback: an object, the end of the list, or a refusal.
template <class TInfo> bool Ended(Listing& Into, const TInfo* Info, int End) {
    // A list request calls back once per object and once more at its end, with End above 0 and no
    // object. Just the closing call or a refusal settles the request: two sinks make three calls
    // but lower the pending count once.
    if (End < 0)
        Into.Client->Refused();
    else if (End > 0 || Info == nullptr)
        Into.Client->Answered();
    // True on a refusal too, so the caller reads Info only when it points at an object.
    return End != 0 || Info == nullptr;
}

// The server information comes in a single call, so there is no End to look at: a null Info is the
// refusal.
void OnServer(pa_context*, const pa_server_info* Info, void* Data) {
    auto& into = *static_cast<Listing*>(Data);
    if (Info == nullptr) {
        into.Client->Refused();
        return;
    }
    into.Server = std::string("server ") + Info->server_name + ' ' + Info->server_version +
                  " default sink " + (Info->default_sink_name ? Info->default_sink_name : "") +
                  " default source " +
                  (Info->default_source_name ? Info->default_source_name : "") + '\n';
    into.Client->Answered();
}

void OnSink(pa_context*, const pa_sink_info* Info, int End, void* Data) {
    auto& into = *static_cast<Listing*>(Data);
    if (!Ended(into, Info, End))
        AddObject(into.Sinks, "sink", Info->index, Info->name, Info->description, Info->volume,
                  Info->mute);
}

void OnSource(pa_context*, const pa_source_info* Info, int End, void* Data) {
    auto& into = *static_cast<Listing*>(Data);
    if (!Ended(into, Info, End))
        AddObject(into.Sources, "source", Info->index, Info->name, Info->description, Info->volume,
                  Info->mute);
}

// A stream has no description, so the application's name takes its place; a stream without that
// property gives null, which AddObject prints as "".
void OnSinkInput(pa_context*, const pa_sink_input_info* Info, int End, void* Data) {
    auto& into = *static_cast<Listing*>(Data);
    if (!Ended(into, Info, End))
        AddObject(into.SinkInputs, "sink-input", Info->index, Info->name,
                  pa_proplist_gets(Info->proplist, PA_PROP_APPLICATION_NAME), Info->volume,
                  Info->mute);
}

void OnSourceOutput(pa_context*, const pa_source_output_info* Info, int End, void* Data) {
    auto& into = *static_cast<Listing*>(Data);
    if (!Ended(into, Info, End))
        AddObject(into.SourceOutputs, "source-output", Info->index, Info->name,
                  pa_proplist_gets(Info->proplist, PA_PROP_APPLICATION_NAME), Info->volume,
                  Info->mute);
}

} // namespace

int main() {
    FloorClient client("pulse_list_floor");
    if (!client.Connect())
        return 1;
    // The callbacks write through this address, so it has to stay in place until Wait returns.
    Listing listing{&client, {}, {}, {}, {}, {}};
    pa_context* context = client.Context();
    // Nothing waits between these five requests. They leave together when Wait first runs the main
    // loop, which is what makes this one round trip.
    client.Sent(pa_context_get_server_info(context, OnServer, &listing));
    client.Sent(pa_context_get_sink_info_list(context, OnSink, &listing));
    client.Sent(pa_context_get_source_info_list(context, OnSource, &listing));
    client.Sent(pa_context_get_sink_input_info_list(context, OnSinkInput, &listing));
    client.Sent(pa_context_get_source_output_info_list(context, OnSourceOutput, &listing));
    // After a refusal or a lost connection nothing is printed, not even the parts that did arrive.
    if (!client.Wait())
        return 1;
    const std::string text = listing.Server + listing.Sinks + listing.Sources + listing.SinkInputs +
                             listing.SourceOutputs;
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The text may still sit in stdout's buffer, so a failed flush becomes exit status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
