/*
 * Drains a MonitorQueue on a timer and shows its datagrams as rows of text. takeArrivals pops what
 * waits, passes it through the pause state and the pattern filter, and hands the survivors to
 * addDatagram, which decodes them into lines. The list box reads its rows straight from lines, so
 * a change there must be followed by list.updateContent. linesPerDatagram runs beside lines and
 * records how many rows belong to each datagram, so that old ones leave whole. Counters and a
 * pattern error are gathered into one status text by updateStatus.
 */
#include "patchbay/MessageMonitor.h"

#include "forwarding/MonitorFormat.h"

namespace
{
    const juce::Colour paper (0xffeeece1);
    constexpr int rowHeight = 18;
    constexpr int refreshMilliseconds = 100;
}

MessageMonitor::MessageMonitor (MonitorQueue& queue_)
    : queue (queue_)
{
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, paper.brighter (0.5f));
    list.setColour (juce::ListBox::outlineColourId, juce::Colour (0x60000000));
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    pauseButton.setButtonText ("Pause");
    pauseButton.setClickingTogglesState (true);
    // Held down while paused.
    pauseButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffb0b0ff));
    clearButton.setButtonText ("Clear");
    for (auto* button : { &pauseButton, &clearButton })
    {
        button->addListener (this);
        addAndMakeVisible (*button);
    }
    status.setFont (juce::Font (13.0f));
    addAndMakeVisible (status);
    patternLabel.setFont (juce::Font (13.0f));
    addAndMakeVisible (patternLabel);
    patternField.setTextToShowWhenEmpty ("/player/* //x (empty: everything)", juce::Colours::grey);
    // Return and loss of focus both commit the field. Leaving the field after Return commits the
    // same text twice, which setPattern answers early without resetting the hidden count.
    patternField.onReturnKey = [this] { setPattern (patternField.getText()); };
    patternField.onFocusLost = [this] { setPattern (patternField.getText()); };
    addAndMakeVisible (patternField);
    updateStatus();

    setSize (560, 420);
    startTimer (refreshMilliseconds);
}

MessageMonitor::~MessageMonitor()
{
    stopTimer();
}

void MessageMonitor::paint (juce::Graphics& g)
{
    g.fillAll (paper);
}

void MessageMonitor::resized()
{
    patternLabel.setBounds (8, 8, 60, 24);
    patternField.setBounds (68, 8, getWidth() - 76, 24);
    list.setBounds (8, 40, getWidth() - 16, getHeight() - 80);
    pauseButton.setBounds (8, getHeight() - 32, 80, 24);
    clearButton.setBounds (96, getHeight() - 32, 80, 24);
    status.setBounds (184, getHeight() - 32, getWidth() - 192, 24);
}

void MessageMonitor::timerCallback()
{
    takeArrivals();
}

void MessageMonitor::takeArrivals()
{
    // Only the newest maxDatagrams can stay on the list, so only those are decoded; under heavy
    // traffic the rest are taken from the queue and let go.
    std::deque<std::pair<MonitorQueue::Arrival, std::vector<char>>> newest;
    MonitorQueue::Arrival arrival;
    bool any = false;
    while (queue.pop (arrival, bytes))
    {
        any = true;
        // Arrivals are popped even while paused, so the queue keeps draining. They are counted and
        // let go, and do not appear after resuming.
        if (pauseButton.getToggleState())
        {
            ++notShownWhilePaused;
            continue;
        }
        if (filter != nullptr)
        {
            // Only the messages that match are shown; a bundle keeps its time tag.
            int length = 0;
            // A changed datagram replaces bytes but not arrival, so the arrival line still reports
            // arrival.length while the lines below it decode the filtered content.
            switch (filter->apply (bytes.data(), static_cast<int> (bytes.size()), filtered.data(),
                                   static_cast<int> (filtered.size()), length))
            {
                case OSC::PacketFilter::Outcome::held:
                    ++hidden;
                    // This continues the while loop, so a held datagram does not reach newest.
                    continue;
                case OSC::PacketFilter::Outcome::changed:
                    bytes.assign (filtered.begin(), filtered.begin() + length);
                    break;
                case OSC::PacketFilter::Outcome::unchanged:
                    break;
            }
        }
        newest.emplace_back (arrival, bytes);
        // With 1000 datagrams waiting and none filtered, the first 700 fall out here and the last
        // 300 are decoded.
        if (static_cast<int> (newest.size()) > maxDatagrams)
            newest.pop_front();
    }
    if (! any)
    {
        // The dropped count lives in the queue and can change without a datagram being popped, so
        // the status is refreshed here too.
        updateStatus();
        return;
    }

    // Follow the newest lines unless the user has scrolled away from them.
    auto* scrollBar = list.getVerticalScrollBar().isVisible() ? &list.getVerticalScrollBar() : nullptr;
    // Measured before the new rows go in, because they move the end of the range. With a limit of
    // 500, a view of 400 to 500 follows, and one of 350 to 450 stays where it is.
    const bool following = scrollBar == nullptr
                        || scrollBar->getCurrentRangeStart() + scrollBar->getCurrentRangeSize() >= scrollBar->getMaximumRangeLimit() - 1.0;
    for (const auto& [taken, datagram] : newest)
        addDatagram (taken, datagram);
    list.updateContent();
    if (following)
        list.scrollToEnsureRowIsOnscreen (getNumRows() - 1);
    list.repaint();
    updateStatus();
}

