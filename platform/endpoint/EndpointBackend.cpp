// The endpoint backend: the endpoint source (EndpointSource.h) over Windows
// Core Audio (CoreAudio.h), on a thread of its own that initialises COM,
// uses every Core Audio object and releases them (EndpointStart.h). When
// COM or the device enumerator cannot be started, or the endpoints cannot
// be listed, the run goes on with the winmm backend.

#include "../tree/TreeMixer.h"
#include "CoreAudio.h"
#include "EndpointStart.h"

#include <string>

namespace {

bool Start(std::string& Problem) {
    return endpoint::StartEndpoints(endpoint::StartCoreAudio, endpoint::AudioBound, Problem);
}

} // namespace

extern const MixerBackend EndpointBackend = tree::Backend("endpoint", Start, "winmm");
