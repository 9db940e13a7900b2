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
testing::Environment* const registration = testing::AddGlobalTestEnvironment(new RegisterBackends);

class Counter : public Thread
{
public:
    Counter(std::shared_ptr<BackendCritSec> lock, int& shared, int times)
        : Thread("Ostrel Test"), lock(std::move(lock)), shared(shared), times(times)
    {
    }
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
    thread.join();
    EXPECT_EQ(thread.threadName, "Ostrel Test");
    EXPECT_EQ(shared, 1);
}

TEST(SDL2_0Thread, DestroyingLogsOnlyWhenNeverStarted)
{
    std::shared_ptr<BackendCritSec> lock = BackendCritSec::create();
    int shared = 0;
    {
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
    EXPECT_GE(SDL_GetTicks64() - start, 29u);
}

TEST(SDL2_0CriticalSection, IsASemaphore)
{
    std::shared_ptr<BackendCritSec> lock = BackendCritSec::create();
    ASSERT_TRUE(lock->enter());
    // Not re-entrant: a second enter would block, so another thread must leave it.
    std::atomic<bool> entered{false};
    std::pair<BackendCritSec*, std::atomic<bool>*> shared(lock.get(), &entered);
    SDL_Thread* other = SDL_CreateThread(
        [](void* data) -> int {
            auto* self = static_cast<std::pair<BackendCritSec*, std::atomic<bool>*>*>(data);
            self->first->enter();
            self->second->store(true);
            self->first->leave();
            return 0;
        },
        "waiter", &shared);
    ASSERT_TRUE(other);
    SDL_Delay(50);
    EXPECT_FALSE(entered.load());
    lock->leave();
    SDL_WaitThread(other, nullptr);
    EXPECT_TRUE(entered.load());
}
