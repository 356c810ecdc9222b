// A source that lives on a thread of its own: it is made there, every call
// of it runs there, and it is destroyed there. For a sound system whose
// objects belong to the thread that made them (COM: a thread initialises
// COM, uses the objects and releases them before it uninitialises COM) and
// whose calls may never return (an audio service that stopped answering).
//
// Every call is bounded: one that has not returned within the bound is
// given up, with every later call, for the rest of the run; the thread is
// then left to itself, holding all it works on, and the run goes on
// without it. The call that met the silence says so ("<What> did not
// answer within <bound>", a write adding "; the change may still take
// effect"); the calls given up after it fail without a word.
#pragma once

#include "../tree/DeviceTree.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace endpoint {

// Makes the source, on its thread; null, with the reason in Problem, when
// it cannot.
using TMakeSource = std::function<std::unique_ptr<tree::TSource>(std::string& Problem)>;

struct TThreadStart {
    // Null when Make or the source's first look failed: Problem says why,
    // and the thread has ended with everything it made. Otherwise the
    // source to serve; its first look answers with the look taken at the
    // start. When the start did not answer within the bound, its first look
    // fails with the silence and every later call fails too.
    std::unique_ptr<tree::TSource> Source;
    std::string Problem;
};

// Starts a thread, makes the source on it and takes the source's look
// there (its whole look when Whole), within Bound.
TThreadStart StartOnOwnThread(TMakeSource Make, bool Whole, std::chrono::milliseconds Bound,
                              std::string What);

} // namespace endpoint
