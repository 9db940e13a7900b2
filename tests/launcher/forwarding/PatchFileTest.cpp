// Saved patches as files: what is written reads back the same, files that are not patches are
// refused with a message and leave the caller's patch alone, and a save cut short between
// writing and renaming leaves the old file whole.
#include "forwarding/patch/PatchFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // The values are picked to be hard to carry through XML: a name with quotes, an ampersand and
    // angle brackets that must be escaped, and one with a letter outside ASCII. Tests call this
    // again for the expected value instead of keeping a copy, so it must give the same patch on
    // each call.
    PatchFile::Patch samplePatch()
    {
        PatchFile::Patch patch;
        patch.listenPorts = { { "Blimmer", "7001" }, { "Name with \"quotes\" & <angles>", "10002" } };
        patch.sendPorts = { { "Blimmer", "127.0.0.1", "7000" }, { juce::CharPointer_UTF8 ("Gr\xc3\xbcn"), "stage.local", "5678" } };
        // One pair appears twice on purpose, so a save or load that merged, sorted or dropped
        // wires would fail the comparison. Later tests change wires 1, 2 and 3 by index, so at
        // least four must stay here.
        patch.wires = { { 0, 1 }, { 0, 0 }, { 0, 1 }, { 1, 0 } };
        return patch;
    }

    // Compares only names, addresses, ports and wire ends. Routes, mute, transports and the other
    // box settings are not looked at, so a test that depends on them has to compare them itself.
    void expectSame (const PatchFile::Patch& a, const PatchFile::Patch& b)
    {
        // The sizes are asserted, not just expected, because the loop indexes both vectors by the
        // size of the first. A failed ASSERT leaves only this helper: the calling test is marked
        // as failed but runs on.
        ASSERT_EQ (a.listenPorts.size(), b.listenPorts.size());
        for (size_t i = 0; i < a.listenPorts.size(); ++i)
        {
            EXPECT_EQ (a.listenPorts[i].name, b.listenPorts[i].name);
            EXPECT_EQ (a.listenPorts[i].port, b.listenPorts[i].port);
        }
        ASSERT_EQ (a.sendPorts.size(), b.sendPorts.size());
        for (size_t j = 0; j < a.sendPorts.size(); ++j)
        {
            EXPECT_EQ (a.sendPorts[j].name, b.sendPorts[j].name);
            EXPECT_EQ (a.sendPorts[j].address, b.sendPorts[j].address);
            EXPECT_EQ (a.sendPorts[j].port, b.sendPorts[j].port);
        }
        ASSERT_EQ (a.wires.size(), b.wires.size());
        for (size_t k = 0; k < a.wires.size(); ++k)
        {
            EXPECT_EQ (a.wires[k].listen, b.wires[k].listen) << k;
            EXPECT_EQ (a.wires[k].send, b.wires[k].send) << k;
        }
    }

    // Opens elements without closing any, so 3 levels give three opening tags in a row. The text
    // is therefore also malformed, yet the table below expects the message about nesting: the
    // depth must be what gets reported, not the missing closing tags.
    std::string deeplyNested (int levels)
    {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "<a>";
        return text;
    }

    // Closing tags with nothing to close. They are only used inside a document type declaration,
    // where a plain count of tags would go down by one for each of them.
    std::string closingTags (int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "</a>";
        return text;
    }

    /** Writes the bytes as they are; the framework's own call deletes a file given no bytes. */
    void writeBytes (const juce::File& file, const std::string& bytes)
    {
        // Truncating matters because one path is written again for each refused text: the tail of
        // a longer one must not survive behind a shorter one. Binary mode keeps line ends and zero
        // bytes as given. The stream closes on return, so the bytes are in the file before the
        // caller reads it.
        std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // One text that must not open. The text is a std::string because some entries are built by
    // code, and messagePart is looked for anywhere in the error without regard to case.
    struct Refused
    {
        const char* what;
        std::string text;
        const char* messagePart;
    };

    // Entries that are well-formed XML differ from a good patch in one point, so the expected
    // message shows which check caught it. The wire to a missing box, for instance, has send index
    // 1 where only index 0 exists, one past the end. The white space entry must be reported as
    // empty, not as damaged.
    const Refused refusedFiles[] = {
        { "empty", "", "empty" },
        { "only white space", "  \n\t\n", "empty" },
        { "not XML", "listen 7001 -> 127.0.0.1:7000\n", "damaged" },
        { "cut off in the middle", "<?xml version=\"1.0\"?>\n<VARDENPatch version=\"1\">\n  <ListenPort name=\"A\" po", "damaged" },
        { "another program's XML", "<QuintrelColourScheme><colour name=\"x\" value=\"ff000000\"/></QuintrelColourScheme>", "not a patch" },
        { "a listen port without a port", "<VARDENPatch><ListenPort name=\"A\"/></VARDENPatch>", "no port" },
        { "a send port without an address", "<VARDENPatch><SendPort name=\"A\" port=\"1\"/></VARDENPatch>", "no address" },
        { "a wire to a box that is not there",
          "<VARDENPatch><ListenPort name=\"A\" port=\"1\"/><SendPort name=\"B\" address=\"x\" port=\"2\"/><Wire listen=\"0\" send=\"1\"/></VARDENPatch>",
          "does not have" },
        { "a wire with a negative index",
          "<VARDENPatch><ListenPort name=\"A\" port=\"1\"/><SendPort name=\"B\" address=\"x\" port=\"2\"/><Wire listen=\"-1\" send=\"0\"/></VARDENPatch>",
          "which boxes" },
        { "a wire with a number too large for an int",
          "<VARDENPatch><ListenPort name=\"A\" port=\"1\"/><SendPort name=\"B\" address=\"x\" port=\"2\"/><Wire listen=\"99999999999\" send=\"0\"/></VARDENPatch>",
          "which boxes" },
        // The parser nests by recursion: this would overflow its stack.
        { "nested a hundred thousand levels", deeplyNested (100000), "nested" },
        // A patch never has a document type declaration, however harmless.
        { "a good patch behind a document type declaration",
          "<!DOCTYPE VARDENPatch [<!ENTITY n \"A\">]><VARDENPatch><ListenPort name=\"&n;\" port=\"1\"/></VARDENPatch>",
          "document type" },
        // Closing tags in the declaration's internal subset once took the depth count below zero,
        // and the parser then recursed through 200,000 real levels.
        { "closing tags hidden in a document type declaration",
          "<!DOCTYPE a [" + closingTags (200000) + "]>" + deeplyNested (200000), "document type" },
    };
}

