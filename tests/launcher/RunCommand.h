#pragma once

#include <juce_core/juce_core.h>

/** Runs a program found on the PATH with these words, directly (no shell), collecting what it
    writes to its standard output and error. A program still running after timeoutMs is killed.
    Returns its exit code, or -1 when it could not start, was killed or ended by a signal. */
int runCommand (const juce::StringArray& words, juce::String* output = nullptr, int timeoutMs = 60000);
