/*
 * Carries out the edits and requests of web clients on the patch bay. perform picks a member
 * function from one table by the request's "op"; that function reads its fields, checks them,
 * changes the bay and returns a Reply of status, error, warning and new id. Status 0 means done,
 * possibly with a warning, and anything else is an HTTP-like refusal. Nothing here sends to a
 * page, apart from monitor setting up what later ticks stream: the caller flushes the changes and
 * builds the answer. A BadField thrown on the way becomes a 400 there.
 */
#include "forwarding/web/BayWebService.h"

#include "forwarding/EditRefusals.h"
#include "forwarding/PortText.h"
#include "forwarding/boxes/BoxKinds.h"
#include "forwarding/patch/PatchLoader.h"
#include "forwarding/web/BayRequests.h"
#include "forwarding/web/BayState.h"

#include "network/OscPacketFilter.h"

#include <cstring>

// The operations a web client may ask for, each through the engine's own, with the Patcher's
// own checks and words; on the bay's owning thread.

using namespace BayRequests;

namespace
{
    const juce::String defaultGameName ("Game Name");

    BayWebService::Reply noBox (PatchBay::Id id) { return { 404, "There is no box " + std::to_string (id) + "." }; }
    BayWebService::Reply noWire (PatchBay::Id id) { return { 404, "There is no wire " + std::to_string (id) + "." }; }
    juce::String nameOr (const std::string& name) { return name.empty() ? defaultGameName : utf8 (name); }
}

// Built on the first call and constant afterwards. C++ makes that first call sound across threads,
// which matters here: screen() looks names up on the web server's thread while perform() reads the
// table on the owning thread.
const std::map<std::string, BayWebService::Operation>& BayWebService::operations()
{
    static const std::map<std::string, Operation> table {
        { "addListen", &BayWebService::addBox },        { "addSend", &BayWebService::addBox },
        { "remove", &BayWebService::removeBox },        { "rename", &BayWebService::renameBox },
        { "setPort", &BayWebService::setPort },         { "setAddress", &BayWebService::setAddress },
        { "setKind", &BayWebService::setKind },         { "setGroup", &BayWebService::setGroup },
        { "setMulticast", &BayWebService::setMulticast }, { "wire", &BayWebService::addWire },
        { "unwire", &BayWebService::removeWire },       { "setRoute", &BayWebService::setRoute },
        { "setMuted", &BayWebService::setMuted },       { "record", &BayWebService::recordOp },
        { "stopRecording", &BayWebService::stopRecording }, { "replay", &BayWebService::replayOp },
        { "save", &BayWebService::save },               { "open", &BayWebService::openOp },
        { "monitor", &BayWebService::monitorOp },
        { "sendCurrentState", &BayWebService::sendCurrentState }, { "setStateOnConnect", &BayWebService::setStateOnConnect },
    };
    return table;
}

// screen() has already turned unknown names away with the same table, so the 400 here only guards
// a caller that skipped it.
BayWebService::Reply BayWebService::perform (WebServer::ConnectionId connection, const std::string& op, const Json& request)
{
    const auto found = operations().find (op);
    if (found == operations().end())
        return { 400, "There is no operation \"" + op + "\"." };
    return (this->*found->second) (connection, request);
}

