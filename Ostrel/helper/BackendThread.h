#pragma once

#include <memory>
#include <string>

// An operating-system thread of one backend. Made by the registered Creator (see Thread).
class BackendThread
{
public:
    using Entry = int (*)(void* data);

    class Creator
    {
    public:
        virtual ~Creator() = default;
        virtual std::shared_ptr<BackendThread> createThread() = 0;
        virtual void sleep(unsigned int milliseconds) = 0;
    };

    virtual ~BackendThread() = default;
    // Runs entry(data) on a new thread; true when a thread exists afterwards.
    virtual bool start(Entry entry, const std::string& name, void* data) = 0;
    virtual void waitToFinish() = 0;
};
