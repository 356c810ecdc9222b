// Where the simulated service's device files live and how they are read
// and replaced, one implementation per platform: POSIX files and paths, or
// Windows files and paths (under Wine a Linux file is Z:\...).
#pragma once

#include <functional>
#include <string>

namespace sim {

// The whole file. A file that cannot be read throws DeviceFileError with
// the problem alone.
std::string ReadWholeFile(const std::string& Path);

// The per-user device file: $XDG_STATE_HOME/gainwright/devices.json (or
// $HOME/.local/state/gainwright/devices.json), on Windows
// %LOCALAPPDATA%\Gainwright\devices.json. Throws DeviceFileError
// "<path>: <problem>" when the environment gives it no place.
std::string PerUserDevicePath();

// True when nothing is at Path yet (any other problem shows when it is
// read).
bool DeviceFileMissing(const std::string& Path);

// Makes the file at Path, and its folders, with Text. Throws
// DeviceFileError "<path>: <problem>" on failure.
void CreateDeviceFile(const std::string& Path, const std::string& Text);

// Replaces the file at Path with Text atomically: the text is written to a
// new file beside it, which then takes the old one's place, so that readers
// see either the old or the new file. The file keeps its permissions. False,
// with nothing left behind and the file unchanged, when the file is
// read-only or a step fails.
bool RewriteDeviceFile(const std::string& Path, const std::string& Text);

// Calls Changed each time the file at Path may have changed (another run
// replaced it, or it was made or removed), until the process ends: on the
// message loop's thread, or on a thread of its own where the platform tells
// so. False when the platform cannot watch it.
bool WatchDeviceFile(const std::string& Path, std::function<void()> Changed);

} // namespace sim