void MessageMonitor::addDatagram (const MonitorQueue::Arrival& arrival, const std::vector<char>& datagram)
{
    lines.push_back (MonitorFormat::describeArrival (arrival.milliseconds, arrival.getSender(), arrival.length));
    const auto described = MonitorFormat::describe (datagram.data(), static_cast<int> (datagram.size()));
    for (const auto& line : described)
        lines.push_back ("    " + line);
    // The extra one is the arrival line. A datagram decoded into 3 lines counts 4, and exactly 4
    // rows must be erased when it leaves.
    linesPerDatagram.push_back (1 + described.size());

    while (static_cast<int> (linesPerDatagram.size()) > maxDatagrams)
    {
        lines.erase (lines.begin(), lines.begin() + linesPerDatagram.front());
        linesPerDatagram.pop_front();
    }
}

void MessageMonitor::updateStatus()
{
    juce::String text = juce::String (getNumDatagrams()) + " datagrams shown";
    if (const auto dropped = queue.getDropped(); dropped > 0)
        text << ", " << juce::String (dropped) << " dropped (arriving faster than shown)";
    if (notShownWhilePaused > 0)
        text << ", " << juce::String (notShownWhilePaused) << " not shown while paused";
    if (filter != nullptr)
        text << ", " << juce::String (hidden) << " hidden by the pattern";
    // An error takes the place of the counts instead of joining them.
    if (patternError.isNotEmpty())
        text = patternError;
    status.setColour (juce::Label::textColourId, patternError.isNotEmpty() ? juce::Colour (0xffb03030) : juce::Colours::black);
    status.setText (text, juce::dontSendNotification);
}

bool MessageMonitor::setPattern (const juce::String& text)
{
    // The same pattern again keeps the filter and its count. After a refusal the field holds the
    // old pattern, so committing that clears the error message.
    if (text.trim() == patternText.trim())
    {
        patternError.clear();
        updateStatus();
        return true;
    }
    juce::StringArray patterns;
    patterns.addTokens (text, " \t\r\n", "");
    patterns.removeEmptyStrings();
    // Built apart from the filter in use, so a refusal halfway through the patterns leaves the old
    // filter working.
    std::unique_ptr<OSC::PacketFilter> made;
    if (! patterns.isEmpty())
    {
        made = std::make_unique<OSC::PacketFilter>();
        std::string why;
        for (const auto& pattern : patterns)
            if (! made->addPattern (pattern.toStdString(), why))
            {
                patternError = "Pattern refused: " + juce::String (why) + " The old pattern is kept.";
                patternField.setText (patternText, false);
                updateStatus();
                return false;
            }
    }
    patternText = patterns.joinIntoString (" ");
    patternField.setText (patternText, false);
    // Blank text leaves made null, which takes the filter away and shows everything.
    filter = std::move (made);
    // Room for the largest datagram a port takes, made once.
    if (filter != nullptr && filtered.empty())
        filtered.resize (65536);
    hidden = 0;
    patternError.clear();
    updateStatus();
    return true;
}

int MessageMonitor::getNumRows()
{
    return static_cast<int> (lines.size());
}

void MessageMonitor::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // A ListBox may ask for rows past the end when it fills its empty space.
    if (! juce::isPositiveAndBelow (row, getNumRows()))
        return;
    const auto& line = lines[static_cast<size_t> (row)];
    // Arrival lines start at the margin; the decoded lines below them are indented.
    const bool arrivalLine = ! line.startsWith (" ");
    g.setColour (arrivalLine ? juce::Colour (0xff404060) : juce::Colours::black);
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, arrivalLine ? juce::Font::bold : juce::Font::plain));
    g.drawText (line, 4, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void MessageMonitor::buttonClicked (juce::Button* button)
{
    // The pause button toggles by itself and is read in takeArrivals, so it needs nothing here.
    // Clearing leaves the dropped count, which belongs to the queue.
    if (button == &clearButton)
    {
        lines.clear();
        linesPerDatagram.clear();
        notShownWhilePaused = 0;
        hidden = 0;
        list.updateContent();
        list.repaint();
        updateStatus();
    }
}

MessageMonitor::Window::Window (const juce::String& title, MonitorQueue& queue, std::function<void()> onClose_)
    : juce::DocumentWindow (title, paper, juce::DocumentWindow::closeButton | juce::DocumentWindow::minimiseButton, true),
      onClose (std::move (onClose_))
{
    setUsingNativeTitleBar (true);
    monitor = new MessageMonitor (queue);
    // The window owns and deletes the monitor from here on; the member is a plain pointer to it.
    // Passing true fits the window to the monitor's own size.
    setContentOwned (monitor, true);
    setResizable (true, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void MessageMonitor::Window::closeButtonPressed()
{
    if (onClose)
        onClose();
}
