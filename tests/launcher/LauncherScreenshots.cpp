// Takes the README's pictures of the patch bay: the Patcher carrying traffic, a message monitor,
// and wires routed by OSC address. Real datagrams flow through the real engine on 127.0.0.1
// while it runs.
//
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/launcher_screenshots docs
//
// writes docs/patcher-traffic.png, docs/message-monitor.png and docs/patcher-routing.png.
#include "patchbay/ListenPortComponent.h"
#include "app/MainContentComponent.h"
#include "patchbay/Patcher.h"
#include "patchbay/PatcherMenus.h"
#include "patchbay/PatcherPanel.h"
#include "patchbay/SendPortComponent.h"
#include "patchbay/TrafficView.h"
#include "patchbay/WiringGesture.h"
#include "app/VARDENLauncherApplication.h"
#include "LauncherSession.h"
#include "PatchBayView.h"
#include "UdpPeer.h"
#include "network/OscBundle.h"
#include "network/OscMessage.h"

#include <juce_gui_basics/juce_gui_basics.h>


#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace
{
    /** A frame of a game's output: a /player bundle of five floats, as Blimmer sends it. */
    void sendPlayer (const UdpPeer& sender, std::uint16_t port, int frame)
    {
        // With frame / 60 as seconds, the first two floats trace an ellipse around (640, 360).
        // Frame 90 gives t = 1.5, so about 839.5 and 368.5, then 24, 90 % 8 = 2 and, by integer
        // division, 90 / 30 = 3.
        OSC::Bundle bundle;
        auto* message = new OSC::Message();
        message->setAddress ("/player");
        const float t = static_cast<float> (frame) / 60.0f;
        message->addFloat (640.0f + 200.0f * std::sin (t));
        message->addFloat (360.0f + 120.0f * std::cos (t));
        message->addFloat (24.0f);
        message->addFloat (static_cast<float> (frame % 8));
        message->addFloat (static_cast<float> (frame / 30));
        bundle.addMessage (message, true);
        const int size = bundle.getSize();
        // The size goes along with the data because OSC pads its strings with zero bytes, and a
        // std::string built from the pointer alone would end at the first of them.
        sender.sendTo (port, std::string (bundle.getData(), static_cast<size_t> (size)));
    }

    void sendHighScore (const UdpPeer& sender, std::uint16_t port, int score)
    {
        OSC::Message message;
        message.setAddress ("/highScore");
        message.addInt (score);
        const int size = message.getSize();
        sender.sendTo (port, std::string (message.getData(), static_cast<size_t> (size)));
    }

    void pump (int milliseconds, const std::function<void (int)>& everyFrame)
    {
        // Calls everyFrame and then dispatches messages for 16 ms, in turn, until the time is up:
        // close to sixty frames a second, roughly 90 in 1500 ms. Both run on this thread, so a
        // callback that blocks also holds up the window. The frame count starts at 0 on each call.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        int frame = 0;
        while (juce::Time::getMillisecondCounterHiRes() - start < milliseconds)
        {
            everyFrame (frame++);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (16);
        }
    }

    bool savePng (const juce::Image& image, const juce::File& file)
    {
        // A FileOutputStream on an existing file starts at its end, so without this a second run
        // would append its picture to the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    // A relative argument is taken from the working folder, an absolute one as it is. If the
    // folder can't be created, savePng fails later and the exit status is 1.
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    output.createDirectory();

    // Nothing of this run lands in the real ~/.config.
    bool saved = false;
    {
        // Declared first in this block so that it is destroyed last, after the window and the
        // sockets.
        const LauncherSession session ("launcher-shots");
        if (! session.isReady())
            return 2;
        auto window = std::make_unique<VARDENLauncherApplication::MainWindow>();
        auto* content = dynamic_cast<MainContentComponent*> (window->getContentComponent());
        // The snapshots cover the content's local bounds, so this also sets the size of both
        // patcher pictures.
        content->setSize (720, 440);
        auto& patcher = showPatcherPanel (*content)->getPatcher();

        const UdpPeer sender, copy, visuals;
        const auto gamePort = pickFreeUdpPort();
        const auto stagePort = pickFreeUdpPort();
        patcher.addListenPort ("Blimmer", juce::String (gamePort));
        patcher.addListenPort ("Stage", juce::String (stagePort));
        patcher.addSendPort ("Blimmer 2", "127.0.0.1", juce::String (copy.port()));
        patcher.addSendPort ("Visuals", "127.0.0.1", juce::String (visuals.port()));
        patcher.addSendPort ("Lights", "127.0.0.1", juce::String (pickFreeUdpPort()));
        patcher.resized();

        const auto plug = [&patcher] (int listenIndex, int sendIndex)
        {
            // Draws the wire as a drag would: it starts at the listen box's id and ends on the
            // send box's jack, found from the box's current position. The indexes aren't checked,
            // so both boxes must exist.
            const auto* sendBox = patcher.getSendBoxes()[static_cast<size_t> (sendIndex)];
            patcher.getGesture().start (patcher.getListenBoxes()[static_cast<size_t> (listenIndex)]->getId());
            patcher.getGesture().release (sendBox->getPosition() + PatcherGeometry::sendJack);
        };
        // The order counts: the route set further down picks the game box's wire [1], the one made
        // second, to Visuals.
        plug (0, 0);
        plug (0, 1);
        plug (1, 2);

        // A game at sixty frames a second on one port, a trickle on the other; the destinations
        // read what arrives, as peers would.
        const auto traffic = [&] (int frame)
        {
            sendPlayer (sender, gamePort, frame);
            // Frames 0, 15, 30 send scores 0, 1, 2, about four a second.
            if (frame % 15 == 0)
                sendHighScore (sender, stagePort, frame / 15);
            copy.drain (0);
            visuals.drain (0);
        };
        pump (1500, traffic);
        // Frame 0 is a multiple of 15, so both ports get one more datagram right before the
        // picture. The short dispatch and the update that follow let it be taken in first.
        traffic (0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        patcher.getTraffic().update();
        saved = savePng (content->createComponentSnapshot (content->getLocalBounds()), output.getChildFile ("patcher-traffic.png"));

        const auto gameBox = patcher.getListenBoxes()[0]->getId();
        const auto stageBox = patcher.getListenBoxes()[1]->getId();
        // The monitor is closed by its box's id below, so this pointer is only for use until then.
        auto* monitor = patcher.getTraffic().openMonitor (gameBox);
        pump (600, traffic);
        monitor->takeArrivals();
        // Once one picture has failed, && skips the later ones and the failure stays in saved.
        saved = saved && savePng (monitor->createComponentSnapshot (monitor->getLocalBounds()), output.getChildFile ("message-monitor.png"));

        patcher.getTraffic().closeMonitor (gameBox);

        // The visuals get only the player, renamed for a second copy of the game; the wire to
        // the lights is muted for the moment.
        WireFilter::Route route;
        // This wire is to pass /player and send it on as /blimmer/left/player.
        route.patterns.add ("/player");
        route.rewriteFrom = "/player";
        route.rewriteTo = "/blimmer/left/player";
        patcher.getMenus().setWireRoute (patcher.getWires (gameBox)[1], route);
        patcher.getMenus().setWireMuted (patcher.getWires (stageBox)[0], true);
        pump (1500, traffic);
        patcher.getTraffic().update();
        saved = saved && savePng (content->createComponentSnapshot (content->getLocalBounds()), output.getChildFile ("patcher-routing.png"));

        // The window goes while JUCE is still running, and the loop then delivers what its closing
        // left queued. The references and pointers into its content must not be used after this.
        window.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    // Both formats take exactly one %s, so the same argument serves either.
    std::printf (saved ? "wrote %s/patcher-traffic.png, message-monitor.png and patcher-routing.png\n" : "could not write into %s\n",
                 output.getFullPathName().toRawUTF8());
    return saved ? 0 : 1;
}
