// A user wiring the patch bay with the real pointer and keyboard: xdotool sends X input events to
// the launcher's window, found on screen by the geometry of its components, and the wire must
// reach the forwarding thread and carry a datagram.
#include "PatchBayView.h"
#include "PatcherFixture.h"
#include "XInput.h"
#include "UdpPeer.h"
#include "network/OscMessage.h"

class PatcherXInputTest : public PatcherFixture
{
protected:
    static int openMenus() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

    /** A right click on the box's name, then a left click on the menu's item: the menu's window
        is the modal component, its items (separators too) its children in order. */
    void chooseFromMenu (juce::Component& box, int item)
    {
        const auto onName = label (box, "gameLabel").getScreenBounds().getCentre();
        // Each try moves the pointer somewhere new, since a move to where it already is never completes.
        for (int attempt = 0; attempt < 5 && openMenus() == 0; ++attempt)
        {
            auto rightClick = moveTo (onName + juce::Point<int> (2 * menuTries++ - 8, 0));
            rightClick.addArray ({ "click", "3" });
            ASSERT_TRUE (xdotool (rightClick));
            settles ([&] { return openMenus() > 0; }, 1000.0);
        }
        ASSERT_GT (openMenus(), 0) << "the menu opens";
        auto* menuWindow = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        ASSERT_NE (menuWindow, nullptr);
        // The menu shows itself after it has become modal, and its items take a moment to appear.
        ASSERT_TRUE (settles ([&] { return menuWindow->isShowing() && menuWindow->getNumChildComponents() > item; }));
        // A release within a quarter of a second of the menu's opening is taken for the end of
        // the click that opened it, and chooses nothing.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
        const juce::Component::SafePointer<juce::Component> menu (menuWindow);
        // A move first, then the click, so the menu sees the pointer arrive on the item. On a
        // busy machine the menu may not have taken the move in time; each try comes from
        // somewhere new.
        for (int attempt = 0; attempt < 4 && menu != nullptr && openMenus() > 0; ++attempt)
        {
            const auto onItem = menu->getChildComponent (item)->getScreenBounds().getCentre() + juce::Point<int> (3 * attempt, 0);
            ASSERT_TRUE (xdotool (moveTo (onItem + juce::Point<int> (-6, 0))));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            ASSERT_TRUE (xdotool (clickAt (onItem)));
            settles ([&] { return openMenus() == 0; }, 1500.0);
        }
        ASSERT_EQ (openMenus(), 0) << "the menu closes";
    }

    int menuTries = 0;
};