TEST (PatchFileTest, WhatIsWrittenReadsBackTheSame)
{
    // The temporary file only supplies an unused path, which is then made into a folder. A folder
    // of its own lets the test count what a save leaves behind.
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto file = folder.getFile().getChildFile ("stage.vardenpatch");
    juce::String error;
    ASSERT_TRUE (PatchFile::write (file, samplePatch(), error)) << error;

    PatchFile::Patch read;
    ASSERT_TRUE (PatchFile::read (file, read, error)) << error;
    expectSame (read, samplePatch());
    // A save goes through a second file in the same folder, so a count of 1 shows that this file
    // was renamed or removed.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";

    // Saving again replaces the file whole.
    auto smaller = samplePatch();
    smaller.listenPorts.pop_back();
    // With the second listen box gone, the sample's wires to it would point at nothing and the
    // file would be refused on reading. The wires are therefore replaced by one that joins the
    // first box of each kind.
    smaller.wires = { { 0, 0 } };
    ASSERT_TRUE (PatchFile::write (file, smaller, error)) << error;
    // The target still holds the first patch with its two listen boxes and four wires. The size
    // checks that follow fail if reading appends to the caller's patch instead of replacing it.
    ASSERT_TRUE (PatchFile::read (file, read, error)) << error;
    expectSame (read, smaller);
}

TEST (PatchFileTest, FilesThatAreNotPatchesAreRefusedWithAMessageAndChangeNothing)
{
    juce::TemporaryFile file (".vardenpatch");
    for (const auto& refused : refusedFiles)
    {
        SCOPED_TRACE (refused.what);
        writeBytes (file.getFile(), refused.text);
        // A full patch, made anew for each text, so that a reader that cleared or half filled its
        // target before refusing would be seen in the comparison at the end of the loop.
        auto patch = samplePatch();
        juce::String error;
        EXPECT_FALSE (PatchFile::read (file.getFile(), patch, error));
        EXPECT_TRUE (error.containsIgnoreCase (refused.messagePart)) << error;
        expectSame (patch, samplePatch());
    }

    // Bytes that are not text at all.
    const char binary[] = { '\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n', '\0', '\xff' };
    // The length is passed because the array holds a zero byte: built from the pointer alone, the
    // string would stop after 8 of the 10 bytes and the last two would never be tested.
    writeBytes (file.getFile(), std::string (binary, sizeof (binary)));
    PatchFile::Patch patch;
    juce::String error;
    EXPECT_FALSE (PatchFile::read (file.getFile(), patch, error));
    EXPECT_TRUE (error.isNotEmpty());

    // A program given by mistake: its first zero byte ended the text before, which then read as
    // damaged XML with no reason given.
    const char program[] = { '\x7f', 'E', 'L', 'F', '\x02', '\x01', '\x01', '\0', '\0', '\0' };
    writeBytes (file.getFile(), std::string (program, sizeof (program)));
    EXPECT_FALSE (PatchFile::read (file.getFile(), patch, error));
    // The whole sentence is compared, since any refusal would satisfy a looser check and the point
    // here is that the reason given is the right one.
    EXPECT_EQ (error, "The file is not a patch: it is not text.");

    // The sibling path is never created, so this takes the case of a file that does not exist,
    // which needs its own message.
    EXPECT_FALSE (PatchFile::read (file.getFile().getSiblingFile ("missing.vardenpatch"), patch, error));
    EXPECT_TRUE (error.contains ("no file")) << error;

    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    EXPECT_FALSE (PatchFile::read (folder.getFile(), patch, error));
    // The message has to carry the full path, so the folder's own path is put into the expected
    // text.
    EXPECT_EQ (error, folder.getFile().getFullPathName() + " is a folder, not a patch file.");
}