// Serves both addListen and addSend. The port and the kind are checked before the bay is touched,
// so a refused request leaves no half-made box behind.
BayWebService::Reply BayWebService::addBox (WebServer::ConnectionId, const Json& request)
{
    const bool listen = request["op"] == "addListen";
    const auto name = nameOr (stringField (request, "name", ""));
    const auto text = portText (request);
    const auto kind = utf8 (stringField (request, "kind", "udp"));
    const auto framing = framingField (request);
    const auto box = listen ? PortText::Box::listen : PortText::Box::send;
    const auto number = PortText::parse (text, box);
    if (! number)
        return { 400, PortText::describeRefusal (box, name, text).toStdString() };
    if (listen ? BoxKinds::findListenKind (kind) == nullptr : BoxKinds::findSendKind (kind) == nullptr)
        return { 400, "There is no kind of box \"" + kind.toStdString() + "\"." };
    if (listen)
    {
        // Transport is only ever udp or tcp here, so a box of any other kind is first opened as
        // UDP and then switched by setListenBoxKind below.
        const auto transport = kind == BoxKinds::tcp ? PatchBay::Transport::tcp : PatchBay::Transport::udp;
        const auto id = bay.addListenPort (name, *number, transport, framing);
        if (id == PatchBay::noId)
            return { 409, EditRefusals::portInUse().toStdString() };
        if (kind != BoxKinds::udp && kind != BoxKinds::tcp)
            bay.setListenBoxKind (id, kind, framing);
        // The box exists from here on, even if its port could not be opened. That trouble goes
        // back as a warning beside the new id, not as a refusal.
        return { 0, {}, bay.describeListenError (id).toStdString(), id };
    }
    const auto address = utf8 (stringField (request, "address", "127.0.0.1")).trim();
    const auto id = bay.addSendPort (name, address.isEmpty() ? juce::String ("127.0.0.1") : address, *number);
    // A plain UDP box needs no change of kind. If the change fails the box stays in the bay, so
    // the answer still counts as done and carries its id, with the system's error as a warning.
    if (kind != BoxKinds::udp && ! bay.setSendBoxKind (id, kind, framing))
        return { 0, {}, "No socket to send with: " + std::string (std::strerror (bay.getLastError())) + ".", id };
    return { 0, {}, {}, id };
}

// Replay boxes are listen boxes to the bay, so the first branch removes them too.
BayWebService::Reply BayWebService::removeBox (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    if (bay.getListenPort (id) != nullptr)
        bay.removeListenPort (id);
    else if (bay.getSendPort (id) != nullptr)
        bay.removeSendPort (id);
    else
        return noBox (id);
    return {};
}

BayWebService::Reply BayWebService::renameBox (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    const auto name = nameOr (stringField (request, "name"));
    if (bay.getListenPort (id) != nullptr)
        bay.renameListenPort (id, name);
    else if (bay.getSendPort (id) != nullptr)
        bay.renameSendPort (id, name);
    else
        return noBox (id);
    return {};
}

BayWebService::Reply BayWebService::setPort (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    const auto text = portText (request);
    if (const auto* port = bay.getListenPort (id))
    {
        if (port->replay)
            return { 400, "A replay box has no port: it plays its file." };
        const auto number = PortText::parse (text, PortText::Box::listen);
        if (! number)
            return { 400, PortText::describeRefusal (PortText::Box::listen, port->name, text).toStdString() };
        // Setting the number a box already listens on does nothing, so its socket is not
        // disturbed. The same number on a box that is not listening does go through: asking for
        // 9000 again is how a page retries a port that was taken.
        if (*number != port->port || ! port->listening)
            bay.setListenPortNumber (id, *number);
        return { 0, {}, bay.describeListenError (id).toStdString() };
    }
    if (const auto* port = bay.getSendPort (id))
    {
        const auto number = PortText::parse (text, PortText::Box::send);
        if (! number)
            return { 400, PortText::describeRefusal (PortText::Box::send, port->name, text).toStdString() };
        bay.setSendPortNumber (id, *number);
        return {};
    }
    return noBox (id);
}

// Only a send box has an address, so the id of a listen box is answered with 404 just like an
// unknown one.
BayWebService::Reply BayWebService::setAddress (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    const auto address = utf8 (stringField (request, "address"));
    if (bay.getSendPort (id) == nullptr)
        return noBox (id);
    bay.setSendAddress (id, address);
    return {};
}

