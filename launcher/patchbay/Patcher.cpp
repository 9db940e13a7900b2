/*
 * Keeps the boxes on screen and the engine's ports in step, in both directions. A committed edit
 * reaches changeListenerCallback, which passes the differences to the engine; a change in the
 * engine reaches patchBayChanged, which schedules showEngine to compare the boxes with the ports.
 * On each side a map owns the boxes by id and a vector holds their order from top to bottom, so
 * the two must be changed together. Wires are not stored here: rebuildPaths reads them from the
 * engine and hands their paths to the canvas.
 */
#include "patchbay/Patcher.h"

#include "patchbay/BoxTags.h"
#include "patchbay/FoundOnNetwork.h"
#include "patchbay/ListenPortComponent.h"
#include "patchbay/PatchSnapshot.h"
#include "patchbay/PatcherDialogs.h"
#include "patchbay/PatcherMenus.h"
#include "patchbay/SendPortComponent.h"
#include "patchbay/TrafficView.h"
#include "patchbay/WireCanvas.h"
#include "patchbay/WiringGesture.h"
#include "forwarding/EditRefusals.h"
#include "forwarding/PortText.h"

namespace
{
    const juce::String defaultGameName ("Game Name");
    const juce::String defaultAddress ("127.0.0.1");

    // Listen boxes stand in a column on the left, send boxes in one on the right.
    constexpr int listenRowHeight = 64;
    // Row n starts at n * height + 8 on both sides, so the third send box stands at y = 168.
    constexpr int sendRowHeight = 80;
}

Patcher::Patcher (PatchBay& patchBay_)
    : patchBay (patchBay_)
{
    // The canvas is made before the traffic view it asks about. That works because the lambda
    // looks at traffic when it is called, not when it is created.
    canvas = std::make_unique<WireCanvas> (patchBay, [this] (PatchBay::Id wire) { return traffic->isWireBusy (wire); });
    gesture = std::make_unique<WiringGesture> (*this);
    menus = std::make_unique<PatcherMenus> (*this);
    network = std::make_unique<FoundOnNetwork> (*this);
    traffic = std::make_unique<TrafficView> (*this);
    // Laying out draws the wires: the parts come first.
    setSize (574, 339);
    // Registered last, when the parts that showEngine uses exist. Ports the engine already holds
    // get no box here; the next showEngine makes them.
    patchBay.addChangeListener (this);
}

Patcher::~Patcher()
{
    // Unregistering comes before cancelling: a change arriving between the two would otherwise
    // schedule a new update for a Patcher that is going away.
    patchBay.removeChangeListener (this);
    cancelPendingUpdate();
    // The traffic view's timer and monitors read the boxes and the engine's queues: it goes first,
    // then what serves and advertises the boxes.
    traffic.reset();
    network.reset();
}

ListenPortComponent* Patcher::getListenBox (PatchBay::Id listen) const
{
    const auto found = listenBoxes.find (listen);
    return found != listenBoxes.end() ? found->second.get() : nullptr;
}

SendPortComponent* Patcher::getSendBox (PatchBay::Id send) const
{
    const auto found = sendBoxes.find (send);
    return found != sendBoxes.end() ? found->second.get() : nullptr;
}

std::vector<PatchBay::Id> Patcher::getWires (PatchBay::Id listen) const
{
    // An id the engine does not know gives an empty list. Drawing and saving both go by this list,
    // so a wire picked up by the gesture is missing from a patch taken in the middle of a drag.
    std::vector<PatchBay::Id> wires;
    if (const auto* port = patchBay.getListenPort (listen))
        for (const auto wire : port->wires)
            if (wire != gesture->getPickedUpWire())
                wires.push_back (wire);
    return wires;
}

ListenPortComponent& Patcher::addListenBox (PatchBay::Id id, const juce::String& name, const juce::String& portText)
{
    // Counted before the new box joins listenOrder, so it is the new box's row, starting at 0.
    const int n = getNumListenPorts();
    // The id must not have a box yet: assigning a second one destroys the first, while listenOrder
    // would still point to it.
    auto& box = *(listenBoxes[id] = std::make_unique<ListenPortComponent> (id, name, portText));
    box.setTopLeftPosition (8, n * listenRowHeight + 8);
    box.addChangeListener (this);
    addAndMakeVisible (box);
    listenOrder.push_back (&box);
    showListenState (box);
    // The Patcher grows when the new row does not fit. At the initial height of 339 the fifth box
    // (n = 4) needs 336 and fits; the sixth needs 400. setSize leads to resized, which places the
    // send boxes and rebuilds the paths.
    if (getHeight() < n * listenRowHeight + 80)
        setSize (getWidth(), n * listenRowHeight + 80);
    return box;
}

