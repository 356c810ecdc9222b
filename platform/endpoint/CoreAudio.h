// The audio endpoints of Windows (AudioEndpoints.h) over the Core Audio
// interfaces: the device enumerator, the endpoints' property stores, their
// endpoint volumes and their audio session managers.
#pragma once

#include "AudioEndpoints.h"

#include <memory>
#include <string>

namespace endpoint {

// Initialises COM on the calling thread and creates the device enumerator.
// Null, with the reason in Problem, when either fails; COM is then left as
// it was. The system releases the enumerator and uninitialises COM when it
// is destroyed, after every object it gave out.
std::unique_ptr<TAudioSystem> StartCoreAudio(std::string& Problem);

// The interface references this layer holds at the moment: every reference
// it takes is counted until it is released.
long HeldInterfaces();

} // namespace endpoint
