#pragma once

#include <cstdint>
#include <string>

// A TCP port that accepts connections, for an event loop: it never blocks. Bound on 127.0.0.1
// alone, or on every interface, IPv6 and IPv4 alike where the system allows both on one socket.
// Threads: not locked; one thread at a time uses an instance.
class TCPListener
{
public:
    TCPListener() = default;
    ~TCPListener();

    TCPListener(const TCPListener&) = delete;
    TCPListener& operator=(const TCPListener&) = delete;

    // Listens on the port (0: one the system picks). False with getLastError when it cannot.
    bool listen(std::uint16_t port, bool localOnly);
    // A connection waiting to be taken, as a descriptor the caller owns, or -1 when none is.
    int accept();
    void close();

    int getHandle() const { return handle; }
    std::uint16_t getBoundPort() const;
    int getBindError() const { return bindError; }
    const std::string& getLastError() const { return lastError; }

private:
    int handle = -1;
    int bindError = 0;
    std::string lastError;
};
