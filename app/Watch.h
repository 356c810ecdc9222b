// Following a GET (GAINWRIGHT_WATCH=1): after the first listing the run
// stays, and each time the mixer component tells of a change it makes the
// listing again and prints it when it differs from the last one printed.
//
// Changes come as the component's change events, on the message loop's
// thread. A burst of them gives few listings: the first change is listed at
// once (after the notices already posted), and the changes that come within
// the hold after a listing are listed together when it ends, so the last
// listing always shows the final state.
#pragma once

#include "mixer/AMixer.h"
#include "platform/Vcl.h"

#include <chrono>
#include <functional>
#include <string>

// Whether GAINWRIGHT_WATCH asks for a watch: "1".
bool WatchRequested(const char* Variable);

class TWatch {
public:
    // List makes the listing a new run would print now, without the banner;
    // First is the one already printed. Separated: an empty line goes
    // before each new listing (text), or not (one JSON document per line).
    TWatch(TAudioMixer* Mixer, std::function<std::string()> List, std::string First,
           bool Separated);
    ~TWatch();
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

    // The least time between two listings.
    static constexpr std::chrono::milliseconds Hold{100};

private:
    void Changed();
    void WindowProc(TMessage& Message);
    void ListAgain();
    void StartHold();

    TAudioMixer* Mixer;
    std::function<std::string()> List;
    std::string Last;
    bool Separated;
    HWND Window = nullptr;
    bool Posted = false;  // a listing is asked for and waits in the queue
    bool Holding = false; // within the hold after a listing
    bool Pending = false; // a change came within the hold
};
