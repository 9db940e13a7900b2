#pragma once

#include <juce_graphics/juce_graphics.h>

/** The colours the Patcher's boxes and wires share. */
namespace PatcherColours
{
    inline const juce::Colour paper { 0xffeeece1 };
    /** A wire, and the outline of a box and its jack. */
    inline const juce::Colour wire { 0xffb0b0ff };
}
