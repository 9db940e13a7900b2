#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>

/** Starting a game's application folder ("Blimmer.app") as a process of its own. The executable
    inside it is named like the folder without ".app". The process is detached from the launcher:
    it keeps running when the launcher quits and is never left behind as a zombie.

    The game's standard error goes through a small relay process (the launcher's own executable,
    run again with relayOption): the relay copies it on to the launcher's standard error for as
    long as the game writes, and, for the launcher's first look, also sends the first of it and
    the game's end to the launcher's Watch. The relay outlives the launcher with the game and keeps
    reading after the launcher or its standard error are gone, so the game never writes into a
    closed pipe. */
namespace GameProcess
{
    /** Splits an argument string into words at white space. White space inside a double-quoted
        stretch does not split, and the quotes stay in the word, as typed. Nothing else is
        interpreted: ";", "$(...)", "|", "*" and the like are ordinary characters. */
    juce::StringArray splitArguments (const juce::String& arguments);

    /** The executable inside an application folder. */
    juce::File getExecutable (const juce::File& bundle);

    /** How a watched game ended. */
    struct Ending
    {
        int waitStatus = 0;                 // as waitpid gives it
        double secondsAfterStart = 0.0;
        juce::String standardError;         // the first of what the game wrote there (a few KiB at most)

        /** Ended with an exit code other than 0, or by a signal. */
        bool failed() const;

        /** For the user: "it ended 0.1 s after it started, with exit code 1.", then the first lines
            of the game's standard error, if it wrote any. */
        juce::String describe() const;
    };

    /** The launcher's end of a started game's watch: what the game writes to standard error first,
        and its end. Closing it (the object going) stops only the watching. */
    class Watch
    {
    public:
        Watch() = default;
        ~Watch();
        Watch (Watch&&) noexcept;
        Watch& operator= (Watch&&) noexcept;
        Watch (const Watch&) = delete;
        Watch& operator= (const Watch&) = delete;

        /** Something to poll while the game may still end: the descriptor, or -1 once it has. */
        int getDescriptor() const { return channel; }

        /** Takes in what has arrived without waiting; true once the game has ended (or the relay
            is gone), after which getEnding says how. */
        bool readAvailable();

        /** Waits up to timeoutMs for the game to end; its ending, or nothing when it still runs. */
        std::optional<Ending> waitForEnding (int timeoutMs);

        const std::optional<Ending>& getEnding() const { return ending; }

    private:
        friend juce::Result start (const juce::File&, const juce::String&, Watch*);
        void close();

        int channel = -1;
        std::chrono::steady_clock::time_point started;
        juce::MemoryBlock heard;
        std::optional<Ending> ending;
    };

    /** Starts the bundle's executable with the words of arguments, directly (no shell), with the
        game's own folder (the one holding the bundle) as its working folder. Fails with the
        system's reason when the executable cannot be run. When watch is given and the start
        succeeds, it is set to watch the game. */
    juce::Result start (const juce::File& bundle, const juce::String& arguments, Watch* watch = nullptr);

    /** The first argument the launcher's executable is run again with as a game's relay. */
    constexpr const char* relayOption = "--game-standard-error-relay";

    /** A program that starts games calls this first thing in main: when its arguments are a
        relay's, it relays and gives the status to exit with; otherwise nothing. */
    std::optional<int> runRelayIfAsked (int argc, char** argv);
}
