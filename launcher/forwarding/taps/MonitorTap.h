#pragma once

#include "forwarding/MonitorQueue.h"
#include "forwarding/taps/Tap.h"

/** The message monitor's tap: every packet goes into its queue, with its sender and the time it
    was taken, before the wires send it. */
class MonitorTap : public Tap
{
public:
    explicit MonitorTap (std::size_t queueBytes) : queue (queueBytes) {}

    MonitorQueue& getQueue() { return queue; }

    bool seesBeforeWires() const override { return true; }

    void take (const Packet* packets, int count, std::int64_t readMicroseconds) override
    {
        for (int i = 0; i < count; ++i)
        {
            MonitorQueue::Arrival arrival;
            arrival.milliseconds = readMicroseconds / 1000;
            arrival.length = packets[i].length;
            PacketSender::copy (packets[i], arrival);
            queue.push (arrival, packets[i].data);
        }
    }

private:
    MonitorQueue queue;
};
