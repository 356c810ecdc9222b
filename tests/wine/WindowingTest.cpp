// Checks of the Windows windowing backend and of the mixer component's
// hidden window against the real window manager, and of line writes against
// the real mixer service.
//
//   WindowingTest                      the window and message loop checks
//   WindowingTest --mixer <name>       also writes to the device named <name>
//                                      and reads them back
//   WindowingTest --print-arguments .. prints the program's arguments, one
//                                      "[argument]" line each
//
// Prints one line per failed check and ends with status 1 when any failed.

#include "platform/Windowing.h"
#include "Checks.h"
#include "mixer/AMixer.h"
#include "platform/Vcl.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Received {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    bool operator==(const Received&) const = default;
};

// A window whose method records what it gets.
struct RecordingWindow {
    std::vector<Received> Messages;
    HWND Wnd = AllocateHWnd([this](TMessage& Message) {
        Messages.push_back({Message.Msg, Message.WParam, Message.LParam});
        Message.Result = static_cast<LRESULT>(Message.WParam) * 2;
    });
    ~RecordingWindow() { DeallocateHWnd(Wnd); }
};

void TestPostedMessagesReachTheMethod() {
    RecordingWindow window;
    CHECK(window.Wnd != nullptr);
    CHECK(IsWindow(window.Wnd));

    CHECK(PostMessageA(window.Wnd, MM_MIXM_LINE_CHANGE, 5, 7));
    CHECK(PostMessageA(window.Wnd, MM_MIXM_CONTROL_CHANGE, 9, -3));
    CHECK(window.Messages.empty()); // posted, not yet dispatched
    windowing::ProcessPostedMessages();
    const std::vector<Received> expected{{MM_MIXM_LINE_CHANGE, 5, 7},
                                         {MM_MIXM_CONTROL_CHANGE, 9, -3}};
    CHECK(window.Messages == expected);

    // A sent message returns the result the method left in the message.
    CHECK(SendMessageA(window.Wnd, WM_USER + 1, 21, 0) == 42);
}

void TestWindowWithoutMethodHasDefaultHandling() {
    HWND wnd = AllocateHWnd(TWndMethod{});
    CHECK(wnd != nullptr);
    // Window text is kept by the default window procedure alone.
    SendMessageA(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("abcd"));
    CHECK(SendMessageA(wnd, WM_GETTEXTLENGTH, 0, 0) == 4);
    DeallocateHWnd(wnd);
}

void TestReleasedWindowIsGoneWithItsMethod() {
    auto token = std::make_shared<int>(0);
    int calls = 0;
    HWND wnd = AllocateHWnd([token, &calls](TMessage&) { ++calls; });
    CHECK(token.use_count() == 2);
    CHECK(PostMessageA(wnd, WM_USER, 0, 0));
    DeallocateHWnd(wnd);
    CHECK(!IsWindow(wnd));
    CHECK(token.use_count() == 1); // the stored method was freed
    windowing::ProcessPostedMessages();
    CHECK(calls == 0);
    CHECK(!PostMessageA(wnd, WM_USER, 0, 0));
}

void TestMessageLoopEndsAfterPostedMessages() {
    RecordingWindow window;
    // The quit request is taken after the messages posted before it, also
    // when it is posted by a handler, and ProcessPostedMessages leaves it to
    // the loop.
    HWND quitter = AllocateHWnd([](TMessage&) { windowing::PostQuit(); });
    CHECK(PostMessageA(window.Wnd, WM_USER, 1, 0));
    CHECK(PostMessageA(quitter, WM_USER, 0, 0));
    CHECK(PostMessageA(window.Wnd, WM_USER, 2, 0));
    windowing::ProcessPostedMessages();
    CHECK(window.Messages.size() == 2);
    CHECK(PostMessageA(window.Wnd, WM_USER, 3, 0));
    windowing::RunMessageLoop(); // returns at the quit request
    const std::vector<Received> expected{{WM_USER, 1, 0}, {WM_USER, 2, 0}, {WM_USER, 3, 0}};
    CHECK(window.Messages == expected);
    DeallocateHWnd(quitter);
}

