#pragma once

#include "forwarding/PatchBay.h"

#include "network/ZeroconfBrowser.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

/** What the patch bay finds on the network, and the send boxes that follow a service by name.

    It browses for OSC services (_osc._udp and _osc._tcp) and OSCQuery servers (_oscjson._tcp)
    through the machine's Avahi daemon. A send box bound to a service (PatchBay::setSendService)
    takes the address and port of that service's OSC port, and its transport: a _osc._udp service
    makes it a UDP box, a _osc._tcp one a TCP box with the framing its TXT record gives
    ("framing=slip"), else OSC 1.0's size prefix. When both are there, UDP is taken, and an IPv4
    address before an IPv6 one.

    Threads: what is found changes on the browser's thread, which then calls the change sink;
    follow() belongs to the patch bay's owning thread, which calls it when told. */
class ServiceFollower
{
public:
    using Found = ZeroconfBrowser::Found;

    static constexpr const char* oscUdp = "_osc._udp";
    static constexpr const char* oscTcp = "_osc._tcp";
    static constexpr const char* oscQuery = "_oscjson._tcp";

    /** changed is called on the browser's thread whenever what is found changes; it only has
        the owning thread call follow() soon. */
    explicit ServiceFollower (std::function<void()> changed = {}, ZeroconfBrowser::LogSink log = {});

    /** Starts looking. Empty when it does, else the one line for the user that says it cannot
        ("Zeroconf is off: ..."); every box bound to a service then says so. */
    juce::String start();
    bool isLooking() const { return looking; }

    /** Every service found now, as ZeroconfBrowser gives them. */
    std::vector<Found> getServices() const { return browser.getServices(); }

    /** Owning thread: gives each send port of bay that is bound to a service the service's
        place now, or the reason it is not found. Returns a line for the user for each port whose
        place or state has changed since the last call ("send port "Game" follows "Blimmer on
        stage-pc" to 10.0.0.2:7001"). */
    juce::StringArray follow (PatchBay& bay);

    /** The service of that name a send box takes, among those found: its OSC port, UDP before
        TCP, IPv4 before IPv6; null when there is none. */
    static const Found* choose (const std::vector<Found>& found, const juce::String& name);
    /** Why no OSC port of that name is among those found, for the user. */
    static juce::String describeMissing (const std::vector<Found>& found, const juce::String& name);
    /** The framing a _osc._tcp service's TXT record asks for. */
    static PatchBay::Framing framingOf (const Found& service);

private:
    ZeroconfBrowser browser;
    bool looking = false;
    juce::String offReason;
    std::map<PatchBay::Id, juce::String> told;  // the last line given for each port
};