TEST_F (PatcherXInputTest, AWireDraggedWithTheRealPointerForwardsDatagrams)
{
    UdpPeer sender, destination;
    const auto listenPort = pickFreeUdpPort();
    tabs->setCurrentTabIndex (0);
    window->toFront (true);
    ASSERT_TRUE (settles ([this] { return window->isShowing() && window->getPeer() != nullptr; }));

    // Open the "Patcher" tab and add a box of each kind with the buttons. A window just mapped on
    // a bare X server may miss the very first click; the tab's opening is the handshake, and a
    // second click on an open tab changes nothing. Each try comes from somewhere new, since a
    // move to where the pointer already is never completes.
    auto* patcherTab = tabs->getTabbedButtonBar().getTabButton (1);
    ASSERT_NE (patcherTab, nullptr);
    const auto patcherShown = [this] { return tabs->getCurrentTabIndex() == 1 && panel->isShowing(); };
    for (int attempt = 0; attempt < 5 && ! patcherShown(); ++attempt)
    {
        ASSERT_TRUE (xdotool (clickAt (patcherTab->getScreenBounds().getCentre() + juce::Point<int> (2 * attempt - 4, 0))));
        settles (patcherShown, 1000.0);
    }
    ASSERT_TRUE (settles (patcherShown));
    // Each box is there before the next click: what the first click did is seen, not assumed.
    ASSERT_TRUE (xdotool (clickAt (panelButton ("addListenPortButton").getScreenBounds().getCentre())));
    ASSERT_TRUE (settles ([this] { return patcher->getNumListenPorts() == 1; }));
    ASSERT_TRUE (xdotool (clickAt (panelButton ("addSendPortButton").getScreenBounds().getCentre())));
    ASSERT_TRUE (settles ([this] { return patcher->getNumListenPorts() == 1 && patcher->getNumSendPorts() == 1; }));

    // Type the ports in: a click opens the label's editor, Return commits.
    auto typePort = [this] (juce::Component& box, int port)
    {
        auto& portLabel = label (box, "portLabel");
        ASSERT_TRUE (xdotool (clickAt (portLabel.getScreenBounds().getCentre())));
        ASSERT_TRUE (settles ([&] { return portLabel.isBeingEdited(); }));
        ASSERT_TRUE (xdotool ({ "key", "--clearmodifiers", "ctrl+a" }));
        ASSERT_TRUE (xdotool ({ "type", "--delay", "20", juce::String (port) }));
        ASSERT_TRUE (xdotool ({ "key", "Return" }));
        ASSERT_TRUE (settles ([&] { return ! portLabel.isBeingEdited(); }));
        EXPECT_EQ (portLabel.getText(), juce::String (port));
    };
    typePort (listenBoxAt (0), listenPort);
    typePort (sendBoxAt (0), destination.port());
    ASSERT_TRUE (settles ([&] { return listenPortAt (*content, 0).port == listenPort; }));

    // Drag from the listen jack's visible half to the send jack, pressing, moving and releasing.
    auto* listenBox = &listenBoxAt (0);
    auto* sendBox = &sendBoxAt (0);
    const auto from = listenBox->getScreenPosition() + listenJack + juce::Point<int> (6, 0);
    const auto to = sendBox->getScreenPosition() + sendJack + juce::Point<int> (2, -3);
    auto drag = moveTo (from);
    drag.addArray ({ "mousedown", "1" });
    drag.addArray (moveTo ((from + to) / 2));
    drag.addArray (moveTo (to));
    drag.addArray ({ "mouseup", "1" });
    ASSERT_TRUE (xdotool (drag));

    ASSERT_TRUE (settles ([this] { return connections()[0].size() == 1; }));
    EXPECT_EQ (connections()[0], std::vector<int> { 0 });
    EXPECT_EQ (patcher->getGesture().getFrom(), PatchBay::noId);
    EXPECT_EQ (destinationsOf (0), (Destinations { { "127.0.0.1", destination.port() } }));

    ASSERT_TRUE (sender.sendTo (listenPort, "dragged by hand"));
    const auto got = destination.receive (static_cast<int> (settleMs));
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, "dragged by hand");
}

TEST_F (PatcherXInputTest, ARightClickOnAListenBoxOpensItsMonitor)
{
    UdpPeer sender, destination;
    const auto listenPort = pickFreeUdpPort();
    ASSERT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
    patcher->addSendPort ("Peer", "127.0.0.1", juce::String (destination.port()));
    wire (0, 0);
    window->toFront (true);
    ASSERT_TRUE (settles ([this] { return window->isShowing() && patcher->isShowing(); }));

    // Right on the game's name (a label, which passes the click on to its box), then the menu's
    // only item, "Monitor…", from the keyboard.
    const auto onName = label (listenBoxAt (0), "gameLabel").getScreenBounds().getCentre();
    // A window just mapped on a bare X server may miss the very first click; the menu's opening
    // is the handshake. Each try moves the pointer somewhere new, since a move to where it
    // already is never completes.
    const auto menuOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };
    for (int attempt = 0; attempt < 5 && ! menuOpen(); ++attempt)
    {
        auto rightClick = moveTo (onName + juce::Point<int> (2 * attempt - 4, 0));
        rightClick.addArray ({ "click", "3" });
        ASSERT_TRUE (xdotool (rightClick));
        settles (menuOpen, 1000.0);
    }
    ASSERT_TRUE (menuOpen()) << "the menu opens";
    ASSERT_TRUE (xdotool ({ "key", "Down", "Return" }));
    ASSERT_TRUE (settles ([this] { return patcher->getTraffic().getMonitor (listenId (0)) != nullptr; }));
    EXPECT_FALSE (label (listenBoxAt (0), "gameLabel").isBeingEdited()) << "a right click does not edit";

    ASSERT_TRUE (sender.sendTo (listenPort, "seen by the monitor"));
    ASSERT_TRUE (destination.receive (2000).has_value());
    auto* monitor = patcher->getTraffic().getMonitor (listenId (0));
    ASSERT_TRUE (settles ([monitor] { return monitor->getNumDatagrams() == 1; }));
    EXPECT_TRUE (monitor->getLines()[1].contains ("not OSC, 19 bytes")) << monitor->getLines()[1];
}

