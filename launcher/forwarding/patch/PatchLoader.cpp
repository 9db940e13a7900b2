#include "forwarding/patch/PatchLoader.h"

#include "forwarding/PortText.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    /** A listen box's port as the user is told of it: plain UDP boxes keep the words they always
        had; others are named by their kind ("TCP port 9000"). */
    juce::String portName (const PatchFile::ListenBox& box, std::uint16_t port)
    {
        return box.kind() == BoxKinds::udp ? "Port " + juce::String (port)
                                           : box.kind().toUpperCase() + " port " + juce::String (port);
    }

    /** Why a listen box's port could not be bound, for the user. */
    juce::String describeRefusedBind (const PatchFile::ListenBox& box, const PatchBay& bay, PatchBay::Id id)
    {
        const auto& listen = *bay.getListenPort (id);
        if (listen.error == EADDRINUSE)
            return portName (box, listen.port) + " is already in use by another program.";
        return bay.describeListenError (id);
    }
}

namespace
{
    /** Takes out what a refused patch had already put in. */
    void undo (PatchBay& bay, const PatchLoader::Added& made)
    {
        for (const auto send : made.sendPorts)
            bay.removeSendPort (send);
        for (const auto listen : made.listenPorts)
            bay.removeListenPort (listen);
        for (const auto replay : made.replays)
            bay.removeListenPort (replay);
    }
}

bool PatchLoader::readReplay (const PatchFile::ReplayBox& box, const juce::File& folder, CaptureReplayer::Settings& settings,
                              juce::String& error)
{
    const auto named = "Replay box \"" + box.name + "\": ";
    const auto portText = box.port.trim();
    const auto port = portText.isEmpty() ? std::optional<std::uint16_t> (0) : PortText::parse (portText, PortText::Box::send);
    if (! port)
    {
        error = named + "\"" + box.port + "\" is not a port. A port is a whole number from 1 to 65535, or nothing to take every one.";
        return false;
    }
    const auto speedText = box.speed.trim();
    double speed = 1.0;
    if (speedText.equalsIgnoreCase ("max"))
        speed = CaptureReplayer::asFastAsPossible;
    else if (speedText.isNotEmpty())
    {
        speed = speedText.getDoubleValue();
        if (! speedText.containsOnly ("0123456789.") || speed < CaptureReplayer::minSpeed || speed > CaptureReplayer::maxSpeed)
        {
            error = named + "\"" + box.speed + "\" is not a speed. A speed is from 0.25 to 8, or \"max\" for as fast as possible.";
            return false;
        }
    }
    if (box.file.trim().isEmpty())
    {
        error = named + "it names no capture file.";
        return false;
    }
    const auto base = folder == juce::File() ? juce::File::getCurrentWorkingDirectory() : folder;
    settings.file = base.getChildFile (box.file.trim());
    settings.port = *port;
    settings.speed = speed;
    settings.loop = box.loop;
    return true;
}

bool PatchLoader::check (const PatchFile::Patch& patch, const PatchBay& bay, juce::String& error)
{
    // Every text first, so a bad port is named whatever else the patch holds.
    for (const auto& box : patch.listenPorts)
        if (! PortText::parse (box.port, PortText::Box::listen))
        {
            error = PortText::describeRefusal (PortText::Box::listen, box.name, box.port);
            return false;
        }
    for (const auto& box : patch.sendPorts)
        if (box.service.isEmpty() && ! PortText::parse (box.port, PortText::Box::send))
        {
            error = PortText::describeRefusal (PortText::Box::send, box.name, box.port);
            return false;
        }

    std::set<std::pair<juce::String, std::uint16_t>> taken;
    for (const auto id : bay.getListenPortIds())
    {
        const auto& listen = *bay.getListenPort (id);
        if (! listen.replay)
            taken.emplace (listen.kind, listen.port);
    }
    for (const auto& box : patch.listenPorts)
    {
        const auto port = *PortText::parse (box.port, PortText::Box::listen);
        // Port 0 asks the system for any free port, which never clashes nor fails for want of one.
        if (port == 0)
            continue;
        if (! taken.emplace (box.kind(), port).second)
        {
            error = portName (box, port) + " is already in use.";
            return false;
        }
        // Whether another program holds it is found by binding it for real, in add(): a socket
        // made here to ask would have to copy every option the box's own socket sets.
    }
    return true;
}

namespace
{
    // check() has read every port text.
    std::uint16_t listenPort (const PatchFile::ListenBox& box) { return *PortText::parse (box.port, PortText::Box::listen); }
    std::uint16_t sendPort (const PatchFile::SendBox& box)
    {
        // A box that follows a service has the port the service gives, once it is found.
        return box.service.isNotEmpty() ? 0 : *PortText::parse (box.port, PortText::Box::send);
    }

    // Each adds what it added to made, and says why it stopped when it returns false.

