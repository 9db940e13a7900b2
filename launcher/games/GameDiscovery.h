#pragma once

#include "app/MainContentComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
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

    /** The games in the sub-folders of folder, in the order the file system lists them, hidden
        folders included. A folder with a bundle but without both files (a pipe or a device in
        place of one counts as missing) is listed as "???"; its warning text is appended to
        warnings, as is the reason a screenshot too large to decode is not shown. Folders without
        a bundle are skipped silently. */
    std::vector<MainContentComponent::GameDetails> findGames (const juce::File& folder,
                                                              juce::StringArray& warnings);

    /** The folder the launcher's executable is in, with links resolved, so that a launcher
        started through a link in bin/ or found on the PATH still finds the games beside it. */
    juce::File getLauncherFolder();
}