TEST_F (PatcherXInputTest, AWireRoutedFromItsMenuFiltersAndKeepsItsRouteWhenDraggedToAnotherJack)
{
    UdpPeer sender, first, second;
    const auto listenPort = pickFreeUdpPort();
    ASSERT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
    patcher->addSendPort ("Lights", "127.0.0.1", juce::String (first.port()));
    patcher->addSendPort ("Synth", "127.0.0.1", juce::String (second.port()));
    wire (0, 0);
    window->toFront (true);
    ASSERT_TRUE (settles ([this] { return window->isShowing() && patcher->isShowing(); }));
    ASSERT_EQ (patcher->getWires (listenId (0)).size(), 1u);
    const auto original = patcher->getWires (listenId (0))[0];
    // The wire already shapes a value, as a patch file may have said: the route dialog keeps it.
    ValueMaps::Map toMidi;
    toMidi.pattern = "/player/*/x";
    toMidi.from = "0 1";
    toMidi.to = "0 127";
    toMidi.type = "i";
    WireFilter::Route mapped;
    mapped.maps.push_back (toMidi);
    ASSERT_EQ (content->getPatchBay().setWireRoute (original, mapped), juce::String());

    // A right click on the wire's midpoint handle, then the menu's first item, "Edit Route…".
    const auto handle = patcher->localPointToGlobal (patcher->getCanvas().getWireHandle (original).roundToInt());
    const auto modalCount = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); };
    for (int attempt = 0; attempt < 5 && modalCount() == 0; ++attempt)
    {
        auto rightClick = moveTo (handle + juce::Point<int> (attempt - 2, 0));
        rightClick.addArray ({ "click", "3" });
        ASSERT_TRUE (xdotool (rightClick));
        settles ([&] { return modalCount() > 0; }, 1000.0);
    }
    ASSERT_GT (modalCount(), 0) << "the wire's menu opens";
    ASSERT_TRUE (xdotool ({ "key", "Down", "Return" }));
    juce::AlertWindow* dialog = nullptr;
    ASSERT_TRUE (settles ([&]
    {
        auto* manager = juce::ModalComponentManager::getInstance();
        dialog = manager->getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (0)) : nullptr;
        return dialog != nullptr;
    })) << "the route dialog opens";

    // Typed into its fields as a user would: a click in each, then the text; Return is OK.
    const auto typeInto = [&] (const juce::String& field, const juce::String& text)
    {
        auto* editor = dialog->getTextEditor (field);
        ASSERT_NE (editor, nullptr) << field;
        ASSERT_TRUE (xdotool (clickAt (editor->getScreenBounds().getCentre())));
        ASSERT_TRUE (settles ([editor] { return editor->hasKeyboardFocus (true); }));
        ASSERT_TRUE (xdotool ({ "type", "--delay", "10", text }));
        ASSERT_TRUE (settles ([&] { return editor->getText() == text; })) << editor->getText();
    };
    typeInto ("patterns", "/highScore /player/*/x");
    typeInto ("rewriteFrom", "/highScore");
    typeInto ("rewriteTo", "/left/highScore");
    ASSERT_TRUE (xdotool ({ "key", "Return" }));
    auto& bay = content->getPatchBay();
    ASSERT_TRUE (settles ([&] { return bay.getWire (original)->route.filters(); }));
    EXPECT_EQ (bay.getWire (original)->route.patterns, juce::StringArray ({ "/highScore", "/player/*/x" }));
    EXPECT_EQ (bay.getWire (original)->route.rewriteTo, "/left/highScore");
    EXPECT_EQ (bay.getWire (original)->route.maps, mapped.maps) << "editing the route keeps the wire's value maps";
    // Over the wire, its tooltip tells what passes.
    ASSERT_TRUE (xdotool (moveTo (handle + juce::Point<int> (1, 1))));
    EXPECT_TRUE (settles ([this] { return patcher->getTooltip().contains ("Passes only /highScore or /player/*/x"); }))
        << patcher->getTooltip();

    const auto encode = [] (const char* address, int value)
    {
        OSC::Message message;
        message.setAddress (address);
        message.addInt (value);
        const int size = message.getSize();
        return std::string (message.getData(), static_cast<size_t> (size));
    };
    ASSERT_TRUE (sender.sendTo (listenPort, encode ("/entity3/position/x", 1)));
    ASSERT_TRUE (sender.sendTo (listenPort, encode ("/highScore", 2)));
    auto got = first.receive (2000);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, encode ("/left/highScore", 2)) << "the first datagram through is the rewritten high score";

    // Picked up at its send jack and dropped on the other box's: the wire keeps its route.
    const auto from = sendBoxAt (0).getScreenPosition() + sendJack + juce::Point<int> (-3, 0);
    const auto to = sendBoxAt (1).getScreenPosition() + sendJack + juce::Point<int> (2, -3);
    auto drag = moveTo (from);
    drag.addArray ({ "mousedown", "1" });
    drag.addArray (moveTo ((from + to) / 2));
    drag.addArray (moveTo (to));
    drag.addArray ({ "mouseup", "1" });
    ASSERT_TRUE (xdotool (drag));
    ASSERT_TRUE (settles ([this] { return connections()[0] == std::vector<int> { 1 }; }));
    const auto moved = patcher->getWires (listenId (0))[0];
    EXPECT_EQ (bay.getWire (moved)->route.patterns, juce::StringArray ({ "/highScore", "/player/*/x" }));
    ASSERT_TRUE (sender.sendTo (listenPort, encode ("/entity3/position/x", 3)));
    ASSERT_TRUE (sender.sendTo (listenPort, encode ("/highScore", 4)));
    got = second.receive (2000);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, encode ("/left/highScore", 4));
}

