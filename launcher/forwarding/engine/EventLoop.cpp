#include "forwarding/engine/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

EventLoop::EventLoop (const char* threadName_)
    : threadName (threadName_)
{
    epollHandle = epoll_create1 (EPOLL_CLOEXEC);
    if (epollHandle < 0)
    {
        startErrorNumber = errno;
        startError = std::string ("epoll_create1: ") + std::strerror (startErrorNumber);
        return;
    }
    wakeHandle = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeHandle < 0)
    {
        startErrorNumber = errno;
        startError = std::string ("eventfd: ") + std::strerror (startErrorNumber);
        return;
    }
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // every other entry is a handler
    if (epoll_ctl (epollHandle, EPOLL_CTL_ADD, wakeHandle, &event) != 0)
    {
        startErrorNumber = errno;
        startError = std::string ("epoll_ctl: ") + std::strerror (startErrorNumber);
        return;
    }
    thread = std::thread ([this] { runLoop(); });
}

EventLoop::~EventLoop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    if (wakeHandle >= 0)
        wake();
    if (thread.joinable())
        thread.join();
    // The loop is gone: what it still had scheduled is let go of, so the timers can go too.
    for (auto* timer : timers)
        timer->heapIndex = -1;
    for (auto* timer : firing)
        timer->heapIndex = -1;
    if (wakeHandle >= 0)
        close (wakeHandle);
    if (epollHandle >= 0)
        close (epollHandle);
}

void EventLoop::run (std::function<void()> work)
{
    if (! thread.joinable() || isLoopThread())
    {
        work();
        return;
    }
    std::unique_lock<std::mutex> guard (lock);
    posted.push_back (std::move (work));
    const auto ticket = ++submitted;
    guard.unlock();
    wake();
    guard.lock();
    done.wait (guard, [&] { return completed >= ticket; });
}

void EventLoop::post (std::function<void()> work)
{
    if (! thread.joinable())
    {
        work();
        return;
    }
    {
        const std::lock_guard<std::mutex> guard (lock);
        posted.push_back (std::move (work));
        ++submitted;
    }
    wake();
}

void EventLoop::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write (wakeHandle, &one, sizeof (one));
}

//==============================================================================
bool EventLoop::watch (int handle, Handler& handler, std::uint32_t events)
{
    epoll_event event {};
    event.events = events;
    event.data.ptr = &handler;
    return handle >= 0 && epollHandle >= 0 && epoll_ctl (epollHandle, EPOLL_CTL_ADD, handle, &event) == 0;
}

void EventLoop::changeWatch (int handle, Handler& handler, std::uint32_t events)
{
    epoll_event event {};
    event.events = events;
    event.data.ptr = &handler;
    epoll_ctl (epollHandle, EPOLL_CTL_MOD, handle, &event);
}

void EventLoop::unwatch (int handle)
{
    if (handle >= 0 && epollHandle >= 0)
        epoll_ctl (epollHandle, EPOLL_CTL_DEL, handle, nullptr);
}

//==============================================================================
void EventLoop::runLoop()
{
    pthread_setname_np (pthread_self(), threadName.substr (0, 15).c_str());
    epoll_event events[maxEvents];
    for (;;)
    {
        const int ready = epoll_wait (epollHandle, events, maxEvents, millisecondsToNextTimer());
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        bool woken = false;
        for (int i = 0; i < ready; ++i)
        {
            if (auto* handler = static_cast<Handler*> (events[i].data.ptr))
                handler->handleEvents (events[i].events);
            else
                woken = true;
        }
        if (woken && ! runPosted())
            return;
        if (! timers.empty())
            runTimers();
    }
}

bool EventLoop::runPosted()
{
    std::uint64_t signals = 0;
    [[maybe_unused]] const auto read = ::read (wakeHandle, &signals, sizeof (signals));
    std::vector<std::function<void()>> taken;
    bool stop;
    {
        const std::lock_guard<std::mutex> guard (lock);
        taken.swap (posted);
        stop = stopping;
    }
    for (auto& work : taken)
        work();
    if (! taken.empty())
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            completed += taken.size();
        }
        done.notify_all();
    }
    return ! stop;
}