BayWebService::Reply BayWebService::setKind (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    const auto kind = utf8 (stringField (request, "kind"));
    const auto framing = framingField (request);
    if (const auto* port = bay.getListenPort (id))
    {
        if (port->replay)
            return { 400, "A replay box plays its file: it has no transport." };
        // Checked before the group is dropped below, so a misspelt kind costs the box nothing.
        if (BoxKinds::findListenKind (kind) == nullptr)
            return { 400, "There is no kind of box \"" + kind.toStdString() + "\"." };
        // As the Patcher's transport menu does: a group is a UDP box's alone.
        if (kind != BoxKinds::udp && port->group.isNotEmpty())
            bay.setListenGroup (id, {});
        // udp and tcp go through setListenTransport, every other kind through setListenBoxKind.
        // Both tell whether the box listens afterwards; if it does not, the new kind still stands
        // and the reason is sent as a warning.
        const bool listening = kind == BoxKinds::udp || kind == BoxKinds::tcp
                                   ? bay.setListenTransport (id, kind == BoxKinds::tcp ? PatchBay::Transport::tcp : PatchBay::Transport::udp, framing)
                                   : bay.setListenBoxKind (id, kind, framing);
        return { 0, {}, listening ? std::string() : bay.describeListenError (id).toStdString() };
    }
    if (bay.getSendPort (id) != nullptr)
    {
        if (BoxKinds::findSendKind (kind) == nullptr)
            return { 400, "There is no kind of box \"" + kind.toStdString() + "\"." };
        // As for listen boxes, udp and tcp take the transport call and the rest the box kind call.
        // A kind that gets no socket is refused with 400 here, whereas addBox reports it as a
        // warning on the box it has just made.
        if (kind == BoxKinds::udp || kind == BoxKinds::tcp)
            bay.setSendTransport (id, kind == BoxKinds::tcp ? PatchBay::Transport::tcp : PatchBay::Transport::udp, framing);
        else if (! bay.setSendBoxKind (id, kind, framing))
            return { 400, "No socket to send with: " + std::string (std::strerror (bay.getLastError())) + "." };
        return {};
    }
    return noBox (id);
}

BayWebService::Reply BayWebService::setGroup (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    const auto group = utf8 (stringField (request, "group"));
    const auto interfaceName = utf8 (stringField (request, "interface", ""));
    const auto* port = bay.getListenPort (id);
    if (port == nullptr || port->replay)
        return noBox (id);
    // An empty or blank group is let through whatever the transport, since it asks to leave a
    // group and not to join one.
    if (port->transport != PatchBay::Transport::udp && group.trim().isNotEmpty())
        return { 400, EditRefusals::groupNeedsUdp().toStdString() };
    const auto error = bay.setListenGroup (id, group.trim(), interfaceName.trim());
    if (error.isNotEmpty())
        return { 400, error.toStdString() };
    return {};
}

BayWebService::Reply BayWebService::setMulticast (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    const auto* port = bay.getSendPort (id);
    if (port == nullptr)
        return noBox (id);
    // As the Patcher's field holds it: a number, or its text.
    const auto& value = field (request, "ttl");
    // dump() gives a JSON number its text, so 8 and "8" both reach isTtl as "8", while 1.5 arrives
    // as "1.5" and true as "true" to be judged by the same check.
    const auto ttl = value.is_string() ? utf8 (value.get<std::string>()) : utf8 (value.dump());
    const auto interfaceName = utf8 (stringField (request, "interface", ""));
    if (! EditRefusals::isTtl (ttl))
        return { 400, EditRefusals::notATtl (port->name, ttl).toStdString() };
    // Text returned here is a warning and not a refusal: the answer keeps status 0.
    const auto warning = bay.setSendMulticast (id, ttl.trim().getIntValue(), interfaceName.trim());
    return { 0, {}, warning.toStdString() };
}