TEST_F (PatcherXInputTest, RecordingIsStartedAndStoppedFromAListenBoxsMenu)
{
    UdpPeer sender, destination;
    const auto listenPort = pickFreeUdpPort();
    ASSERT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
    patcher->addSendPort ("Peer", "127.0.0.1", juce::String (destination.port()));
    wire (0, 0);
    window->toFront (true);
    ASSERT_TRUE (settles ([this] { return window->isShowing() && patcher->isShowing(); }));
    auto& box = listenBoxAt (0);

    // The menu's second item, then the file chooser's suggestion taken with Return; a second
    // time, the same place in the menu says "Stop Recording".
    const auto onName = label (box, "gameLabel").getScreenBounds().getCentre();
    const auto modals = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); };
    // Each try moves the pointer somewhere new, since a move to where it already is never completes.
    int tries = 0;
    const auto chooseSecondItem = [&]
    {
        for (int attempt = 0; attempt < 5 && modals() == 0; ++attempt)
        {
            auto rightClick = moveTo (onName + juce::Point<int> (2 * tries++ - 8, 0));
            rightClick.addArray ({ "click", "3" });
            ASSERT_TRUE (xdotool (rightClick));
            settles ([&] { return modals() > 0; }, 1000.0);
        }
        ASSERT_GT (modals(), 0) << "the menu opens";
        ASSERT_TRUE (xdotool ({ "key", "Down", "Down", "Return" }));
    };
    chooseSecondItem();
    ASSERT_TRUE (settles ([&] { return modals() > 0 || box.isRecording(); })) << "the file chooser opens";
    for (int attempt = 0; attempt < 5 && ! box.isRecording(); ++attempt)
    {
        ASSERT_TRUE (xdotool ({ "key", "Return" }));
        settles ([&] { return box.isRecording(); }, 1000.0);
    }
    ASSERT_TRUE (box.isRecording());
    const auto* recording = patcher->getPatchBay().getRecording (box.getId());
    ASSERT_NE (recording, nullptr);
    const auto file = recording->getFile();
    EXPECT_EQ (file.getFileExtension(), ".pcap");

    ASSERT_TRUE (sender.sendTo (listenPort, "recorded by hand"));
    ASSERT_TRUE (destination.receive (2000).has_value());
    ASSERT_TRUE (settles ([&] { return recording->getWritten() == 1; }));

    chooseSecondItem();
    ASSERT_TRUE (settles ([&] { return ! box.isRecording(); }));
    EXPECT_EQ (patcher->getPatchBay().getRecording (box.getId()), nullptr);
    // 24 bytes of file header, 16 of record header, 28 of IP and UDP header and the 16 bytes.
    EXPECT_EQ (file.getSize(), 24 + 16 + 28 + 16);
    file.deleteFile();
}

