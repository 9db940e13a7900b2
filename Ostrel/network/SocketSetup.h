#pragma once

// Starts the operating system's socket layer once per process. POSIX sockets need no start-up,
// so on this platform the instance only marks that start-up has happened.
class SocketSetup
{
public:
    static SocketSetup& getInstance();

    SocketSetup(const SocketSetup&) = delete;
    SocketSetup& operator=(const SocketSetup&) = delete;

    // How many times the socket layer has been started in this process (always 1 once used).
    static int getStartCount();

private:
    SocketSetup();
    ~SocketSetup() = default;
};
