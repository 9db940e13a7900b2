#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** A box's port as the user typed it or a patch file holds it. The Patcher's labels, patch files
    and the headless mode all read ports here, so a text is taken or refused the same way in each. */
namespace PortText
{
    enum class Box
    {
        listen,  // 0 asks the system for any free port, which the box then shows
        send     // a destination: port 0 reaches nobody
    };

    /** The port the text names: a whole number from 1 to 65535, blanks around it allowed, or 0
        for a listen box (an empty text too, as older patch files hold it). Anything else, such
        as "70000", "-1", "abc" or "80x", is no port. */
    std::optional<std::uint16_t> parse (const juce::String& text, Box box);

    /** The message for a refused text, naming the box and the text:
        Listen port "Blimmer": "70000" is not a port. A port is a whole number from 1 to 65535
        (0 on a listen box asks for any free port). */
    juce::String describeRefusal (Box box, const juce::String& boxName, const juce::String& text);
}
