#include "forwarding/WireMapsXml.h"

void WireMapsXml::addPatterns (const juce::String& attribute, WireFilter::Route& route)
{
    const auto split = WireFilter::splitPatterns (attribute);
    if (split.isEmpty())
        route.patterns.add (attribute);
    else
        route.patterns.addArray (split);
}
