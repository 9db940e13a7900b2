/*
 * Follows newly started games from one background thread and reports those that fail early to the
 * message thread. A watch goes into pending under the lock, the thread moves it to a list only it
 * touches, and then sleeps in poll on the games' descriptors and a wake pipe. A byte in that pipe
 * means that pending or stopping has changed. The thread must have finished before the pipe is
 * closed.
 */
#include "games/GameWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

GameWatch::GameWatch (Callback callback, int windowMs_)
    : onFailedEnd (std::make_shared<Callback> (std::move (callback))),
      windowMs (windowMs_)
{
    // Non-blocking, so that run's draining loop ends on an empty pipe and wake never waits on a
    // full one; close-on-exec keeps both ends out of started programs. If this fails, watch takes
    // no games and the thread is never started.
    if (pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
}

GameWatch::~GameWatch()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    // The flag is set before this, so the woken thread finds it; without the byte a poll that has
    // no timeout would never return.
    wake();
    if (thread.joinable())
        thread.join();
    for (const int fd : wakePipe)
        if (fd >= 0)
            close (fd);
}

void GameWatch::wake()
{
    const char byte = 0;
    // The result does not matter: when the pipe is full, unread bytes are already there to end the
    // poll.
    [[maybe_unused]] const auto written = write (wakePipe[1], &byte, 1);
}

void GameWatch::watch (const juce::String& bundleName, GameProcess::Watch game)
{
    if (game.getDescriptor() < 0 || wakePipe[0] < 0)
        return;
    {
        const std::lock_guard<std::mutex> guard (lock);
        pending.push_back ({ bundleName, std::move (game),
                             std::chrono::steady_clock::now() + std::chrono::milliseconds (windowMs) });
    }
    // Started with the first game: a launcher that starts none has no thread for it.
    if (! thread.joinable())
        thread = std::thread ([this] { run(); });
    else
        wake();
}

void GameWatch::run()
{
    std::vector<Watched> watched;
    std::vector<pollfd> waits;
    for (;;)
    {
        {
            // Held for the handover only, so watch does not wait while games are read or polled.
            const std::lock_guard<std::mutex> guard (lock);
            if (stopping)
                return;
            for (auto& game : pending)
                watched.push_back (std::move (game));
            pending.clear();
        }

        const auto now = std::chrono::steady_clock::now();
        for (auto& game : watched)
        {
            if (! game.game.readAvailable())
                continue;
            const auto& ending = game.game.getEnding();
            // The ending is copied into the posted call because the entry holding it is erased
            // below, before the message thread may have run.
            if (ending && ending->failed())
                juce::MessageManager::callAsync ([callback = std::weak_ptr<Callback> (onFailedEnd),
                                                  name = game.bundleName, end = *ending]
                                                 {
                                                     if (auto alive = callback.lock())
                                                         (*alive) (name, end);
                                                 });
        }
        // Games that ended have closed their watch; those past their time are let go.
        watched.erase (std::remove_if (watched.begin(), watched.end(), [now] (const Watched& game)
                                       { return game.game.getDescriptor() < 0 || game.until <= now; }),
                       watched.end());

        waits.assign (1, { wakePipe[0], POLLIN, 0 });
        auto timeout = -1;
        for (const auto& game : watched)
        {
            waits.push_back ({ game.game.getDescriptor(), POLLIN, 0 });
            // The cast drops fractions, so the one added rounds up: with 0.4 ms left, a timeout of
            // 0 would make the loop spin until the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (game.until - now).count() + 1;
            timeout = timeout < 0 ? static_cast<int> (left) : std::min (timeout, static_cast<int> (left));
        }
        poll (waits.data(), static_cast<nfds_t> (waits.size()), timeout);
        char drained[64];
        // Several wakes are emptied at once; nothing is lost, as pending is looked at again
        // straight after.
        while (read (wakePipe[0], drained, sizeof (drained)) > 0) {}
    }
}
