/*
 * Opens dialogs that return at once and deliver their answers later through callbacks on the
 * message thread. Alert windows delete themselves when they close, whereas the file chooser and
 * the loop toggle are members, because they have to outlive the call that made them. Asking for a
 * replay chains two dialogs, the file first and then its settings, and cancelling either one ends
 * the chain without a call to chosen.
 */
#include "patchbay/PatcherDialogs.h"

// Returns before the user has seen the message, so callers carry on and must not count on it
// having been read.
void PatcherDialogs::warn (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}

void PatcherDialogs::showBadPort (PortText::Box box, const juce::String& boxName, const juce::String& text)
{
    warn ("Not a port", PortText::describeRefusal (box, boxName, text));
}

void PatcherDialogs::ask (juce::Component& asker, const Form& form, std::function<void (juce::AlertWindow&)> accepted)
{
    // Not deleted here: the last argument of enterModalState makes the dialog delete itself once
    // it is dismissed, after the callback has run. That is why accepted can still read the fields.
    auto* dialog = new juce::AlertWindow (form.title, form.message, juce::MessageBoxIconType::NoIcon, form.associated);
    for (const auto& field : form.fields)
        dialog->addTextEditor (field.name, field.text, field.label);
    dialog->addButton (form.accept, 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // These turn null when their component is destroyed. A box can disappear while its form is
    // open, for instance when showEngine finds its port gone, and the answer is then dropped.
    juce::Component::SafePointer<juce::Component> self (&asker);
    juce::Component::SafePointer<juce::AlertWindow> window (dialog);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([self, window, accepted] (int result)
    {
        if (result == 1 && self != nullptr && window != nullptr)
            accepted (*window);
    }), true);
    // Comes after enterModalState because a text field can take the keyboard only once the dialog
    // is showing.
    if (form.focusFirstField && ! form.fields.empty())
        if (auto* first = dialog->getTextEditor (form.fields.front().name))
            first->grabKeyboardFocus();
}

void PatcherDialogs::chooseRecordingFile (const juce::String& title, const juce::File& suggested,
                                          std::function<void (const juce::File&)> chosen)
{
    // A chooser must live until its answer arrives, hence the member. Both kinds of file choice
    // share it, so starting one destroys a chooser still held from before.
    chooser = std::make_unique<juce::FileChooser> (title, suggested, "*.pcap");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [chosen] (const juce::FileChooser& fileChooser)
    {
        auto file = fileChooser.getResult();
        if (file == juce::File())
            return;
        // Another extension is replaced, not added to: "take1" and "take1.txt" both become
        // "take1.pcap". The case of the letters does not matter, so "take1.PCAP" stays.
        if (! file.hasFileExtension ("pcap"))
            file = file.withFileExtension ("pcap");
        chosen (file);
    });
}

void PatcherDialogs::askForReplay (const juce::String& title, std::function<void (const CaptureReplayer::Settings&)> chosen)
{
    chooser = std::make_unique<juce::FileChooser> (title, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                   "*.pcap;*.pcapng;*.cap;*.dmp");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, title, chosen] (const juce::FileChooser& fileChooser)
    {
        if (const auto file = fileChooser.getResult(); file != juce::File())
            askForReplaySettings (title, file, chosen);
    });
}

void PatcherDialogs::askForReplaySettings (const juce::String& title, const juce::File& file,
                                           std::function<void (const CaptureReplayer::Settings&)> chosen)
{
    auto* window = new juce::AlertWindow (title, "Replay " + file.getFileName() + " with its original spacing.",
                                          juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("port", "", "Take only this UDP port (empty: every one)");
    // The order of these items must match the speeds array in the callback, which is read by
    // index. Index 2, selected at the start, is "1x".
    window->addComboBox ("speed", { "0.25x", "0.5x", "1x", "2x", "4x", "8x", "As fast as possible" }, "Speed");
    window->getComboBoxComponent ("speed")->setSelectedItemIndex (2);
    // The alert window does not own a component added to it, so the member keeps the toggle alive.
    // Its size is set beforehand because the window makes room by it.
    loopToggle = std::make_unique<juce::ToggleButton> ("Loop");
    loopToggle->setSize (200, 24);
    window->addCustomComponent (loopToggle.get());
    window->addButton ("Replay", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    window->enterModalState (true, juce::ModalCallbackFunction::create ([this, window, file, chosen] (int result)
    {
        // The answers are read before the toggle is taken out and destroyed. Removal comes before
        // reset, so the window is not left with a pointer to a dead component, and both happen on
        // Cancel too.
        const auto portText = window->getTextEditorContents ("port").trim();
        const int speedIndex = window->getComboBoxComponent ("speed")->getSelectedItemIndex();
        const bool loop = loopToggle != nullptr && loopToggle->getToggleState();
        window->removeCustomComponent (0);
        loopToggle.reset();
        if (result != 1)
            return;
        // An empty text becomes port 0, which stands for every UDP port. Other text must pass the
        // rules for a send port; if it does not, the user gets a warning, the dialog is gone and
        // chosen is not called.
        const auto port = portText.isEmpty() ? std::optional<std::uint16_t> (0) : PortText::parse (portText, PortText::Box::send);
        if (! port)
        {
            showBadPort (PortText::Box::send, file.getFileName(), portText);
            return;
        }
        const double speeds[] = { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, CaptureReplayer::asFastAsPossible };
        // "4x" is index 4 and gives 4.0. The limit keeps the index inside the array: with nothing
        // selected it is -1, which becomes 0, the slowest speed.
        chosen ({ file, *port, speeds[juce::jlimit (0, 6, speedIndex)], loop });
    }), true);
}
