/*
 * Brings what is registered with Avahi into line with what the owner asked for. publish() and
 * withdraw() only edit wanted under the mutex and wake the loop; sync() copies wanted and compares
 * it with entries, which holds the live groups, then registers, re-registers or frees them.
 * Avahi's answers come back through groupChanged(), which marks an instance established or renames
 * it and tries again. Whenever the client reaches RUNNING, the services noted in entries are
 * cleared so that sync() registers them afresh.
 */
#include "ZeroconfPublisher.h"

#include "AvahiThreadPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <iostream>

// The registered side of one instance. Avahi holds a pointer to it as its group's userdata, so it
// must keep its address and outlive the group. Keeping askedName apart from name lets sync() tell
// a new request from a rename after a collision.
struct ZeroconfPublisher::Entry
{
    ZeroconfPublisher* owner = nullptr;
    Id id = 0;
    std::string askedName;  // as publish() gave it
    std::string name;       // registered, after any rename
    std::vector<Service> services;
    AvahiEntryGroup* group = nullptr;
};

namespace
{
void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    ZeroconfPublisher::clientChanged(client, static_cast<int>(state), userdata);
}

void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
{
    ZeroconfPublisher::groupChanged(group, static_cast<int>(state), userdata);
}
}

ZeroconfPublisher::ZeroconfPublisher(LogSink log_) : logSink(std::move(log_)), loop(std::make_unique<AvahiThreadPoll>())
{
}

ZeroconfPublisher::~ZeroconfPublisher()
{
    // With the thread stopped nothing else uses entries, so they are walked without the mutex. The
    // groups go before the client, because freeing the client would free them too and leave these
    // pointers dangling.
    loop->stop();
    // Freeing a group withdraws its records, freeing the client closes the connection: the
    // daemon says goodbye for us.
    for (auto& [id, entry] : entries)
        if (entry->group)
            avahi_entry_group_free(entry->group);
    if (client)
        avahi_client_free(client);
}

void ZeroconfPublisher::log(const std::string& line) const
{
    if (logSink)
        logSink(line);
    else
        std::cout << line << std::endl;
}

bool ZeroconfPublisher::start()
{
    if (client || loop->isRunning())
        return true;
    client = loop->connect(clientCallback, this, "advertiser", error);
    if (!client)
        return false;
    // Services can be registered only while the client is RUNNING. A request that comes earlier is
    // not lost: it stays in wanted, and clientChanged calls sync() on reaching that state.
    loop->start("Zeroconf", [this] {
        if (client && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING)
            sync();
    });
    return true;
}

void ZeroconfPublisher::publish(Id id, const std::string& name, std::vector<Service> services)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto& want = wanted[id];
        // An identical request ends here, so repeating publish() neither clears established nor
        // wakes the loop.
        if (want.name == name && want.services == services && !want.registeredName.empty())
            return;
        // Only a new name resets the registered one. If "Desk" became "Desk #2" and publish() then
        // changes just the port, getName() goes on giving "Desk #2", and sync() keeps that name as
        // well.
        if (want.name != name)
            want.registeredName = name;
        want.name = name;
        want.services = std::move(services);
        want.established = false;
    }
    loop->wake();
}

void ZeroconfPublisher::withdraw(Id id)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (wanted.erase(id) == 0)
            return;
    }
    loop->wake();
}

std::string ZeroconfPublisher::getName(Id id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = wanted.find(id);
    return found != wanted.end() ? found->second.registeredName : std::string();
}

bool ZeroconfPublisher::isEstablished(Id id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = wanted.find(id);
    return found != wanted.end() && found->second.established;
}

// Works on a copy of wanted because registerEntry() and rename() lock the mutex themselves, and so
// that publish() never waits for calls to the daemon.
void ZeroconfPublisher::sync()
{
    std::map<Id, Wanted> now;
    {
        std::lock_guard<std::mutex> lock(mutex);
        now = wanted;
    }
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (now.count(it->first))
        {
            ++it;
            continue;
        }
        // The group is freed before its entry is erased, since its callback uses the entry as
        // userdata.
        if (it->second->group)
            avahi_entry_group_free(it->second->group);
        it = entries.erase(it);
    }
    for (const auto& [id, want] : now)
    {
        auto& entry = entries[id];
        if (!entry)
        {
            entry = std::make_unique<Entry>();
            entry->owner = this;
            entry->id = id;
        }
        const bool renamed = entry->askedName != want.name;
        // The group is checked as well, so an entry whose group could not be made, or was lost
        // with its client, is tried again even though its services are unchanged.
        if (!renamed && entry->services == want.services && entry->group)
            continue;
        if (renamed)
        {
            entry->askedName = want.name;
            entry->name = want.name;
        }
        entry->services = want.services;
        registerEntry(*entry);
    }
}

