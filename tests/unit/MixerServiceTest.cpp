// The choice of the mixer service backend for a run.

#include "platform/MixerService.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using mixerservice::Backends;
using mixerservice::ChooseBackend;

// Returns the chosen backend's name, or an empty string after a failed choice, so the caller's
// comparison fails instead of a null pointer being read. EXPECT is used because ASSERT can't
// return from a function that gives a value.
std::string ChosenName(const char* Service, const char* Devices) {
    const mixerservice::Choice choice = ChooseBackend(Service, Devices);
    EXPECT_NE(choice.Backend, nullptr) << choice.Error;
    EXPECT_EQ(choice.Error, "");
    return choice.Backend != nullptr ? choice.Backend->Name : "";
}

TEST(MixerServiceChoice, EveryBackendIsFilledInAndChosenByItsOwnName) {
    std::set<std::string> names;
    for (const MixerBackend* backend : Backends()) {
        SCOPED_TRACE(backend->Name);
        // insert gives false in second when the name was already in the set. Shared names would
        // make one of the two backends impossible to choose.
        EXPECT_TRUE(names.insert(backend->Name).second) << "two backends share a name";
        // Every entry point is checked, since a null one would only show when the mixer first
        // called it.
        EXPECT_NE(backend->GetNumDevs, nullptr);
        EXPECT_NE(backend->Open, nullptr);
        EXPECT_NE(backend->Close, nullptr);
        EXPECT_NE(backend->GetDevCaps, nullptr);
        EXPECT_NE(backend->GetLineInfo, nullptr);
        EXPECT_NE(backend->GetLineControls, nullptr);
        EXPECT_NE(backend->GetControlDetails, nullptr);
        EXPECT_NE(backend->SetControlDetails, nullptr);
        // The name leads back to a backend with the same name, without any device file being set.
        EXPECT_EQ(ChosenName(backend->Name, nullptr), backend->Name);
        // A fallback is a backend of this program, where there is one.
        if (backend->Fallback != nullptr) {
            // A backend that named itself would lead back to the one that had just failed.
            EXPECT_STRNE(backend->Fallback, backend->Name);
        }
    }
    // The simulated service is built into every program.
    EXPECT_EQ(names.count("simulated"), 1u);
}

TEST(MixerServiceChoice, FollowsTheEnvironmentInItsOrder) {
    // Asked for at run time because the default differs between platforms.
    const std::string fallback = mixerservice::DefaultBackendName();
    struct Case {
        const char* Why;
        const char* Service;
        const char* Devices;
        std::string Expected;
    } cases[] = {
        {"nothing set: the platform's default", nullptr, nullptr, fallback},
        {"a device file chooses the simulated service", nullptr, "devices.json", "simulated"},
        {"an empty device file variable counts as unset", nullptr, "", fallback},
        {"the named service wins over a device file", "simulated", "devices.json", "simulated"},
        {"the named service alone", "simulated", nullptr, "simulated"},
        {"an empty service variable counts as unset", "", "devices.json", "simulated"},
        {"both empty: the platform's default", "", "", fallback},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChosenName(c.Service, c.Devices), c.Expected) << c.Why;
}

TEST(MixerServiceChoice, AnUnknownNameListsWhatTheProgramHas) {
    struct Case {
        const char* Why;
        const char* Service;
    } cases[] = {
        {"a name no program has", "oss"},
        {"names are compared exactly", "Simulated"},
        {"a blank is not an empty name", " "},
    };
    for (const Case& c : cases) {
        // A device file is given too, and alone it would choose the simulated service. A wrong
        // name must still be an error and not be passed over in favour of the file.
        const mixerservice::Choice choice = ChooseBackend(c.Service, "devices.json");
        EXPECT_EQ(choice.Backend, nullptr) << c.Why;
        const std::string head = "GAINWRIGHT_SERVICE: unknown mixer service \"" +
                                 std::string(c.Service) + "\" (this program has: ";
        // Only the start is compared, because the list after it depends on the backends built in.
        // substr cuts a shorter message without raising, so that simply fails the comparison.
        EXPECT_EQ(choice.Error.substr(0, head.size()), head) << c.Why;
        // Every backend is named, so that the user can pick one.
        for (const MixerBackend* backend : Backends())
            EXPECT_NE(choice.Error.find(backend->Name), std::string::npos) << c.Why;
    }
}

} // namespace
