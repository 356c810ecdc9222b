// The small VCL: the pointer list, component ownership, forms read from their
// stored description, the application object and hidden utility windows.

#include "platform/Vcl.h"
#include "platform/Windowing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// TList

TEST(List, KeepsItemsInOrderAndEmptiesOnClear) {
    int a = 0, b = 0, c = 0;
    TList list;
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.Add(&b), 1);
    EXPECT_EQ(list.Add(&c), 2);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Get(0), &a);
    EXPECT_EQ(list.Get(1), &b);
    EXPECT_EQ(list.Get(2), &c);

    // Positions start again at 0 after Clear. An Add that carried on counting from the old length
    // would return 3 here.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Add(&c), 0);
    EXPECT_EQ(list.Get(0), &c);
}

TEST(List, PositionOutsideTheListRaisesTheListError) {
    int a = 0, b = 0;
    TList list;
    list.Add(&a);
    list.Add(&b);
    // With two items, positions 0 and 1 are valid, so 2 is the first one past the end. The
    // smallest int is written as a subtraction because 2147483648 does not fit in an int before
    // the minus is applied.
    for (int index : {-1, -2147483647 - 1, 2, 3, 2147483647}) {
        // The text of the error is compared as well as its type, so the exception has to be caught
        // here. ADD_FAILURE does not end the test, so the remaining positions are still tried.
        try {
            list.Get(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const EListError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
    TList empty;
    EXPECT_THROW(empty.Get(0), EListError);
}

// ---------------------------------------------------------------------------
// TComponent ownership

std::vector<std::string> DestroyedNames;

// A component that records its name when it is destroyed.
class TRecorded : public TComponent {
public:
    // Name is assigned after the base constructor has run, so the component has no name yet while
    // TComponent is being constructed with its owner.
    TRecorded(TComponent* AOwner, const std::string& AName) : TComponent(AOwner) { Name = AName; }
    // A derived destructor's body runs before the base destructor, so a component records its own
    // name before TComponent's destructor deals with what it owns.
    ~TRecorded() override { DestroyedNames.push_back(Name); }
};

TEST(Component, OwnerFreesWhatItOwnsLastFirst) {
    // The record is shared by the tests of this program, so it must be emptied first or names left
    // by an earlier test would be compared too.
    DestroyedNames.clear();
    auto* owner = new TComponent(nullptr);
    auto* a = new TRecorded(owner, "A");
    auto* b = new TRecorded(owner, "B");
    // B1 belongs to b, so it does not count among the owner's three components and is freed
    // through b.
    new TRecorded(b, "B1");
    new TRecorded(owner, "C");

    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), b);
    EXPECT_EQ(a->Owner(), owner);

    delete owner;
    // C was added last and goes first. B follows and records itself before its own B1 is freed,
    // then comes A.
    EXPECT_EQ(DestroyedNames, (std::vector<std::string>{"C", "B", "B1", "A"}));
}

TEST(Component, OwnedComponentFreedDirectlyLeavesItsOwnersList) {
    DestroyedNames.clear();
    auto* owner = new TComponent(nullptr);
    auto* a = new TRecorded(owner, "A");
    auto* b = new TRecorded(owner, "B");
    auto* c = new TRecorded(owner, "C");

    delete b;
    ASSERT_EQ(owner->ComponentCount(), 2);
    // The gap closes when B leaves: C moves from position 2 to position 1 and A stays at 0.
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), c);

    // The owner must not free B a second time.
    delete owner;
    EXPECT_EQ(DestroyedNames, (std::vector<std::string>{"B", "C", "A"}));
}

// ---------------------------------------------------------------------------
// Forms read from their stored description

std::vector<std::string> FormEvents;

// A component whose published integer properties record their writes.
class TProbe : public TComponent {
public:
    // The owner's name is readable here because TProbeForm sets it in its constructor, before any
    // description is read. The probe's own Name is not set yet, so the event leaves it out.
    explicit TProbe(TComponent* AOwner) : TComponent(AOwner) {
        FormEvents.push_back(
            std::string("create, owner is ") +
            (AOwner != nullptr && AOwner->Name == "ProbeForm" ? "the form" : "another"));
    }
    void SetLevel(int Value) {
        Level = Value;
        // Name is part of the event so that the expected list also proves the component was named
        // before its properties were applied.
        FormEvents.push_back("Level := " + std::to_string(Value) + " on " + Name);
    }
    void SetRange(int Value) { FormEvents.push_back("Range := " + std::to_string(Value)); }
    // Stays at -1 until SetLevel runs, which tells an unwritten level apart from the stored 3 and
    // 4.
    int Level = -1;
};

// Registration happens while the program's static objects are initialised, before a test runs. The
// comma operator discards the call's result and yields true. The setters cast without checking,
// which holds because the factory registered beside them makes a TProbe.
const bool ProbeRegistered =
    (RegisterClass(
         {"TProbe",
          [](TComponent* AOwner) -> TComponent* { return new TProbe(AOwner); },
          {{"Level", [](TComponent* c, int v) { static_cast<TProbe*>(c)->SetLevel(v); }},
           {"Range", [](TComponent* c, int v) { static_cast<TProbe*>(c)->SetRange(v); }}}}),
     true);