// A later version may write what this one does not know: the patch opens, and what it leaves
// out is named, so that no part of the patch's meaning is lost without a word.
TEST (PatchFileTest, WhatThisVersionDoesNotKnowIsNamedInOneLine)
{
    // Boxes and wires are numbered from one in these lines, while the listen and send attributes
    // of a wire count from zero: the only wire in a case is \"wire 1\". The first case uses the
    // known elements and attributes together and must leave nothing to name, so a new one belongs
    // there too.
    const struct
    {
        const char* what;
        const char* body;
        const char* ignored;  // the line, or empty
    } cases[] = {
        { "everything known", "<ListenPort name=\"a\" port=\"1\" transport=\"tcp\" framing=\"slip\"/>"
                              "<ListenPort name=\"m\" port=\"3\" group=\"239.0.0.1\" interface=\"lo\"/>"
                              "<SendPort name=\"b\" address=\"239.0.0.2\" port=\"2\" ttl=\"3\" interface=\"lo\"/>"
                              "<Replay name=\"r\" file=\"x.pcap\" port=\"1\" speed=\"2\" loop=\"1\"/>"
                              "<Wire listen=\"0\" send=\"0\" muted=\"1\"><Pass pattern=\"/a\"/><Rewrite from=\"/a\" to=\"/b\"/>"
                              "<Map pattern=\"/a\" from=\"0 1\" to=\"0 127\" clip=\"both\" type=\"i\" arg=\"0\"/>"
                              "<Thin pattern=\"/a\" rate=\"30\"/><OnChange pattern=\"/a\"/></Wire>"
                              "<Wire replay=\"0\" send=\"0\"/>", "" },
        { "an element", "<ListenPort name=\"a\" port=\"1\"/><Scene name=\"x\"/>", "ignored: <Scene>" },
        { "an attribute", "<ListenPort name=\"a\" port=\"1\"/><ListenPort name=\"b\" port=\"2\" colour=\"red\"/>",
          "ignored: colour= on listen port 2" },
        { "a wire's child", "<ListenPort name=\"a\" port=\"1\"/><SendPort name=\"b\" address=\"h\" port=\"2\"/>"
                            "<Wire listen=\"0\" send=\"0\"><Gain db=\"3\"/></Wire>", "ignored: <Gain> in wire 1" },
        { "a map's attribute", "<ListenPort name=\"a\" port=\"1\"/><SendPort name=\"b\" address=\"h\" port=\"2\"/>"
                               "<Wire listen=\"0\" send=\"0\"><Map pattern=\"/a\" type=\"i\" curve=\"log\"/></Wire>",
          "ignored: curve= on <Map> in wire 1" },
        { "the patch's own attribute", "<ListenPort name=\"a\" port=\"1\"/>", "ignored: author= on the patch" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The body goes inside the root element, so an attribute of the root itself cannot be
        // given in the table. The case's name switches it on here; renaming that case without
        // changing this text would leave it testing nothing unknown.
        const juce::String rootAttributes = juce::String (c.what) == "the patch's own attribute" ? " author=\"me\"" : "";
        PatchFile::Patch patch;
        juce::String error;
        // Unknown content must not make the file fail to open, so success is asserted before the
        // ignored line is looked at.
        ASSERT_TRUE (PatchFile::fromXml ("<VARDENPatch version=\"1\"" + rootAttributes + ">" + juce::String (c.body) + "</VARDENPatch>",
                                         patch, error)) << error;
        if (juce::String (c.ignored).isEmpty())
            EXPECT_EQ (patch.describeIgnored(), juce::String());
        else
            EXPECT_TRUE (patch.describeIgnored().startsWith (c.ignored)) << patch.describeIgnored();
    }

    // Thousands of them make one line of a few, and how many more.
    juce::String many;
    // Each element gets a name of its own, from Scene0 to Scene4999, so the count in the line is
    // one of different names.
    for (int i = 0; i < 5000; ++i)
        many << "<Scene" << i << "/>";
    PatchFile::Patch patch;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml ("<VARDENPatch version=\"1\">" + many + "</VARDENPatch>", patch, error)) << error;
    // The line names the first eight, Scene0 to Scene7, and counts the rest: 5000 - 8 = 4992.
    EXPECT_TRUE (patch.describeIgnored().contains ("<Scene7> and 4992 more")) << patch.describeIgnored();
    EXPECT_LT (patch.describeIgnored().length(), 300);
}

// Takes a save apart into its two steps, writeTemporary and replace, and looks at the folder
// between them. That is the state a process would leave if it ended at that moment.
TEST (PatchFileTest, ASaveStoppedBetweenWritingAndRenamingLeavesTheOldFileWhole)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto file = folder.getFile().getChildFile ("installation.vardenpatch");
    juce::String error;
    ASSERT_TRUE (PatchFile::write (file, samplePatch(), error)) << error;
    // Kept as text and not only as a patch, so that a change to the file that still parses to the
    // same patch would be noticed.
    const auto before = file.loadFileAsString();

    PatchFile::Patch other;
    other.listenPorts = { { "Other", "9000" } };
    // The target path is passed in although the target is not touched: it decides the folder in
    // which the new file is made.
    const auto temporary = PatchFile::writeTemporary (file, other, error);
    ASSERT_TRUE (temporary.existsAsFile()) << error;
    // A rename swaps a file in one step only within one file system. From a temporary folder on
    // another disk it would fail or turn into a copy, which can be cut short.
    EXPECT_EQ (temporary.getParentDirectory(), file.getParentDirectory()) << "the rename must stay on one file system";
    // The process dies here: the rename never happens.

    EXPECT_EQ (file.loadFileAsString(), before);
    PatchFile::Patch read;
    ASSERT_TRUE (PatchFile::read (file, read, error)) << error;
    expectSame (read, samplePatch());

    // The temporary file was complete; finishing the save puts it in place whole.
    ASSERT_TRUE (PatchFile::replace (temporary, file, error)) << error;
    ASSERT_TRUE (PatchFile::read (file, read, error)) << error;
    expectSame (read, other);
    // The temporary file was moved, not copied, so its old name must be gone.
    EXPECT_FALSE (temporary.exists());
}

TEST (PatchFileTest, ASaveThatCannotWriteLeavesTheOldFileAndSaysWhy)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto file = folder.getFile().getChildFile ("kept.vardenpatch");
    juce::String error;
    ASSERT_TRUE (PatchFile::write (file, samplePatch(), error)) << error;
    // Taken before the failing save, to show that a save to one path leaves its neighbour in the
    // folder alone.
    const auto before = file.loadFileAsString();

    // A folder where the new file should go cannot be replaced by it.
    const auto blocked = folder.getFile().getChildFile ("blocked.vardenpatch");
    ASSERT_TRUE (blocked.createDirectory());
    // The folder is writable, so the new content itself can be written. It is putting that content
    // in place of a directory that cannot work, which makes this a failure in the last step of a
    // save.
    EXPECT_FALSE (PatchFile::write (blocked, samplePatch(), error));
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_TRUE (blocked.isDirectory());
    EXPECT_EQ (file.loadFileAsString(), before);
    // Only files are counted, so the blocking folder is left out and the one file is the patch
    // saved at the start.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 1) << "the temporary file is removed";
}

