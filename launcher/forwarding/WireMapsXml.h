#pragma once

#include "forwarding/WireFilter.h"

#include <juce_core/juce_core.h>

/** The parts of a wire's route a patch file keeps as child elements of its <Wire>, beside what
    the patch file itself reads and writes: after its <Pass> and <Rewrite> elements, its maps in
    the order they apply,

        <Map pattern="/player/position/x" from="0 1" to="0 127" clip="both" type="i"/>
        <Map pattern="/entity[0-8]/colour/{r,g,b}" arg="0" type="d"/>
        <Thin pattern="/entity[0-8]/position/{x,y}" rate="30"/>
        <OnChange pattern="/entity[0-8]/colour/{r,g,b}"/>

    each attribute as the user wrote it, and only those given, so a file reads back and saves
    byte for byte; a wire without maps is saved exactly as before maps existed. */
namespace WireMapsXml
{
    /** Adds the patterns of one <Pass pattern="..."/>: split at blanks, as the window splits the
        patterns typed into it, so that "/a /b" means the same in both. A pattern attribute with
        nothing in it is kept as it is, for the route to refuse. */
    void addPatterns (const juce::String& attribute, WireFilter::Route& route);

    /** Whether element is one of the maps. */
    bool isMap (const juce::XmlElement& element);

    /** Adds the map element holds to route; false with the reason, after damaged ("The file is
        damaged: wire 3 "), when it lacks its pattern. The route's compile checks the rest. */
    bool read (const juce::XmlElement& element, const juce::String& damaged, WireFilter::Route& route,
               juce::String& error);

    /** Adds route's maps to wire as child elements, in order. */
    void write (const WireFilter::Route& route, juce::XmlElement& wire);
}
