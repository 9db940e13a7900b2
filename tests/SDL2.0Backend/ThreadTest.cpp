/*
 * Tests the SDL thread and critical section through the framework's Thread and BackendCritSec
 * front ends. A global test environment registers the SDL factories before the first test, and the
 * tests rely on that registration. Counter is the shared worker: its threads add to one int under
 * one lock, so a lost update or an early exit shows up as a wrong total.
 */
#include "TestSupport.h"

#include "SDL2.0Backend/SDL2.0CriticalSection.h"
#include "SDL2.0Backend/SDL2.0Thread.h"
#include "helper/BackendCritSec.h"
#include "helper/Thread.h"

#include <SDL.h>
#include <atomic>
#include <pthread.h>
#include <gtest/gtest.h>

using TestSupport::LogCapture;

namespace
{
// Registration passes on only the addresses of these factories, so they live at namespace scope to
// outlast the tests.
SDL2_0Thread::SDL2_0Creator sdlThreadCreator;
SDL2_0CriticalSection::SDL2_0Creator sdlCritSecCreator;

// As the entry function does, before anything else.
class RegisterBackends : public testing::Environment
{
public:
    void SetUp() override
    {
        Thread::addCreator(&sdlThreadCreator);
        BackendCritSec::addCreator(&sdlCritSecCreator);
    }
};
// GoogleTest takes ownership of the environment and deletes it, hence the bare new.
testing::Environment* const registration = testing::AddGlobalTestEnvironment(new RegisterBackends);

class Counter : public Thread
{
public:
    Counter(std::shared_ptr<BackendCritSec> lock, int& shared, int times)
        : Thread("Ostrel Test"), lock(std::move(lock)), shared(shared), times(times)
    {
    }
    // The wait is skipped when no start succeeded, because done would then never be set. The
    // acquire load pairs with the release store in run(), so the thread's writes are visible here
    // afterwards.
    ~Counter() override
    {
        // run() must have returned before the derived part goes; the base then joins.
        while (started && !done.load(std::memory_order_acquire))
            SDL_Delay(1);
    }
    bool begin()
    {
        started = start(this);
        return started;
    }
    bool run() override
    {
        // The name is read back from the operating system on the thread itself. Linux keeps at
        // most 15 characters of a thread name, so the 11 of "Ostrel Test" come back whole.
        char osName[32] = {};
        pthread_getname_np(pthread_self(), osName, sizeof osName);
        threadName = osName;
        bool ok = true;
        for (int i = 0; i < times && ok; ++i)
        {
            ok = lock->enter();
            if (ok)
            {
                ++shared;
                lock->leave();
            }
        }
        // This must stay the last use of a member in run(): once the destructor sees done, the
        // derived members may go.
        done.store(true, std::memory_order_release);
        return ok;
    }
    void join() { backend->waitToFinish(); }
    bool hasSdlBackend() const { return dynamic_cast<SDL2_0Thread*>(backend.get()) != nullptr; }

    std::shared_ptr<BackendCritSec> lock;
    int& shared;
    int times;
    std::string threadName;
    bool started = false;
    std::atomic<bool> done{false};
};

// If this factory were ever accepted, threads would get a null backend and hasSdlBackend() would
// return false.
class OtherCreator : public BackendThread::Creator
{
public:
    std::shared_ptr<BackendThread> createThread() override { return nullptr; }
    void sleep(unsigned int) override {}
};
}

TEST(SDL2_0Thread, ThreadsRunUnderTheCriticalSection)
{
    std::shared_ptr<BackendCritSec> lock = BackendCritSec::create();
    ASSERT_TRUE(lock);
    int shared = 0;
    {
        // Both counters are destroyed at the end of this block, which waits for their threads, so
        // the total is read only after 2 * 20000 increments.
        Counter a(lock, shared, 20000), b(lock, shared, 20000);
        EXPECT_TRUE(a.begin());
        EXPECT_TRUE(b.begin());
        // A second start while the first runs starts nothing new.
        EXPECT_TRUE(a.begin());
    }
    EXPECT_EQ(shared, 40000);
}

