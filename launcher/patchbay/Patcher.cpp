#include "patchbay/Patcher.h"

#include "patchbay/ListenPortComponent.h"
#include "forwarding/PatchLoader.h"
#include "forwarding/PortText.h"
#include "patchbay/SendPortComponent.h"

#include <cmath>
#include <cstring>

namespace
{
    const juce::Colour paper (0xffeeece1);
    const juce::Colour wire (0xffb0b0ff);
    // A wire that carried traffic in the last second: the same hue, lit up.
    const juce::Colour busyWire (0xff7878ff);
    // A filtered wire carries a dashed line of this down its middle; a muted one is grey.
    const juce::Colour filterStripe (0xff4a4a9a);
    const juce::Colour mutedWire (0xffc4c4cc);
    // Clicks this close to a wire's curve are on the wire.
    constexpr float wireReach = 6.0f;
    constexpr float handleRadius = 5.0f;
    const juce::Colour trafficText (0xff505078);
    const juce::Colour warningText (0xffb03030);
    constexpr int trafficMilliseconds = 100;
    constexpr double busyMilliseconds = 1000.0;
    const juce::Colour jackFill (0xff9696c1);
    // Outline of a listen box whose port could not be bound.
    const juce::Colour notWorking (0xffd03030);

    const juce::String defaultGameName ("Game Name");
    const juce::String defaultAddress ("127.0.0.1");

    // A wire released this close to a send jack (whole pixels, rounded down) is plugged into it.
    constexpr int dropDistance = 13;
}

namespace
{
    void showBadPort (PortText::Box box, const juce::String& boxName, const juce::String& text)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Not a port",
                                                PortText::describeRefusal (box, boxName, text));
    }
}

Patcher::Patcher (PatchBay& patchBay_)
    : patchBay (patchBay_)
{
    setSize (574, 339);
    trafficTimer.startTimer (trafficMilliseconds);
}

Patcher::~Patcher()
{
    trafficTimer.stopTimer();
    // Each monitor reads a queue its port owns; the monitors go first.
    for (const auto& [listen, window] : monitors)
        patchBay.stopMonitoring (listen);
    monitors.clear();
}

ListenPortComponent* Patcher::getListenPort (int index) const
{
    return juce::isPositiveAndBelow (index, getNumListenPorts()) ? listenPorts[static_cast<size_t> (index)].get() : nullptr;
}

SendPortComponent* Patcher::getSendPort (int index) const
{
    return juce::isPositiveAndBelow (index, getNumSendPorts()) ? sendPorts[static_cast<size_t> (index)].get() : nullptr;
}

int Patcher::indexOf (const ListenPortComponent* box) const
{
    for (size_t i = 0; i < listenPorts.size(); ++i)
        if (listenPorts[i].get() == box)
            return static_cast<int> (i);
    return -1;
}

int Patcher::indexOf (const SendPortComponent* box) const
{
    for (size_t j = 0; j < sendPorts.size(); ++j)
        if (sendPorts[j].get() == box)
            return static_cast<int> (j);
    return -1;
}

int Patcher::sendIndexOf (PatchBay::Id send) const
{
    for (size_t j = 0; j < sendPorts.size(); ++j)
        if (sendPorts[j]->getId() == send)
            return static_cast<int> (j);
    return -1;
}

std::vector<PatchBay::Id> Patcher::getWires (int listenIndex) const
{
    std::vector<PatchBay::Id> wires;
    if (const auto* box = getListenPort (listenIndex))
        if (const auto* port = patchBay.getListenPort (box->getId()))
            for (const auto wire : port->wires)
                if (wire != pickedUpWire)
                    wires.push_back (wire);
    return wires;
}

std::vector<std::vector<int>> Patcher::getConnections() const
{
    std::vector<std::vector<int>> connections;
    for (int i = 0; i < getNumListenPorts(); ++i)
    {
        auto& sendIndexes = connections.emplace_back();
        for (const auto wire : getWires (i))
            sendIndexes.push_back (sendIndexOf (patchBay.getWire (wire)->send));
    }
    return connections;
}

ListenPortComponent& Patcher::addListenBox (PatchBay::Id id, const juce::String& name, const juce::String& portText)
{
    const int n = getNumListenPorts();
    auto box = std::make_unique<ListenPortComponent> (id, name, portText);
    box->setTopLeftPosition (8, n * 64 + 8);
    box->addChangeListener (this);
    addAndMakeVisible (*box);
    auto& added = *box;
    listenPorts.push_back (std::move (box));
    showListenState (added);
    if (getHeight() < n * 64 + 80)
        setSize (getWidth(), n * 64 + 80);
    return added;
}

SendPortComponent& Patcher::addSendBox (PatchBay::Id id, const juce::String& name, const juce::String& address,
                                        const juce::String& portText)
{
    const int n = getNumSendPorts();
    auto box = std::make_unique<SendPortComponent> (id, name, address, portText);
    box->setTopLeftPosition (getWidth() - 172, n * 80 + 8);
    box->addChangeListener (this);
    addAndMakeVisible (*box);
    auto& added = *box;
    sendPorts.push_back (std::move (box));
    if (getHeight() < n * 80 + 80)
        setSize (getWidth(), n * 80 + 96);
    return added;
}

void Patcher::showListenState (ListenPortComponent& box)
{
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
    const auto portText = port.isEmpty() ? juce::String (nextListenPort++) : port;
    const auto number = PortText::parse (portText, PortText::Box::listen);
    if (! number)
    {
        showBadPort (PortText::Box::listen, name, portText);
        return false;
    }

    const auto id = patchBay.addListenPort (name, *number);
    if (id == PatchBay::noId)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                "Cannot create port", "This port is already in use.");
        return false;
    }
    addListenBox (id, name, portText);
    // Otherwise the port would forward nothing and nobody would know why.
    if (! patchBay.getListenPort (id)->listening)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot listen on port",
                                                patchBay.describeListenError (id));
    return true;
}

bool Patcher::addSendPort (const juce::String& gameName, const juce::String& address, const juce::String& port)
{
    const auto name = gameName.isEmpty() ? defaultGameName : gameName;
    const auto addressText = address.trim().isEmpty() ? defaultAddress : address.trim();
    const auto portText = port.isEmpty() ? juce::String (nextSendPort++) : port;
    const auto number = PortText::parse (portText, PortText::Box::send);
    if (! number)
    {
        showBadPort (PortText::Box::send, name, portText);
        return false;
    }
    addSendBox (patchBay.addSendPort (name, addressText, *number), name, addressText, portText);
    return true;
}

