/*
 * Turns the boxes on screen into a PatchFile::Patch and a patch back into boxes, with the engine
 * in between both ways. Taking runs in two passes: the boxes are listed first and their places
 * noted by engine id, then the wires are written as pairs of those places. Adding hands the whole
 * patch to PatchLoader before a box is made, then gives the ids it returns their boxes. Texts the
 * user can edit come from the boxes; kind, framing, service and the like come from the engine.
 */
#include "patchbay/PatchSnapshot.h"

#include "patchbay/BoxTags.h"
#include "patchbay/ListenPortComponent.h"
#include "patchbay/Patcher.h"
#include "patchbay/PatcherDialogs.h"
#include "patchbay/PatcherMenus.h"
#include "patchbay/SendPortComponent.h"
#include "forwarding/patch/PatchLoader.h"

#include <map>

namespace
{
    // A box's place among the listen boxes or among the replay boxes of a patch.
    struct Place
    {
        // Tells which list index counts in. Listen ports and replays are numbered separately, so
        // index 0 can stand for the first of either.
        bool replay = false;
        int index = 0;
    };

    PatchFile::ReplayBox savedReplay (const juce::String& name, const CaptureReplayer::Settings& settings)
    {
        // Port 0 is written as an empty text, the same way the replay dialog takes it, and
        // asFastAsPossible as the word "max" instead of its number.
        return { name, settings.file.getFullPathName(), settings.port != 0 ? juce::String (settings.port) : juce::String(),
                 settings.speed == CaptureReplayer::asFastAsPossible ? juce::String ("max") : juce::String (settings.speed),
                 settings.loop };
    }

    PatchFile::ListenBox savedListen (const PatchBay& patchBay, const ListenPortComponent& box)
    {
        // Name and port are taken as the box shows them. If the engine holds no port under this
        // id, the other fields keep the defaults of PatchFile::ListenBox.
        PatchFile::ListenBox saved (box.getGameName(), box.getPortText());
        if (const auto* port = patchBay.getListenPort (box.getId()))
        {
            saved.transport = BoxKindName (port->kind);
            saved.framing = port->framing;
            saved.group = port->group;
            saved.interfaceName = port->interfaceName;
        }
        return saved;
    }

    PatchFile::SendBox savedSend (const PatchBay& patchBay, const SendPortComponent& box)
    {
        // For a box bound to a service the address text is the service's name. The service is
        // saved below as well, and add() goes by that and leaves the address alone.
        PatchFile::SendBox saved (box.getGameName(), box.getAddress(), box.getPortText());
        if (const auto* port = patchBay.getSendPort (box.getId()))
        {
            saved.service = port->service;
            saved.transport = BoxKindName (port->kind);
            saved.framing = port->framing;
            saved.ttl = port->ttl;
            saved.interfaceName = port->interfaceName;
            saved.sendStateOnConnect = port->sendStateOnConnect;
        }
        return saved;
    }
}

PatchFile::Patch PatchSnapshot::take (const Patcher& patcher)
{
    const auto& patchBay = patcher.getPatchBay();
    PatchFile::Patch patch;
    std::map<PatchBay::Id, Place> listenPlaces;
    for (const auto* box : patcher.getListenBoxes())
    {
        // Replays stand among the listen boxes on screen but go into a list of their own. Shown as
        // listen A, replay R, listen B, they get the places {false, 0}, {true, 0} and {false, 1};
        // add() then shows them as A, B, R, since it makes the replay boxes after the listen
        // boxes.
        if (const auto* replay = patchBay.getReplay (box->getId()))
        {
            listenPlaces[box->getId()] = { true, static_cast<int> (patch.replays.size()) };
            patch.replays.push_back (savedReplay (box->getGameName(), replay->getSettings()));
            continue;
        }
        listenPlaces[box->getId()] = { false, static_cast<int> (patch.listenPorts.size()) };
        patch.listenPorts.push_back (savedListen (patchBay, *box));
    }
    std::map<PatchBay::Id, int> sendPlaces;
    for (const auto* box : patcher.getSendBoxes())
    {
        sendPlaces[box->getId()] = static_cast<int> (patch.sendPorts.size());
        patch.sendPorts.push_back (savedSend (patchBay, *box));
    }
    // A second pass, because a wire can be written only once both its ends have places.
    for (const auto* box : patcher.getListenBoxes())
        for (const auto id : patcher.getWires (box->getId()))
        {
            const auto& engineWire = *patchBay.getWire (id);
            const auto& place = listenPlaces[box->getId()];
            // Looked up with find, not with []: that would insert 0 for an unknown id and tie the
            // wire to the first send box. -1 marks a wire whose send port has no box.
            const auto send = sendPlaces.find (engineWire.send);
            PatchFile::Wire saved (place.index, send != sendPlaces.end() ? send->second : -1);
            saved.fromReplay = place.replay;
            saved.route = engineWire.route;
            saved.muted = engineWire.muted;
            patch.wires.push_back (saved);
        }
    return patch;
}

bool PatchSnapshot::add (Patcher& patcher, const PatchFile::Patch& patch, juce::String& error)
{
    auto& patchBay = patcher.getPatchBay();
    // Receives the new engine ids in the order of the patch's own lists: added.listenPorts[i]
    // belongs to patch.listenPorts[i], and likewise for replays and send ports. The loops below
    // rely on that.
    PatchLoader::Added added;
    if (! PatchLoader::add (patch, patchBay, added, error))
        return false;

    // An empty port text would take the next default number; in a file it stands for port 0,
    // which is what such a box listens on.
    const auto shown = [] (const juce::String& port) { return port.isEmpty() ? juce::String ("0") : port; };
    for (size_t i = 0; i < added.listenPorts.size(); ++i)
        patcher.addListenBox (added.listenPorts[i], patch.listenPorts[i].name, shown (patch.listenPorts[i].port));
    // The engine has started those with wires.
    for (size_t k = 0; k < added.replays.size(); ++k)
        patcher.addListenBox (added.replays[k], patch.replays[k].name, {})
            .showReplay (patchBay.getReplay (added.replays[k])->getSettings().file);
    // Warnings do not stop the patch. The dialog is asynchronous, so the send boxes below are made
    // without waiting for it to be closed.
    if (! added.warnings.isEmpty())
        PatcherDialogs::warn ("The patch is open, with warnings", added.warnings.joinIntoString ("\n"));
    for (size_t j = 0; j < added.sendPorts.size(); ++j)
    {
        const auto& box = patch.sendPorts[j];
        // A box bound to a service shows the service's name in place of an address, and the
        // port once the service gives one.
        if (box.service.isNotEmpty())
            patcher.addSendBox (added.sendPorts[j], box.name, box.service, {});
        else
            patcher.addSendBox (added.sendPorts[j], box.name, box.address.trim(), shown (box.port));
    }
    // The engine has its wires by now, but they may not be drawn yet: Patcher::addPatch sets the
    // tags and rebuilds the paths after this returns.
    return true;
}
