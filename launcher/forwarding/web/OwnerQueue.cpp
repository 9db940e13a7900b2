/*
 * Functions go through a deque under a mutex, and an eventfd counter wakes the poller; queueing
 * comes before the write, so a woken thread finds the work.
 */
#include "forwarding/web/OwnerQueue.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

OwnerQueue::OwnerQueue() : fd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

OwnerQueue::~OwnerQueue()
{
    if (fd >= 0)
        ::close (fd);
}

void OwnerQueue::post (std::function<void()> work)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        queued.push_back (std::move (work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
}

void OwnerQueue::runPosted()
{
    std::uint64_t count = 0;
    // Reset before the swap: the other way round, a post between the two would lose its wake-up
    // and stay queued.
    [[maybe_unused]] const auto read = ::read (fd, &count, sizeof (count));
    std::deque<std::function<void()>> taken;
    {
        const std::lock_guard<std::mutex> guard (lock);
        taken.swap (queued);
    }
    for (auto& work : taken)
        work();
}
