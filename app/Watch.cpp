#include "Watch.h"

#include "Output.h"
#include "platform/MixerService.h"

#include <cstdio>

namespace {

constexpr UINT ListAgainMessage = WM_APP + 1;
constexpr UINT_PTR HoldTimer = 1;

} // namespace

bool WatchRequested(const char* Variable) {
    return Variable != nullptr && std::string(Variable) == "1";
}

TWatch::TWatch(TAudioMixer* Mixer, std::function<std::string()> List, std::string First,
               bool Separated)
    : Mixer(Mixer), List(std::move(List)), Last(std::move(First)), Separated(Separated) {
    Window = AllocateHWnd([this](TMessage& Message) { WindowProc(Message); });
    const TMixerChange changed = [this](TObject*, int, int) { Changed(); };
    Mixer->OnLineChange = changed;
    Mixer->OnControlChange = changed;
    Mixer->FollowChanges();
    windowing::QuitOnInterrupt();
    // A change between the first listing's look and the start of following
    // told nobody: one more look covers it (printed only if it differs). Not
    // where the first look was cut short: that one is listed again when the
    // sound system answers, and its problem was said once already.
    if (mixerservice::CutShortReason().empty())
        Changed();
}

TWatch::~TWatch() {
    Mixer->OnLineChange = nullptr;
    Mixer->OnControlChange = nullptr;
    DeallocateHWnd(Window);
}

void TWatch::Changed() {
    if (Holding) {
        Pending = true;
        return;
    }
    // Listed after the notices already posted, which it covers too.
    if (!Posted)
        Posted = PostMessageA(Window, ListAgainMessage, 0, 0) != FALSE;
}

void TWatch::WindowProc(TMessage& Message) {
    if (Message.Msg == ListAgainMessage) {
        Posted = false;
        ListAgain();
    } else if (Message.Msg == WM_TIMER && Message.WParam == HoldTimer) {
        KillTimer(Window, HoldTimer);
        Holding = false;
        if (Pending) {
            Pending = false;
            ListAgain();
        }
    } else {
        Message.Result = DefWindowProcA(Window, Message.Msg, Message.WParam, Message.LParam);
    }
}

void TWatch::ListAgain() {
    StartHold();
    std::string listing = List();
    if (listing == Last)
        return;
    Last = std::move(listing);
    WriteOutput(Separated ? "\r\n" + Last : Last);
    // A reader that went away ends the watch, quietly: it wanted no more.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        Application->Terminate();
}

void TWatch::StartHold() {
    Holding = true;
    SetTimer(Window, HoldTimer, static_cast<UINT>(Hold.count()), nullptr);
}
