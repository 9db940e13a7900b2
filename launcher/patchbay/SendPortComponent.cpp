/*
 * Lays out and paints a send box, and keeps the state that its painting depends on. The setters
 * compare with what is held and return early when nothing changed, so a caller may repeat them on
 * every pass without causing repaints. paint then picks from that state: the problem text decides
 * the outline, and the connection flags decide what stands in the rate's place.
 */
#include "patchbay/SendPortComponent.h"

#include "patchbay/Patcher.h"
#include "patchbay/PatcherMenus.h"
#include "patchbay/WiringGesture.h"

namespace
{
    // Where the tag ends, inside the rounded corner.
    constexpr int tagRight = 134;
}

SendPortComponent::SendPortComponent (PatchBay::Id id_, const juce::String& gameName, const juce::String& address,
                                      const juce::String& port)
    : PortBoxComponent (id_, gameName, port, { 3.0f, 28.0f, 8.0f, 8.0f }, tagRight),
      addressLabel ("addressLabel", address, false)
{
    showLabels ({ &gameLabel, &addressLabel, &portLabel });
    setSize (140, 64);
}

bool SendPortComponent::isOnJack (juce::Point<int> position)
{
    // The body starts at x 13 and the labels at x 12, so only this strip of the 24-pixel jack
    // takes presses meant for it.
    return position.x <= 11 && position.y >= 21 && position.y <= 43;
}

void SendPortComponent::pressJack (Patcher& patcher)
{
    patcher.getGesture().pickUp (getId());
}

void SendPortComponent::showMenu (Patcher& patcher)
{
    patcher.getMenus().showSendPortMenu (getId());
}

void SendPortComponent::paint (juce::Graphics& g)
{
    paintPortBox (g, { 1.0f, 20.0f, 24.0f, 24.0f }, { 13.0f, 1.0f, 126.0f, 62.0f }, problem.isEmpty());
    // The lamp lies on the jack's visible half, so it is painted after the jack, which would cover
    // it.
    lamp.paint (g);
    paintTag (g, kind, { static_cast<float> (tagRight), 4.0f });
    // Nothing is sent while the connection is down, so the rate's place is free for it.
    if (notFound)
        paintTrafficText (g, "not found", { 20, 49, 60, 12 }, juce::Justification::centredLeft, true);
    else if (connecting)
        paintTrafficText (g, "connecting", { 20, 49, 60, 12 }, juce::Justification::centredLeft, true);
    else if (perSecond > 0)
        paintTrafficText (g, juce::String (perSecond) + "/s", { 20, 49, 40, 12 }, juce::Justification::centredLeft, false);
    if (failed > 0)
        paintTrafficText (g, juce::String (failed) + " failed", { 84, 49, 50, 12 }, juce::Justification::centredRight, true);
}

void SendPortComponent::setTraffic (int datagramsPerSecond, std::uint64_t failedSends)
{
    if (datagramsPerSecond == perSecond && failedSends == failed)
        return;
    perSecond = datagramsPerSecond;
    failed = failedSends;
    // This strip holds both figures, the rate on the left and the failures on the right; the rest
    // of the box need not be drawn again.
    repaint (14, 46, 126, 17);
}

void SendPortComponent::resized()
{
    // Each line is 24 high but starts 20 below the last, so neighbours overlap by 4 pixels and the
    // order given to showLabels decides which is in front.
    gameLabel.setBounds (12, 0, 128, 24);
    addressLabel.setBounds (12, 20, 128, 24);
    portLabel.setBounds (12, 40, 128, 24);
}

bool SendPortComponent::setProblem (const juce::String& reason)
{
    // The result lets the caller log a reason once, when it comes, instead of on every pass.
    if (reason == problem)
        return false;
    problem = reason;
    setTooltipOfLabels (reason);
    repaint();
    return true;
}

void SendPortComponent::setNotFound (bool isNotFound)
{
    if (isNotFound == notFound)
        return;
    notFound = isNotFound;
    repaint (14, 46, 126, 17);
}

void SendPortComponent::setConnecting (bool isConnecting)
{
    if (isConnecting == connecting)
        return;
    connecting = isConnecting;
    repaint();
}
