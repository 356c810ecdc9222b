// The mixer model: the owned pointer list, the line catalogue and the audio
// mixer component, against the simulated mixer service.

#include "mixer/AMixer.h"
#include "platform/Windowing.h"
#include "platform/sim/SimulatedMixer.h"
#include "support/DeviceSandbox.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::TDeviceSandbox;

// ---------------------------------------------------------------------------
// TPointerList

TEST(PointerList, GetGivesTheItemBelowCountAndNoneAtOrPastIt) {
    int a = 0, b = 0, c = 0;
    TPointerList list;
    // On an empty list Count is 0, so index 0 is already past the end and gives null instead of
    // raising.
    EXPECT_EQ(list.Get(0), nullptr);
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Get(0), &a);
    // Count - 1 is the last valid index, here 2. The next check moves one further, to 3, where the
    // answer turns to null.
    EXPECT_EQ(list.Get(list.Count() - 1), &c);
    EXPECT_EQ(list.Get(list.Count()), nullptr);
    // The largest int tries the upper bound far from Count too, so a check that added to the index
    // could not pass by overflowing.
    EXPECT_EQ(list.Get(INT_MAX), nullptr);
}

// The two ends of the range differ: past the end gives null, but below zero is an error. The empty
// list is tried too, because there every index is out of range and the sign must still decide.
TEST(PointerList, NegativeIndexRaisesTheListError) {
    int a = 0;
    TPointerList empty, filled;
    filled.Add(&a);
    for (TPointerList* list : {&empty, &filled}) {
        try {
            list->Get(-1);
            // Reached only when Get returns. Without this line a list that raised nothing would
            // pass the test silently. ADD_FAILURE lets the loop go on to the second list.
            ADD_FAILURE() << "no error for -1";
        } catch (const EListError& error) {
            EXPECT_STREQ(error.what(), "List index out of bounds (-1)");
        }
    }
}

TEST(PointerList, ClearHandsEveryItemToTheCallbackInOrderWhileTheListStillHoldsThem) {
    int a = 0, b = 0, c = 0;
    TPointerList list;
    std::vector<void*> seen;
    std::vector<int> countsSeen;
    // The callback looks back into the list while Clear runs, so items must be handed over before
    // any is removed. A list that shrank as it went would record the counts 3, 2, 1.
    list.OnFreeItem = [&](void* Item) {
        seen.push_back(Item);
        countsSeen.push_back(list.Count());
        // The item was pushed just above, so size - 1 is its own index: the first call has size 1
        // and looks up index 0.
        EXPECT_EQ(list.Get(static_cast<int>(seen.size()) - 1), Item);
    };
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);

    list.Clear();
    EXPECT_EQ(seen, (std::vector<void*>{&a, &b, &c}));
    EXPECT_EQ(countsSeen, (std::vector<int>{3, 3, 3})) << "emptied only after the last callback";
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Get(0), nullptr);

    // The first Clear left Count at 0, so this one has no item to call back for and the three
    // recorded earlier stay as they are.
    list.Clear();
    EXPECT_EQ(seen.size(), 3u) << "a second Clear has nothing to hand over";

    // The callback stays set for a list filled again.
    seen.clear();
    list.Add(&b);
    list.Clear();
    EXPECT_EQ(seen, std::vector<void*>{&b});
}

TEST(PointerList, WithoutCallbackClearOnlyForgetsTheItems) {
    // The unique_ptr keeps ownership and the list gets only the raw address. If Clear freed items
    // without a callback, the read below would touch freed memory and the unique_ptr would free it
    // a second time.
    auto owned = std::make_unique<int>(42);
    TPointerList list;
    list.Add(owned.get());
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(*owned, 42); // still ours, not freed by the list
}

