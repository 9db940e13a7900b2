#pragma once

#include "forwarding/engine/EventLoop.h"
#include "forwarding/engine/Router.h"

#include "network/OscStreamFraming.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

/** Where a listen box's packets come from: one class for each kind of box (a UDP port, a TCP
    server and its clients, a capture file). A source reads into the router's burst and hands
    the burst to the router with its box's input; it never knows where the packets go.

    Threads: made and bound on the owning thread, before the forwarding thread reads it; read
    from then on by the forwarding thread alone, between startReading() and stopReading(). A
    source that is bound again is made anew, once the forwarding thread has let go of the old. */
class ListenSource
{
public:
    using Framing = OscStreamFraming::Framing;

    /** Where and how the box listens. */
    struct Settings
    {
        std::uint16_t port = 0;  // 0 asks the system for any free port
        Framing framing = Framing::sizePrefixed;
        std::string group;          // a multicast group to join, or empty
        std::string interfaceName;  // the interface to join it on; empty: the system's choice
    };

    /** What a bind came to. */
    struct Binding
    {
        bool listening = false;
        int error = 0;          // the system's error number when it failed
        std::string errorText;  // the failure in words, where the system's number says too little
        std::uint16_t boundPort = 0;
    };

    ListenSource (Router& router_, Router::Input& input_) : router (router_), input (input_) {}
    virtual ~ListenSource() = default;

    // Owning thread, before it is read.
    virtual Binding bind (const Settings& settings) = 0;
    /** What the box is, as bound, for the start lines: "UDP port 7001", "TCP port 9000 with
        SLIP framing". */
    virtual juce::String describe (std::uint16_t boundPort) const = 0;

    // Forwarding thread.
    /** Whether it is read even while nothing takes what it reads: a TCP server takes (and
        counts) its clients as they come. */
    virtual bool readsAlways() const { return false; }
    /** False when the loop would not watch it. */
    virtual bool startReading (EventLoop& loop) = 0;
    virtual void stopReading (EventLoop& loop) = 0;
    /** A tap that keeps the time each datagram arrived came or went. */
    virtual void setKeepingArrivalTimes (bool keep) { (void) keep; }

protected:
    Router& router;
    Router::Input& input;
};
