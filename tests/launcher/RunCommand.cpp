/*
 * Runs a program found through PATH, gathers its standard output and error in one pipe and returns
 * its exit code. The pipe is drained while the program runs, so a long output cannot block it, and
 * the child is then reaped. A result of -1 covers a failed start, a timeout and death by a signal;
 * after a failed start the output is left untouched.
 */
#include "RunCommand.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

int runCommand (const juce::StringArray& words, juce::String* output, int timeoutMs)
{
    std::vector<std::string> strings;
    for (const auto& word : words)
        strings.push_back (word.toStdString());
    // Pointers are taken only once strings is complete, since its growth could move the
    // characters.
    std::vector<char*> argv;
    for (auto& word : strings)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    int pipeEnds[2];
    // A size below 2 means no words, as the closing null counts too.
    if (argv.size() < 2 || pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // While the parent held this end open, read would never report the end.
    close (pipeEnds[1]);
    if (spawned != 0)
    {
        close (pipeEnds[0]);
        return -1;
    }

    // Read until the program closes its end, or the time is up.
    std::string text;
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    bool timedOut = false;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
        {
            timedOut = true;
            break;
        }
        pollfd readable { pipeEnds[0], POLLIN, 0 };
        const int ready = poll (&readable, 1, static_cast<int> (deadline - now));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const auto got = read (pipeEnds[0], buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append (buffer, static_cast<size_t> (got));
    }
    close (pipeEnds[0]);
    // Killed before the wait below, which would otherwise last as long as the program.
    if (timedOut)
        kill (pid, SIGKILL);

    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    if (output != nullptr)
        *output = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    return ! timedOut && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
