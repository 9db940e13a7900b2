/*
 * Turns the boxes and wires of a patch bay into JSON objects for web pages, and the whole bay into
 * a PatchFile::Patch. Each describe function looks its id up in the bay and gives null when
 * nothing is found, which callers read as gone; describeAll gathers everything through the same
 * functions, so single and full descriptions agree. snapshot visits the boxes before the wires,
 * because a saved wire names its ends by their places in the lists and not by id. Nothing is kept
 * between calls, and the bay is only read.
 */
#include "forwarding/web/BayState.h"

#include "forwarding/boxes/BoxKinds.h"

namespace
{
    using Json = BayState::Json;

    std::string text (const juce::String& s) { return s.toStdString(); }

    // Null for a UDP box, where a datagram is already one packet; every other kind, not just tcp,
    // gets "slip" or "size".
    Json framingOf (const juce::String& kind, OscStreamFraming::Framing framing)
    {
        if (kind == BoxKinds::udp)
            return nullptr;
        return framing == OscStreamFraming::Framing::slip ? "slip" : "size";
    }

    // A template because listen and send kinds are looked up separately and need not share a type.
    // An unknown kind, or one without a tag function, gives an empty badge.
    template <typename Kind>
    std::string tagOf (const Kind* kind, const BoxTagFacts& facts)
    {
        return kind != nullptr && kind->patcher.tag != nullptr ? text (kind->patcher.tag (facts)) : std::string();
    }
}

Json BayState::describeListen (const PatchBay& bay, PatchBay::Id id)
{
    const auto* port = bay.getListenPort (id);
    if (port == nullptr)
        return nullptr;
    Json box = { { "id", id }, { "name", text (port->name) } };
    if (port->replay)
    {
        box["kind"] = "replay";
        box["framing"] = nullptr;
        box["badge"] = "replay";
    }
    else
    {
        BoxTagFacts facts;
        facts.framing = port->framing;
        facts.group = port->group;
        box["kind"] = text (port->kind);
        box["framing"] = framingOf (port->kind, port->framing);
        box["badge"] = tagOf (BoxKinds::findListenKind (port->kind), facts);
    }
    box["port"] = port->port;
    // The port asked for and the port held are told apart: a box set to 9000 that could not open
    // gives port 9000, boundPort 0 and listening false.
    box["boundPort"] = port->listening ? port->boundPort : 0;
    box["listening"] = port->listening;
    box["error"] = text (bay.describeListenError (id));
    box["group"] = text (port->group);
    box["interface"] = text (port->interfaceName);
    box["clients"] = port->kind == BoxKinds::tcp ? bay.getClientCount (id) : 0;
    // The file's name only: where the bay keeps its recordings is no business of a page.
    const auto* recording = bay.getRecording (id);
    box["recording"] = recording != nullptr ? Json (text (recording->getFile().getFileName())) : Json (nullptr);
    return box;
}

Json BayState::describeSend (const PatchBay& bay, PatchBay::Id id)
{
    const auto* port = bay.getSendPort (id);
    if (port == nullptr)
        return nullptr;
    BoxTagFacts facts;
    facts.framing = port->framing;
    const auto sendKind = bay.getSendKind (id);
    facts.destination = sendKind == PatchBay::SendKind::multicast ? "multicast"
                      : sendKind == PatchBay::SendKind::broadcast ? "broadcast" : "";
    return { { "id", id },
             { "name", text (port->name) },
             { "kind", text (port->kind) },
             { "framing", framingOf (port->kind, port->framing) },
             { "badge", tagOf (BoxKinds::findSendKind (port->kind), facts) },
             { "address", text (port->address) },
             { "port", port->port },
             { "ttl", port->ttl },
             { "interface", text (port->interfaceName) },
             // A box that follows a service found on the network names it in place of an address.
             { "service", text (port->service) },
             { "error", text (bay.describeSendError (id)) },
             { "connected", bay.isConnected (id) },
             { "stateOnConnect", port->sendStateOnConnect } };
}

Json BayState::describeWire (const PatchBay& bay, PatchBay::Id id)
{
    const auto* wire = bay.getWire (id);
    if (wire == nullptr)
        return nullptr;
    // Made an array from the start: a default Json is null, so a wire without patterns would
    // otherwise show null in place of [].
    Json patterns = Json::array();
    for (const auto& pattern : wire->route.patterns)
        patterns.push_back (text (pattern));
    return { { "id", id },
             { "listen", wire->listen },
             { "send", wire->send },
             { "muted", wire->muted },
             { "route", { { "patterns", patterns },
                          { "rewriteFrom", text (wire->route.rewriteFrom) },
                          { "rewriteTo", text (wire->route.rewriteTo) } } },
             { "describe", wire->route.isEmpty() ? std::string() : text (wire->route.describe()) } };
}

