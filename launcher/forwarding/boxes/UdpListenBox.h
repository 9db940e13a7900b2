#pragma once

#include "forwarding/boxes/ListenSource.h"

#include "network/UDPSocket.h"

#include <memory>

/** A listen box on a UDP port, on every interface and both IP versions where the system allows,
    joining a multicast group if asked. What waited in the port while nobody read it longer than
    staleMicroseconds is dropped (and counted) when it is read again, rather than delivered in
    one stale burst. Where the loop reads sockets itself, it hands the box each datagram as it
    comes, and the box delivers them in bursts of what came together; where it does not, the box
    is told the port is readable and reads it: light traffic a datagram at a time, queues in
    bursts. */
class UdpListenBox : public ListenSource, private EventLoop::Handler, private EventLoop::Receiver
{
public:
    /** The receive queue the port asks the system for, so a burst fits while sending. */
    static constexpr int queueBytes = 4 << 20;
    static constexpr std::int64_t staleMicroseconds = 1000000;

    using ListenSource::ListenSource;

    Binding bind (const Settings& settings) override;
    juce::String describe (std::uint16_t boundPort) const override;
    bool startReading (EventLoop& loop) override;
    void stopReading (EventLoop& loop) override;
    void setKeepingArrivalTimes (bool keep) override;

private:
    // Light traffic is taken a datagram at a time: a burst call costs a second look at the queue
    // on every wake-up, which is most of what forwarding one datagram adds to a bare receive and
    // send. Every so often a burst call shows whether datagrams have started to queue up.
    static constexpr int burstProbeInterval = 8;
    static constexpr int loneBurstsBeforeSingles = 4;
    /** Bursts read one after another before the other ports get their turn. */
    static constexpr int burstsPerWake = 4;

    static_assert (Router::maxPacketSize <= EventLoop::longestDatagram, "the loop reads whole what the router forwards");

    void handleEvents (std::uint32_t events) override;
    bool take (const EventLoop::Datagram& datagram) override;
    void flush() override;
    void receiveFailed (int error) override;
    /** Of the first count packets, how many at the start waited too long (they are counted);
        ends the check once one has not. */
    int dropStale (const Packet* packets, int count);
    void endStaleCheck();
    /** Asks the system to note arrival times only while something needs them. */
    void updateNotingTimes();
    /** Reads one burst and delivers it; true when it held more than one datagram, so that more
        are likely on their way. */
    bool forward();
    int datagramsToTake();
    void noteTaken (int asked, int taken);

    std::unique_ptr<UDPSocket> socket;
    EventLoop* readBy = nullptr;             // the loop that reads the socket itself, or null
    std::unique_ptr<Packet[]> taken;         // what it handed over since the last flush
    int takenCount = 0;
    std::string group;          // as bound
    std::string interfaceName;
    bool keepingArrivalTimes = false;  // a tap keeps them
    bool checkingStale = false;        // looking for datagrams that waited too long, until one is fresh
    bool reading = false;              // a loop reads the port
    bool notingTimes = true;           // the system notes arrival times (it does from the bind)
    bool takingBursts = true;
    int singlesSinceBurst = 0;
    int loneBursts = 0;
};