void Patcher::startNewConnection (ListenPortComponent* listenBox)
{
    currentListenPort = indexOf (listenBox);
    pickedUpSendPort = -1;
    pickedUpWire = PatchBay::noId;
    if (currentListenPort < 0)
        return;
    const auto jack = listenJackFor (listenBox->getPosition()).toFloat();
    buildPath (dragPath, jack, jack);
}

void Patcher::removeConnection (SendPortComponent* sendBox)
{
    pickedUpWire = PatchBay::noId;
    const int j = indexOf (sendBox);
    const int i = removeFirstConnection (sendBox);
    if (i < 0)
    {
        currentListenPort = -1;
        pickedUpSendPort = -1;
        return;
    }
    // The wire is off the drawing; it leaves the engine when the drop decides where it goes.
    currentListenPort = i;
    pickedUpSendPort = j;
    dragNewConnection (sendJackFor (sendBox->getPosition()));
}

int Patcher::removeFirstConnection (SendPortComponent* sendBox)
{
    if (sendBox == nullptr || indexOf (sendBox) < 0)
        return -1;
    for (int i = 0; i < getNumListenPorts(); ++i)
        for (const auto wire : getWires (i))
            if (patchBay.getWire (wire)->send == sendBox->getId())
            {
                pickedUpWire = wire;
                pickedUpRoute = patchBay.getWire (wire)->route;
                pickedUpMuted = patchBay.getWire (wire)->muted;
                wirePaths.erase (wire);
                wireLayer = {};
                repaint();
                return i;
            }
    return -1;
}

void Patcher::dragNewConnection (juce::Point<int> position)
{
    if (currentListenPort < 0)
        return;
    const auto* listenBox = listenPorts[static_cast<size_t> (currentListenPort)].get();
    buildPath (dragPath, listenJackFor (listenBox->getPosition()).toFloat(), position.toFloat());
    repaint();
}

void Patcher::endNewConnection (juce::Point<int> position)
{
    if (currentListenPort >= 0)
    {
        const auto listen = listenPorts[static_cast<size_t> (currentListenPort)]->getId();
        // Exactly the wire that was picked up goes, whatever other wires share its ports.
        const bool carried = pickedUpWire != PatchBay::noId;
        if (carried)
            patchBay.removeWire (pickedUpWire);
        pickedUpWire = PatchBay::noId;

        for (const auto& target : sendPorts)
        {
            const auto offset = sendJackFor (target->getPosition()) - position;
            const auto distance = static_cast<int> (std::floor (std::hypot (static_cast<double> (offset.x),
                                                                            static_cast<double> (offset.y))));
            if (distance <= dropDistance)
            {
                const auto made = patchBay.addWire (listen, target->getId());
                if (made == PatchBay::noId)
                {
                    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot connect port",
                                                            "No socket to send with: "
                                                                + juce::String (std::strerror (patchBay.getLastError())) + ".");
                }
                else
                {
                    if (carried)
                    {
                        patchBay.setWireRoute (made, pickedUpRoute);
                        patchBay.setWireMuted (made, pickedUpMuted);
                    }
                }
                break;
            }
        }

        currentListenPort = -1;
        pickedUpSendPort = -1;
    }
    rebuildPaths();
    repaint();
}

void Patcher::buildPath (juce::Path& path, juce::Point<float> from, juce::Point<float> to)
{
    path.clear();
    path.startNewSubPath (from);
    const float mx = (to.x - from.x) * 0.5f + from.x;
    path.cubicTo ({ mx, from.y }, { mx, to.y }, to);
}

void Patcher::rebuildPaths()
{
    std::map<PatchBay::Id, juce::Path> paths;
    for (int i = 0; i < getNumListenPorts(); ++i)
    {
        const auto from = listenJackFor (listenPorts[static_cast<size_t> (i)]->getPosition()).toFloat();
        for (const auto wire : getWires (i))
        {
            const auto j = sendIndexOf (patchBay.getWire (wire)->send);
            if (j >= 0)
                buildPath (paths[wire], from, sendJackFor (sendPorts[static_cast<size_t> (j)]->getPosition()).toFloat());
        }
    }
    wirePaths = std::move (paths);
    wireLayer = {};
}

void Patcher::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Edits may have piled up before this arrives; the box's current texts are what count, and
    // only what differs from the engine is changed: a new name never touches a socket.
    for (auto& box : listenPorts)
    {
        if (static_cast<juce::ChangeBroadcaster*> (box.get()) != source)
            continue;
        const auto* port = patchBay.getListenPort (box->getId());
        if (port == nullptr)
            return;
        if (box->getGameName() != port->name)
            patchBay.renameListenPort (box->getId(), box->getGameName());
        if (box->isReplay())
            return;
        const auto wanted = PortText::parse (box->getPortText(), PortText::Box::listen);
        if (! wanted)
        {
            // The box keeps the port it has, and shows it again.
            showBadPort (PortText::Box::listen, box->getGameName(), box->getPortText());
            box->setPortText (juce::String (port->port));
        }
        else if (*wanted != port->port || ! port->listening)
            patchBay.setListenPortNumber (box->getId(), *wanted);
        showListenState (*box);
        return;
    }

    for (auto& box : sendPorts)
    {
        if (static_cast<juce::ChangeBroadcaster*> (box.get()) != source)
            continue;
        patchBay.renameSendPort (box->getId(), box->getGameName());
        // Blanks around an address look like nothing and resolve to nothing.
        if (const auto trimmed = box->getAddress().trim(); trimmed != box->getAddress())
            box->setAddressText (trimmed);
        patchBay.setSendAddress (box->getId(), box->getAddress());
        if (const auto wanted = PortText::parse (box->getPortText(), PortText::Box::send))
            patchBay.setSendPortNumber (box->getId(), *wanted);
        else if (const auto* port = patchBay.getSendPort (box->getId()))
        {
            showBadPort (PortText::Box::send, box->getGameName(), box->getPortText());
            box->setPortText (juce::String (port->port));
        }
        return;
    }
}

void Patcher::resized()
{
    for (auto& sendBox : sendPorts)
        sendBox->setTopLeftPosition (getWidth() - 156, sendBox->getY());
    rebuildPaths();
}