SendPortComponent& Patcher::addSendBox (PatchBay::Id id, const juce::String& name, const juce::String& address,
                                        const juce::String& portText)
{
    const int n = getNumSendPorts();
    // As on the listen side, the id must be new here, since sendOrder holds plain pointers to what
    // the map owns.
    auto& box = *(sendBoxes[id] = std::make_unique<SendPortComponent> (id, name, address, portText));
    box.setTopLeftPosition (getWidth() - 172, n * sendRowHeight + 8);
    box.addChangeListener (this);
    addAndMakeVisible (box);
    sendOrder.push_back (&box);
    if (getHeight() < n * sendRowHeight + 80)
        setSize (getWidth(), n * sendRowHeight + 96);
    return box;
}

void Patcher::showListenState (ListenPortComponent& box)
{
    // A port that is gone counts as not listening. A running replay returns early and keeps what
    // its box shows. An ordinary port that listens ends with an empty tooltip, which clears an
    // earlier error, unless it was opened as port 0: then the tooltip names the port it really
    // got.
    const auto* port = patchBay.getListenPort (box.getId());
    const bool listening = port != nullptr && port->listening;
    juce::String tooltip;
    if (! listening)
        tooltip = patchBay.describeListenError (box.getId());
    else if (port->replay)
        return;
    else if (port->port == 0)
        tooltip = "Listening on port " + juce::String (port->boundPort) + ", which the system gave for port 0.";
    box.setListening (listening, tooltip);
}

bool Patcher::addListenPort (const juce::String& gameName, const juce::String& port)
{
    const auto name = gameName.isEmpty() ? defaultGameName : gameName;
    // The counter moves only when the text is empty: the first such box gets 10001, the next
    // 10002. A number that is then refused stays used up, so trying again takes the following one
    // instead of failing on the same port.
    const auto portText = port.isEmpty() ? juce::String (nextListenPort++) : port;
    const auto number = PortText::parse (portText, PortText::Box::listen);
    if (! number)
    {
        PatcherDialogs::showBadPort (PortText::Box::listen, name, portText);
        return false;
    }

    // Two kinds of failure are told apart. noId means that no port was made, so there is no box
    // either. A port that exists but could not be bound has an id and gets its box, where the user
    // can correct the number.
    const auto id = patchBay.addListenPort (name, *number);
    if (id == PatchBay::noId)
    {
        PatcherDialogs::warn ("Cannot create port", EditRefusals::portInUse());
        return false;
    }
    addListenBox (id, name, portText);
    // Otherwise the port would forward nothing and nobody would know why.
    if (! patchBay.getListenPort (id)->listening)
        PatcherDialogs::warn ("Cannot listen on port", patchBay.describeListenError (id));
    return true;
}

bool Patcher::addSendPort (const juce::String& gameName, const juce::String& address, const juce::String& port)
{
    const auto name = gameName.isEmpty() ? defaultGameName : gameName;
    // An address of blanks alone counts as empty and takes the default.
    const auto addressText = address.trim().isEmpty() ? defaultAddress : address.trim();
    const auto portText = port.isEmpty() ? juce::String (nextSendPort++) : port;
    const auto number = PortText::parse (portText, PortText::Box::send);
    if (! number)
    {
        PatcherDialogs::showBadPort (PortText::Box::send, name, portText);
        return false;
    }
    // The engine's port comes first because the box needs its id. The box shows the text as given,
    // while the engine gets the parsed number.
    addSendBox (patchBay.addSendPort (name, addressText, *number), name, addressText, portText);
    return true;
}

PatchFile::Patch Patcher::getPatch() const
{
    return PatchSnapshot::take (*this);
}

bool Patcher::addPatch (const PatchFile::Patch& patch, juce::String& error)
{
    if (! PatchSnapshot::add (*this, patch, error))
        return false;
    BoxTags::show (*this);
    rebuildPaths();
    repaint();
    return true;
}

void Patcher::rebuildPaths()
{
    // Built from nothing each time, so a wire that was removed or picked up loses its path when
    // the canvas takes the new map.
    std::map<PatchBay::Id, juce::Path> paths;
    for (const auto* listenBox : listenOrder)
    {
        // The second listen box, at (8, 72), has its wires leave at (136, 96).
        const auto from = listenJackFor (listenBox->getPosition()).toFloat();
        // A wire whose send box does not exist yet is skipped. This happens while a patch is being
        // added: the engine has the wires already, and a growing listen column can bring resized
        // here before the send boxes are made.
        for (const auto wire : getWires (listenBox->getId()))
            if (const auto* sendBox = getSendBox (patchBay.getWire (wire)->send))
                WireCanvas::buildPath (paths[wire], from, sendJackFor (sendBox->getPosition()).toFloat());
    }
    canvas->setPaths (std::move (paths));
}

