#pragma once

#include "ZeroconfPublisher.h"

#include <atomic>
#include <string>
#include <vector>

// Advertises a program's services by DNS-SD over mDNS through the machine's Avahi daemon
// (libavahi-client), all under one instance name: a ZeroconfPublisher of one instance. Avahi's
// calls run on a thread of the advertiser's own, through an AvahiPoll of its own over poll(2)
// (AvahiThreadPoll); the owner only hands it the name and the services.
//
// Every service carries the TXT record txtvers=1. When the name is taken on the network, Avahi's
// alternative name ("Name #2", ...) is taken instead. Destroying the advertiser withdraws the
// services, so the daemon sends their goodbye records.
class ZeroconfAdvertiser
{
public:
    using Service = ZeroconfPublisher::Service;
    // Where lines go that come later from the advertiser's thread (a rename, a failure).
    using LogSink = ZeroconfPublisher::LogSink;

    explicit ZeroconfAdvertiser(LogSink log = {}) : publisher(std::move(log)) {}

    // Connects to the daemon and starts advertising. False when there is no daemon to talk to;
    // getError() then says why, and nothing else changes.
    bool start(const std::string& name_, std::vector<Service> services)
    {
        name = name_;
        publisher.publish(instance, name, std::move(services));
        return publisher.start();
    }
    // Any thread: the services from now on (a port that changed is re-registered). Waits only
    // for a short copy.
    void setServices(std::vector<Service> services) { publisher.publish(instance, name, std::move(services)); }
    // Any thread: the name registered or being registered, after any rename.
    std::string getName() const { return publisher.getName(instance); }
    // Any thread: whether the daemon has announced every service as it is now.
    bool isEstablished() const { return publisher.isEstablished(instance); }
    const std::string& getError() const { return publisher.getError(); }

private:
    static constexpr ZeroconfPublisher::Id instance = 1;
    ZeroconfPublisher publisher;
    std::string name;  // as asked for; set before the advertiser's thread starts
};