// The component's hidden window hands the two change notifications to its
// events and every other message to the default window procedure.
void TestComponentWindow() {
    TAudioMixer mixer(nullptr);
    CHECK(IsWindow(mixer.CallbackWnd));
    std::vector<std::pair<int, int>> lineChanges, controlChanges;
    mixer.OnLineChange = [&](TObject* Sender, int MixerH, int ID) {
        CHECK(Sender == &mixer);
        lineChanges.emplace_back(MixerH, ID);
    };
    mixer.OnControlChange = [&](TObject* Sender, int MixerH, int ID) {
        CHECK(Sender == &mixer);
        controlChanges.emplace_back(MixerH, ID);
    };
    CHECK(PostMessageA(mixer.CallbackWnd, MM_MIXM_LINE_CHANGE, 5, 7));
    CHECK(PostMessageA(mixer.CallbackWnd, MM_MIXM_CONTROL_CHANGE, 6, 8));
    windowing::ProcessPostedMessages();
    CHECK((lineChanges == std::vector<std::pair<int, int>>{{5, 7}}));
    CHECK((controlChanges == std::vector<std::pair<int, int>>{{6, 8}}));
    CHECK(SendMessageA(mixer.CallbackWnd, MM_MIXM_CONTROL_CHANGE, 1, 2) == 0);

    SendMessageA(mixer.CallbackWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("abc"));
    CHECK(SendMessageA(mixer.CallbackWnd, WM_GETTEXTLENGTH, 0, 0) == 3);
}

// Writes to the real service are read back by the same process.
void TestMixerReadBack(const std::string& DeviceName) {
    TAudioMixer mixer(nullptr);
    int device = -1;
    for (int i = 0; i < mixer.MixerCount && device < 0; ++i) {
        mixer.ChangeMixerId(i);
        if (mixer.ProductName() == DeviceName)
            device = i;
    }
    CHECK(device >= 0);
    if (device < 0)
        return;
    CHECK(mixer.MixerId() == device);
    CHECK(mixer.Destinations->Count() == mixer.NumberOfLine());

    struct Write {
        int Volume;
        int Switch;
    };
    for (Write write : {Write{16384, -1}, Write{-1, 1}, Write{49152, -1}, Write{-1, 0}}) {
        TLineWriteResult written;
        CHECK(mixer.WriteLineState(0, -1, write.Volume, write.Volume, write.Switch, &written));
        CHECK(written.VolumeAccepted == (write.Volume >= 0));
        CHECK(written.SwitchAccepted == (write.Switch >= 0));

        int left = -1, right = -1, switchValue = -1;
        bool stereo = false, noVolume = true, noSwitch = true, isSelect = true;
        CHECK(mixer.ReadLineState(0, -1, left, right, switchValue, stereo, noVolume, noSwitch,
                                  isSelect));
        CHECK(!noVolume && !noSwitch && !isSelect);
        if (write.Volume >= 0)
            CHECK(left == write.Volume);
        if (write.Switch >= 0)
            CHECK(switchValue == write.Switch);
    }
}

} // namespace

int main(int argc, char** argv) {
    windowing::PrepareProcess();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--print-arguments") {
        for (const std::string& argument : windowing::ProgramArguments(argc, argv))
            std::printf("[%s]\r\n", argument.c_str());
        return 0;
    }

    TestPostedMessagesReachTheMethod();
    TestWindowWithoutMethodHasDefaultHandling();
    TestReleasedWindowIsGoneWithItsMethod();
    TestMessageLoopEndsAfterPostedMessages();
    TestComponentWindow();
    if (mode == "--mixer" && argc > 2)
        TestMixerReadBack(argv[2]);

    return winecheck::Verdict();
}
