#pragma once

#include <juce_core/juce_core.h>

/** Starting a game's application folder ("Blimmer.app") as a process of its own. The executable
    inside it is named like the folder without ".app". The process is detached from the launcher:
    it keeps running when the launcher quits and is never left behind as a zombie. */
namespace GameProcess
{
    /** Splits an argument string into words at white space. White space inside a double-quoted
        stretch does not split, and the quotes stay in the word, as typed. Nothing else is
        interpreted: ";", "$(...)", "|", "*" and the like are ordinary characters. */
    juce::StringArray splitArguments (const juce::String& arguments);

    /** The executable inside an application folder. */
    juce::File getExecutable (const juce::File& bundle);

    /** Starts the bundle's executable with the words of arguments, directly (no shell), with the
        game's own folder (the one holding the bundle) as its working folder. Fails with the
        system's reason when the executable cannot be run. */
    juce::Result start (const juce::File& bundle, const juce::String& arguments);
}
