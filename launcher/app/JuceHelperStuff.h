#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Small helpers for the launcher: dialogs around any component, SVG drawables and the folder
    the launcher keeps its files in. */
namespace JuceHelperStuff
{
    /** Shows content in a modal dialog and returns the modal loop's result. The caller keeps
        ownership of content. */
    int showModalDialog (const juce::String& title, juce::Component* content,
                         juce::Component* centreAround, juce::Colour background,
                         bool escapeKeyCloses, bool resizable = false, bool cornerResizer = false);

    /** Shows content in a dialog that owns it and deletes itself when closed; returns at once. */
    void showNonModalDialog (const juce::String& title, juce::Component* content,
                             juce::Component* centreAround, juce::Colour background,
                             bool escapeKeyCloses, bool resizable = false,
                             bool cornerResizer = false, bool alwaysOnTop = false);

    /** A drawable built from SVG bytes, or nullptr when the bytes are not an SVG document. */
    std::unique_ptr<juce::Drawable> loadSVGFromMemory (const void* data, size_t size);

    /** The folder shared by the Quintrel programs (~/.config/Quintrel here,
        ~/Library/Application Support/Quintrel on macOS), created when missing. */
    juce::File getAppDataFolder();
}
