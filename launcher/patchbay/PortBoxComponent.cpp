/*
 * Shared behaviour of the Patcher's boxes: mouse input, label edits and the drawing helpers. A
 * press is sorted once, in mouseDown, into the derived class's pressJack or showMenu, while drags
 * and releases go on to the Patcher's gesture in the parent's coordinates. Edits of registered
 * labels come back through labelTextChanged and leave as a change message. The static helpers
 * measure and draw the kind's badge with one width formula, so the space kept free beside the name
 * matches what is painted.
 */
#include "patchbay/PortBoxComponent.h"

#include "patchbay/Patcher.h"
#include "patchbay/PatcherColours.h"
#include "patchbay/WiringGesture.h"

#include <cmath>

namespace
{
    using PatcherColours::paper;
    const juce::Colour outline (PatcherColours::wire);
    const juce::Colour jackFill (0xff9696c1);
    // Outline of a box that is not working.
    const juce::Colour notWorking (0xffd03030);
    const juce::Colour trafficText (0xff505078);
    const juce::Colour warningText (0xffb03030);

    juce::Font tagFont() { return juce::Font (9.0f, juce::Font::bold); }
    constexpr float tagHeight = 12.0f;
    constexpr int tagPadding = 8;
}

PortBoxComponent::PortBoxComponent (PatchBay::Id id_, const juce::String& gameName, const juce::String& port,
                                    juce::Rectangle<float> lampArea, int tagEnd_)
    : gameLabel ("gameLabel", gameName, true),
      portLabel ("portLabel", port, false),
      lamp (*this, lampArea),
      id (id_),
      tagEnd (tagEnd_)
{
}

void PortBoxComponent::showLabels (std::initializer_list<PortLabel*> lines)
{
    // The label pointers are kept, so each label must live as long as the box. setTooltipOfLabels
    // reaches only the labels passed here.
    for (auto* label : lines)
    {
        label->addListener (this);
        addAndMakeVisible (*label);
        labels.push_back (label);
    }
}

void PortBoxComponent::setTooltipOfLabels (const juce::String& text)
{
    for (auto* label : labels)
        label->setTooltip (text);
}

void PortBoxComponent::mouseDown (const juce::MouseEvent& e)
{
    auto* patcher = findParentComponentOfClass<Patcher>();
    if (patcher == nullptr)
        return;
    // The jack is tested first, so a right click on it also goes to pressJack and opens no menu.
    if (isPressOnJack (e.getPosition()))
        pressJack (*patcher);
    else if (e.mods.isPopupMenu())
        showMenu (*patcher);
}

void PortBoxComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Event positions are relative to this box; adding the box's own position turns them into its
    // parent's coordinates.
    if (auto* patcher = findParentComponentOfClass<Patcher>())
        patcher->getGesture().dragTo (getPosition() + e.getPosition());
}

void PortBoxComponent::mouseUp (const juce::MouseEvent& e)
{
    if (auto* patcher = findParentComponentOfClass<Patcher>())
        patcher->getGesture().release (getPosition() + e.getPosition());
}

void PortBoxComponent::labelTextChanged (juce::Label*)
{
    // Change messages are delivered later and merged: two quick edits can arrive as one, without
    // telling which label changed, so listeners must read the texts again.
    sendChangeMessage();
}

void PortBoxComponent::setKind (const juce::String& tag)
{
    if (tag == kind)
        return;
    kind = tag;
    keepNameClearOfTag (gameLabel, tagEnd, kind);
    repaint();
}

void PortBoxComponent::paintPortBox (juce::Graphics& g, juce::Rectangle<float> jack, juce::Rectangle<float> body, bool working)
{
    // The jack goes first, so the body covers its inner half.
    g.setColour (jackFill);
    g.fillEllipse (jack);
    g.setColour (outline);
    g.drawEllipse (jack, 2.0f);
    g.setColour (paper);
    g.fillRoundedRectangle (body, 10.0f);
    g.setColour (working ? outline : notWorking);
    g.drawRoundedRectangle (body, 10.0f, 2.0f);
}

void PortBoxComponent::keepNameClearOfTag (juce::Label& name, int tagRight, const juce::String& tag)
{
    // The name must have its bounds by now. With its right edge at 140, tagRight 134 and a badge
    // 30 wide, the clearance is 140 - 134 + 30 + 2 = 38, so the right border becomes 43.
    const int clearance = tag.isEmpty() ? 0 : name.getRight() - tagRight + getTagWidth (tag) + 2;
    name.setBorderSize ({ 1, 5, 1, 5 + clearance });
}

int PortBoxComponent::getTagWidth (const juce::String& text)
{
    // Rounded up so that the text is not cut: 21.3 pixels of text become 22, plus 8 of padding, 30
    // in all.
    return text.isEmpty() ? 0 : juce::roundToInt (std::ceil (tagFont().getStringWidthFloat (text))) + tagPadding;
}

void PortBoxComponent::paintTag (juce::Graphics& g, const juce::String& text, juce::Point<float> topRight)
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

void PortBoxComponent::paintTrafficText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                                         juce::Justification justification, bool warning)
{
    g.setColour (warning ? warningText : trafficText);
    g.setFont (juce::Font (10.0f));
    g.drawText (text, area, justification, true);
}
