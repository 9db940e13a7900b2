#pragma once

#include <juce_core/juce_core.h>

/** Why an edit of the patch is refused, for the user, in the words the window's Patcher and a
    page in a browser both show: each is said in one place, so the two never drift apart. */
namespace EditRefusals
{
    /** A listen box on a port another listen box here already has. */
    inline juce::String portInUse() { return "This port is already in use."; }

    /** A multicast group asked of a box that is not a UDP box. */
    inline juce::String groupNeedsUdp() { return "Only a UDP port can join a multicast group."; }

    /** Whether text is a TTL: a whole number from 0 to 255. */
    inline bool isTtl (const juce::String& text)
    {
        const auto digits = text.trim();
        return digits.isNotEmpty() && digits.containsOnly ("0123456789") && digits.length() <= 3 && digits.getIntValue() <= 255;
    }

    /** A TTL that is none, on the send box of this name. */
    inline juce::String notATtl (const juce::String& boxName, const juce::String& text)
    {
        return "Send port \"" + boxName + "\": \"" + text
             + "\" is not a TTL. A TTL is a whole number from 0 to 255: the hops a multicast datagram may make "
               "(0 keeps it on this machine, 1 on the local network).";
    }
}
