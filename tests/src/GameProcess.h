#pragma once

// Runs the real game executable (BLIMMER_PATH) as a player would: its own home folder, a silent
// audio device, real X input through xdotool. Shared by the process tests and bench_game_process.

#include "LoopbackSocket.h"
#include "TestDeadline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace GameFixture
{
using TestSupport::freePort;
using TestSupport::waitFor;

// Runs a shell command and gives its standard output.
inline std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[256];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

// One run of the game with a home folder of its own and a silent audio device. The object is the
// guard of the process: on every way out of a test the game is killed and reaped with it.
class GameProcess
{
public:
    // extraEnvironment: "NAME=value" entries added to the game's environment; a bare "NAME"
    // takes that variable out of it.
    // settingsFiles: name and bytes of files put in the game's settings folder before it starts.
    explicit GameProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment = {},
                         const std::vector<std::pair<std::string, std::string>>& settingsFiles = {})
    {
        if (!settingsFiles.empty())
        {
            mkdir(home.file("config").c_str(), 0700);
            mkdir(home.file("config/Blimmer").c_str(), 0700);
            for (const auto& [name, bytes] : settingsFiles)
                TestSupport::writeFile(settingsFile(name), bytes);
        }
        // No system bus: the game finds no Avahi daemon, so it advertises nothing beyond this
        // machine whatever runs on it (the discovery tests make a namespace of their own).
        std::vector<std::string> removed{"HOME", "XDG_CONFIG_HOME", "SDL_AUDIODRIVER", "DBUS_SYSTEM_BUS_ADDRESS"};
        std::vector<std::string> added{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config"),
                                       "SDL_AUDIODRIVER=dummy",
                                       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home.file("no-system-bus")};
        for (const std::string& entry : extraEnvironment)
        {
            removed.push_back(entry.substr(0, entry.find('=')));
            if (entry.find('=') != std::string::npos)
                added.push_back(entry);
        }
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
        {
            const std::string name = std::string(*entry).substr(0, std::string(*entry).find('='));
            if (std::find(removed.begin(), removed.end(), name) == removed.end())
                environment.push_back(*entry);
        }
        environment.insert(environment.end(), added.begin(), added.end());
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::vector<std::string> words{BLIMMER_PATH};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = home.file("stdout.txt");
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string errors = home.file("stderr.txt");
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid, BLIMMER_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~GameProcess()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }

    std::string log() const
    {
        std::string text;
        if (DIR* dir = opendir(home.path().c_str()))
        {
            while (const dirent* entry = readdir(dir))
                if (std::string(entry->d_name).rfind("DrebbDebugFile-", 0) == 0)
                    text = TestSupport::readFile(home.file(entry->d_name));
            closedir(dir);
        }
        return text;
    }

    std::string output() const { return TestSupport::readFile(home.file("stdout.txt")); }
    std::string errors() const { return TestSupport::readFile(home.file("stderr.txt")); }
    // The game's settings folder.
    std::string settingsFile(const std::string& name) const { return home.file("config/Blimmer/" + name); }

    // Waits until the log holds `text` at least `times` times.
    bool waitForLog(const std::string& text, int times = 1, int timeoutMilliseconds = 15000) const
    {
        return waitFor(
            [&] {
                const std::string all = log();
                int found = 0;
                for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
                    ++found;
                return found >= times;
            },
            timeoutMilliseconds);
    }

    // The game's window, as the X server knows it. A window that does not show within the test's
    // bound fails the test once, naming it; then this gives empty text at once.
    std::string window()
    {
        if (windowId.empty() && !windowMissing)
        {
            waitFor(
                [&] {
                    const std::string found =
                        run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
                    windowId = found.substr(0, found.find('\n'));
                    return !windowId.empty();
                },
                static_cast<int>(std::chrono::milliseconds(TestSupport::testTimeBound).count()));
            if (windowId.empty())
            {
                windowMissing = true;
                ADD_FAILURE() << "The window of Blimmer (process " << pid << ") did not appear within the test's "
                              << TestSupport::testTimeBound.count() << " s. Its standard error:\n" << errors();
            }
        }
        return windowId;
    }

    // Waits for the window; false (and the test failed) when it never appears.
    bool waitForWindow() { return !window().empty(); }

    // A window found early in the start can be replaced by the one the game plays in (a full-screen
    // start makes its window anew), so a command that fails on it looks the window up again.
    void inWindow(const std::string& action)
    {
        for (int attempt = 0; attempt < 3 && !windowMissing; ++attempt)
        {
            if (window().empty())
                return;
            if (std::system(("xdotool mousemove --window " + window() + " 200 150 " + action + " 2>/dev/null").c_str()) == 0)
                return;
            windowId.clear();
        }
    }

    // Real input through the X server: the pointer moves over the window and the button or key
    // goes to whatever is under it, as a player's would.
    void click() { inWindow("click 1"); }
    void key(const std::string& name) { inWindow("key " + name); }

    // The exit code, or -1 if the process does not end in time.
    int waitExit(int timeoutMilliseconds = 10000)
    {
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMilliseconds);
        if (!ended)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void terminate() { kill(pid, SIGTERM); }
    pid_t getPid() const { return pid; }

private:
    TestSupport::TempFolder home;
    pid_t pid = -1;
    std::string windowId;
    bool windowMissing = false;
};


}
