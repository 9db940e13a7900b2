#include "games/GameProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace GameProcess
{
    juce::StringArray splitArguments (const juce::String& arguments)
    {
        juce::StringArray words;
        juce::String word;
        bool inWord = false;
        bool quoted = false;
        for (auto p = arguments.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (! quoted && juce::CharacterFunctions::isWhitespace (c))
            {
                if (inWord)
                    words.add (word);
                word.clear();
                inWord = false;
                continue;
            }
            if (c == '"')
                quoted = ! quoted;
            word += juce::String::charToString (c);
            inWord = true;
        }
        if (inWord)
            words.add (word);
        return words;
    }

    juce::File getExecutable (const juce::File& bundle)
    {
        return bundle.getChildFile (bundle.getFileNameWithoutExtension());
    }

    namespace
    {
        // Only async-signal-safe calls in the forked processes: the launcher has other threads,
        // and a forked copy of a threaded process may not allocate or take locks.

        /** Closes every descriptor above standard error except keep. */
        void closeInheritedFiles (int keep, int openMax)
        {
            const auto closeRange = [] (int first, unsigned last)
            {
                return syscall (SYS_close_range, static_cast<unsigned> (first), last, 0u) == 0;
            };
            if (keep < 3)
            {
                if (closeRange (3, ~0u))
                    return;
            }
            else if ((keep == 3 || closeRange (3, static_cast<unsigned> (keep - 1))) && closeRange (keep + 1, ~0u))
                return;

            // Kernels before 5.9 have no close_range.
            for (int fd = 3; fd < openMax; ++fd)
                if (fd != keep)
                    close (fd);
        }

        [[noreturn]] void runGame (const char* executable, char* const* argv, const char* folder,
                                   int statusPipe, int openMax)
        {
            // A session of its own: the game outlives the launcher and its terminal.
            setsid();
            sigset_t none;
            sigemptyset (&none);
            sigprocmask (SIG_SETMASK, &none, nullptr);
            signal (SIGPIPE, SIG_DFL);
            signal (SIGCHLD, SIG_DFL);

            // The launcher's sockets (the Patcher's listen ports among them) stay with the launcher.
            closeInheritedFiles (statusPipe, openMax);

            int error = 0;
            if (chdir (folder) != 0)
                error = errno;
            else
            {
                execv (executable, argv);
                error = errno;
            }
            // The pipe closes on a successful exec; otherwise it carries the reason.
            [[maybe_unused]] const auto written = write (statusPipe, &error, sizeof (error));
            _exit (127);
        }
    }

    juce::Result start (const juce::File& bundle, const juce::String& arguments)
    {
        const auto executable = getExecutable (bundle);
        const std::string path = executable.getFullPathName().toStdString();
        const std::string folder = bundle.getParentDirectory().getFullPathName().toStdString();

        // Everything the child needs is built before forking.
        std::vector<std::string> words { path };
        for (const auto& word : splitArguments (arguments))
            words.push_back (word.toStdString());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        const int openMax = static_cast<int> (juce::jlimit (256L, 65536L, sysconf (_SC_OPEN_MAX)));
        int status[2];
        if (pipe2 (status, O_CLOEXEC) != 0)
            return juce::Result::fail (std::strerror (errno));

        // Fork twice: the middle process exits at once and is reaped here, so the game is
        // adopted by the system and never becomes a zombie of the launcher.
        const pid_t middle = fork();
        if (middle == 0)
        {
            close (status[0]);
            const pid_t game = fork();
            if (game == 0)
                runGame (path.c_str(), argv.data(), folder.c_str(), status[1], openMax);
            if (game < 0)
            {
                const int error = errno;
                [[maybe_unused]] const auto written = write (status[1], &error, sizeof (error));
            }
            _exit (0);
        }

        int error = 0;
        if (middle < 0)
            error = errno;
        close (status[1]);
        if (middle > 0)
        {
            int received = 0;
            ssize_t got;
            while ((got = read (status[0], &received, sizeof (received))) < 0 && errno == EINTR) {}
            if (got == static_cast<ssize_t> (sizeof (received)))
                error = received;
            while (waitpid (middle, nullptr, 0) < 0 && errno == EINTR) {}
        }
        close (status[0]);

        if (error != 0)
            return juce::Result::fail (std::strerror (error));
        return juce::Result::ok();
    }
}