void Patcher::paint (juce::Graphics& g)
{
    // Wires change seldom, but a lamp's flash or a rate redraws a few pixels of the Patcher many
    // times a second, and a large patch has many wires meeting at a jack: so the part of the
    // Patcher in view is drawn once into a picture, which the redraws copy from. At another
    // scale than the picture's, or outside the view, the wires are drawn directly.
    const auto* viewport = findParentComponentOfClass<juce::Viewport>();
    const auto area = viewport != nullptr ? viewport->getViewArea() : juce::Rectangle<int>();
    if (! area.isEmpty() && area.contains (g.getClipBounds())
        && juce::approximatelyEqual (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f))
    {
        if (wireLayer.isNull() || wireLayerArea != area)
        {
            wireLayerArea = area;
            wireLayer = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
            juce::Graphics layer (wireLayer);
            layer.setOrigin (-area.getPosition());
            paintWires (layer);
        }
        g.drawImageAt (wireLayer, area.getX(), area.getY());
    }
    else
    {
        paintWires (g);
    }
    if (currentListenPort >= 0)
    {
        g.setColour (wire);
        g.strokePath (dragPath, wireStroke());
    }
}

juce::PathStrokeType Patcher::wireStroke()
{
    return juce::PathStrokeType (8.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}

void Patcher::paintWires (juce::Graphics& g) const
{
    g.fillAll (paper.brighter (0.5f));
    const auto stroke = wireStroke();
    // Only the wires that reach the area being drawn (the stroke reaches 4 px beyond the curve).
    const auto clip = g.getClipBounds().toFloat().expanded (6.0f);
    for (const auto& [id, path] : wirePaths)
    {
        if (! path.getBounds().intersects (clip))
            continue;
        const auto* engineWire = patchBay.getWire (id);
        const bool muted = engineWire != nullptr && engineWire->muted;
        const bool filtered = engineWire != nullptr && ! engineWire->route.isEmpty();
        const auto seen = wiresSeen.find (id);
        g.setColour (muted ? mutedWire : seen != wiresSeen.end() && seen->second.busy ? busyWire : wire);
        g.strokePath (path, stroke);
        if (filtered)
        {
            // Dashes down the middle: this wire lets only some messages through.
            juce::Path dashed;
            const float dashes[] = { 7.0f, 5.0f };
            juce::PathStrokeType (2.5f).createDashedStroke (dashed, path, dashes, 2);
            g.setColour (muted ? mutedWire.darker (0.4f) : filterStripe);
            g.fillPath (dashed);
        }
        if (! filtered && ! muted)
            continue;
        // A routed or muted wire gets a handle in its middle, the obvious place for its menu.
        const auto handle = path.getPointAlongPath (path.getLength() * 0.5f);
        const auto circle = juce::Rectangle<float> (handleRadius * 2.0f, handleRadius * 2.0f).withCentre (handle);
        g.setColour (muted ? mutedWire.darker (0.4f) : filterStripe);
        g.fillEllipse (circle);
        g.setColour (paper);
        g.drawEllipse (circle, 1.5f);
    }
}

PatchBay::Id Patcher::wireAt (juce::Point<float> position) const
{
    PatchBay::Id nearest = PatchBay::noId;
    float best = wireReach;
    for (const auto& [id, path] : wirePaths)
    {
        if (! path.getBounds().expanded (wireReach).contains (position))
            continue;
        juce::Point<float> onPath;
        path.getNearestPoint (position, onPath);
        const float distance = onPath.getDistanceFrom (position);
        if (distance <= best)
        {
            best = distance;
            nearest = id;
        }
    }
    return nearest;
}

juce::Point<float> Patcher::getWireHandle (PatchBay::Id id) const
{
    const auto found = wirePaths.find (id);
    return found != wirePaths.end() ? found->second.getPointAlongPath (found->second.getLength() * 0.5f)
                                    : juce::Point<float>();
}

void Patcher::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        return;
    if (const auto id = wireAt (event.position); id != PatchBay::noId)
        showWireMenu (id);
    else
        showPatcherMenu (event);
}

juce::String Patcher::getTooltip()
{
    const auto id = wireAt (getMouseXYRelative().toFloat());
    const auto* engineWire = patchBay.getWire (id);
    if (engineWire == nullptr)
        return {};
    juce::String text;
    if (engineWire->route.filters())
        text << "Passes only " << engineWire->route.patterns.joinIntoString (" or ");
    if (engineWire->route.rewrites())
        text << (text.isEmpty() ? "" : "; ") << engineWire->route.rewriteFrom << " becomes " << engineWire->route.rewriteTo;
    if (engineWire->muted)
        text << (text.isEmpty() ? "Muted" : " (muted)");
    return text;
}

juce::StringArray Patcher::splitPatterns (const juce::String& text)
{
    juce::StringArray patterns;
    patterns.addTokens (text, " \t\r\n", "");
    patterns.removeEmptyStrings();
    return patterns;
}

void Patcher::showWireMenu (PatchBay::Id id)
{
    const auto* engineWire = patchBay.getWire (id);
    if (engineWire == nullptr)
        return;
    juce::PopupMenu menu;
    menu.addItem (juce::String (juce::CharPointer_UTF8 ("Edit Route\xe2\x80\xa6")), [this, id] { editWireRoute (id); });
    menu.addItem (engineWire->muted ? "Unmute" : "Mute", [this, id, muted = engineWire->muted] { setWireMuted (id, ! muted); });
    menu.addItem ("Remove Route", ! engineWire->route.isEmpty(), false, [this, id] { setWireRoute (id, {}); });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (
        juce::Rectangle<int> (1, 1).withPosition (localPointToGlobal (getWireHandle (id).roundToInt()))));
}

