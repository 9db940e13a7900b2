// Port texts, as typed into a box or held by a patch file: a whole number from 1 to 65535, 0 only
// on a listen box (any free port); everything else is refused with a message naming the box and
// the text, and a refused patch puts nothing into the bay.
#include "forwarding/patch/PatchLoader.h"
#include "forwarding/PortText.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
    constexpr int refused = -1;

    struct TextCase
    {
        const char* text;
        int onListenBox;
        int onSendBox;
    };

    const TextCase texts[] = {
        { "1", 1, 1 },
        { "65535", 65535, 65535 },
        { "7000", 7000, 7000 },
        { " 7000 ", 7000, 7000 },
        { "0", 0, refused },
        { "", 0, refused },  // older patch files hold an empty text for port 0
        { "65536", refused, refused },
        { "70000", refused, refused },  // once listened on 4464
        { "-1", refused, refused },     // once 65535
        { "abc", refused, refused },    // once any port
        { "80x", refused, refused },
        { "8 0", refused, refused },
        { "+80", refused, refused },
        { "0x50", refused, refused },
        { "1e3", refused, refused },
        { "4294967297", refused, refused },
        { " ", 0, refused },
    };

    int parsed (const char* text, PortText::Box box)
    {
        const auto port = PortText::parse (juce::String::fromUTF8 (text), box);
        return port ? static_cast<int> (*port) : refused;
    }

    std::string patchWith (const juce::String& listenPort, const juce::String& sendPort)
    {
        PatchFile::Patch patch;
        patch.listenPorts = { { "Stage in", listenPort } };
        patch.sendPorts = { { "Stage out", "127.0.0.1", sendPort } };
        patch.wires = { { 0, 0 } };
        return PatchFile::toXml (patch).toStdString();
    }
}

TEST (PortTextTest, WholeNumbersFromOneTo65535AndZeroOnlyOnAListenBox)
{
    for (const auto& c : texts)
    {
        SCOPED_TRACE (std::string ("\"") + c.text + "\"");
        EXPECT_EQ (parsed (c.text, PortText::Box::listen), c.onListenBox);
        EXPECT_EQ (parsed (c.text, PortText::Box::send), c.onSendBox);
    }
}

TEST (PortTextTest, APatchFileIsTakenOrRefusedByItsPortTextsNamingTheBoxAndTheText)
{
    const auto free = juce::String (pickFreeUdpPort());
    const struct
    {
        juce::String listenPort, sendPort;
        const char* badBox;  // the box the message must name, or none when the patch is taken
    } cases[] = {
        { "70000", "5678", "Stage in" },
        { "-1", "5678", "Stage in" },
        { "abc", "5678", "Stage in" },
        { "0", "70000", "Stage out" },
        { "0", "-1", "Stage out" },
        { "0", "abc", "Stage out" },
        { "0", "0", "Stage out" },  // datagrams went to port 0
        { "0", "", "Stage out" },
        { "0", " 5678 ", nullptr },
        { "", "65535", nullptr },
        { " " + free + " ", "1", nullptr },
    };
    juce::TemporaryFile file (".vardenpatch");
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("listen \"" + c.listenPort.toStdString() + "\", send \"" + c.sendPort.toStdString() + "\"");
        ASSERT_TRUE (file.getFile().replaceWithText (patchWith (c.listenPort, c.sendPort)));
        PatchFile::Patch patch;
        juce::String error;
        ASSERT_TRUE (PatchFile::read (file.getFile(), patch, error)) << error;

        PatchBay bay;
        PatchLoader::Added added;
        const bool taken = PatchLoader::add (patch, bay, added, error);
        if (c.badBox != nullptr)
        {
            EXPECT_FALSE (taken);
            const auto badText = juce::String (c.badBox) == "Stage in" ? c.listenPort : c.sendPort;
            EXPECT_TRUE (error.contains ("\"" + juce::String (c.badBox) + "\"")) << error;
            EXPECT_TRUE (error.contains ("\"" + badText + "\"")) << error;
            EXPECT_TRUE (bay.getListenPortIds().empty() && bay.getSendPortIds().empty()) << "a refused patch adds nothing";
            continue;
        }
        ASSERT_TRUE (taken) << error;
        ASSERT_EQ (added.listenPorts.size(), 1u);
        const auto* listen = bay.getListenPort (added.listenPorts[0]);
        EXPECT_TRUE (listen->listening);
        EXPECT_EQ (listen->port, static_cast<std::uint16_t> (c.listenPort.trim().getIntValue()));
        EXPECT_NE (listen->boundPort, 0);
        EXPECT_EQ (bay.getSendPort (added.sendPorts[0])->port, static_cast<std::uint16_t> (c.sendPort.trim().getIntValue()));
    }
}
