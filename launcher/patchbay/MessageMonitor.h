#pragma once

#include "forwarding/MonitorQueue.h"
#include "network/OscPacketFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <vector>

/** The message monitor of one listen port: the last few hundred datagrams that arrived there,
    each as its arrival line and its decoded OSC below it, with Pause and Clear. It takes what the
    forwarding thread put in the queue on a timer, decodes only what it will show, and keeps the
    newest in view unless the user has scrolled back. Message thread only. */
class MessageMonitor : public juce::Component,
                       private juce::ListBoxModel,
                       private juce::Timer,
                       private juce::Button::Listener
{
public:
    /** How many datagrams the list keeps. */
    static constexpr int maxDatagrams = 300;

    /** Reads from queue, which must outlive the monitor. */
    explicit MessageMonitor (MonitorQueue& queue);
    ~MessageMonitor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Takes everything waiting in the queue now (the timer does this ten times a second). */
    void takeArrivals();

    /** Shows only the messages whose address matches one of these patterns (separated by blanks;
        empty: everything), counting the datagrams left with nothing to show. Patterns that do
        not parse are refused with why, in the status line, and the old ones kept; returns
        whether they were taken. */
    bool setPattern (const juce::String& patterns);
    juce::String getPattern() const { return patternText; }
    std::uint64_t getNumHidden() const { return hidden; }

    /** The text of every line shown, oldest first. */
    const std::deque<juce::String>& getLines() const { return lines; }
    int getNumDatagrams() const { return static_cast<int> (linesPerDatagram.size()); }
    juce::String getStatusText() const { return status.getText(); }

    /** A window holding a monitor; its close button calls onClose, which should delete it. */
    class Window : public juce::DocumentWindow
    {
    public:
        Window (const juce::String& title, MonitorQueue& queue, std::function<void()> onClose);
        void closeButtonPressed() override;
        MessageMonitor& getMonitor() { return *monitor; }

    private:
        MessageMonitor* monitor;
        std::function<void()> onClose;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void timerCallback() override;
    void buttonClicked (juce::Button*) override;

    void addDatagram (const MonitorQueue::Arrival& arrival, const std::vector<char>& bytes);
    void updateStatus();

    MonitorQueue& queue;
    juce::ListBox list { "datagrams", this };
    juce::TextButton pauseButton { "pauseButton" };
    juce::TextButton clearButton { "clearButton" };
    juce::Label status { "status" };
    juce::Label patternLabel { "patternLabel", "Pattern:" };
    juce::TextEditor patternField { "patternField" };

    // What the pattern field holds; no filter while it is empty.
    juce::String patternText;
    std::unique_ptr<OSC::PacketFilter> filter;
    std::vector<char> filtered;
    std::uint64_t hidden = 0;
    juce::String patternError;

    std::deque<juce::String> lines;
    std::deque<int> linesPerDatagram;
    std::uint64_t notShownWhilePaused = 0;
    // Reused for every datagram taken from the queue.
    std::vector<char> bytes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageMonitor)
};
