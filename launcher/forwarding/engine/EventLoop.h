#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

struct epoll_event;

/** One thread that waits in the kernel for every descriptor it watches, for its timers and for
    work handed to it by other threads, and runs each as it comes.

    The thread wakes only for something: with nothing watched ready, no timer due and nothing
    posted, it sleeps in epoll_wait without a timeout. A round handles every ready descriptor
    first, then what was posted, then the timers that are due, so that work posted from another
    thread never removes something a later event of the same round still names.

    Asked to (VARDEN_IO_URING=1 in the environment), and where the system gives one, the wait is
    an io_uring: the loop reads datagram sockets itself (a multishot receive each, into a pool of
    buffers the ring shares) and hands each Receiver what came in, so that a datagram costs the
    wait that brought it and no call to read it. The epoll instance is then one more thing the
    ring waits for. Otherwise, and where io_uring is refused (too old a kernel, a container that
    forbids it, kernel.io_uring_disabled), the loop waits in epoll_wait alone, and receive() says
    to watch() instead.

    Threads: the constructor, the destructor, run() and post() belong to any thread but the
    loop's own (run() from inside the loop runs at once); watch(), changeWatch(), unwatch(),
    receive(), stopReceiving(), schedule() and cancel() to the loop thread (inside run() or a
    handler). */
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

    /** One datagram the loop read for a Receiver: its bytes (in the loop's buffers, until the
        receiver's flush() returns), its sender as the system gave it, and when the system queued
        it (microseconds of the wall clock, 0 unless the socket notes receive times). */
    struct Datagram
    {
        char* data = nullptr;
        int length = 0;
        bool truncated = false;  // longer than longestDatagram: cut to it
        const sockaddr* sender = nullptr;
        socklen_t senderLength = 0;
        std::int64_t receivedMicroseconds = 0;
    };

    /** A datagram socket the loop reads itself. */
    class Receiver
    {
    public:
        virtual ~Receiver() = default;
        /** One datagram; false when the receiver has no room for another before its flush(). */
        virtual bool take (const Datagram& datagram) = 0;
        /** Hands on what take() was given: its bytes go back to the loop once this returns. */
        virtual void flush() = 0;
        /** The loop can read the socket no longer (the system's error number): from now on it is
            the receiver's to watch(). Called on the loop thread, between rounds. */
        virtual void receiveFailed (int error) = 0;
    };

    /** The longest datagram the loop reads whole. */
    static constexpr int longestDatagram = 65507;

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

    /** Has the loop read the datagram socket handle for receiver, until stopReceiving(); false
        when the loop does not read sockets itself (it waits in epoll), and then the socket is to
        be watched. */
    bool receive (int handle, Receiver& receiver);
    /** Once this returns nothing more reaches the receiver, and the loop holds nothing of its
        socket: the port can be bound again at once. */
    void stopReceiving (Receiver& receiver);

    /** Whether the loop waits in an io_uring and reads datagram sockets itself. Any thread. */
    bool readsDatagrams() const { return ringReady; }
    /** Why it does not ("io_uring not asked for (VARDEN_IO_URING=1)", or in the system's words:
        "io_uring_queue_init: Operation not permitted"), or empty. Any thread. */
    const std::string& getRingProblem() const { return ringProblem; }

    /** Whether this is the loop thread. */
    bool isLoopThread() const { return std::this_thread::get_id() == thread.get_id(); }

private:
    struct Ring;

    void runLoop();
    void runEpollLoop (epoll_event* events);
    void runRingLoop (epoll_event* events);
    /** Runs the handlers of what epoll_wait reported; false when the loop is to stop. */
    bool handleReady (const epoll_event* events, int ready);
    /** Sets the ring up on the loop thread, or says why not; tells the constructor either way. */
    void startRing();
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

    std::unique_ptr<Ring> ring;  // loop thread, while ringReady
    bool ringReady = false;      // set before the constructor returns
    bool ringDecided = false;    // guarded by lock
    std::string ringProblem;

    std::vector<Timer*> timers;  // loop thread: a binary heap, the earliest first
    std::vector<Timer*> firing;  // loop thread: those due in this round, taken from the heap
    static constexpr int firingIndex = -2;

    std::thread thread;  // last: it starts once everything above is ready

    JUCE_DECLARE_NON_COPYABLE (EventLoop)
};
