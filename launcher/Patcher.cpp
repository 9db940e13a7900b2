#include "Patcher.h"

#include "ListenPortComponent.h"
#include "MainContentComponent.h"
#include "SendPortComponent.h"

#include <cmath>

namespace
{
    const juce::Colour paper (0xffeeece1);
    const juce::Colour wire (0xffb0b0ff);
    const juce::Colour jackFill (0xff9696c1);
    // Outline of a listen box whose port could not be bound.
    const juce::Colour notWorking (0xffd03030);

    const juce::String defaultGameName ("Game Name");
    const juce::String defaultAddress ("127.0.0.1");

    // A wire released this close to a send jack (whole pixels, rounded down) is plugged into it.
    constexpr int dropDistance = 13;
}

Patcher::Patcher (MainContentComponent& mainContent_)
    : mainContent (mainContent_)
{
    setSize (574, 339);
}

Patcher::~Patcher() = default;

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
    g.setColour (wire);
    const juce::PathStrokeType stroke (8.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (const auto& paths : connectionPaths)
        for (const auto& path : paths)
            g.strokePath (path, stroke);
    if (currentListenPort >= 0)
        g.strokePath (dragPath, stroke);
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
