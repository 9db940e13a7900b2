/*
 * Publishes a set of DNS-SD services under one name through the Avahi daemon and keeps them
 * published while the daemon, the host name or the list changes. Once Avahi reports the client
 * running, registerServices fills one entry group and commits it, and groupChanged hears later
 * whether the name held. Avahi objects are used by start before the loop runs, then from the
 * loop's callbacks, and by the destructor after the loop is stopped. The mutex guards the name,
 * the service list and its changed flag, which other threads may reach.
 */
#include "ZeroconfAdvertiser.h"

#include "AvahiThreadPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <iostream>

namespace
{
void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    ZeroconfAdvertiser::clientChanged(client, static_cast<int>(state), userdata);
}
}

ZeroconfAdvertiser::ZeroconfAdvertiser(LogSink log_) : logSink(std::move(log_)), loop(std::make_unique<AvahiThreadPoll>())
{
}

ZeroconfAdvertiser::~ZeroconfAdvertiser()
{
    // The loop has to stop before anything is freed, since its callbacks use both the group and
    // the client.
    loop->stop();
    // Freeing the group withdraws its records, freeing the client closes the connection: the
    // daemon says goodbye for us.
    if (group)
        avahi_entry_group_free(group);
    if (client)
        avahi_client_free(client);
}

void ZeroconfAdvertiser::log(const std::string& line) const
{
    if (logSink)
        logSink(line);
    else
        std::cout << line << std::endl;
}

bool ZeroconfAdvertiser::start(const std::string& name_, std::vector<Service> services_)
{
    // A repeated call returns true and ignores its arguments; a new list goes through setServices.
    // After a failed start the client is null and the loop is not running, so start can be tried
    // again.
    if (client || loop->isRunning())
        return true;
    if (!loop->isUsable())
    {
        error = "no event descriptor for the advertiser's loop";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        name = name_;
        services = std::move(services_);
        // The first registration reads the list itself, so there is no change left for
        // takeServices to pick up.
        servicesChanged = false;
    }
    int failure = 0;
    // The client's first callbacks come from inside this call, on this thread; the loop's
    // thread does not run yet, so nothing else touches Avahi meanwhile.
    client = avahi_client_new(loop->getApi(), AvahiClientFlags(0), clientCallback, this, &failure);
    if (!client)
    {
        error = std::string("no Avahi daemon answers (") + avahi_strerror(failure) + ")";
        return false;
    }
    loop->start("Zeroconf", [this] { takeServices(); });
    return true;
}

// Only stores the list and wakes the loop, leaving the Avahi calls to takeServices. A list equal
// to the current one returns early, so the records are not withdrawn and published again for
// nothing.
void ZeroconfAdvertiser::setServices(std::vector<Service> services_)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (services_ == services)
            return;
        services = std::move(services_);
        servicesChanged = true;
    }
    established.store(false, std::memory_order_release);
    loop->wake();
}

std::string ZeroconfAdvertiser::getName() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return name;
}

// Clears the flag even when the client is not running. The new list is not lost: registerServices
// reads it when clientChanged next sees the running state.
void ZeroconfAdvertiser::takeServices()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        changed = servicesChanged;
        servicesChanged = false;
    }
    if (changed && client && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING)
        registerServices(client);
}

void ZeroconfAdvertiser::clientChanged(AvahiClient* c, int state, void* userdata)
{
    auto* self = static_cast<ZeroconfAdvertiser*>(userdata);
    switch (static_cast<AvahiClientState>(state))
    {
    case AVAHI_CLIENT_S_RUNNING:
        // Passes the callback's own client, because this can run inside avahi_client_new, before
        // the member has been assigned.
        self->registerServices(c);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)negotiated: register again once it is settled.
        self->established.store(false, std::memory_order_release);
        // Withdraws the records but keeps the group, which registerServices fills again.
        if (self->group)
            avahi_entry_group_reset(self->group);
        break;
    case AVAHI_CLIENT_FAILURE:
        self->established.store(false, std::memory_order_release);
        if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED && self->client == c)
        {
            // The daemon stopped or restarts: a new client waits for it to come back, then the
            // services are registered again. Freeing the client frees its group.
            self->log("Zeroconf: the Avahi daemon went away; advertising again when it is back");
            // Cleared first because a callback from the new client may reach registerServices,
            // which would otherwise reset a group that was freed with the old client.
            self->group = nullptr;
            avahi_client_free(c);
            int failure = 0;
            self->client = avahi_client_new(self->loop->getApi(), AVAHI_CLIENT_NO_FAIL, clientCallback, self, &failure);
            if (!self->client)
                self->log(std::string("Zeroconf is off: ") + avahi_strerror(failure));
        }
        else
            self->log(std::string("Zeroconf is off: ") + avahi_strerror(avahi_client_errno(c)));
        break;
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

