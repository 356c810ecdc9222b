/*
 * Starts a private sound server's processes in a directory of their own and drives them by signals
 * and by runs of pactl. The constructor writes the settings, spawns the daemons in the order they
 * depend on each other and polls until pactl gets an answer; a failure on the way stops what was
 * started. Spawn records each process in Servers, and StartClient moves its own to Clients.
 * ProtocolServer names the one that Kill, Stop, Freeze and Thaw act on, and Restart sets it anew.
 * Changes made through pactl are polled for until the server shows them.
 */
#include "SoundServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// WirePlumber without a session bus: no flatpak portal, no ALSA device
// reservation (both need the bus, and WirePlumber exits without them).
const std::string WirePlumberSettings = R"(alsa_monitor.properties["alsa.reserve"] = false
default_access.properties["enable-flatpak-portal"] = false
)";
// Nor Bluetooth: its monitor needs the login manager, and WirePlumber exits
// where none runs (a machine booted for the tests alone).
const char* WirePlumberBluetooth = "bluez_monitor.enabled = false\n";

// Searches PATH in the parent, so that a missing program becomes an exception with its name, not a
// child that ends with 127.
std::string FindProgram(const std::string& Name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry count: for "/bin:" the second round has start 5, equal to
    // the size, and looks for Name in the current directory.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / Name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    throw std::runtime_error(Name + " is not installed (scripts/install-deps.sh installs it)");
}

// Ends a process by its ID: SIGTERM, then SIGKILL when it lingers.
void EndProcess(pid_t Pid) {
    // To kill(), 0 and negative numbers mean groups of processes. ProtocolServer is -1 after Kill
    // or Stop, so a second Stop ends here.
    if (Pid <= 0)
        return;
    // A process stopped by Freeze would leave SIGTERM pending until it is continued.
    kill(Pid, SIGCONT);
    kill(Pid, SIGTERM);
    int status = 0;
    // 200 tries 5 ms apart give the process about a second. ECHILD means that it was reaped
    // before, as Answers does with a server that has ended.
    for (int i = 0; i < 200; ++i) {
        const pid_t done = waitpid(Pid, &status, WNOHANG);
        if (done == Pid || (done < 0 && errno == ECHILD))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(Pid, SIGKILL);
    // This wait may block, since SIGKILL can be neither caught nor ignored.
    waitpid(Pid, &status, 0);
}

} // namespace

const char* ServerKindName(ServerKind Kind) {
    return Kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
}

SoundServer::SoundServer(ServerKind Kind, bool WithSessionManager, std::chrono::seconds Patience,
                         const std::string& WirePlumberLua,
                         std::chrono::steady_clock::time_point End)
    : FKind(Kind), FPatience(Patience), FEnd(End) {
    // A constructor that throws gets no destructor call, so the processes already spawned have to
    // be stopped here.
    try {
        fs::create_directories(Dir() / "run");
        fs::create_directories(Dir() / "home");
        // Servers refuse a runtime directory that others may enter.
        chmod((Dir() / "run").c_str(), 0700);
        if (Kind == ServerKind::PulseAudio) {
            // Every sink takes descriptors; the daemon's own limit of 256
            // would stop it at about 60 sinks.
            const fs::path settings = Dir() / "home" / ".config" / "pulse";
            fs::create_directories(settings);
            WriteFile(settings / "daemon.conf", "rlimit-nofile = 8192\n");
            StartProtocolServer({}, {});
        } else {
            const fs::path settings = Dir() / "home" / ".config" / "wireplumber" / "main.lua.d";
            fs::create_directories(settings);
            // WirePlumberLua comes last in the file, so its assignments win over the settings
            // before them.
            WriteFile(settings / "60-no-session-bus.lua", WirePlumberSettings + WirePlumberLua);
            const fs::path bluetooth =
                Dir() / "home" / ".config" / "wireplumber" / "bluetooth.lua.d";
            fs::create_directories(bluetooth);
            WriteFile(bluetooth / "60-no-bluetooth.lua", WirePlumberBluetooth);
            Spawn({"pipewire"}, "pipewire.log");
            // Its clients give up at once when its socket is not there yet.
            WaitUntil([this] { return fs::exists(Dir() / "run" / "pipewire-0"); },
                      "pipewire makes its socket");
            // pipewire-pulse looks for its folder and then makes it, and gives
            // up when a client's library made it in between (every libpulse
            // client makes it too, our readiness probe among them).
            fs::create_directories(Dir() / "run" / "pulse");
            chmod((Dir() / "run" / "pulse").c_str(), 0700);
            StartProtocolServer({}, {});
            if (WithSessionManager)
                Spawn({"wireplumber"}, "wireplumber.log");
        }
        // This proves the protocol server alone: WirePlumber may still be starting, which is why
        // SetDefaults keeps trying.
        WaitUntil([this] { return Answers(); }, "the server answers");
    } catch (...) {
        StopAll();
        throw;
    }
}

