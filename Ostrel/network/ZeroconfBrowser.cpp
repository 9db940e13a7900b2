/*
 * Turns Avahi's browse and resolve callbacks into a map of network services that other threads can
 * copy out. start() connects, the RUNNING state opens a service browser for each type, a new
 * service gets a resolver of its own, and the resolver's answers fill the entry and mark it
 * resolved. The callbacks change entries under the mutex, then count the change and call the sink
 * once the mutex is released. Losing the daemon empties the map and makes a new client, whose
 * RUNNING state starts the same path again.
 */
#include "ZeroconfBrowser.h"

#include "AvahiThreadPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <iostream>
#include <net/if.h>

namespace
{
// The header only forward-declares Avahi's types, so enums cross into the class as plain int and
// are cast back there; userdata is the ZeroconfBrowser that was given when the client was made.
void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    ZeroconfBrowser::clientChanged(client, static_cast<int>(state), userdata);
}

void browserCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                     AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                     AvahiLookupResultFlags, void* userdata)
{
    ZeroconfBrowser::browserEvent(browser, interface, protocol, static_cast<int>(event), name, type, domain, userdata);
}

void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                      const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                      AvahiLookupResultFlags flags, void* userdata)
{
    ZeroconfBrowser::resolverEvent(resolver, interface, protocol, static_cast<int>(event), name, type, domain, host,
                                   address, port, txt, static_cast<unsigned>(flags), userdata);
}

// Gives an empty string for an unspecified index (Avahi's is -1) and for an interface that is
// already gone, since if_indextoname then returns null. The index is tested before the cast, which
// would turn -1 into a huge unsigned number.
std::string interfaceNameOf(int index)
{
    char name[IF_NAMESIZE] = {};
    return index > 0 && if_indextoname(static_cast<unsigned>(index), name) ? std::string(name) : std::string();
}

// Flattens the TXT list into a map. emplace leaves an existing key alone, so the first of two
// equal keys wins: "Path=/a" followed by "path=/b" gives path the value "/a".
std::map<std::string, std::string> txtItems(AvahiStringList* list)
{
    std::map<std::string, std::string> items;
    for (AvahiStringList* item = list; item; item = avahi_string_list_get_next(item))
    {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) < 0)
            continue;
        // Keys are case-insensitive (RFC 6763 6.4): kept in lower case.
        std::string lowered(key);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A key without "=" comes back with a null value. The size is passed on because a TXT
        // value may hold zero bytes. The copies are made before key and value, which Avahi
        // allocated for this item, are freed.
        items.emplace(lowered, value ? std::string(value, size) : std::string());
        avahi_free(key);
        avahi_free(value);
    }
    return items;
}
}

ZeroconfBrowser::ZeroconfBrowser(std::vector<std::string> types_, ChangeSink changed_, LogSink log_)
    : types(std::move(types_)), changeSink(std::move(changed_)), logSink(std::move(log_)),
      loop(std::make_unique<AvahiThreadPoll>())
{
}

ZeroconfBrowser::~ZeroconfBrowser()
{
    // The loop stops first: with its thread gone no callback can run on this object, and the
    // client can be freed from the destroying thread.
    loop->stop();
    // Freeing the client frees its browsers and resolvers.
    if (client)
        avahi_client_free(client);
}

void ZeroconfBrowser::log(const std::string& line) const
{
    if (logSink)
        logSink(line);
    else
        std::cout << line << std::endl;
}

bool ZeroconfBrowser::start()
{
    if (client || loop->isRunning())
        return true;
    // Connecting may already call clientChanged on the calling thread, so it comes before the
    // loop's thread starts; from then on Avahi's objects are used on that thread. On failure
    // client stays null, so start() can be called again.
    client = loop->connect(clientCallback, this, "browser", error);
    if (!client)
        return false;
    loop->start("Zeroconf find", {});
    return true;
}

