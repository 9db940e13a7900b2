// The forwarding thread's loop: timers fire in the order they are due, each once, whatever order
// they were set in; one set again fires at its new time, one cancelled never; and when the system
// gives it nothing to wait with, it says why and the bay forwards nothing rather than pretend; one
// asked for an io_uring the system will not give waits in epoll and says why.
#include "BayFixture.h"

#include "forwarding/engine/EventLoop.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

using namespace bay_test;

namespace
{
    using Clock = EventLoop::Clock;

    /** A timer that notes, in a list shared with the others, its name when it fires. */
    class NotingTimer : public EventLoop::Timer
    {
    public:
        NotingTimer (std::vector<int>& fired_, std::mutex& lock_, int name_) : fired (fired_), lock (lock_), name (name_) {}

        void timerFired (Clock::time_point) override
        {
            const std::lock_guard<std::mutex> guard (lock);
            fired.push_back (name);
        }

    private:
        std::vector<int>& fired;
        std::mutex& lock;
        int name;
    };

    /** Takes every descriptor below the process's limit, which it lowers to leave room for
        exactly spare more; gives them all back when it goes. */
    class UsedUpDescriptors
    {
    public:
        explicit UsedUpDescriptors (int spare)
        {
            getrlimit (RLIMIT_NOFILE, &before);
            rlimit lowered = before;
            lowered.rlim_cur = 256;
            setrlimit (RLIMIT_NOFILE, &lowered);
            for (int handle; (handle = fcntl (0, F_DUPFD_CLOEXEC, 0)) >= 0;)
                taken.push_back (handle);
            for (int i = 0; i < spare && ! taken.empty(); ++i)
            {
                close (taken.back());
                taken.pop_back();
            }
        }

        ~UsedUpDescriptors()
        {
            for (const int handle : taken)
                close (handle);
            setrlimit (RLIMIT_NOFILE, &before);
        }

    private:
        rlimit before {};
        std::vector<int> taken;
    };
}

TEST (EventLoopTest, TimersFireInTheOrderTheyAreDueEachOnceAndCancelledOnesNever)
{
    std::vector<int> fired;
    std::mutex lock;
    std::vector<std::unique_ptr<NotingTimer>> timers;
    for (int i = 0; i < 8; ++i)
        timers.push_back (std::make_unique<NotingTimer> (fired, lock, i));
    {
        EventLoop loop ("timer test");
        ASSERT_TRUE (loop.isRunning()) << loop.getStartError();
        loop.run ([&]
        {
            // Due in an order unlike the one they are set in; 6 is moved later, 3 earlier, 5 is
            // cancelled; all of it before the loop looks at the time again.
            const auto start = Clock::now();
            const int dueMs[] = { 70, 20, 50, 90, 10, 40, 30, 60 };
            for (int i = 0; i < 8; ++i)
                loop.schedule (*timers[static_cast<size_t> (i)], start + std::chrono::milliseconds (dueMs[i]));
            loop.schedule (*timers[6], start + std::chrono::milliseconds (80));
            loop.schedule (*timers[3], start + std::chrono::milliseconds (5));
            loop.cancel (*timers[5]);
        });
        Deadline deadline;
        ASSERT_TRUE (deadline.waitFor ([&] { const std::lock_guard<std::mutex> guard (lock); return fired.size() == 7; }));
        // Fired ones are no longer scheduled, so the loop can go with nothing left over.
        loop.run ([&]
        {
            for (const auto& timer : timers)
                EXPECT_FALSE (timer->isScheduled());
        });
    }
    EXPECT_EQ (fired, (std::vector<int> { 3, 4, 1, 2, 7, 0, 6 }));
}

