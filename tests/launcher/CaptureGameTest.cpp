// The real game's traffic recorded by the real launcher: Blimmer plays under the X server the tests
// run in and sends to a listen port of the headless launcher, which forwards to a peer and records
// with --record. tshark (an independent decoder) must find every record to be the game's OSC, and
// the records must be exactly what the peer received, byte for byte and in order.
#include "ChildProcess.h"
#include "GameProcess.h"
#include "TemporaryFolder.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <sstream>

using namespace GameFixture;

namespace
{
    bool haveDisplay()
    {
        const char* display = std::getenv ("DISPLAY");
        return display && *display && ! run ("command -v xdotool").empty();
    }

    std::string hex (const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (const auto c : bytes)
        {
            text.push_back (digits[(static_cast<unsigned char> (c) >> 4) & 0xf]);
            text.push_back (digits[static_cast<unsigned char> (c) & 0xf]);
        }
        return text;
    }

    bool isGameAddress (const std::string& path)
    {
        for (const char* prefix : { "/player/", "/entity", "/collision/", "/highScore" })
            if (path.rfind (prefix, 0) == 0)
                return true;
        return false;
    }
}

TEST (CaptureGame, TheGamesTrafficIsRecordedWholeAndTsharkDecodesEveryRecordAsItsOsc)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X server and xdotool";

    const auto folder = makeTemporaryFolder ("capture-game");
    ASSERT_TRUE (folder.isDirectory());
    struct Cleanup { juce::File made; ~Cleanup() { made.deleteRecursively(); } } cleanup { folder };

    UdpPeer tool;
    const auto listenPort = pickFreeUdpPort();
    const auto patch = folder.getChildFile ("game.vardenpatch");
    ASSERT_TRUE (patch.replaceWithText ("<VARDENPatch version=\"1\"><ListenPort name=\"Blimmer\" port=\"" + juce::String (listenPort)
                                        + "\"/><SendPort name=\"tool\" address=\"127.0.0.1\" port=\"" + juce::String (tool.port())
                                        + "\"/><Wire listen=\"0\" send=\"0\"/></VARDENPatch>"));
    const auto file = folder.getChildFile ("game.pcap");
    ChildProcess launcher ({ VARDEN_LAUNCHER_PATH, "--headless", "--patch", patch.getFullPathName().toStdString(), "--record",
                             std::to_string (listenPort) + "=" + file.getFullPathName().toStdString() });
    bool recording = false;
    while (! recording)
    {
        const auto line = launcher.readLine (TestSupport::millisecondsLeft());
        ASSERT_TRUE (line) << launcher.getError();
        recording = line->rfind ("VARDENLauncher: recording port ", 0) == 0;
    }

    // The game, sending to the launcher; a click starts a round, and its traffic comes through.
    std::vector<std::string> received;
    {
        GameProcess game ({ "-win", "-w", "320", "-h", "180", "-lp", std::to_string (freePort()), "-sp", std::to_string (listenPort) });
        ASSERT_TRUE (game.started());
        while (received.empty() && TestSupport::millisecondsLeft() > 0)
        {
            game.click();
            if (const auto got = tool.receive (500))
                received.push_back (got->bytes);
        }
        ASSERT_FALSE (received.empty()) << "the game's traffic never came through the launcher";
        // A few seconds of play.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (std::chrono::steady_clock::now() < end)
            if (const auto got = tool.receive (100))
                received.push_back (got->bytes);
    }
    // The game is gone; what it sent last is still on its way.
    while (const auto got = tool.receive (500))
        received.push_back (got->bytes);
    ASSERT_GT (received.size(), 500u) << "three seconds of play are some 1,600 datagrams";

    ASSERT_TRUE (launcher.signal (SIGTERM));
    const auto status = launcher.waitForExit (TestSupport::millisecondsLeft());
    ASSERT_TRUE (status && WIFEXITED (*status) && WEXITSTATUS (*status) == 0);

    ChildProcess tshark ({ "/usr/bin/tshark", "-r", file.getFullPathName().toStdString(), "-n", "--enable-heuristic", "osc_udp",
                           "-T", "fields", "-E", "occurrence=f", "-e", "osc.message.header.path", "-e", "udp.payload" });
    tshark.readToEnd (TestSupport::millisecondsLeft());
    ASSERT_EQ (tshark.waitForExit (TestSupport::millisecondsLeft()).value_or (-1), 0) << tshark.getError();
    std::vector<std::pair<std::string, std::string>> records;
    std::istringstream lines (tshark.getOutput());
    for (std::string line; std::getline (lines, line);)
    {
        const auto tab = line.find ('\t');
        records.emplace_back (line.substr (0, tab), tab == std::string::npos ? std::string() : line.substr (tab + 1));
    }

    ASSERT_EQ (records.size(), received.size()) << "every datagram the peer got is in the file, and nothing else";
    std::map<std::string, int> kinds;
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_TRUE (isGameAddress (records[i].first)) << "record " << i << " decodes as \"" << records[i].first << "\"";
        EXPECT_EQ (records[i].second, hex (received[i])) << "record " << i;
        ++kinds[records[i].first.substr (0, records[i].first.find ('/', 1))];
    }
    EXPECT_GT (kinds["/player"], 100);
    EXPECT_GT (kinds["/entity0"], 100);
}
