/*
 * Sends and receives loopback datagrams for tests, and finds port numbers they can use. The
 * constructor binds the socket that sending and receiving share, and the destructor closes it.
 * Waiting is done with poll before each read, and drain is repeated receiving until one wait runs
 * out. The port pickers hold nothing: a number they return can be taken again before the caller
 * binds it.
 */
#include "UdpPeer.h"

#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

UdpPeer::UdpPeer()
    : handle (TestSupport::bindDatagramSocket (htonl (INADDR_LOOPBACK), 0, boundPort))
{
    // Room for a burst, so the tests measure the forwarder rather than this queue.
    int size = 4 << 20;
    setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
}

UdpPeer::~UdpPeer()
{
    close (handle);
}

bool UdpPeer::sendTo (std::uint16_t port, const std::string& bytes) const
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons (port);
    to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    const auto sent = sendto (handle, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
    return sent == static_cast<ssize_t> (bytes.size());
}

std::optional<UdpPeer::Datagram> UdpPeer::receive (int timeoutMs) const
{
    pollfd descriptor { handle, POLLIN, 0 };
    // A timeout and a poll error both come back as nothing.
    if (poll (&descriptor, 1, timeoutMs) <= 0)
        return std::nullopt;
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    char buffer[65536];
    sockaddr_in from {};
    socklen_t fromLength = sizeof (from);
    const auto received = recvfrom (handle, buffer, sizeof (buffer), 0, reinterpret_cast<sockaddr*> (&from), &fromLength);
    if (received < 0)
        return std::nullopt;
    return Datagram { std::string (buffer, static_cast<size_t> (received)), ntohs (from.sin_port) };
}

int UdpPeer::drain (int quietMs) const
{
    int count = 0;
    // Tests whether a datagram came, not its length, so empty ones count too. The quiet period
    // starts afresh after each.
    while (receive (quietMs))
        ++count;
    return count;
}

std::uint16_t pickFreeUdpPort()
{
    return TestSupport::freePort();
}

std::uint16_t pickFreeUdpAndTcpPort()
{
    for (;;)
    {
        const auto port = pickFreeUdpPort();
        const int tcp = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt (tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons (port);
        address.sin_addr.s_addr = htonl (INADDR_ANY);
        // Binding on every address fails if the port is taken on any one of them.
        const bool free = bind (tcp, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
        close (tcp);
        if (free)
            return port;
    }
}