// "--patch" and "Open Patch..." take any path. A named pipe there waited for a writer that might
// never come, with the window (or the headless start) stopped until one did.
TEST (PatchFileTest, APipeIsRefusedAtOnce)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto pipe = folder.getFile().getChildFile ("piped.vardenpatch");
    // A named pipe with no writer: an ordinary open for reading blocks on it until some process
    // opens the other end. Mode 0600 lets only the owner read and write it.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    auto patch = samplePatch();
    juce::String error;
    // The read runs on a thread of its own so that this one can put a limit on it. The lambda
    // holds patch and error by reference, so neither may be looked at here before get() has
    // returned.
    auto reading = std::async (std::launch::async, [&] { return PatchFile::read (pipe, patch, error); });
    // Ten seconds is only the limit for a read that hangs. One that refuses at once makes the
    // future ready and the wait ends early.
    const bool finished = reading.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    // Opening the write end and closing it again frees a reader stuck on the pipe, which then
    // meets the end of the data. O_NONBLOCK keeps this open from blocking in its turn if there is
    // no reader. Without this step get() would wait for ever and the whole test run with it.
    if (! finished)
        ::close (::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));  // lets the read go
    const bool read = reading.get();
    // Asserted only after get(), when the thread is done with the variables it refers to.
    ASSERT_TRUE (finished) << "the read waited on the pipe";
    EXPECT_FALSE (read);
    EXPECT_TRUE (error.contains ("not a file")) << error;
    expectSame (patch, samplePatch());
}

// A file is read whole before anything is added, and every box becomes a socket or a window
// component: 8,000 send boxes took the window 3 seconds to open, and the time grows faster than
// the count. A patch holds at most maxPorts boxes of each kind and maxWires wires.
TEST (PatchFileTest, APatchWithMoreBoxesOrWiresThanAPatchMayHaveIsRefused)
{
    // Builds the text by hand instead of with toXml, so that it can hold more than a patch may
    // have. The wires all join the first box of each kind, so a case with wires needs at least one
    // of both. Ports run up from 10000 and 20000, and with 1025 boxes the highest is 21024, still
    // a valid port.
    const auto patchOf = [] (int listens, int sends, int wires)
    {
        std::string text ("<VARDENPatch version=\"1\">\n");
        for (int i = 0; i < listens; ++i)
            text += "<ListenPort name=\"L\" port=\"" + std::to_string (10000 + i) + "\"/>\n";
        for (int j = 0; j < sends; ++j)
            text += "<SendPort name=\"S\" address=\"127.0.0.1\" port=\"" + std::to_string (20000 + j) + "\"/>\n";
        for (int k = 0; k < wires; ++k)
            text += "<Wire listen=\"0\" send=\"0\"/>\n";
        return juce::String (text + "</VARDENPatch>\n");
    };
    const int most = PatchFile::maxPorts;
    // The first case sits exactly on all three limits and must open; the others go over one limit
    // by one. The numbers in the messages are written out, so they tie the test to limits of 1024
    // boxes and 16384 wires: changing either constant means changing them too.
    const struct
    {
        int listens, sends, wires;
        const char* messagePart;  // nullptr: read
    } cases[] = {
        { most, most, PatchFile::maxWires, nullptr },
        { most + 1, 1, 0, "1025 listen ports" },
        { 1, most + 1, 0, "1025 send ports" },
        { 1, 1, PatchFile::maxWires + 1, "16385 wires" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.listens) + " " + juce::String (c.sends) + " " + juce::String (c.wires));
        auto patch = samplePatch();
        juce::String error;
        const bool read = PatchFile::fromXml (patchOf (c.listens, c.sends, c.wires), patch, error);
        if (c.messagePart == nullptr)
        {
            ASSERT_TRUE (read) << error;
            // The counts are ints and the sizes are unsigned, so they are cast to compare like
            // with like.
            EXPECT_EQ (patch.listenPorts.size(), static_cast<size_t> (c.listens));
            EXPECT_EQ (patch.sendPorts.size(), static_cast<size_t> (c.sends));
            EXPECT_EQ (patch.wires.size(), static_cast<size_t> (c.wires));
        }
        else
        {
            EXPECT_FALSE (read);
            EXPECT_TRUE (error.contains (c.messagePart)) << error;
            expectSame (patch, samplePatch());
        }
    }

    // What could not be opened again is not saved either; the file saved before stays.
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto file = folder.getFile().getChildFile ("kept.vardenpatch");
    juce::String error;
    ASSERT_TRUE (PatchFile::write (file, samplePatch(), error)) << error;
    auto crowded = samplePatch();
    // The sample's two send boxes stay and copies of the given one fill the rest: with a limit of
    // 1024 that is 1023 more, 1025 in all.
    crowded.sendPorts.resize (PatchFile::maxPorts + 1, { "S", "127.0.0.1", "9" });
    EXPECT_FALSE (PatchFile::write (file, crowded, error));
    EXPECT_TRUE (error.contains ("1025 send ports")) << error;
    PatchFile::Patch kept;
    ASSERT_TRUE (PatchFile::read (file, kept, error)) << error;
    // The refused save went to the path of a good file, so the old content must still be there,
    // not an empty or partly written file.
    expectSame (kept, samplePatch());
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";
}

