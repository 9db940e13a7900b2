#include "games/GameDiscovery.h"

#include "games/Screenshot.h"

#include <sys/stat.h>

namespace GameDiscovery
{
    Metadata splitMetadata (const juce::String& text)
    {
        const auto clean = text.removeCharacters ("\r");
        const int firstBreak = clean.indexOfChar ('\n');
        if (firstBreak < 0)
            return { {}, {}, clean };

        const int secondBreak = clean.indexOfChar (firstBreak + 1, '\n');
        if (secondBreak < 0)
            return { clean.substring (0, firstBreak), {}, clean.substring (firstBreak + 1) };

        return { clean.substring (0, firstBreak),
                 clean.substring (firstBreak + 1, secondBreak),
                 clean.substring (secondBreak + 1) };
    }

    namespace
    {
        // Directory iteration in the order the file system lists the entries, hidden ones included.
        std::vector<juce::File> subFolders (const juce::File& folder, const juce::String& pattern)
        {
            std::vector<juce::File> found;
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, pattern, juce::File::findDirectories))
                found.push_back (entry.getFile());
            return found;
        }

        // Only a regular file counts: reading a named pipe waits for a writer that never comes,
        // and a device such as /dev/zero never ends.
        bool isRegularFile (const juce::File& file)
        {
            struct stat info {};
            return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
        }

        /** The text of a metadata.txt, or only its first maxMetadataBytes (cut before a character
            that does not fit whole); truncated says whether it was cut. Megabytes of text in the
            game's labels held the window for seconds at each click. */
        juce::String readMetadata (const juce::File& file, bool& truncated)
        {
            juce::MemoryBlock bytes;
            juce::FileInputStream in (file);
            if (in.openedOk())
                in.readIntoMemoryBlock (bytes, static_cast<ssize_t> (maxMetadataBytes) + 1);
            truncated = bytes.getSize() > maxMetadataBytes;
            auto size = juce::jmin (bytes.getSize(), maxMetadataBytes);
            if (truncated)
            {
                const auto* data = static_cast<const unsigned char*> (bytes.getData());
                auto lead = size;
                while (lead > 0 && size - lead < 4 && (data[lead - 1] & 0xc0) == 0x80)
                    --lead;
                if (lead > 0)
                {
                    const auto first = data[lead - 1];
                    const size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 1;
                    if (lead - 1 + length > size)
                        size = lead - 1;
                }
            }
            return juce::String::createStringFromData (bytes.getData(), static_cast<int> (size));
        }
    }

    juce::StringArray Warnings::lines() const
    {
        juce::StringArray all;
        for (const auto& bundle : withoutMetadata)
            all.add ("Could not find metadata.txt/screenshot.png for " + bundle);
        all.addArray (others);
        return all;
    }

    juce::String Warnings::message() const
    {
        constexpr int named = 10;
        juce::StringArray paragraphs;
        if (withoutMetadata.size() == 1)
            paragraphs.add ("Could not find metadata.txt/screenshot.png for " + withoutMetadata[0]);
        else if (withoutMetadata.size() > 1)
        {
            juce::StringArray first;
            for (int i = 0; i < juce::jmin (named, withoutMetadata.size()); ++i)
                first.add (withoutMetadata[i]);
            auto text = "Could not find metadata.txt/screenshot.png for " + juce::String (withoutMetadata.size())
                        + " games: " + first.joinIntoString (", ");
            if (withoutMetadata.size() > named)
                text << " and " << (withoutMetadata.size() - named) << " more";
            paragraphs.add (text + ". They are listed as \"???\".");
        }
        for (int i = 0; i < juce::jmin (named, others.size()); ++i)
            paragraphs.add (others[i]);
        if (others.size() > named)
            paragraphs.add ("... and " + juce::String (others.size() - named) + " more such warnings.");
        return paragraphs.joinIntoString ("\n\n");
    }

    std::optional<MainContentComponent::GameDetails> readGameFolder (const juce::File& gameFolder, Warnings& warnings)
    {
        const auto bundles = subFolders (gameFolder, "*.app");
        if (bundles.empty())
            return std::nullopt;  // not a game (the launcher's own folder among them)

        const auto metadataFile = gameFolder.getChildFile ("metadata.txt");
        const auto screenshotFile = gameFolder.getChildFile ("screenshot.png");
        MainContentComponent::GameDetails game;
        game.file = bundles.front();
        if (isRegularFile (metadataFile) && isRegularFile (screenshotFile))
        {
            bool truncated = false;
            auto metadata = splitMetadata (readMetadata (metadataFile, truncated));
            if (truncated)
                warnings.others.add ("metadata.txt for " + game.file.getFileName() + " is longer than "
                                     + juce::String (static_cast<int> (maxMetadataBytes)) + " bytes: only its start is shown");
            game.name = std::move (metadata.name);
            game.authors = std::move (metadata.authors);
            game.description = std::move (metadata.description);
            // Decoded only when the game is shown. A file that does not decode then gives a null
            // image, which is simply not drawn.
            juce::String problem;
            if (Screenshot::check (screenshotFile, problem))
                game.screenshotFile = screenshotFile;
            else
                warnings.others.add ("Could not show screenshot.png for " + game.file.getFileName() + ": " + problem);
        }
        else
        {
            game.name = game.file.getFileNameWithoutExtension();
            game.authors = "???";
            game.description = "???";
            warnings.withoutMetadata.add (game.file.getFileName());
        }
        return game;
    }

    void forEachGame (const juce::File& folder, Warnings& warnings,
                      const std::function<bool (MainContentComponent::GameDetails&&)>& found)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
            if (auto game = readGameFolder (entry.getFile(), warnings))
                if (! found (std::move (*game)))
                    return;
    }

    std::vector<MainContentComponent::GameDetails> findGames (const juce::File& folder, Warnings& warnings)
    {
        std::vector<MainContentComponent::GameDetails> games;
        forEachGame (folder, warnings, [&games] (MainContentComponent::GameDetails&& game)
        {
            games.push_back (std::move (game));
            return true;
        });
        return games;
    }

    juce::File getLauncherFolder()
    {
        // The framework names the executable after argv[0] here, which is the link's folder when
        // started through bin/VARDENLauncher and the working folder when found on the PATH.
        const auto executable = juce::File ("/proc/self/exe").getLinkedTarget();
        if (executable.existsAsFile())
            return executable.getParentDirectory();
        return juce::File::getSpecialLocation (juce::File::currentApplicationFile).getParentDirectory();
    }
}
