#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Compares a picture with the golden picture of that name in expected/, or, with
    OSTREL_REGENERATE_GOLDEN=1 in the environment, writes it there instead. Pictures match when
    few pixels differ clearly and the mean difference stays small. */
void expectMatchesGolden (const juce::Image& picture, const juce::String& name);
