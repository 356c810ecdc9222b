// The program under end-to-end test: the native build's program, or the
// Windows exe run by Wine when GAINWRIGHT_E2E_EXE names it. The tests see
// the same interface either way: they run the program with an environment
// of their own and give it files by their paths as it sees them.
//
// Under Wine:
//   - a Linux file is passed as Z:\... (the root of the Linux file system is
//     Wine's drive Z:);
//   - the runs share one Wine prefix: WINEPREFIX when it is set, else
//     wine-e2e/prefix beside the exe (tests/support/wine-session.sh creates
//     it and keeps one wineserver running for the whole group);
//   - Wine's own messages are off (WINEDEBUG=-all);
//   - GAINWRIGHT_E2E_WINE may name the wine command (default: wine on PATH).
#pragma once

#include "Process.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class TProgram {
public:
    // NativeProgram: the path of the program the native build made.
    explicit TProgram(const std::string& NativeProgram);

    bool UnderWine() const { return !FExe.empty(); }
    // The Windows exe run under Wine; empty for the native program.
    const std::string& Exe() const { return FExe; }
    // The wine command; empty when it is not installed (or not run under
    // Wine).
    const std::string& Wine() const { return FWine; }

    // Path as the program is given it: itself natively, Z:\... under Wine.
    std::string PathFor(const std::filesystem::path& Path) const;

    // A line as the program ends it on standard error: LF natively, CR LF
    // from the Windows exe (its C run time writes text mode there).
    std::string ErrorLine(const std::string& Text) const;

    // Runs the program with Arguments and the environment Environment (plus
    // what Wine needs).
    ProcessResult Run(const std::vector<std::string>& Arguments,
                      const std::map<std::string, std::string>& Environment,
                      OutputSink Sink = OutputSink::Captured) const;

private:
    std::string FNative;
    std::string FExe;
    std::string FWine;
    std::string FPrefix;
};

// The Wine prefix of the runs under Wine of Exe: WINEPREFIX when it is set,
// else wine-e2e/prefix beside the exe.
std::filesystem::path WinePrefixFor(const std::filesystem::path& Exe);

} // namespace testsupport
