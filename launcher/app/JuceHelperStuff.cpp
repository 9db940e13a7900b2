/*
 * Puts a given component into a TempDialogWindow, modal or not, and also parses SVG bytes and
 * finds the data folder. Both dialog paths build the window, swap its title bar and centre it
 * again before giving it its icon. They differ in lifetime: the modal window is a local that ends
 * with its loop, while the other lives on the heap until it deletes itself.
 */
#include "app/JuceHelperStuff.h"

#include "app/TempDialogWindow.h"
#include "resources/Images.h"

#include <cstring>

namespace
{
    juce::Image programIcon()
    {
        // ImageCache keys the picture by its address in memory, so dialogs opened close together
        // share one decoded image.
        return juce::ImageCache::getFromMemory (Images::icon512_png, Images::icon512_pngSize);
    }

    /** Switches to the native title bar without stretching the content: the switch keeps the
        window's outer size, which included the framework's own border. */
    void useNativeTitleBar (TempDialogWindow& window, juce::Component* centreAround)
    {
        // Both sizes are read before the switch, which may lay the content out anew. A window
        // without content keeps its own size instead.
        const auto* content = window.getContentComponent();
        const int width = content != nullptr ? content->getWidth() : window.getWidth();
        const int height = content != nullptr ? content->getHeight() : window.getHeight();
        window.setUsingNativeTitleBar (true);
        window.setContentComponentSize (width, height);
        // Centring comes last because the line above changes the outer size.
        window.centreAroundComponent (centreAround, window.getWidth(), window.getHeight());
    }
}

int JuceHelperStuff::showModalDialog (const juce::String& title, juce::Component* content,
                                      juce::Component* centreAround, juce::Colour background,
                                      bool escapeKeyCloses, bool resizable, bool cornerResizer)
{
    TempDialogWindow window (title, content, centreAround, background, escapeKeyCloses,
                             resizable, cornerResizer, false);
    useNativeTitleBar (window, centreAround);
    window.setIcon (programIcon());
    return window.runModalLoop();
}

void JuceHelperStuff::showNonModalDialog (const juce::String& title, juce::Component* content,
                                          juce::Component* centreAround, juce::Colour background,
                                          bool escapeKeyCloses, bool resizable, bool cornerResizer,
                                          bool alwaysOnTop)
{
    // The window deletes itself (and the content it owns) when its close button is pressed.
    auto* window = new TempDialogWindow (title, content, centreAround, background, escapeKeyCloses,
                                         resizable, cornerResizer, true);
    useNativeTitleBar (*window, centreAround);
    window->addToDesktop();
    window->setVisible (true);
    if (alwaysOnTop)
        window->setAlwaysOnTop (true);
    window->setIcon (programIcon());
}

std::unique_ptr<juce::Drawable> JuceHelperStuff::loadSVGFromMemory (const void* data, size_t size)
{
    const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (data)), size);
    const auto document = juce::parseXML (text);
    // Malformed text gives a null document, and well-formed XML with another root, such as html,
    // fails the tag test.
    if (document == nullptr || ! document->hasTagName ("svg"))
        return nullptr;
    return juce::Drawable::createFromSVG (*document);
}

juce::File JuceHelperStuff::getAppDataFolder()
{
    // On macOS this is ~/Library, hence the extra step down.
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #if JUCE_MAC
    folder = folder.getChildFile ("Application Support");
   #endif
    folder = folder.getChildFile ("Quintrel");
    folder.createDirectory();
    return folder;
}

