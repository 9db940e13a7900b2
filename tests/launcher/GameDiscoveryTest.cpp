// Game discovery over real folders in a temporary folder.
#include "games/GameDiscovery.h"
#include "games/GameListPanel.h"
#include "games/Screenshot.h"

#include "AlertWindows.h"
#include "FoundGames.h"
#include "GameFolders.h"
#include "JucePrinters.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
    /** The sub-folders of folder matching the suffix, in the order the system lists them, read
        with the system's own calls rather than the framework's. */
    juce::StringArray listedFolders (const juce::File& folder, const juce::String& suffix = {})
    {
        // Test expectations are built from this list, so it must give readdir's own order: the
        // tests compare it with the order findGames returns. Nothing is sorted here.
        juce::StringArray names;
        // A folder that cannot be opened gives an empty list rather than an error, so a caller
        // that takes element 0 needs a folder known to exist.
        DIR* dir = opendir (folder.getFullPathName().toRawUTF8());
        if (dir == nullptr)
            return names;
        while (const dirent* entry = readdir (dir))
        {
            const auto name = juce::String::fromUTF8 (entry->d_name);
            // The default empty suffix matches every name. "." and ".." are folders too and have
            // to be dropped by name, while isDirectory drops plain files such as "stray.app".
            if (name != "." && name != ".." && name.endsWith (suffix) && folder.getChildFile (name).isDirectory())
                names.add (name);
        }
        closedir (dir);
        return names;
    }

    /** A PNG file's bytes with the given header and image data (compressed here), every chunk
        with its checksum, so that the decoder takes the header at its word. */
    juce::MemoryBlock png (juce::uint32 width, juce::uint32 height, const juce::MemoryBlock& rows)
    {
        juce::MemoryOutputStream out;
        // Writes one chunk: a big-endian length, a four-letter kind, the data and a CRC. The
        // length counts the data alone, but the checksum covers kind and data together, which is
        // why both are first joined in typed.
        const auto chunk = [&out] (const char* kind, const juce::MemoryBlock& data)
        {
            out.writeIntBigEndian (static_cast<int> (data.getSize()));
            juce::MemoryBlock typed (kind, 4);
            typed.append (data.getData(), data.getSize());
            out.write (typed.getData(), typed.getSize());
            const auto crc = crc32 (0, static_cast<const Bytef*> (typed.getData()), static_cast<uInt> (typed.getSize()));
            out.writeIntBigEndian (static_cast<int> (crc));
        };
        // The length is given as 8 so that the string's closing zero byte is not written after the
        // signature.
        out.write ("\x89PNG\r\n\x1a\n", 8);
        juce::MemoryOutputStream header;
        // Width and height are stored as given, without regard to rows. That lets a test declare a
        // huge picture and carry about a kilobyte of image data.
        header.writeIntBigEndian (static_cast<int> (width));
        header.writeIntBigEndian (static_cast<int> (height));
        const char depthAndKind[] = { 8, 6, 0, 0, 0 };  // 8 bits, RGBA, no interlace
        header.write (depthAndKind, sizeof (depthAndKind));
        chunk ("IHDR", header.getMemoryBlock());
        // compressBound gives the largest size the packed data can take, and compress then
        // replaces packedSize with the real one. Without the setSize below, the IDAT chunk would
        // carry unused bytes after the compressed stream.
        uLongf packedSize = compressBound (static_cast<uLong> (rows.getSize()));
        juce::MemoryBlock packed (packedSize);
        compress (static_cast<Bytef*> (packed.getData()), &packedSize, static_cast<const Bytef*> (rows.getData()),
                  static_cast<uLong> (rows.getSize()));
        packed.setSize (packedSize);
        chunk ("IDAT", packed);
        chunk ("IEND", {});
        return out.getMemoryBlock();
    }
}