void Patcher::editWireRoute (PatchBay::Id id)
{
    const auto* engineWire = patchBay.getWire (id);
    if (engineWire == nullptr)
        return;
    auto* dialog = new juce::AlertWindow ("Route", "Messages pass when their address matches one of the patterns "
                                                   "(none: all pass). ? * [a-z] [!a] {a,b} within a part, // across parts.",
                                          juce::MessageBoxIconType::NoIcon, this);
    dialog->addTextEditor ("patterns", engineWire->route.patterns.joinIntoString (" "), "Patterns, separated by spaces:");
    dialog->addTextEditor ("rewriteFrom", engineWire->route.rewriteFrom, "Rewrite the address part:");
    dialog->addTextEditor ("rewriteTo", engineWire->route.rewriteTo, "to:");
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    juce::Component::SafePointer<Patcher> self (this);
    juce::Component::SafePointer<juce::AlertWindow> window (dialog);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([self, window, id] (int result)
    {
        if (result != 1 || self == nullptr || window == nullptr)
            return;
        WireFilter::Route route;
        route.patterns = splitPatterns (window->getTextEditorContents ("patterns"));
        route.rewriteFrom = window->getTextEditorContents ("rewriteFrom").trim();
        route.rewriteTo = window->getTextEditorContents ("rewriteTo").trim();
        self->setWireRoute (id, route);
    }), true);
    if (auto* patterns = dialog->getTextEditor ("patterns"))
        patterns->grabKeyboardFocus();
}

bool Patcher::setWireRoute (PatchBay::Id id, const WireFilter::Route& route)
{
    if (patchBay.getWire (id) == nullptr)
        return false;
    const auto refusal = patchBay.setWireRoute (id, route);
    if (refusal.isNotEmpty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot route the wire",
                                                refusal + "\nThe wire keeps the route it had.");
        return false;
    }
    wireLayer = {};
    repaint();
    return true;
}

void Patcher::setWireMuted (PatchBay::Id id, bool muted)
{
    patchBay.setWireMuted (id, muted);
    wireLayer = {};
    repaint();
}

namespace
{
    juce::Font tagFont() { return juce::Font (9.0f, juce::Font::bold); }
    constexpr float tagHeight = 12.0f;
    constexpr int tagPadding = 8;
}

void Patcher::keepNameClearOfTag (juce::Label& name, int tagRight, const juce::String& tag)
{
    const int clearance = tag.isEmpty() ? 0 : name.getRight() - tagRight + getTagWidth (tag) + 2;
    name.setBorderSize ({ 1, 5, 1, 5 + clearance });
}

int Patcher::getTagWidth (const juce::String& text)
{
    return text.isEmpty() ? 0 : juce::roundToInt (std::ceil (tagFont().getStringWidthFloat (text))) + tagPadding;
}

void Patcher::paintTag (juce::Graphics& g, const juce::String& text, juce::Point<float> topRight)
{
    if (text.isEmpty())
        return;
    const auto width = static_cast<float> (getTagWidth (text));
    const juce::Rectangle<float> badge (topRight.x - width, topRight.y, width, tagHeight);
    g.setColour (jackFill);
    g.fillRoundedRectangle (badge, tagHeight * 0.5f);
    g.setColour (juce::Colours::white);
    g.setFont (tagFont());
    g.drawText (text, badge, juce::Justification::centred, false);
}

void Patcher::paintTrafficText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                                juce::Justification justification, bool warning)
{
    g.setColour (warning ? warningText : trafficText);
    g.setFont (juce::Font (10.0f));
    g.drawText (text, area, justification, true);
}

bool Patcher::isWireBusy (int listenIndex, int wireIndex) const
{
    const auto wires = getWires (listenIndex);
    if (! juce::isPositiveAndBelow (wireIndex, static_cast<int> (wires.size())))
        return false;
    const auto seen = wiresSeen.find (wires[static_cast<size_t> (wireIndex)]);
    return seen != wiresSeen.end() && seen->second.busy;
}

int Patcher::RateWindow::add (double milliseconds, std::uint64_t total)
{
    readings.emplace_back (milliseconds, total);
    // Keep the newest reading at least a second old, to measure over a whole second.
    while (readings.size() > 2 && milliseconds - readings[1].first >= busyMilliseconds)
        readings.erase (readings.begin());
    const auto& [since, then] = readings.front();
    const double elapsed = milliseconds - since;
    if (elapsed <= 0.0)
        return 0;
    return static_cast<int> (std::lround (static_cast<double> (total - then) * 1000.0 / juce::jmax (elapsed, busyMilliseconds)));
}

void Patcher::updateTraffic()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    updateListenTraffic (now);
    updateSendTraffic (now, updateWireTraffic (now));
    updateRecordings (now);
    updateKinds();
}

juce::String Patcher::describeTransport (PatchBay::Transport transport, PatchBay::Framing framing)
{
    if (transport != PatchBay::Transport::tcp)
        return {};
    return framing == PatchBay::Framing::slip ? juce::String (juce::CharPointer_UTF8 ("TCP\xc2\xb7SLIP")) : juce::String ("TCP");
}

juce::String Patcher::describeClientTrouble (std::uint64_t clientsDropped, std::uint64_t framesRefused)
{
    const auto count = [] (std::uint64_t n, const char* one, const char* many)
    { return juce::String (static_cast<juce::int64> (n)) + " " + (n == 1 ? one : many); };
    juce::StringArray parts;
    if (clientsDropped > 0)
        parts.add (count (clientsDropped, "client", "clients")
                   + " dropped for sending what is no frame or leaving a frame unfinished for "
                   + juce::String (PatchBay::unfinishedFrameMilliseconds / 1000) + " s");
    if (framesRefused > 0)
        parts.add (count (framesRefused, "frame", "frames") + " refused for being longer than "
                   + juce::String (PatchBay::maxDatagramSize) + " bytes, the largest datagram");
    return parts.isEmpty() ? juce::String() : parts.joinIntoString ("; ") + ".";
}

void Patcher::updateKinds()
{
    for (auto& box : listenPorts)
    {
        const auto* port = patchBay.getListenPort (box->getId());
        if (port == nullptr || port->replay)
            continue;
        const bool tcp = port->transport == PatchBay::Transport::tcp;
        box->setKind (tcp ? describeTransport (port->transport, port->framing)
                          : port->group.isNotEmpty() ? juce::String ("multicast") : juce::String());
        box->setClients (tcp ? patchBay.getClientCount (box->getId()) : -1,
                         tcp ? describeClientTrouble (patchBay.getClientsDropped (box->getId()), patchBay.getFramesRefused (box->getId()))
                             : juce::String());
    }
    for (auto& box : sendPorts)
    {
        const auto* port = patchBay.getSendPort (box->getId());
        if (port == nullptr)
            continue;
        const bool tcp = port->transport == PatchBay::Transport::tcp;
        juce::String kind = describeTransport (port->transport, port->framing);
        if (! tcp)
        {
            const auto sendKind = patchBay.getSendKind (box->getId());
            kind = sendKind == PatchBay::SendKind::multicast ? "multicast"
                 : sendKind == PatchBay::SendKind::broadcast ? "broadcast" : "";
        }
        box->setKind (kind);
        // Down, the engine's reason ("connecting: Connection refused") is the box's problem.
        box->setConnecting (tcp && ! patchBay.isConnected (box->getId()));
    }
}

