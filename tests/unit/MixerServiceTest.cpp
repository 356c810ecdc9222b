// The choice of the mixer service backend for a run.

#include "platform/MixerService.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mixerservice::Backends;
using mixerservice::ChooseBackend;

// The names of the backends built into this program, as the error lists
// them.
std::string BuiltNames() {
    std::string names;
    for (const MixerBackend* backend : Backends())
        names += (names.empty() ? "" : ", ") + std::string(backend->Name);
    return names;
}

std::string ChosenName(const char* Service, const char* Devices) {
    const mixerservice::Choice choice = ChooseBackend(Service, Devices);
    EXPECT_NE(choice.Backend, nullptr) << choice.Error;
    EXPECT_EQ(choice.Error, "");
    return choice.Backend != nullptr ? choice.Backend->Name : "";
}

TEST(MixerServiceChoice, EveryBackendIsFilledInAndNamedOnce) {
    for (const MixerBackend* backend : Backends()) {
        SCOPED_TRACE(backend->Name);
        EXPECT_NE(backend->GetNumDevs, nullptr);
        EXPECT_NE(backend->Open, nullptr);
        EXPECT_NE(backend->Close, nullptr);
        EXPECT_NE(backend->GetDevCaps, nullptr);
        EXPECT_NE(backend->GetLineInfo, nullptr);
        EXPECT_NE(backend->GetLineControls, nullptr);
        EXPECT_NE(backend->GetControlDetails, nullptr);
        EXPECT_NE(backend->SetControlDetails, nullptr);
        EXPECT_EQ(ChosenName(backend->Name, nullptr), backend->Name);
    }
    // The simulated service is built into every program, and last: the
    // default is a backend for real devices where the program has one.
    EXPECT_EQ(std::string(Backends().back()->Name), "simulated");
}

TEST(MixerServiceChoice, FollowsTheEnvironmentInItsOrder) {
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
        {"a name no program has", "alsa"},
        {"names are compared exactly", "Simulated"},
        {"a blank is not an empty name", " "},
    };
    for (const Case& c : cases) {
        const mixerservice::Choice choice = ChooseBackend(c.Service, "devices.json");
        EXPECT_EQ(choice.Backend, nullptr) << c.Why;
        EXPECT_EQ(choice.Error, "GAINWRIGHT_SERVICE: unknown mixer service \"" +
                                    std::string(c.Service) +
                                    "\" (this program has: " + BuiltNames() + ")")
            << c.Why;
    }
}

} // namespace