// readSize is given hand-made bytes, most with a header and no usable picture behind it, so a size
// can come from the header fields alone. A second part feeds it files written by the framework, so
// that the hand-made headers are not the sole measure.
TEST (GameDiscovery, ReadsThePictureSizeFromTheHeaderAlone)
{
    const auto bytes = [] (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;
        // Values go up to 0xff, which would be a narrowing error in a list of char; taking ints
        // and keeping the low byte avoids a cast on each one.
        for (const int v : values)
            block.append (&v, 1);  // little-endian: the low byte
        return block;
    };
    // The screen size in this header is 1 x 1, unlike the frame's below, so a reader that stopped
    // here would give the wrong answer. The low bits of 0x81 are 1, which means 2^(1+1) = 4
    // palette colours of 3 bytes: the 12 bytes added next.
    juce::MemoryBlock gifWithExtension = bytes ({ 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0 });
    gifWithExtension.append (juce::MemoryBlock (12).getData(), 12);  // a palette of 4 colours
    // An extension of 8 bytes: its mark and kind, a block length of 4, four data bytes and a
    // closing 0. The reader has to step over it by that length to reach the frame.
    gifWithExtension.append (bytes ({ '!', 0xf9, 4, 1, 0, 0, 0, 0 }).getData(), 8);
    // The frame follows its ',' with left and top, both 0, then the size, low byte first: 0x10
    // 0x27 is 0x2710 = 10000 wide and 0x20 0x4e is 0x4e20 = 20000 high.
    gifWithExtension.append (bytes ({ ',', 0, 0, 0, 0, 0x10, 0x27, 0x20, 0x4e, 0 }).getData(), 10);
    // In the JPEG rows the height comes before the width, so 0, 2, 0, 3 is 3 wide and 2 high, and
    // 0xff 0xdc is 65500. The APP0 length of 4 counts its own two bytes, leaving two to skip. The
    // PNG width 0xffffffff is expected as the largest int, not as -1. The cut PNG ends after 8 + 4
    // + 4 + 4 = 20 bytes, just behind its width, so the height is missing.
    const struct
    {
        const char* name;
        juce::MemoryBlock data;
        bool known;
        int width, height;
    } cases[] = {
        { "PNG", png (640, 480, juce::MemoryBlock (481)), true, 640, 480 },
        { "PNG beyond int", png (0xffffffffu, 3, {}), true, std::numeric_limits<int>::max(), 3 },
        { "JPEG after an APP0 segment", bytes ({ 0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, 0xff, 0xdc, 0xff, 0xdc, 3 }),
          true, 65500, 65500 },
        { "progressive JPEG", bytes ({ 0xff, 0xd8, 0xff, 0xc2, 0, 11, 8, 0, 2, 0, 3, 1 }), true, 3, 2 },
        { "JPEG whose scan comes first", bytes ({ 0xff, 0xd8, 0xff, 0xda, 0, 2, 0xff, 0xc0, 0, 11, 8, 0, 2, 0, 3, 1 }), false, 0, 0 },
        { "GIF: its first frame, past an extension", gifWithExtension, true, 10000, 20000 },
        { "text", juce::MemoryBlock ("not a picture", 13), false, 0, 0 },
        { "a cut PNG", juce::MemoryBlock (png (640, 480, {}).getData(), 20), false, 0, 0 },
        { "nothing", {}, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        int width = 0, height = 0;
        EXPECT_EQ (Screenshot::readSize (c.data.getData(), c.data.getSize(), width, height), c.known) << c.name;
        // For unknown data the test asks for the false result alone and says nothing about what
        // width and height then hold.
        if (c.known)
        {
            EXPECT_EQ (width, c.width) << c.name;
            EXPECT_EQ (height, c.height) << c.name;
        }
    }

    // The framework agrees on a real picture.
    juce::Image picture (juce::Image::RGB, 40, 30, true);
    // 40 and 30 differ, so a reader that swapped width and height would fail for either format.
    juce::PNGImageFormat pngFormat;
    juce::JPEGImageFormat jpegFormat;
    for (juce::ImageFileFormat* format : { static_cast<juce::ImageFileFormat*> (&pngFormat), static_cast<juce::ImageFileFormat*> (&jpegFormat) })
    {
        juce::MemoryOutputStream out;
        ASSERT_TRUE (format->writeImageToStream (picture, out));
        int width = 0, height = 0;
        EXPECT_TRUE (Screenshot::readSize (out.getData(), out.getDataSize(), width, height)) << format->getFormatName();
        EXPECT_EQ (width, 40) << format->getFormatName();
        EXPECT_EQ (height, 30) << format->getFormatName();
    }
}

// Game folders come from anywhere. A picture that declares more pixels than the machine has
// memory, or a named pipe in place of a file, must cost the launcher neither its life nor its
// start.
TEST (GameDiscovery, HostileGameFoldersAreListedWithoutCrashingOrHanging)
{
    // Four folders, each with one bundle: a picture with a huge declared size, a pipe as the
    // picture, a pipe as the metadata, and an ordinary game that has to come through unharmed
    // beside them.
    GameFolders folders;
    folders.addGame ("Huge", "Huge\nH. Uge\nIts picture is a bomb.", false, { "Huge.app" });
    // A million pixels square: some 4 TB decoded, a hundred bytes on disk.
    folders.root().getChildFile ("Huge/screenshot.png").replaceWithData (png (1000000, 1000000, juce::MemoryBlock (1024)).getData(),
                                                                         png (1000000, 1000000, juce::MemoryBlock (1024)).getSize());
    folders.addGame ("PipedPicture", "Piped\nP.\nIts picture is a pipe.", false, { "PipedPicture.app" });
    ASSERT_EQ (mkfifo (folders.root().getChildFile ("PipedPicture/screenshot.png").getFullPathName().toRawUTF8(), 0600), 0);
    // Without a metadata text addGame leaves metadata.txt out, so the name is free for mkfifo,
    // which fails when the path already exists.
    folders.addGame ("PipedText", std::nullopt, true, { "PipedText.app" });
    ASSERT_EQ (mkfifo (folders.root().getChildFile ("PipedText/metadata.txt").getFullPathName().toRawUTF8(), 0600), 0);
    folders.addGame ("Fine", "Fine\nF. Ine\nAll in order.", true, { "Fine.app" });

    // Declared before the future, because the other thread writes to it by reference and must have
    // ended before it goes away.
    GameDiscovery::Warnings warnings;
    // Discovery runs on a second thread because opening a pipe for reading can block until a
    // writer comes. On the test's own thread that would hang the whole run instead of failing one
    // test.
    auto finding = std::async (std::launch::async, [&] { return GameDiscovery::findGames (folders.root(), warnings); });
    // The outcome is noted before the loop below frees any stuck read; asking later would find the
    // future ready in either case.
    const bool finished = finding.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    // Past the bound, let each read stuck on a pipe go in turn (a writer that opens and closes
    // gives it an end of file), so that the test ends.
    while (finding.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
        for (const auto* pipe : { "PipedPicture/screenshot.png", "PipedText/metadata.txt" })
            ::close (::open (folders.root().getChildFile (pipe).getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
    // Fetched before the assertion on finished, so that the thread is through with folders and
    // warnings even when the test then stops early.
    const auto games = finding.get();
    ASSERT_TRUE (finished) << "discovery waited on a pipe";

    ASSERT_EQ (games.size(), 4u);
    // Looks a game up by its bundle's name, since the order of the list depends on the file
    // system. A null result means the game was not listed, hence the ASSERT_NE before a pointer is
    // used.
    const auto find = [&] (const juce::String& bundle) -> const MainContentComponent::GameDetails*
    {
        for (const auto& game : games)
            if (game.file.getFileName() == bundle)
                return &game;
        return nullptr;
    };
    // An oversized picture costs the game its screenshot but not its texts: the name still comes
    // from metadata.txt, while screenshotFile is left as an empty File.
    const auto* huge = find ("Huge.app");
    ASSERT_NE (huge, nullptr);
    EXPECT_EQ (huge->name, "Huge");
    EXPECT_EQ (huge->screenshotFile, juce::File());
    // A pipe is no file: listed as "???", as a missing file is.
    for (const auto* bundle : { "PipedPicture.app", "PipedText.app" })
    {
        const auto* game = find (bundle);
        ASSERT_NE (game, nullptr) << bundle;
        EXPECT_EQ (game->authors, "???") << bundle;
        EXPECT_EQ (game->screenshotFile, juce::File()) << bundle;
    }
    ASSERT_NE (find ("Fine.app"), nullptr);
    EXPECT_EQ (find ("Fine.app")->authors, "F. Ine");
    juce::String problem;
    EXPECT_TRUE (Screenshot::load (find ("Fine.app")->screenshotFile, problem).isValid());

    // Warnings come in folder order, which differs between file systems, so they are sorted before
    // the comparison with a fixed list.
    auto lines = warnings.lines();
    lines.sort (false);
    EXPECT_EQ (lines, juce::StringArray ({ "Could not find metadata.txt/screenshot.png for PipedPicture.app",
                                              "Could not find metadata.txt/screenshot.png for PipedText.app",
                                              "Could not show screenshot.png for Huge.app: it is 1000000 x 1000000 pixels, too large to show" }));
}

// The first line break ends the name, the second ends the authors, and the rest is the description
// with its own breaks kept. With fewer breaks the last piece is the description: "Name\nJust a
// description" has no authors, and a single line is description alone. Carriage returns are
// dropped wherever they stand, even inside a word, so "Na\rme" becomes "Name".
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

// What makes a folder a game is a sub-folder ending in ".app"; the metadata and the picture only
// decide how it is shown. Folders that miss one of the two files, that hold a broken picture or
// whose name starts with a dot therefore still count, which makes five games here.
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

    GameDiscovery::Warnings warnings;
    const auto games = GameDiscovery::findGames (folders.root(), warnings);

    // The names that should be found, in no particular order; the loop below puts them into the
    // order the system lists them.
    const juce::StringArray gameFolders { "Full", ".Hidden", "NoMetadata", "NoScreenshot", "BadScreenshot" };
    juce::StringArray expectedOrder;
    for (const auto& name : listedFolders (folders.root()))
        if (gameFolders.contains (name))
            expectedOrder.add (name);
    ASSERT_EQ (games.size(), 5u);
    // Holds the folder names at the same indexes as games, so it serves both for the order check
    // and for the lookup in find.
    juce::StringArray order;
    for (const auto& game : games)
        order.add (game.file.getParentDirectory().getFileName());
    EXPECT_EQ (order, expectedOrder);

    // The folder asked for must be in order: indexOf gives -1 for an unknown name, which is no
    // index into games.
    const auto find = [&] (const juce::String& folder) -> const MainContentComponent::GameDetails&
    {
        return games[static_cast<size_t> (order.indexOf (folder))];
    };
    const auto& full = find ("Full");
    EXPECT_EQ (full.name, "Full Game");
    EXPECT_EQ (full.authors, "Ann Author");
    EXPECT_EQ (full.description, "It is a game.\n");
    EXPECT_EQ (full.file, folders.root().getChildFile ("Full/Full.app"));
    EXPECT_EQ (full.screenshotFile, folders.root().getChildFile ("Full/screenshot.png"));
    // Discovery hands out the path of the picture, and decoding is a separate call. The size and
    // the orange pixel match what addGame writes, and PNG keeps colours exactly.
    juce::String fullProblem;
    const auto fullPicture = Screenshot::load (full.screenshotFile, fullProblem);
    EXPECT_EQ (fullPicture.getWidth(), 32);
    EXPECT_EQ (fullPicture.getPixelAt (3, 3), juce::Colours::orange);

    EXPECT_EQ (find (".Hidden").name, "Hidden Game");

    // Without both files: listed under the bundle's name, with a warning naming the bundle.
    for (const auto& [folder, name] : { std::pair ("NoMetadata", "Bare"), std::pair ("NoScreenshot", "Plain") })
    {
        const auto& bare = find (folder);
        // The name is the bundle's without ".app", not the folder's: "NoMetadata" holds Bare.app
        // and is listed as "Bare".
        EXPECT_EQ (bare.name, name);
        EXPECT_EQ (bare.authors, "???");
        EXPECT_EQ (bare.description, "???");
        EXPECT_EQ (bare.screenshotFile, juce::File());
    }
    // Two warnings for five games: BadScreenshot has both files, and that its picture cannot be
    // decoded does not show up at this stage.
    auto lines = warnings.lines();
    lines.sort (false);
    EXPECT_EQ (lines, juce::StringArray ({ "Could not find metadata.txt/screenshot.png for Bare.app",
                                              "Could not find metadata.txt/screenshot.png for Plain.app" }));

    const auto& bad = find ("BadScreenshot");
    EXPECT_EQ (bad.name, "Bad Picture");
    juce::String problem;
    EXPECT_FALSE (Screenshot::load (bad.screenshotFile, problem).isValid());
    // A file that is no picture gives an invalid image and no message, unlike one refused for its
    // size, which says why.
    EXPECT_EQ (problem, "");
}

// With several bundles in one folder the choice follows the system's listing, not the alphabet.
// The names are made in the order Zeta, Alpha, Mid, so neither sorting nor creation order can be
// relied on, and the expected one is read with listedFolders.
TEST (GameDiscovery, TakesTheBundleListedFirst)
{
    GameFolders folders;
    const auto game = folders.addGame ("Two", "Two\nT.\nTwo bundles.", true, { "Zeta.app", "Alpha.app", "Mid.app" });
    GameDiscovery::Warnings warnings;
    const auto games = GameDiscovery::findGames (folders.root(), warnings);
    ASSERT_EQ (games.size(), 1u);
    EXPECT_EQ (games[0].file, game.getChildFile (listedFolders (game, ".app")[0]));

    // The "???" entry is named after that same bundle.
    game.getChildFile ("metadata.txt").deleteFile();
    // The same folder is searched again after metadata.txt is gone. The expected name is listed
    // afresh as well, rather than reused from before the deletion.
    const auto bare = GameDiscovery::findGames (folders.root(), warnings);
    ASSERT_EQ (bare.size(), 1u);
    EXPECT_EQ (bare[0].name, listedFolders (game, ".app")[0].upToLastOccurrenceOf (".app", false, false));
}

// Megabytes of metadata held the window for seconds at every click on the game; only the start
// is read, never cutting a character in two.
TEST (GameDiscovery, OnlyTheStartOfAVeryLongMetadataIsRead)
{
    // The limit is 65536 bytes and head takes 12 of them, so filler is 65536 - 12 - 1 = 65523
    // long. Head and filler together are 65535 bytes, which leaves room for exactly one more.
    const std::string head = "Long\nL. Ong\n";
    const std::string filler (GameDiscovery::maxMetadataBytes - head.size() - 1, 'x');
    // The first text fills the limit with "y" and is not cut. In the second the two bytes of an
    // accented letter are numbers 65536 and 65537, so the whole letter is dropped. The third is
    // one filler byte shorter: the letter ends on byte 65536 and stays, while "zz" is cut.
    const struct
    {
        const char* what;
        std::string text;
        std::string description;
        bool warned;
    } cases[] = {
        { "exactly the limit", head + filler + "y", filler + "y", false },
        { "a character across the limit", head + filler + "\xc3\xa9" + std::string (1 << 20, 'z'), filler, true },
        { "the limit on a character's end", head + filler.substr (1) + "\xc3\xa9" + "zz", filler.substr (1) + "\xc3\xa9", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GameFolders folders;
        folders.addGame ("Long", std::nullopt, true, { "Long.app" });
        // Written as raw bytes, since the cases depend on exact byte counts and on where a
        // character is split.
        ASSERT_TRUE (folders.root().getChildFile ("Long/metadata.txt").replaceWithData (c.text.data(), c.text.size()));
        GameDiscovery::Warnings warnings;
        const auto games = GameDiscovery::findGames (folders.root(), warnings);
        ASSERT_EQ (games.size(), 1u);
        EXPECT_EQ (games[0].name, "Long");
        EXPECT_EQ (games[0].authors, "L. Ong");
        // Compared as UTF-8 bytes, so half a character left at the end would show up as a
        // difference.
        EXPECT_EQ (games[0].description.toStdString(), c.description);
        EXPECT_EQ (warnings.lines().size(), c.warned ? 1 : 0);
        if (c.warned)
        {
            EXPECT_EQ (warnings.others[0], "metadata.txt for Long.app is longer than 65536 bytes: only its start is shown");
        }
    }
}

// The mark is the three bytes ef bb bf in front of the name. Left in place it would become an
// invisible first character, and the name would no longer equal "Marked".
TEST (GameDiscovery, ReadsMetadataWrittenWithAByteOrderMark)
{
    GameFolders folders;
    folders.addGame ("Marked", std::nullopt, true, { "Marked.app" });
    const char text[] = "\xef\xbb\xbf" "Marked\r\nM. Arker\r\nUTF-8 \xc3\xa9t\xc3\xa9";
    // The size is one less than the array's, so the string's closing zero does not end up in the
    // file.
    folders.root().getChildFile ("Marked/metadata.txt").replaceWithData (text, sizeof (text) - 1);

    GameDiscovery::Warnings warnings;
    const auto games = GameDiscovery::findGames (folders.root(), warnings);
    ASSERT_EQ (games.size(), 1u);
    EXPECT_EQ (games[0].name, "Marked");
    EXPECT_EQ (games[0].description, juce::String::fromUTF8 ("UTF-8 \xc3\xa9t\xc3\xa9"));
}

// The window is built before any game folder is read, and the list fills in on the message
// thread. Whatever went wrong in them comes in one box: three hundred folders without metadata
// opened three hundred boxes.
TEST (GameDiscovery, TheListFillsInAfterTheWindowWithOneMessageForAllItsFolders)
{
    GameFolders folders;
    folders.addGame ("Full", "Full\nF.\nFine.", true, { "Full.app" });
    folders.addGame ("Oversized", "Oversized\nO.\nIts picture is 20000 pixels square.", false, { "Oversized.app" });
    // The header declares 20000 x 20000 pixels over 4096 bytes of image data, so the file is small
    // and what counts against it is its declared size.
    const auto bomb = png (20000, 20000, juce::MemoryBlock (4096));
    folders.root().getChildFile ("Oversized/screenshot.png").replaceWithData (bomb.getData(), bomb.getSize());
    constexpr int bare = 300;
    for (int i = 0; i < bare; ++i)
        folders.addGame ("Bare" + juce::String (i), std::nullopt, false, { "Bare" + juce::String (i) + ".app" });
    // A folder without a bundle is not a game and causes no warning. The total stays at 300 bare
    // games plus Full and Oversized, 302 in all.
    folders.addGame ("Nothing", std::nullopt, false, {});

    MainContentComponent content (folders.root());
    auto* tabs = dynamic_cast<juce::TabbedComponent*> (content.getChildComponent (0));
    ASSERT_NE (tabs, nullptr);
    auto* panel = dynamic_cast<GameListPanel*> (tabs->getTabContentComponent (0));
    ASSERT_NE (panel, nullptr);
    // Built, and nothing read into it yet: the folders are read apart from the message thread.
    EXPECT_TRUE (content.isFindingGames());
    // The list fills in on the message thread, which this test occupies, so it cannot change
    // between these checks and the waitForGames below.
    EXPECT_TRUE (content.getGames().empty());

    ASSERT_TRUE (waitForGames (content));
    ASSERT_EQ (content.getGames().size(), static_cast<size_t> (bare + 2));
    EXPECT_EQ (panel->getNumRows(), bare + 2);
    const auto messages = alertMessages ("Error loading metadata");
    ASSERT_EQ (messages.size(), 1) << messages.joinIntoString ("\n---\n");
    const auto& message = messages[0];
    // The message counts all 300 bare games but names a few: "and 290 more" leaves 10 written out.
    // The refused picture is reported in the same box.
    EXPECT_TRUE (message.startsWith ("Could not find metadata.txt/screenshot.png for 300 games: ")) << message;
    EXPECT_TRUE (message.contains (" and 290 more. They are listed as \"???\".")) << message;
    EXPECT_TRUE (message.contains ("Could not show screenshot.png for Oversized.app: it is 20000 x 20000 pixels, too large to show"))
        << message;
    // Closed here so that the last check of this test, that an empty folder raises no such box,
    // does not see this one.
    closeAlertWindows();

    // Every folder with a bundle is there, each once.
    juce::StringArray bundles;
    // Names go in without repeats, so a game listed twice in place of another would make this
    // count smaller than the 302 rows.
    for (const auto& game : content.getGames())
        bundles.addIfNotAlreadyThere (game.file.getFileName());
    EXPECT_EQ (bundles.size(), bare + 2);
    EXPECT_TRUE (bundles.contains ("Bare0.app") && bundles.contains ("Bare299.app") && bundles.contains ("Oversized.app"));

    // The oversized picture is never decoded; the others only when their game is clicked.
    EXPECT_EQ (panel->getScreenshots().getDecodes(), 0);
    const auto now = juce::Time::getCurrentTime();
    // A hand-made single click on the panel, so cellClicked can be called for any row without a
    // real mouse.
    const juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                  juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                  juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                  juce::MouseInputSource::defaultTiltY, panel, panel, now, {}, now, 1, false);
    // Clicking through every row costs one decode, that of Full: the bare games have no screenshot
    // file, and Oversized was left without one by discovery.
    for (int row = 0; row < bare + 2; ++row)
        panel->cellClicked (row, 1, click);
    EXPECT_EQ (panel->getScreenshots().getDecodes(), 1);
    EXPECT_FALSE (panel->getCurrentScreenshot().isValid());

    // A folder with nothing in it still has to finish: isFindingGames turns false, the list stays
    // empty and no message appears.
    GameFolders empty;
    MainContentComponent none (empty.root());
    ASSERT_TRUE (waitForGames (none));
    EXPECT_TRUE (none.getGames().empty());
    EXPECT_TRUE (alertMessages ("Error loading metadata").isEmpty());
}

// What the page shows is decoded once, scaled down to its square, and only a few are kept.
TEST (GameDiscovery, ScreenshotsAreDecodedWhenShownScaledDownAndFewAreKept)
{
    const auto lantern = juce::File (LAUNCHER_FIXTURES_DIR).getChildFile ("games/Lantern/screenshot.png");
    juce::String problem;
    // The factor is 128 / 160 = 0.8, the smaller of the two sides' factors, so the height becomes
    // 100 * 0.8 = 80 and the proportions are kept.
    const auto within = Screenshot::loadWithin (lantern, 128, 128, problem);
    EXPECT_EQ (within.getWidth(), 128);  // 160 x 100 as it is on disk
    EXPECT_EQ (within.getHeight(), 80);
    // Point (64, 40) of the scaled picture is (80, 50) of the full one, the centre of both.
    EXPECT_EQ (within.getPixelAt (64, 40), Screenshot::load (lantern, problem).getPixelAt (80, 50));
    EXPECT_EQ (Screenshot::loadWithin (lantern, 400, 400, problem).getWidth(), 160);  // never enlarged

    GameFolders folders;
    juce::Array<juce::File> files;
    // The pictures look alike, but each has a path of its own, so they count as four different
    // files.
    for (int i = 0; i < 4; ++i)
        files.add (folders.addGame ("Game" + juce::String (i), "G\nA.\nD.", true, { "Game.app" }).getChildFile ("screenshot.png"));
    Screenshot::RecentlyShown recent (2);
    for (int i : { 0, 1, 0, 2, 0, 1 })
        EXPECT_TRUE (recent.get (files[i], 128).isValid()) << i;
    // 0, 1 and 2 decoded; 0 kept by its use; 1 pushed out by 2, so decoded again.
    EXPECT_EQ (recent.getDecodes(), 4);
    EXPECT_EQ (recent.size(), 2u);
    // Nothing to show decodes nothing.
    EXPECT_FALSE (recent.get (juce::File(), 128).isValid());
    EXPECT_EQ (recent.getDecodes(), 4);

    // A file larger than any screenshot is not read, whatever it says it is.
    const auto large = folders.root().getChildFile ("Game3/screenshot.png");
    // Stretches a good PNG to 16777216 + 1 bytes without writing the data. Its header remains
    // valid, so the refusal can come from nothing but the file's length.
    ASSERT_EQ (::truncate (large.getFullPathName().toRawUTF8(), Screenshot::maxFileBytes + 1), 0);
    EXPECT_FALSE (Screenshot::load (large, problem).isValid());
    EXPECT_EQ (problem, "it is 16777217 bytes, larger than the 16 MB a screenshot may have");
}
