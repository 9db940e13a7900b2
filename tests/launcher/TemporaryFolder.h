#pragma once

// A folder of a test's own in the temporary folder, made at once. Test processes run side by
// side, and two that picked the same free name and then made it would share one folder: one
// would read the other's files, or delete them under it as it ended.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

/** Makes "/tmp/PREFIX-XXXXXX" with mkdtemp; an invalid File when it cannot. */
inline juce::File makeTemporaryFolder (const std::string& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    return mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
}
