// alsa-lib loaded at run time: every call found in the real library, and a
// clear reason when a library cannot serve.

#include "platform/alsa/AlsaLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AlsaLibraryTest, EveryCallIsFoundInAlsaLib) {
    alsa::TLibrary library;
    std::string problem;
    ASSERT_TRUE(alsa::LoadLibraryFile("libasound.so.2", library, problem)) << problem;
    // A call of the real library through the table.
    EXPECT_STREQ(library.snd_strerror(-2), "No such file or directory");
#define GAINWRIGHT_ALSA_FOUND(Name) EXPECT_NE(library.Name, nullptr) << #Name;
    GAINWRIGHT_ALSA_CALLS(GAINWRIGHT_ALSA_FOUND)
#undef GAINWRIGHT_ALSA_FOUND
}

TEST(AlsaLibraryTest, ALibraryThatCannotServeIsNamedWithTheReason) {
    struct Row {
        const char* File;
        const char* Said;
        const char* Why;
    };
    const Row rows[] = {
        {"libgainwright-absent.so.9", "ALSA's library libgainwright-absent.so.9 cannot be loaded (",
         "no such library: the loader's reason follows"},
        {"libm.so.6", "ALSA's library libm.so.6 has no snd_", "a library without alsa-lib's calls"},
    };
    for (const Row& row : rows) {
        alsa::TLibrary library;
        std::string problem;
        EXPECT_FALSE(alsa::LoadLibraryFile(row.File, library, problem)) << row.Why;
        EXPECT_EQ(problem.rfind(row.Said, 0), 0u) << row.Why << ": " << problem;
        EXPECT_EQ(library.snd_ctl_open, nullptr) << row.Why << ": nothing half-filled";
    }
}

} // namespace
