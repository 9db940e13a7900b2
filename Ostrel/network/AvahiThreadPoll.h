#pragma once

#include <avahi-common/watch.h>

#include <atomic>
#include <list>

// An AvahiPoll over poll(2) for a thread of its owner's: the owner's thread calls runOnce() in
// a loop, and any thread may wake() it. Avahi's watches and time-outs live here; freed ones are
// only marked dead while a dispatch may still reach them, and removed between rounds.
class AvahiThreadPoll
{
public:
    AvahiThreadPoll();
    ~AvahiThreadPoll();
    AvahiThreadPoll(const AvahiThreadPoll&) = delete;
    AvahiThreadPoll& operator=(const AvahiThreadPoll&) = delete;

    // What Avahi's clients are made with.
    const AvahiPoll* getApi() const { return &api; }
    // False when the system gave no descriptor to be woken by.
    bool isUsable() const { return wakeFd >= 0; }

    // Any thread: runOnce returns true soon.
    void wake();
    // One round: waits for a descriptor, a time-out or a wake-up (no time limit when nothing is
    // due, so an idle loop never wakes), then dispatches. True when woken.
    bool runOnce();

    std::atomic<bool> quitRequested{false};

    struct Watch;
    struct Timeout;

private:
    AvahiPoll api{};
    std::list<Watch> watches;
    std::list<Timeout> timeouts;
    int wakeFd = -1;
};
