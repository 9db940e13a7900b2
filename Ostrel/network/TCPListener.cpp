/*
 * Opens a listening TCP socket and hands out its connections one per accept() call, ready for
 * TCPConnection::adopt(). listen() drops any earlier socket, then has openListening() try IPv6
 * and, where that is not available, IPv4. The choice between them rests on errno, which
 * openListening() keeps intact when it fails.
 */
#include "network/TCPListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int openListening(int family, std::uint16_t port, bool localOnly)
{
    const int handle = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle < 0)
        return -1;
    const int on = 1, off = 0;
    // A port just closed (its connections in TIME_WAIT) can be listened on again at once.
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result = -1;
    if (family == AF_INET6)
    {
        // Turned off so that IPv4 clients can connect here too. This branch binds every interface
        // without looking at localOnly; listen() comes here only when that is false.
        setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        result = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    else
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(localOnly ? INADDR_LOOPBACK : INADDR_ANY);
        result = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0 || ::listen(handle, SOMAXCONN) != 0)
    {
        // Closing the socket may change errno, which listen() needs for its fallback and error
        // text.
        const int error = errno;
        ::close(handle);
        errno = error;
        return -1;
    }
    return handle;
}
}

TCPListener::~TCPListener()
{
    close();
}

bool TCPListener::listen(std::uint16_t port, bool localOnly)
{
    close();
    // Every interface: one dual-stack socket where the system has IPv6, IPv4 alone otherwise.
    if (! localOnly)
        handle = openListening(AF_INET6, port, false);
    // A port already in use (EADDRINUSE) fails here at once instead of being tried on IPv4 alone.
    // With localOnly no IPv6 attempt was made, so IPv4 is the first try.
    if (handle < 0 && (localOnly || errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL))
        handle = openListening(AF_INET, port, localOnly);
    if (handle < 0)
    {
        bindError = errno;
        lastError = std::strerror(errno);
        return false;
    }
    bindError = 0;
    lastError.clear();
    return true;
}

int TCPListener::accept()
{
    if (handle < 0)
        return -1;
    // The flags are given again because on Linux an accepted socket does not inherit them from the
    // listener.
    return accept4(handle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

void TCPListener::close()
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}

std::uint16_t TCPListener::getBoundPort() const
{
    // Large enough for either family. After listening on port 0 this is how to learn the port the
    // system picked; 0 means there is none.
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (handle < 0 || getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}