std::vector<ZeroconfBrowser::Found> ZeroconfBrowser::getServices() const
{
    std::vector<Found> found;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [key, entry] : entries)
            if (entry.resolved)
                found.push_back(entry.found);
    }
    // Sorted after the mutex is released, so the browser's thread does not wait for it. Since ipv6
    // is compared before the interface, one service on two interfaces comes out as eth0 IPv4,
    // wlan0 IPv4, eth0 IPv6, wlan0 IPv6.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.name, a.type, a.ipv6, a.interfaceName) < std::tie(b.name, b.type, b.ipv6, b.interfaceName);
    });
    return found;
}

// Must be called without the mutex: the sink may call getServices(), which locks it, and
// std::mutex is not recursive. The count goes up first, so a sink that reads getChanges() sees the
// new number.
void ZeroconfBrowser::changed()
{
    changes.fetch_add(1, std::memory_order_acq_rel);
    if (changeSink)
        changeSink();
}

// Drops the browser and resolver pointers without freeing them, so the caller has to free the
// client that owns them right after. The emptied browsers list is also what lets the next RUNNING
// state start browsing.
void ZeroconfBrowser::forgetEverything()
{
    bool hadAny = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        hadAny = !entries.empty();
        entries.clear();
    }
    browsers.clear();
    if (hadAny)
        changed();
}

// Takes the client as a parameter because Avahi can report RUNNING from inside avahi_client_new,
// before the member is assigned. A type that fails is logged and skipped; one working type is
// enough for browsing to be true.
void ZeroconfBrowser::startBrowsing(AvahiClient* c)
{
    for (const std::string& type : types)
    {
        // Unspecified interface and protocol mean all of them, so a service seen by IPv4 and IPv6
        // on eth0 arrives as two NEW events with different keys. The null domain asks for the
        // default one.
        AvahiServiceBrowser* browser = avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                                                 nullptr, AvahiLookupFlags(0), browserCallback, this);
        if (browser)
            browsers.push_back(browser);
        else
            log("Zeroconf: cannot look for " + type + " (" + avahi_strerror(avahi_client_errno(c)) + ")");
    }
    browsing.store(!browsers.empty(), std::memory_order_release);
}

void ZeroconfBrowser::clientChanged(AvahiClient* c, int state, void* userdata)
{
    auto* self = static_cast<ZeroconfBrowser*>(userdata);
    switch (static_cast<AvahiClientState>(state))
    {
    case AVAHI_CLIENT_S_RUNNING:
        // RUNNING can come again on the same client, after the daemon has renegotiated its host
        // name. The browsers are still alive then, and a second set would report the same services
        // twice.
        if (self->browsers.empty())
            self->startBrowsing(c);
        break;
    case AVAHI_CLIENT_FAILURE:
        self->browsing.store(false, std::memory_order_release);
        // Only a lost connection of the current client is repaired. A failure reported while
        // start() is still connecting finds client null, so it is logged and the client is not
        // freed under the call that is making it.
        if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED && self->client == c)
        {
            // The daemon stopped or restarts: what it had found goes with it, and a new client
            // browses again once it is back. Freeing the client frees its browsers and resolvers.
            self->log("Zeroconf: the Avahi daemon went away; looking again when it is back");
            self->forgetEverything();
            avahi_client_free(c);
            int failure = 0;
            // With NO_FAIL a client is made even while no daemon runs; it waits in CONNECTING and
            // reports RUNNING once the daemon is there.
            self->client = avahi_client_new(self->loop->getApi(), AVAHI_CLIENT_NO_FAIL, clientCallback, self, &failure);
            if (!self->client)
                self->log(std::string("Zeroconf is off: ") + avahi_strerror(failure));
        }
        else
            self->log(std::string("Zeroconf is off: ") + avahi_strerror(avahi_client_errno(c)));
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

void ZeroconfBrowser::browserEvent(AvahiServiceBrowser* browser, int interface, int protocol, int event,
                                   const char* name, const char* type, const char* domain, void* userdata)
{
    auto* self = static_cast<ZeroconfBrowser*>(userdata);
    switch (static_cast<AvahiBrowserEvent>(event))
    {
    case AVAHI_BROWSER_NEW:
    {
        Key key{interface, protocol, name, type, domain};
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            // A repeated NEW keeps the entry and its resolver; a second resolver would overwrite
            // the only pointer by which REMOVE can free the first.
            if (self->entries.count(key))
                return;
        }
        // The resolver stays for as long as the service is there, and tells of every change to
        // its address, port or TXT record. It looks for an address of the protocol the service
        // was seen by, so that IPv4 and IPv6 each get theirs.
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
            static_cast<AvahiProtocol>(protocol), AvahiLookupFlags(0), resolverCallback, self);
        if (!resolver)
        {
            self->log(std::string("Zeroconf: cannot resolve \"") + name + "\" (" +
                      avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))) + ")");
            return;
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        // The entry starts unresolved, so getServices() leaves it out and no change is reported
        // until resolverEvent has an address for it.
        Entry& entry = self->entries[key];
        entry.resolver = resolver;
        entry.found.name = name;
        entry.found.type = type;
        entry.found.domain = domain;
        entry.found.interfaceName = interfaceNameOf(interface);
        entry.found.ipv6 = protocol == AVAHI_PROTO_INET6;
        break;
    }
    case AVAHI_BROWSER_REMOVE:
    {
        bool wasResolved = false;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            auto it = self->entries.find(Key{interface, protocol, name, type, domain});
            if (it == self->entries.end())
                return;
            // Read before the erase: readers only get resolved entries, so losing an unresolved
            // one is no change for them.
            wasResolved = it->second.resolved;
            if (it->second.resolver)
                avahi_service_resolver_free(it->second.resolver);
            self->entries.erase(it);
        }
        if (wasResolved)
            self->changed();
        break;
    }
    case AVAHI_BROWSER_FAILURE:
        self->log(std::string("Zeroconf: looking for services failed (") +
                  avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))) + ")");
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
}

