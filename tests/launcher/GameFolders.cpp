/*
 * Makes temporary game folders on disk and observes the processes started from them. The
 * constructor creates a root folder that belongs to the object, addGame fills it, and the
 * destructor deletes it with its contents, so paths handed out are good only while the object
 * lives. installProbe and installScript put an executable into a bundle addGame has already made.
 * After a launch, waitForProbe reads the report left in the game folder, while countZombieChildren
 * and parentOf look at /proc through readStat.
 */
#include "GameFolders.h"

#include <unistd.h>

GameFolders::GameFolders()
    : folder (juce::File::createTempFile ("games"))
{
    // createTempFile only picks an unused name; nothing exists on disk until this call.
    folder.createDirectory();
}

GameFolders::~GameFolders()
{
    folder.deleteRecursively();
}

juce::File GameFolders::addGame (const juce::String& folderName, std::optional<juce::String> metadata,
                                 bool screenshot, const juce::StringArray& bundles)
{
    const auto game = folder.getChildFile (folderName);
    game.createDirectory();
    // The null line ending leaves "\r\n" and "\n" as the test wrote them, and no byte order mark
    // is added.
    if (metadata)
        game.getChildFile ("metadata.txt").replaceWithText (*metadata, false, false, nullptr);
    if (screenshot)
    {
        juce::Image picture (juce::Image::RGB, 32, 16, true);
        picture.clear (picture.getBounds(), juce::Colours::orange);
        juce::FileOutputStream out (game.getChildFile ("screenshot.png"));
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }
    // Bundles start out as empty folders, so a launch fails until an executable is installed.
    for (const auto& bundle : bundles)
        game.getChildFile (bundle).createDirectory();
    return game;
}

void GameFolders::installProbe (const juce::File& bundle)
{
    // The executable is named after its bundle: Probe.app holds "Probe".
    const auto executable = bundle.getChildFile (bundle.getFileNameWithoutExtension());
    juce::File (LAUNCH_PROBE_PATH).copyFileTo (executable);
    executable.setExecutePermission (true);
}

void GameFolders::installScript (const juce::File& bundle, const juce::String& text)
{
    const auto executable = bundle.getChildFile (bundle.getFileNameWithoutExtension());
    // Line endings are forced to "\n", since a "\r" after "#!/bin/sh" would become part of the
    // interpreter's name.
    executable.replaceWithText ("#!/bin/sh\n" + text + "\n", false, false, "\n");
    executable.setExecutePermission (true);
}

std::optional<ProbeReport> waitForProbe (const juce::File& gameFolder, int timeoutMs)
{
    // The probe renames its report into place once it is complete.
    const auto reportFile = gameFolder.getChildFile ("probe-report");
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! reportFile.existsAsFile())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return std::nullopt;
        juce::Thread::sleep (5);
    }

    juce::MemoryBlock bytes;
    reportFile.loadFileAsData (bytes);
    juce::StringArray fields;
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t start = 0;
    // Each field ends with a zero byte; a last piece without one is ignored.
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (data[i] == '\0')
        {
            fields.add (juce::String::fromUTF8 (data + start, static_cast<int> (i - start)));
            start = i + 1;
        }
    if (fields.size() < 3)
        return std::nullopt;

    ProbeReport report;
    report.workingFolder = fields[0];
    report.pid = static_cast<pid_t> (fields[1].getIntValue());
    report.inheritedDescriptors = fields[2].getIntValue();
    for (int i = 3; i < fields.size(); ++i)
        report.words.add (fields[i]);
    // Removed once read, so that the next wait in this folder sees the next launch and not this
    // one.
    reportFile.deleteFile();
    return report;
}

namespace
{
    /** State and parent from /proc/<pid>/stat; the command name in brackets may hold anything. */
    bool readStat (const juce::File& statFile, char& state, pid_t& parent)
    {
        const auto stat = statFile.loadFileAsString();
        // The last bracket is the one that counts, as the command name may contain ")" itself.
        const int close = stat.lastIndexOfChar (')');
        if (close < 0)
            return false;
        // The text starts with a space, so token 0 is empty: " S 1 ..." gives the state "S" at 1
        // and the parent 1 at 2.
        const auto rest = juce::StringArray::fromTokens (stat.substring (close + 1), " ", "");
        if (rest.size() < 3 || rest[1].isEmpty())
            return false;
        state = static_cast<char> (rest[1][0]);
        parent = static_cast<pid_t> (rest[2].getIntValue());
        return true;
    }
}

int countZombieChildren()
{
    int zombies = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        char state = 0;
        pid_t parent = 0;
        // Folders with digits for a name are processes. One that ends during the walk has no stat
        // to read and is skipped.
        if (entry.getFile().getFileName().containsOnly ("0123456789")
            && readStat (entry.getFile().getChildFile ("stat"), state, parent)
            && parent == getpid() && state == 'Z')
            ++zombies;
    }
    return zombies;
}

pid_t parentOf (pid_t pid)
{
    char state = 0;
    pid_t parent = 0;
    // A zombie still has a stat entry but no longer runs, so it counts as gone.
    if (! readStat (juce::File ("/proc/" + juce::String (pid) + "/stat"), state, parent) || state == 'Z')
        return 0;
    return parent;
}
