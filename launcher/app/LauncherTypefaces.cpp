#include "app/LauncherTypefaces.h"

// The font files go into the program as they are, at build time (their paths come from the build:
// LAUNCHER_FONT_SANS and the others). The assembler includes them in read-only data, each between
// a start and an end symbol.
#define LAUNCHER_EMBED_FONT(symbol, path) \
    ".balign 16\n.globl " #symbol "\n.hidden " #symbol "\n" #symbol ":\n.incbin \"" path "\"\n" \
    ".globl " #symbol "End\n.hidden " #symbol "End\n" #symbol "End:\n"

asm (".pushsection .rodata\n"
     LAUNCHER_EMBED_FONT (launcherFontSans, LAUNCHER_FONT_SANS)
     LAUNCHER_EMBED_FONT (launcherFontSansBold, LAUNCHER_FONT_SANS_BOLD)
     LAUNCHER_EMBED_FONT (launcherFontMono, LAUNCHER_FONT_MONO)
     LAUNCHER_EMBED_FONT (launcherFontMonoBold, LAUNCHER_FONT_MONO_BOLD)
     ".popsection\n");

extern "C"
{
    extern const char launcherFontSans[], launcherFontSansEnd[];
    extern const char launcherFontSansBold[], launcherFontSansBoldEnd[];
    extern const char launcherFontMono[], launcherFontMonoEnd[];
    extern const char launcherFontMonoBold[], launcherFontMonoBoldEnd[];
}

namespace
{
    juce::Typeface::Ptr load (const char* start, const char* end)
    {
        return juce::Typeface::createSystemTypefaceFor (start, static_cast<size_t> (end - start));
    }

    /** Made once, on first use, from any thread that paints. */
    struct Faces
    {
        juce::Typeface::Ptr sans = load (launcherFontSans, launcherFontSansEnd);
        juce::Typeface::Ptr sansBold = load (launcherFontSansBold, launcherFontSansBoldEnd);
        juce::Typeface::Ptr mono = load (launcherFontMono, launcherFontMonoEnd);
        juce::Typeface::Ptr monoBold = load (launcherFontMonoBold, launcherFontMonoBoldEnd);
    };

    const Faces& faces()
    {
        static const Faces loaded;
        return loaded;
    }
}

juce::Typeface::Ptr LauncherTypefaces::find (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();
    if (name == juce::Font::getDefaultSansSerifFontName() || name == getSansSerifName())
        return font.isBold() ? faces().sansBold : faces().sans;
    if (name == juce::Font::getDefaultMonospacedFontName() || name == getMonospacedName())
        return font.isBold() ? faces().monoBold : faces().mono;
    return nullptr;
}

juce::String LauncherTypefaces::getSansSerifName() { return faces().sans->getName(); }

juce::String LauncherTypefaces::getMonospacedName() { return faces().mono->getName(); }
