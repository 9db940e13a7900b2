// The window's Patcher showing what others change in the engine (a page in a browser, a script):
// boxes come and go, and names, ports and wires follow, without the Patcher doing anything.
#include "PatcherFixture.h"

#include "forwarding/boxes/BoxKinds.h"

namespace
{
    class PatcherEngineEditsTest : public PatcherFixture
    {
    };

    TEST_F (PatcherEngineEditsTest, EditsMadeElsewhereShowInTheWindow)
    {
        auto& bay = patcher->getPatchBay();
        PatchBay::Id listen = PatchBay::noId, other = PatchBay::noId, send = PatchBay::noId, wire = PatchBay::noId;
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
            flushMessages();
            EXPECT_TRUE (c.shown());
        }
    }
}
