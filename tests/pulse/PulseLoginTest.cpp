// Whether the login has a sound server: what the client library would look
// for, and what a server that stopped a moment ago leaves behind.

#include "platform/pulse/PulseLogin.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::WriteFile;

// A socket file at Path, as a server's.
void MakeSocket(const fs::path& Path) {
    // Binding creates the socket file but no folder on the way to it, so the parents have to exist
    // first.
    fs::create_directories(Path.parent_path());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison keeps one byte of sun_path for the terminating null, which the strcpy
    // below writes too. A path of exactly sizeof(sun_path) characters fails here.
    ASSERT_LT(Path.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, Path.c_str());
    // The bind is what puts the file on disk, and closing the descriptor leaves it there. Nothing
    // listens on it, so the rows that use it depend on the file being present, not on a connection
    // succeeding.
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

// A login of its own: HOME, XDG_RUNTIME_DIR and the system-wide root in a
// private directory, and none of the variables the client library reads
// set; the environment is as it was afterwards.
class LoginTest : public ::testing::Test {
protected:
    // Only records the environment; the test calls Reset itself before each row. An unset variable
    // is kept as nullopt, apart from one set to an empty string, so that TearDown can unset it
    // again.
    void SetUp() override {
        for (const char* name : Variables) {
            const char* value = std::getenv(name);
            Saved[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : Saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }
    // An empty login again.
    void Reset() {
        // Clears what the previous row set, such as PULSE_SERVER, which would otherwise decide the
        // rows after it.
        for (const char* name : Variables)
            unsetenv(name);
        // Empties the private directory but keeps the directory itself, so paths a test built from
        // Dir before the call remain valid.
        for (const auto& entry : fs::directory_iterator(Dir.Path()))
            fs::remove_all(entry.path());
        // Only the bases are made. run/pulse is left out because its presence and its times are
        // what some rows are about.
        fs::create_directories(Dir / "home");
        fs::create_directories(Dir / "run");
        fs::create_directories(Dir / "system");
        setenv("HOME", (Dir / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (Dir / "run").c_str(), 1);
    }

    // Saving, clearing and restoring all go through this list, so a variable that a row sets must
    // be named here or it leaks into later rows and tests.
    static constexpr const char* Variables[] = {"PULSE_SERVER",       "PULSE_CLIENTCONFIG",
                                                "PULSE_RUNTIME_PATH", "XDG_CONFIG_HOME",
                                                "XDG_RUNTIME_DIR",    "HOME"};
    testsupport::TempDir Dir{"gainwright-login"};
    std::map<std::string, std::optional<std::string>> Saved;
};

struct TLoginCase {
    const char* Name;
    // Makes the login's files and variables in the private directory.
    std::function<void(const fs::path& Dir)> Make;
    // The answer expected from LoginHasServer.
    bool HasServer;
    // How long after the files were made the look is.
    std::chrono::seconds Later = std::chrono::seconds(0);
};

// Each row starts from an empty login, builds its files and variables, and asks once. The rows do
// not depend on their order.
TEST_F(LoginTest, OnlyALoginWithoutAnyServerHasNone) {
    const fs::path runtime = Dir / "run" / "pulse";
    const fs::path userConf = Dir / "home" / ".config" / "pulse" / "client.conf";
    const fs::path systemConf = Dir / "system" / "etc" / "pulse" / "client.conf";
    const auto writeConf = [](const fs::path& Path, const std::string& Text) {
        fs::create_directories(Path.parent_path());
        WriteFile(Path, Text);
    };
    // A folder that held a file, removed just now: a server stopping.
    const auto emptied = [runtime] {
        fs::create_directories(runtime);
        // Past the file system's clock tick: the folder's change is later
        // than its making, as a server's socket is.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WriteFile(runtime / "pid", "4242\n");
        // Removing the file updates the folder's modification time, leaving an empty folder
        // changed about 20 ms or more after it was made. The row with a folder only just created
        // has no such gap and expects no server.
        fs::remove(runtime / "pid");
    };
    const std::vector<TLoginCase> cases = {
        {"nothing at all", [](const fs::path&) {}, false},
        {"PULSE_SERVER set", [](const fs::path&) { setenv("PULSE_SERVER", "tcp:elsewhere", 1); },
         true},
        {"the user's socket", [&](const fs::path&) { MakeSocket(runtime / "native"); }, true},
        {"the socket in PULSE_RUNTIME_PATH",
         [&](const fs::path& Root) {
             // The socket lies directly in the folder this variable names, whereas under
             // XDG_RUNTIME_DIR it lies in a pulse subfolder.
             setenv("PULSE_RUNTIME_PATH", (Root / "elsewhere").c_str(), 1);
             MakeSocket(Root / "elsewhere" / "native");
         },
         true},
        {"the system-wide socket",
         [](const fs::path& Root) { MakeSocket(Root / "system" / "run" / "pulse" / "native"); },
         true},
        {"a process ID file left by pipewire-pulse",
         [&](const fs::path&) {
             // No socket is made here: the process ID file alone has to count.
             fs::create_directories(runtime);
             WriteFile(runtime / "pid", "4242\n");
         },
         true},
        {"only the runtime folder, emptied just now", [&](const fs::path&) { emptied(); }, true},
        {"only the runtime folder, emptied a minute ago", [&](const fs::path&) { emptied(); },
         false, std::chrono::seconds(60)},
        {"only the runtime folder as a client made it, just now",
         [&](const fs::path&) { fs::create_directories(runtime); }, false},
        {"the user's client.conf sets default-server",
         [&](const fs::path&) { writeConf(userConf, "default-server = tcp:elsewhere\n"); }, true},
        {"the user's client.conf has it commented out",
         [&](const fs::path&) {
             // Covers both comment signs: a semicolon that starts a line, and a hash after a
             // setting. The literal is split inside the word, so the file's second line reads "#
             // default-server = x".
             writeConf(userConf, "; default-server = tcp:elsewhere\nautospawn = no # default-"
                                 "server = x\n");
         },
         false},
        {"XDG_CONFIG_HOME's client.conf sets it",
         [&](const fs::path& Root) {
             setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
             writeConf(Root / "config" / "pulse" / "client.conf", "default-server=unix:/x\n");
         },
         true},
        {"the file PULSE_CLIENTCONFIG names sets it",
         [&](const fs::path& Root) {
             setenv("PULSE_CLIENTCONFIG", (Root / "mine.conf").c_str(), 1);
             writeConf(Root / "mine.conf", "default-server = tcp:elsewhere\n");
         },
         true},
        {"PULSE_CLIENTCONFIG replaces the user's client.conf",
         [&](const fs::path& Root) {
             // The file named here sets no server while the user's file does, so false shows that
             // the user's file is not consulted.
             setenv("PULSE_CLIENTCONFIG", (Root / "mine.conf").c_str(), 1);
             writeConf(Root / "mine.conf", "autospawn = no\n");
             writeConf(userConf, "default-server = tcp:elsewhere\n");
         },
         false},
        {"a client.conf.d file sets it",
         [&](const fs::path&) {
             writeConf(userConf, "autospawn = no\n");
             // The suffix is appended to the string because the path operator / would make a
             // folder below client.conf instead of client.conf.d beside it.
             writeConf(userConf.string() + ".d/50-server.conf", "default-server = tcp:x\n");
         },
         true},
        {"a later client.conf.d file clears it",
         [&](const fs::path&) {
             // Read in name order the value goes from tcp:x to tcp:y to empty, and an empty value
             // counts as no server. Reading 20 before 10 would end at tcp:y and give true.
             writeConf(userConf, "default-server = tcp:x\n");
             writeConf(userConf.string() + ".d/10-server.conf", "default-server = tcp:y\n");
             writeConf(userConf.string() + ".d/20-server.conf", "default-server =\n");
         },
         false},
        {"the system's client.conf sets it",
         [&](const fs::path&) { writeConf(systemConf, "default-server = tcp:elsewhere\n"); }, true},
        {"the system's client.conf.d sets it",
         [&](const fs::path&) {
             writeConf(systemConf.string() + ".d/01-server.conf", "default-server = tcp:x\n");
         },
         true},
        {"the user's client.conf replaces the system's",
         [&](const fs::path&) {
             // The user's file has no default-server, yet its existence is enough to keep the
             // system's setting from applying.
             writeConf(userConf, "autospawn = no\n");
             writeConf(systemConf, "default-server = tcp:elsewhere\n");
         },
         false},
    };
    for (const TLoginCase& row : cases) {
        SCOPED_TRACE(row.Name);
        Reset();
        row.Make(Dir.Path());
        // Taken after Make, so the files are not newer than the look. Moving the time passed in
        // replaces waiting: with Later at 60 s the emptied folder is older than the 5 s allowed
        // below, with 0 it is within them.
        const auto now = std::chrono::system_clock::now() + row.Later;
        // The last argument stands in for the root of the system-wide paths, so the machine's own
        // /etc and /run do not affect the result.
        EXPECT_EQ(pulse::LoginHasServer(now, std::chrono::seconds(5), (Dir / "system").string()),
                  row.HasServer);
    }
}

} // namespace