void Patcher::addTransportItems (juce::PopupMenu& menu, PatchBay::Transport transport, PatchBay::Framing framing,
                                 std::function<void (PatchBay::Transport, PatchBay::Framing)> choose)
{
    using Transport = PatchBay::Transport;
    using Framing = PatchBay::Framing;
    const bool tcp = transport == Transport::tcp;
    menu.addSeparator();
    menu.addItem ("UDP", true, ! tcp, [choose] { choose (Transport::udp, PatchBay::defaultFraming); });
    menu.addItem ("TCP (size prefix)", true, tcp && framing == Framing::sizePrefixed,
                  [choose] { choose (Transport::tcp, Framing::sizePrefixed); });
    menu.addItem ("TCP (SLIP)", true, tcp && framing == Framing::slip, [choose] { choose (Transport::tcp, Framing::slip); });
}

bool Patcher::setListenTransport (int listenIndex, PatchBay::Transport transport, PatchBay::Framing framing)
{
    auto* box = getListenPort (listenIndex);
    const auto* port = box != nullptr ? patchBay.getListenPort (box->getId()) : nullptr;
    if (port == nullptr || port->replay)
        return false;
    if (port->transport == transport && (transport != PatchBay::Transport::tcp || port->framing == framing))
        return port->listening;
    if (transport == PatchBay::Transport::tcp && port->group.isNotEmpty())
        patchBay.setListenGroup (box->getId(), {});
    const bool listening = patchBay.setListenTransport (box->getId(), transport, framing);
    showListenState (*box);
    updateKinds();
    if (! listening)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot listen on port",
                                                patchBay.describeListenError (box->getId()));
    return listening;
}

bool Patcher::joinGroup (int listenIndex, const juce::String& group, const juce::String& interfaceName, juce::String& error)
{
    auto* box = getListenPort (listenIndex);
    const auto* port = box != nullptr ? patchBay.getListenPort (box->getId()) : nullptr;
    if (port == nullptr || port->replay)
        return false;
    if (port->transport != PatchBay::Transport::udp)
    {
        error = "Only a UDP port can join a multicast group.";
        return false;
    }
    error = patchBay.setListenGroup (box->getId(), group.trim(), interfaceName.trim());
    showListenState (*box);
    updateKinds();
    return error.isEmpty();
}

void Patcher::leaveGroup (int listenIndex)
{
    if (auto* box = getListenPort (listenIndex))
    {
        patchBay.setListenGroup (box->getId(), {});
        showListenState (*box);
        updateKinds();
    }
}

void Patcher::setSendTransport (int sendIndex, PatchBay::Transport transport, PatchBay::Framing framing)
{
    if (const auto* box = getSendPort (sendIndex))
    {
        patchBay.setSendTransport (box->getId(), transport, framing);
        updateKinds();
    }
}

bool Patcher::setSendMulticast (int sendIndex, const juce::String& ttl, const juce::String& interfaceName, juce::String& error)
{
    const auto* box = getSendPort (sendIndex);
    if (box == nullptr)
        return false;
    const auto digits = ttl.trim();
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 3 || digits.getIntValue() > 255)
    {
        error = "Send port \"" + box->getGameName() + "\": \"" + ttl
              + "\" is not a TTL. A TTL is a whole number from 0 to 255: the hops a multicast datagram may make "
                "(0 keeps it on this machine, 1 on the local network).";
        return false;
    }
    patchBay.setSendMulticast (box->getId(), digits.getIntValue(), interfaceName.trim());
    return true;
}

