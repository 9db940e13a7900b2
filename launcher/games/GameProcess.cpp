#include "games/GameProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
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
        // and a forked copy of a threaded process may not allocate or take locks. The relay keeps
        // to them too, as it runs in such a copy when its executable cannot be run again.

        // What the relay sends the launcher's watch, one record a datagram: a piece of standard
        // error, or the game's wait status at its end.
        constexpr char heardRecord = 'e';
        constexpr char endedRecord = 'x';
        // The most of a game's standard error the launcher hears; the rest goes on to the
        // launcher's standard error only.
        constexpr size_t mostHeard = 4096;

        /** Closes every descriptor above standard error except those in keep. */
        void closeInheritedFiles (std::initializer_list<int> keep, int openMax)
        {
            int sorted[4];
            int count = 0;
            for (const int fd : keep)
            {
                if (fd < 3 || count == 4)
                    continue;
                int at = count++;
                for (; at > 0 && sorted[at - 1] > fd; --at)
                    sorted[at] = sorted[at - 1];
                sorted[at] = fd;
            }

            const auto closeRange = [] (int first, unsigned last)
            {
                return syscall (SYS_close_range, static_cast<unsigned> (first), last, 0u) == 0;
            };
            bool closed = true;
            int first = 3;
            for (int i = 0; i < count; ++i)
            {
                if (sorted[i] > first)
                    closed = closeRange (first, static_cast<unsigned> (sorted[i] - 1)) && closed;
                first = sorted[i] + 1;
            }
            if (closeRange (first, ~0u) && closed)
                return;

            // Kernels before 5.9 have no close_range.
            for (int fd = 3; fd < openMax; ++fd)
            {
                bool kept = false;
                for (int i = 0; i < count; ++i)
                    kept = kept || sorted[i] == fd;
                if (! kept)
                    close (fd);
            }
        }

        void reportError (int statusPipe, int error)
        {
            [[maybe_unused]] const auto written = write (statusPipe, &error, sizeof (error));
        }

        /** Writes all of data to fd; false when fd has failed for good. A full non-blocking
            descriptor loses the rest rather than stopping the relay. */
        bool writeAll (int fd, const char* data, size_t size)
        {
            while (size > 0)
            {
                const auto written = write (fd, data, size);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written < 0 && errno == EAGAIN)
                    return true;
                if (written <= 0)
                    return false;
                data += written;
                size -= static_cast<size_t> (written);
            }
            return true;
        }

        struct Relay
        {
            int standardError;      // the read end of the game's standard error
            int watch;              // the launcher's watch, -1 once it is closed
            bool passOn = true;     // whether the relay's own standard error still takes writes
            size_t heard = 0;

            void send (char kind, const void* data, size_t size)
            {
                if (watch < 0)
                    return;
                char record[1 + mostHeard];
                record[0] = kind;
                memcpy (record + 1, data, size);
                const auto sent = ::send (watch, record, size + 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                // The launcher stopped watching (or quit): the game goes on without it.
                if (sent < 0 && errno != EAGAIN && errno != EINTR)
                    stopWatching();
            }

            void stopWatching()
            {
                if (watch >= 0)
                    close (watch);
                watch = -1;
            }

            /** Copies what the game has written; false once its standard error has closed. */
            bool pass()
            {
                // A bounded number of reads, so that a game that never stops writing does not
                // keep its end from being seen.
                for (int reads = 0; reads < 16; ++reads)
                {
                    char buffer[mostHeard];
                    const auto got = read (standardError, buffer, sizeof (buffer));
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got < 0 && errno == EAGAIN)
                        return true;
                    if (got <= 0)
                        return false;
                    const auto size = static_cast<size_t> (got);
                    if (passOn)
                        passOn = writeAll (STDERR_FILENO, buffer, size);
                    if (heard < mostHeard)
                    {
                        const auto part = std::min (size, mostHeard - heard);
                        send (heardRecord, buffer, part);
                        heard += part;
                    }
                }
                return true;
            }

            /** Until the game has ended and nothing holds its standard error open any more. */
            int run (pid_t game)
            {
                signal (SIGPIPE, SIG_IGN);
                fcntl (standardError, F_SETFL, fcntl (standardError, F_GETFL) | O_NONBLOCK);
                passOn = fcntl (STDERR_FILENO, F_GETFD) != -1;
                // The game is this process's child: no one else reaps it, so its id cannot be
                // taken by another process before this opens it.
                const int pidfd = static_cast<int> (syscall (SYS_pidfd_open, game, 0));

                bool running = true;
                bool open = true;
                while (running || open)
                {
                    pollfd waits[2];
                    nfds_t count = 0;
                    if (open)
                        waits[count++] = { standardError, POLLIN, 0 };
                    const nfds_t endAt = count;
                    if (running && pidfd >= 0)
                        waits[count++] = { pidfd, POLLIN, 0 };
                    // Kernels before 5.3 have no process descriptors: look every 50 ms.
                    const int timeout = running && pidfd < 0 ? 50 : -1;
                    if (poll (waits, count, timeout) < 0 && errno != EINTR)
                        return 1;

                    if (open && waits[0].revents != 0)
                        open = pass();
                    if (running && (pidfd < 0 || waits[endAt].revents != 0))
                    {
                        int status = 0;
                        const pid_t reaped = waitpid (game, &status, WNOHANG);
                        if (reaped == game || (reaped < 0 && errno == ECHILD))
                        {
                            // What it wrote before it ended comes before the end.
                            if (open)
                                open = pass();
                            send (endedRecord, &status, sizeof (status));
                            stopWatching();
                            running = false;
                        }
                    }
                }
                return 0;
            }
        };

        // Set once main has asked runRelayIfAsked: only then may the executable be run again as
        // a relay. Written before any thread starts, read in the forked copies.
        bool relayEntryInMain = false;

        /** A number as decimal text into buffer, which must hold 12 characters. */
        void writeNumber (char* buffer, long number)
        {
            char digits[12];
            int count = 0;
            const bool negative = number < 0;
            unsigned long rest = negative ? static_cast<unsigned long> (-number) : static_cast<unsigned long> (number);
            do
            {
                digits[count++] = static_cast<char> ('0' + rest % 10);
                rest /= 10;
            } while (rest != 0 && count < 11);
            if (negative)
                *buffer++ = '-';
            while (count > 0)
                *buffer++ = digits[--count];
            *buffer = '\0';
        }

        /** What the launch needs in the forked processes, built before forking. */
        struct Launch
        {
            const char* executable;
            char* const* argv;
            const char* folder;
            int statusPipe;         // write end: the reason a start failed; closes on success
            int errorRead;          // the game's standard error
            int errorWrite;
            int watch;              // the relay's end of the launcher's watch
            int openMax;
        };

        [[noreturn]] void runGame (const Launch& launch)
        {
            // A session of its own: the game outlives the launcher and its terminal.
            setsid();
            signal (SIGPIPE, SIG_DFL);

            if (dup2 (launch.errorWrite, STDERR_FILENO) < 0)
            {
                reportError (launch.statusPipe, errno);
                _exit (127);
            }
            // The launcher's sockets (the Patcher's listen ports among them) stay with the launcher.
            closeInheritedFiles ({ launch.statusPipe }, launch.openMax);

            int error = 0;
            if (chdir (launch.folder) != 0)
                error = errno;
            else
            {
                execv (launch.executable, launch.argv);
                error = errno;
            }
            // The pipe closes on a successful exec; otherwise it carries the reason.
            reportError (launch.statusPipe, error);
            _exit (127);
        }

        /** The game's parent: starts it, then relays its standard error, as the launcher's
            executable run again when it can be (so that the copy of the launcher's memory this
            fork holds goes), or in this copy otherwise. */
        [[noreturn]] void runRelay (const Launch& launch)
        {
            // Out of the launcher's session too, so that a signal to the launcher's terminal or
            // process group does not end the relay and leave the game writing into a closed pipe.
            setsid();
            sigset_t none;
            sigemptyset (&none);
            sigprocmask (SIG_SETMASK, &none, nullptr);
            signal (SIGCHLD, SIG_DFL);
            signal (SIGPIPE, SIG_IGN);
            // The window's quit handlers are the launcher's; a relay left running in this copy
            // ends on these signals as any process does.
            signal (SIGINT, SIG_DFL);
            signal (SIGTERM, SIG_DFL);

            const pid_t game = fork();
            if (game == 0)
                runGame (launch);
            if (game < 0)
            {
                reportError (launch.statusPipe, errno);
                _exit (127);
            }
            close (launch.statusPipe);
            close (launch.errorWrite);

            fcntl (launch.errorRead, F_SETFD, 0);
            fcntl (launch.watch, F_SETFD, 0);
            closeInheritedFiles ({ launch.errorRead, launch.watch }, launch.openMax);

            char pidText[12], errorText[12], watchText[12];
            writeNumber (pidText, game);
            writeNumber (errorText, launch.errorRead);
            writeNumber (watchText, launch.watch);
            char name[] = "game-standard-error-relay";
            char option[64];
            size_t length = 0;
            for (; relayOption[length] != '\0' && length + 1 < sizeof (option); ++length)
                option[length] = relayOption[length];
            option[length] = '\0';
            char* const argv[] = { name, option, pidText, errorText, watchText, nullptr };
            if (relayEntryInMain)
                execv ("/proc/self/exe", argv);

            Relay relay { launch.errorRead, launch.watch };
            _exit (relay.run (game));
        }
    }

    std::optional<int> runRelayIfAsked (int argc, char** argv)
    {
        if (argc != 5 || std::strcmp (argv[1], relayOption) != 0)
        {
            relayEntryInMain = true;
            return std::nullopt;
        }
        const auto game = static_cast<pid_t> (std::atol (argv[2]));
        Relay relay { std::atoi (argv[3]), std::atoi (argv[4]) };
        if (game <= 0 || relay.standardError < 3 || relay.watch < 3)
            return 2;
        return relay.run (game);
    }

    juce::Result start (const juce::File& bundle, const juce::String& arguments, Watch* watch)
    {
        const auto executable = getExecutable (bundle);
        const std::string path = executable.getFullPathName().toStdString();
        const std::string folder = bundle.getParentDirectory().getFullPathName().toStdString();

        // Everything the children need is built before forking.
        std::vector<std::string> words { path };
        for (const auto& word : splitArguments (arguments))
            words.push_back (word.toStdString());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        // Close-on-exec, so that nothing else the launcher starts meanwhile holds an end open.
        int status[2] = { -1, -1 }, error[2] = { -1, -1 }, watching[2] = { -1, -1 };
        const auto closeAll = [&]
        {
            for (int* pair : { status, error, watching })
                for (int i = 0; i < 2; ++i)
                    if (pair[i] >= 0)
                        ::close (std::exchange (pair[i], -1));
        };
        if (pipe2 (status, O_CLOEXEC) != 0 || pipe2 (error, O_CLOEXEC) != 0
            || socketpair (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, watching) != 0)
        {
            const auto reason = juce::String (std::strerror (errno));
            closeAll();
            return juce::Result::fail (reason);
        }

        const Launch launch { path.c_str(), argv.data(), folder.c_str(), status[1], error[0], error[1], watching[1],
                              static_cast<int> (juce::jlimit (256L, 65536L, sysconf (_SC_OPEN_MAX))) };
        const auto startedAt = std::chrono::steady_clock::now();

        // Fork twice: the middle process exits at once and is reaped here, so the relay and the
        // game under it are adopted by the system and never become zombies of the launcher.
        const pid_t middle = fork();
        if (middle == 0)
        {
            const pid_t relay = fork();
            if (relay == 0)
                runRelay (launch);
            if (relay < 0)
                reportError (launch.statusPipe, errno);
            _exit (0);
        }

        int failure = 0;
        if (middle < 0)
            failure = errno;
        ::close (std::exchange (status[1], -1));
        ::close (std::exchange (error[0], -1));
        ::close (std::exchange (error[1], -1));
        ::close (std::exchange (watching[1], -1));
        if (middle > 0)
        {
            int received = 0;
            ssize_t got;
            while ((got = read (status[0], &received, sizeof (received))) < 0 && errno == EINTR) {}
            if (got == static_cast<ssize_t> (sizeof (received)))
                failure = received;
            while (waitpid (middle, nullptr, 0) < 0 && errno == EINTR) {}
        }

        if (failure == 0 && watch != nullptr)
        {
            watch->close();
            watch->channel = std::exchange (watching[0], -1);
            watch->started = startedAt;
            watch->heard.reset();
            watch->ending.reset();
        }
        closeAll();

        if (failure != 0)
            return juce::Result::fail (std::strerror (failure));
        return juce::Result::ok();
    }

    //==============================================================================
    Watch::~Watch()
    {
        close();
    }

    Watch::Watch (Watch&& other) noexcept
        : channel (std::exchange (other.channel, -1)),
          started (other.started),
          heard (std::move (other.heard)),
          ending (std::move (other.ending))
    {
    }

    Watch& Watch::operator= (Watch&& other) noexcept
    {
        if (this != &other)
        {
            close();
            channel = std::exchange (other.channel, -1);
            started = other.started;
            heard = std::move (other.heard);
            ending = std::move (other.ending);
        }
        return *this;
    }

    void Watch::close()
    {
        if (channel >= 0)
            ::close (std::exchange (channel, -1));
    }

    namespace
    {
        /** Text a game wrote, as UTF-8 where it is, with "?" for bytes that are not. */
        juce::String decode (const juce::MemoryBlock& bytes)
        {
            const auto* data = static_cast<const char*> (bytes.getData());
            auto size = static_cast<int> (bytes.getSize());
            // The cut after the first few KiB may split a character.
            for (int trimmed = 0; trimmed < 4 && size > 0; ++trimmed, --size)
                if (juce::CharPointer_UTF8::isValidString (data, size))
                    return juce::String::fromUTF8 (data, size);

            juce::String text;
            for (size_t i = 0; i < bytes.getSize(); ++i)
            {
                const auto c = static_cast<unsigned char> (data[i]);
                text += (c < 0x80 ? juce::String::charToString (static_cast<juce::juce_wchar> (c)) : juce::String ("?"));
            }
            return text;
        }
    }

    bool Watch::readAvailable()
    {
        while (channel >= 0)
        {
            char record[1 + mostHeard];
            const auto got = recv (channel, record, sizeof (record), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN)
                return false;
            if (got > 0 && record[0] == heardRecord)
            {
                heard.append (record + 1, static_cast<size_t> (got - 1));
                continue;
            }
            if (got == static_cast<ssize_t> (1 + sizeof (int)) && record[0] == endedRecord)
            {
                Ending end;
                std::memcpy (&end.waitStatus, record + 1, sizeof (int));
                end.secondsAfterStart = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
                end.standardError = decode (heard);
                ending = end;
            }
            // The end, or the relay gone without a word.
            close();
        }
        return true;
    }

    std::optional<Ending> Watch::waitForEnding (int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! readAvailable())
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd wait { channel, POLLIN, 0 };
            poll (&wait, 1, static_cast<int> (left));
        }
        return ending;
    }

    //==============================================================================
    bool Ending::failed() const
    {
        return ! WIFEXITED (waitStatus) || WEXITSTATUS (waitStatus) != 0;
    }

    juce::String Ending::describe() const
    {
        auto text = "it ended " + juce::String (secondsAfterStart, 2) + " s after it started, ";
        if (WIFSIGNALED (waitStatus))
            text << "killed by signal " << WTERMSIG (waitStatus) << " (" << strsignal (WTERMSIG (waitStatus)) << ").";
        else
            text << "with exit code " << WEXITSTATUS (waitStatus) << ".";

        // The first lines are what says why; a game that goes on logging is cut short.
        constexpr int mostLines = 10;
        auto lines = juce::StringArray::fromLines (standardError.trimEnd());
        lines.removeRange (mostLines, lines.size());
        const auto said = lines.joinIntoString ("\n").trimEnd();
        if (said.isNotEmpty())
            text << "\n\n" << said;
        return text;
    }
}
