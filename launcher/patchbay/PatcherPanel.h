#pragma once

#include "patchbay/Patcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MainContentComponent;

/** The "Patcher" tab: the patch bay in a scrolling view, with buttons that add listen and send
    boxes. */
class PatcherPanel : public juce::Component,
                     public juce::Button::Listener
{
public:
    explicit PatcherPanel (MainContentComponent* mainContent);

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** Adds a send box for the game's listen port on this machine and a listen box for the port
        it sends to, unwired. The game's send address is not needed: its output arrives here. */
    void addGame (const juce::String& gameName, const juce::String& listenPort,
                  const juce::String& sendAddress, const juce::String& sendPort);

    Patcher& getPatcher() { return *patcher; }

    /** Writes the Patcher's boxes and wires to file. A failure is shown to the user. */
    bool savePatch (const juce::File& file);

    /** Adds the boxes and wires of the patch in file after those already here. A file that
        cannot be read as a patch, or a port that cannot be listened on, is shown to the user and
        changes nothing. */
    bool openPatch (const juce::File& file);

    /** The text of the last warning a save or open showed, empty after one that succeeded. */
    const juce::String& getPatchMessage() const { return patchMessage; }

    /** Where patches go unless the user picks another folder: "patches" in the launcher's
        application-data folder, created when missing. */
    static juce::File getDefaultPatchFolder();

private:
    void choosePatchFile (bool saving);

    // Declared before the viewport that shows it, so the viewport lets go of it first.
    std::unique_ptr<Patcher> patcher;
    juce::Viewport patchViewport { "patchViewport" };
    juce::TextButton addListenPortButton { "addListenPortButton" };
    juce::TextButton addSendPortButton { "addSendPortButton" };
    juce::TextButton savePatchButton { "savePatchButton" };
    juce::TextButton openPatchButton { "openPatchButton" };
    // The dialog choosing a patch file, alive while it is shown.
    std::unique_ptr<juce::FileChooser> patchChooser;
    juce::File lastPatchFile;
    juce::String patchMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatcherPanel)
};