int EventLoop::millisecondsToNextTimer() const
{
    if (timers.empty())
        return -1;  // nothing to wake for: an idle loop costs nothing
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (timers.front()->due - Clock::now()).count();
    // Rounded up, so the wait never ends just before the time.
    return static_cast<int> (std::clamp<std::int64_t> (left + 1, 0, 60000));
}

void EventLoop::runTimers()
{
    // Only what is due now fires in this round: a timer that makes itself due again at once (a
    // replay as fast as it goes) fires in the next, after the descriptors have had their turn.
    const auto now = Clock::now();
    firing.clear();
    while (! timers.empty() && timers.front()->due <= now)
    {
        auto* timer = timers.front();
        removeTimerAt (0);
        timer->heapIndex = firingIndex;
        firing.push_back (timer);
    }
    for (auto* timer : firing)
    {
        // Cancelled or scheduled again by one that fired before it.
        if (timer == nullptr || timer->heapIndex != firingIndex)
            continue;
        timer->heapIndex = -1;
        timer->timerFired (now);
    }
    firing.clear();
}

//==============================================================================
void EventLoop::schedule (Timer& timer, Clock::time_point when)
{
    if (when == Clock::time_point::max())
    {
        cancel (timer);
        return;
    }
    const auto before = timer.due;
    timer.due = when;
    if (timer.heapIndex < 0)  // not in the heap, or about to fire this round
    {
        timer.heapIndex = static_cast<int> (timers.size());
        timers.push_back (&timer);
        siftUp (timer.heapIndex);
    }
    else if (when < before)
    {
        siftUp (timer.heapIndex);
    }
    else
    {
        siftDown (timer.heapIndex);
    }
}

void EventLoop::cancel (Timer& timer)
{
    if (timer.heapIndex >= 0)
        removeTimerAt (timer.heapIndex);
    // Due in this round still: it is not looked at again, as its owner may go once cancelled.
    if (timer.heapIndex == firingIndex)
        std::replace (firing.begin(), firing.end(), &timer, static_cast<Timer*> (nullptr));
    timer.heapIndex = -1;
    timer.due = Clock::time_point::max();
}

void EventLoop::reserveTimers (std::size_t count)
{
    // All of them may come due in one round.
    timers.reserve (timers.size() + count);
    firing.reserve (timers.size() + count);
}

void EventLoop::swapTimers (int a, int b)
{
    std::swap (timers[static_cast<std::size_t> (a)], timers[static_cast<std::size_t> (b)]);
    timers[static_cast<std::size_t> (a)]->heapIndex = a;
    timers[static_cast<std::size_t> (b)]->heapIndex = b;
}

void EventLoop::siftUp (int index)
{
    while (index > 0)
    {
        const int parent = (index - 1) / 2;
        if (timers[static_cast<std::size_t> (parent)]->due <= timers[static_cast<std::size_t> (index)]->due)
            return;
        swapTimers (parent, index);
        index = parent;
    }
}

void EventLoop::siftDown (int index)
{
    const int size = static_cast<int> (timers.size());
    for (;;)
    {
        int earliest = index;
        for (const int child : { 2 * index + 1, 2 * index + 2 })
            if (child < size && timers[static_cast<std::size_t> (child)]->due < timers[static_cast<std::size_t> (earliest)]->due)
                earliest = child;
        if (earliest == index)
            return;
        swapTimers (index, earliest);
        index = earliest;
    }
}

void EventLoop::removeTimerAt (int index)
{
    auto* removed = timers[static_cast<std::size_t> (index)];
    const int last = static_cast<int> (timers.size()) - 1;
    if (index != last)
        swapTimers (index, last);
    timers.pop_back();
    removed->heapIndex = -1;
    if (index < last)
    {
        siftUp (index);
        siftDown (index);
    }
}