TEST_F (PatcherXInputTest, TcpWithSlipIsChosenFromTheBoxesMenusAndSavedInThePatch)
{
    ASSERT_TRUE (patcher->addListenPort ("Desk", juce::String (pickFreeUdpAndTcpPort())));
    patcher->addSendPort ("Lights", "127.0.0.1", "7000");
    wire (0, 0);
    window->toFront (true);
    ASSERT_TRUE (settles ([this] { return window->isShowing() && patcher->isShowing(); }));
    auto& listenBox = listenBoxAt (0);
    auto& sendBox = sendBoxAt (0);
    auto& bay = patcher->getPatchBay();
    EXPECT_EQ (listenBox.getKind(), juce::String()) << "a plain UDP box has no tag";

    // The listen box's menu holds "Monitor…", "Record…", a separator, "UDP", "TCP (size
    // prefix)", "TCP (SLIP)"; the send box's "Replay…", "Send Current State", a separator, "UDP",
    // "TCP (size prefix)", "TCP (SLIP)", and for TCP a separator and "Send current state on
    // connect".
    const auto choose = [this] (juce::Component& box, int item) { chooseFromMenu (box, item); };
    choose (listenBox, 5);
    const auto tcpSlip = juce::String (juce::CharPointer_UTF8 ("TCP\xc2\xb7SLIP"));
    ASSERT_TRUE (settles ([&] { return bay.getListenPort (listenBox.getId())->transport == PatchBay::Transport::tcp; }));
    EXPECT_EQ (bay.getListenPort (listenBox.getId())->framing, PatchBay::Framing::slip);
    EXPECT_TRUE (settles ([&] { return listenBox.getKind() == tcpSlip; })) << listenBox.getKind();
    EXPECT_EQ (listenBox.getClientsText(), "0 clients");
    EXPECT_EQ (bay.getSendPort (sendBox.getId())->transport, PatchBay::Transport::udp) << "only the box clicked changes";

    choose (sendBox, 5);
    ASSERT_TRUE (settles ([&] { return bay.getSendPort (sendBox.getId())->transport == PatchBay::Transport::tcp; }));
    EXPECT_EQ (bay.getSendPort (sendBox.getId())->framing, PatchBay::Framing::slip);
    EXPECT_TRUE (settles ([&] { return sendBox.getKind() == tcpSlip; })) << sendBox.getKind();
    EXPECT_FALSE (bay.getSendPort (sendBox.getId())->sendStateOnConnect);
    choose (sendBox, 7);
    ASSERT_TRUE (settles ([&] { return bay.getSendPort (sendBox.getId())->sendStateOnConnect; }));

    // Saved as the engine holds them, and opened again as TCP with SLIP.
    juce::TemporaryFile saved (PatchFile::fileExtension);
    ASSERT_TRUE (panel->savePatch (saved.getFile())) << panel->getPatchMessage();
    // The attributes on the boxes' elements, as another tool reading the file finds them.
    const auto attributesOf = [&saved] (const char* tag)
    {
        juce::StringPairArray found;
        if (const auto root = juce::XmlDocument::parse (saved.getFile()))
            if (const auto* element = root->getChildByName (tag))
                for (int i = 0; i < element->getNumAttributes(); ++i)
                    found.set (element->getAttributeName (i), element->getAttributeValue (i));
        return found;
    };
    for (const auto* tag : { "ListenPort", "SendPort" })
    {
        const auto attributes = attributesOf (tag);
        EXPECT_EQ (attributes["transport"], "tcp") << tag;
        EXPECT_EQ (attributes["framing"], "slip") << tag;
    }
    PatchFile::Patch read;
    juce::String error;
    ASSERT_TRUE (PatchFile::read (saved.getFile(), read, error)) << error;
    ASSERT_EQ (read.listenPorts.size(), 1u);
    ASSERT_EQ (read.sendPorts.size(), 1u);
    EXPECT_TRUE (read.listenPorts[0].transport == PatchFile::Transport::tcp && read.listenPorts[0].framing == PatchFile::Framing::slip);
    EXPECT_TRUE (read.sendPorts[0].transport == PatchFile::Transport::tcp && read.sendPorts[0].framing == PatchFile::Framing::slip);
    EXPECT_EQ (attributesOf ("SendPort")["sendStateOnConnect"], "1");
    EXPECT_TRUE (read.sendPorts[0].sendStateOnConnect);
    ASSERT_EQ (read.wires.size(), 1u);

    // And back to UDP from the same menu, which the file then no longer mentions.
    choose (listenBox, 3);
    ASSERT_TRUE (settles ([&] { return bay.getListenPort (listenBox.getId())->transport == PatchBay::Transport::udp; }));
    EXPECT_TRUE (settles ([&] { return listenBox.getKind().isEmpty() && listenBox.getClientsText().isEmpty(); }));
    ASSERT_TRUE (panel->savePatch (saved.getFile())) << panel->getPatchMessage();
    EXPECT_FALSE (attributesOf ("ListenPort").containsKey ("transport"));
    EXPECT_FALSE (attributesOf ("ListenPort").containsKey ("framing"));
    EXPECT_EQ (attributesOf ("SendPort")["framing"], "slip");
}

