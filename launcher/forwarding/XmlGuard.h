#pragma once

#include <juce_core/juce_core.h>

/** A check made before JUCE's XML parser, which nests by recursion, sees a file from outside. */
namespace XmlGuard
{
    /** How deeply the elements of XML text nest, by a scan that never recurses, so that a file
        can be refused before the framework's parser (which recurses per level) sees it. Comments,
        CDATA, processing instructions, declarations and quoted attribute values are passed over;
        text that is not well-formed may count too deep, which only means it is refused. */
    int elementDepth (const juce::String& text);
}
