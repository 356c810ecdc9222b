// A sound server's connection that drops in the middle of an answer, made
// to order: a Unix socket that passes each client's connection on to a
// PulseAudio protocol socket, a packet at a time, and closes both ends when
// the server sends a packet past a given number on it, that packet withheld. A client pointed at
// the relay (PULSE_SERVER=unix:<Path()>) talks to the real server until then. Connections are
// served one at a time, on a thread of the relay's own. The client must use no shared memory
// (enable-shm = no in its client.conf): with it PulseAudio passes memfds and sends its answers
// through a ring buffer in shared memory, past the relay.
#pragma once

#include "Files.h"

#include <atomic>
#include <filesystem>
#include <thread>

namespace testsupport {

class PacketRelay {
public:
    // Relays to the socket at Server. The first DroppedConnections
    // connections pass on the server's first PacketsBeforeDrop packets and
    // are closed when the next one comes, which the client never gets (a
    // server gone after it did what it answers); later ones are relayed
    // whole.
    PacketRelay(std::filesystem::path Server, int PacketsBeforeDrop, int DroppedConnections);
    ~PacketRelay();
    PacketRelay(const PacketRelay&) = delete;
    PacketRelay& operator=(const PacketRelay&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // The connections closed so far, and all connections taken.
    int Dropped() const { return FDropped; }
    int Taken() const { return FTaken; }

private:
    void Serve();
    void Relay(int Client);

    std::filesystem::path FServer;
    int FPacketsBeforeDrop;
    int FDroppedConnections;
    TempDir FDir;
    std::filesystem::path FPath;
    int FListener = -1;
    int FStop[2] = {-1, -1};
    std::atomic<int> FDropped{0};
    std::atomic<int> FTaken{0};
    std::thread FThread;
};

} // namespace testsupport
