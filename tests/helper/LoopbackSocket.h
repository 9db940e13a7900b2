#pragma once

// Plain datagram sockets for tests that talk to the game over real UDP: a receiver on 127.0.0.1
// that also sends, and the ports the system hands out. Every wait in them keeps to the running
// test's time bound (TestDeadline.h).

#include "TestDeadline.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace TestSupport
{

// A datagram socket bound to address (network byte order) on port wanted, or on a port the system
// picks for 0; the port it got goes to bound, 0 when the bind failed. Close-on-exec, so that the
// programs a test starts do not hold it.
inline int bindDatagramSocket(std::uint32_t address, uint16_t wanted, uint16_t& bound)
{
    bound = 0;
    const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(wanted);
    local.sin_addr.s_addr = address;
    if (handle < 0 || bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
        return handle;
    socklen_t size = sizeof(local);
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &size) == 0)
        bound = ntohs(local.sin_port);
    return handle;
}

// A UDP port bound on every interface by a socket of its own, as another program would hold it
// (and as the game binds its listen port); the system picks the number unless one is given.
class HeldPort
{
public:
    explicit HeldPort(uint16_t wanted = 0) : handle(bindDatagramSocket(htonl(INADDR_ANY), wanted, boundPort)) {}
    ~HeldPort()
    {
        if (handle >= 0)
            close(handle);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // 0 when the bind failed.
    uint16_t port() const { return boundPort; }

private:
    uint16_t boundPort = 0;
    int handle = -1;
};

// Whether a datagram port can be bound on every interface.
inline bool portIsFree(uint16_t port)
{
    return HeldPort(port).port() != 0;
}

// A port the system says is free on every interface. Another program could take it before the
// game does; on a test machine that has not happened.
inline uint16_t freePort()
{
    return HeldPort().port();
}

// A datagram socket bound to 127.0.0.1 on a port the system picks.
class UdpReceiver
{
public:
    // On the given port, or one the system picks; port() is 0 when the bind failed.
    explicit UdpReceiver(uint16_t wanted = 0) : handle(bindDatagramSocket(htonl(INADDR_LOOPBACK), wanted, boundPort))
    {
        // Room for a flood without loss while a test is busy elsewhere.
        int bytes = 4 << 20;
        setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
    ~UdpReceiver() { close(handle); }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    uint16_t port() const { return boundPort; }
    int descriptor() const { return handle; }

    // One datagram, or false when none comes within the time-out (or the test's bound).
    bool receive(std::string& datagram, int timeoutMilliseconds = 2000)
    {
        pollfd descriptor{handle, POLLIN, 0};
        if (poll(&descriptor, 1, boundedMilliseconds(timeoutMilliseconds)) <= 0)
            return false;
        char buffer[65536];
        const ssize_t got = recv(handle, buffer, sizeof(buffer), 0);
        if (got < 0)
            return false;
        datagram.assign(buffer, static_cast<size_t>(got));
        return true;
    }

    // Everything already waiting.
    std::vector<std::string> drain()
    {
        std::vector<std::string> all;
        std::string datagram;
        while (receive(datagram, 0))
            all.push_back(datagram);
        return all;
    }

    void sendTo(uint16_t port, const std::string& bytes) const
    {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(port);
        destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(handle, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
               sizeof(destination));
    }

private:
    uint16_t boundPort = 0;
    int handle = -1;
};

}
