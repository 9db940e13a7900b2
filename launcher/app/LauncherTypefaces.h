#pragma once

#include <juce_graphics/juce_graphics.h>

/** The typefaces the launcher draws its text with, built into the program (DejaVu Sans and
    DejaVu Sans Mono, plain and bold, from Debian's fonts-dejavu-core; their licence is installed
    beside the program). The framework would otherwise take the first of its favourite families
    the machine has, and the window would look different wherever Liberation Sans or Verdana is
    installed. */
namespace LauncherTypefaces
{
    /** The built-in typeface for a font of the framework's default sans-serif or monospaced
        family, bold or not (an italic one is drawn upright); nullptr for any other family. */
    juce::Typeface::Ptr find (const juce::Font& font);

    /** The family names of the built-in typefaces: "DejaVu Sans" and "DejaVu Sans Mono". */
    juce::String getSansSerifName();
    juce::String getMonospacedName();
}
