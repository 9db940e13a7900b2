/*
 * Lays out the patch bay's scrolling view and its row of buttons, and turns clicks into calls on
 * the Patcher it owns. The two add buttons go straight to the Patcher, while saving and opening
 * first go through an asynchronous file dialog that ends in savePatch or openPatch. These two
 * convert between a file and the Patcher's boxes and wires, and both record their outcome in
 * patchMessage and lastPatchFile. A failure leaves lastPatchFile alone, so the next dialog still
 * starts at the last file that worked.
 */
#include "patchbay/PatcherPanel.h"

#include "app/JuceHelperStuff.h"
#include "app/MainContentComponent.h"

PatcherPanel::PatcherPanel (MainContentComponent* mainContent)
    : patcher (std::make_unique<Patcher> (mainContent->getPatchBay()))
{
    // False keeps ownership with the unique_ptr; with true the viewport would delete the Patcher
    // as well.
    patchViewport.setViewedComponent (patcher.get(), false);
    addAndMakeVisible (patchViewport);

    addListenPortButton.setButtonText ("Add Listen Port");
    addSendPortButton.setButtonText ("Add Send Port");
    savePatchButton.setButtonText (juce::CharPointer_UTF8 ("Save Patch\xe2\x80\xa6"));
    openPatchButton.setButtonText (juce::CharPointer_UTF8 ("Open Patch\xe2\x80\xa6"));
    for (auto* button : { &addListenPortButton, &addSendPortButton, &savePatchButton, &openPatchButton })
    {
        button->addListener (this);
        addAndMakeVisible (*button);
    }
    // Comes last because it calls resized(), which places the buttons and sizes the Patcher.
    setSize (600, 400);
}

void PatcherPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffeeece1));
    // Leaves a one-pixel dark frame around the viewport.
    g.setColour (juce::Colour (0x60000000));
    g.fillRect (7, 7, getWidth() - 14, getHeight() - 46);
}

void PatcherPanel::resized()
{
    patchViewport.setBounds (8, 8, getWidth() - 16, getHeight() - 48);
    addListenPortButton.setBounds (8, getHeight() - 32, 128, 24);
    addSendPortButton.setBounds (getWidth() - 136, getHeight() - 32, 128, 24);
    // The patch buttons sit together between the two, narrowing when the panel does.
    const int patchButtonWidth = juce::jlimit (40, 128, (getWidth() - 2 * 144 - 8) / 2);
    // At a width of 600, (600 - 288 - 8) / 2 = 152 is capped at 128, so the pair starts at (600 -
    // 264) / 2 = 168. At 400 each button is 52 wide and the pair starts at 144, 8 pixels after the
    // listen button's right edge.
    const int patchButtonsLeft = (getWidth() - (2 * patchButtonWidth + 8)) / 2;
    openPatchButton.setBounds (patchButtonsLeft, getHeight() - 32, patchButtonWidth, 24);
    savePatchButton.setBounds (patchButtonsLeft + patchButtonWidth + 8, getHeight() - 32, patchButtonWidth, 24);

    // The patch bay fills the view when the view is larger; it never shrinks.
    patcher->setSize (juce::jmax (patchViewport.getMaximumVisibleWidth(), patcher->getWidth()),
                      juce::jmax (patchViewport.getMaximumVisibleHeight(), patcher->getHeight()));
}

// The empty texts make the Patcher fill in its default name, address and next port.
void PatcherPanel::buttonClicked (juce::Button* button)
{
    if (button == &addListenPortButton)
        patcher->addListenPort ({}, {});
    else if (button == &addSendPortButton)
        patcher->addSendPort ({}, {}, {});
    else if (button == &savePatchButton || button == &openPatchButton)
        choosePatchFile (button == &savePatchButton);
}

juce::File PatcherPanel::getDefaultPatchFolder()
{
    auto folder = JuceHelperStuff::getAppDataFolder().getChildFile ("patches");
    folder.createDirectory();
    return folder;
}

void PatcherPanel::choosePatchFile (bool saving)
{
    // A File that was never set compares equal to juce::File(), so the first dialog proposes a
    // name in the default folder.
    const auto start = lastPatchFile != juce::File() ? lastPatchFile
                     : getDefaultPatchFolder().getChildFile (juce::String ("patch") + PatchFile::fileExtension);
    // The framework's own dialog: the same on every desktop, and on machines without one.
    patchChooser = std::make_unique<juce::FileChooser> (saving ? "Save Patch" : "Open Patch", start,
                                                        juce::String ("*") + PatchFile::fileExtension, false);
    const int flags = saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                   | juce::FileBrowserComponent::warnAboutOverwriting
                             : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    // The dialog outlives this call, so the callback may run after the panel is gone; the
    // SafePointer is null by then.
    juce::Component::SafePointer<PatcherPanel> panel (this);
    patchChooser->launchAsync (flags, [panel, saving] (const juce::FileChooser& chooser)
    {
        auto file = chooser.getResult();
        // A cancelled dialog yields an empty File.
        if (panel == nullptr || file == juce::File())
            return;
        // An extension already typed is replaced, not added to: "stage.txt" keeps only "stage"
        // before the patch extension.
        if (saving && ! file.hasFileExtension (PatchFile::fileExtension))
            file = file.withFileExtension (PatchFile::fileExtension);
        if (saving)
            panel->savePatch (file);
        else
            panel->openPatch (file);
    });
}

bool PatcherPanel::savePatch (const juce::File& file)
{
    juce::String error;
    if (! PatchFile::write (file, patcher->getPatch(), error))
    {
        patchMessage = file.getFullPathName() + "\n\n" + error;
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot save patch", patchMessage);
        return false;
    }
    patchMessage.clear();
    lastPatchFile = file;
    return true;
}

bool PatcherPanel::openPatch (const juce::File& file)
{
    juce::String error;
    PatchFile::Patch patch;
    // The order matters: addPatch runs only on a patch that was read whole, and whichever step
    // fails leaves its reason in error.
    if (! PatchFile::read (file, patch, error) || ! patcher->addPatch (patch, error))
    {
        patchMessage = file.getFullPathName() + "\n\n" + error;
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot open patch", patchMessage);
        return false;
    }
    patchMessage.clear();
    lastPatchFile = file;
    return true;
}

void PatcherPanel::addGame (const juce::String& gameName, const juce::String& listenPort,
                            const juce::String&, const juce::String& sendPort)
{
    patcher->addSendPort (gameName, "127.0.0.1", listenPort);
    patcher->addListenPort (gameName, sendPort);
}
