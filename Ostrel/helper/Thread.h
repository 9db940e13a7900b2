#pragma once

#include "helper/BackendThread.h"

#include <memory>
#include <string>

// A thread whose body is run(). The operating-system thread comes from the registered backend.
// Construction, start and destruction happen on the creating thread; run() on the new one.
class Thread
{
public:
    // Registers the process-wide backend factory (not owned; it lives for the whole run). Only the
    // first registration counts. Called once at start-up, before other threads exist.
    static void addCreator(BackendThread::Creator* creator);
    static void sleep(unsigned int milliseconds);

    explicit Thread(const std::string& name);
    // Waits for the thread. A derived class must make run() return before, as its part is gone
    // by the time this runs.
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The body of the thread.
    virtual bool run() = 0;

    // Starts run() on a new thread; data is the thread object itself.
    bool start(void* data);

    // Not getName: a game state that is also a thread has its own getName.
    const std::string& getThreadName() const { return name; }

protected:
    std::string name;
    std::shared_ptr<BackendThread> backend;
};
