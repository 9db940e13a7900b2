#pragma once

#include "forwarding/engine/Packet.h"

#include <cstdint>

/** Something that sees every packet a listen box takes besides its wires: the message monitor,
    a recording. A tap is handed each burst on the forwarding thread and must allocate, lock and
    log nothing there; one that falls behind drops and counts, and forwarding goes on regardless. */
class Tap
{
public:
    virtual ~Tap() = default;

    /** Whether the tap sees a burst before the wires send it (so what it shows is there once the
        packets are counted), or after (so it adds nothing to the way through). */
    virtual bool seesBeforeWires() const = 0;
    /** Whether it keeps the time the system queued each datagram, which a socket then reads. */
    virtual bool wantsArrivalTimes() const { return false; }
    /** Forwarding thread: a burst, read at readMicroseconds of the wall clock. */
    virtual void take (const Packet* packets, int count, std::int64_t readMicroseconds) = 0;
};
