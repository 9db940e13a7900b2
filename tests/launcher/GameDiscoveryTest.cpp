// Game discovery over real folders in a temporary folder.
#include "games/GameDiscovery.h"

#include "AlertWindows.h"
#include "GameFolders.h"
#include "JucePrinters.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace
{
    /** The sub-folders of folder matching the suffix, in the order the system lists them, read
        with the system's own calls rather than the framework's. */
    juce::StringArray listedFolders (const juce::File& folder, const juce::String& suffix = {})
    {
        juce::StringArray names;
        DIR* dir = opendir (folder.getFullPathName().toRawUTF8());
        if (dir == nullptr)
            return names;
        while (const dirent* entry = readdir (dir))
        {
            const auto name = juce::String::fromUTF8 (entry->d_name);
            if (name != "." && name != ".." && name.endsWith (suffix) && folder.getChildFile (name).isDirectory())
                names.add (name);
        }
        closedir (dir);
        return names;
    }
}

TEST (GameDiscovery, SplitsMetadataIntoNameAuthorsAndDescription)
{
    const struct
    {
        const char* text;
        const char* name;
        const char* authors;
        const char* description;
    } cases[] = {
        { "Blimmer\r\nA. Author\r\nLine one\r\nLine two", "Blimmer", "A. Author", "Line one\nLine two" },
        { "Blimmer\nA. Author\nLine one\nLine two\n", "Blimmer", "A. Author", "Line one\nLine two\n" },
        { "Only one line", "", "", "Only one line" },
        { "Only one line\r", "", "", "Only one line" },
        { "Name\nJust a description", "Name", "", "Just a description" },
        { "Name\r\nAuthors\r\n", "Name", "Authors", "" },
        { "\n\n\n", "", "", "\n" },
        { "", "", "", "" },
        { "Na\rme\nAu\rthors\nDe\rsc\r", "Name", "Authors", "Desc" },
    };
    for (const auto& c : cases)
    {
        const auto metadata = GameDiscovery::splitMetadata (c.text);
        EXPECT_EQ (metadata.name, c.name) << juce::String (c.text).quoted();
        EXPECT_EQ (metadata.authors, c.authors) << juce::String (c.text).quoted();
        EXPECT_EQ (metadata.description, c.description) << juce::String (c.text).quoted();
    }
}

TEST (GameDiscovery, ListsEveryFolderWithABundleInListingOrder)
{
    GameFolders folders;
    folders.addGame ("Full", "Full Game\nAnn Author\nIt is a game.\n", true, { "Full.app" });
    folders.addGame (".Hidden", "Hidden Game\nHid Den\nShy.", true, { "Hidden.app" });
    folders.addGame ("NoMetadata", std::nullopt, true, { "Bare.app" });
    folders.addGame ("NoScreenshot", "x\ny\nz", false, { "Plain.app" });
    folders.addGame ("BadScreenshot", "Bad Picture\nB. P.\nThe picture is not one.", false, { "Bad.app" });
    folders.root().getChildFile ("BadScreenshot/screenshot.png").replaceWithText ("not a picture");
    // Not games: no bundle, or an "*.app" that is a file; a plain file beside the folders.
    folders.addGame ("NoBundle", "No Bundle\nN. B.\nNothing to start.", true, {});
    folders.addGame ("FileOnly", "File\nF.\nA file is no bundle.", true, {});
    folders.root().getChildFile ("FileOnly/File.app").replaceWithText ("not a folder");
    folders.root().getChildFile ("stray.app").replaceWithText ("not a game folder");

    juce::StringArray warnings;
    const auto games = GameDiscovery::findGames (folders.root(), warnings);

    const juce::StringArray gameFolders { "Full", ".Hidden", "NoMetadata", "NoScreenshot", "BadScreenshot" };
    juce::StringArray expectedOrder;
    for (const auto& name : listedFolders (folders.root()))
        if (gameFolders.contains (name))
            expectedOrder.add (name);
    ASSERT_EQ (games.size(), 5u);
    juce::StringArray order;
    for (const auto& game : games)
        order.add (game.file.getParentDirectory().getFileName());
    EXPECT_EQ (order, expectedOrder);

    const auto find = [&] (const juce::String& folder) -> const MainContentComponent::GameDetails&
    {
        return games[static_cast<size_t> (order.indexOf (folder))];
    };
    const auto& full = find ("Full");
    EXPECT_EQ (full.name, "Full Game");
    EXPECT_EQ (full.authors, "Ann Author");
    EXPECT_EQ (full.description, "It is a game.\n");
    EXPECT_EQ (full.file, folders.root().getChildFile ("Full/Full.app"));
    EXPECT_EQ (full.screenshot.getWidth(), 32);
    EXPECT_EQ (full.screenshot.getPixelAt (3, 3), juce::Colours::orange);

    EXPECT_EQ (find (".Hidden").name, "Hidden Game");

    // Without both files: listed under the bundle's name, with a warning naming the bundle.
    for (const auto& [folder, name] : { std::pair ("NoMetadata", "Bare"), std::pair ("NoScreenshot", "Plain") })
    {
        const auto& bare = find (folder);
        EXPECT_EQ (bare.name, name);
        EXPECT_EQ (bare.authors, "???");
        EXPECT_EQ (bare.description, "???");
        EXPECT_FALSE (bare.screenshot.isValid());
    }
    warnings.sort (false);
    EXPECT_EQ (warnings, juce::StringArray ({ "Could not find metadata.txt/screenshot.png for Bare.app",
                                              "Could not find metadata.txt/screenshot.png for Plain.app" }));

    const auto& bad = find ("BadScreenshot");
    EXPECT_EQ (bad.name, "Bad Picture");
    EXPECT_FALSE (bad.screenshot.isValid());
}

