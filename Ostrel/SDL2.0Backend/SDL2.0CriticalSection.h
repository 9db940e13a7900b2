#pragma once

#include "helper/BackendCritSec.h"

#include <SDL.h>

// A critical section made of an SDL semaphore with the count 1: not re-entrant, and it may be
// left by a thread other than the one that entered.
class SDL2_0CriticalSection : public BackendCritSec
{
public:
    class SDL2_0Creator : public BackendCritSec::Creator
    {
    public:
        std::shared_ptr<BackendCritSec> createCriticalSection() override;
    };

    SDL2_0CriticalSection();
    ~SDL2_0CriticalSection() override;

    SDL2_0CriticalSection(const SDL2_0CriticalSection&) = delete;
    SDL2_0CriticalSection& operator=(const SDL2_0CriticalSection&) = delete;

    bool enter() override;
    void leave() override;

private:
    SDL_sem* semaphore = nullptr;
};
