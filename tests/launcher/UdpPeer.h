#pragma once

#include <cstdint>
#include <optional>
#include <string>

/** An OSC peer on plain POSIX sockets, independent of the launcher's socket class: bound to an
    ephemeral port on 127.0.0.1, it sends datagrams and receives them with their source port. */
class UdpPeer
{
public:
    struct Datagram
    {
        std::string bytes;
        std::uint16_t sourcePort = 0;
    };

    UdpPeer();
    ~UdpPeer();
    UdpPeer (const UdpPeer&) = delete;
    UdpPeer& operator= (const UdpPeer&) = delete;

    std::uint16_t port() const { return boundPort; }

    /** Sends bytes to 127.0.0.1:port; true when the whole datagram went out. */
    bool sendTo (std::uint16_t port, const std::string& bytes) const;

    /** The next datagram, or nothing when none arrives within timeoutMs. */
    std::optional<Datagram> receive (int timeoutMs) const;

    /** Reads and counts everything that arrives until the socket stays quiet for quietMs. */
    int drain (int quietMs) const;

private:
    std::uint16_t boundPort = 0;  // before handle: the bind fills it in
    int handle = -1;
};

/** A port nobody on this machine listens on, for UDP or TCP, as a rule: it lies below the range
    the system picks ports from, so no test's peer or box (which all take the system's pick)
    holds it, and no program uses it by custom. What is sent there is refused and reaches
    nobody; a port that was free a moment ago may be another test's peer by the time it is sent
    to. */
constexpr std::uint16_t portNobodyListensOn = 31400;

/** A port that was free a moment ago: bound on 0.0.0.0 by the system's choice and released. */
std::uint16_t pickFreeUdpPort();

/** The same, for a box that turns from UDP to TCP on its number: free for TCP too. The system
    picks UDP and TCP numbers from one range, and TCP clients anywhere on the machine take them,
    so a number free for UDP may well be taken for TCP on a busy machine. */
std::uint16_t pickFreeUdpAndTcpPort();