BayWebService::Reply BayWebService::addWire (WebServer::ConnectionId, const Json& request)
{
    const auto listen = idField (request, "listen");
    const auto sendId = idField (request, "send");
    if (bay.getListenPort (listen) == nullptr)
        return noBox (listen);
    if (bay.getSendPort (sendId) == nullptr)
        return noBox (sendId);
    // Both ends are known to exist by now, so noId is reported as a failure to get a socket, with
    // the system's own words for it.
    const auto id = bay.addWire (listen, sendId);
    if (id == PatchBay::noId)
        return { 400, "No socket to send with: " + std::string (std::strerror (bay.getLastError())) + "." };
    return { 0, {}, {}, id };
}

BayWebService::Reply BayWebService::removeWire (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    if (! bay.removeWire (id))
        return noWire (id);
    return {};
}

BayWebService::Reply BayWebService::setRoute (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    const auto* wire = bay.getWire (id);
    if (wire == nullptr)
        return noWire (id);
    const auto& patterns = field (request, "patterns");
    if (! patterns.is_array())
        throw BadField { "\"patterns\" must be a list of address patterns." };
    // The route is built whole and replaces the old one, so a rewriteFrom or rewriteTo left out of
    // the request is cleared, not kept.
    WireFilter::Route route;
    for (const auto& pattern : patterns)
    {
        if (! pattern.is_string())
            throw BadField { "\"patterns\" must be a list of address patterns." };
        // One entry may hold several patterns; splitPatterns takes it apart and all of them land
        // in one flat list.
        route.patterns.addArray (WireFilter::splitPatterns (utf8 (pattern.get<std::string>())));
    }
    route.rewriteFrom = utf8 (stringField (request, "rewriteFrom", ""));
    route.rewriteTo = utf8 (stringField (request, "rewriteTo", ""));
    // The wire keeps its maps: a page edits the patterns and the rewrite only.
    route.maps = wire->route.maps;
    // An empty text means the route was accepted; anything else is the reason it was refused.
    const auto refused = bay.setWireRoute (id, route);
    if (refused.isNotEmpty())
        return { 400, refused.toStdString() };
    return {};
}

BayWebService::Reply BayWebService::setMuted (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    const bool muted = boolField (request, "muted");
    if (bay.getWire (id) == nullptr)
        return noWire (id);
    bay.setWireMuted (id, muted);
    return {};
}

BayWebService::Reply BayWebService::recordOp (WebServer::ConnectionId, const Json& request)
{
    return record (idField (request));
}

BayWebService::Reply BayWebService::stopRecording (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    if (bay.getListenPort (id) == nullptr)
        return noBox (id);
    bay.stopRecording (id);
    return {};
}

BayWebService::Reply BayWebService::replayOp (WebServer::ConnectionId, const Json& request)
{
    return replay (stringField (request, "recording"));
}

BayWebService::Reply BayWebService::save (WebServer::ConnectionId, const Json& request)
{
    // A default File stands for a bay started without a patch file.
    if (settings.patchFile == juce::File())
        return { 400, "The patch bay was started without a patch file to save to." };
    juce::String error;
    if (! PatchFile::write (settings.patchFile, BayState::snapshot (bay), error))
        return { 400, error.toStdString() };
    return {};
}

BayWebService::Reply BayWebService::openOp (WebServer::ConnectionId, const Json& request)
{
    return openPatch (stringField (request, "xml"));
}

BayWebService::Reply BayWebService::sendCurrentState (WebServer::ConnectionId, const Json& request)
{
    // A false result is reported as an unknown box.
    const auto id = idField (request);
    if (! bay.sendCurrentState (id))
        return noBox (id);
    return {};
}

BayWebService::Reply BayWebService::setStateOnConnect (WebServer::ConnectionId, const Json& request)
{
    const auto id = idField (request);
    const bool on = boolField (request, "on");
    if (bay.getSendPort (id) == nullptr)
        return noBox (id);
    bay.setSendStateOnConnect (id, on);
    return {};
}

