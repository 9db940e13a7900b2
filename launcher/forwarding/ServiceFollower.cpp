/*
 * Points send boxes that are bound to a service by name at the place where that service is now.
 * start() turns the browser on or keeps the reason it could not; follow() takes one snapshot of
 * the services found, has choose() pick one for a bound box, and writes the result or the reason
 * for its absence into the bay. The text of each outcome is kept in told, so that a later follow()
 * gives back only lines that differ.
 */
#include "forwarding/ServiceFollower.h"

#include "forwarding/boxes/FramingText.h"

#include <algorithm>

ServiceFollower::ServiceFollower (std::function<void()> changed, ZeroconfBrowser::LogSink log)
    : browser ({ oscUdp, oscTcp, oscQuery }, std::move (changed), std::move (log))
{
}

// Once looking, a further call does nothing; after a failure it tries the browser again.
juce::String ServiceFollower::start()
{
    if (looking)
        return {};
    looking = browser.start();
    if (looking)
        return {};
    offReason = juce::String (browser.getError());
    return "Zeroconf is off: " + offReason;
}

const ServiceFollower::Found* ServiceFollower::choose (const std::vector<Found>& found, const juce::String& name)
{
    const auto wanted = name.toStdString();
    const Found* best = nullptr;
    // The transport outweighs the address family: UDP over IPv4 ranks 0, UDP over IPv6 1, TCP over
    // IPv4 2, TCP over IPv6 3.
    const auto rank = [] (const Found& service) { return (service.type == oscUdp ? 0 : 2) + (service.ipv6 ? 1 : 0); };
    for (const auto& service : found)
    {
        if (service.name != wanted || (service.type != oscUdp && service.type != oscTcp) || service.port == 0)
            continue;
        // Strictly less, so among equals the first one found stays. The pointer leads into found
        // and is good only as long as that vector is.
        if (best == nullptr || rank (service) < rank (*best))
            best = &service;
    }
    return best;
}

juce::String ServiceFollower::describeMissing (const std::vector<Found>& found, const juce::String& name)
{
    const auto wanted = name.toStdString();
    const bool describedOnly = std::any_of (found.begin(), found.end(), [&] (const Found& service)
                                            { return service.name == wanted && service.type == oscQuery; });
    return describedOnly ? "it is on the network with an OSCQuery server but no OSC port"
                         : "no service of that name is on the network";
}

PatchBay::Framing ServiceFollower::framingOf (const Found& service)
{
    // The key must be exactly "framing", but the value may have blanks and capitals, as in "
    // SLIP".
    const auto item = service.txt.find ("framing");
    return item != service.txt.end() && juce::String (item->second).trim().equalsIgnoreCase ("slip")
               ? PatchBay::Framing::slip
               : PatchBay::defaultFraming;
}

juce::StringArray ServiceFollower::follow (PatchBay& bay)
{
    juce::StringArray lines;
    const auto found = browser.getServices();
    // Built anew on each call, so a port that is gone or no longer bound drops out of told, and is
    // reported again should it come back.
    std::map<PatchBay::Id, juce::String> now;
    for (const auto id : bay.getSendPortIds())
    {
        const auto* send = bay.getSendPort (id);
        if (send == nullptr || send->service.isEmpty())
            continue;
        const auto named = "send port \"" + send->name + "\": \"" + send->service + "\" ";
        juce::String line;
        if (! looking)
        {
            bay.setSendServiceMissing (id, "Zeroconf is off (" + offReason + ")");
            line = named + "not found: Zeroconf is off (" + offReason + ")";
        }
        else if (const auto* service = choose (found, send->service))
        {
            const auto transport = service->type == oscTcp ? PatchBay::Transport::tcp : PatchBay::Transport::udp;
            const auto framing = framingOf (*service);
            // The way first, then the place: a TCP box connects once, to where the service is.
            bay.setSendTransport (id, transport, framing);
            bay.setSendAddress (id, juce::String (service->address));
            bay.setSendPortNumber (id, service->port);
            bay.setSendServiceMissing (id, {});
            // An IPv6 address has colons of its own, so it is bracketed to set the port apart:
            // [fe80::1]:7001.
            const auto host = service->address.find (':') != std::string::npos ? "[" + service->address + "]" : service->address;
            line = named + "found at " + juce::String (host) + ":" + juce::String (service->port);
            if (transport == PatchBay::Transport::tcp)
                line << " over TCP with " << describeFraming (framing);
        }
        else
        {
            const auto reason = describeMissing (found, send->service);
            bay.setSendServiceMissing (id, reason);
            line = named + "not found: " + reason;
        }
        // A port seen for the first time gets an empty entry here, which differs from every line
        // built above, so it is reported.
        if (told[id] != line)
            lines.add (line);
        now[id] = line;
    }
    told = std::move (now);
    return lines;
}