SoundServer::~SoundServer() {
    StopAll();
}

// Clients go first, while their server still runs, then the servers from the last started to the
// first. The emptied lists make another call do nothing.
void SoundServer::StopAll() {
    for (pid_t client : Clients)
        EndProcess(client);
    Clients.clear();
    for (auto server = Servers.rbegin(); server != Servers.rend(); ++server)
        EndProcess(*server);
    Servers.clear();
}

// Servers, clients and pactl share this environment: it leads them to the same socket, and the
// servers to the settings the constructor wrote.
std::map<std::string, std::string> SoundServer::ClientEnvironment() const {
    return {{"XDG_RUNTIME_DIR", (Dir() / "run").string()},
            {"HOME", (Dir() / "home").string()},
            {"XDG_CONFIG_HOME", (Dir() / "home" / ".config").string()},
            {"XDG_STATE_HOME", (Dir() / "home" / ".local" / "state").string()},
            // Client names and descriptions are UTF-8.
            {"LC_ALL", "C.UTF-8"}};
}

// The strings and pointer arrays are built before the fork: in the child of a process with several
// threads, an allocation could wait forever for a lock that another thread held.
pid_t SoundServer::Spawn(const std::vector<std::string>& Arguments, const std::string& LogName) {
    const std::string program = FindProgram(Arguments.front());
    std::vector<std::string> envText;
    if (const char* path = std::getenv("PATH"); path != nullptr)
        envText.push_back(std::string("PATH=") + path);
    for (const auto& [name, value] : ClientEnvironment())
        envText.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (const std::string& argument : Arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string log = (Dir() / LogName).string();
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Dies with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no death signal would come; the child then
        // has a new parent and leaves by itself.
        if (getppid() != parent)
            _exit(127);
        // An ignored signal stays ignored across execve, so a test process that ignores SIGPIPE
        // would pass that on.
        std::signal(SIGPIPE, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        // Appending keeps the earlier output when a restarted server or another client uses the
        // same log.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    Servers.push_back(pid);
    return pid;
}

std::string SoundServer::Pactl(const std::vector<std::string>& Arguments) const {
    // At least 10 s, and no longer than the time left.
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(FEnd - std::chrono::steady_clock::now());
    // With a patience of 5 s and 60 s left the limit is 10 s; with 30 s and 20 s left it is 20 s;
    // with the end already past it is 1 s.
    const ProcessResult result =
        RunProcess(FindProgram("pactl"), Arguments, ClientEnvironment(), OutputSink::Captured,
                   static_cast<int>(std::max<std::chrono::seconds::rep>(
                       1, std::min(left.count(),
                                   std::max<std::chrono::seconds::rep>(10, FPatience.count())))));
    if (result.ExitStatus != 0) {
        std::string command = "pactl";
        for (const std::string& argument : Arguments)
            command += " " + argument;
        throw std::runtime_error(command + " failed: " + result.Stderr);
    }
    return result.Stdout;
}

// A server that has ended makes this throw with the logs, so WaitUntil stops at once and does not
// poll until its deadline.
bool SoundServer::Answers() const {
    for (pid_t server : Servers)
        if (waitpid(server, nullptr, WNOHANG) == server)
            Fail("a server process ended while starting");
    return RunProcess(FindProgram("pactl"), {"info"}, ClientEnvironment(), OutputSink::Captured, 5)
               .ExitStatus == 0;
}

// The single quotes hold the module argument together, the double quotes the property's value, so
// Description must contain neither.
void SoundServer::AddSink(const std::string& Name, const std::string& Description, int Channels) {
    Pactl({"load-module", "module-null-sink", "sink_name=" + Name,
           "channels=" + std::to_string(Channels),
           "sink_properties='device.description=\"" + Description + "\"'"});
    WaitUntil(
        [&] {
            // The tab ends the name column, so "s1" is not found in the line of "s10".
            return Pactl({"list", "short", "sinks"}).find(Name + "\t") != std::string::npos;
        },
        "sink " + Name + " is listed");
}

// With "s" and 3 it loads s0, s1 and s2, then waits for "s2" and a tab. Count must be at least 1,
// or the name waited for would be "s-1".
void SoundServer::AddSinks(const std::string& Prefix, int Count) {
    for (int n = 0; n < Count; ++n)
        Pactl({"load-module", "module-null-sink", "sink_name=" + Prefix + std::to_string(n),
               "sink_properties='device.description=\"" + Prefix + std::to_string(n) + "\"'"});
    const std::string last = Prefix + std::to_string(Count - 1) + "\t";
    WaitUntil(
        [&] {
            return Pactl({"list", "short", "sinks"}).find(last) != std::string::npos;
        },
        "sink " + last + " is listed");
}

void SoundServer::AddSource(const std::string& Name, const std::string& Description) {
    if (FKind == ServerKind::PulseAudio)
        Pactl({"load-module", "module-null-source", "source_name=" + Name,
               "description='" + Description + "'"});
    else
        // PipeWire has no null source: a null sink of the source class is one.
        Pactl({"load-module", "module-null-sink", "sink_name=" + Name,
               "media.class=Audio/Source/Virtual",
               "sink_properties='device.description=\"" + Description + "\"'"});
    WaitUntil(
        [&] {
            return Pactl({"list", "short", "sources"}).find(Name + "\t") != std::string::npos;
        },
        "source " + Name + " is listed");
}

void SoundServer::SetDefaults(const std::string& Sink, const std::string& Source) {
    WaitUntil(
        [&] {
            // A refusal makes Pactl throw; it is turned into "not ready" so that WaitUntil tries
            // both settings again.
            try {
                Pactl({"set-default-sink", Sink});
                if (!Source.empty())
                    Pactl({"set-default-source", Source});
            } catch (const std::runtime_error&) {
                return false;
            }
            // Reading the defaults back catches a server that accepted the request but has not
            // applied it yet.
            return Pactl({"get-default-sink"}) == Sink + "\n" &&
                   (Source.empty() || Pactl({"get-default-source"}) == Source + "\n");
        },
        "the defaults are set");
}

pid_t SoundServer::StartClient(const std::vector<std::string>& Arguments) {
    const pid_t client = Spawn(Arguments, "clients.log");
    // Spawn has just put the client at the end of Servers. Left there, a client that ends by
    // itself would count as a failed server in Answers.
    Servers.pop_back();
    Clients.push_back(client);
    return client;
}

void SoundServer::StopClient(pid_t Client) {
    for (auto it = Clients.begin(); it != Clients.end(); ++it)
        if (*it == Client) {
            EndProcess(Client);
            Clients.erase(it);
            // The erase made the iterator invalid, so the loop must not go on. A process ID not in
            // Clients is ignored.
            return;
        }
}

// Sinks and Modules reach PulseAudio alone; pipewire-pulse is started without them.
void SoundServer::StartProtocolServer(const std::vector<std::string>& Sinks,
                                      const std::vector<std::string>& Modules) {
    if (FKind == ServerKind::PipeWire) {
        ProtocolServer = Spawn({"pipewire-pulse"}, "pipewire-pulse.log");
        return;
    }
    std::vector<std::string> arguments = {"pulseaudio",        "-n",
                                          "--daemonize=no",    "--exit-idle-time=-1",
                                          "--use-pid-file=no", "--realtime=no",
                                          "--high-priority=no"};
    // Module and arguments stay one string with a space inside, as no shell splits it.
    for (const std::string& sink : Sinks)
        arguments.push_back("--load=module-null-sink sink_name=" + sink);
    for (const std::string& module : Modules)
        arguments.push_back("--load=" + module);
    // Modules load in the order given, so the socket appears after the sinks and modules are
    // there.
    arguments.push_back("--load=module-native-protocol-unix");
    ProtocolServer = Spawn(arguments, "pulseaudio.log");
}

void SoundServer::Kill() {
    kill(ProtocolServer, SIGKILL);
    waitpid(ProtocolServer, nullptr, 0);
    // Once reaped, the process must leave Servers, or Answers and StopAll would go on using its
    // ID.
    Servers.erase(std::remove(Servers.begin(), Servers.end(), ProtocolServer), Servers.end());
    ProtocolServer = -1;
}

void SoundServer::Stop() {
    EndProcess(ProtocolServer);
    Servers.erase(std::remove(Servers.begin(), Servers.end(), ProtocolServer), Servers.end());
    ProtocolServer = -1;
}

// Call it after Kill or Stop: ProtocolServer is overwritten, and a server still running would hold
// the socket.
void SoundServer::Restart(const std::vector<std::string>& Sinks,
                          const std::vector<std::string>& Modules) {
    StartProtocolServer(Sinks, Modules);
    WaitUntil([this] { return Answers(); }, "the server answers again");
}

// Returns without waiting for WirePlumber; SetDefaults can follow, as it retries.
void SoundServer::StartSessionManager() {
    Spawn({"wireplumber"}, "wireplumber.log");
}

// The process stays in Servers and its socket stays open, so clients can still connect but get no
// answer. Without WUNTRACED, waitpid does not report a stopped process, so Answers does not take
// it for ended.
void SoundServer::Freeze() {
    kill(ProtocolServer, SIGSTOP);
}

void SoundServer::Thaw() {
    kill(ProtocolServer, SIGCONT);
}

void SoundServer::Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The logs go into the message itself, in no fixed order, so that a failed test shows what the
// servers and clients wrote.
void SoundServer::Fail(const std::string& Problem) const {
    std::string logs;
    for (const auto& entry : fs::directory_iterator(Dir()))
        if (entry.path().extension() == ".log")
            logs += "\n--- " + entry.path().filename().string() + "\n" + ReadFile(entry.path());
    throw std::runtime_error(std::string(ServerKindName(FKind)) + ": " + Problem + logs);
}

} // namespace testsupport
