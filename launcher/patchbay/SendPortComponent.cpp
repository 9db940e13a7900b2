/*
 * Draws one send box and passes its mouse gestures to the enclosing Patcher, which does the wiring
 * and shows the menu. The set methods store state pushed in from outside and repaint only when it
 * differs, so they are cheap to call repeatedly. Edits to any of the three labels go out as one
 * kind of change message, and a listener has to read the texts back to see what changed.
 */
#include "patchbay/SendPortComponent.h"

#include "patchbay/Patcher.h"

SendPortComponent::SendPortComponent (PatchBay::Id id_, const juce::String& gameName, const juce::String& address,
                                      const juce::String& port)
    : id (id_),
      gameLabel ("gameLabel", gameName, true),
      addressLabel ("addressLabel", address, false),
      portLabel ("portLabel", port, false)
{
    for (auto* label : { &gameLabel, &addressLabel, &portLabel })
    {
        label->addListener (this);
        addAndMakeVisible (*label);
    }
    setSize (140, 64);
}

// Covers the part of the jack that shows left of the body, which starts at x = 13. The labels
// start at x = 12, so they never take a click meant for the jack.
bool SendPortComponent::isOnJack (juce::Point<int> position)
{
    return position.x <= 11 && position.y >= 21 && position.y <= 43;
}

// The jack is tested first, so a right click there also picks up a wire instead of opening the
// menu.
void SendPortComponent::mouseDown (const juce::MouseEvent& e)
{
    auto* patcher = findParentComponentOfClass<Patcher>();
    if (patcher == nullptr)
        return;
    if (isOnJack (e.getPosition()))
        patcher->removeConnection (this);
    else if (e.mods.isPopupMenu())
        patcher->showSendPortMenu (this);
}

// Adding the box's own position turns box coordinates into the Patcher's: a box at (200, 100) with
// the mouse at (5, 30) gives (205, 130).
void SendPortComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (auto* patcher = findParentComponentOfClass<Patcher>())
        patcher->dragNewConnection (getPosition() + e.getPosition());
}

void SendPortComponent::mouseUp (const juce::MouseEvent& e)
{
    if (auto* patcher = findParentComponentOfClass<Patcher>())
        patcher->endNewConnection (getPosition() + e.getPosition());
}

void SendPortComponent::paint (juce::Graphics& g)
{
    Patcher::paintPortBox (g, { 1.0f, 20.0f, 24.0f, 24.0f }, { 13.0f, 1.0f, 126.0f, 62.0f }, problem.isEmpty());
    lamp.paint (g);
    Patcher::paintTag (g, kind, { static_cast<float> (tagRight), 4.0f });
    // Nothing is sent while the connection is down, so the rate's place is free for it.
    if (connecting)
        Patcher::paintTrafficText (g, "connecting", { 20, 49, 60, 12 }, juce::Justification::centredLeft, true);
    else if (perSecond > 0)
        Patcher::paintTrafficText (g, juce::String (perSecond) + "/s", { 20, 49, 40, 12 }, juce::Justification::centredLeft, false);
    if (failed > 0)
        Patcher::paintTrafficText (g, juce::String (failed) + " failed", { 84, 49, 50, 12 }, juce::Justification::centredRight, true);
}

void SendPortComponent::setTraffic (int datagramsPerSecond, std::uint64_t failedSends)
{
    if (datagramsPerSecond == perSecond && failedSends == failed)
        return;
    perSecond = datagramsPerSecond;
    failed = failedSends;
    // Only the strip holding the figures is redrawn; it spans y 46 to 63, around the texts at 49
    // to 61.
    repaint (14, 46, 126, 17);
}

void SendPortComponent::resized()
{
    gameLabel.setBounds (12, 0, 128, 24);
    addressLabel.setBounds (12, 20, 128, 24);
    portLabel.setBounds (12, 40, 128, 24);
}

void SendPortComponent::labelTextChanged (juce::Label*)
{
    sendChangeMessage();
}

// Returns whether the reason changed, so a caller can tell a new problem from one already shown.
// An empty reason clears the red outline and the tooltips.
bool SendPortComponent::setProblem (const juce::String& reason)
{
    if (reason == problem)
        return false;
    problem = reason;
    // The labels cover the box, so they carry the tooltip.
    for (auto* label : { &gameLabel, &addressLabel, &portLabel })
        label->setTooltip (reason);
    repaint();
    return true;
}

void SendPortComponent::setKind (const juce::String& tag)
{
    if (tag == kind)
        return;
    kind = tag;
    Patcher::keepNameClearOfTag (gameLabel, tagRight, kind);
    repaint();
}

void SendPortComponent::setConnecting (bool isConnecting)
{
    if (isConnecting == connecting)
        return;
    connecting = isConnecting;
    repaint();
}
