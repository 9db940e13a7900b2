#pragma once

// A program run as a child process (without a display unless asked), its standard output and
// error read through pipes. The object kills and reaps the child when it goes, whichever way a
// test leaves.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class ChildProcess
{
public:
    enum class Display { none, inherited };

    /** Starts arguments[0] with the rest as its arguments, in this environment, less DISPLAY
        unless display says to keep it. */
    explicit ChildProcess (const std::vector<std::string>& arguments, Display display = Display::none)
    {
        int outPipe[2] = { -1, -1 }, errPipe[2] = { -1, -1 };
        // Close-on-exec, so that no other child started meanwhile keeps a write end open.
        if (pipe2 (outPipe, O_CLOEXEC) != 0 || pipe2 (errPipe, O_CLOEXEC) != 0)
            return;

        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));
        argv.push_back (nullptr);
        std::vector<char*> envp;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (display == Display::inherited || std::strncmp (*entry, "DISPLAY=", 8) != 0)
                envp.push_back (*entry);
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        close (outPipe[1]);
        close (errPipe[1]);
        out = outPipe[0];
        err = errPipe[0];
    }

    ~ChildProcess()
    {
        if (pid > 0 && ! status)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        if (out >= 0)
            close (out);
        if (err >= 0)
            close (err);
    }

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    bool isStarted() const { return pid > 0; }
    pid_t getPid() const { return pid; }

    bool signal (int number) const { return pid > 0 && ! status && kill (pid, number) == 0; }

    /** The next line of standard output, without its newline; nothing when none comes within
        timeoutMs or the output ends first. */
    std::optional<std::string> readLine (int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            const auto newline = outText.find ('\n');
            if (newline != std::string::npos)
            {
                auto line = outText.substr (0, newline);
                outText.erase (0, newline + 1);
                return line;
            }
            if (! readSome (out, outText, end))
                return std::nullopt;
        }
    }

    /** Everything still to come on standard output and error until both end (the child and
        whatever it started have closed them), or the time is up. */
    void readToEnd (int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (readSome (out, outText, end)) {}
        while (readSome (err, errText, end)) {}
    }

    /** What has been read from standard output and not taken as a line yet. */
    const std::string& getOutput() const { return outText; }
    const std::string& getError() const { return errText; }

    /** Waits for the child to end; its status as waitpid gives it, or nothing when it is still
        running after timeoutMs. */
    std::optional<int> waitForExit (int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (pid > 0 && ! status)
        {
            int result = 0;
            const auto reaped = waitpid (pid, &result, WNOHANG);
            if (reaped == pid)
                status = result;
            else if (reaped < 0 && errno != EINTR)
                break;
            else if (std::chrono::steady_clock::now() >= end)
                break;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return status;
    }

private:
    /** Appends what the descriptor has; false once it has ended or nothing came before end. */
    static bool readSome (int handle, std::string& text, std::chrono::steady_clock::time_point end)
    {
        if (handle < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        pollfd descriptor { handle, POLLIN, 0 };
        const int ready = poll (&descriptor, 1, static_cast<int> (std::max<long long> (0, left)));
        if (ready <= 0)
            return false;
        char buffer[4096];
        const auto got = read (handle, buffer, sizeof (buffer));
        if (got <= 0)
            return false;
        text.append (buffer, static_cast<size_t> (got));
        return true;
    }

    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string outText;
    std::string errText;
    std::optional<int> status;
};
