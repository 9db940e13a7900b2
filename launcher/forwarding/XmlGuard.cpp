#include "forwarding/XmlGuard.h"

#include <cstring>

namespace
{
    // "&#" followed by digits (or "x" and hex digits) and a semicolon; p is at the '&'.
    bool isWholeReference (juce::String::CharPointerType p)
    {
        ++p;
        ++p;
        const bool hex = (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        int digits = 0;
        while (hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : juce::CharacterFunctions::isDigit (*p))
        {
            ++p;
            ++digits;
        }
        return digits > 0 && *p == ';';
    }

    // One of XML's five entities, which the parser reads without looking them up (in any case,
    // as it does); p is at the '&'.
    bool isPredefinedEntity (juce::String::CharPointerType p)
    {
        ++p;
        for (const auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), static_cast<int> (std::strlen (name))) == 0)
                return true;
        return false;
    }

    // Looks at every character, whatever markup it seems to sit in: in text that is not
    // well-formed, the parser and the depth scan need not agree on where a quoted value or a
    // comment ends, so neither shape is looked for only where the scan thinks text is.
    juce::String findDamage (const juce::String& text)
    {
        bool insideElement = false;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            if (*p == '&' && p[1] == '#' && ! isWholeReference (p))
                return "a character reference that is not whole";
            // The parser gives back the name of an entity it does not know as its text, and
            // reads that text as markup when it starts with '<': "&<a>&#x1;" hid a reference
            // cut short of its semicolon, and the parser read on past the end of it.
            if (*p == '&' && p[1] != '#' && ! isPredefinedEntity (p))
                return "a reference to an entity that is not defined";
            if (*p != '<')
                continue;
            const auto next = p[1];
            if (next == '?' && insideElement)
                return "a processing instruction inside an element";
            if (next != '?' && next != '!')
                insideElement = true;
        }
        return {};
    }
}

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
    result.damage = findDamage (text);
    return result;
}

int XmlGuard::elementDepth (const juce::String& text)
{
    return scan (text).depth;
}
