// The window's Patcher showing what others change in the engine (a page in a browser, a script):
// boxes come and go, and names, ports and wires follow, without the Patcher doing anything.
#include "PatcherFixture.h"

#include "ChildProcess.h"

#include "forwarding/boxes/BoxKinds.h"
#include "forwarding/web/BayWebService.h"

namespace
{
    // Adds nothing to the fixture; it only gives these tests a suite name of their own. SetUp
    // still opens a new window for each test, so no boxes carry over from one to the next.
    class PatcherEngineEditsTest : public PatcherFixture
    {
    };

    // Each case edits the engine directly through PatchBay, never through the Patcher, then asks
    // the Patcher's boxes whether they followed. The cases form one sequence: later ones use the
    // ids that earlier ones stored, so they can't be reordered or run alone.
    TEST_F (PatcherEngineEditsTest, EditsMadeElsewhereShowInTheWindow)
    {
        auto& bay = patcher->getPatchBay();
        // Declared outside the table because its lambdas capture them by reference: an id is
        // filled in when its case's edit runs and is read by the cases after it.
        PatchBay::Id listen = PatchBay::noId, other = PatchBay::noId, send = PatchBay::noId, wire = PatchBay::noId;
        // The wire starts at other, not at listen, so it outlives the removal of listen and is
        // still there to go with the send box at the end. Removing listen leaves one box in row 0,
        // so other moves from y = 1 * 64 + 8 = 72 up to 8.
        const struct
        {
            const char* name;
            std::function<void()> edit;
            std::function<bool()> shown;
        } cases[] = {
            { "a listen box", [&] { listen = bay.addListenPort ("from a page", 0); other = bay.addListenPort ("second", 0); },
              [&] { return patcher->getListenBox (listen) != nullptr && patcher->getListenBox (listen)->getGameName() == "from a page"
                        && patcher->getNumListenPorts() == 2; } },
            { "a send box", [&] { send = bay.addSendPort ("tool", "127.0.0.1", 9000); },
              [&] { return patcher->getSendBox (send) != nullptr && patcher->getSendBox (send)->getAddress() == "127.0.0.1"
                        && patcher->getSendBox (send)->getPortText() == "9000"; } },
            { "a wire", [&] { wire = bay.addWire (other, send); },
              [&] { return patcher->getWires (other) == std::vector<PatchBay::Id> { wire }
                        && patcher->getCanvas().wireAt (patcher->getCanvas().getWireHandle (wire)) == wire; } },
            { "a new name", [&] { bay.renameSendPort (send, "renamed"); },
              [&] { return patcher->getSendBox (send)->getGameName() == "renamed"; } },
            { "a new port", [&] { bay.setSendPortNumber (send, 9001); },
              [&] { return patcher->getSendBox (send)->getPortText() == "9001"; } },
            { "a new kind", [&] { bay.setListenBoxKind (other, BoxKinds::tcp); },
              [&] { return patcher->getListenBox (other)->getKind() == "TCP"; } },
            { "a box gone", [&] { bay.removeListenPort (listen); },
              [&] { return patcher->getListenBox (listen) == nullptr && patcher->getNumListenPorts() == 1
                        // The one left moves up into the first row.
                        && patcher->getListenBox (other)->getY() == 8; } },
            { "a send box gone with its wire", [&] { bay.removeSendPort (send); },
              [&] { return patcher->getSendBox (send) == nullptr && patcher->getWires (other).empty(); } },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            c.edit();
            // Delivers what the edit posted to the message loop, so that shown looks at the boxes
            // after the change has reached them.
            flushMessages();
            EXPECT_TRUE (c.shown());
        }
    }
}

namespace
{
    TEST_F (PatcherEngineEditsTest, TheWindowAndAPageSeeEachOthersEdits)
    {
        ASSERT_TRUE (patcher->addListenPort ("game", "0"));
        HeadlessMode::Options::Web web;
        // Port 0 leaves the choice to the system, so that a port already in use can't fail the
        // test; the number is read back from the service once it has started.
        web.port = 0;
        juce::String error;
        ASSERT_TRUE (content->startWeb (web, error)) << error;
        auto* service = content->getWebService();
        ASSERT_NE (service, nullptr);
        const auto port = std::to_string (service->getPort());
        // The page is a separate process. It connects with the edit token and is handed a rename
        // carrying ref 1, the number by which its answer is recognised among the printed lines
        // below.
        ChildProcess page ({ "/usr/bin/python3", WATCH_BAY_SCRIPT,
                             "ws://127.0.0.1:" + port + "/ws?token=" + service->getTokens().getEditToken(),
                             "http://127.0.0.1:" + port,
                             R"({"op":"rename","ref":1,"id":LISTEN0,"name":"from the page"})" });
        ASSERT_TRUE (page.isStarted());

        // Runs the window's messages while waiting for what the page prints, up to a bound.
        std::vector<std::string> lines;
        // The window and the service live in this process while the page runs beside it, so each
        // turn gives the message loop 5 ms and then takes at most one line from the page. Waiting
        // on the page alone would keep the window's messages from running.
        const auto until = [&] (const std::function<bool()>& seen)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! seen() && std::chrono::steady_clock::now() < end)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
                if (const auto line = page.readLine (5))
                    lines.push_back (*line);
            }
            // Asked once more after the loop, so that a condition met in the very last turn still
            // counts.
            return seen();
        };
        // Searches every line kept so far, not just the newest: the answer to the rename may
        // already have come in while the test was waiting for the box's name to change.
        const auto printed = [&] (const std::string& piece)
        {
            return std::any_of (lines.begin(), lines.end(), [&] (const std::string& line) { return line.find (piece) != std::string::npos; });
        };
        // Taken before the rename arrives, so the same box has to change its name in place.
        const auto* box = patcher->getListenBoxes().front();
        EXPECT_TRUE (until ([&] { return box->getGameName() == "from the page"; })) << page.getError();
        EXPECT_TRUE (until ([&] { return printed (R"("ok":true,"ref":1)"); }));
        // Now the other way round: the name is first used here, so a printed line holding it shows
        // that the page was told of the window's edit.
        ASSERT_TRUE (patcher->addSendPort ("from the window", "127.0.0.1", "9100"));
        EXPECT_TRUE (until ([&] { return printed (R"("name":"from the window")"); })) << page.getError();
    }
}
