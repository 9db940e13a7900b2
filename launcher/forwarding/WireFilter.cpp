/*
 * Builds a filter from a route in the order patterns, rewrite, maps, stopping at the first failure
 * with the reason in error and the half-built filter dropped. Null with an empty error means the
 * route asks for nothing, so a caller has to look at error to tell the two nulls apart. The rest
 * puts a route into words, splits typed patterns and copies the live counters.
 */
#include "forwarding/WireFilter.h"

juce::String WireFilter::Route::describe() const
{
    juce::StringArray parts;
    if (filters())
        parts.add ("only " + patterns.joinIntoString (" or "));
    if (rewrites())
        parts.add (rewriteFrom + " becomes " + rewriteTo);
    for (const auto& map : maps)
        parts.add (map.describe());
    return parts.joinIntoString ("; ");
}

juce::StringArray WireFilter::splitPatterns (const juce::String& text)
{
    juce::StringArray patterns;
    patterns.addTokens (text, " \t\r\n", "");
    // Two blanks in a row leave an empty token between them: "/a  /b" splits into three, of which
    // two stay.
    patterns.removeEmptyStrings();
    return patterns;
}

std::unique_ptr<WireFilter> WireFilter::compile (const Route& route, juce::String& error)
{
    error.clear();
    if (route.isEmpty())
        return nullptr;
    if (route.patterns.size() > OSC::PacketFilter::maxPatterns)
    {
        error = "A route may have at most " + juce::String (OSC::PacketFilter::maxPatterns) + " patterns; this one has "
              + juce::String (route.patterns.size()) + ".";
        return nullptr;
    }

    std::unique_ptr<WireFilter> filter (new WireFilter());
    std::string why;
    for (const auto& pattern : route.patterns)
    {
        // Whatever splits a list of patterns would split this one: it could not be kept as it is.
        if (pattern.containsAnyOf (" \t\r\n"))
        {
            error = juce::String (OSC::AddressPattern::quote (pattern.toStdString())) + " holds a blank, which no OSC address holds.";
            return nullptr;
        }
        if (! filter->packets.addPattern (pattern.toStdString(), why))
        {
            error = juce::String (why);
            return nullptr;
        }
    }
    // rewrites() holds when either half is filled, so a half-given rewrite reaches setRewrite
    // instead of being skipped.
    if (route.rewrites() && ! filter->packets.setRewrite (route.rewriteFrom.toStdString(), route.rewriteTo.toStdString(), why))
    {
        error = juce::String (why);
        return nullptr;
    }
    if (route.mapsValues())
    {
        filter->maps = ValueMaps::compile (route.maps, error);
        if (filter->maps == nullptr)
            return nullptr;
        // packets gets a plain pointer while the filter keeps owning the maps, so they have to
        // stay in place as long as packets runs.
        filter->packets.setMessageStage (filter->maps.get());
    }
    return filter;
}

WireFilter::Counts WireFilter::getCounts() const
{
    Counts counts;
    counts.tooCostly = counters.tooCostly.load (std::memory_order_relaxed);
    if (maps != nullptr)
        counts.maps = maps->getCounts();
    return counts;
}
