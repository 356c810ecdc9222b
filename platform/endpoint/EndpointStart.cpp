/*
 * Wraps the making of the audio system and its source in one function for the new thread, then
 * hands the resulting source to the tree backend.
 */
#include "EndpointStart.h"

#include "../tree/TreeMixer.h"
#include "EndpointSource.h"
#include "ThreadSource.h"

#include <utility>

namespace endpoint {

bool StartEndpoints(TMakeSystem MakeSystem, std::chrono::milliseconds Bound, std::string& Problem) {
    TMakeSource make = [MakeSystem](std::string& Why) -> std::unique_ptr<tree::TSource> {
        std::unique_ptr<TAudioSystem> system = MakeSystem(Why);
        // The reason is already in Why; the null source leaves the first look undone, so
        // StartOnOwnThread returns no source.
        if (system == nullptr)
            return nullptr;
        return std::make_unique<TEndpointSource>(std::move(system));
    };
    const bool whole = mixerservice::RunReach() == mixerservice::Reach::EveryDevice;
    TThreadStart started = StartOnOwnThread(std::move(make), whole, Bound, "Windows audio");
    if (started.Source == nullptr) {
        Problem = std::move(started.Problem);
        return false;
    }
    tree::Serve(std::move(started.Source));
    return true;
}

} // namespace endpoint
