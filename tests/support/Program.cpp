#include "Program.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::string Variable(const char* Name) {
    const char* value = std::getenv(Name);
    return value != nullptr ? value : "";
}

// The full path of Command as PATH finds it; empty when it does not.
std::string FindOnPath(const std::string& Command) {
    if (Command.find('/') != std::string::npos)
        return access(Command.c_str(), X_OK) == 0 ? Command : "";
    std::istringstream path(Variable("PATH"));
    for (std::string folder; std::getline(path, folder, ':');) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / Command;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return "";
}

} // namespace

fs::path WinePrefixFor(const fs::path& Exe) {
    const std::string prefix = Variable("WINEPREFIX");
    if (!prefix.empty())
        return prefix;
    return fs::absolute(Exe).parent_path() / "wine-e2e" / "prefix";
}

TProgram::TProgram(const std::string& NativeProgram)
    : FNative(NativeProgram), FExe(Variable("GAINWRIGHT_E2E_EXE")) {
    if (FExe.empty())
        return;
    const std::string wine = Variable("GAINWRIGHT_E2E_WINE");
    FWine = FindOnPath(wine.empty() ? "wine" : wine);
    FPrefix = WinePrefixFor(FExe).string();
}

std::string TProgram::PathFor(const fs::path& Path) const {
    if (!UnderWine())
        return Path.string();
    std::string windows = "Z:" + fs::absolute(Path).lexically_normal().string();
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}

std::string TProgram::ErrorLine(const std::string& Text) const {
    return Text + (UnderWine() ? "\r\n" : "\n");
}

ProcessResult TProgram::Run(const std::vector<std::string>& Arguments,
                            const std::map<std::string, std::string>& Environment,
                            OutputSink Sink) const {
    if (!UnderWine())
        return RunProcess(FNative, Arguments, Environment, Sink);
    std::vector<std::string> arguments = {FExe};
    arguments.insert(arguments.end(), Arguments.begin(), Arguments.end());
    std::map<std::string, std::string> environment = Environment;
    environment["WINEPREFIX"] = FPrefix;
    environment["WINEDEBUG"] = "-all";
    // No Mono or Gecko set-up should a run have to make the prefix.
    environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    // Wine now and then fails to start a program on a loaded machine: status
    // 1 with nothing on either output and nothing said (its messages are
    // off). The program itself only ever ends with 0 or 2, and prints its
    // banner before it changes anything, so such a run is started again, a
    // few times at most; any trace it left stays for the test to see.
    constexpr int StartTries = 3;
    ProcessResult result;
    for (int attempt = 0; attempt < StartTries; ++attempt) {
        // A run's first start of Wine in a new prefix takes seconds.
        result = RunProcess(FWine, arguments, environment, Sink, 120);
        const bool wineFailedToStart = Sink == OutputSink::Captured && result.ExitStatus == 1 &&
                                       result.Stdout.empty() && result.Stderr.empty();
        if (!wineFailedToStart)
            break;
    }
    return result;
}

} // namespace testsupport