void Patcher::askForGroup (int listenIndex)
{
    const auto* box = getListenPort (listenIndex);
    const auto* port = box != nullptr ? patchBay.getListenPort (box->getId()) : nullptr;
    if (port == nullptr)
        return;
    const auto id = box->getId();
    auto* window = new juce::AlertWindow (juce::CharPointer_UTF8 ("Join Multicast Group\xe2\x80\xa6"),
                                          "Port " + box->getPortText() + " (" + box->getGameName()
                                              + ") receives what is sent to the group as well.",
                                          juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("group", port->group.isNotEmpty() ? port->group : juce::String ("239.0.0.1"),
                           "Group (224.0.0.0 to 239.255.255.255, or ff00::/8)");
    window->addTextEditor ("interface", port->interfaceName, "Interface (such as eth0; empty: the system's choice)");
    window->addButton ("Join", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    juce::Component::SafePointer<Patcher> self (this);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([self, window, id] (int result)
    {
        if (result != 1 || self == nullptr)
            return;
        for (int i = 0; i < self->getNumListenPorts(); ++i)
            if (self->getListenPort (i)->getId() == id)
            {
                juce::String error;
                if (! self->joinGroup (i, window->getTextEditorContents ("group"), window->getTextEditorContents ("interface"), error))
                    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot join multicast group", error);
            }
    }), true);
}

void Patcher::askForMulticastSend (int sendIndex)
{
    const auto* box = getSendPort (sendIndex);
    const auto* port = box != nullptr ? patchBay.getSendPort (box->getId()) : nullptr;
    if (port == nullptr)
        return;
    const auto id = box->getId();
    auto* window = new juce::AlertWindow (juce::CharPointer_UTF8 ("Multicast TTL and Interface\xe2\x80\xa6"),
                                          "How far datagrams to " + port->address + ":" + juce::String (port->port)
                                              + " may travel, and the interface they leave by.",
                                          juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("ttl", juce::String (port->ttl), "TTL (0 to 255; 1 stays on the local network)");
    window->addTextEditor ("interface", port->interfaceName, "Interface (such as eth0; empty: the system's choice)");
    window->addButton ("Set", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    juce::Component::SafePointer<Patcher> self (this);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([self, window, id] (int result)
    {
        if (result != 1 || self == nullptr)
            return;
        const int j = self->sendIndexOf (id);
        juce::String error;
        if (j >= 0 && ! self->setSendMulticast (j, window->getTextEditorContents ("ttl"), window->getTextEditorContents ("interface"), error))
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Not a TTL", error);
    }), true);
}

void Patcher::updateListenTraffic (double now)
{
    std::map<PatchBay::Id, BoxSeen> listenNow;
    for (auto& box : listenPorts)
    {
        auto& seen = listenNow[box->getId()] = std::move (listenSeen[box->getId()]);
        const auto received = patchBay.getReceived (box->getId());
        if (received != seen.total)
            box->flashLamp();
        seen.total = received;
        box->setTraffic (seen.rate.add (now, received));
    }
    listenSeen = std::move (listenNow);
}

Patcher::SendDeltas Patcher::updateWireTraffic (double now)
{
    // A wire is known by its id, so one that was removed and made again starts from nothing.
    std::map<PatchBay::Id, WireSeen> wiresNow;
    SendDeltas toSends;
    for (const auto& box : listenPorts)
    {
        const auto* port = patchBay.getListenPort (box->getId());
        if (port == nullptr)
            continue;
        for (const auto wireId : port->wires)
        {
            const auto traffic = patchBay.getWireTraffic (wireId);
            const auto before = wiresSeen.find (wireId);
            WireSeen seen = before != wiresSeen.end() ? before->second : WireSeen {};
            auto& delta = toSends[patchBay.getWire (wireId)->send];
            delta.sent += traffic.sent - juce::jmin (seen.sent, traffic.sent);
            delta.failed += traffic.failed - juce::jmin (seen.failed, traffic.failed);
            if (traffic.sent > seen.sent)
                seen.lastActive = now;
            seen.sent = traffic.sent;
            seen.failed = traffic.failed;
            showWireBusy (wireId, seen, now - seen.lastActive < busyMilliseconds);
            wiresNow[wireId] = seen;
        }
    }
    wiresSeen = std::move (wiresNow);
    return toSends;
}

void Patcher::showWireBusy (PatchBay::Id wireId, WireSeen& seen, bool busy)
{
    if (seen.busy == busy)
        return;
    seen.busy = busy;
    // Only the wire's own area is drawn again (the stroke reaches 4 px beyond it).
    if (const auto path = wirePaths.find (wireId); path != wirePaths.end())
    {
        wireLayer = {};
        repaint (path->second.getBounds().expanded (6.0f).getSmallestIntegerContainer());
    }
}

void Patcher::updateSendTraffic (double now, const SendDeltas& toSends)
{
    std::map<PatchBay::Id, BoxSeen> sendNow;
    for (auto& box : sendPorts)
    {
        auto& seen = sendNow[box->getId()] = std::move (sendSeen[box->getId()]);
        if (const auto found = toSends.find (box->getId()); found != toSends.end())
        {
            seen.total += found->second.sent;
            seen.failed += found->second.failed;
            if (found->second.sent > 0 || found->second.failed > 0)
                box->flashLamp();
        }
        box->setTraffic (seen.rate.add (now, seen.total), seen.failed);
        // Failed sends alone do not say why; the reason is told once, as it comes.
        const auto problem = patchBay.describeSendError (box->getId());
        if (box->setProblem (problem) && problem.isNotEmpty())
            juce::Logger::writeToLog ("VARDENLauncher: send port \"" + box->getGameName() + "\": " + problem);
    }
    sendSeen = std::move (sendNow);
}

void Patcher::showListenPortMenu (ListenPortComponent* listenBox)
{
    const int i = indexOf (listenBox);
    if (i < 0)
        return;
    juce::PopupMenu menu;
    menu.addItem (juce::String (juce::CharPointer_UTF8 ("Monitor\xe2\x80\xa6")), [this, i] { openMonitor (i); });
    if (patchBay.getRecording (listenBox->getId()) != nullptr)
        menu.addItem ("Stop Recording", [this, i] { stopRecording (i); });
    else
        menu.addItem (juce::String (juce::CharPointer_UTF8 ("Record\xe2\x80\xa6")), [this, i] { askForRecording (i); });
    if (listenBox->isReplay())
        menu.addItem ("Replay Again", [this, id = listenBox->getId()] { patchBay.startReplay (id); });
    else if (const auto* port = patchBay.getListenPort (listenBox->getId()))
    {
        // By id, not index: the menu answers later, and the box is found again then.
        juce::Component::SafePointer<Patcher> self (this);
        const auto id = listenBox->getId();
        const auto indexNow = [self, id]
        {
            for (int k = 0; self != nullptr && k < self->getNumListenPorts(); ++k)
                if (self->getListenPort (k)->getId() == id)
                    return k;
            return -1;
        };
        addTransportItems (menu, port->transport, port->framing, [self, indexNow] (PatchBay::Transport transport, PatchBay::Framing framing)
        {
            if (const int k = indexNow(); k >= 0)
                self->setListenTransport (k, transport, framing);
        });
        menu.addSeparator();
        const bool udp = port->transport == PatchBay::Transport::udp;
        menu.addItem (juce::String (juce::CharPointer_UTF8 ("Join Multicast Group\xe2\x80\xa6")), udp, false, [self, indexNow]
        {
            if (const int k = indexNow(); k >= 0)
                self->askForGroup (k);
        });
        menu.addItem ("Leave Multicast Group", port->group.isNotEmpty(), false, [self, indexNow]
        {
            if (const int k = indexNow(); k >= 0)
                self->leaveGroup (k);
        });
    }
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (listenBox));
}

void Patcher::showSendPortMenu (SendPortComponent* sendBox)
{
    const int j = indexOf (sendBox);
    if (j < 0)
        return;
    juce::PopupMenu menu;
    const auto* replay = getReplay (j);
    if (replay != nullptr && replay->isRunning())
        menu.addItem ("Stop Replay", [this, j] { stopReplay (j); });
    else
        menu.addItem (juce::String (juce::CharPointer_UTF8 ("Replay\xe2\x80\xa6")), [this, j]
        {
            const auto* box = getSendPort (j);
            askForReplay ("Replay to " + box->getAddress() + ":" + box->getPortText(), [this, j] (const CaptureReplayer::Settings& settings)
            {
                juce::String error, warning;
                if (! startReplay (j, settings, error, warning))
                    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot replay", error);
                else if (warning.isNotEmpty())
                    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Replaying part of the file", warning);
            });
        });
    if (const auto* port = patchBay.getSendPort (sendBox->getId()))
    {
        juce::Component::SafePointer<Patcher> self (this);
        const auto id = sendBox->getId();
        addTransportItems (menu, port->transport, port->framing, [self, id] (PatchBay::Transport transport, PatchBay::Framing framing)
        {
            if (self != nullptr && self->sendIndexOf (id) >= 0)
                self->setSendTransport (self->sendIndexOf (id), transport, framing);
        });
        if (port->transport == PatchBay::Transport::udp && patchBay.getSendKind (id) == PatchBay::SendKind::multicast)
        {
            menu.addSeparator();
            menu.addItem (juce::String (juce::CharPointer_UTF8 ("Multicast TTL and Interface\xe2\x80\xa6")), [self, id]
            {
                if (self != nullptr && self->sendIndexOf (id) >= 0)
                    self->askForMulticastSend (self->sendIndexOf (id));
            });
        }
    }
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (sendBox));
}