TEST (PatchFileTest, WirePatternsRewriteAndMuteReadBackAndAFileWithoutThemOpensAsBefore)
{
    auto patch = samplePatch();
    // The patterns hold wildcards, a brace list and characters that XML has to escape, and their
    // order must survive. Wire 0 is left without a route, so a route that slipped to the wrong
    // wire would show.
    patch.wires[1].route.patterns = { "/player/*/?", "//position/{x,y}", "/q&<\"a\">" };
    patch.wires[1].route.rewriteFrom = "/player";
    patch.wires[1].route.rewriteTo = "/blimmer/left/player";
    patch.wires[2].muted = true;
    patch.wires[3].route.patterns = { "/highScore" };

    const auto text = PatchFile::toXml (patch);
    // What other tools write by hand: a child element per pattern, one rewrite, mute on the wire.
    EXPECT_TRUE (text.contains ("<Pass pattern=\"/highScore\"/>")) << text;
    EXPECT_TRUE (text.contains ("<Rewrite from=\"/player\" to=\"/blimmer/left/player\"/>")) << text;
    EXPECT_TRUE (text.contains ("muted=\"1\"")) << text;

    PatchFile::Patch read;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml (text, read, error)) << error;
    expectSame (read, patch);
    // expectSame passes over routes and mute, so they are compared here wire by wire. It asserts
    // the number of wires only for itself, so this loop relies on that check having held.
    for (size_t k = 0; k < patch.wires.size(); ++k)
    {
        EXPECT_TRUE (read.wires[k].route == patch.wires[k].route) << k;
        EXPECT_EQ (read.wires[k].muted, patch.wires[k].muted) << k;
    }

    // A file as an older build saved it: no routes, nothing muted.
    const char* const older = R"(<?xml version="1.0" encoding="UTF-8"?>
<VARDENPatch version="1">
  <ListenPort name="Blimmer" port="7001"/>
  <SendPort name="Blimmer" address="127.0.0.1" port="7000"/>
  <Wire listen="0" send="0"/>
</VARDENPatch>
)";
    // The target still holds four wires with routes and one mute from the reading above.
    // Afterwards one plain wire must be left, which shows that absent elements mean no route and
    // not muted, not whatever was there before.
    ASSERT_TRUE (PatchFile::fromXml (older, read, error)) << error;
    ASSERT_EQ (read.wires.size(), 1u);
    EXPECT_TRUE (read.wires[0].route.isEmpty());
    EXPECT_FALSE (read.wires[0].muted);
}

TEST (PatchFileTest, APassListingSeveralPatternsIsSplitAtBlanksAsTheWindowSplitsThem)
{
    // The tab is written as a character reference because an XML parser may turn a bare tab in an
    // attribute into a space. Leading, trailing and doubled blanks must not give empty patterns.
    const auto text = juce::String ("<VARDENPatch version=\"1\"><ListenPort name=\"a\" port=\"1\"/>"
                                    "<SendPort name=\"b\" address=\"127.0.0.1\" port=\"2\"/><Wire listen=\"0\" send=\"0\">"
                                    "<Pass pattern=\" /a  /b&#9;/c \"/><Pass pattern=\"/d\"/></Wire></VARDENPatch>");
    PatchFile::Patch patch;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml (text, patch, error)) << error;
    ASSERT_EQ (patch.wires.size(), 1u);
    // The pieces of both Pass elements end up in one list in file order: three from the first,
    // then the one from the second.
    EXPECT_EQ (patch.wires[0].route.patterns, juce::StringArray ({ "/a", "/b", "/c", "/d" }));
    // The same string, with a real tab, goes straight to the splitter. If file and splitter ever
    // came to differ, one of these two expectations would fail.
    EXPECT_EQ (WireFilter::splitPatterns (" /a  /b\t/c "), juce::StringArray ({ "/a", "/b", "/c" }));
}

TEST (PatchFileTest, AWireWithMapsReadsBackAndSavesByteForByte)
{
    // As a user would write it, and as it is saved.
    const juce::String text = R"(<?xml version="1.0" encoding="UTF-8"?>

<VARDENPatch version="1">
  <ListenPort name="Blimmer" port="7001"/>
  <SendPort name="Synth" address="127.0.0.1" port="57120"/>
  <SendPort name="Desk" address="127.0.0.1" port="9000"/>
  <Wire listen="0" send="0">
    <Pass pattern="/player/position/?"/>
    <Rewrite from="/player" to="/synth"/>
    <Map pattern="/synth/position/x" from="0 1" to="0 127" clip="both" type="i"/>
    <Map pattern="/synth/position/y" arg="0" type="d"/>
    <OnChange pattern="/synth/position/*"/>
  </Wire>
  <Wire listen="0" send="1">
    <Thin pattern="/entity[0-8]/position/?" rate="30"/>
    <Map pattern="/entity[0-8]/colour/?" from="0 1" to="255 0"/>
  </Wire>
</VARDENPatch>
)";
    PatchFile::Patch patch;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml (text, patch, error)) << error;
    ASSERT_EQ (patch.wires.size(), 2u);
    // Map, Thin and OnChange share one list in the order of the file, told apart by their kind.
    // The first wire has two Map elements and one OnChange, hence three entries; its Pass and
    // Rewrite are kept elsewhere in the route.
    const auto& maps = patch.wires[0].route.maps;
    ASSERT_EQ (maps.size(), 3u);
    EXPECT_EQ (maps[0].kind, ValueMaps::Map::Kind::values);
    // Ranges, argument and rate are kept as the text from the file and not as numbers, so \"0
    // 127\" comes back exactly as it was typed.
    EXPECT_EQ (maps[0].to, "0 127");
    EXPECT_EQ (maps[0].clip, "both");
    EXPECT_EQ (maps[1].arg, "0");
    EXPECT_EQ (maps[2].kind, ValueMaps::Map::Kind::onChange);
    EXPECT_EQ (patch.wires[1].route.maps[0].rate, "30");

    // Saved, the file reads back the same, and saves again byte for byte.
    juce::TemporaryFile file (".vardenpatch");
    ASSERT_TRUE (PatchFile::write (file.getFile(), patch, error)) << error;
    juce::MemoryBlock saved;
    ASSERT_TRUE (file.getFile().loadFileAsData (saved));
    PatchFile::Patch read;
    ASSERT_TRUE (PatchFile::read (file.getFile(), read, error)) << error;
    for (size_t k = 0; k < patch.wires.size(); ++k)
        EXPECT_TRUE (read.wires[k].route == patch.wires[k].route) << k;
    // What was read goes over the same file, so the second save depends only on what the first one
    // kept. Equal bytes mean that saving and reading again changes nothing more.
    ASSERT_TRUE (PatchFile::write (file.getFile(), read, error)) << error;
    juce::MemoryBlock savedAgain;
    ASSERT_TRUE (file.getFile().loadFileAsData (savedAgain));
    EXPECT_EQ (savedAgain, saved);
    // Three differences in layout are evened out before comparing with the text above. Line ends
    // become plain newlines. A long attribute list that was broken before type is joined again;
    // the nine spaces are four of indent and five for the start of the Map element. And type is
    // saved ahead of arg, while the text has arg first.
    EXPECT_EQ (saved.toString().replace ("\r\n", "\n").replace ("\n         type", " type")
                   .replace ("type=\"d\" arg=\"0\"", "arg=\"0\" type=\"d\""), text)
        << "each map's attributes as written";

    // Without maps, a wire is saved as it was before maps existed.
    for (auto& wire : read.wires)
        wire.route.maps.clear();
    // The search minds case and no name or path in this patch contains these words, so a hit could
    // only come from an element that was still written.
    EXPECT_FALSE (PatchFile::toXml (read).contains ("Map"));
    EXPECT_FALSE (PatchFile::toXml (read).contains ("Thin"));
}

