/*
 * Keeps a set of Zeroconf adverts in step with a patch bay's listen boxes. Each update works out
 * the name and services every box should have now, compares them with what was last published, and
 * passes only the differences to the publisher. Boxes that yield no services are then withdrawn.
 * The publisher is started once, after the first box is queued, and a failed start ends all
 * further updates.
 */
#include "forwarding/ListenAdvertiser.h"

#include "forwarding/boxes/BoxKinds.h"

#include <set>

ListenAdvertiser::ListenAdvertiser (LogSink log, QueryPort queryPort_) : publisher (std::move (log)), queryPort (std::move (queryPort_))
{
}

// The publisher withdraws every box as it goes.
ListenAdvertiser::~ListenAdvertiser() = default;

juce::String ListenAdvertiser::nameFor (const PatchBay::ListenPort& listen)
{
    // A name of spaces alone counts as none: bound to 9000, such a box becomes "OSC port 9000".
    const auto name = listen.name.trim();
    return name.isNotEmpty() ? name : "OSC port " + juce::String (listen.boundPort);
}

std::vector<ZeroconfPublisher::Service> ListenAdvertiser::servicesFor (const PatchBay::ListenPort& listen, std::uint16_t query)
{
    std::vector<ZeroconfPublisher::Service> services;
    if (listen.replay || ! listen.listening || listen.boundPort == 0)
        return services;
    if (listen.transport == PatchBay::Transport::tcp)
        services.push_back ({ "_osc._tcp", listen.boundPort,
                              { listen.framing == PatchBay::Framing::slip ? "framing=slip" : "framing=size" } });
    else if (listen.kind == BoxKinds::udp)
        services.push_back ({ "_osc._udp", listen.boundPort, {} });
    else
        return services;  // a kind of box of a program's own: nothing a tool could name
    if (query != 0)
        services.push_back ({ "_oscjson._tcp", query, {} });
    return services;
}

juce::String ListenAdvertiser::update (const PatchBay& bay)
{
    if (off)
        return {};
    std::set<PatchBay::Id> present;
    for (const auto id : bay.getListenPortIds())
    {
        const auto* listen = bay.getListenPort (id);
        auto services = servicesFor (*listen, queryPort ? queryPort (id) : 0);
        if (services.empty())
            continue;
        // Marked before the unchanged check below, or a box that stayed the same would be
        // withdrawn by the sweep.
        present.insert (id);
        const auto name = nameFor (*listen);
        // A new box gets an entry with no services, which cannot equal the non-empty list, so it
        // is published.
        auto& known = advertised[id];
        if (known.name == name && known.services == services)
            continue;
        known = { name, services };
        publisher.publish (id, name.toStdString(), std::move (services));
    }
    for (auto it = advertised.begin(); it != advertised.end();)
    {
        if (present.count (it->first) != 0)
        {
            ++it;
            continue;
        }
        // Withdrawn before the erase, which invalidates the key.
        publisher.withdraw (it->first);
        it = advertised.erase (it);
    }
    // Connected once there is something to advertise.
    if (! started && ! advertised.empty())
    {
        started = true;
        if (! publisher.start())
        {
            off = true;
            return "Zeroconf is off: " + juce::String (publisher.getError());
        }
    }
    return {};
}
