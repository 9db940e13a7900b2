// The installed tree: cmake --install of this build folder into a temporary prefix (no rebuild,
// so it takes a moment), checked file by file, and the installed launcher started by name from
// another folder, where it must still find the games installed beside it.
#include "games/GameDiscovery.h"
#include "games/Screenshot.h"

#include "GameFolders.h"
#include "RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace
{
    /** The files below folder, by path relative to it. */
    juce::StringArray filesBelow (const juce::File& folder)
    {
        juce::StringArray paths;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            paths.add (entry.getFile().getRelativePathFrom (folder));
        paths.sort (false);
        return paths;
    }

    bool isExecutable (const juce::File& file)
    {
        return access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
    }

    /** The program a desktop entry's Exec line names: one quoted word, escaped as such lines are. */
    juce::String execPath (const juce::String& entry)
    {
        juce::String value;
        for (const auto& line : juce::StringArray::fromLines (entry))
            if (line.startsWith ("Exec="))
                value = line.fromFirstOccurrenceOf ("Exec=", false, false);
        value = value.replace ("\\\\", "\\").replace ("%%", "%");
        if (value.startsWithChar ('"') && value.endsWithChar ('"'))
            value = value.substring (1, value.length() - 1);
        juce::String path;
        for (int i = 0; i < value.length(); ++i)
            path += juce::String::charToString (value[i] == '\\' && i + 1 < value.length() ? value[++i] : value[i]);
        return path;
    }

    struct Installed
    {
        Installed()
        {
            const auto code = runCommand ({ CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.getFullPathName() }, &log);
            installedOk = code == 0;
        }

        ~Installed()
        {
            root.deleteRecursively();
        }

        // A prefix with a space and a dollar sign, which the desktop entry must quote.
        juce::File root = juce::File::createTempFile ("install");
        juce::File prefix = root.getChildFile ("my $prefix");
        juce::String log;
        bool installedOk = false;
    };
}

TEST (Install, PutsTheLauncherBesideTheGameWithALinkADesktopEntryAndIcons)
{
    Installed installed;
    ASSERT_TRUE (installed.installedOk) << installed.log;
    const auto& prefix = installed.prefix;
    const auto home = prefix.getChildFile ("lib/quintrel");

    const auto launcher = home.getChildFile ("VARDENLauncher");
    EXPECT_TRUE (launcher.existsAsFile());
    EXPECT_TRUE (isExecutable (launcher));
    const auto link = prefix.getChildFile ("bin/VARDENLauncher");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getLinkedTarget(), launcher);

    // The game's folder as the build left it, executables still executable.
    const auto built = juce::File (BUILD_DIR).getChildFile ("bin/Blimmer");
    const auto copied = home.getChildFile ("Blimmer");
    ASSERT_TRUE (built.isDirectory());
    EXPECT_EQ (filesBelow (copied), filesBelow (built));
    for (const auto& path : filesBelow (built))
    {
        EXPECT_EQ (copied.getChildFile (path).getSize(), built.getChildFile (path).getSize()) << path;
        EXPECT_EQ (isExecutable (copied.getChildFile (path)), isExecutable (built.getChildFile (path))) << path;
    }
    GameDiscovery::Warnings builtWarnings;
    GameDiscovery::Warnings installedWarnings;
    const auto builtGames = GameDiscovery::findGames (built.getParentDirectory(), builtWarnings);
    const auto installedGames = GameDiscovery::findGames (home, installedWarnings);
    ASSERT_EQ (installedGames.size(), builtGames.size());
    for (size_t i = 0; i < builtGames.size(); ++i)
    {
        EXPECT_EQ (installedGames[i].name, builtGames[i].name);
        EXPECT_EQ (installedGames[i].file.getRelativePathFrom (home), builtGames[i].file.getRelativePathFrom (built.getParentDirectory()));
        juce::String problem;
        EXPECT_EQ (Screenshot::load (installedGames[i].screenshotFile, problem).isValid(),
                   Screenshot::load (builtGames[i].screenshotFile, problem).isValid());
    }

    const auto entry = prefix.getChildFile ("share/applications/VARDENLauncher.desktop").loadFileAsString();
    EXPECT_TRUE (entry.startsWith ("[Desktop Entry]\n"));
    EXPECT_TRUE (entry.contains ("\nIcon=VARDENLauncher\n"));
    EXPECT_TRUE (entry.contains ("\nType=Application\n"));
    EXPECT_TRUE (entry.contains ("\nTryExec=VARDENLauncher\n")) << entry;
    EXPECT_EQ (execPath (entry), "VARDENLauncher") << entry;
    const auto comment = entry.fromFirstOccurrenceOf ("\nComment=", false, false).upToFirstOccurrenceOf ("\n", false, false);
    for (const auto* does : { "UDP", "TCP", "multicast", "broadcast", "record", "replay" })
        EXPECT_TRUE (comment.contains (does)) << "the entry's comment does not say \"" << does << "\": " << comment;
    // The fonts built into the launcher come with their licence.
    EXPECT_TRUE (home.getChildFile ("DejaVu-fonts-licence.txt").loadFileAsString().contains ("Bitstream Vera"));
    for (const int size : { 16, 256, 512 })
    {
        const auto icon = juce::ImageFileFormat::loadFrom (
            prefix.getChildFile ("share/icons/hicolor/" + juce::String (size) + "x" + juce::String (size) + "/apps/VARDENLauncher.png"));
        EXPECT_EQ (icon.getWidth(), size);
        EXPECT_EQ (icon.getHeight(), size);
    }
}

