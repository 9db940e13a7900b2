/*
 * Draws a listen box and keeps the state it shows: traffic, clients, recording, and whether its
 * port is received on. The setters compare the new value with the held one and repaint only on a
 * difference, so they can be called at every round of updates at little cost. Presses on the jack
 * and requests for the menu are handed to the Patcher, which is passed in with each call and not
 * kept. showReplay() turns the box into one that stands for a capture file.
 */
#include "patchbay/ListenPortComponent.h"

#include "patchbay/Patcher.h"
#include "patchbay/PatcherMenus.h"
#include "patchbay/WiringGesture.h"

namespace
{
    // The mark of a recording under way.
    const juce::Colour recordingRed (0xffe02020);
    // Where the tag ends, inside the rounded corner.
    constexpr int tagRight = 122;
}

ListenPortComponent::ListenPortComponent (PatchBay::Id id_, const juce::String& gameName, const juce::String& port)
    : PortBoxComponent (id_, gameName, port, { 129.0f, 20.0f, 8.0f, 8.0f }, tagRight)
{
    showLabels ({ &gameLabel, &portLabel });
    setSize (140, 48);
}

// paint() gives the jack the circle from x 115 to 139 and y 12 to 36, and only the half beyond x
// 128 answers: (130, 24) is on it, (120, 24) is not. Moving the circle means changing these
// numbers too.
bool ListenPortComponent::isOnJack (juce::Point<int> position)
{
    return position.x > 128 && position.y >= 13 && position.y <= 35;
}

void ListenPortComponent::pressJack (Patcher& patcher)
{
    patcher.getGesture().start (getId());
}

void ListenPortComponent::showMenu (Patcher& patcher)
{
    patcher.getMenus().showListenPortMenu (getId());
}

void ListenPortComponent::applyTooltip()
{
    // The listening state and the client trouble are set at different times by different setters,
    // so both are kept and joined here. An empty one is left out, so there is no blank line.
    juce::StringArray lines;
    for (const auto* line : { &listenTooltip, &clientTrouble })
        if (line->isNotEmpty())
            lines.add (*line);
    setTooltipOfLabels (lines.joinIntoString ("\n"));
}

void ListenPortComponent::setListening (bool isListening, const juce::String& tooltip)
{
    // The text is applied even when the state stays the same, because the reason can change while
    // the port remains unbound.
    listenTooltip = tooltip;
    applyTooltip();
    if (listening != isListening)
    {
        listening = isListening;
        repaint();
    }
}

void ListenPortComponent::paint (juce::Graphics& g)
{
    paintPortBox (g, { 115.0f, 12.0f, 24.0f, 24.0f }, { 1.0f, 1.0f, 126.0f, 46.0f }, listening);
    lamp.paint (g);
    if (perSecond > 0)
        paintTrafficText (g, juce::String (perSecond) + "/s", { 8, 33, 44, 12 }, juce::Justification::centredLeft, false);
    if (isReplay())
        paintTrafficText (g, "Replay", { 8, 2, 60, 12 }, juce::Justification::centredLeft, false);
    paintTag (g, kind, { static_cast<float> (tagRight), 4.0f });
    // A recording's time matters more than the clients: it takes the corner while it runs.
    if (clients >= 0 && ! recording)
        paintTrafficText (g, getClientsText(), { 56, 33, 66, 12 }, juce::Justification::centredRight,
                          clientTrouble.isNotEmpty());
    if (recording)
    {
        g.setColour (recordingRed);
        g.fillEllipse (7.0f, 5.0f, 8.0f, 8.0f);
        paintTrafficText (g, getRecordingText(), { 44, 33, 80, 12 }, juce::Justification::centredRight,
                          recordingDropped > 0);
    }
}

void ListenPortComponent::setClients (int count, const juce::String& trouble)
{
    if (count == clients && trouble == clientTrouble)
        return;
    clients = count;
    if (trouble != clientTrouble)
    {
        clientTrouble = trouble;
        applyTooltip();
    }
    repaint();
}

juce::String ListenPortComponent::getClientsText() const
{
    if (clients < 0)
        return {};
    return juce::String (clients) + (clients == 1 ? " client" : " clients");
}

void ListenPortComponent::showReplay (const juce::File& file)
{
    // isReplay() compares this with an empty File, so it is true from here on; passing an empty
    // File would leave it false.
    replayFile = file;
    // Set without notification, so that no listener of the label takes the file name for a port
    // the user typed.
    portLabel.setText (file.getFileName(), juce::dontSendNotification);
    portLabel.setEditable (false, false, false);
    portLabel.setTooltip (file.getFullPathName());
    repaint();
}

void ListenPortComponent::setRecording (bool isRecording, double seconds, std::uint64_t dropped)
{
    // The fraction is cut off before comparing, so 7.2 and 7.9 seconds count as the same and a
    // running recording is redrawn about once a second, or sooner when the drop count changes.
    const int wholeSeconds = static_cast<int> (seconds);
    if (isRecording == recording && wholeSeconds == recordedSeconds && dropped == recordingDropped)
        return;
    recording = isRecording;
    recordedSeconds = wholeSeconds;
    recordingDropped = dropped;
    repaint();
}

juce::String ListenPortComponent::getRecordingText() const
{
    if (! recording)
        return {};
    // For 3723 seconds: 1 hour, 3723 / 60 = 62 and 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds,
    // shown as "1:02:03". Below an hour the hours are left out, so 67 seconds is "1:07".
    const int hours = recordedSeconds / 3600;
    const int minutes = recordedSeconds / 60 % 60;
    const auto twoDigits = [] (int n) { return juce::String (n).paddedLeft ('0', 2); };
    auto text = hours > 0 ? juce::String (hours) + ":" + twoDigits (minutes) + ":" + twoDigits (recordedSeconds % 60)
                          : juce::String (minutes) + ":" + twoDigits (recordedSeconds % 60);
    if (recordingDropped > 0)
        text << ", " << juce::String (static_cast<juce::int64> (recordingDropped)) << " dropped";
    return text;
}

void ListenPortComponent::setTraffic (int datagramsPerSecond)
{
    if (datagramsPerSecond == perSecond)
        return;
    perSecond = datagramsPerSecond;
    // Only the strip around the traffic text is redrawn, as this number changes often. It has to
    // enclose the text's rectangle in paint(), which spans x 8 to 52 and y 33 to 45.
    repaint (0, 30, 60, 18);
}

void ListenPortComponent::resized()
{
    // Both labels end at x 128, where the jack's half of the box begins, so they do not cover the
    // part that isOnJack() answers for.
    gameLabel.setBounds (0, 0, 128, 24);
    portLabel.setBounds (0, 20, 128, 24);
}