// Listen boxes are tried first, then send boxes; whatever is left goes to describeWire, whose null
// also covers an unknown id. This relies on one id never standing for both a box and a wire.
Json BayState::describe (const PatchBay& bay, PatchBay::Id id)
{
    if (bay.getListenPort (id) != nullptr)
        return describeListen (bay, id);
    if (bay.getSendPort (id) != nullptr)
        return describeSend (bay, id);
    return describeWire (bay, id);
}

Json BayState::describeAll (const PatchBay& bay)
{
    Json listens = Json::array(), sends = Json::array(), wires = Json::array();
    for (const auto id : bay.getListenPortIds())
    {
        listens.push_back (describeListen (bay, id));
        for (const auto wire : bay.getListenPort (id)->wires)
            wires.push_back (describeWire (bay, wire));
    }
    for (const auto id : bay.getSendPortIds())
        sends.push_back (describeSend (bay, id));
    return { { "listens", listens }, { "sends", sends }, { "wires", wires } };
}

PatchFile::Patch BayState::snapshot (const PatchBay& bay)
{
    PatchFile::Patch patch;
    // The index counts within one of two lists, picked by replay. Listen box A, replay box R and
    // listen box B, in that order, get {false, 0}, {true, 0} and {false, 1}.
    struct Place
    {
        bool replay = false;
        int index = 0;
    };
    std::map<PatchBay::Id, Place> listenPlaces;
    for (const auto id : bay.getListenPortIds())
    {
        const auto& port = *bay.getListenPort (id);
        if (const auto* replay = bay.getReplay (id))
        {
            const auto& settings = replay->getSettings();
            // The size is read before the push, so it is the place the new entry is about to take.
            listenPlaces[id] = { true, static_cast<int> (patch.replays.size()) };
            patch.replays.push_back ({ port.name, settings.file.getFullPathName(),
                                       settings.port != 0 ? juce::String (settings.port) : juce::String(),
                                       settings.speed == CaptureReplayer::asFastAsPossible ? juce::String ("max")
                                                                                           : juce::String (settings.speed),
                                       settings.loop });
            // A replay box is also among the listen port ids; without this it would be saved a
            // second time as an ordinary listen box.
            continue;
        }
        listenPlaces[id] = { false, static_cast<int> (patch.listenPorts.size()) };
        PatchFile::ListenBox saved (port.name, juce::String (port.port));
        saved.transport = BoxKindName (port.kind);
        saved.framing = port.framing;
        saved.group = port.group;
        saved.interfaceName = port.interfaceName;
        patch.listenPorts.push_back (saved);
    }
    std::map<PatchBay::Id, int> sendPlaces;
    for (const auto id : bay.getSendPortIds())
    {
        const auto& port = *bay.getSendPort (id);
        sendPlaces[id] = static_cast<int> (patch.sendPorts.size());
        PatchFile::SendBox saved (port.name, port.address, juce::String (port.port));
        saved.transport = BoxKindName (port.kind);
        saved.framing = port.framing;
        saved.ttl = port.ttl;
        saved.interfaceName = port.interfaceName;
        saved.sendStateOnConnect = port.sendStateOnConnect;
        saved.service = port.service;
        patch.sendPorts.push_back (saved);
    }
    // Grouped by listen box, the replay boxes' after them, as the file keeps them.
    for (const bool replays : { false, true })
        for (const auto id : bay.getListenPortIds())
        {
            const auto& place = listenPlaces[id];
            // The first pass takes the wires of ordinary listen boxes, the second those of replay
            // boxes. With A, R and B as above, the wires are written in the order A, B, R.
            if (place.replay != replays)
                continue;
            for (const auto wireId : bay.getListenPort (id)->wires)
            {
                const auto& wire = *bay.getWire (wireId);
                // Both places were filled in by the loops above. The lookup with [] would quietly
                // give 0 for an unknown id, so a wire's send box has to be among the bay's send
                // ids.
                PatchFile::Wire saved (place.index, sendPlaces[wire.send], place.replay);
                saved.route = wire.route;
                saved.muted = wire.muted;
                patch.wires.push_back (saved);
            }
        }
    return patch;
}