// The one operation that needs the connection, because lines are streamed back to it. An edit
// posted over HTTP comes with a null connection, and screen() refuses monitor there for that
// reason.
BayWebService::Reply BayWebService::monitorOp (WebServer::ConnectionId connection, const Json& request)
{
    const auto id = idField (request);
    return monitor (connection, id, boolField (request, "on"), stringField (request, "pattern", ""));
}

// Checks the box, makes the folder if it is missing, then builds a file name no existing recording
// has. The .pcap ending matters, because listRecordings looks for nothing else.
BayWebService::Reply BayWebService::record (PatchBay::Id listen)
{
    const auto* port = bay.getListenPort (listen);
    if (port == nullptr)
        return { 404, "There is no box " + std::to_string (listen) + "." };
    if (settings.recordingsFolder == juce::File())
        return { 400, "The patch bay has no folder for recordings." };
    if (! settings.recordingsFolder.isDirectory() && ! settings.recordingsFolder.createDirectory().wasOk())
        return { 400, "The recordings folder cannot be made." };
    // The bay names the file: the box's name in plain letters, and the time.
    juce::String stem;
    // isLetterOrDigit also accepts accented letters, hence the limit at 128. "Main Stage é 1"
    // becomes "Main-Stage---1": each space and the é turn into one hyphen.
    for (const auto c : port->name)
        stem << (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128 ? juce::String::charToString (c) : juce::String ("-"));
    stem = stem.trimCharactersAtStart ("-").trimCharactersAtEnd ("-").substring (0, 40);
    // A name with no plain letter or digit, such as "***", is trimmed away entirely; the box is
    // then called by its bound port, as in "port-9000".
    if (stem.isEmpty())
        stem = "port-" + juce::String (port->boundPort);
    stem << juce::Time::getCurrentTime().formatted ("-%Y-%m-%d-%H%M%S");
    juce::String error;
    // The time in the name only goes down to the second, so two recordings started within one
    // second would collide. The first try has no number, the next ones end in -2, -3 and so on up
    // to -99.
    for (int attempt = 1; attempt < 100; ++attempt)
    {
        const auto file = settings.recordingsFolder.getChildFile (stem + (attempt > 1 ? "-" + juce::String (attempt) : "") + ".pcap");
        if (file.exists())
            continue;
        // A failure here ends the search: only a name already taken is a reason to try the next
        // one.
        if (! bay.startRecording (listen, file, error))
            return { 400, error.toStdString() };
        return {};
    }
    return { 400, "Every name for a recording of this box is taken." };
}

BayWebService::Reply BayWebService::replay (const std::string& name)
{
    // Only a recording the bay holds: a name from its list, never a path.
    const auto file = settings.recordingsFolder.getChildFile (name);
    // getChildFile follows ".." and takes an absolute path as it stands, so isRecordingName has to
    // accept the name before the file is used for anything, even the look at the disk.
    if (! isRecordingName (name) || settings.recordingsFolder == juce::File() || ! file.existsAsFile())
        return { 404, "There is no recording \"" + name + "\"." };
    // Only the file is set; speed, port and looping keep the defaults of the settings type.
    CaptureReplayer::Settings replaySettings;
    replaySettings.file = file;
    juce::String error, warning;
    const auto id = bay.addReplaySource (utf8 (name), replaySettings, error, warning);
    if (id == PatchBay::noId)
        return { 400, error.toStdString() };
    return { 0, {}, warning.toStdString(), id };
}

