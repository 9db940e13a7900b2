/*
 * Drives the Avahi client library from a poll() loop on a thread of its own. The constructor fills
 * the function table through which the library registers descriptors and timeouts in two lists;
 * runOnce waits on them, calls back what is due and reports whether wake() was called, upon which
 * the thread runs woken. The lists have no lock, so connect and other library calls belong before
 * start, after stop or on the loop thread.
 */
#include "AvahiThreadPoll.h"

#include <avahi-common/error.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// Avahi's opaque handles are these, so that its callbacks reach them without a look-up.
struct AvahiWatch
{
    AvahiThreadPoll* loop;
    int fd;
    AvahiWatchEvent events;
    AvahiWatchEvent happened;
    AvahiWatchCallback callback;
    void* userdata;
    // Set by watch_free; the node stays until the next runOnce begins, because a callback may free
    // a watch that the current turn still points to.
    bool dead;
};

struct AvahiTimeout
{
    AvahiThreadPoll* loop;
    bool enabled;
    timeval when;
    AvahiTimeoutCallback callback;
    void* userdata;
    bool dead;
};

struct AvahiThreadPoll::Watch : AvahiWatch
{
};

struct AvahiThreadPoll::Timeout : AvahiTimeout
{
};

AvahiThreadPoll::AvahiThreadPoll()
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    api.userdata = this;
    api.watch_new = [](const AvahiPoll* poll, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                       void* userdata) -> AvahiWatch* {
        auto* self = static_cast<AvahiThreadPoll*>(poll->userdata);
        // The element's address becomes the library's handle, which works because list nodes do
        // not move when others come or go.
        self->watches.push_back(Watch{{self, fd, events, AvahiWatchEvent(0), callback, userdata, false}});
        return &self->watches.back();
    };
    api.watch_update = [](AvahiWatch* watch, AvahiWatchEvent events) { watch->events = events; };
    api.watch_get_events = [](AvahiWatch* watch) { return watch->happened; };
    api.watch_free = [](AvahiWatch* watch) { watch->dead = true; };
    api.timeout_new = [](const AvahiPoll* poll, const timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) -> AvahiTimeout* {
        auto* self = static_cast<AvahiThreadPoll*>(poll->userdata);
        self->timeouts.push_back(
            Timeout{{self, when != nullptr, when ? *when : timeval{}, callback, userdata, false}});
        return &self->timeouts.back();
    };
    api.timeout_update = [](AvahiTimeout* timeout, const timeval* when) {
        timeout->enabled = when != nullptr;
        if (when)
            timeout->when = *when;
    };
    api.timeout_free = [](AvahiTimeout* timeout) { timeout->dead = true; };
}

AvahiThreadPoll::~AvahiThreadPoll()
{
    stop();
    if (wakeFd >= 0)
        close(wakeFd);
}

void AvahiThreadPoll::start(const char* threadName, std::function<void()> woken)
{
    if (thread.joinable())
        return;
    quitRequested.store(false);
    thread = std::thread([this, threadName, woken = std::move(woken)] {
        pthread_setname_np(pthread_self(), threadName);
        while (!quitRequested.load())
            if (runOnce() && woken)
                woken();
    });
}

void AvahiThreadPoll::stop()
{
    if (!thread.joinable())
        return;
    // Flag first, then wake: the other way round the loop could drain the wake, still see false
    // and go back to waiting while join blocks. Not for the loop thread, which cannot join itself.
    quitRequested.store(true);
    wake();
    thread.join();
}

void AvahiThreadPoll::wake()
{
    const std::uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof(one));
}

bool AvahiThreadPoll::runOnce()
{
    watches.remove_if([](const Watch& watch) { return watch.dead; });
    timeouts.remove_if([](const Timeout& timeout) { return timeout.dead; });

    std::vector<pollfd> fds;
    // polled[i] belongs to fds[i + 1], as slot 0 is the event descriptor.
    std::vector<Watch*> polled;
    fds.push_back({wakeFd, POLLIN, 0});
    for (Watch& watch : watches)
    {
        fds.push_back({watch.fd, static_cast<short>(watch.events), 0});
        polled.push_back(&watch);
    }
    int waitMs = -1;
    timeval now{};
    gettimeofday(&now, nullptr);
    for (const Timeout& timeout : timeouts)
        if (timeout.enabled)
        {
            // Rounds up so that poll does not return just before the timeout is due: 2500
            // microseconds left give (2500 + 999) / 1000 = 3 ms. A time already past is clamped to
            // 0.
            const long long ms = (static_cast<long long>(timeout.when.tv_sec) - now.tv_sec) * 1000 +
                                 (static_cast<long long>(timeout.when.tv_usec) - now.tv_usec + 999) / 1000;
            const int clipped = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
            waitMs = waitMs < 0 ? clipped : std::min(waitMs, clipped);
        }
    const int ready = poll(fds.data(), fds.size(), waitMs);
    // An interrupted wait carries on: timeouts may be due, and every revents is still 0.
    if (ready < 0 && errno != EINTR)
        return false;

    gettimeofday(&now, nullptr);
    for (Timeout& timeout : timeouts)
        if (!timeout.dead && timeout.enabled &&
            (timeout.when.tv_sec < now.tv_sec ||
             (timeout.when.tv_sec == now.tv_sec && timeout.when.tv_usec <= now.tv_usec)))
        {
            // One shot until updated again.
            timeout.enabled = false;
            // Disabled before the call, so that the callback can re-arm its own timeout through
            // timeout_update.
            timeout.callback(&timeout, timeout.userdata);
        }
    for (std::size_t i = 0; i < polled.size(); ++i)
    {
        Watch* watch = polled[i];
        if (watch->dead || fds[i + 1].revents == 0)
            continue;
        watch->happened = static_cast<AvahiWatchEvent>(fds[i + 1].revents);
        watch->callback(watch, watch->fd, watch->happened, watch->userdata);
        watch->happened = AvahiWatchEvent(0);
    }
    // Reading resets the counter, so several wakes before this point count as one and the next
    // poll can block again.
    if (fds[0].revents & POLLIN)
    {
        std::uint64_t count = 0;
        (void)!read(wakeFd, &count, sizeof(count));
        return true;
    }
    return false;
}

AvahiClient* AvahiThreadPoll::connect(AvahiClientCallback callback, void* user, const char* loopName, std::string& error)
{
    if (!isUsable())
    {
        error = std::string("no event descriptor for the ") + loopName + "'s loop";
        return nullptr;
    }
    int failure = 0;
    // Without flags a missing daemon gives null here. The callback can run before this returns, so
    // it must use the client it is passed.
    AvahiClient* client = avahi_client_new(getApi(), AvahiClientFlags(0), callback, user, &failure);
    if (!client)
        error = std::string("no Avahi daemon answers (") + avahi_strerror(failure) + ")";
    return client;
}
