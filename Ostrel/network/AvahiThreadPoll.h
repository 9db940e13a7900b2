#pragma once

#include <avahi-client/client.h>
#include <avahi-common/watch.h>

#include <atomic>
#include <functional>
#include <list>
#include <string>
#include <thread>

// An AvahiPoll over poll(2) and the thread that runs it (start), which any thread may wake().
// Avahi's watches and time-outs live here; freed ones are only marked dead while a dispatch may
// still reach them, and removed between rounds.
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
    // A client of the daemon on this loop, before its thread starts: the client's first
    // callbacks come from inside this call, on the caller's thread, so nothing else touches Avahi
    // meanwhile. Null, with the reason in error, when the loop is unusable or no daemon answers.
    AvahiClient* connect(AvahiClientCallback callback, void* user, const char* loopName, std::string& error);

    // Starts the thread, named so, which runs rounds until stop(); after a round that was woken,
    // it calls woken (which may be empty).
    void start(const char* threadName, std::function<void()> woken);
    // Ends the thread, if it runs; nothing of Avahi's runs after this returns.
    void stop();
    bool isRunning() const { return thread.joinable(); }

    // Any thread: the thread's round ends soon.
    void wake();
    // One round: waits for a descriptor, a time-out or a wake-up (no time limit when nothing is
    // due, so an idle loop never wakes), then dispatches. True when woken.
    bool runOnce();

    struct Watch;
    struct Timeout;

private:
    AvahiPoll api{};
    std::list<Watch> watches;
    std::list<Timeout> timeouts;
    int wakeFd = -1;
    std::atomic<bool> quitRequested{false};
    std::thread thread;
};