void ZeroconfBrowser::resolverEvent(AvahiServiceResolver*, int interface, int protocol, int event, const char* name,
                                    const char* type, const char* domain, const char* host, const void* address,
                                    std::uint16_t port, const void* txt, unsigned flags, void* userdata)
{
    auto* self = static_cast<ZeroconfBrowser*>(userdata);
    const Key key{interface, protocol, name, type, domain};
    bool change = false;
    if (static_cast<AvahiResolverEvent>(event) == AVAHI_RESOLVER_FOUND && address)
    {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        const auto* numeric = static_cast<const AvahiAddress*>(address);
        avahi_address_snprint(text, sizeof(text), numeric);
        // On eth0, fe80::1 becomes "fe80::1%eth0", the form that socket address lookups accept.
        std::string where = text;
        // A link-local IPv6 address means nothing without the interface it is reached by.
        if (numeric->proto == AVAHI_PROTO_INET6 && where.rfind("fe80:", 0) == 0 && interface > 0)
            where += "%" + interfaceNameOf(interface);
        auto items = txtItems(static_cast<AvahiStringList*>(const_cast<void*>(txt)));
        std::lock_guard<std::mutex> lock(self->mutex);
        // Looked up, not created: a late answer for a removed service must not bring back an entry
        // that has no resolver.
        auto it = self->entries.find(key);
        if (it == self->entries.end())
            return;
        Found& found = it->second.found;
        // Compared before the fields are overwritten, so a repeated identical answer does not wake
        // the owner. An entry that was unresolved counts as changed even if its old address
        // returns, because readers had lost it meanwhile.
        change = !it->second.resolved || found.address != where || found.port != port || found.txt != items ||
                 found.host != (host ? host : "");
        it->second.resolved = true;
        found.host = host ? host : "";
        found.address = where;
        found.port = port;
        found.txt = std::move(items);
        found.onThisMachine = (flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0;
    }
    else
    {
        // Not resolved (yet, or any more): it does not count as found, and the resolver keeps
        // trying while the service is listed.
        std::lock_guard<std::mutex> lock(self->mutex);
        auto it = self->entries.find(key);
        if (it == self->entries.end())
            return;
        // Only the step from resolved to unresolved is a change; further failures in a row stay
        // silent.
        change = it->second.resolved;
        it->second.resolved = false;
    }
    if (change)
        self->changed();
}
