/*
 * Guards a section with an SDL semaphore: enter() takes its single count or blocks until leave()
 * gives it back.
 */
#include "SDL2.0Backend/SDL2.0CriticalSection.h"

#include "helper/DebugFile.h"

std::shared_ptr<BackendCritSec> SDL2_0CriticalSection::SDL2_0Creator::createCriticalSection()
{
    return std::make_shared<SDL2_0CriticalSection>();
}

SDL2_0CriticalSection::SDL2_0CriticalSection() : semaphore(SDL_CreateSemaphore(1))
{
    if (!semaphore)
        DEBUG_LOG("SDL1.2CriticalSection: Could not create semaphore!");
}

SDL2_0CriticalSection::~SDL2_0CriticalSection()
{
    if (semaphore)
        SDL_DestroySemaphore(semaphore);
}

bool SDL2_0CriticalSection::enter()
{
    // When the wait fails no count was taken, and a leave() after that would let two threads in.
    return semaphore && SDL_SemWait(semaphore) == 0;
}

void SDL2_0CriticalSection::leave()
{
    if (semaphore)
        SDL_SemPost(semaphore);
}