void Patcher::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Edits may have piled up before this arrives; the box's current texts are what count.
    auto* edited = dynamic_cast<PortBoxComponent*> (source);
    if (edited == nullptr)
        return;
    // The box found must be the very object that sent the message, not just one with the same id.
    // This settles which side was edited, and a failed lookup gives null, which cannot equal
    // edited.
    if (auto* box = getListenBox (edited->getId()); box == edited)
        listenBoxEdited (*box);
    else if (auto* sendBox = getSendBox (edited->getId()); sendBox == edited)
        sendBoxEdited (*sendBox);
}

void Patcher::listenBoxEdited (ListenPortComponent& box)
{
    // Only what differs from the engine is changed: a new name never touches a socket.
    const auto* port = patchBay.getListenPort (box.getId());
    // The port may have gone from the engine while its box waits for the next showEngine to remove
    // it.
    if (port == nullptr)
        return;
    // The name comes before the replay check: a replay can be renamed, but it has no port text to
    // read.
    if (box.getGameName() != port->name)
        patchBay.renameListenPort (box.getId(), box.getGameName());
    if (box.isReplay())
        return;
    // A valid number goes to the engine if it differs or if the port is not listening. Committing
    // the same number again is therefore a way to retry a port that another program held before.
    const auto wanted = PortText::parse (box.getPortText(), PortText::Box::listen);
    if (! wanted)
    {
        // The box keeps the port it has, and shows it again.
        PatcherDialogs::showBadPort (PortText::Box::listen, box.getGameName(), box.getPortText());
        box.setPortText (juce::String (port->port));
    }
    else if (*wanted != port->port || ! port->listening)
        patchBay.setListenPortNumber (box.getId(), *wanted);
    showListenState (box);
}

void Patcher::sendBoxEdited (SendPortComponent& box)
{
    patchBay.renameSendPort (box.getId(), box.getGameName());
    // A box bound to a service shows the service's name where an address would be: the service
    // gives the address and the port. Typing an address there binds the box to it instead.
    if (const auto* port = patchBay.getSendPort (box.getId()); port != nullptr && port->service.isNotEmpty())
    {
        // The address still names the service, so the service keeps its say over the port. If it
        // gave 9000 and the user typed 7000, the box goes back to 9000; if it has given none yet,
        // the port text becomes empty.
        if (box.getAddress().trim() == port->service)
        {
            box.setAddressText (port->service);
            box.setPortText (port->port != 0 ? juce::String (port->port) : juce::String());
            return;
        }
        // Once unbound, the box goes on like any other: the code below gives the engine the typed
        // address and the port text standing in the box.
        patchBay.setSendService (box.getId(), {});
    }
    // Blanks around an address look like nothing and resolve to nothing.
    if (const auto trimmed = box.getAddress().trim(); trimmed != box.getAddress())
        box.setAddressText (trimmed);
    patchBay.setSendAddress (box.getId(), box.getAddress());
    // A bad text refuses the port alone. The name and the address have reached the engine by now
    // and stay changed.
    if (const auto wanted = PortText::parse (box.getPortText(), PortText::Box::send))
        patchBay.setSendPortNumber (box.getId(), *wanted);
    else if (const auto* port = patchBay.getSendPort (box.getId()))
    {
        PatcherDialogs::showBadPort (PortText::Box::send, box.getGameName(), box.getPortText());
        box.setPortText (juce::String (port->port));
    }
}

// The id is not needed, since showEngine compares all the ports. Several changes made before the
// message loop runs again end in a single update.
void Patcher::patchBayChanged (PatchBay::Id)
{
    // The Patcher's own edits make their boxes before this comes round; others' get theirs then.
    triggerAsyncUpdate();
}

void Patcher::handleAsyncUpdate()
{
    showEngine();
}

// Closes the gaps that removed boxes leave: with listen boxes at y = 8, 72 and 136, taking out the
// second moves the third to 72.
template <typename Box>
void Patcher::stack (std::vector<Box*>& order, int rowHeight, int x)
{
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->setTopLeftPosition (x, static_cast<int> (i) * rowHeight + 8);
}

