/*
 * Brings the boxes of a Patcher into line with what its PatchBay says now. show() walks the listen
 * boxes and then the send boxes, looks each one's port up by the box's id and pushes the results
 * into the box: tag, client count and trouble, connection state, missing service, port number. The
 * tag's wording belongs to the kinds in BoxKinds; here only the facts they need are gathered.
 * Nothing is remembered between calls, so a change in the engine reaches the boxes at the next
 * show().
 */
#include "patchbay/BoxTags.h"

#include "patchbay/ListenPortComponent.h"
#include "patchbay/Patcher.h"
#include "patchbay/SendPortComponent.h"

namespace
{
    // The tag function is optional: a kind that has none gets an empty tag.
    juce::String tagOf (const BoxPatcherPart& patcher, const BoxTagFacts& facts)
    {
        return patcher.tag != nullptr ? patcher.tag (facts) : juce::String();
    }

    juce::String listenTag (const PatchBay::ListenPort& port)
    {
        const auto* kind = BoxKinds::findListenKind (port.kind);
        if (kind == nullptr)
            return {};
        BoxTagFacts facts;
        facts.framing = port.framing;
        facts.group = port.group;
        return tagOf (kind->patcher, facts);
    }

    juce::String sendTag (const PatchBay& patchBay, PatchBay::Id id, const PatchBay::SendPort& port)
    {
        const auto* kind = BoxKinds::findSendKind (port.kind);
        if (kind == nullptr)
            return {};
        BoxTagFacts facts;
        facts.framing = port.framing;
        const auto sendKind = patchBay.getSendKind (id);
        // Any other kind of send leaves the destination empty, so the kind's tag function has
        // nothing to say about it.
        facts.destination = sendKind == PatchBay::SendKind::multicast ? "multicast"
                          : sendKind == PatchBay::SendKind::broadcast ? "broadcast" : "";
        return tagOf (kind->patcher, facts);
    }
}

juce::String BoxTags::describeClientTrouble (std::uint64_t clientsDropped, std::uint64_t clientsTurnedAway,
                                             std::uint64_t framesRefused)
{
    // Picks the singular for exactly one: 1 gives "1 client", 3 gives "3 clients". Zero does not
    // get here, as each use is behind a test for more than none.
    const auto count = [] (std::uint64_t n, const char* one, const char* many)
    { return juce::String (static_cast<juce::int64> (n)) + " " + (n == 1 ? one : many); };
    juce::StringArray parts;
    if (clientsDropped > 0)
        parts.add (count (clientsDropped, "client", "clients")
                   + " dropped for sending what is no frame or leaving a frame unfinished for "
                   + juce::String (PatchBay::unfinishedFrameMilliseconds / 1000)
                   + " s, or idle over a minute to make room for a newcomer");
    if (clientsTurnedAway > 0)
        parts.add (count (clientsTurnedAway, "connection", "connections") + " turned away for the box being full ("
                   + juce::String (PatchBay::maxClients) + " clients)");
    if (framesRefused > 0)
        parts.add (count (framesRefused, "frame", "frames") + " refused for being longer than "
                   + juce::String (PatchBay::maxDatagramSize) + " bytes, the largest datagram");
    // With 2 clients dropped and 1 frame refused the two parts are joined as "2 clients dropped
    // ...; 1 frame refused ... datagram."; the full stop is added only when there is a part to
    // end.
    return parts.isEmpty() ? juce::String() : parts.joinIntoString ("; ") + ".";
}

void BoxTags::show (Patcher& patcher)
{
    auto& patchBay = patcher.getPatchBay();
    for (auto* box : patcher.getListenBoxes())
    {
        const auto* port = patchBay.getListenPort (box->getId());
        // A replay box is passed over, so its tag and client count stay as they are.
        if (port == nullptr || port->replay)
            continue;
        const bool tcp = port->kind == BoxKinds::tcp;
        box->setKind (listenTag (*port));
        // -1 tells the box that it has no clients to count and hides the text, whereas 0 on a TCP
        // port is shown as "0 clients".
        box->setClients (tcp ? patchBay.getClientCount (box->getId()) : -1,
                         tcp ? describeClientTrouble (patchBay.getClientsDropped (box->getId()),
                                                     patchBay.getClientsTurnedAway (box->getId()),
                                                     patchBay.getFramesRefused (box->getId()))
                             : juce::String());
    }
    for (auto* box : patcher.getSendBoxes())
    {
        const auto* port = patchBay.getSendPort (box->getId());
        if (port == nullptr)
            continue;
        box->setKind (sendTag (patchBay, box->getId(), *port));
        // Down, the engine's reason ("connecting: Connection refused") is the box's problem.
        box->setConnecting (port->kind == BoxKinds::tcp && ! patchBay.isConnected (box->getId()));
        // Both are needed: a box that is not bound to a service cannot miss one.
        box->setNotFound (port->service.isNotEmpty() && port->serviceMissing.isNotEmpty());
        // The port a service gives, once it has given one; never while the user types one.
        if (port->service.isNotEmpty() && port->port != 0 && box->getPortText() != juce::String (port->port)
            && ! box->isEditingPort())
            box->setPortText (juce::String (port->port));
    }
}