TEST(SDL2_0Thread, ThreadCarriesItsName)
{
    std::shared_ptr<BackendCritSec> lock = BackendCritSec::create();
    int shared = 0;
    Counter thread(lock, shared, 1);
    ASSERT_TRUE(thread.begin());
    // The thread writes threadName without holding the lock, so it must have finished before the
    // name is read.
    thread.join();
    EXPECT_EQ(thread.threadName, "Ostrel Test");
    EXPECT_EQ(shared, 1);
}

TEST(SDL2_0Thread, DestroyingLogsOnlyWhenNeverStarted)
{
    std::shared_ptr<BackendCritSec> lock = BackendCritSec::create();
    int shared = 0;
    {
        // The inner block ends before the log is checked, so the capture also covers what the
        // destructor writes.
        LogCapture capture;
        {
            Counter started(lock, shared, 10);
            ASSERT_TRUE(started.begin());
        }
        EXPECT_FALSE(capture.contains("SDL1.2Thread"));
        EXPECT_EQ(shared, 10);
    }
    {
        LogCapture capture;
        {
            struct Idle : Thread
            {
                Idle() : Thread("idle") {}
                bool run() override { return true; }
            } idle;
        }
        EXPECT_TRUE(capture.contains("SDL1.2Thread: Calling waitToFinish() on a non-existent thread."));
    }
}

TEST(SDL2_0Thread, SecondFactoryIsRefused)
{
    OtherCreator other;
    LogCapture capture;
    Thread::addCreator(&other);
    EXPECT_TRUE(capture.contains("Thread: Trying to add multiple BackendThread::Creators!"));
    std::shared_ptr<BackendCritSec> lock = BackendCritSec::create();
    int shared = 0;
    Counter thread(lock, shared, 1);
    EXPECT_TRUE(thread.hasSdlBackend());
}

TEST(SDL2_0Thread, SleepUsesTheBackend)
{
    const Uint64 start = SDL_GetTicks64();
    Thread::sleep(30);
    // Ticks are whole milliseconds, so a sleep of 30 can measure as 29.
    EXPECT_GE(SDL_GetTicks64() - start, 29u);
}

TEST(SDL2_0CriticalSection, IsASemaphore)
{
    std::shared_ptr<BackendCritSec> lock = BackendCritSec::create();
    ASSERT_TRUE(lock->enter());
    // Not re-entrant: a second enter blocks until another thread leaves. The other thread says
    // when it is about to enter, and notes whether it got in while this one still held the lock.
    struct Shared
    {
        BackendCritSec* lock = nullptr;
        std::atomic<bool> trying{false};
        std::atomic<bool> ownerHolds{true};
        std::atomic<bool> entered{false};
        std::atomic<bool> enteredWhileHeld{false};
    } shared;
    shared.lock = lock.get();
    SDL_Thread* other = SDL_CreateThread(
        [](void* data) -> int {
            auto* self = static_cast<Shared*>(data);
            self->trying.store(true);
            self->lock->enter();
            if (self->ownerHolds.load())
                self->enteredWhileHeld.store(true);
            self->entered.store(true);
            self->lock->leave();
            return 0;
        },
        "waiter", &shared);
    ASSERT_TRUE(other);
    while (!shared.trying.load())
        SDL_Delay(1);
    // The other thread is at its enter: a lock that let it through would show within moments, and
    // one that holds never shows, however long the wait.
    for (int waited = 0; waited < 100 && !shared.entered.load(); ++waited)
        SDL_Delay(1);
    EXPECT_FALSE(shared.entered.load());
    // Cleared before leave(): in the other order the waiter could get in properly, still read true
    // and be reported as having entered too early.
    shared.ownerHolds.store(false);
    lock->leave();
    // The waiter uses shared and the lock from this stack frame, so it has to end before the
    // function returns.
    SDL_WaitThread(other, nullptr);
    EXPECT_TRUE(shared.entered.load());
    EXPECT_FALSE(shared.enteredWhileHeld.load());
}
