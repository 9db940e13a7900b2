// Recording and replaying in the Patcher: a listen box that records shows it, its file holds what
// arrived (read back by tshark); a send box replays a capture file to its destination, and a
// "Replay" box feeds every send box it is wired to, and is saved with the patch.
#include "ChildProcess.h"
#include "PatcherFixture.h"
#include "TemporaryFolder.h"
#include "UdpPeer.h"

#include <cstdlib>
#include <sstream>

namespace
{
    constexpr int arrivalMs = 5000;

    template <typename Condition>
    bool settles (Condition condition, double milliseconds = 10000.0)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (! condition() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return condition();
    }

    /** The OSC int of every record of the file, as tshark decodes it. */
    std::vector<std::string> decodedInts (const juce::File& file)
    {
        ChildProcess tshark ({ "/usr/bin/tshark", "-r", file.getFullPathName().toStdString(), "-n", "--enable-heuristic",
                               "osc_udp", "-T", "fields", "-e", "osc.message.int32" });
        tshark.readToEnd (20000);
        std::vector<std::string> ints;
        std::istringstream lines (tshark.getOutput());
        for (std::string line; std::getline (lines, line);)
            ints.push_back (line);
        return ints;
    }

    /** "/n" with one int argument. */
    std::string oscInt (int n)
    {
        std::string bytes ("/n\0\0,i\0\0", 8);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back (static_cast<char> ((n >> shift) & 0xff));
        return bytes;
    }
}

class PatcherCaptureTest : public PatcherFixture
{
protected:
    void TearDown() override
    {
        PatcherFixture::TearDown();
        folder.deleteRecursively();
    }

    /** Records count messages sent through listen box 0 (wired to a peer) to a file, while the
        box shows that it records. */
    juce::File recordThroughBox (int count)
    {
        UdpPeer sender, destination;
        const auto listenPort = pickFreeUdpPort();
        EXPECT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
        patcher->addSendPort ("Tool", "127.0.0.1", juce::String (destination.port()));
        wire (0, 0);

        const auto file = folder.getChildFile ("game.pcap");
        juce::String error;
        EXPECT_TRUE (patcher->getTraffic().startRecording (listenId (0), file, error)) << error;
        auto& box = listenBoxAt (0);
        EXPECT_TRUE (box.isRecording());
        EXPECT_EQ (box.getRecordingText(), "0:00");
        for (int n = 0; n < count; ++n)
        {
            EXPECT_TRUE (sender.sendTo (listenPort, oscInt (n)));
            EXPECT_TRUE (destination.receive (arrivalMs).has_value()) << n;
        }
        EXPECT_TRUE (settles ([&] { return patchBay().getRecording (box.getId())->getWritten() == static_cast<std::uint64_t> (count); }));
        // The time runs on the box.
        EXPECT_TRUE (settles ([&] { patcher->getTraffic().update(); return box.getRecordingText() == "0:01"; }, 3000.0))
            << box.getRecordingText();
        patcher->getTraffic().stopRecording (listenId (0));
        EXPECT_FALSE (box.isRecording());
        EXPECT_EQ (patchBay().getRecording (box.getId()), nullptr);
        return file;
    }

    PatchBay& patchBay() const { return patcher->getPatchBay(); }

    juce::File folder = makeTemporaryFolder ("patcher-capture");
};

TEST_F (PatcherCaptureTest, AListenBoxRecordsWhatArrivesAndShowsIt)
{
    const auto file = recordThroughBox (12);
    const auto ints = decodedInts (file);
    ASSERT_EQ (ints.size(), 12u);
    for (size_t i = 0; i < ints.size(); ++i)
        EXPECT_EQ (ints[i], std::to_string (i));
}

TEST_F (PatcherCaptureTest, SendBoxesReplayAndAReplayBoxFeedsItsWiresAndIsSaved)
{
    const auto file = recordThroughBox (8);

    // Straight to a send box's destination.
    UdpPeer first, second;
    patcher->addSendPort ("First", "127.0.0.1", juce::String (first.port()));
    patcher->addSendPort ("Second", "127.0.0.1", juce::String (second.port()));
    juce::String error, warning;
    ASSERT_TRUE (patcher->getMenus().startReplay (sendId (1), { file, 0, 8.0, false }, error, warning)) << error;
    for (int n = 0; n < 8; ++n)
    {
        const auto got = first.receive (arrivalMs);
        ASSERT_TRUE (got.has_value()) << n;
        EXPECT_EQ (got->bytes, oscInt (n));
    }
    ASSERT_NE (patcher->getMenus().getReplay (sendId (1)), nullptr);
    EXPECT_TRUE (settles ([&] { return patcher->getMenus().getReplay (sendId (1))->isFinished(); }));

    // A "Replay" box wired to both: nothing plays until it has a wire, then each gets it all.
    ASSERT_TRUE (patcher->getMenus().addReplay ({ file, 0, CaptureReplayer::asFastAsPossible, false }, error, warning)) << error;
    ASSERT_EQ (patcher->getNumListenPorts(), 2);
    auto& replayBox = listenBoxAt (1);
    EXPECT_TRUE (replayBox.isReplay());
    EXPECT_EQ (label (replayBox, "portLabel").getText(), "game.pcap");
    EXPECT_FALSE (label (replayBox, "portLabel").isEditableOnSingleClick());
    EXPECT_FALSE (first.receive (200).has_value());
    wire (1, 1);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ (first.receive (arrivalMs).value_or (UdpPeer::Datagram {}).bytes, oscInt (n)) << n;
    wire (1, 2);
    patchBay().startReplay (replayBox.getId());
    for (int n = 0; n < 8; ++n)
    {
        EXPECT_EQ (first.receive (arrivalMs).value_or (UdpPeer::Datagram {}).bytes, oscInt (n)) << n;
        EXPECT_EQ (second.receive (arrivalMs).value_or (UdpPeer::Datagram {}).bytes, oscInt (n)) << n;
    }

    // Saved with the patch, and opened again.
    const auto patch = patcher->getPatch();
    ASSERT_EQ (patch.replays.size(), 1u);
    EXPECT_EQ (patch.replays[0].file, file.getFullPathName());
    EXPECT_EQ (patch.replays[0].speed, "max");
    ASSERT_EQ (patch.listenPorts.size(), 1u);
    int fromReplay = 0;
    for (const auto& w : patch.wires)
        fromReplay += w.fromReplay ? 1 : 0;
    EXPECT_EQ (fromReplay, 2);

    // A file that is no capture is refused with its reason, and no box is added.
    const auto notes = folder.getChildFile ("notes.pcap");
    ASSERT_TRUE (notes.replaceWithText ("notes"));
    EXPECT_FALSE (patcher->getMenus().addReplay ({ notes, 0, 1.0, false }, error, warning));
    EXPECT_TRUE (error.contains ("is not a capture file")) << error;
    EXPECT_EQ (patcher->getNumListenPorts(), 2);
}
