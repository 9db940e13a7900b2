#pragma once

#include "forwarding/MonitorQueue.h"

#include "network/UDPSocket.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>

/** One packet as the engine carries it, whatever brought it: its bytes, its one sender and when it
    arrived (receivedMicroseconds, 0 when it was not noted). A UDP datagram is read straight into
    one by a burst receive; a TCP client's frames and a replay's records are put into one. */
using Packet = UDPSocket::BurstSlot;

namespace PacketTime
{
    /** Microseconds of the wall clock, as arrival times are kept. */
    inline std::int64_t wallClockMicroseconds()
    {
        return std::chrono::duration_cast<std::chrono::microseconds> (
                   std::chrono::system_clock::now().time_since_epoch()).count();
    }
}

namespace PacketSender
{
    /** The one place a packet's sender is copied, whichever way it goes. */
    inline void copy (const Packet& from, Packet& to)
    {
        to.senderAddress = from.senderAddress;
        to.senderPort = from.senderPort;
        to.senderIsIPv6 = from.senderIsIPv6;
        std::memcpy (to.senderAddress6, from.senderAddress6, sizeof (to.senderAddress6));
        to.senderScope = from.senderScope;
    }

    inline void copy (const Packet& from, MonitorQueue::Arrival& to)
    {
        to.senderAddress = from.senderAddress;
        to.senderPort = from.senderPort;
        to.senderIsIPv6 = from.senderIsIPv6;
        std::memcpy (to.senderAddress6, from.senderAddress6, sizeof (to.senderAddress6));
        to.senderScope = from.senderScope;
    }

    /** A sender on this machine's loopback interface: a replay's packets come from there. */
    inline void setLoopback (Packet& packet, std::uint16_t port)
    {
        packet.senderAddress = htonl (0x7f000001);
        packet.senderPort = port;
        packet.senderIsIPv6 = false;
        std::memset (packet.senderAddress6, 0, sizeof (packet.senderAddress6));
        packet.senderScope = 0;
    }
}