void Patcher::showEngine()
{
    const auto& listenIds = patchBay.getListenPortIds();
    const auto& sendIds = patchBay.getSendPortIds();
    bool moved = false;
    // Boxes whose port is gone go, a monitor of theirs first.
    for (auto i = listenOrder.begin(); i != listenOrder.end();)
    {
        // Copied first, because the box is destroyed below and its id is needed until then. The
        // pointer leaves listenOrder before the map deletes the box, so the list at no point holds
        // a dead one.
        const auto id = (*i)->getId();
        if (patchBay.getListenPort (id) != nullptr)
        {
            ++i;
            continue;
        }
        traffic->closeMonitor (id);
        i = listenOrder.erase (i);
        listenBoxes.erase (id);
        moved = true;
    }
    for (auto i = sendOrder.begin(); i != sendOrder.end();)
    {
        const auto id = (*i)->getId();
        if (patchBay.getSendPort (id) != nullptr)
        {
            ++i;
            continue;
        }
        i = sendOrder.erase (i);
        sendBoxes.erase (id);
        moved = true;
    }
    // This has to come before new boxes are made, as they take their row from the count. With the
    // second of three listen boxes gone, a new one is placed at 2 * 64 + 8 = 136, where the old
    // third would still be standing.
    if (moved)
    {
        stack (listenOrder, listenRowHeight, 8);
        stack (sendOrder, sendRowHeight, getWidth() - 172);
    }
    for (const auto id : listenIds)
    {
        const auto& port = *patchBay.getListenPort (id);
        auto* box = getListenBox (id);
        if (box == nullptr)
        {
            box = &addListenBox (id, port.name, port.replay ? juce::String() : juce::String (port.port));
            if (const auto* replay = patchBay.getReplay (id))
                box->showReplay (replay->getSettings().file);
        }
        if (box->getGameName() != port.name)
            box->setGameNameText (port.name);
        // Compared as numbers, so a text that reads as the same port stays as it was written. A
        // text that is no port parses to nothing, which differs from any number, and is replaced.
        if (! port.replay && PortText::parse (box->getPortText(), PortText::Box::listen) != port.port)
            box->setPortText (juce::String (port.port));
        // Done for boxes that were there before too: a port can start or stop listening while its
        // name and number stay the same.
        showListenState (*box);
    }
    for (const auto id : sendIds)
    {
        const auto& port = *patchBay.getSendPort (id);
        auto* box = getSendBox (id);
        // A box bound to a service shows the service's name where an address would be, and the
        // port once the service has given one.
        const bool follows = port.service.isNotEmpty();
        const auto shownAddress = follows ? port.service : port.address;
        // An empty text is shown only while a service has yet to give a port; port 0 on a box with
        // a plain address shows as "0".
        const auto shownPort = follows && port.port == 0 ? juce::String() : juce::String (port.port);
        if (box == nullptr)
            box = &addSendBox (id, port.name, shownAddress, shownPort);
        if (box->getGameName() != port.name)
            box->setGameNameText (port.name);
        if (box->getAddress().trim() != shownAddress)
            box->setAddressText (shownAddress);
        // The text is compared first for the sake of a box waiting for its service: its empty text
        // equals shownPort and is left alone, however it parses. Once the service gives 9000, both
        // tests fail to match and the box shows "9000".
        if (box->getPortText() != shownPort && PortText::parse (box->getPortText(), PortText::Box::send) != port.port)
            box->setPortText (shownPort);
    }
    BoxTags::show (*this);
    rebuildPaths();
    repaint();
}

void Patcher::resized()
{
    // The send column follows the right edge, so x changes and the row stays. Listen boxes are
    // placed from the left edge and need no move.
    for (auto* sendBox : sendOrder)
        sendBox->setTopLeftPosition (getWidth() - 156, sendBox->getY());
    rebuildPaths();
}

void Patcher::paint (juce::Graphics& g)
{
    const auto* viewport = findParentComponentOfClass<juce::Viewport>();
    // Outside a viewport the canvas gets an empty rectangle. The wire being dragged is painted
    // afterwards, over the others, from the gesture's own path, because rebuildPaths leaves a
    // picked-up wire out.
    canvas->paint (g, viewport != nullptr ? viewport->getViewArea() : juce::Rectangle<int>());
    if (gesture->isDragging())
        canvas->paintDraggedWire (g, gesture->getPath());
}

void Patcher::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        return;
    if (const auto id = canvas->wireAt (event.position); id != PatchBay::noId)
        menus->showWireMenu (id);
    else
        menus->showPatcherMenu (event);
}

juce::String Patcher::getTooltip()
{
    // A tooltip request brings no mouse event, so the position is asked for here. Off the wires
    // wireAt gives noId, which describeWire then has to accept.
    return canvas->describeWire (canvas->wireAt (getMouseXYRelative().toFloat()));
}