// A timer's owner may go as soon as it has cancelled it, even while the timer is due in the same
// round as the one whose firing made it go (a TCP client dropped by another's timer).
TEST (EventLoopTest, ATimerCancelledAndFreedByOneFiringBeforeItInTheSameRoundIsNotTouched)
{
    class Dropping : public EventLoop::Timer
    {
    public:
        Dropping (EventLoop& loop_, std::unique_ptr<EventLoop::Timer>& other_, std::atomic<int>& fired_)
            : loop (loop_), other (other_), fired (fired_) {}

        void timerFired (Clock::time_point) override
        {
            if (other != nullptr)
            {
                loop.cancel (*other);
                other.reset();
            }
            ++fired;
        }

    private:
        EventLoop& loop;
        std::unique_ptr<EventLoop::Timer>& other;
        std::atomic<int>& fired;
    };

    std::atomic<int> fired { 0 };
    EventLoop loop ("timer test");
    ASSERT_TRUE (loop.isRunning()) << loop.getStartError();
    std::unique_ptr<EventLoop::Timer> first, second;
    first = std::make_unique<Dropping> (loop, second, fired);
    second = std::make_unique<Dropping> (loop, first, fired);
    loop.run ([&]
    {
        // Both due already, so the same round takes both; whichever fires first frees the other.
        const auto past = Clock::now() - std::chrono::milliseconds (1);
        loop.schedule (*first, past);
        loop.schedule (*second, past);
    });
    Deadline deadline;
    ASSERT_TRUE (deadline.waitFor ([&] { return fired.load() >= 1; }));
    // A round later, nothing more has fired: the freed one was passed over.
    loop.run ([] {});
    loop.run ([] {});
    EXPECT_EQ (fired.load(), 1);
    loop.run ([&]
    {
        if (first != nullptr)
            loop.cancel (*first);
        if (second != nullptr)
            loop.cancel (*second);
    });
}

TEST (EventLoopTest, WithoutAnEpollInstanceOrAWakeUpItSaysWhyAndStartsNoThread)
{
    // The process's own sockets for arrival times exist before the descriptors run out.
    PatchBay first;
    struct Case
    {
        int spare;
        const char* refused;
    };
    for (const auto& c : { Case { 0, "epoll_create1: " }, Case { 1, "eventfd: " } })
    {
        SCOPED_TRACE (c.refused);
        std::string error;
        bool running = true;
        {
            UsedUpDescriptors used (c.spare);
            EventLoop loop ("no descriptors");
            error = loop.getStartError();
            running = loop.isRunning();
            EXPECT_EQ (loop.getStartErrorNumber(), EMFILE);
        }
        EXPECT_FALSE (running);
        EXPECT_EQ (error, std::string (c.refused) + std::strerror (EMFILE));
    }
}

TEST (EventLoopTest, ABayWhoseLoopCouldNotStartSaysSoAndTakesNoWire)
{
    PatchBay first;
    std::unique_ptr<PatchBay> bay;
    {
        UsedUpDescriptors used (0);
        bay = std::make_unique<PatchBay>();
    }
    EXPECT_FALSE (bay->isForwarding());
    EXPECT_EQ (bay->getStartError(), "The patch bay cannot forward: epoll_create1: " + juce::String (std::strerror (EMFILE)) + ".");
    const auto listen = bay->addListenPort ("in", 0);
    const auto send = bay->addSendPort ("out", "127.0.0.1", 9);
    EXPECT_EQ (bay->addWire (listen, send), PatchBay::noId);
    EXPECT_EQ (bay->getLastError(), EMFILE);
    EXPECT_TRUE (first.isForwarding());
}

TEST (EventLoopTest, ALoopAskedForAnIoUringThatTheSystemRefusesWaitsInEpollAndSaysWhy)
{
    PatchBay first;
    const char* before = std::getenv ("VARDEN_IO_URING");
    const std::string previous = before != nullptr ? before : "";
    setenv ("VARDEN_IO_URING", "1", 1);
    bool running = false;
    bool readsItself = true;
    bool ran = false;
    std::string problem;
    {
        // Room for the epoll instance and the wake-up, none for the ring.
        UsedUpDescriptors used (2);
        EventLoop loop ("no ring");
        running = loop.isRunning();
        readsItself = loop.readsDatagrams();
        problem = loop.getRingProblem();
        loop.run ([&] { ran = true; });
    }
    if (before != nullptr)
        setenv ("VARDEN_IO_URING", previous.c_str(), 1);
    else
        unsetenv ("VARDEN_IO_URING");
    EXPECT_TRUE (running);
    EXPECT_TRUE (ran);
    EXPECT_FALSE (readsItself);
    EXPECT_EQ (problem, std::string ("io_uring_queue_init: ") + std::strerror (EMFILE));
}
