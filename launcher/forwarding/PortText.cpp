/*
 * Reads the text of a port box and words the message for a text that is no port. Both functions
 * depend only on their arguments, and describeRefusal does not check the text again, so it fits
 * only a text that parse has refused.
 */
#include "forwarding/PortText.h"

std::optional<std::uint16_t> PortText::parse (const juce::String& text, Box box)
{
    const auto digits = text.trim();
    if (digits.isEmpty())
        return box == Box::listen ? std::optional<std::uint16_t> (0) : std::nullopt;
    // Six digits at most, so the number cannot overflow on its way to the range check.
    if (! digits.containsOnly ("0123456789") || digits.length() > 6)
        return std::nullopt;
    const int port = digits.getIntValue();
    // Checked before the cast, which would wrap 65536 to 0. "000080" gives 80, while "0000080"
    // already failed on its length.
    if (port > 65535 || (port == 0 && box != Box::listen))
        return std::nullopt;
    return static_cast<std::uint16_t> (port);
}

juce::String PortText::describeRefusal (Box box, const juce::String& boxName, const juce::String& text)
{
    const juce::String kind = box == Box::listen ? "Listen port" : "Send port";
    const juce::String range = box == Box::listen ? " (0 asks the system for any free port)." : ".";
    return kind + " \"" + boxName + "\": \"" + text + "\" is not a port. A port is a whole number from 1 to 65535"
         + range;
}