// A form whose stored description holds two probes and names its creation
// handler.
class TProbeForm : public TForm {
public:
    explicit TProbeForm(TComponent* AOwner) : TForm(AOwner) { Name = "ProbeForm"; }

    TProbe* First = nullptr;
    TProbe* Second = nullptr;
    // A plain member, not a static one, so a test can alter one form's description before reading
    // it. It is initialised after the TForm part, so it must not be used while the base
    // constructor runs.
    TFormResource Resource{
        "Probe Form",
        1,
        2,
        300,
        200,
        {"Tahoma", -11},
        true,
        "FormCreate",
        {{"First", "TProbe", {{"Level", 3}, {"Range", 9}}}, {"Second", "TProbe", {{"Level", 4}}}}};

protected:
    // Returning false reports that the form has no such field. The casts are unchecked and rely on
    // the description naming TProbe for both fields.
    bool BindPublishedField(const std::string& FieldName, TComponent* Component) override {
        if (FieldName == "First")
            First = static_cast<TProbe*>(Component);
        else if (FieldName == "Second")
            Second = static_cast<TProbe*>(Component);
        else
            return false;
        return true;
    }
    // An empty handler is the answer for an unknown name. The returned one captures this, so it
    // must not be called once the form is gone.
    TNotifyEvent PublishedMethod(const std::string& MethodName) override {
        if (MethodName != "FormCreate")
            return {};
        return [this](TObject* Sender) {
            // The levels are read when the handler runs, not when it is looked up. A level of -2
            // would mean the field was never bound, and -1 that it was bound but never written.
            FormEvents.push_back("OnCreate, sender is " +
                                 std::string(Sender == this ? "the form" : "another") +
                                 ", caption " + Caption + ", levels " +
                                 std::to_string(First != nullptr ? First->Level : -2) + " " +
                                 std::to_string(Second != nullptr ? Second->Level : -2));
        };
    }
    const TFormResource& StoredDescription() const override { return Resource; }
};

TEST(Form, ReadResourceCreatesOwnedComponentsAppliesPropertiesThenRunsOnCreate) {
    ASSERT_TRUE(ProbeRegistered);
    FormEvents.clear();
    TProbeForm form(nullptr);
    form.ReadResource(form.Resource);

    // The first probe is created, named and given both properties, in stored order, before the
    // second is created. The handler comes last, when both fields and the caption are in place.
    EXPECT_EQ(FormEvents, (std::vector<std::string>{
                              "create, owner is the form",
                              "Level := 3 on First",
                              "Range := 9",
                              "create, owner is the form",
                              "Level := 4 on Second",
                              "OnCreate, sender is the form, caption Probe Form, levels 3 4",
                          }));
    ASSERT_NE(form.First, nullptr);
    EXPECT_EQ(form.First->Owner(), &form);
    EXPECT_EQ(form.First->Name, "First");
    ASSERT_EQ(form.ComponentCount(), 2);
    EXPECT_EQ(form.Components(1), form.Second);
    EXPECT_FALSE(form.Visible);
}

TEST(Form, DescriptionNamingWhatIsUnknownIsRejected) {
    // Each case has one unknown name and keeps the others valid, so the error can come from that
    // name alone.
    struct Case {
        const char* What;
        TStoredComponent Component;
        const char* OnCreate;
    };
    const Case cases[] = {
        {"class", {"First", "TNoSuchClass", {}}, ""},
        {"field", {"NoSuchField", "TProbe", {}}, ""},
        {"property", {"First", "TProbe", {{"NoSuchProperty", 1}}}, ""},
        {"method", {"First", "TProbe", {}}, "NoSuchMethod"},
    };
    for (const Case& c : cases) {
        FormEvents.clear();
        TProbeForm form(nullptr);
        form.Resource.Components = {c.Component};
        form.Resource.OnCreate = c.OnCreate;
        EXPECT_THROW(form.ReadResource(form.Resource), std::logic_error) << c.What;
        // The empty test must come first, since back() on an empty vector is undefined. A probe
        // may already have been created before the error, so a last event beginning with "create"
        // is accepted.
        EXPECT_TRUE(FormEvents.empty() || FormEvents.back().rfind("OnCreate", 0) != 0)
            << c.What << ": OnCreate ran";
    }
}

TEST(Application, CreateFormOwnsTheFormAndTheFirstFormIsTheMain) {
    FormEvents.clear();
    TApplication application;
    TProbeForm* first = nullptr;
    TProbeForm* second = nullptr;
    // The pointer's type selects the form class, and the pointer is filled in by reference. The
    // application owns both forms, so the test does not delete them.
    application.CreateForm(first);
    application.CreateForm(second);

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(application.MainForm, first);
    EXPECT_EQ(first->Owner(), &application);
    EXPECT_EQ(second->Owner(), &application);
    // The stored description was read: each form ran its creation handler.
    EXPECT_EQ(first->Caption, "Probe Form");
    // rfind with position 0 can match only at the start of the text, so it serves as a prefix
    // test. The probes' "create" events differ in case and are not counted.
    EXPECT_EQ(std::count_if(FormEvents.begin(), FormEvents.end(),
                            [](const std::string& e) { return e.rfind("OnCreate", 0) == 0; }),
              2);
}

