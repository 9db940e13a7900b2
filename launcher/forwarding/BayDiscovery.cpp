/*
 * Keeps the bay's network presence in step with its boxes. After start(), each update() first
 * brings the OSCQuery servers in line with the listen boxes, then lets send boxes follow their
 * services, then advertises. Serving comes before advertising because the advertiser asks
 * getQueryPort() for the port of each box's server.
 */
#include "forwarding/BayDiscovery.h"

#include <set>

BayDiscovery::BayDiscovery (PatchBay& bay_, Settings settings_, std::function<void()> changed, LogSink log_)
    : bay (bay_),
      settings (settings_),
      log (std::move (log_)),
      follower (std::move (changed), [this] (const std::string& line) { if (log) log (juce::String (line)); }),
      advertiser ([this] (const std::string& line) { if (log) log (juce::String (line)); },
                  [this] (PatchBay::Id listen) { return getQueryPort (listen); })
{
    // A listen box's table of addresses goes with it: its server stops first.
    removalWatch = bay.watchListenRemoval ([this] (PatchBay::Id listen) { queries.erase (listen); });
}

BayDiscovery::~BayDiscovery()
{
    // The watch's callback captures this object, so it must not outlive it.
    bay.unwatchListenRemoval (removalWatch);
}

juce::String BayDiscovery::start()
{
    started = true;
    if (! settings.browse)
        return {};
    const auto reason = follower.start();
    off = reason.isNotEmpty();
    return reason;
}

std::uint16_t BayDiscovery::getQueryPort (PatchBay::Id listen) const
{
    const auto query = queries.find (listen);
    return query != queries.end() ? query->second->getHttpPort() : 0;
}

void BayDiscovery::serve()
{
    std::set<PatchBay::Id> present;
    for (const auto id : bay.getListenPortIds())
    {
        const auto* listen = bay.getListenPort (id);
        const auto* state = bay.getAddressState (id);
        // A box skipped here is not marked present, so a server it had earlier is removed by the
        // loop at the end.
        if (listen->replay || state == nullptr)
            continue;
        present.insert (id);
        // Indexing inserts an empty entry for a new box. If its server fails to start, the entry
        // must be erased again, because getQueryPort() follows the pointer of whatever it finds;
        // the next update() then tries afresh.
        auto& query = queries[id];
        if (query == nullptr)
        {
            auto made = std::make_unique<ListenQuery> (*state, listen->name.toStdString());
            if (! made->start())
            {
                if (log)
                    log ("OSCQuery: cannot serve listen port \"" + listen->name + "\": " + juce::String (made->getError()));
                queries.erase (id);
                continue;
            }
            if (log)
                log ("OSCQuery: describing listen port \"" + listen->name + "\" on TCP port " + juce::String (made->getHttpPort()));
            query = std::move (made);
        }
        // Repeated on each pass, so a renamed box or a changed port reaches a server that is
        // already running.
        query->setName (listen->name.toStdString());
        query->setOsc (listen->boundPort, listen->transport == PatchBay::Transport::tcp);
    }
    for (auto it = queries.begin(); it != queries.end();)
        it = present.count (it->first) != 0 ? std::next (it) : queries.erase (it);
}

juce::StringArray BayDiscovery::update()
{
    juce::StringArray lines;
    if (! started)
        return lines;
    if (settings.serve)
        serve();
    if (settings.browse)
        lines.addArray (follower.follow (bay));
    // Once off is set, here or by a failed start(), the advertiser is not called again, which is
    // why the reason is reported a single time.
    if (settings.advertise && ! off)
        if (const auto reason = advertiser.update (bay); reason.isNotEmpty())
        {
            off = true;
            lines.add (reason);
        }
    return lines;
}