    bool addListenBoxes (const PatchFile::Patch& patch, PatchBay& bay, PatchLoader::Added& made, juce::String& error)
    {
        for (const auto& box : patch.listenPorts)
        {
            const auto id = bay.addListenPort (box.name, listenPort (box), box.transport, box.framing);
            // A kind beyond the built-in ones is made from the UDP port the bay starts with.
            if (id != PatchBay::noId && box.kind() != BoxKinds::udp && box.kind() != BoxKinds::tcp)
                bay.setListenBoxKind (id, box.kind(), box.framing);
            // A group is joined before the port counts as refused: a port shared by the group's
            // receivers binds only once it is asked to join.
            juce::String groupRefusal;
            if (id != PatchBay::noId && box.group.isNotEmpty())
                groupRefusal = bay.setListenGroup (id, box.group, box.interfaceName);
            if (id == PatchBay::noId || ! bay.getListenPort (id)->listening || groupRefusal.isNotEmpty())
            {
                // A number another program holds, or one taken in the moment since the check.
                if (id == PatchBay::noId)
                    error = portName (box, listenPort (box)) + " is already in use.";
                else if (groupRefusal.isNotEmpty() && bay.getListenPort (id)->error != EADDRINUSE)
                    error = "Listen port \"" + box.name + "\" cannot join the multicast group " + box.group + ": " + groupRefusal;
                else
                    error = describeRefusedBind (box, bay, id);
                if (id != PatchBay::noId)
                    bay.removeListenPort (id);
                return false;
            }
            made.listenPorts.push_back (id);
        }
        return true;
    }

    bool addReplays (const PatchFile::Patch& patch, PatchBay& bay, PatchLoader::Added& made, juce::String& error)
    {
        for (const auto& box : patch.replays)
        {
            CaptureReplayer::Settings settings;
            juce::String warning;
            const auto id = PatchLoader::readReplay (box, patch.folder, settings, error)
                                ? bay.addReplaySource (box.name, settings, error, warning) : PatchBay::noId;
            if (id == PatchBay::noId)
            {
                if (! error.startsWith ("Replay box"))
                    error = "Replay box \"" + box.name + "\": " + error;
                return false;
            }
            if (warning.isNotEmpty())
                made.warnings.add (warning);
            made.replays.push_back (id);
        }
        return true;
    }

    bool addSendBoxes (const PatchFile::Patch& patch, PatchBay& bay, PatchLoader::Added& made, juce::String& error)
    {
        // Each send port is what the file says before it is wired, so no wire starts the wrong way.
        for (const auto& box : patch.sendPorts)
        {
            const auto id = bay.addSendPort (box.name, box.service.isNotEmpty() ? juce::String() : box.address, sendPort (box));
            if (box.service.isNotEmpty())
                bay.setSendService (id, box.service);
            else if (box.kind() == BoxKinds::tcp)
                bay.setSendTransport (id, box.transport, box.framing);
            else if (box.kind() != BoxKinds::udp)
                bay.setSendBoxKind (id, box.kind(), box.framing);
            made.sendPorts.push_back (id);
            if (box.sendStateOnConnect)
                bay.setSendStateOnConnect (id, true);
            if (box.ttl != PatchFile::defaultTtl || box.interfaceName.isNotEmpty())
            {
                // A group sent to by an interface this machine lacks would go out by another one.
                const auto refusal = bay.setSendMulticast (id, box.ttl, box.interfaceName);
                SocketAddress group;
                if (refusal.isNotEmpty() && SocketAddress::parse (box.address.trim().toStdString(), group) && group.isMulticast())
                {
                    error = "Send port \"" + box.name + "\": " + refusal;
                    return false;
                }
            }
        }
        return true;
    }

    bool addWires (const PatchFile::Patch& patch, PatchBay& bay, PatchLoader::Added& made, juce::String& error)
    {
        for (const auto& wire : patch.wires)
        {
            const auto& sources = wire.fromReplay ? made.replays : made.listenPorts;
            if (! juce::isPositiveAndBelow (wire.listen, static_cast<int> (sources.size()))
                || ! juce::isPositiveAndBelow (wire.send, static_cast<int> (made.sendPorts.size())))
                continue;
            const auto id = bay.addWire (sources[static_cast<size_t> (wire.listen)],
                                         made.sendPorts[static_cast<size_t> (wire.send)]);
            if (id == PatchBay::noId)
            {
                const auto& send = *bay.getSendPort (made.sendPorts[static_cast<size_t> (wire.send)]);
                error = "Cannot forward to " + send.address + ":" + juce::String (send.port) + ": "
                      + juce::String (std::strerror (bay.getLastError())) + ".";
                return false;
            }
            made.wires.push_back (id);
            // The file's reader has checked the route already; a refusal here would be a new rule.
            if (const auto refusal = bay.setWireRoute (id, wire.route); refusal.isNotEmpty())
            {
                error = refusal;
                return false;
            }
            bay.setWireMuted (id, wire.muted);
        }
        return true;
    }
}

bool PatchLoader::add (const PatchFile::Patch& patch, PatchBay& bay, Added& added, juce::String& error)
{
    if (! check (patch, bay, error))
        return false;
    Added made;
    if (const auto ignored = patch.describeIgnored(); ignored.isNotEmpty())
        made.warnings.add (ignored);
    // Replays start once every wire is in place, so that each gets the first datagram, and not
    // at all when the patch is refused.
    const PatchBay::ReplayStartHold replaysWait (bay);
    if (! addListenBoxes (patch, bay, made, error) || ! addReplays (patch, bay, made, error)
        || ! addSendBoxes (patch, bay, made, error) || ! addWires (patch, bay, made, error))
    {
        undo (bay, made);
        return false;
    }
    added = std::move (made);
    return true;
}
