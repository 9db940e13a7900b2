#pragma once

#include "forwarding/WireFilter.h"
#include "forwarding/boxes/SendBox.h"
#include "forwarding/engine/AddressState.h"
#include "forwarding/engine/EventLoop.h"
#include "forwarding/engine/Packet.h"
#include "forwarding/taps/Tap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** Fans each burst a listen box took out to its taps and its wires: the taps that look first,
    then each wire in wiring order (its mute, then its route, then the send box it goes to),
    then the taps that look last. It never asks what kind of box a packet came from or goes to.

    A wire whose route thins holds values back; the router sends them on the wire when they are
    due, from a timer of the wire's own on the loop, armed only while something is held.

    Threads: the forwarding thread's; the owning thread reads the counters, and changes the
    rest only through the loop's commands. Nothing on the way allocates, locks or logs. */
class Router
{
public:
    /** Whole datagrams up to this size are forwarded. */
    static constexpr int maxPacketSize = 65507;
    /** The most packets one burst holds. */
    static constexpr int burstSize = 32;

    struct Wire;
    struct Input;

    /** A wire's timer: due when the next value its route held back is. */
    class HeldValues : public EventLoop::Timer
    {
    public:
        void timerFired (EventLoop::Clock::time_point now) override;

    private:
        friend class Router;
        Router* router = nullptr;
        Wire* wire = nullptr;
    };

    /** One wire as the router sends on it. */
    struct Wire
    {
        std::atomic<std::uint64_t> sent { 0 };
        std::atomic<std::uint64_t> failed { 0 };    // refused, bounced, or no address to send to
        std::atomic<std::uint64_t> filtered { 0 };  // held back by the route (or not OSC through one)

        std::unique_ptr<SendBox::WireIn> in;       // what the send box keeps for this wire
        SendBox* box = nullptr;                    // the send box it goes to
        std::shared_ptr<const WireFilter> filter;  // null: everything goes as it came; see setFilter
        bool muted = false;
        HeldValues held;  // scheduled while the filter holds values back
        Input* from = nullptr;  // the listen box it is wired from, whose current state it can send
    };

    /** A listen box as the router takes its bursts: where they go, and how many came. */
    struct Input
    {
        std::vector<Wire*> wires;  // in wiring order
        std::vector<Tap*> taps;
        std::atomic<std::uint64_t> received { 0 };
        // What the listen box counts of its own, kept here so that they outlast a bind again.
        std::atomic<std::uint64_t> stale { 0 };          // dropped for having waited too long unread
        std::atomic<int> clientCount { 0 };              // TCP clients connected now
        std::atomic<std::uint64_t> clientsDropped { 0 }; // sent away: misbehaving, or idle to make room
        std::atomic<std::uint64_t> clientsTurnedAway { 0 }; // not taken: the box was full
        std::atomic<std::uint64_t> framesRefused { 0 };  // longer than any datagram
        AddressState state;  // the last value of every address that came in

        /** Whether anything takes what comes in, so that the box is worth reading. */
        bool isRead() const { return ! wires.empty() || ! taps.empty(); }
        bool wantsArrivalTimes() const;
    };

    /** loop is the one whose thread delivers; it need not be running yet. */
    Router (const std::atomic<bool>& counting, EventLoop& loop);

    /** Room for a burst of whole packets that a box reads into (burstSize of them, each of
        maxPacketSize bytes), made once. */
    Packet* getBurst() { return slots; }

    void deliver (Input& input, const Packet* burst, int count);

    /** Gives the wire a new route's filter, handing back the old one in filter (to be freed off
        the forwarding thread). What the old one held back is dropped with it: its timer stops. */
    void setFilter (Wire& wire, std::shared_ptr<const WireFilter>& filter);
    /** Before a wire leaves its input for good: its timer stops, and what it held is dropped. */
    void release (Wire& wire);

    /** The most bytes of one bundle of a current state: what crosses an Ethernet path (1,472
        bytes of UDP over IPv4, 1,452 over IPv6) without being cut up, with room for a tunnel. */
    static constexpr int stateBundleBytes = 1400;

    /** Sends on the wire, unless it is muted, the last message of every address state holds, in
        the order the addresses came: each through the wire's route and value maps (thinning and
        on change left out: the peer has seen none of it), packed into bundles to be executed at
        once of at most stateBundleBytes each (a message too long for one goes alone), each
        bundle a packet to the send box, counted as sent or failed like any other. */
    void sendState (Wire& wire, const AddressState& state);

    /** Off, no listen box keeps the last values (to measure what keeping them costs). */
    void setKeepingState (bool keep) { keepingState.store (keep, std::memory_order_relaxed); }

    /** Off, nothing is counted (to measure what counting costs). */
    bool isCounting() const { return counting.load (std::memory_order_relaxed); }

private:
    void sendTo (Wire& wire, const Packet* burst, int count, bool counted);
    /** Puts what passes filter into filteredSlots, in order; returns how many. With a time (now
        not null) the filter thins by it. */
    int applyFilter (const WireFilter& filter, const Packet* burst, int count, const ValueThinner::TimePoint* now);
    /** Sends what the wire's filter held back that is due by now. */
    void sendHeld (Wire& wire, EventLoop::Clock::time_point now);
    /** Sets the wire's timer for the next value held back, or stops it when none is. */
    void arm (Wire& wire, ValueThinner& thinner);

    static bool thins (const Wire& wire) { return wire.filter != nullptr && wire.filter->getThinner() != nullptr; }

    const std::atomic<bool>& counting;
    std::atomic<bool> keepingState { true };
    EventLoop& loop;
    std::size_t thinningWires = 0;  // wires whose route thins, each with a timer the loop has room for
    // Left uninitialised: only the pages that packets reach are ever touched.
    std::unique_ptr<char[]> storage;
    Packet slots[burstSize];
    // Where filters write what they change, one packet's room per slot of the burst.
    std::unique_ptr<char[]> filteredStorage;
    Packet filteredSlots[burstSize];
    // Where one message of a current state is mapped, made the first time a state is sent.
    std::unique_ptr<char[]> stateRoom;
};