void ZeroconfAdvertiser::groupChanged(AvahiEntryGroup* g, int state, void* userdata)
{
    auto* self = static_cast<ZeroconfAdvertiser*>(userdata);
    switch (static_cast<AvahiEntryGroupState>(state))
    {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->established.store(true, std::memory_order_release);
        self->log("Zeroconf: advertised as \"" + self->getName() + "\"");
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host holds the name: take the next one and register everything again under it.
        self->rename();
        self->registerServices(avahi_entry_group_get_client(g));
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        self->log(std::string("Zeroconf: could not advertise (") +
                  avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))) + ")");
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

void ZeroconfAdvertiser::rename()
{
    std::string old;
    std::string renamed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        old = name;
        // Avahi counts upwards: "Piano" becomes "Piano #2", and that becomes "Piano #3". The
        // returned string is Avahi's allocation, hence avahi_free.
        char* alternative = avahi_alternative_service_name(name.c_str());
        name = alternative;
        avahi_free(alternative);
        renamed = name;
    }
    // Logged after the lock is released, so a log sink that calls getName does not deadlock.
    log("Zeroconf: \"" + old + "\" is taken on the network; advertising as \"" + renamed + "\"");
}

void ZeroconfAdvertiser::registerServices(AvahiClient* c)
{
    established.store(false, std::memory_order_release);
    if (!group)
    {
        group = avahi_entry_group_new(
            c, [](AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
                groupChanged(g, static_cast<int>(state), userdata);
            },
            this);
        if (!group)
        {
            log(std::string("Zeroconf: could not advertise (") + avahi_strerror(avahi_client_errno(c)) + ")");
            return;
        }
    }
    else
        avahi_entry_group_reset(group);

    // Each pass registers the whole list under one name. If the third service collides, the reset
    // drops the first two as well, and the next pass adds all three under the new name. The passes
    // are bounded, so repeated collisions cannot hold the thread forever.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        std::string current;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = name;
            // Copied so that the lock is not held during the Avahi calls, nor when rename takes it
            // below.
            registered = services;
        }
        int result = AVAHI_OK;
        for (const Service& service : registered)
        {
            // Adding puts an item at the front: with "a=1" and "b=2" the list reads b=2, a=1,
            // txtvers=1 until it is reversed.
            AvahiStringList* txt = avahi_string_list_new("txtvers=1", nullptr);
            for (const std::string& item : service.txt)
                txt = avahi_string_list_add(txt, item.c_str());
            // The list is kept in reverse: txtvers=1 goes first.
            txt = avahi_string_list_reverse(txt);
            // Unspecified interface and protocol mean all of them; the null domain and host stand
            // for the default domain and this machine's own name.
            result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          AvahiPublishFlags(0), current.c_str(), service.type.c_str(),
                                                          nullptr, nullptr, service.port, txt);
            avahi_string_list_free(txt);
            if (result < 0)
                break;
        }
        if (result == AVAHI_ERR_COLLISION)
        {
            // Taken by a service on this machine: the same rule as for one elsewhere.
            avahi_entry_group_reset(group);
            rename();
            continue;
        }
        // Nothing is announced before the commit, so a service that could not be added keeps the
        // whole group back. Success here only means the request was accepted; established is set
        // when groupChanged gets the established state.
        if (result >= 0)
            result = avahi_entry_group_commit(group);
        if (result < 0)
            log(std::string("Zeroconf: could not advertise (") + avahi_strerror(result) + ")");
        return;
    }
}
