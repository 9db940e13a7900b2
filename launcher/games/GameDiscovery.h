#pragma once

#include "app/MainContentComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

/** Finding the games stored in folders beside the launcher. Each game folder holds "metadata.txt",
    "screenshot.png" and at least one application folder named "*.app"; the first of those the
    file system lists is the game. */
namespace GameDiscovery
{
    /** Only this much of a "metadata.txt" is read; the labels show far less. */
    constexpr std::size_t maxMetadataBytes = 64 * 1024;

    /** The three parts of a "metadata.txt": line 1, line 2 and everything after it. */
    struct Metadata
    {
        juce::String name;
        juce::String authors;
        juce::String description;
    };

    /** Splits the text of a "metadata.txt". Carriage returns are dropped everywhere, so CR LF
        files read like LF files. Without a line feed the whole text is the description; with
        one, line 2 is the description and the authors are empty. */
    Metadata splitMetadata (const juce::String& text);

    /** What went wrong in the game folders, gathered for one message. */
    struct Warnings
    {
        /** The bundles (with extension) of the folders listed as "???". */
        juce::StringArray withoutMetadata;
        /** Every other warning, one line each. */
        juce::StringArray others;

        bool isEmpty() const { return withoutMetadata.isEmpty() && others.isEmpty(); }
        /** Each warning on its own line, the folders without metadata first. */
        juce::StringArray lines() const;
        /** The one message that tells them all: the folders without metadata in one sentence,
            then the other warnings; past the first few of each, how many more there are. */
        juce::String message() const;
    };

    /** Reads the game in gameFolder: nothing when it holds no bundle. A folder with a bundle but
        without both files (a pipe or a device in place of one counts as missing) is a "???" game
        and goes into warnings, as do a metadata.txt read only in part and a screenshot that will
        not be shown (judged from its size and header: nothing is decoded here). */
    std::optional<MainContentComponent::GameDetails> readGameFolder (const juce::File& gameFolder, Warnings& warnings);

    /** Calls found with each game in the sub-folders of folder, in the order the file system
        lists them, hidden folders included, until it returns false. Folders without a bundle are
        skipped silently. Safe on any thread. */
    void forEachGame (const juce::File& folder, Warnings& warnings,
                      const std::function<bool (MainContentComponent::GameDetails&&)>& found);

    /** All the games in the sub-folders of folder, as forEachGame finds them. */
    std::vector<MainContentComponent::GameDetails> findGames (const juce::File& folder, Warnings& warnings);

    /** The folder the launcher's executable is in, with links resolved, so that a launcher
        started through a link in bin/ or found on the PATH still finds the games beside it. */
    juce::File getLauncherFolder();
}
