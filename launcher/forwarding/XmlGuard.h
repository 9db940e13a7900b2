#pragma once

#include <juce_core/juce_core.h>

/** A check made before JUCE's XML parser, which nests by recursion, sees a file from outside. */
namespace XmlGuard
{
    struct Scan
    {
        /** How deeply the elements nest. */
        int depth = 0;
        /** The text holds a document type declaration (or a markup declaration of one). Neither
            of our files needs one, and the parser skips its internal subset by rules of its own,
            so closing tags hidden there would fool the depth count. */
        bool documentType = false;
        /** What the text holds that sends the framework's parser astray, or empty: a processing
            instruction inside an element (followed by text, the parser steps over the
            instruction and back before it for ever), a character reference that is not whole
            ("&#x" at the end of the text makes it read on past the end), or a reference to an
            entity other than XML's five (the parser reads an unknown entity's name as markup).
            None of them appears in a file we write. */
        juce::String damage;
    };

    /** Scans XML text without recursing, so that a file can be refused before the framework's
        parser (which recurses per level) sees it. Comments, CDATA, processing instructions and
        quoted attribute values are passed over; text that is not well-formed may count too deep,
        which only means it is refused. A closing tag never takes the count below zero. */
    Scan scan (const juce::String& text);

    /** scan (text).depth */
    int elementDepth (const juce::String& text);
}
