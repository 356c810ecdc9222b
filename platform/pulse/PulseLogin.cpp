/*
 * Decides from the environment, configuration files and file status alone whether a sound server
 * belongs to this login; no connection is tried. LoginHasServer goes from explicit settings to the
 * user's runtime folder and then to the system-wide sockets, stopping at the first sign found. The
 * helpers keep no state between calls, and report a missing or unreadable file as an empty string
 * or false, so the search simply moves on.
 */
#include "PulseLogin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace pulse {

namespace {

namespace fs = std::filesystem;

// Unset and empty variables both come back as "", so callers need only one test.
std::string Variable(const char* Name) {
    const char* value = std::getenv(Name);
    return value != nullptr ? value : "";
}

// stat follows symbolic links, so a link to a socket counts as a socket.
bool Is(const std::string& Path, mode_t Type) {
    struct stat status {};
    return stat(Path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == Type;
}

std::string Trimmed(const std::string& Text) {
    const std::size_t first = Text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return Text.substr(first, Text.find_last_not_of(" \t\r") - first + 1);
}

// Applies the default-server settings of one client.conf to Server: the
// rest of a line from ; or # on is a comment.
void ReadDefaultServer(const std::string& Path, std::string& Server) {
    std::ifstream file(Path);
    std::string line;
    while (std::getline(file, line)) {
        // Without a comment mark find_first_of gives npos, and substr keeps the whole line.
        line = line.substr(0, line.find_first_of(";#"));
        const std::size_t equals = line.find('=');
        // An empty value is stored too: a later "default-server =" clears what an earlier line or
        // file set.
        if (equals != std::string::npos && Trimmed(line.substr(0, equals)) == "default-server")
            Server = Trimmed(line.substr(equals + 1));
    }
}

// The default server the client library's configuration sets; empty for
// none.
std::string ConfiguredServer(const std::string& SystemRoot) {
    std::string main = Variable("PULSE_CLIENTCONFIG");
    if (main.empty()) {
        std::string config = Variable("XDG_CONFIG_HOME");
        if (config.empty() && !Variable("HOME").empty())
            config = Variable("HOME") + "/.config";
        main = config.empty() ? "" : config + "/pulse/client.conf";
        if (main.empty() || !Is(main, S_IFREG))
            main = SystemRoot + "/etc/pulse/client.conf";
    }
    std::string server;
    ReadDefaultServer(main, server);
    std::vector<std::string> more;
    // With the error code a missing folder ends the loop before its first entry instead of
    // throwing.
    std::error_code error;
    for (fs::directory_iterator entry(main + ".d", error), end; !error && entry != end;
         entry.increment(error))
        if (entry->path().extension() == ".conf")
            more.push_back(entry->path().string());
    // Directory iteration has no set order; sorting makes the last setting predictable.
    std::sort(more.begin(), more.end());
    for (const std::string& path : more)
        ReadDefaultServer(path, server);
    return server;
}

bool Later(const struct statx_timestamp& A, const struct statx_timestamp& B) {
    return A.tv_sec != B.tv_sec ? A.tv_sec > B.tv_sec : A.tv_nsec > B.tv_nsec;
}

// Whether Folder had a file made or removed within Recent before Now since
// it was made.
bool ChangedLately(const std::string& Folder, std::chrono::system_clock::time_point Now,
                   std::chrono::seconds Recent) {
    struct statx status {};
    if (statx(AT_FDCWD, Folder.c_str(), 0, STATX_TYPE | STATX_MTIME | STATX_BTIME, &status) != 0 ||
        !S_ISDIR(status.stx_mode) || (status.stx_mask & STATX_MTIME) == 0)
        return false;
    // Equal times mean an untouched folder, hence the strict comparison in Later.
    if ((status.stx_mask & STATX_BTIME) != 0 && !Later(status.stx_mtime, status.stx_btime))
        return false;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.stx_mtime.tv_sec) +
            std::chrono::nanoseconds(status.stx_mtime.tv_nsec)));
    // The limit is inclusive: with Now at 100 s and Recent 5 s, a change at 95 s counts and one at
    // 94 s does not. A time after Now counts as well.
    return changed >= Now - Recent;
}

} // namespace

bool LoginHasServer(std::chrono::system_clock::time_point Now, std::chrono::seconds Recent,
                    const std::string& SystemRoot) {
    if (!Variable("PULSE_SERVER").empty() || !ConfiguredServer(SystemRoot).empty())
        return true;
    std::string runtime = Variable("PULSE_RUNTIME_PATH");
    if (runtime.empty() && !Variable("XDG_RUNTIME_DIR").empty())
        runtime = Variable("XDG_RUNTIME_DIR") + "/pulse";
    // With no runtime folder known these checks are skipped, so no path is built from an empty
    // prefix.
    if (!runtime.empty() && (Is(runtime + "/native", S_IFSOCK) || Is(runtime + "/pid", S_IFREG) ||
                             ChangedLately(runtime, Now, Recent)))
        return true;
    return Is(SystemRoot + "/run/pulse/native", S_IFSOCK) ||
           Is(SystemRoot + "/var/run/pulse/native", S_IFSOCK);
}

} // namespace pulse
