// A private sound server for tests: PulseAudio, or PipeWire with
// pipewire-pulse and WirePlumber, in a directory of its own that serves as
// XDG_RUNTIME_DIR and HOME. Every process it starts is stopped by its process
// ID when the object goes, and dies with the test process if that goes
// first. pactl, run against the same server, is the tests' observer.
#pragma once

#include "Process.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

enum class ServerKind { PulseAudio, PipeWire };

const char* ServerKindName(ServerKind Kind);

class SoundServer {
public:
    // Starts the server with no sinks or sources and waits until it answers;
    // throws std::runtime_error when it does not within a few seconds.
    // PipeWire runs without WirePlumber when WithSessionManager is false: it
    // then has no defaults and refuses to set them. Patience is how long each
    // wait (WaitUntil) lasts: longer on an emulated machine. WirePlumberLua is
    // more of WirePlumber's settings (Lua, as its main.lua.d files are). No
    // wait and no pactl run lasts past End, from the start on.
    explicit SoundServer(
        ServerKind Kind, bool WithSessionManager = true,
        std::chrono::seconds Patience = std::chrono::seconds(5),
        const std::string& WirePlumberLua = "",
        std::chrono::steady_clock::time_point End = std::chrono::steady_clock::time_point::max());
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    ServerKind Kind() const { return FKind; }
    // No wait and no pactl run lasts past End from now on.
    void SetEnd(std::chrono::steady_clock::time_point End) { FEnd = End; }

    // The environment a client of this server runs with.
    std::map<std::string, std::string> ClientEnvironment() const;

    // Runs pactl with Arguments; throws when it fails. Returns its output.
    std::string Pactl(const std::vector<std::string>& Arguments) const;

    // A null sink with the given name, description and channel count.
    void AddSink(const std::string& Name, const std::string& Description, int Channels = 2);
    // Count stereo null sinks named <Prefix><n>, n from 0, loaded one after
    // another and waited for once.
    void AddSinks(const std::string& Prefix, int Count);
    // A source that is not a monitor.
    void AddSource(const std::string& Name, const std::string& Description);
    // Makes Sink (and Source, unless empty) the defaults, trying until the
    // server takes them: PipeWire refuses defaults until WirePlumber is up.
    void SetDefaults(const std::string& Sink, const std::string& Source = "");

    // Starts a client program (such as pacat) against the server; it is
    // stopped with the server if not before.
    pid_t StartClient(const std::vector<std::string>& Arguments);
    void StopClient(pid_t Client);

    // Stops (SIGSTOP) and resumes (SIGCONT) the process that serves the
    // clients' protocol.
    void Freeze();
    void Thaw();
    // Kills the process that serves the clients' protocol (SIGKILL: its
    // socket is left behind, as after a crash), and starts it again, waiting
    // until it answers. PulseAudio starts again with Sinks (null sinks of
    // those names) made before it takes clients; pipewire-pulse finds the
    // sinks PipeWire has (the null sinks made through it went with it, and
    // WirePlumber's "Dummy Output" is there). PulseAudio also loads Modules
    // ("module-name argument=value ...") before it takes clients, as its own
    // start-up script loads the cards' modules.
    void Kill();
    // Stops it cleanly instead (SIGTERM, waiting until it has ended): it
    // removes its socket, and PulseAudio its process ID file too (the
    // fixture's PulseAudio makes none; pipewire-pulse leaves its own).
    void Stop();
    void Restart(const std::vector<std::string>& Sinks = {},
                 const std::vector<std::string>& Modules = {});

    // Starts WirePlumber on a PipeWire made without it.
    void StartSessionManager();

    // Waits until Ready() holds, polling; throws with What when it does not
    // within the patience given (5 s by default).
    template <class TReady> void WaitUntil(TReady Ready, const std::string& What) const {
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = FEnd - now > FPatience ? now + FPatience : FEnd;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Ready())
                return;
            Pause();
        }
        Fail("timed out waiting until " + What +
             (deadline == FEnd ? " (the time given to the server is spent)" : ""));
    }

    const std::filesystem::path& Dir() const { return FDir.Path(); }

private:
    void StartProtocolServer(const std::vector<std::string>& Sinks,
                             const std::vector<std::string>& Modules);
    pid_t Spawn(const std::vector<std::string>& Arguments, const std::string& LogName);
    bool Answers() const;
    static void Pause();
    [[noreturn]] void Fail(const std::string& Problem) const;
    void StopAll();

    ServerKind FKind;
    std::chrono::seconds FPatience;
    std::chrono::steady_clock::time_point FEnd;
    TempDir FDir;
    std::vector<pid_t> Servers; // in start order
    pid_t ProtocolServer = -1;
    std::vector<pid_t> Clients;
};

} // namespace testsupport
