#pragma once

#include "forwarding/PatchBay.h"

#include "network/ZeroconfPublisher.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

/** Advertises each listen box of a patch bay on the network by Zeroconf, under the box's own
    name, so that tools that list OSC services (TouchOSC, ossia score) offer it: a UDP box as
    _osc._udp, a TCP box as _osc._tcp (with "framing=slip" in its TXT record when it frames with
    SLIP), on the port it has bound, and beside it as _oscjson._tcp the port of its OSCQuery
    server where it has one. A box that is removed or stops listening is withdrawn (the daemon
    says goodbye), one whose port, transport or name changes is advertised anew; replay boxes
    are not on the network and are never advertised. Every box goes through one connection to
    the daemon and one thread (ZeroconfPublisher), however many there are.

    Owning thread: update() after the boxes change (calling it when nothing changed costs only
    the comparison). */
class ListenAdvertiser
{
public:
    using LogSink = ZeroconfPublisher::LogSink;
    /** The OSCQuery server's port of a listen box, 0 for none. */
    using QueryPort = std::function<std::uint16_t (PatchBay::Id)>;

    explicit ListenAdvertiser (LogSink log = {}, QueryPort queryPort = {});
    /** Withdraws every box: the daemon says goodbye for each. */
    ~ListenAdvertiser();

    /** Advertises the boxes as they are now. Returns the line that says Zeroconf is off ("Zeroconf
        is off: ..."), once, the first time it finds no daemon; empty otherwise. */
    juce::String update (const PatchBay& bay);

    /** The name a listen box is advertised under, before any rename Avahi makes when it is taken. */
    static juce::String nameFor (const PatchBay::ListenPort& listen);
    /** What a listen box is advertised as now; empty when it is not. */
    static std::vector<ZeroconfPublisher::Service> servicesFor (const PatchBay::ListenPort& listen, std::uint16_t queryPort);

    /** How many boxes are advertised (or being so) now. */
    std::size_t getAdvertisedCount() const { return advertised.size(); }
    bool isOff() const { return off; }

private:
    struct Advertised
    {
        juce::String name;
        std::vector<ZeroconfPublisher::Service> services;
    };

    ZeroconfPublisher publisher;  // one connection to the daemon for every box
    QueryPort queryPort;
    bool started = false;
    bool off = false;
    std::map<PatchBay::Id, Advertised> advertised;
};
