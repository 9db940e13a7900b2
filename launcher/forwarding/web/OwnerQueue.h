#pragma once

#include <deque>
#include <functional>
#include <mutex>

/** Work handed to a thread that waits in poll(): post() from any thread queues a function and
    makes the descriptor readable; the waiting thread runs what is queued with runPosted(). An
    empty queue leaves the descriptor quiet, so a thread that waits on it wakes for nothing. */
class OwnerQueue
{
public:
    OwnerQueue();
    ~OwnerQueue();
    OwnerQueue (const OwnerQueue&) = delete;
    OwnerQueue& operator= (const OwnerQueue&) = delete;

    /** Whether the system gave the descriptor. */
    bool isValid() const { return fd >= 0; }
    /** The descriptor to poll for reading. */
    int getDescriptor() const { return fd; }

    /** Any thread. */
    void post (std::function<void()> work);
    /** The owning thread: runs everything posted so far, in order. */
    void runPosted();

private:
    int fd = -1;
    std::mutex lock;
    std::deque<std::function<void()>> queued;
};
