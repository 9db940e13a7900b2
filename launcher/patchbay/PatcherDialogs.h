#pragma once

#include "forwarding/CaptureReplayer.h"
#include "forwarding/PortText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The Patcher's dialogs: warnings, the small forms its menus open, and the file choosers of
    recording and replaying. Every dialog is asynchronous; its answer arrives later, and only
    while the component that asked is still there. Message thread only. */
class PatcherDialogs
{
public:
    PatcherDialogs() = default;

    static void warn (const juce::String& title, const juce::String& message);
    /** The warning for a port text that is no port (PortText). */
    static void showBadPort (PortText::Box box, const juce::String& boxName, const juce::String& text);

    /** One text field of a form: the name its text is read back by, its first text, its label. */
    struct Field
    {
        juce::String name;
        juce::String text;
        juce::String label;
    };
    struct Form
    {
        juce::String title;
        juce::String message;
        std::vector<Field> fields;
        /** The button that takes the form; "Cancel" is beside it. */
        juce::String accept;
        /** The component the dialog belongs to, or null for none. */
        juce::Component* associated = nullptr;
        /** Whether the first field takes the keyboard at once. */
        bool focusFirstField = false;
    };
    /** Shows the form; when the user takes it while asker is still there, calls accepted with
        the dialog, to read its fields from. */
    static void ask (juce::Component& asker, const Form& form, std::function<void (juce::AlertWindow&)> accepted);

    /** Asks where to record to, suggesting suggested; a chosen file gets the ".pcap" extension
        when it has none. chosen is not called when the user cancels. */
    void chooseRecordingFile (const juce::String& title, const juce::File& suggested,
                              std::function<void (const juce::File&)> chosen);
    /** Asks for a capture file, then for the port to take, the speed and looping; calls chosen
        with them unless the user cancels. */
    void askForReplay (const juce::String& title, std::function<void (const CaptureReplayer::Settings&)> chosen);

private:
    void askForReplaySettings (const juce::String& title, const juce::File& file,
                               std::function<void (const CaptureReplayer::Settings&)> chosen);

    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::ToggleButton> loopToggle;  // inside the replay dialog while it is up

    JUCE_DECLARE_NON_COPYABLE (PatcherDialogs)
};