TEST (GameDiscovery, TakesTheBundleListedFirst)
{
    GameFolders folders;
    const auto game = folders.addGame ("Two", "Two\nT.\nTwo bundles.", true, { "Zeta.app", "Alpha.app", "Mid.app" });
    juce::StringArray warnings;
    const auto games = GameDiscovery::findGames (folders.root(), warnings);
    ASSERT_EQ (games.size(), 1u);
    EXPECT_EQ (games[0].file, game.getChildFile (listedFolders (game, ".app")[0]));

    // The "???" entry is named after that same bundle.
    game.getChildFile ("metadata.txt").deleteFile();
    const auto bare = GameDiscovery::findGames (folders.root(), warnings);
    ASSERT_EQ (bare.size(), 1u);
    EXPECT_EQ (bare[0].name, listedFolders (game, ".app")[0].upToLastOccurrenceOf (".app", false, false));
}

TEST (GameDiscovery, ReadsMetadataWrittenWithAByteOrderMark)
{
    GameFolders folders;
    folders.addGame ("Marked", std::nullopt, true, { "Marked.app" });
    const char text[] = "\xef\xbb\xbf" "Marked\r\nM. Arker\r\nUTF-8 \xc3\xa9t\xc3\xa9";
    folders.root().getChildFile ("Marked/metadata.txt").replaceWithData (text, sizeof (text) - 1);

    juce::StringArray warnings;
    const auto games = GameDiscovery::findGames (folders.root(), warnings);
    ASSERT_EQ (games.size(), 1u);
    EXPECT_EQ (games[0].name, "Marked");
    EXPECT_EQ (games[0].description, juce::String::fromUTF8 ("UTF-8 \xc3\xa9t\xc3\xa9"));
}

TEST (GameDiscovery, TheWindowWarnsOncePerFolderWithoutMetadata)
{
    GameFolders folders;
    folders.addGame ("Full", "Full\nF.\nFine.", true, { "Full.app" });
    folders.addGame ("Bare", std::nullopt, false, { "Bare.app" });
    folders.addGame ("Nothing", std::nullopt, false, {});

    MainContentComponent content (folders.root());
    ASSERT_EQ (content.getGames().size(), 2u);
    EXPECT_EQ (alertMessages ("Error loading metadata"),
               juce::StringArray ("Could not find metadata.txt/screenshot.png for Bare.app"));
    closeAlertWindows();

    GameFolders empty;
    MainContentComponent none (empty.root());
    EXPECT_TRUE (none.getGames().empty());
    EXPECT_TRUE (alertMessages ("Error loading metadata").isEmpty());
}
