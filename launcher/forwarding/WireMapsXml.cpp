/*
 * Carries a route's maps to and from XML through one table pairing attribute names with fields, so
 * that reading and writing cover the same set. Values travel as plain text, and each map read
 * joins the end of the route, so the order of the calls becomes the order the maps apply in.
 */
#include "forwarding/WireMapsXml.h"

namespace
{
    using Map = ValueMaps::Map;

    const char* tagOf (Map::Kind kind)
    {
        switch (kind)
        {
            case Map::Kind::thin: return "Thin";
            case Map::Kind::onChange: return "OnChange";
            case Map::Kind::values: break;
        }
        return "Map";
    }

    /** Each attribute a map may have, in the order it is written. */
    struct Attribute
    {
        const char* name;
        juce::String Map::*text;
    };
    // A text field of Map without a row here would be lost on saving and come back empty on
    // loading.
    const Attribute attributes[] = { { "pattern", &Map::pattern }, { "from", &Map::from }, { "to", &Map::to },
                                     { "clip", &Map::clip },       { "type", &Map::type }, { "arg", &Map::arg },
                                     { "rate", &Map::rate } };
}

void WireMapsXml::addPatterns (const juce::String& attribute, WireFilter::Route& route)
{
    const auto split = WireFilter::splitPatterns (attribute);
    // An attribute of blanks alone splits into nothing; dropped, it could leave the route without
    // patterns, which lets everything pass. Kept, " " makes compile fail.
    if (split.isEmpty())
        route.patterns.add (attribute);
    else
        route.patterns.addArray (split);
}

bool WireMapsXml::isMap (const juce::XmlElement& element)
{
    for (const auto kind : { Map::Kind::values, Map::Kind::thin, Map::Kind::onChange })
        if (element.hasTagName (tagOf (kind)))
            return true;
    return false;
}

bool WireMapsXml::read (const juce::XmlElement& element, const juce::String& damaged, WireFilter::Route& route,
                        juce::String& error)
{
    Map map;
    // Any other tag is taken as values, so isMap has to be asked first.
    map.kind = element.hasTagName ("Thin") ? Map::Kind::thin : element.hasTagName ("OnChange") ? Map::Kind::onChange : Map::Kind::values;
    if (! element.hasAttribute ("pattern"))
    {
        error = damaged + "has a <" + element.getTagName() + "> without a pattern.";
        return false;
    }
    // An absent attribute gives an empty string, which write leaves out again.
    for (const auto& attribute : attributes)
        map.*attribute.text = element.getStringAttribute (attribute.name);
    route.maps.push_back (std::move (map));
    return true;
}

void WireMapsXml::write (const WireFilter::Route& route, juce::XmlElement& wire)
{
    for (const auto& map : route.maps)
    {
        auto* element = wire.createNewChildElement (tagOf (map.kind));
        // The pattern is written even when empty, since read refuses an element without one.
        for (const auto& attribute : attributes)
            if (attribute.text == &Map::pattern || (map.*attribute.text).isNotEmpty())
                element->setAttribute (attribute.name, map.*attribute.text);
    }
}
