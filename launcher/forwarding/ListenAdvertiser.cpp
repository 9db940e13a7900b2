#include "forwarding/ListenAdvertiser.h"

#include "forwarding/boxes/BoxKinds.h"

#include <set>

ListenAdvertiser::ListenAdvertiser (LogSink log_, QueryPort queryPort_) : log (std::move (log_)), queryPort (std::move (queryPort_))
{
}

// Each advertiser withdraws its services as it goes.
ListenAdvertiser::~ListenAdvertiser() = default;

juce::String ListenAdvertiser::nameFor (const PatchBay::ListenPort& listen)
{
    const auto name = listen.name.trim();
    return name.isNotEmpty() ? name : "OSC port " + juce::String (listen.boundPort);
}

std::vector<ZeroconfAdvertiser::Service> ListenAdvertiser::servicesFor (const PatchBay::ListenPort& listen, std::uint16_t query)
{
    std::vector<ZeroconfAdvertiser::Service> services;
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
        present.insert (id);
        const auto name = nameFor (*listen);
        auto known = advertised.find (id);
        if (known != advertised.end() && known->second.name == name)
        {
            if (known->second.services != services)
            {
                known->second.services = services;
                known->second.advertiser->setServices (std::move (services));
            }
            continue;
        }
        // New, or renamed: a name is the advertisement's own, so a new one goes out under it.
        if (known != advertised.end())
            advertised.erase (known);
        auto advertiser = std::make_unique<ZeroconfAdvertiser> (log);
        if (! advertiser->start (name.toStdString(), services))
        {
            off = true;
            advertised.clear();
            return "Zeroconf is off: " + juce::String (advertiser->getError());
        }
        advertised[id] = { name, std::move (services), std::move (advertiser) };
    }
    for (auto it = advertised.begin(); it != advertised.end();)
        it = present.count (it->first) != 0 ? std::next (it) : advertised.erase (it);
    return {};
}
