#include "ZeroconfAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/watch.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iostream>
#include <list>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

// Avahi's watch and time-out as this loop keeps them. Freed ones are only marked dead while a
// dispatch may still reach them, and removed between rounds.
struct AvahiWatch
{
    ZeroconfAdvertiser::Loop* loop;
    int fd;
    AvahiWatchEvent events;
    AvahiWatchEvent happened;
    AvahiWatchCallback callback;
    void* userdata;
    bool dead;
};

struct AvahiTimeout
{
    ZeroconfAdvertiser::Loop* loop;
    bool enabled;
    timeval when;
    AvahiTimeoutCallback callback;
    void* userdata;
    bool dead;
};

struct ZeroconfAdvertiser::Loop
{
    AvahiPoll api{};
    std::list<AvahiWatch> watches;
    std::list<AvahiTimeout> timeouts;
    int wakeFd = -1;
    std::atomic<bool> quitRequested{false};

    Loop()
    {
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        api.userdata = this;
        api.watch_new = [](const AvahiPoll* poll, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                           void* userdata) -> AvahiWatch* {
            Loop* self = static_cast<Loop*>(poll->userdata);
            self->watches.push_back(AvahiWatch{self, fd, events, AvahiWatchEvent(0), callback, userdata, false});
            return &self->watches.back();
        };
        api.watch_update = [](AvahiWatch* watch, AvahiWatchEvent events) { watch->events = events; };
        api.watch_get_events = [](AvahiWatch* watch) { return watch->happened; };
        api.watch_free = [](AvahiWatch* watch) { watch->dead = true; };
        api.timeout_new = [](const AvahiPoll* poll, const timeval* when, AvahiTimeoutCallback callback,
                             void* userdata) -> AvahiTimeout* {
            Loop* self = static_cast<Loop*>(poll->userdata);
            self->timeouts.push_back(AvahiTimeout{self, when != nullptr, when ? *when : timeval{}, callback, userdata,
                                                  false});
            return &self->timeouts.back();
        };
        api.timeout_update = [](AvahiTimeout* timeout, const timeval* when) {
            timeout->enabled = when != nullptr;
            if (when)
                timeout->when = *when;
        };
        api.timeout_free = [](AvahiTimeout* timeout) { timeout->dead = true; };
    }

    ~Loop()
    {
        if (wakeFd >= 0)
            close(wakeFd);
    }

    void wake()
    {
        const std::uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof(one));
    }

    // One round: waits for a descriptor, a time-out or a wake-up (no time limit when nothing is
    // due, so an idle advertiser never wakes), then dispatches. True when woken.
    bool runOnce()
    {
        watches.remove_if([](const AvahiWatch& watch) { return watch.dead; });
        timeouts.remove_if([](const AvahiTimeout& timeout) { return timeout.dead; });

        std::vector<pollfd> fds;
        std::vector<AvahiWatch*> polled;
        fds.push_back({wakeFd, POLLIN, 0});
        for (AvahiWatch& watch : watches)
        {
            fds.push_back({watch.fd, static_cast<short>(watch.events), 0});
            polled.push_back(&watch);
        }
        int waitMs = -1;
        timeval now{};
        gettimeofday(&now, nullptr);
        for (const AvahiTimeout& timeout : timeouts)
            if (timeout.enabled)
            {
                const long long ms = (static_cast<long long>(timeout.when.tv_sec) - now.tv_sec) * 1000 +
                                     (static_cast<long long>(timeout.when.tv_usec) - now.tv_usec + 999) / 1000;
                const int clipped = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
                waitMs = waitMs < 0 ? clipped : std::min(waitMs, clipped);
            }
        const int ready = poll(fds.data(), fds.size(), waitMs);
        if (ready < 0 && errno != EINTR)
            return false;

        gettimeofday(&now, nullptr);
        for (AvahiTimeout& timeout : timeouts)
            if (!timeout.dead && timeout.enabled &&
                (timeout.when.tv_sec < now.tv_sec ||
                 (timeout.when.tv_sec == now.tv_sec && timeout.when.tv_usec <= now.tv_usec)))
            {
                // One shot until updated again.
                timeout.enabled = false;
                timeout.callback(&timeout, timeout.userdata);
            }
        for (std::size_t i = 0; i < polled.size(); ++i)
        {
            AvahiWatch* watch = polled[i];
            if (watch->dead || fds[i + 1].revents == 0)
                continue;
            watch->happened = static_cast<AvahiWatchEvent>(fds[i + 1].revents);
            watch->callback(watch, watch->fd, watch->happened, watch->userdata);
            watch->happened = AvahiWatchEvent(0);
        }
        if (fds[0].revents & POLLIN)
        {
            std::uint64_t count = 0;
            (void)!read(wakeFd, &count, sizeof(count));
            return true;
        }
        return false;
    }
};

namespace
{
void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    ZeroconfAdvertiser::clientChanged(client, static_cast<int>(state), userdata);
}
}

ZeroconfAdvertiser::ZeroconfAdvertiser(LogSink log_) : logSink(std::move(log_)), loop(std::make_unique<Loop>())
{
}

ZeroconfAdvertiser::~ZeroconfAdvertiser()
{
    if (thread.joinable())
    {
        loop->quitRequested.store(true);
        loop->wake();
        thread.join();
    }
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
    if (client || thread.joinable())
        return true;
    if (loop->wakeFd < 0)
    {
        error = "no event descriptor for the advertiser's loop";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        name = name_;
        services = std::move(services_);
        servicesChanged = false;
    }
    int failure = 0;
    // The client's first callbacks come from inside this call, on this thread; the loop's
    // thread does not run yet, so nothing else touches Avahi meanwhile.
    client = avahi_client_new(&loop->api, AvahiClientFlags(0), clientCallback, this, &failure);
    if (!client)
    {
        error = std::string("no Avahi daemon answers (") + avahi_strerror(failure) + ")";
        return false;
    }
    thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "Zeroconf");
        run();
    });
    return true;
}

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

void ZeroconfAdvertiser::run()
{
    while (!loop->quitRequested.load())
    {
        if (!loop->runOnce())
            continue;
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            changed = servicesChanged;
            servicesChanged = false;
        }
        if (changed && client && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING)
            registerServices(client);
    }
}

void ZeroconfAdvertiser::clientChanged(AvahiClient* c, int state, void* userdata)
{
    auto* self = static_cast<ZeroconfAdvertiser*>(userdata);
    switch (static_cast<AvahiClientState>(state))
    {
    case AVAHI_CLIENT_S_RUNNING:
        self->registerServices(c);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)negotiated: register again once it is settled.
        self->established.store(false, std::memory_order_release);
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
            self->group = nullptr;
            avahi_client_free(c);
            int failure = 0;
            self->client = avahi_client_new(&self->loop->api, AVAHI_CLIENT_NO_FAIL, clientCallback, self, &failure);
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
        char* alternative = avahi_alternative_service_name(name.c_str());
        name = alternative;
        avahi_free(alternative);
        renamed = name;
    }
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

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        std::string current;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = name;
            registered = services;
        }
        int result = AVAHI_OK;
        for (const Service& service : registered)
        {
            result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                   current.c_str(), service.type.c_str(), nullptr, nullptr,
                                                   service.port, "txtvers=1", nullptr);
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
        if (result >= 0)
            result = avahi_entry_group_commit(group);
        if (result < 0)
            log(std::string("Zeroconf: could not advertise (") + avahi_strerror(result) + ")");
        return;
    }
}
