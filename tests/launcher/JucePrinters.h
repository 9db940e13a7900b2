#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace juce
{
    /** Failed expectations show lists of words as the words, each in quotes. */
    inline void PrintTo (const StringArray& words, std::ostream* out)
    {
        *out << "{";
        for (int i = 0; i < words.size(); ++i)
            *out << (i > 0 ? ", " : " ") << words[i].quoted().toStdString();
        *out << " }";
    }
}
