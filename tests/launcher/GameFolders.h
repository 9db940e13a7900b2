#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <sys/types.h>

/** Game folders in a temporary folder, for discovery and launching on real files. */
class GameFolders
{
public:
    GameFolders();
    ~GameFolders();
    GameFolders (const GameFolders&) = delete;
    GameFolders& operator= (const GameFolders&) = delete;

    const juce::File& root() const { return folder; }

    /** A game folder with a metadata.txt (unless metadata is nothing), a decodable
        screenshot.png (unless screenshot is false) and the named bundle folders, made in order. */
    juce::File addGame (const juce::String& folderName, std::optional<juce::String> metadata, bool screenshot,
                        const juce::StringArray& bundles);

    /** Copies the launch probe into bundle as its executable. */
    static void installProbe (const juce::File& bundle);

    /** Makes a shell script of text bundle's executable. */
    static void installScript (const juce::File& bundle, const juce::String& text);

private:
    juce::File folder;
};

/** What the launch probe reports: its working folder, its process id, the descriptors it was
    left with besides the standard three, and the words it was given. */
struct ProbeReport
{
    juce::String workingFolder;
    pid_t pid = 0;
    int inheritedDescriptors = -1;
    juce::StringArray words;
};

/** The probe started in gameFolder writes its report there; waits up to timeoutMs for it. */
std::optional<ProbeReport> waitForProbe (const juce::File& gameFolder, int timeoutMs = 10000);

/** Children of this process that have exited and were never waited for. */
int countZombieChildren();

/** The parent process of pid, or 0 when pid is gone. */
pid_t parentOf (pid_t pid);
