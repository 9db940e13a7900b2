/*
 * Hands thread work to a backend picked at run time: the registered creator makes a backend object
 * for each Thread, and threadEntry() turns the untyped start argument back into a Thread and calls
 * its run().
 */
#include "helper/Thread.h"

#include "helper/DebugFile.h"

namespace
{
BackendThread::Creator* threadCreator = nullptr;

int threadEntry(void* data)
{
    return static_cast<Thread*>(data)->run() ? 1 : 0;
}
}

void Thread::addCreator(BackendThread::Creator* creator)
{
    if (threadCreator)
    {
        DEBUG_LOG("Thread: Trying to add multiple BackendThread::Creators!");
        return;
    }
    threadCreator = creator;
}

void Thread::sleep(unsigned int milliseconds)
{
    if (threadCreator)
        threadCreator->sleep(milliseconds);
}

Thread::Thread(const std::string& threadName) : name(threadName)
{
    // A Thread constructed before addCreator() gets no backend, so its start() logs and returns
    // false.
    if (threadCreator)
        backend = threadCreator->createThread();
}

Thread::~Thread()
{
    if (backend)
    {
        backend->waitToFinish();
        backend.reset();
    }
}

bool Thread::start(void* data)
{
    if (!backend)
    {
        DEBUG_LOG("Thread: No backend thread implementation exists!");
        return false;
    }
    return backend->start(threadEntry, name, data);
}