TEST (PatchFileTest, AWireWhoseRouteIsNotValidIsRefusedNamingTheWire)
{
    juce::String tooManyPasses;
    // 130000 / 64 is 2031 in whole numbers, the count that the expected message names. Each
    // pattern differs by its number.
    for (int i = 0; i < 130000 / 64; ++i)
        tooManyPasses << "<Pass pattern=\"/a" << i << "\"/>";
    const auto tooMany = "<Wire listen=\"0\" send=\"0\">" + tooManyPasses + "</Wire>";
    // One slash, 65000 letters and one bracket make the 65002 characters in the expected message.
    // The bracket is never closed, so the pattern is wrong in two ways and the length is the one
    // to be reported.
    const auto longPattern = "<Wire listen=\"0\" send=\"0\"><Pass pattern=\"/" + juce::String::repeatedString ("a", 65000)
                           + "[\"/></Wire>";
    // Maps are numbered from one, and Thin counts as a map in the messages. In the case with two
    // Thin elements the first lacks a rate, so the message has to name Map 1 and show its rate as
    // empty.
    const struct
    {
        juce::String wire;
        const char* message;
    } refused[] = {
        { tooMany, "wire 2 cannot be routed: A route may have at most 64 patterns; this one has 2031." },
        { longPattern, "(65002 characters) is too long a pattern" },
        { R"(<Wire listen="0" send="0"><Pass pattern=""/></Wire>)", "cannot be empty" },
        { R"(<Wire listen="0" send="0"><Map pattern="/x" from="0" to="0 1"/></Wire>)",
          "wire 2 cannot be routed: Map 1 (\"/x\") has from=\"0\", which is not two numbers." },
        { R"(<Wire listen="0" send="0"><Thin pattern="/x"/><Thin pattern="/y" rate="2000"/></Wire>)",
          "wire 2 cannot be routed: Map 1 (\"/x\") has rate=\"\"" },
        { R"(<Wire listen="0" send="0"><OnChange/></Wire>)", "wire 2 has a <OnChange> without a pattern." },
        { R"(<Wire listen="0" send="0"><Pass pattern="/[a-"/></Wire>)", "wire 2 cannot be routed" },
        { R"(<Wire listen="0" send="0"><Pass/></Wire>)", "without a pattern" },
        { R"(<Wire listen="0" send="0"><Rewrite from="/a" to="/b"/><Rewrite from="/c" to="/d"/></Wire>)", "more than one" },
        { R"(<Wire listen="0" send="0"><Rewrite from="/a" to="b c"/></Wire>)", "does not begin with" },
    };
    for (const auto& c : refused)
    {
        // A good wire comes before the one under test, which is why the messages speak of wire 2.
        // A message that always named the first wire would fail.
        const auto text = juce::String ("<VARDENPatch version=\"1\"><ListenPort name=\"a\" port=\"1\"/>"
                                        "<SendPort name=\"b\" address=\"127.0.0.1\" port=\"2\"/><Wire listen=\"0\" send=\"0\"/>")
                        + c.wire + "</VARDENPatch>";
        PatchFile::Patch patch = samplePatch();
        juce::String error;
        // Some of these wires are tens of thousands of characters long, so the output of a failed
        // check is cut to the first 300.
        EXPECT_FALSE (PatchFile::fromXml (text, patch, error)) << c.wire.substring (0, 300);
        EXPECT_TRUE (error.contains (c.message)) << error.substring (0, 300);
        EXPECT_LT (error.length(), 300) << "a refusal quotes no more than the head of what it refuses";
        EXPECT_EQ (patch.wires.size(), samplePatch().wires.size()) << "the patch is left as it was";
    }
}

//==============================================================================
// How each box's OSC travels: transport, framing, multicast group, TTL and interface.

namespace
{
    // Builds on the sample so that each setting appears at least once, next to boxes that leave it
    // out. The combinations are ones the reader accepts: framing and sendStateOnConnect only on
    // TCP boxes, groups only on UDP ones.
    PatchFile::Patch transportPatch()
    {
        auto patch = samplePatch();
        patch.listenPorts[0].transport = PatchFile::Transport::tcp;
        patch.listenPorts[0].framing = PatchFile::Framing::slip;
        patch.listenPorts[1].group = "ff02::7";
        patch.listenPorts[1].interfaceName = "lo";
        // TCP with the framing left alone, so the file should name the transport and say nothing
        // of the framing.
        PatchFile::ListenBox sized ("Desk", "9000");
        sized.transport = PatchFile::Transport::tcp;
        patch.listenPorts.push_back (sized);
        PatchFile::ListenBox stage ("Stage", "7400");
        stage.group = "239.0.0.7";
        patch.listenPorts.push_back (stage);
        patch.sendPorts[0].transport = PatchFile::Transport::tcp;
        patch.sendPorts[0].framing = PatchFile::Framing::slip;
        // Zero and, further down, 255 are the two ends of the range. Zero would also be lost by
        // code that took it to mean \"not set\", since the default is 1.
        patch.sendPorts[1].ttl = 0;
        PatchFile::SendBox rack ("Rack", "239.0.0.8", "7500");
        rack.ttl = 255;
        rack.interfaceName = "eth0";
        patch.sendPorts.push_back (rack);
        PatchFile::SendBox desk ("Late desk", "10.0.0.9", "9100");
        desk.transport = PatchFile::Transport::tcp;
        desk.sendStateOnConnect = true;
        patch.sendPorts.push_back (desk);
        return patch;
    }

    // Cuts one element out of the XML by its name attribute: it finds the name, goes back to the
    // nearest opening bracket and takes everything up to the next closing one. The first match
    // wins, so \"Blimmer\", the name of a listen and a send box, gives the one that comes first.
    // The name must be one that is written without escapes.
    juce::String elementOf (const juce::String& xml, const juce::String& name)
    {
        const auto from = xml.indexOf ("name=\"" + name + "\"");
        // An absent name gives an empty string, which matches no expected element, so a box that
        // was not written fails the test instead of being passed over.
        return from < 0 ? juce::String() : xml.substring (xml.substring (0, from).lastIndexOfChar ('<')).upToFirstOccurrenceOf (">", true, false);
    }
}

TEST (PatchFileTest, TransportsFramingsGroupsAndTtlsReadBackAndOnlyWhatIsNotTheDefaultIsWritten)
{
    const auto patch = transportPatch();
    const auto text = PatchFile::toXml (patch);
    PatchFile::Patch read;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml (text, read, error)) << error;
    expectSame (read, patch);
    for (size_t i = 0; i < patch.listenPorts.size(); ++i)
    {
        SCOPED_TRACE (patch.listenPorts[i].name);
        EXPECT_EQ (read.listenPorts[i].transport, patch.listenPorts[i].transport);
        EXPECT_EQ (read.listenPorts[i].framing, patch.listenPorts[i].framing);
        EXPECT_EQ (read.listenPorts[i].group, patch.listenPorts[i].group);
        EXPECT_EQ (read.listenPorts[i].interfaceName, patch.listenPorts[i].interfaceName);
    }
    for (size_t j = 0; j < patch.sendPorts.size(); ++j)
    {
        SCOPED_TRACE (patch.sendPorts[j].name);
        EXPECT_EQ (read.sendPorts[j].transport, patch.sendPorts[j].transport);
        EXPECT_EQ (read.sendPorts[j].framing, patch.sendPorts[j].framing);
        EXPECT_EQ (read.sendPorts[j].ttl, patch.sendPorts[j].ttl);
        EXPECT_EQ (read.sendPorts[j].interfaceName, patch.sendPorts[j].interfaceName);
        EXPECT_EQ (read.sendPorts[j].sendStateOnConnect, patch.sendPorts[j].sendStateOnConnect);
    }
    // An attribute that is written but not known to the reader would open without an error and
    // land in this list, so it has to be empty.
    EXPECT_TRUE (read.ignored.isEmpty()) << read.describeIgnored();
    EXPECT_EQ (PatchFile::toXml (read), text);

    // As a user reads the file: the attributes on the boxes, nothing for what is the default.
    const struct
    {
        const char* box;
        const char* element;
    } written[] = {
        { "Blimmer", "<ListenPort name=\"Blimmer\" port=\"7001\" transport=\"tcp\" framing=\"slip\"/>" },
        { "Desk", "<ListenPort name=\"Desk\" port=\"9000\" transport=\"tcp\"/>" },
        { "Stage", "<ListenPort name=\"Stage\" port=\"7400\" group=\"239.0.0.7\"/>" },
        { "Rack", "<SendPort name=\"Rack\" address=\"239.0.0.8\" port=\"7500\" ttl=\"255\" interface=\"eth0\"/>" },
    };
    for (const auto& w : written)
        EXPECT_EQ (elementOf (text, w.box), w.element) << text;
    // Looked for piece by piece, so neither the order of the attributes nor a line break between
    // them matters.
    EXPECT_TRUE (elementOf (text, "Late desk").contains ("transport=\"tcp\"") && elementOf (text, "Late desk").contains ("sendStateOnConnect=\"1\"")) << text;
    EXPECT_TRUE (text.contains ("ttl=\"0\"")) << "a TTL of 0 is not the default:\n" << text;

    // A patch of plain UDP boxes is written as it was before boxes had transports, and saving
    // what was read from such a file gives the same bytes.
    const auto plain = PatchFile::toXml (samplePatch());
    // The equals sign makes the search hit attributes only, not a box name or a value that happens
    // to contain the word.
    for (const auto* attribute : { "transport", "framing", "group", "interface", "ttl", "sendStateOnConnect" })
        EXPECT_FALSE (plain.contains (juce::String (attribute) + "=")) << plain;
    // The target still carries TCP, groups and TTLs from the reading above, so the checks below
    // also show that boxes without these attributes get the defaults and not old values.
    ASSERT_TRUE (PatchFile::fromXml (plain, read, error)) << error;
    EXPECT_EQ (PatchFile::toXml (read), plain);
    for (const auto& box : read.listenPorts)
        EXPECT_TRUE (box.transport == PatchFile::Transport::udp && box.group.isEmpty());
    for (const auto& box : read.sendPorts)
        EXPECT_TRUE (box.transport == PatchFile::Transport::udp && box.ttl == 1 && box.interfaceName.isEmpty());
}

