// Device files on POSIX systems.

#include "DeviceFile.h"
#include "DeviceFileStore.h"

#include "../Windowing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace sim {

namespace {

// Writes Text to a new file beside Path and renames it over Path. Returns 0
// or the errno value of the step that failed; on failure nothing is left
// behind.
int ReplaceFile(const std::string& Path, const std::string& Text, mode_t Mode) {
    const std::filesystem::path target(Path);
    std::string leaf = ".";
    leaf += target.filename().string();
    leaf += ".XXXXXX";
    std::string pattern =
        (target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) / leaf;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return errno;
    int error = 0;
    std::size_t written = 0;
    while (error == 0 && written < Text.size()) {
        const ssize_t put = ::write(fd, Text.data() + written, Text.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            error = errno;
        else
            written += static_cast<std::size_t>(put);
    }
    if (error == 0 && ::fchmod(fd, Mode) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(name.data(), Path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(name.data());
    return error;
}

} // namespace

std::string ReadWholeFile(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw DeviceFileError(std::string("cannot read the device file: ") + std::strerror(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw DeviceFileError(std::string("cannot read the device file: ") +
                                  std::strerror(error));
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::string PerUserDevicePath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_STATE_HOME is invalid and ignored.
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/gainwright/devices.json";
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/state/gainwright/devices.json";
    throw DeviceFileError(
        "$HOME/.local/state/gainwright/devices.json: no place for the per-user device file: "
        "neither XDG_STATE_HOME nor HOME is set");
}

bool DeviceFileMissing(const std::string& Path) {
    struct stat info {};
    return ::stat(Path.c_str(), &info) != 0 && errno == ENOENT;
}

void CreateDeviceFile(const std::string& Path, const std::string& Text) {
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path(), failure);
    if (failure)
        throw DeviceFileError(Path + ": cannot create the device file: " + failure.message());
    if (const int error = ReplaceFile(Path, Text, 0644); error != 0)
        throw DeviceFileError(Path + ": cannot create the device file: " + std::strerror(error));
}

bool RewriteDeviceFile(const std::string& Path, const std::string& Text) {
    // A link stays a link: the file it leads to is replaced.
    std::error_code failure;
    std::filesystem::path target = std::filesystem::canonical(Path, failure);
    if (failure)
        target = Path;
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return false;
    // Checked by mode rather than by access(): the service may run as root.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return ReplaceFile(target.string(), Text, info.st_mode & 07777) == 0;
}

bool WatchDeviceFile(const std::string& Path, std::function<void()> Changed) {
    // The folder is watched, not the file: a rewrite puts a new file in the
    // old one's place, and the file may not be there yet.
    const std::filesystem::path file(Path);
    const std::filesystem::path folder =
        file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    if (::inotify_add_watch(fd, folder.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        ::close(fd);
        return false;
    }
    const std::string name = file.filename().string();
    windowing::WatchDescriptor(fd, POLLIN, [fd, name, Changed = std::move(Changed)] {
        // Every event waiting is read; one call tells of them all.
        alignas(inotify_event) char events[4096];
        bool concerned = false;
        for (;;) {
            const ssize_t got = ::read(fd, events, sizeof events);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // The folder itself going, or the queue overflowing, may hide
                // the file's change.
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) != 0 ||
                    (event->len > 0 && name == event->name))
                    concerned = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (concerned)
            Changed();
    });
    return true;
}

} // namespace sim
