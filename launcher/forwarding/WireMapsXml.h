#pragma once

#include "forwarding/WireFilter.h"

#include <juce_core/juce_core.h>

/** The parts of a wire's route a patch file keeps as child elements of its <Wire>, beside what
    the patch file itself reads and writes. */
namespace WireMapsXml
{
    /** Adds the patterns of one <Pass pattern="..."/>: split at blanks, as the window splits the
        patterns typed into it, so that "/a /b" means the same in both. A pattern attribute with
        nothing in it is kept as it is, for the route to refuse. */
    void addPatterns (const juce::String& attribute, WireFilter::Route& route);
}
