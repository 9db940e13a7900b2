// A UDP socket bound on 127.0.0.1 at a port the system picks, where a benchmarked game sends its
// datagrams. Header only: both game benchmarks use it.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class LoopbackSink
{
public:
    LoopbackSink()
    {
        handle = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        socklen_t size = sizeof(local);
        getsockname(handle, reinterpret_cast<sockaddr*>(&local), &size);
        port = ntohs(local.sin_port);
    }
    ~LoopbackSink() { close(handle); }
    LoopbackSink(const LoopbackSink&) = delete;
    LoopbackSink& operator=(const LoopbackSink&) = delete;

    int handle = -1;
    std::uint16_t port = 0;
};
