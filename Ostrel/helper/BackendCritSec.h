#pragma once

#include <memory>

// A critical section of one backend. Not re-entrant: entering twice from one thread blocks it.
class BackendCritSec
{
public:
    class Creator
    {
    public:
        virtual ~Creator() = default;
        virtual std::shared_ptr<BackendCritSec> createCriticalSection() = 0;
    };

    // Registers the process-wide factory (not owned; it lives for the whole run). A later
    // registration replaces an earlier one. Called once at start-up, before other threads exist.
    static void addCreator(Creator* creator);
    // A new critical section from the registered factory; empty when none is registered.
    static std::shared_ptr<BackendCritSec> create();

    virtual ~BackendCritSec() = default;
    virtual bool enter() = 0;
    virtual void leave() = 0;
};
