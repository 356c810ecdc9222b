// The endpoint backend: the endpoint source (EndpointSource.h) over Windows
// Core Audio (CoreAudio.h), served by the tree backend. When COM or the
// device enumerator cannot be started the run goes on with the winmm
// backend.

#include "../tree/TreeMixer.h"
#include "CoreAudio.h"
#include "EndpointSource.h"

#include <memory>
#include <string>

namespace {

bool Start(std::string& Problem) {
    std::unique_ptr<endpoint::TAudioSystem> system = endpoint::StartCoreAudio(Problem);
    if (system == nullptr)
        return false;
    tree::Serve(std::make_unique<endpoint::TEndpointSource>(std::move(system)));
    return true;
}

} // namespace

extern const MixerBackend EndpointBackend = tree::Backend("endpoint", Start, "winmm");