// Deleting the list must empty it through the same callback as Clear, since the items here have no
// other owner and would leak.
TEST(PointerList, DestroyHandsEveryItemToTheCallback) {
    std::vector<int> freed;
    auto* list = new TPointerList();
    list->OnFreeItem = [&](void* Item) {
        int* value = static_cast<int*>(Item);
        // The number is copied out before the delete, because the pointer can't be read
        // afterwards.
        freed.push_back(*value);
        delete value;
    };
    for (int i = 1; i <= 3; ++i)
        list->Add(new int(i));
    delete list;
    EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// The catalogue and the component, on a served device file

class MixerModel : public ::testing::Test {
protected:
    // The fixture is served first, because constructing the component already counts the devices,
    // opens one and reads its lines. A component left from an earlier call is destroyed only after
    // the new one is built, so a test that opens twice resets Mixer in between.
    void Open(const std::string& Fixture) {
        Sandbox.ServeFixture(Fixture);
        Mixer = std::make_unique<TAudioMixer>(nullptr);
    }

    // Change events carry the handle as an int, so the pointer-sized handle is narrowed the same
    // way before it is compared.
    int HandleNumber() const {
        return static_cast<int>(reinterpret_cast<std::uintptr_t>(Mixer->MixerHandle));
    }

    TDeviceSandbox Sandbox;
    std::unique_ptr<TAudioMixer> Mixer; // destroyed before the sandbox
};

std::string NameOf(const MIXERLINEA& Line) {
    return FieldText(Line.szName);
}

TEST_F(MixerModel, FailedLineQueriesAreLeftOutAndLaterLinesMoveUp) {
    Open("catalogue.json");
    const TMixerDestinations& catalogue = *Mixer->Destinations;

    // Each row sits at its position in the catalogue, while Destination and the numbers in
    // Connections are the platform's own indexes. The two drift apart as soon as one query fails.
    struct Expected {
        const char* Name;
        DWORD Destination;
        std::vector<std::pair<std::string, DWORD>> Connections; // name, platform source index
        int OwnControls;
    };
    // Destinations 1 and 4 fail their line query, so destination 2 moves up to position 1 and 3 to
    // position 2. In the same way source 0 of "Front" fails, and "Kept", source 1, becomes
    // connection 0.
    const Expected expected[] = {
        {"Front", 0, {{"Kept", 1}, {"Unlisted Controls", 2}, {"Bare", 3}}, 1},
        {"Rear", 2, {}, 1},
        {"Side", 3, {}, 0},
    };
    // NumberOfLine is the count the device reports and still includes the failed lines: 5 against
    // the 3 in the catalogue.
    EXPECT_EQ(Mixer->NumberOfLine(), 5);
    ASSERT_EQ(catalogue.Count(), 3);
    EXPECT_EQ(catalogue.GetDestination(3), nullptr);
    for (int d = 0; d < 3; ++d) {
        const Expected& e = expected[d];
        const TMixerDestination* destination = catalogue.GetDestination(d);
        // A fatal check, since the lines below dereference the pointer.
        ASSERT_NE(destination, nullptr);
        EXPECT_EQ(NameOf(destination->Data), e.Name);
        EXPECT_EQ(destination->Data.dwDestination, e.Destination) << e.Name;
        EXPECT_EQ(destination->Controls->Count(), e.OwnControls) << e.Name;
        const TMixerConnections& connections = *destination->Connections;
        // Fatal as well: with more connections than expected, the loop would index past the end of
        // e.Connections.
        ASSERT_EQ(connections.Count(), static_cast<int>(e.Connections.size())) << e.Name;
        for (int s = 0; s < connections.Count(); ++s) {
            EXPECT_EQ(NameOf(connections.GetConnection(s)->Data), e.Connections[s].first);
            EXPECT_EQ(connections.GetConnection(s)->Data.dwSource, e.Connections[s].second);
        }
        EXPECT_EQ(connections.GetConnection(connections.Count()), nullptr) << e.Name;
    }
}

TEST_F(MixerModel, ControlListsHoldTheRecordsOfSuccessfulQueriesOnly) {
    Open("catalogue.json");
    const TMixerConnections& front = *Mixer->Destinations->GetDestination(0)->Connections;

    const TMixerConnection& kept = *front.GetConnection(0);
    ASSERT_EQ(kept.Controls->Count(), 2);
    EXPECT_EQ(kept.Controls->GetControl(0)->dwControlID, 3u);
    EXPECT_EQ(kept.Controls->GetControl(0)->dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(kept.Controls->GetControl(1)->dwControlID, 4u);
    // Masking first lets the record carry other flag bits without failing the comparison.
    EXPECT_EQ(kept.Controls->GetControl(1)->fdwControl & MIXERCONTROL_CONTROLF_UNIFORM,
              MIXERCONTROL_CONTROLF_UNIFORM);
    EXPECT_EQ(kept.Controls->GetControl(2), nullptr);

    // The controls query failed: the line stays, without controls.
    const TMixerConnection& unlisted = *front.GetConnection(1);
    // cControls comes from the line query, which succeeded, so it still says 1 although the list
    // is empty. Code that walks the controls has to go by the list's Count, not by this field.
    EXPECT_EQ(unlisted.Data.cControls, 1u);
    EXPECT_EQ(unlisted.Controls->Count(), 0);
    EXPECT_EQ(unlisted.Controls->GetControl(0), nullptr);

    // Here the list is empty for another reason: the line itself reports no controls. From the
    // list alone this can't be told from a failed query.
    const TMixerConnection& bare = *front.GetConnection(2);
    EXPECT_EQ(bare.Data.cControls, 0u);
    EXPECT_EQ(bare.Controls->Count(), 0);
    EXPECT_EQ(bare.Controls->GetControl(0), nullptr);

    // All three catalogue levels treat a negative index as the pointer list does, while an index
    // at or past the end gives null.
    EXPECT_THROW(Mixer->Destinations->GetDestination(-1), EListError);
    EXPECT_THROW(front.GetConnection(-1), EListError);
    EXPECT_THROW(kept.Controls->GetControl(-1), EListError);
}

TEST_F(MixerModel, CatalogueIsBuiltDepthFirstSourcesBeforeTheDestinationsOwnControls) {
    Open("catalogue.json");
    // Each entry shows the call, its arguments and its result, where 0 is success. A failed
    // destination, such as 1, is followed by no source or control queries, and a failed source by
    // no control query. In the line numbers of the destinations' own controls the last digit
    // follows the destination: 4294901760 for 0, 4294901762 for 2.
    const std::vector<std::string> expected = {
        "mixerGetLineInfoA destination=0 -> 0",
        "mixerGetLineInfoA destination=0 source=0 -> 1024",
        "mixerGetLineInfoA destination=0 source=1 -> 0",
        "mixerGetLineControlsA line=101 -> 0",
        "mixerGetLineInfoA destination=0 source=2 -> 0",
        "mixerGetLineControlsA line=102 -> 1",
        "mixerGetLineInfoA destination=0 source=3 -> 0",
        "mixerGetLineControlsA line=103 -> 0", // asked also for no controls
        "mixerGetLineControlsA line=4294901760 -> 0",
        "mixerGetLineInfoA destination=1 -> 1024",
        "mixerGetLineInfoA destination=2 -> 0",
        "mixerGetLineControlsA line=4294901762 -> 0",
        "mixerGetLineInfoA destination=3 -> 0",
        "mixerGetLineInfoA destination=3 source=0 -> 1024",
        "mixerGetLineInfoA destination=3 source=1 -> 1024",
        "mixerGetLineControlsA line=4294901763 -> 0",
        "mixerGetLineInfoA destination=4 -> 1024",
    };
    // The text is the common start of the line and control queries, so opening, closing and
    // capability calls stay out of the comparison.
    EXPECT_EQ(Sandbox.Calls("mixerGetLine"), expected);
}

TEST(Catalogue, WithoutComponentIsEmpty) {
    TMixerDestinations catalogue;
    EXPECT_EQ(catalogue.Count(), 0);
    EXPECT_EQ(catalogue.GetDestination(0), nullptr);
    EXPECT_EQ(catalogue.GetDestination(1), nullptr);
}

TEST_F(MixerModel, WithoutDevicesNothingOpensAndEveryIdIsRefused) {
    Open("no-devices.json");
    EXPECT_EQ(Mixer->MixerCount, 0);
    EXPECT_EQ(Mixer->MixerId(), -1);
    // The catalogue object exists even with no device open, so callers can ask for its Count
    // without a null check.
    ASSERT_NE(Mixer->Destinations, nullptr);
    EXPECT_EQ(Mixer->Destinations->Count(), 0);
    EXPECT_EQ(Mixer->Manufacturer(), "");
    EXPECT_EQ(Mixer->ProductName(), "");
    EXPECT_EQ(Mixer->NumberOfLine(), 0);
    EXPECT_EQ(Mixer->DriverVersion(), 0);
    EXPECT_EQ(Mixer->ProductId(), 0);

    // Keeping the old address shows that the refused id did not replace the catalogue, and the
    // empty trace that it was refused before any service call. Even 0 is out of range when
    // MixerCount is 0.
    const TMixerDestinations* before = Mixer->Destinations;
    const std::size_t mark = Sandbox.Mark();
    Mixer->ChangeMixerId(0);
    EXPECT_EQ(Mixer->MixerId(), -1);
    EXPECT_EQ(Mixer->Destinations, before);
    EXPECT_EQ(Sandbox.Trace(mark), std::vector<std::string>{});
}

TEST_F(MixerModel, IdOutsideTheDevicesChangesNothing) {
    Open("devices.json");
    ASSERT_EQ(Mixer->MixerCount, 6);
    // Device 1 is opened first so that a wrong fall back to device 0 would show.
    Mixer->ChangeMixerId(1);
    const TMixerDestinations* catalogue = Mixer->Destinations;
    const HMIXER handle = Mixer->MixerHandle;

    // With six devices the valid ids are 0 to 5, so this tries 6, 7 and the extremes. -1 is also
    // what MixerId gives when nothing is open, yet asking for it does not close the current
    // device.
    for (int id : {Mixer->MixerCount, Mixer->MixerCount + 1, -1, INT_MIN, INT_MAX}) {
        const std::size_t mark = Sandbox.Mark();
        Mixer->ChangeMixerId(id);
        EXPECT_EQ(Sandbox.Trace(mark), std::vector<std::string>{}) << "id " << id;
        EXPECT_EQ(Mixer->MixerId(), 1) << "id " << id;
        EXPECT_EQ(Mixer->Destinations, catalogue) << "id " << id;
        EXPECT_EQ(Mixer->MixerHandle, handle) << "id " << id;
    }
    // Read again after all the refusals: the open device's data is still there, not only its id.
    EXPECT_EQ(Mixer->ProductName(), "Second Card");
    EXPECT_EQ(Mixer->Destinations->Count(), 2);
}

TEST_F(MixerModel, SameIdClosesAndOpensAgainWithANewCatalogue) {
    Open("devices.json");
    ASSERT_EQ(Mixer->MixerId(), 0);
    // The mark is set after the first open, so the trace holds only what the second one does.
    const std::size_t mark = Sandbox.Mark();
    Mixer->ChangeMixerId(0);

    const std::vector<std::string> trace = Sandbox.Trace(mark);
    // The old handle is closed before the new open, and the lines are queried afresh. The trace is
    // what proves a new catalogue, since comparing addresses would not: a new object may land
    // where the old one was.
    const std::vector<std::string> expectedStart = {
        "mixerClose -> 0",
        "mixerOpen device=0 callback=window -> 0",
        "mixerGetDevCapsA device=0 -> 0",
        "mixerGetLineInfoA destination=0 -> 0",
    };
    // Guards the begin() + 4 below, which would run past the end of a shorter trace.
    ASSERT_GE(trace.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 4), expectedStart);
    EXPECT_EQ(Mixer->MixerId(), 0);
    ASSERT_EQ(Mixer->Destinations->Count(), 1);
    EXPECT_EQ(NameOf(Mixer->Destinations->GetDestination(0)->Data), "Out");
}

TEST_F(MixerModel, PropertiesDescribeTheOpenDevice) {
    // NumberOfLine is what the device reports and Count what reached the catalogue. They differ
    // for device 2, with 3 lines reported and 1 listed. A ProductId of 65535 must come back as
    // such and not as -1.
    struct Expected {
        int Id;
        const char* Manufacturer;
        const char* ProductName;
        WORD ProductId;
        int DriverVersion;
        int NumberOfLine;
        int Count;
    };
    const Expected expected[] = {
        {0, "Microsoft", "First Card", 7, 1280, 1, 1},
        {1, "0 = Unknown", "Second Card", 65535, 2, 2, 2},
        // A name that fills its 32-character field has no zero byte.
        {2, "65535 = Unknown", "A product name that is longer th", 3, 3, 3, 1},
    };
    Open("devices.json");
    for (const Expected& e : expected) {
        Mixer->ChangeMixerId(e.Id);
        EXPECT_EQ(Mixer->MixerId(), e.Id);
        EXPECT_EQ(Mixer->Manufacturer(), e.Manufacturer) << "device " << e.Id;
        EXPECT_EQ(Mixer->ProductName(), e.ProductName) << "device " << e.Id;
        // The raw field is read through FieldText too, which must stop at the field's end when
        // there is no zero byte.
        EXPECT_EQ(FieldText(Mixer->MixerCaps.szPname), e.ProductName) << "device " << e.Id;
        EXPECT_EQ(Mixer->ProductId(), e.ProductId) << "device " << e.Id;
        EXPECT_EQ(Mixer->DriverVersion(), e.DriverVersion) << "device " << e.Id;
        EXPECT_EQ(Mixer->NumberOfLine(), e.NumberOfLine) << "device " << e.Id;
        EXPECT_EQ(Mixer->Destinations->Count(), e.Count) << "device " << e.Id;
    }
}

TEST_F(MixerModel, FailedOpenLeavesNoDeviceButKeepsTheLastCapabilities) {
    Open("devices.json");
    Mixer->ChangeMixerId(1);
    const std::size_t mark = Sandbox.Mark();
    Mixer->ChangeMixerId(3);

    // Opening is tried twice with window callbacks and then once without any. Device 3 refuses all
    // three, so the component ends up with no device.
    EXPECT_EQ(Sandbox.Calls("mixerOpen", mark),
              (std::vector<std::string>{"mixerOpen device=3 callback=window -> 1",
                                        "mixerOpen device=3 callback=window -> 1",
                                        "mixerOpen device=3 callback=null -> 1"}));
    // Device 1 was closed once before the attempts and is not opened again when they fail.
    EXPECT_EQ(Sandbox.Calls("mixerClose", mark), std::vector<std::string>{"mixerClose -> 0"});
    // Capabilities are read only after a successful open, which is why MixerCaps still describes
    // device 1 below.
    EXPECT_EQ(Sandbox.Calls("mixerGetDevCapsA", mark), std::vector<std::string>{});
    EXPECT_EQ(Mixer->MixerId(), -1);
    ASSERT_NE(Mixer->Destinations, nullptr);
    EXPECT_EQ(Mixer->Destinations->Count(), 0);
    EXPECT_EQ(FieldText(Mixer->MixerCaps.szPname), "Second Card");
    // The properties go on answering for "Second Card" although nothing is open, so only MixerId
    // tells whether there is a device.
    EXPECT_EQ(Mixer->ProductName(), "Second Card");
    EXPECT_EQ(Mixer->Manufacturer(), "0 = Unknown");
    EXPECT_EQ(Mixer->ProductId(), 65535);
    EXPECT_EQ(Mixer->DriverVersion(), 2);
    EXPECT_EQ(Mixer->NumberOfLine(), 2);

    // The catalogue is empty now, so destination 0 does not exist and both calls must return
    // false.
    int l = 0, r = 0, s = 0;
    bool stereo = false, noVolume = false, noSwitch = false, isSelect = false;
    EXPECT_FALSE(Mixer->ReadLineState(0, -1, l, r, s, stereo, noVolume, noSwitch, isSelect));
    EXPECT_FALSE(Mixer->WriteLineState(0, -1, 1, 1, -1));

    // A later open of a working device works again.
    Mixer->ChangeMixerId(0);
    EXPECT_EQ(Mixer->MixerId(), 0);
    EXPECT_EQ(Mixer->ProductName(), "First Card");
}

TEST_F(MixerModel, DeviceCapabilitiesAreReadByNumberWithoutOpening) {
    Open("devices.json");
    MIXERCAPSA caps{};
    // Device 3 refuses every open but still answers for its capabilities, and asking leaves device
    // 0 open and its properties unchanged.
    ASSERT_TRUE(Mixer->ReadDeviceCaps(3, caps));
    EXPECT_EQ(FieldText(caps.szPname), "Never Opens");
    EXPECT_EQ(caps.wMid, 9);
    EXPECT_EQ(Mixer->MixerId(), 0);
    EXPECT_EQ(Mixer->ProductName(), "First Card");

    for (int id : {6, -1}) {
        // The 77 is a marker: a failed read must clear the record, not leave the previous device's
        // data in it.
        caps.wMid = 77;
        EXPECT_FALSE(Mixer->ReadDeviceCaps(id, caps)) << "id " << id;
        EXPECT_EQ(caps.wMid, 0) << "id " << id;
    }
}

TEST_F(MixerModel, CallbackProcRaisesTheEventOfEachChangeMessage) {
    Open("devices.json");
    std::vector<std::string> events;
    // Builds a handler that notes its kind, sender and both numbers. Kind is captured by value
    // because the handler outlives the call that made it, while events is shared by reference with
    // the loop below.
    auto record = [&](const char* Kind) {
        return [&events, Kind, this](TObject* Sender, int MixerH, int ID) {
            events.push_back(std::string(Kind) + (Sender == Mixer.get() ? " self " : " other ") +
                             std::to_string(MixerH) + " " + std::to_string(ID));
        };
    };

    struct Case {
        UINT Msg;
        std::vector<std::string> Events; // with both handlers set
    };
    // The two change messages have adjacent numbers, so one below the first and one above the
    // second test both edges of the range.
    const Case cases[] = {
        {MM_MIXM_LINE_CHANGE, {"line self 5 7"}},
        {MM_MIXM_CONTROL_CHANGE, {"control self 5 7"}},
        {MM_MIXM_LINE_CHANGE - 1, {}},
        {MM_MIXM_CONTROL_CHANGE + 1, {}},
        {0x0400, {}},
    };
    // The second pass clears both handlers: a change message must then be answered as before,
    // without calling an empty function.
    for (bool handlers : {true, false}) {
        Mixer->OnLineChange = handlers ? TMixerChange(record("line")) : TMixerChange();
        Mixer->OnControlChange = handlers ? TMixerChange(record("control")) : TMixerChange();
        for (const Case& c : cases) {
            events.clear();
            const bool change = c.Msg == MM_MIXM_LINE_CHANGE || c.Msg == MM_MIXM_CONTROL_CHANGE;
            // A change message is answered with the 0 it came with; any other
            // gets the default handling's answer.
            TMessage message{c.Msg, 5, 7, change ? 0 : 12345};
            // CallbackProc is called directly, so the events are raised at once and no message
            // loop is needed.
            Mixer->CallbackProc(message);
            EXPECT_EQ(message.Result, change ? 0 : DefWindowProcA(Mixer->CallbackWnd, c.Msg, 5, 7))
                << "message " << c.Msg;
            EXPECT_EQ(events, handlers ? c.Events : std::vector<std::string>{})
                << "message " << c.Msg;
        }
    }
}

TEST_F(MixerModel, WriteNotifiesOnlyADeviceOpenedWithWindowCallbacks) {
    struct Case {
        int Id;
        std::vector<std::string> Opens;
        bool Notified;
    };
    // Device 0 opens at the first try. Devices 4 and 5 refuse window callbacks with different
    // error codes, 1 and 10, and both end in an open without callbacks. Such a device can be read
    // and written but reports no changes.
    const Case cases[] = {
        {0, {"mixerOpen device=0 callback=window -> 0"}, true},
        {4,
         {"mixerOpen device=4 callback=window -> 1", "mixerOpen device=4 callback=window -> 1",
          "mixerOpen device=4 callback=null -> 0"},
         false},
        {5,
         {"mixerOpen device=5 callback=window -> 10", "mixerOpen device=5 callback=window -> 10",
          "mixerOpen device=5 callback=null -> 0"},
         false},
    };
    for (const Case& c : cases) {
        Open("devices.json");
        std::vector<std::string> events;
        Mixer->OnControlChange = [&](TObject* Sender, int MixerH, int ID) {
            EXPECT_EQ(Sender, Mixer.get());
            EXPECT_EQ(MixerH, HandleNumber());
            events.push_back("control " + std::to_string(ID));
        };
        Mixer->OnLineChange = [&](TObject*, int, int) { events.push_back("line"); };

        // Set after Open, whose constructor has already opened device 0, so only the opens of
        // ChangeMixerId are counted.
        const std::size_t mark = Sandbox.Mark();
        Mixer->ChangeMixerId(c.Id);
        EXPECT_EQ(Sandbox.Calls("mixerOpen", mark), c.Opens) << "device " << c.Id;
        ASSERT_EQ(Mixer->MixerId(), c.Id);
        ASSERT_EQ(Mixer->Destinations->Count(), 1) << "device " << c.Id;

        TLineWriteResult result;
        // Only the volume is written; the one event expected below is a control change for control
        // 1, not a line change.
        ASSERT_TRUE(Mixer->WriteLineState(0, -1, 123, -1, -1, &result));
        EXPECT_TRUE(result.VolumeAccepted) << "device " << c.Id;
        EXPECT_TRUE(events.empty()) << "a notification waits for the message loop";
        // Run for the devices without notification as well. Otherwise their empty event list would
        // prove nothing, as messages could still be waiting.
        windowing::ProcessPostedMessages();
        EXPECT_EQ(events,
                  c.Notified ? std::vector<std::string>{"control 1"} : std::vector<std::string>{})
            << "device " << c.Id;
        // The handlers refer to this round's events vector, and the next Open would build its
        // component while this one still holds its device.
        Mixer.reset();
    }
}

TEST_F(MixerModel, NotificationPendingWhenTheComponentIsFreedIsDropped) {
    Open("devices.json");
    int events = 0;
    Mixer->OnControlChange = [&](TObject*, int, int) { ++events; };
    // The write posts a notification that nothing has processed yet.
    ASSERT_TRUE(Mixer->WriteLineState(0, -1, 5, 5, -1));
    Mixer.reset();
    // The queue runs after the component is gone. A message still delivered would reach a freed
    // object, so the counter must stay at 0.
    windowing::ProcessPostedMessages();
    EXPECT_EQ(events, 0);
}

} // namespace
