#include "Patcher.h"

#include "ListenPortComponent.h"
#include "MainContentComponent.h"
#include "SendPortComponent.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    const juce::Colour paper (0xffeeece1);
    const juce::Colour wire (0xffb0b0ff);
    // A wire that carried traffic in the last second: the same hue, lit up.
    const juce::Colour busyWire (0xff7878ff);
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
    std::uint16_t toPort (int port)
    {
        return static_cast<std::uint16_t> (port & 0xffff);
    }

    /** 0 when the port can be bound on every interface right now, else the system's error. */
    int bindError (std::uint16_t port)
    {
        const int handle = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (handle < 0)
            return errno;
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons (port);
        local.sin_addr.s_addr = htonl (INADDR_ANY);
        const int error = bind (handle, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) == 0 ? 0 : errno;
        close (handle);
        return error;
    }
}

Patcher::Patcher (MainContentComponent& mainContent_)
    : mainContent (mainContent_)
{
    setSize (574, 339);
    trafficTimer.startTimer (trafficMilliseconds);
}

Patcher::~Patcher()
{
    trafficTimer.stopTimer();
    // Each monitor reads a queue its thread owns; they close before the threads go.
    for (const auto& [listenIndex, window] : monitors)
        if (auto* thread = mainContent.getOSCThread (listenIndex))
            thread->stopMonitoring();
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

bool Patcher::addListenPort (const juce::String& gameName, const juce::String& port)
{
    const int n = getNumListenPorts();
    const auto name = gameName.isEmpty() ? defaultGameName : gameName;
    const auto portText = port.isEmpty() ? juce::String (nextListenPort++) : port;

    // The thread comes first: a box without its thread would shift every later box off its own.
    if (! mainContent.addListenPort (portText.getIntValue()))
        return false;

    auto box = std::make_unique<ListenPortComponent> (name, portText);
    box->setListening (mainContent.isListening (n), mainContent.getListenError (n));
    box->setTopLeftPosition (8, n * 64 + 8);
    box->addChangeListener (this);
    addAndMakeVisible (*box);
    listenPorts.push_back (std::move (box));
    connections.emplace_back();
    connectionPaths.emplace_back();

    if (getHeight() < n * 64 + 80)
        setSize (getWidth(), n * 64 + 80);
    return true;
}

void Patcher::addSendPort (const juce::String& gameName, const juce::String& address, const juce::String& port)
{
    const int n = getNumSendPorts();
    const auto name = gameName.isEmpty() ? defaultGameName : gameName;
    const auto addressText = address.isEmpty() ? defaultAddress : address;
    const auto portText = port.isEmpty() ? juce::String (nextSendPort++) : port;

    auto box = std::make_unique<SendPortComponent> (name, addressText, portText);
    box->setTopLeftPosition (getWidth() - 172, n * 80 + 8);
    box->addChangeListener (this);
    addAndMakeVisible (*box);
    sendPorts.push_back (std::move (box));

    if (getHeight() < n * 80 + 80)
        setSize (getWidth(), n * 80 + 96);
}

void Patcher::startNewConnection (ListenPortComponent* listenBox)
{
    currentListenPort = indexOf (listenBox);
    pickedUpSendPort = -1;
    if (currentListenPort < 0)
        return;
    const auto jack = listenJackFor (listenBox->getPosition()).toFloat();
    buildPath (dragPath, jack, jack);
}

void Patcher::removeConnection (SendPortComponent* sendBox)
{
    const int j = indexOf (sendBox);
    const int i = removeFirstConnection (sendBox);
    if (i < 0)
    {
        currentListenPort = -1;
        pickedUpSendPort = -1;
        return;
    }
    // The wire is off the model; its destination stays in the thread until the drop decides.
    currentListenPort = i;
    pickedUpSendPort = j;
    dragNewConnection (sendJackFor (sendBox->getPosition()));
}

int Patcher::removeFirstConnection (SendPortComponent* sendBox)
{
    const int j = indexOf (sendBox);
    if (j < 0)
        return -1;
    for (size_t i = 0; i < connections.size(); ++i)
    {
        auto& wires = connections[i];
        for (size_t k = 0; k < wires.size(); ++k)
        {
            if (wires[k] == j)
            {
                wires.erase (wires.begin() + static_cast<std::ptrdiff_t> (k));
                connectionPaths[i].erase (connectionPaths[i].begin() + static_cast<std::ptrdiff_t> (k));
                return static_cast<int> (i);
            }
        }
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
        const int i = currentListenPort;
        if (pickedUpSendPort >= 0)
        {
            const auto& pickedUp = *sendPorts[static_cast<size_t> (pickedUpSendPort)];
            mainContent.removeSendDestination (i, pickedUp.getAddress(), pickedUp.getPort());
        }

        for (size_t j = 0; j < sendPorts.size(); ++j)
        {
            const auto& target = *sendPorts[j];
            const auto offset = sendJackFor (target.getPosition()) - position;
            const auto distance = static_cast<int> (std::floor (std::hypot (static_cast<double> (offset.x),
                                                                            static_cast<double> (offset.y))));
            if (distance <= dropDistance)
            {
                connections[static_cast<size_t> (i)].push_back (static_cast<int> (j));
                connectionPaths[static_cast<size_t> (i)].emplace_back();
                mainContent.addSendDestination (i, target.getAddress(), target.getPort());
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
    for (size_t i = 0; i < connections.size(); ++i)
    {
        const auto from = listenJackFor (listenPorts[i]->getPosition()).toFloat();
        for (size_t k = 0; k < connections[i].size(); ++k)
        {
            const auto& sendBox = *sendPorts[static_cast<size_t> (connections[i][k])];
            buildPath (connectionPaths[i][k], from, sendJackFor (sendBox.getPosition()).toFloat());
        }
    }
}

void Patcher::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Edits may have piled up before this arrives; the box's current texts are what count.
    for (size_t i = 0; i < listenPorts.size(); ++i)
    {
        if (static_cast<juce::ChangeBroadcaster*> (listenPorts[i].get()) == source)
        {
            // Either label may have changed; the port is rebound regardless.
            mainContent.setListenPort (static_cast<int> (i), listenPorts[i]->getPort());
            listenPorts[i]->setListening (mainContent.isListening (static_cast<int> (i)),
                                          mainContent.getListenError (static_cast<int> (i)));
            return;
        }
    }

    for (size_t j = 0; j < sendPorts.size(); ++j)
    {
        if (static_cast<juce::ChangeBroadcaster*> (sendPorts[j].get()) != source)
            continue;
        const auto& sendBox = *sendPorts[j];
        // The wire's place in its listen port's list is the destination's place in the thread.
        for (size_t i = 0; i < connections.size(); ++i)
            for (size_t k = 0; k < connections[i].size(); ++k)
                if (connections[i][k] == static_cast<int> (j))
                {
                    mainContent.setSendAddress (static_cast<int> (i), static_cast<int> (k), sendBox.getAddress());
                    mainContent.setSendPort (static_cast<int> (i), static_cast<int> (k), sendBox.getPort());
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
    g.fillAll (paper.brighter (0.5f));
    const juce::PathStrokeType stroke (8.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (size_t i = 0; i < connectionPaths.size(); ++i)
        for (size_t k = 0; k < connectionPaths[i].size(); ++k)
        {
            g.setColour (isWireBusy (static_cast<int> (i), static_cast<int> (k)) ? busyWire : wire);
            g.strokePath (connectionPaths[i][k], stroke);
        }
    g.setColour (wire);
    if (currentListenPort >= 0)
        g.strokePath (dragPath, stroke);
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
    return juce::isPositiveAndBelow (listenIndex, static_cast<int> (busyWires.size()))
        && juce::isPositiveAndBelow (wireIndex, static_cast<int> (busyWires[static_cast<size_t> (listenIndex)].size()))
        && busyWires[static_cast<size_t> (listenIndex)][static_cast<size_t> (wireIndex)];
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
    const size_t numListen = listenPorts.size();
    const size_t numSend = sendPorts.size();
    listenRates.resize (numListen);
    listenReceived.resize (numListen, 0);
    sendRates.resize (numSend);
    sendTotals.resize (numSend, 0);
    sendFailures.resize (numSend, 0);

    std::vector<bool> sendFlashed (numSend, false);
    std::map<std::uint64_t, DestinationSeen> seenNow;
    busyWires.resize (connections.size());

    for (size_t i = 0; i < numListen; ++i)
    {
        const auto* thread = mainContent.getOSCThread (static_cast<int> (i));
        if (thread == nullptr)
            continue;
        const auto received = thread->getReceivedCount();
        if (received != listenReceived[i])
            listenPorts[i]->flashLamp();
        listenReceived[i] = received;
        listenPorts[i]->setTraffic (listenRates[i].add (now, received));

        // Destination k of thread i is wire k of listen box i. A destination is known by its id,
        // so one that was removed and added again starts from nothing.
        const auto traffic = thread->getDestinationTraffic();
        auto& busy = busyWires[i];
        if (busy.size() != connections[i].size())
            busy.resize (connections[i].size(), false);
        for (size_t k = 0; k < traffic.size() && k < connections[i].size(); ++k)
        {
            const auto& counts = traffic[k];
            const auto before = destinationsSeen.find (counts.id);
            DestinationSeen seen = before != destinationsSeen.end() ? before->second : DestinationSeen {};
            const auto sent = counts.sent - juce::jmin (seen.sent, counts.sent);
            const auto failed = counts.failed - juce::jmin (seen.failed, counts.failed);
            seen.sent = counts.sent;
            seen.failed = counts.failed;
            if (sent > 0)
                seen.lastActive = now;
            seenNow[counts.id] = seen;

            const auto j = static_cast<size_t> (connections[i][k]);
            if (j < numSend)
            {
                sendTotals[j] += sent;
                sendFailures[j] += failed;
                if (sent > 0 || failed > 0)
                    sendFlashed[j] = true;
            }
            const bool nowBusy = now - seen.lastActive < busyMilliseconds;
            if (busy[k] != nowBusy)
            {
                busy[k] = nowBusy;
                // Only the wire's own area is drawn again (the stroke reaches 4 px beyond it).
                repaint (connectionPaths[i][k].getBounds().expanded (6.0f).getSmallestIntegerContainer());
            }
        }
    }
    destinationsSeen = std::move (seenNow);

    for (size_t j = 0; j < numSend; ++j)
    {
        if (sendFlashed[j])
            sendPorts[j]->flashLamp();
        sendPorts[j]->setTraffic (sendRates[j].add (now, sendTotals[j]), sendFailures[j]);
    }
}

void Patcher::showListenPortMenu (ListenPortComponent* listenBox)
{
    const int i = indexOf (listenBox);
    if (i < 0)
        return;
    juce::PopupMenu menu;
    menu.addItem (juce::String (juce::CharPointer_UTF8 ("Monitor\xe2\x80\xa6")), [this, i] { openMonitor (i); });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (listenBox));
}

MessageMonitor* Patcher::getMonitor (int listenIndex) const
{
    const auto found = monitors.find (listenIndex);
    return found != monitors.end() ? &found->second->getMonitor() : nullptr;
}

MessageMonitor* Patcher::openMonitor (int listenIndex)
{
    if (auto found = monitors.find (listenIndex); found != monitors.end())
    {
        found->second->toFront (true);
        return &found->second->getMonitor();
    }
    auto* thread = mainContent.getOSCThread (listenIndex);
    const auto* box = getListenPort (listenIndex);
    if (thread == nullptr || box == nullptr)
        return nullptr;

    auto& queue = thread->startMonitoring();
    juce::Component::SafePointer<Patcher> self (this);
    auto window = std::make_unique<MessageMonitor::Window> (
        "Monitor: port " + box->getPortText() + " (" + box->getGameName() + ")", queue,
        [self, listenIndex]
        {
            // Not from inside the window's own call: it is deleted on the way.
            juce::MessageManager::callAsync ([self, listenIndex] { if (self != nullptr) self->closeMonitor (listenIndex); });
        });
    auto* monitor = &window->getMonitor();
    monitors[listenIndex] = std::move (window);
    return monitor;
}

void Patcher::closeMonitor (int listenIndex)
{
    const auto found = monitors.find (listenIndex);
    if (found == monitors.end())
        return;
    monitors.erase (found);
    if (auto* thread = mainContent.getOSCThread (listenIndex))
        thread->stopMonitoring();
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
    for (const auto& box : listenPorts)
        patch.listenPorts.push_back ({ box->getGameName(), box->getPortText() });
    for (const auto& box : sendPorts)
        patch.sendPorts.push_back ({ box->getGameName(), box->getAddress(), box->getPortText() });
    for (size_t i = 0; i < connections.size(); ++i)
        for (const int j : connections[i])
            patch.wires.push_back ({ static_cast<int> (i), j });
    return patch;
}

bool Patcher::addPatch (const PatchFile::Patch& patch, juce::String& error)
{
    // An empty port text would take the next default number; in a file it stands for port 0,
    // which is what such a box listened on.
    const auto portTextOf = [] (const PatchFile::ListenBox& box) { return box.port.isEmpty() ? juce::String ("0") : box.port; };

    // Everything is checked before anything is added, so a refused patch changes nothing.
    std::set<std::uint16_t> taken;
    for (int i = 0; i < mainContent.getNumOSCThreads(); ++i)
        taken.insert (mainContent.getOSCThread (i)->getListenPort());
    for (const auto& box : patch.listenPorts)
    {
        const auto port = toPort (portTextOf (box).getIntValue());
        if (! taken.insert (port).second)
        {
            error = "Port " + juce::String (port) + " is already in use.";
            return false;
        }
        // Port 0 asks the system for any free port, which never fails for want of one.
        if (port == 0)
            continue;
        if (const int refused = bindError (port); refused != 0)
        {
            error = refused == EADDRINUSE ? "Port " + juce::String (port) + " is already in use by another program."
                                          : "Port " + juce::String (port) + " cannot be listened on: "
                                                + juce::String (std::strerror (refused)) + ".";
            return false;
        }
    }

    const int firstListen = getNumListenPorts();
    const int firstSend = getNumSendPorts();
    for (const auto& box : patch.listenPorts)
    {
        if (! addListenPort (box.name, portTextOf (box)))
        {
            // Only a port taken in the moment since the check gets here.
            error = "Port " + portTextOf (box) + " is already in use.";
            return false;
        }
    }
    for (const auto& box : patch.sendPorts)
        addSendPort (box.name, box.address, box.port.isEmpty() ? juce::String ("0") : box.port);

    for (const auto& wire : patch.wires)
    {
        const int i = firstListen + wire.listen;
        const int j = firstSend + wire.send;
        if (! juce::isPositiveAndBelow (i, getNumListenPorts()) || ! juce::isPositiveAndBelow (j, getNumSendPorts()))
            continue;
        connections[static_cast<size_t> (i)].push_back (j);
        connectionPaths[static_cast<size_t> (i)].emplace_back();
        const auto& target = *sendPorts[static_cast<size_t> (j)];
        mainContent.addSendDestination (i, target.getAddress(), target.getPort());
    }
    rebuildPaths();
    repaint();
    return true;
}
