#pragma once

#include "forwarding/ListenAdvertiser.h"
#include "forwarding/ListenQuery.h"
#include "forwarding/PatchBay.h"
#include "forwarding/ServiceFollower.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>

/** The patch bay found on the network, and finding what is there: each listen box described by
    an OSCQuery server of its own (ListenQuery) and advertised under its name (ListenAdvertiser),
    and the send boxes bound to a service following it (ServiceFollower). The Patcher and the
    headless mode each keep one beside their PatchBay, made after it and gone before it.

    Threads: everything here belongs to the bay's owning thread but the change sink, which the
    browser calls on its own thread when what is found changes (the owner then calls update()),
    and the log sink, which Avahi's threads call with their lines. */
class BayDiscovery
{
public:
    using LogSink = std::function<void (const juce::String& line)>;

    struct Settings
    {
        bool browse = true;    // look for services: the Patcher's list, and boxes bound to one
        bool serve = true;     // an OSCQuery server for each listen box
        bool advertise = true; // each listen box on the network by Zeroconf
    };

    BayDiscovery (PatchBay& bay, Settings settings, std::function<void()> changed, LogSink log);
    ~BayDiscovery();

    /** Starts looking. The line that says Zeroconf is off ("Zeroconf is off: ..."), once for
        everything here, or empty. */
    juce::String start();

    /** Owning thread, after the boxes changed or when told that what is found did: serves,
        advertises and follows as the bay is now. Returns a line for the user for each send box
        that found its service or lost it ("send port "Game": "Blimmer on stage-pc" found at
        10.0.0.2:7001"), and the line that says Zeroconf is off, once, if the advertisers are
        the first to find no daemon. */
    juce::StringArray update();

    /** The port the listen box's OSCQuery server listens on, 0 for none. */
    std::uint16_t getQueryPort (PatchBay::Id listen) const;
    /** Every service found on the network now. */
    std::vector<ServiceFollower::Found> getServices() const { return follower.getServices(); }
    bool isOff() const { return off; }

private:
    void serve();

    PatchBay& bay;
    Settings settings;
    LogSink log;
    ServiceFollower follower;
    ListenAdvertiser advertiser;
    std::map<PatchBay::Id, std::unique_ptr<ListenQuery>> queries;
    int removalWatch = 0;
    bool off = false;
    bool started = false;
};