void Patcher::showPatcherMenu (const juce::MouseEvent& e)
{
    juce::PopupMenu menu;
    menu.addItem (juce::String (juce::CharPointer_UTF8 ("Add Replay\xe2\x80\xa6")), [this]
    {
        askForReplay ("Add a Replay box", [this] (const CaptureReplayer::Settings& settings)
        {
            juce::String error, warning;
            if (! addReplay (settings, error, warning))
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot replay", error);
            else if (warning.isNotEmpty())
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Replaying part of the file", warning);
        });
    });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ e.getScreenX(), e.getScreenY(), 1, 1 }));
}

//==============================================================================
bool Patcher::startRecording (int listenIndex, const juce::File& file, juce::String& error)
{
    const auto* box = getListenPort (listenIndex);
    if (box == nullptr)
        return false;
    if (! patchBay.startRecording (box->getId(), file, error))
        return false;
    recordingsStarted[box->getId()] = juce::Time::getMillisecondCounterHiRes();
    updateRecordings (juce::Time::getMillisecondCounterHiRes());
    return true;
}

void Patcher::stopRecording (int listenIndex)
{
    auto* box = getListenPort (listenIndex);
    if (box == nullptr)
        return;
    patchBay.stopRecording (box->getId());
    recordingsStarted.erase (box->getId());
    box->setRecording (false);
}

void Patcher::updateRecordings (double now)
{
    for (int i = 0; i < getNumListenPorts(); ++i)
    {
        auto& box = *listenPorts[static_cast<size_t> (i)];
        const auto* recording = patchBay.getRecording (box.getId());
        if (recording == nullptr)
        {
            box.setRecording (false);
            continue;
        }
        if (recording->hasFailed())
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording stopped", recording->getError());
            stopRecording (i);
            continue;
        }
        const auto started = recordingsStarted.find (box.getId());
        const double seconds = started != recordingsStarted.end() ? (now - started->second) / 1000.0 : 0.0;
        box.setRecording (true, seconds, recording->getDropped());
    }
}

void Patcher::askForRecording (int listenIndex)
{
    const auto* box = getListenPort (listenIndex);
    if (box == nullptr)
        return;
    const auto id = box->getId();
    auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto suggested = folder.getChildFile (juce::File::createLegalFileName (box->getGameName()) + " "
                                              + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H-%M-%S") + ".pcap");
    chooser = std::make_unique<juce::FileChooser> ("Record what arrives on port " + box->getPortText() + " to", suggested, "*.pcap");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this, id] (const juce::FileChooser& chosen)
    {
        auto file = chosen.getResult();
        if (file == juce::File())
            return;
        if (! file.hasFileExtension ("pcap"))
            file = file.withFileExtension ("pcap");
        for (int i = 0; i < getNumListenPorts(); ++i)
            if (listenPorts[static_cast<size_t> (i)]->getId() == id)
            {
                juce::String error;
                if (! startRecording (i, file, error))
                    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot record", error);
            }
    });
}

void Patcher::askForReplay (const juce::String& title, std::function<void (const CaptureReplayer::Settings&)> chosen)
{
    chooser = std::make_unique<juce::FileChooser> (title, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                   "*.pcap;*.pcapng;*.cap;*.dmp");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, title, chosen] (const juce::FileChooser& fileChooser)
    {
        const auto file = fileChooser.getResult();
        if (file == juce::File())
            return;
        auto* window = new juce::AlertWindow (title, "Replay " + file.getFileName() + " with its original spacing.",
                                              juce::MessageBoxIconType::NoIcon);
        window->addTextEditor ("port", "", "Take only this UDP port (empty: every one)");
        window->addComboBox ("speed", { "0.25x", "0.5x", "1x", "2x", "4x", "8x", "As fast as possible" }, "Speed");
        window->getComboBoxComponent ("speed")->setSelectedItemIndex (2);
        loopToggle = std::make_unique<juce::ToggleButton> ("Loop");
        loopToggle->setSize (200, 24);
        window->addCustomComponent (loopToggle.get());
        window->addButton ("Replay", 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        window->enterModalState (true, juce::ModalCallbackFunction::create ([this, window, file, chosen] (int result)
        {
            const auto portText = window->getTextEditorContents ("port").trim();
            const int speedIndex = window->getComboBoxComponent ("speed")->getSelectedItemIndex();
            const bool loop = loopToggle != nullptr && loopToggle->getToggleState();
            window->removeCustomComponent (0);
            loopToggle.reset();
            if (result != 1)
                return;
            const auto port = portText.isEmpty() ? std::optional<std::uint16_t> (0) : PortText::parse (portText, PortText::Box::send);
            if (! port)
            {
                showBadPort (PortText::Box::send, file.getFileName(), portText);
                return;
            }
            const double speeds[] = { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, CaptureReplayer::asFastAsPossible };
            chosen ({ file, *port, speeds[juce::jlimit (0, 6, speedIndex)], loop });
        }), true);
    });
}

bool Patcher::startReplay (int sendIndex, const CaptureReplayer::Settings& settings, juce::String& error, juce::String& warning)
{
    const auto* box = getSendPort (sendIndex);
    return box != nullptr && patchBay.replayIntoSendPort (box->getId(), settings, error, warning);
}

void Patcher::stopReplay (int sendIndex)
{
    if (const auto* box = getSendPort (sendIndex))
        patchBay.stopReplayIntoSendPort (box->getId());
}

