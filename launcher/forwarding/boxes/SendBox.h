#pragma once

#include "forwarding/HostResolver.h"
#include "forwarding/engine/EventLoop.h"
#include "forwarding/engine/Packet.h"

#include "network/OscStreamFraming.h"
#include "network/UDPSocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/** What a send box's wires send by: one class for each kind of box (datagrams, a TCP
    connection, ...). The router hands it each wire's packets once the wire's route and mute have
    had their say, and never asks which kind it is.

    Threads: made, and its wires made, on the owning thread; everything else on the forwarding
    thread, apart from the questions at the end, which any thread may ask. */
class SendBox
{
public:
    using Framing = OscStreamFraming::Framing;
    using Result = UDPSocket::BurstResult;

    /** How the box was asked to be made. */
    struct Settings
    {
        Framing framing = Framing::sizePrefixed;  // for a kind that sends on a stream
    };

    /** Where the box sends: the address as the user gave it, what it resolved to (or is being
        looked up as), the port, and the hops and interface for a multicast group. */
    struct Target
    {
        std::string addressText;
        std::shared_ptr<const HostResolver::Answer> address;
        std::uint16_t port = 0;
        int ttl = 1;
        std::string interfaceName;
    };

    /** One wire's way into the box, holding whatever the kind keeps for each wire. */
    class WireIn
    {
    public:
        virtual ~WireIn() = default;

        /** Where the router counts the wire's packets sent and failed, for a box that learns
            only later how a packet it took went (one queued on a stream goes, or is thrown away
            with the connection). Set by whoever wires the box; null counts nothing. */
        std::atomic<std::uint64_t>* sentLater = nullptr;
        std::atomic<std::uint64_t>* failedLater = nullptr;
    };

    virtual ~SendBox() = default;

    /** Called on the forwarding thread each time the box's connection comes up, before anything
        else goes on it; a box without connections never calls it. Set by whoever owns the box,
        before it starts. */
    std::function<void()> onConnected;

    // Owning thread ----------------------------------------------------------------------------

    /** What a new wire sends through; null with the system's error number when the system gives
        it nothing to send with. */
    virtual std::unique_ptr<WireIn> makeWireIn (const Target& target, int& error) = 0;

    // Forwarding thread ------------------------------------------------------------------------

    /** The box has become its port's: it may begin (a connection, say). */
    virtual void start (EventLoop& loop, const Target& target)
    {
        (void) loop;
        (void) target;
    }
    /** Before the box goes: it lets go of what the loop watches for it. */
    virtual void stop (EventLoop& loop) { (void) loop; }
    /** The port's address, port, hops or interface changed. */
    virtual void retarget (EventLoop& loop, const Target& target)
    {
        (void) loop;
        (void) target;
    }
    virtual void retargetWire (WireIn& wire, const Target& target)
    {
        (void) wire;
        (void) target;
    }
    /** The wire goes: the box lets go of anything it keeps that names it. */
    virtual void forgetWire (WireIn& wire) { (void) wire; }
    /** Sends a wire's packets: what the box took and what failed (nothing to send to, refused).
        Allocates, locks and logs nothing. */
    virtual Result send (WireIn& wire, const Packet* packets, int count) = 0;

    // Any thread -------------------------------------------------------------------------------

    /** Whether what is sent can go now: a stream's connection is up. */
    virtual bool isConnected() const { return true; }
    /** Whether the box reaches one peer only, so a multicast or broadcast address means nothing
        to it. */
    virtual bool connectsToOnePeer() const { return false; }
    /** How the box sends, for the start lines, when that is not plain datagrams ("over TCP with
        SLIP framing"); empty for datagrams. */
    virtual juce::String describeWay() const { return {}; }
    /** Why the box cannot send, for the user, with the address as quoted; empty while it can. */
    virtual juce::String describeProblem (const juce::String& quotedAddress) const
    {
        (void) quotedAddress;
        return {};
    }
};
