// The start of the endpoint backend: the endpoint source (EndpointSource.h)
// over an audio system, on a thread of its own whose every call is bounded
// (ThreadSource.h), served by the tree backend. The audio system is made,
// used and destroyed on that thread.
#pragma once

#include "AudioEndpoints.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace endpoint {

// Makes the audio system; null, with the reason in Problem, when it cannot.
using TMakeSystem = std::function<std::unique_ptr<TAudioSystem>(std::string& Problem)>;

// The bound of every call into the audio system.
constexpr std::chrono::seconds AudioBound{5};

// Makes the system, takes the run's look at it and serves it. False, with
// the reason in Problem, when the system cannot be made or does not list
// its devices: the run then goes on with the fallback. A system that does
// not answer within Bound is served all the same: the run's first look
// says so and finds no devices.
bool StartEndpoints(TMakeSystem MakeSystem, std::chrono::milliseconds Bound, std::string& Problem);

} // namespace endpoint
