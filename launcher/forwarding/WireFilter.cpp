/*
 * Builds a wire's packet filter from its route, and puts a route into words. compile adds the
 * patterns first and the rewrite last, and gives up at the first one refused, so a partly built
 * filter is not returned.
 */
#include "forwarding/WireFilter.h"

juce::String WireFilter::Route::describe() const
{
    juce::StringArray parts;
    if (filters())
        parts.add ("only " + patterns.joinIntoString (" or "));
    if (rewrites())
        parts.add (rewriteFrom + " becomes " + rewriteTo);
    return parts.joinIntoString ("; ");
}

std::unique_ptr<WireFilter> WireFilter::compile (const Route& route, juce::String& error)
{
    // Null has two meanings, and an empty error marks the harmless one.
    error.clear();
    if (route.isEmpty())
        return nullptr;

    // make_unique cannot reach the private constructor.
    std::unique_ptr<WireFilter> filter (new WireFilter());
    std::string why;
    for (const auto& pattern : route.patterns)
        if (! filter->packets.addPattern (pattern.toStdString(), why))
        {
            error = juce::String (why);
            return nullptr;
        }
    if (route.rewrites() && ! filter->packets.setRewrite (route.rewriteFrom.toStdString(), route.rewriteTo.toStdString(), why))
    {
        error = juce::String (why);
        return nullptr;
    }
    return filter;
}
