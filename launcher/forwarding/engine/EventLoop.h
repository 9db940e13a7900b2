#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** One thread that waits in the kernel for every descriptor it watches, for its timers and for
    work handed to it by other threads, and runs each as it comes.

    The thread wakes only for something: with nothing watched ready, no timer due and nothing
    posted, it sleeps in epoll_wait without a timeout. A round handles every ready descriptor
    first, then what was posted, then the timers that are due, so that work posted from another
    thread never removes something a later event of the same round still names.

    Threads: the constructor, the destructor, run() and post() belong to any thread but the
    loop's own (run() from inside the loop runs at once); watch(), changeWatch(), unwatch(),
    schedule() and cancel() to the loop thread (inside run() or a handler). */
class EventLoop
{
public:
    using Clock = std::chrono::steady_clock;

    /** Told what a watched descriptor is ready for (EPOLLIN, EPOLLOUT, EPOLLHUP, ...). */
    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual void handleEvents (std::uint32_t events) = 0;
    };

    /** Something that wants the loop's attention at a time: one entry of the loop's timer heap,
        due at one time at most. Cancel it (or let it fire) before it is destroyed. */
    class Timer
    {
    public:
        virtual ~Timer() { jassert (heapIndex == -1); }
        virtual void timerFired (Clock::time_point now) = 0;
        bool isScheduled() const { return heapIndex != -1; }
        Clock::time_point getDue() const { return due; }

    private:
        friend class EventLoop;
        Clock::time_point due = Clock::time_point::max();
        int heapIndex = -1;
    };

    /** Starts the thread, named threadName (the system keeps 15 bytes of it). When the system
        gives no epoll instance or wake-up, no thread starts and getStartError() says why. */
    explicit EventLoop (const char* threadName);
    /** Stops the thread at once, before anything it watches goes. */
    ~EventLoop();

    /** Whether the thread runs; false only when it could not be started. */
    bool isRunning() const { return thread.joinable(); }
    /** Why the loop could not start, in the system's words ("epoll_create1: Too many open
        files"); empty while it runs. */
    const std::string& getStartError() const { return startError; }
    /** The system's error number behind getStartError(), or 0. */
    int getStartErrorNumber() const { return startErrorNumber; }

    /** Runs work on the loop thread between two rounds and returns once it has run. Without a
        thread (it could not start) the work runs here. */
    void run (std::function<void()> work);
    /** Hands work to the loop thread and returns at once. */
    void post (std::function<void()> work);

    // Loop thread ------------------------------------------------------------------------------

    bool watch (int handle, Handler& handler, std::uint32_t events);
    void changeWatch (int handle, Handler& handler, std::uint32_t events);
    void unwatch (int handle);

    /** Makes the timer due at when, replacing the time it had. */
    void schedule (Timer& timer, Clock::time_point when);
    void cancel (Timer& timer);
    /** Makes room for count timers more than are scheduled now, so that scheduling them later
        allocates nothing. */
    void reserveTimers (std::size_t count);

    /** Whether this is the loop thread. */
    bool isLoopThread() const { return std::this_thread::get_id() == thread.get_id(); }

private:
    void runLoop();
    bool runPosted();
    void runTimers();
    int millisecondsToNextTimer() const;
    void wake();

    void swapTimers (int a, int b);
    void siftUp (int index);
    void siftDown (int index);
    void removeTimerAt (int index);

    static constexpr int maxEvents = 64;

    std::string threadName;
    std::string startError;
    int startErrorNumber = 0;
    int epollHandle = -1;
    int wakeHandle = -1;

    std::mutex lock;  // guards posted, submitted, completed and stopping
    std::condition_variable done;
    std::vector<std::function<void()>> posted;
    std::uint64_t submitted = 0;
    std::uint64_t completed = 0;
    bool stopping = false;

    std::vector<Timer*> timers;  // loop thread: a binary heap, the earliest first
    std::vector<Timer*> firing;  // loop thread: those due in this round, taken from the heap
    static constexpr int firingIndex = -2;

    std::thread thread;  // last: it starts once everything above is ready

    JUCE_DECLARE_NON_COPYABLE (EventLoop)
};
