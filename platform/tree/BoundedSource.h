// A source whose every call is bounded in time: the call runs on a thread of
// its own, and a call that has not returned within the bound is given up,
// with every later call, for the rest of the run. For sound systems that
// can hang inside their own client library (an ALSA plugin waiting for a
// sound server that stopped answering), where no bound can be set on the
// library itself.
#pragma once

#include "DeviceTree.h"

#include <chrono>
#include <memory>
#include <string>

namespace tree {

// Source bounded by Bound; What names the sound system in the reason given
// when it is given up ("<What> did not answer within <Bound>").
std::unique_ptr<TSource> Bounded(std::unique_ptr<TSource> Source, std::chrono::milliseconds Bound,
                                 std::string What);

} // namespace tree
