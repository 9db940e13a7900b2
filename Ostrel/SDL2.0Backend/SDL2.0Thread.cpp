/*
 * Runs an entry function on an SDL thread, joined by waitToFinish() or else by the destructor.
 */
#include "SDL2.0Backend/SDL2.0Thread.h"

#include "helper/DebugFile.h"

std::shared_ptr<BackendThread> SDL2_0Thread::SDL2_0Creator::createThread()
{
    return std::make_shared<SDL2_0Thread>();
}

void SDL2_0Thread::SDL2_0Creator::sleep(unsigned int milliseconds)
{
    SDL_Delay(milliseconds);
}

SDL2_0Thread::~SDL2_0Thread()
{
    if (thread)
        waitToFinish();
}

bool SDL2_0Thread::start(Entry entry, const std::string& name, void* data)
{
    // While a thread is still unjoined, another start() creates nothing and returns true.
    if (!thread)
    {
        thread = SDL_CreateThread(entry, name.c_str(), data);
        if (!thread)
            DEBUG_LOG("SDL1.2Thread: Could not create thread.");
    }
    return thread != nullptr;
}

void SDL2_0Thread::waitToFinish()
{
    if (!thread)
    {
        DEBUG_LOG("SDL1.2Thread: Calling waitToFinish() on a non-existent thread.");
        return;
    }
    SDL_WaitThread(thread, nullptr);
    // SDL_WaitThread has freed the handle; clearing it prevents a second join and lets start()
    // work again.
    thread = nullptr;
}