TEST_F (PatcherXInputTest, SendCurrentStateFromASendBoxsMenuGivesTheDeskTheLastValueOfEveryAddress)
{
    UdpPeer sender, desk;
    const auto listenPort = pickFreeUdpPort();
    ASSERT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
    patcher->addSendPort ("Desk", "127.0.0.1", juce::String (desk.port()));
    wire (0, 0);
    window->toFront (true);
    ASSERT_TRUE (settles ([this] { return window->isShowing() && patcher->isShowing(); }));

    const auto encode = [] (const char* address, float value)
    {
        OSC::Message message;
        message.setAddress (address);
        message.addFloat (value);
        return std::string (message.getData(), static_cast<size_t> (message.getSize()));
    };
    const std::vector<std::string> played { encode ("/player/position/x", 0.25f), encode ("/entity0/position/x", 0.5f),
                                            encode ("/player/position/x", 0.75f) };
    for (const auto& datagram : played)
    {
        ASSERT_TRUE (sender.sendTo (listenPort, datagram));
        ASSERT_TRUE (desk.receive (2000).has_value());
    }

    // The menu's second item.
    chooseFromMenu (sendBoxAt (0), 1);
    const auto state = desk.receive (10000);
    ASSERT_TRUE (state.has_value());
    std::string expected ("#bundle\0\0\0\0\0\0\0\0\1", 16);
    for (const auto& message : { played[2], played[1] })
    {
        const auto size = static_cast<std::uint32_t> (message.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            expected += static_cast<char> ((size >> shift) & 0xff);
        expected += message;
    }
    EXPECT_EQ (state->bytes, expected) << "one bundle, the last value of each address in the order they came";
    EXPECT_FALSE (desk.receive (200).has_value());
}

TEST_F (PatcherXInputTest, AMapAddedFromAWiresValuesDialogScalesAndConvertsWhatTheWireCarries)
{
    UdpPeer sender, synth;
    const auto listenPort = pickFreeUdpPort();
    ASSERT_TRUE (patcher->addListenPort ("Game", juce::String (listenPort)));
    patcher->addSendPort ("Synth", "127.0.0.1", juce::String (synth.port()));
    wire (0, 0);
    window->toFront (true);
    ASSERT_TRUE (settles ([this] { return window->isShowing() && patcher->isShowing(); }));
    ASSERT_EQ (patcher->getWires (listenId (0)).size(), 1u);
    const auto wired = patcher->getWires (listenId (0))[0];
    auto& bay = content->getPatchBay();

    // A right click on the plain wire's middle, then the menu's second item, "Values…".
    const auto middle = patcher->localPointToGlobal (patcher->getCanvas().getWireHandle (wired).roundToInt());
    const auto modalCount = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); };
    for (int attempt = 0; attempt < 5 && modalCount() == 0; ++attempt)
    {
        auto rightClick = moveTo (middle + juce::Point<int> (attempt - 2, 0));
        rightClick.addArray ({ "click", "3" });
        ASSERT_TRUE (xdotool (rightClick));
        settles ([&] { return modalCount() > 0; }, 1000.0);
    }
    ASSERT_GT (modalCount(), 0) << "the wire's menu opens";
    ASSERT_TRUE (xdotool ({ "key", "Down", "Down", "Return" }));

    const auto dialogTitled = [] (const juce::String& title) -> juce::AlertWindow*
    {
        auto* manager = juce::ModalComponentManager::getInstance();
        for (int i = 0; i < manager->getNumModalComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (i)); alert != nullptr && alert->getName() == title)
                return alert;
        return nullptr;
    };
    const auto buttonOf = [] (juce::AlertWindow& dialog, const juce::String& text) -> juce::Button*
    {
        for (auto* child : dialog.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
                return button;
        return nullptr;
    };
    juce::AlertWindow* values = nullptr;
    ASSERT_TRUE (settles ([&] { return (values = dialogTitled ("Values")) != nullptr; })) << "the values dialog opens";
    auto* addMap = buttonOf (*values, juce::String::fromUTF8 ("Add Map\xe2\x80\xa6"));
    ASSERT_NE (addMap, nullptr);
    ASSERT_TRUE (xdotool (clickAt (addMap->getScreenBounds().getCentre())));
    juce::AlertWindow* form = nullptr;
    ASSERT_TRUE (settles ([&] { return (form = dialogTitled ("Map")) != nullptr; })) << "the map's form opens";

    // Typed and chosen as a user would: a click in each field, then the text or the arrow keys.
    const auto typeInto = [&] (const juce::String& field, const juce::String& text)
    {
        auto* editor = form->getTextEditor (field);
        ASSERT_NE (editor, nullptr) << field;
        ASSERT_TRUE (xdotool (clickAt (editor->getScreenBounds().getCentre())));
        ASSERT_TRUE (settles ([editor] { return editor->hasKeyboardFocus (true); }));
        ASSERT_TRUE (xdotool ({ "type", "--delay", "10", text }));
        ASSERT_TRUE (settles ([&] { return editor->getText() == text; })) << editor->getText();
    };
    const auto choose = [&] (const juce::String& field, const juce::String& choice)
    {
        auto* list = form->getComboBoxComponent (field);
        ASSERT_NE (list, nullptr) << field;
        const auto before = modalCount();
        ASSERT_TRUE (xdotool (clickAt (list->getScreenBounds().getCentre())));
        ASSERT_TRUE (settles ([&] { return modalCount() > before; })) << "the list of " << field << " opens";
        // The list opens on the choice shown, the first; each Down moves one further.
        juce::StringArray keys { "key" };
        for (int i = 0; i < list->getNumItems() && list->getItemText (i) != choice; ++i)
            keys.add ("Down");
        keys.add ("Return");
        ASSERT_TRUE (xdotool (keys));
        ASSERT_TRUE (settles ([&] { return modalCount() == before && list->getText() == choice; })) << list->getText();
    };
    typeInto ("pattern", "/player/position/*");
    typeInto ("from", "0 1");
    typeInto ("to", "0 127");
    choose ("clip", "both");
    choose ("type", "i");
    auto* add = buttonOf (*form, "Add");
    ASSERT_NE (add, nullptr);
    ASSERT_TRUE (xdotool (clickAt (add->getScreenBounds().getCentre())));
    ASSERT_TRUE (settles ([&] { return bay.getWire (wired)->route.mapsValues(); }));

    ASSERT_EQ (bay.getWire (wired)->route.maps.size(), 1u);
    const auto& map = bay.getWire (wired)->route.maps[0];
    EXPECT_EQ (map.kind, ValueMaps::Map::Kind::values);
    EXPECT_EQ (map.pattern, "/player/position/*");
    EXPECT_EQ (map.from, "0 1");
    EXPECT_EQ (map.to, "0 127");
    EXPECT_EQ (map.clip, "both");
    EXPECT_EQ (map.type, "i");
    EXPECT_TRUE (map.arg.isEmpty());
    EXPECT_TRUE (bay.getWire (wired)->route.patterns.isEmpty()) << "the values leave the route's patterns alone";
    ASSERT_TRUE (settles ([&] { return dialogTitled ("Values") != nullptr; })) << "the list comes back with the map in it";

    // 0.5 as a float becomes 64 (63.5, rounded away from zero) as an int; 1.25 is clipped to 127.
    using namespace std::string_literals;
    const auto x = "/player/position/x\0\0"s;
    ASSERT_TRUE (sender.sendTo (listenPort, x + ",f\0\0"s + "\x3f\x00\x00\x00"s));
    auto got = synth.receive (static_cast<int> (settleMs));
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, x + ",i\0\0"s + "\0\0\0\x40"s);
    ASSERT_TRUE (sender.sendTo (listenPort, x + ",f\0\0"s + "\x3f\xa0\x00\x00"s));
    got = synth.receive (static_cast<int> (settleMs));
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, x + ",i\0\0"s + "\0\0\0\x7f"s);
}