// The tree moved as a whole: its desktop entry's program, looked up as a desktop does (on the PATH,
// with the moved tree's bin/ on it), is the moved launcher, and it runs.
TEST (Install, TheDesktopEntryStartsTheLauncherOnceTheTreeHasMoved)
{
    Installed installed;
    ASSERT_TRUE (installed.installedOk) << installed.log;
    const auto moved = installed.root.getChildFile ("moved elsewhere");
    ASSERT_TRUE (installed.prefix.moveFileTo (moved));
    const auto entry = moved.getChildFile ("share/applications/VARDENLauncher.desktop").loadFileAsString();

    const auto program = execPath (entry);
    ASSERT_TRUE (program.isNotEmpty()) << entry;
    juce::File found (program.containsChar ('/') ? program : juce::String());
    if (! program.containsChar ('/'))
        for (const auto& folder : std::initializer_list<juce::String> { moved.getChildFile ("bin").getFullPathName(), "/usr/bin", "/bin" })
            if (const auto candidate = juce::File (folder).getChildFile (program); isExecutable (candidate))
            {
                found = candidate;
                break;
            }
    ASSERT_TRUE (found.existsAsFile()) << "the entry's program " << program << " is not there after the move";
    EXPECT_EQ (found.getLinkedTarget(), moved.getChildFile ("lib/quintrel/VARDENLauncher"));
    juce::String version;
    EXPECT_EQ (runCommand ({ found.getFullPathName(), "--version" }, &version), 0) << version;
    EXPECT_TRUE (version.startsWith ("VARDENLauncher ")) << version;
}

TEST (Install, TheInstalledLauncherStartedByNameFindsTheGamesBesideIt)
{
    Installed installed;
    ASSERT_TRUE (installed.installedOk) << installed.log;
    // A game folder without metadata makes the launcher say so in a window of its own: the sign
    // that it looked in the right folder.
    installed.prefix.getChildFile ("lib/quintrel/Unlabelled/Unlabelled.app").createDirectory();

    // Found on the PATH and started from another folder, as a desktop or a shell would.
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const auto oldFolder = juce::File::getCurrentWorkingDirectory();
    setenv ("PATH", (installed.prefix.getChildFile ("bin").getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    juce::File ("/").setAsCurrentWorkingDirectory();
    juce::ChildProcess launcher;
    const bool started = launcher.start (juce::StringArray ("VARDENLauncher"), 0);
    setenv ("PATH", oldPath.toRawUTF8(), 1);
    oldFolder.setAsCurrentWorkingDirectory();
    ASSERT_TRUE (started);

    // Only the windows of the launcher this test started count: under a parallel test run,
    // another test's launcher may show the same warning.
    const auto installedLauncher = installed.prefix.getChildFile ("lib/quintrel/VARDENLauncher");
    const auto launcherProcess = [&installedLauncher]
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            if (entry.getFile().getFileName().containsOnly ("0123456789")
                && entry.getFile().getChildFile ("exe").getLinkedTarget() == installedLauncher)
                return entry.getFile().getFileName();
        return juce::String();
    };
    // What the launcher does is waited for, step by step: its process, then its window, then the
    // warning once it has read the folders. The bound is for a launcher that never gets there
    // (a loaded machine starts it many times slower than an idle one), not a guess at how long
    // it takes; each wait ends as soon as its step is seen, and at once if the launcher ends.
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    const auto waitFor = [&] (const std::function<bool()>& step)
    {
        while (launcher.isRunning() && juce::Time::getMillisecondCounter() < deadline)
        {
            if (step())
                return true;
            juce::Thread::sleep (50);
        }
        return step();
    };
    juce::String pid;
    const auto hasWindow = [&pid] (const char* name, bool visible)
    {
        juce::StringArray search { "xdotool", "search" };
        if (visible)
            search.add ("--onlyvisible");
        search.addArray ({ "--pid", pid, "--name", name });
        juce::String found;
        return runCommand (search, &found) == 0 && found.trim().isNotEmpty();
    };
    const bool running = waitFor ([&] { return (pid = launcherProcess()).isNotEmpty(); });
    const bool shown = running && waitFor ([&] { return hasWindow ("^VARDEN Launcher$", true); });
    const bool warned = shown && waitFor ([&] { return hasWindow ("^Error loading metadata$", false); });
    launcher.kill();
    launcher.waitForProcessToFinish (5000);
    EXPECT_TRUE (running) << "the installed launcher did not start";
    EXPECT_TRUE (shown) << "the installed launcher's window did not appear";
    EXPECT_TRUE (warned) << "the installed launcher did not find the game folders beside it";
}