// ---------------------------------------------------------------------------
// Hidden utility windows and the message loop

struct Received {
    // The test's own number for the window, 1 or 2, not its handle.
    int Window;
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
};

bool operator==(const Received& a, const Received& b) {
    return a.Window == b.Window && a.Msg == b.Msg && a.WParam == b.WParam && a.LParam == b.LParam;
}

// GoogleTest finds this through the argument's namespace and uses it to print readable values when
// a comparison fails.
std::ostream& operator<<(std::ostream& out, const Received& r) {
    return out << "{window " << r.Window << ", msg " << r.Msg << ", " << r.WParam << ", "
               << r.LParam << "}";
}

TEST(UtilityWindow, PostedMessagesReachTheirWindowsInPostOrder) {
    std::vector<Received> log;
    HWND one = AllocateHWnd([&](TMessage& m) { log.push_back({1, m.Msg, m.WParam, m.LParam}); });
    HWND two = AllocateHWnd([&](TMessage& m) { log.push_back({2, m.Msg, m.WParam, m.LParam}); });
    ASSERT_NE(one, two);

    // The posts go to two, one, two, so handling all of one window's messages before the other's
    // would show up in the log.
    EXPECT_EQ(PostMessageA(two, 0x3D1, 5, 7), TRUE);
    EXPECT_EQ(PostMessageA(one, 0x3D0, 8, 9), TRUE);
    EXPECT_EQ(PostMessageA(two, 0x400, 1, -1), TRUE);
    EXPECT_TRUE(log.empty()) << "posting must not dispatch";

    windowing::ProcessPostedMessages();
    EXPECT_EQ(log, (std::vector<Received>{{2, 0x3D1, 5, 7}, {1, 0x3D0, 8, 9}, {2, 0x400, 1, -1}}));

    log.clear();
    windowing::ProcessPostedMessages();
    EXPECT_TRUE(log.empty()) << "a message is dispatched once";
    // The handlers hold log by reference, so the windows are released before it goes out of scope.
    DeallocateHWnd(one);
    DeallocateHWnd(two);
}

TEST(UtilityWindow, ReleasedWindowGetsNothingMore) {
    int calls = 0;
    HWND wnd = AllocateHWnd([&](TMessage&) { ++calls; });
    ASSERT_EQ(PostMessageA(wnd, 0x3D1, 0, 0), TRUE);
    DeallocateHWnd(wnd);
    windowing::ProcessPostedMessages();
    EXPECT_EQ(calls, 0) << "a message posted before the release is dropped";
    EXPECT_EQ(PostMessageA(wnd, 0x3D1, 0, 0), FALSE);
    windowing::ProcessPostedMessages();
    EXPECT_EQ(calls, 0);
}

TEST(UtilityWindow, HandlerMayReleaseItsOwnWindow) {
    struct Counter {
        std::vector<int> Seen;
    };
    auto counter = std::make_shared<Counter>();
    // Declared ahead of the handler, which captures it by reference, because the handle is known
    // only when AllocateHWnd returns. Posting does not dispatch, so it is assigned by the time the
    // handler runs.
    HWND wnd = nullptr;
    wnd = AllocateHWnd([counter, &wnd](TMessage& m) {
        DeallocateHWnd(wnd);
        // The handler's captured state must outlive the release.
        counter->Seen.push_back(static_cast<int>(m.WParam));
    });
    PostMessageA(wnd, 0x3D0, 1, 0);
    PostMessageA(wnd, 0x3D0, 2, 0);
    windowing::ProcessPostedMessages();
    // The first message releases the window while the second is still waiting, so the second is
    // dropped and 2 never appears.
    EXPECT_EQ(counter->Seen, std::vector<int>{1});
}

TEST(Application, RunDispatchesWhatWasPostedBeforeTheTerminateRequest) {
    std::vector<LPARAM> seen;
    HWND wnd = AllocateHWnd([&](TMessage& m) { seen.push_back(m.LParam); });
    TApplication application;
    PostMessageA(wnd, 0x3D1, 0, 1);
    PostMessageA(wnd, 0x3D1, 0, 2);
    // The request is made before Run starts, so Run must first deliver both waiting messages and
    // then return instead of waiting for more.
    application.Terminate();
    application.Run();
    EXPECT_EQ(seen, (std::vector<LPARAM>{1, 2}));

    PostMessageA(wnd, 0x3D1, 0, 3);
    // Messages can still be dispatched by hand after Run has returned; the earlier terminate
    // request does not block them.
    application.ProcessMessages();
    EXPECT_EQ(seen, (std::vector<LPARAM>{1, 2, 3}));
    DeallocateHWnd(wnd);
}

} // namespace
