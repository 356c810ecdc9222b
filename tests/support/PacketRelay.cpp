/*
 * Listens on a private Unix socket and carries each client's connection to the server's socket and
 * back, a protocol packet at a time, cutting a set number of connections once a set number of
 * server packets has passed. One thread does all of it: Serve accepts a client and Relay keeps it
 * until that connection ends, so further clients wait in the listen queue. The destructor's byte
 * in the stop pipe ends whichever poll the thread is in.
 */
#include "PacketRelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

// A PulseAudio protocol packet starts with a descriptor of five 32-bit
// words in network order, the first the length of what follows it.
constexpr std::size_t DescriptorSize = 20;

// The path must be shorter than sun_path, since its terminating zero is copied too.
sockaddr_un AddressOf(const std::filesystem::path& Path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = Path.string();
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A send may take only part of the data, so it loops over the rest. MSG_NOSIGNAL turns a closed
// peer into a false result instead of a SIGPIPE that would end the process.
bool SendAll(int Socket, const char* Data, std::size_t Size) {
    while (Size > 0) {
        const ssize_t sent = send(Socket, Data, Size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        Data += sent;
        Size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The size of the whole packet Pending starts; 0 while its descriptor is
// not all there.
std::size_t FirstPacketSize(const std::string& Pending) {
    if (Pending.size() < DescriptorSize)
        return 0;
    std::uint32_t length = 0;
    // Bytes 0, 0, 1, 4 give 260, so a packet of 280. Without the cast, a byte from 0x80 up could
    // be sign-extended and spoil the length.
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<unsigned char>(Pending[i]);
    return DescriptorSize + length;
}

// One way of a connection, a packet at a time: the descriptor, then just
// the rest of the packet, which is passed on once it is whole.
class TPacketPass {
public:
    enum TResult { Part, Whole, Ended };
    TPacketPass(int From, int To) : FFrom(From), FTo(To) {}

    // Makes one read per call, so after a poll that reported the socket it does not wait for the
    // rest of a packet.
    TResult Pass() {
        const std::size_t size = FirstPacketSize(FPending);
        // Never asks for bytes beyond the current packet, so FPending holds one at most. For a
        // length of 8, it asks for 20 bytes, then for the remaining 8.
        const std::size_t wanted = (size == 0 ? DescriptorSize : size) - FPending.size();
        char buffer[65536];
        ssize_t got;
        do
            got = read(FFrom, buffer, std::min(wanted, sizeof buffer));
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            return Ended;
        FPending.append(buffer, static_cast<std::size_t>(got));
        if (FirstPacketSize(FPending) != FPending.size())
            return Part;
        const bool sent = SendAll(FTo, FPending.data(), FPending.size());
        FPending.clear();
        return sent ? Whole : Ended;
    }

private:
    int FFrom;
    int FTo;
    std::string FPending; // the packet being read
};

} // namespace

// FPath is built from FDir, so FDir has to be declared first. The thread starts last, when the
// socket already listens.
PacketRelay::PacketRelay(std::filesystem::path Server, int PacketsBeforeDrop,
                         int DroppedConnections)
    : FServer(std::move(Server)), FPacketsBeforeDrop(PacketsBeforeDrop),
      FDroppedConnections(DroppedConnections), FDir("gainwright-relay"), FPath(FDir / "native") {
    if (pipe(FStop) != 0)
        throw std::runtime_error("no pipe for the relay");
    FListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(FPath);
    if (FListener < 0 ||
        bind(FListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListener, 8) != 0)
        throw std::runtime_error("the relay cannot listen at " + FPath.string() + ": " +
                                 std::strerror(errno));
    FThread = std::thread([this] { Serve(); });
}

PacketRelay::~PacketRelay() {
    const char stop = 's';
    if (write(FStop[1], &stop, 1) != 1) {
        // The thread then ends with the listener closed under it below.
    }
    FThread.join();
    close(FListener);
    close(FStop[0]);
    close(FStop[1]);
}

void PacketRelay::Serve() {
    for (;;) {
        pollfd waits[2] = {{FListener, POLLIN, 0}, {FStop[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop byte is never read, so it stays visible here after it has ended Relay's loop.
        if (waits[1].revents != 0)
            return;
        const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++FTaken;
        Relay(client);
    }
}

void PacketRelay::Relay(int Client) {
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(FServer);
    if (server < 0 ||
        connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (server >= 0)
            close(server);
        close(Client);
        return;
    }
    // Only a cut made below counts towards FDropped; a connection that ends earlier leaves the
    // number still to be cut unchanged.
    const bool dropping = FDropped < FDroppedConnections;
    int packets = 0;
    TPacketPass up{Client, server}, down{server, Client};
    for (bool open = true; open;) {
        pollfd waits[3] = {{Client, POLLIN, 0}, {server, POLLIN, 0}, {FStop[0], POLLIN, 0}};
        if (poll(waits, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (waits[2].revents != 0)
            break;
        if (waits[0].revents != 0)
            open = up.Pass() != TPacketPass::Ended;
        if (open && waits[1].revents != 0) {
            // The server sends more than is to be passed on: it goes now.
            if (dropping && packets == FPacketsBeforeDrop) {
                ++FDropped;
                break;
            }
            const TPacketPass::TResult passed = down.Pass();
            open = passed != TPacketPass::Ended;
            // Parts don't count: with FPacketsBeforeDrop at 2, the client gets two whole packets
            // and nothing of the third.
            packets += passed == TPacketPass::Whole ? 1 : 0;
        }
    }
    close(server);
    close(Client);
}

} // namespace testsupport
