/*
 * Each object holds at most one SDL thread at a time.
 */
#pragma once

#include "helper/BackendThread.h"

#include <SDL.h>

// A thread backed by SDL.
class SDL2_0Thread : public BackendThread
{
public:
    class SDL2_0Creator : public BackendThread::Creator
    {
    public:
        std::shared_ptr<BackendThread> createThread() override;
        void sleep(unsigned int milliseconds) override;
    };

    ~SDL2_0Thread() override;
    bool start(Entry entry, const std::string& name, void* data) override;
    void waitToFinish() override;

private:
    // Null before start(), after a failed creation and after waitToFinish(); otherwise a thread
    // still to be joined.
    SDL_Thread* thread = nullptr;
};
