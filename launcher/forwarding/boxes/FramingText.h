#pragma once

#include "network/OscStreamFraming.h"

#include <juce_core/juce_core.h>

/** A stream's framing as the start lines name it. */
inline juce::String describeFraming (OscStreamFraming::Framing framing)
{
    return framing == OscStreamFraming::Framing::slip ? "SLIP framing" : "size-prefix framing";
}
