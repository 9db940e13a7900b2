#include "forwarding/XmlGuard.h"

#include <cstring>

XmlGuard::Scan XmlGuard::scan (const juce::String& text)
{
    auto p = text.getCharPointer();
    Scan result;
    int depth = 0, deepest = 0;
    const auto skipPast = [&p] (const char* end)
    {
        const auto found = juce::CharacterFunctions::find (p, juce::CharPointer_ASCII (end));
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
        if (*p == '?')
            skipPast ("?>");
        else if (startsWith ("!--"))
            skipPast ("-->");
        else if (startsWith ("![CDATA["))
            skipPast ("]]>");
        else if (*p == '!')
        {
            result.documentType = true;
            skipPast (">");
        }
        else if (*p == '/')
        {
            // A stray closing tag must not buy depth for the start tags after it.
            depth = juce::jmax (0, depth - 1);
            skipPast (">");
        }
        else
        {
            // A start tag: its end lies outside quoted values, and "/>" closes it at once.
            juce::juce_wchar quote = 0, previous = 0;
            while (! p.isEmpty() && (quote != 0 || *p != '>'))
            {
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
    result.depth = deepest;
    return result;
}

int XmlGuard::elementDepth (const juce::String& text)
{
    return scan (text).depth;
}