// Parses and checks the patch completely before touching the bay, then clears the bay and loads
// it. A patch refused while parsing or checking therefore leaves the running one undisturbed; one
// refused while loading is undone from a snapshot.
BayWebService::Reply BayWebService::openPatch (const std::string& xml)
{
    PatchFile::Patch patch;
    juce::String error;
    if (! PatchFile::fromXml (utf8 (xml), patch, error))
        return { 400, error.toStdString() };
    // A page names no file on this machine: its replay boxes play the bay's own recordings.
    for (const auto& box : patch.replays)
        if (! isRecordingName (box.file.toStdString()) || ! settings.recordingsFolder.getChildFile (box.file).existsAsFile())
            return { 400, "Replay box \"" + box.name.toStdString() + "\": a patch opened from a page may replay only the bay's recordings, and \""
                              + box.file.toStdString() + "\" is not one of them." };
    // The names were checked against the recordings folder, so the same folder is given to the
    // patch.
    patch.folder = settings.recordingsFolder;

    // The patch replaces the one running; refused, the old one comes back as it was.
    const auto old = BayState::snapshot (bay);
    // The ids are asked for again after each removal, because every removal changes the list being
    // emptied.
    const auto clear = [this]
    {
        while (! bay.getListenPortIds().empty())
            bay.removeListenPort (bay.getListenPortIds().front());
        while (! bay.getSendPortIds().empty())
            bay.removeSendPort (bay.getSendPortIds().front());
    };
    // The old boxes go first so that their ports are free: a patch that reuses port 9000 would
    // otherwise meet its own predecessor there.
    clear();
    PatchLoader::Added added;
    if (! PatchLoader::add (patch, bay, added, error))
    {
        // Clears whatever the failed load had already added. The old patch needs no folder to come
        // back, since snapshot stores the whole path of each replayed file.
        clear();
        PatchLoader::Added restored;
        juce::String ignored;
        // Trouble while restoring goes into a text of its own, so the page is still told why its
        // patch was refused.
        PatchLoader::add (old, bay, restored, ignored);
        return { 400, error.toStdString() };
    }
    return { 0, {}, added.warnings.joinIntoString (" ").toStdString() };
}

BayWebService::Reply BayWebService::monitor (WebServer::ConnectionId connection, PatchBay::Id listen, bool on,
                                             const std::string& pattern)
{
    // The lookup would create a client for an unknown connection, so callers must pass one that is
    // already in the table; run() has checked that.
    auto& client = clients[connection];
    if (! on)
    {
        stopMonitor (client, listen);
        return {};
    }
    if (bay.getListenPort (listen) == nullptr)
        return { 404, "There is no box " + std::to_string (listen) + "." };
    // The filter is complete before anything is stored, so a refused pattern leaves the client's
    // former watch running. "/a /b" makes two patterns; a blank text makes no filter, and then
    // everything is shown.
    MonitorWatch watch;
    juce::StringArray patterns;
    patterns.addTokens (utf8 (pattern), " \t\r\n", "");
    patterns.removeEmptyStrings();
    if (! patterns.isEmpty())
    {
        watch.filter = std::make_unique<OSC::PacketFilter>();
        std::string why;
        for (const auto& one : patterns)
            if (! watch.filter->addPattern (one.toStdString(), why))
                return { 400, "Pattern refused: " + why };
    }
    if (feeds.count (listen) == 0)
    {
        // The window's monitor reads the same queue; one reader at a time.
        if (bay.isMonitoring (listen))
            return { 409, "This port's messages are shown in the window's monitor: close it there first." };
        feeds[listen] = bay.startMonitoring (listen);
    }
    // Asking again for the same box replaces the filter and leaves the shared queue as it is.
    client.monitors[listen] = std::move (watch);
    return {};
}

// Ends one client's watch on a box, and the box's queue with it when no other client needs it.
void BayWebService::stopMonitor (Client& client, PatchBay::Id listen)
{
    if (client.monitors.erase (listen) == 0)
        return;
    // This client's entry is already erased, so anyone found here is another page still reading
    // the same queue.
    for (const auto& [connection, other] : clients)
        if (other.monitors.count (listen) > 0)
            return;
    // No page shows it: it costs nothing again.
    if (feeds.erase (listen) > 0)
        bay.stopMonitoring (listen);
}