void ZeroconfPublisher::clientChanged(AvahiClient* c, int state, void* userdata)
{
    auto* self = static_cast<ZeroconfPublisher*>(userdata);
    switch (static_cast<AvahiClientState>(state))
    {
    case AVAHI_CLIENT_S_RUNNING:
        // Everything again: the first time, or once the host name has settled.
        self->client = c;
        // Cleared services differ from the wanted ones, which makes sync() register the entry
        // again. The name is left alone, so an instance that had become "Desk #2" comes back under
        // that name. client is set above because this can run inside avahi_client_new, before its
        // result is assigned, and registerEntry() needs it.
        for (auto& [id, entry] : self->entries)
            entry->services.clear();
        self->sync();
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)negotiated: register again once it is settled.
        for (auto& [id, entry] : self->entries)
            if (entry->group)
                avahi_entry_group_reset(entry->group);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            for (auto& [id, want] : self->wanted)
                want.established = false;
        }
        break;
    case AVAHI_CLIENT_FAILURE:
    {
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            for (auto& [id, want] : self->wanted)
                want.established = false;
        }
        if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED && self->client == c)
        {
            // The daemon stopped or restarts: a new client waits for it to come back, then the
            // services are registered again. Freeing the client frees its groups.
            self->log("Zeroconf: the Avahi daemon went away; advertising again when it is back");
            // The groups die with the client, so their pointers are dropped first; registerEntry()
            // then makes new groups and does not reset freed ones.
            for (auto& [id, entry] : self->entries)
                entry->group = nullptr;
            avahi_client_free(c);
            int failure = 0;
            // NO_FAIL makes a client even without a daemon; it stays in CONNECTING until the
            // daemon returns, and its RUNNING state registers the entries again.
            self->client = avahi_client_new(self->loop->getApi(), AVAHI_CLIENT_NO_FAIL, clientCallback, self, &failure);
            if (!self->client)
                self->log(std::string("Zeroconf is off: ") + avahi_strerror(failure));
        }
        else
            self->log(std::string("Zeroconf is off: ") + avahi_strerror(avahi_client_errno(c)));
        break;
    }
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

void ZeroconfPublisher::groupChanged(AvahiEntryGroup* g, int state, void* userdata)
{
    auto* entry = static_cast<Entry*>(userdata);
    ZeroconfPublisher* self = entry->owner;
    switch (static_cast<AvahiEntryGroupState>(state))
    {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
    {
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            // Looked up with find because the owner may have withdrawn the instance meanwhile, and
            // operator[] would put it back into wanted.
            if (auto want = self->wanted.find(entry->id); want != self->wanted.end())
                want->second.established = true;
        }
        self->log("Zeroconf: advertised as \"" + entry->name + "\"");
        break;
    }
    case AVAHI_ENTRY_GROUP_COLLISION:
        // The name is taken elsewhere on the network, which Avahi finds out only after the commit.
        // registerEntry() resets the group and adds every service again under the new name.
        self->rename(*entry);
        self->registerEntry(*entry);
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        self->log(std::string("Zeroconf: could not advertise \"") + entry->name + "\" (" +
                  avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))) + ")");
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

// Steps to Avahi's next alternative, so repeated calls go from "Desk" to "Desk #2" to "Desk #3".
// askedName stays as it was, otherwise the next sync() would take the rename for a new request and
// go back to "Desk".
void ZeroconfPublisher::rename(Entry& entry)
{
    const std::string old = entry.name;
    char* alternative = avahi_alternative_service_name(entry.name.c_str());
    entry.name = alternative;
    avahi_free(alternative);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // If publish() has set another name since the last sync(), this rename belongs to the old
        // one and must not replace what getName() gives.
        if (auto want = wanted.find(entry.id); want != wanted.end() && want->second.name == entry.askedName)
            want->second.registeredName = entry.name;
    }
    log("Zeroconf: \"" + old + "\" is taken on the network; advertising as \"" + entry.name + "\"");
}

// Registers all services of the entry in one group, so they share one name and are announced or
// withdrawn together. Success here only means the commit was accepted; established is set later,
// by groupChanged(). An existing group is emptied and used again.
void ZeroconfPublisher::registerEntry(Entry& entry)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto want = wanted.find(entry.id); want != wanted.end())
        {
            want->second.established = false;
            want->second.registeredName = entry.name;
        }
    }
    if (!entry.group)
    {
        entry.group = avahi_entry_group_new(client, groupCallback, &entry);
        if (!entry.group)
        {
            log(std::string("Zeroconf: could not advertise (") + avahi_strerror(avahi_client_errno(client)) + ")");
            return;
        }
    }
    else
        avahi_entry_group_reset(entry.group);

    // Tries up to 16 names in a row for collisions that Avahi reports at once, while services are
    // being added.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        int result = AVAHI_OK;
        for (const Service& service : entry.services)
        {
            AvahiStringList* txt = avahi_string_list_new("txtvers=1", nullptr);
            // Adding puts the item at the head and returns the new head, so txt has to be
            // reassigned. Items "a=1" and "b=2" give b=2, a=1, txtvers=1, and reversed txtvers=1,
            // a=1, b=2.
            for (const std::string& item : service.txt)
                txt = avahi_string_list_add(txt, item.c_str());
            // The list is kept in reverse: txtvers=1 goes first.
            txt = avahi_string_list_reverse(txt);
            result = avahi_entry_group_add_service_strlst(entry.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          AvahiPublishFlags(0), entry.name.c_str(),
                                                          service.type.c_str(), nullptr, nullptr, service.port, txt);
            avahi_string_list_free(txt);
            if (result < 0)
                break;
        }
        if (result == AVAHI_ERR_COLLISION)
        {
            // Taken by a service on this machine: the same rule as for one elsewhere.
            avahi_entry_group_reset(entry.group);
            rename(entry);
            continue;
        }
        // With no services there is nothing to commit: the group stays empty, which withdraws
        // whatever it advertised before, and established stays false.
        if (result >= 0 && !entry.services.empty())
            result = avahi_entry_group_commit(entry.group);
        if (result < 0)
            log(std::string("Zeroconf: could not advertise (") + avahi_strerror(result) + ")");
        return;
    }
}