const CaptureReplayer* Patcher::getReplay (int sendIndex) const
{
    const auto* box = getSendPort (sendIndex);
    return box != nullptr ? patchBay.getReplayIntoSendPort (box->getId()) : nullptr;
}

bool Patcher::addReplay (const CaptureReplayer::Settings& settings, juce::String& error, juce::String& warning)
{
    const auto name = settings.file.getFileNameWithoutExtension();
    const auto id = patchBay.addReplaySource (name, settings, error, warning);
    if (id == PatchBay::noId)
        return false;
    addListenBox (id, name, {}).showReplay (settings.file);
    return true;
}

MessageMonitor* Patcher::getMonitor (int listenIndex) const
{
    const auto* box = getListenPort (listenIndex);
    const auto found = box != nullptr ? monitors.find (box->getId()) : monitors.end();
    return found != monitors.end() ? &found->second->getMonitor() : nullptr;
}

MessageMonitor* Patcher::openMonitor (int listenIndex)
{
    const auto* box = getListenPort (listenIndex);
    if (box == nullptr)
        return nullptr;
    const auto id = box->getId();
    if (auto found = monitors.find (id); found != monitors.end())
    {
        found->second->toFront (true);
        return &found->second->getMonitor();
    }
    auto* queue = patchBay.startMonitoring (id);
    if (queue == nullptr)
        return nullptr;
    juce::Component::SafePointer<Patcher> self (this);
    auto window = std::make_unique<MessageMonitor::Window> (
        "Monitor: port " + box->getPortText() + " (" + box->getGameName() + ")", *queue,
        [self, id]
        {
            // Not from inside the window's own call: it is deleted on the way.
            juce::MessageManager::callAsync ([self, id]
            {
                if (self != nullptr)
                    for (int i = 0; i < self->getNumListenPorts(); ++i)
                        if (self->getListenPort (i)->getId() == id)
                            self->closeMonitor (i);
            });
        });
    auto* monitor = &window->getMonitor();
    monitors[id] = std::move (window);
    return monitor;
}

void Patcher::closeMonitor (int listenIndex)
{
    const auto* box = getListenPort (listenIndex);
    if (box == nullptr)
        return;
    const auto found = monitors.find (box->getId());
    if (found == monitors.end())
        return;
    monitors.erase (found);
    patchBay.stopMonitoring (box->getId());
}

void Patcher::paintPortBox (juce::Graphics& g, juce::Rectangle<float> jack, juce::Rectangle<float> body, bool working)
{
    // The jack goes first, so the body covers its inner half.
    g.setColour (jackFill);
    g.fillEllipse (jack);
    g.setColour (wire);
    g.drawEllipse (jack, 2.0f);
    g.setColour (paper);
    g.fillRoundedRectangle (body, 10.0f);
    g.setColour (working ? wire : notWorking);
    g.drawRoundedRectangle (body, 10.0f, 2.0f);
}

PatchFile::Patch Patcher::getPatch() const
{
    PatchFile::Patch patch;
    // A box's place among the listen boxes or among the replay boxes.
    std::vector<std::pair<bool, int>> places;
    for (const auto& box : listenPorts)
    {
        if (const auto* replay = patchBay.getReplay (box->getId()))
        {
            const auto& settings = replay->getSettings();
            places.emplace_back (true, static_cast<int> (patch.replays.size()));
            patch.replays.push_back ({ box->getGameName(), settings.file.getFullPathName(),
                                       settings.port != 0 ? juce::String (settings.port) : juce::String(),
                                       settings.speed == CaptureReplayer::asFastAsPossible ? juce::String ("max") : juce::String (settings.speed),
                                       settings.loop });
            continue;
        }
        places.emplace_back (false, static_cast<int> (patch.listenPorts.size()));
        PatchFile::ListenBox saved (box->getGameName(), box->getPortText());
        if (const auto* port = patchBay.getListenPort (box->getId()))
        {
            saved.transport = port->transport == PatchBay::Transport::tcp ? PatchFile::Transport::tcp : PatchFile::Transport::udp;
            saved.framing = port->framing;
            saved.group = port->group;
            saved.interfaceName = port->interfaceName;
        }
        patch.listenPorts.push_back (saved);
    }
    for (const auto& box : sendPorts)
    {
        PatchFile::SendBox saved (box->getGameName(), box->getAddress(), box->getPortText());
        if (const auto* port = patchBay.getSendPort (box->getId()))
        {
            saved.transport = port->transport == PatchBay::Transport::tcp ? PatchFile::Transport::tcp : PatchFile::Transport::udp;
            saved.framing = port->framing;
            saved.ttl = port->ttl;
            saved.interfaceName = port->interfaceName;
        }
        patch.sendPorts.push_back (saved);
    }
    for (int i = 0; i < getNumListenPorts(); ++i)
        for (const auto id : getWires (i))
        {
            const auto& engineWire = *patchBay.getWire (id);
            const auto& place = places[static_cast<size_t> (i)];
            PatchFile::Wire saved (place.second, sendIndexOf (engineWire.send));
            saved.fromReplay = place.first;
            saved.route = engineWire.route;
            saved.muted = engineWire.muted;
            patch.wires.push_back (saved);
        }
    return patch;
}

bool Patcher::addPatch (const PatchFile::Patch& patch, juce::String& error)
{
    PatchLoader::Added added;
    if (! PatchLoader::add (patch, patchBay, added, error))
        return false;

    // An empty port text would take the next default number; in a file it stands for port 0,
    // which is what such a box listens on.
    const auto shown = [] (const juce::String& port) { return port.isEmpty() ? juce::String ("0") : port; };
    for (size_t i = 0; i < added.listenPorts.size(); ++i)
        addListenBox (added.listenPorts[i], patch.listenPorts[i].name, shown (patch.listenPorts[i].port));
    // The engine has started those with wires.
    for (size_t k = 0; k < added.replays.size(); ++k)
        addListenBox (added.replays[k], patch.replays[k].name, {}).showReplay (patchBay.getReplay (added.replays[k])->getSettings().file);
    if (! added.warnings.isEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Replaying part of a file",
                                                added.warnings.joinIntoString ("\n"));
    for (size_t j = 0; j < added.sendPorts.size(); ++j)
        addSendBox (added.sendPorts[j], patch.sendPorts[j].name, patch.sendPorts[j].address.trim(), shown (patch.sendPorts[j].port));
    updateKinds();
    rebuildPaths();
    repaint();
    return true;
}
