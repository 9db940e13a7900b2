// A UDP socket bound on 127.0.0.1 at a port the system picks, where a benchmarked game sends its
// datagrams. Header only: both game benchmarks use it.
#pragma once

#include "LoopbackSocket.h"

#include <cstdint>
#include <unistd.h>

class LoopbackSink
{
public:
    LoopbackSink() : handle(TestSupport::bindDatagramSocket(htonl(INADDR_LOOPBACK), 0, port)) {}
    ~LoopbackSink() { close(handle); }
    LoopbackSink(const LoopbackSink&) = delete;
    LoopbackSink& operator=(const LoopbackSink&) = delete;

    std::uint16_t port = 0;  // before handle: the bind fills it in
    int handle = -1;
};
