/*
 * Opens dialog windows, loads SVG drawings, finds the program's data folder and measures how
 * deeply XML text is nested. Both dialog functions build a TempDialogWindow and give it the native
 * title bar and the program icon. They differ in lifetime: the modal one lives on the stack until
 * its loop ends, the other on the heap after the function has returned.
 */
#include "JuceHelperStuff.h"

#include "TempDialogWindow.h"
#include "resources/Images.h"

#include <cstring>

namespace
{
    juce::Image programIcon()
    {
        return juce::ImageCache::getFromMemory (Images::icon512_png, Images::icon512_pngSize);
    }

    /** Switches to the native title bar without stretching the content: the switch keeps the
        window's outer size, which included the framework's own border. */
    void useNativeTitleBar (TempDialogWindow& window, juce::Component* centreAround)
    {
        // The size must be read before the title bar changes, since it is what gets restored
        // afterwards. Centring comes last because it uses the window's final outer size.
        const auto* content = window.getContentComponent();
        const int width = content != nullptr ? content->getWidth() : window.getWidth();
        const int height = content != nullptr ? content->getHeight() : window.getHeight();
        window.setUsingNativeTitleBar (true);
        window.setContentComponentSize (width, height);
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
    // Blocks until the dialog is dismissed; the result is taken before the local window is
    // destroyed.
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
    // Text that does not parse gives a null document, so malformed XML and a root other than svg
    // both end in a null result.
    if (document == nullptr || ! document->hasTagName ("svg"))
        return nullptr;
    return juce::Drawable::createFromSVG (*document);
}

juce::File JuceHelperStuff::getAppDataFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #if JUCE_MAC
    // On macOS JUCE's application data directory is the user's Library folder, hence the extra
    // level.
    folder = folder.getChildFile ("Application Support");
   #endif
    folder = folder.getChildFile ("Quintrel");
    folder.createDirectory();
    return folder;
}

// Scans the text once without building a document, raising depth at a start tag and lowering it at
// an end tag. For <a><b/><c></c></a>, a gives 1, b leaves it there, c gives 2, and the two end
// tags bring it back to 0, so the result is 2.
int JuceHelperStuff::xmlElementDepth (const juce::String& text)
{
    auto p = text.getCharPointer();
    int depth = 0, deepest = 0;
    const auto skipPast = [&p] (const char* end)
    {
        const auto found = juce::CharacterFunctions::find (p, juce::CharPointer_ASCII (end));
        // When the end mark is missing, find stops at the terminator; adding the mark's length
        // there would step beyond the text.
        p = found.isEmpty() ? found : found + static_cast<int> (std::strlen (end));
    };
    const auto startsWith = [&p] (const char* prefix)
    {
        return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (prefix), static_cast<int> (std::strlen (prefix))) == 0;
    };
    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        ++p;
        // Comments and CDATA sections are skipped whole, so a tag written inside one does not
        // count. Both begin with an exclamation mark and must be tested before the general
        // declaration case, which would stop at the first closing bracket.
        if (*p == '?')
            skipPast ("?>");
        else if (startsWith ("!--"))
            skipPast ("-->");
        else if (startsWith ("![CDATA["))
            skipPast ("]]>");
        else if (*p == '!')
            skipPast (">");
        else if (*p == '/')
        {
            --depth;
            skipPast (">");
        }
        else
        {
            // A start tag: its end lies outside quoted values, and "/>" closes it at once.
            juce::juce_wchar quote = 0, previous = 0;
            while (! p.isEmpty() && (quote != 0 || *p != '>'))
            {
                // A value ends at the same kind of mark that opened it, so the apostrophe in
                // "it's" is plain text.
                if (quote == 0 && (*p == '"' || *p == '\''))
                    quote = *p;
                else if (*p == quote)
                    quote = 0;
                previous = *p;
                ++p;
            }
            if (! p.isEmpty())
                ++p;
            if (previous != '/')
                deepest = juce::jmax (deepest, ++depth);
        }
    }
    return deepest;
}
