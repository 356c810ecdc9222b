// Before the end-to-end tests under Wine: without the exe or Wine they are
// skipped, except under CI, where every test runs.

#include "ProgramTest.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class WineCheck : public ::testing::Environment {
public:
    void SetUp() override {
        const testsupport::TProgram& program = ProgramUnderTest();
        if (!program.UnderWine())
            return;
        std::string missing;
        if (!std::filesystem::is_regular_file(program.Exe()))
            missing = "no exe at " + program.Exe() +
                      " (scripts/ci-windows.sh builds build-win64/Gainwright.exe)";
        else if (program.Wine().empty())
            missing = "wine is not installed";
        if (missing.empty())
            return;
        ASSERT_TRUE(std::getenv("CI") == nullptr) << missing << " (required under CI)";
        GTEST_SKIP() << missing << ": the Windows exe was not run";
    }
};

[[maybe_unused]] ::testing::Environment* const Check =
    ::testing::AddGlobalTestEnvironment(new WineCheck);

} // namespace