TEST (PatchFileTest, ATransportFramingGroupTtlOrInterfaceThatIsNoSuchThingIsRefusedNamingTheBox)
{
    // Refused cases sit next to accepted ones at the edge of each rule: an interface name of 16
    // characters fails and one of 15 passes, a TTL of 256 fails and 0 passes. An attribute that is
    // present but empty is refused too, although leaving it out means the default.
    const struct
    {
        const char* box;
        std::vector<const char*> inError;  // empty: the file is taken
    } cases[] = {
        { R"(<ListenPort name="Desk" port="1" transport="sctp"/>)", { "listen port 2 (\"Desk\")", "transport=\"sctp\"" } },
        { R"(<SendPort name="Rack" address="h" port="2" transport=""/>)", { "send port 2 (\"Rack\")", "transport=\"\"" } },
        { R"(<ListenPort name="Desk" port="1" transport="tcp" framing="cobs"/>)", { "\"Desk\"", "framing=\"cobs\"" } },
        { R"(<SendPort name="Rack" address="h" port="2" framing="slip"/>)", { "\"Rack\"", "only a TCP box" } },
        { R"(<ListenPort name="Desk" port="1" transport="tcp" group="239.1.1.1"/>)", { "\"Desk\"", "only a UDP box" } },
        { R"(<ListenPort name="Desk" port="1" group="10.0.0.1"/>)", { "\"Desk\"", "group=\"10.0.0.1\"", "not a multicast group" } },
        { R"(<ListenPort name="Desk" port="1" group="stage.local"/>)", { "not a multicast group" } },
        { R"(<ListenPort name="Desk" port="1" group="fe80::1"/>)", { "not a multicast group" } },
        { R"(<SendPort name="Rack" address="h" port="2" ttl="256"/>)", { "\"Rack\"", "ttl=\"256\"", "0 to 255" } },
        { R"(<SendPort name="Rack" address="h" port="2" ttl="-1"/>)", { "not a TTL" } },
        { R"(<SendPort name="Rack" address="h" port="2" ttl=""/>)", { "not a TTL" } },
        { R"(<SendPort name="Rack" address="h" port="2" ttl="4x"/>)", { "not a TTL" } },
        { R"(<ListenPort name="Desk" port="1" group="239.1.1.1" interface="eth 0"/>)", { "\"Desk\"", "not the name of a network interface" } },
        { R"(<SendPort name="Rack" address="h" port="2" interface="a-name-too-long0"/>)", { "not the name of a network interface" } },
        { R"(<SendPort name="Rack" address="h" port="2" interface="../x"/>)", { "not the name of a network interface" } },
        { R"(<SendPort name="Rack" address="h" port="2" transport="tcp" sendStateOnConnect="yes"/>)",
          { "\"Rack\"", "sendStateOnConnect=\"yes\"", "neither \"1\" nor \"0\"" } },
        { R"(<SendPort name="Rack" address="h" port="2" sendStateOnConnect="1"/>)", { "\"Rack\"", "only a TCP send box" } },
        // What is taken: written by hand in capitals, the edges of each range.
        { R"(<ListenPort name="Desk" port="1" transport="TCP" framing="SLIP"/>)", {} },
        { R"(<ListenPort name="Desk" port="1" transport="udp" group="239.255.255.255" interface="wlp2s0"/>)", {} },
        { R"(<ListenPort name="Desk" port="1" group="224.0.0.1"/>)", {} },
        { R"(<ListenPort name="Desk" port="1" group="ff15::beef"/>)", {} },
        { R"(<SendPort name="Rack" address="h" port="2" transport="tcp" framing="size" ttl="0" interface="a-name-just-15c"/>)", {} },
        { R"(<SendPort name="Rack" address="h" port="2" transport="tcp" sendStateOnConnect="0"/>)", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.box);
        // One good box of each kind goes first, so the box under test is the second of its kind.
        // The number in \"listen port 2\" is therefore its place in the file: that box has port 1.
        const auto text = juce::String ("<VARDENPatch version=\"1\"><ListenPort name=\"a\" port=\"1\"/>"
                                        "<SendPort name=\"b\" address=\"127.0.0.1\" port=\"2\"/>")
                        + c.box + "</VARDENPatch>";
        PatchFile::Patch patch = samplePatch();
        juce::String error;
        const bool taken = PatchFile::fromXml (text, patch, error);
        if (c.inError.empty())
        {
            EXPECT_TRUE (taken) << error;
            continue;
        }
        EXPECT_FALSE (taken);
        // The start of the message is fixed and the pieces may stand anywhere after it, so the
        // wording between them can change without breaking the test.
        EXPECT_TRUE (error.startsWith ("The file is damaged: ")) << error;
        for (const auto* piece : c.inError)
            EXPECT_TRUE (error.contains (piece)) << "\"" << error << "\" does not say " << piece;
        EXPECT_EQ (patch.listenPorts.size(), samplePatch().listenPorts.size()) << "the patch is left as it was";
    }
}
