#include "forwarding/web/BayWebService.h"

#include "forwarding/MonitorFormat.h"
#include "forwarding/PortText.h"
#include "forwarding/ReachableAddress.h"
#include "forwarding/boxes/BoxKinds.h"
#include "forwarding/patch/PatchLoader.h"
#include "forwarding/web/BayState.h"
#include "forwarding/web/WebPage.h"

#include "network/OscPacketFilter.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <unistd.h>

namespace
{
    using Json = BayWebService::Json;
    using Access = WebTokens::Access;

    constexpr std::uint32_t ratesKey = 1;
    constexpr std::uint32_t monitorKeyBase = 0x80000000u;
    constexpr std::size_t maxMonitorLines = 1000;
    const juce::String defaultGameName ("Game Name");

    std::uint32_t monitorKey (PatchBay::Id listen) { return monitorKeyBase | static_cast<std::uint32_t> (listen & 0x7fffffff); }

    double secondsNow()
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    /** A field of a request that is missing or of the wrong type. */
    struct BadField
    {
        std::string message;
    };

    const Json& field (const Json& request, const char* name)
    {
        const auto found = request.find (name);
        if (found == request.end())
            throw BadField { "The request needs \"" + std::string (name) + "\"." };
        return *found;
    }

    std::string stringField (const Json& request, const char* name, const char* fallback = nullptr)
    {
        if (fallback != nullptr && ! request.contains (name))
            return fallback;
        const auto& value = field (request, name);
        if (! value.is_string())
            throw BadField { "\"" + std::string (name) + "\" must be a string." };
        return value.get<std::string>();
    }

    PatchBay::Id idField (const Json& request, const char* name = "id")
    {
        const auto& value = field (request, name);
        if (! value.is_number_unsigned() && ! (value.is_number_integer() && value.get<std::int64_t>() > 0))
            throw BadField { "\"" + std::string (name) + "\" must be the id of a box or a wire." };
        return value.get<PatchBay::Id>();
    }

    bool boolField (const Json& request, const char* name)
    {
        const auto& value = field (request, name);
        if (! value.is_boolean())
            throw BadField { "\"" + std::string (name) + "\" must be true or false." };
        return value.get<bool>();
    }

    /** A port as the Patcher's box holds it: a number, or its text. */
    juce::String portText (const Json& request)
    {
        const auto& value = field (request, "port");
        if (value.is_number_integer())
            return juce::String (value.get<std::int64_t>());
        if (value.is_string())
            return juce::String::fromUTF8 (value.get<std::string>().c_str());
        throw BadField { "\"port\" must be a number." };
    }

    OscStreamFraming::Framing framingField (const Json& request)
    {
        const auto found = request.find ("framing");
        if (found == request.end() || found->is_null())
            return PatchBay::defaultFraming;
        if (*found == "size")
            return OscStreamFraming::Framing::sizePrefixed;
        if (*found == "slip")
            return OscStreamFraming::Framing::slip;
        throw BadField { "\"framing\" must be \"size\" or \"slip\"." };
    }

    juce::String utf8 (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), static_cast<int> (text.size())); }

    BayWebService::Json reply (const Json& ref, bool ok)
    {
        return { { "type", "reply" }, { "ref", ref }, { "ok", ok } };
    }

    /** The value of name=... in a query ("a=1&token=..."), or empty. */
    std::string queryValue (const std::string& query, const std::string& name)
    {
        std::size_t start = 0;
        while (start <= query.size())
        {
            const auto end = std::min (query.find ('&', start), query.size());
            const auto part = query.substr (start, end - start);
            if (part.compare (0, name.size() + 1, name + "=") == 0)
                return part.substr (name.size() + 1);
            start = end + 1;
        }
        return {};
    }

    std::string cookieValue (const std::string& cookies, const std::string& name)
    {
        std::size_t start = 0;
        while (start < cookies.size())
        {
            const auto end = std::min (cookies.find (';', start), cookies.size());
            auto part = cookies.substr (start, end - start);
            part.erase (0, part.find_first_not_of (' '));
            if (part.compare (0, name.size() + 1, name + "=") == 0)
                return part.substr (name.size() + 1);
            start = end + 1;
        }
        return {};
    }

    WebServer::Response page (int status, std::string contentType, std::string body)
    {
        WebServer::Response response;
        response.status = status;
        response.contentType = std::move (contentType);
        response.body = std::move (body);
        // Every answer: nothing but the bay's own files runs in the page, nothing is taken for
        // another type than it says, nothing is kept by a cache.
        response.headers = { { "Content-Security-Policy", "default-src 'self'" },
                             { "X-Content-Type-Options", "nosniff" },
                             { "Cache-Control", "no-store" },
                             { "Referrer-Policy", "no-referrer" } };
        return response;
    }

    WebServer::Response refusal (int status, const std::string& text)
    {
        return page (status, "text/html; charset=utf-8",
                     "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Patch bay</title></head><body><p>" + text
                         + "</p></body></html>\n");
    }

    /** A file name the bay made for a recording: no folder, no hidden file, nothing but plain
        characters, and the capture files' extension. */
    bool isRecordingName (const std::string& name)
    {
        if (name.empty() || name.size() > 200 || name[0] == '.' || ! juce::String (name).endsWithIgnoreCase (".pcap"))
            return false;
        for (const char c : name)
            if (! (std::isalnum (static_cast<unsigned char> (c)) || c == '-' || c == '_' || c == '.'))
                return false;
        return true;
    }

    BayWebService::Reply noBox (PatchBay::Id id) { return { 404, "There is no box " + std::to_string (id) + "." }; }
    BayWebService::Reply noWire (PatchBay::Id id) { return { 404, "There is no wire " + std::to_string (id) + "." }; }
    juce::String nameOr (const std::string& name) { return name.empty() ? defaultGameName : utf8 (name); }

    std::string bracketed (const std::string& address)
    {
        return address.find (':') != std::string::npos ? "[" + address + "]" : address;
    }
}

//==============================================================================
BayWebService::BayWebService (PatchBay& bay_, const WebTokens& tokens_, Post post_)
    : bay (bay_), tokens (tokens_), post (std::move (post_))
{
}

BayWebService::~BayWebService()
{
    stop();
}

bool BayWebService::start (const Settings& wanted, juce::String& error)
{
    stop();
    settings = wanted;
    ownHosts = { "127.0.0.1", "[::1]", "localhost" };
    char name[256] = {};
    if (gethostname (name, sizeof (name) - 1) == 0 && name[0] != '\0')
    {
        ownHosts.push_back (juce::String (name).toLowerCase().toStdString());
        ownHosts.push_back (juce::String (name).toLowerCase().toStdString() + ".local");
    }
    for (const auto& interface : ReachableAddress::listInterfaces())
        ownHosts.push_back (bracketed (interface.address.substr (0, interface.address.find ('%'))));
    if (! settings.address.empty() && settings.address != "0.0.0.0" && settings.address != "::")
        ownHosts.push_back (bracketed (settings.address));

    WebServer::Settings serverSettings;
    // "::" and "0.0.0.0" are every interface; "::" takes IPv4 too, as a dual socket does.
    serverSettings.address = settings.address == "::" ? std::string() : settings.address;
    serverSettings.maxConnections = maxClients;
    serverSettings.maxMessageBytes = maxMessageBytes;
    serverSettings.textOnly = true;
    serverSettings.queueFrames = 256;
    if (! server.start (settings.port, serverSettings))
    {
        error = juce::String (server.getError());
        return false;
    }
    bay.addChangeListener (this);
    return true;
}

void BayWebService::stop()
{
    if (server.getPort() == 0)
        return;
    server.stop();
    bay.removeChangeListener (this);
    for (auto& [id, queue] : feeds)
        bay.stopMonitoring (id);
    feeds.clear();
    clients.clear();
    connections.clear();
    upgrading.clear();
    lastSent.clear();
    pending.clear();
    outbox.clear();
    // What was posted and has not run yet finds nothing to do.
    *alive = false;
    alive = std::make_shared<bool> (true);
    flushPosted = false;
}

juce::String BayWebService::describeAddress() const
{
    const auto address = settings.address.empty() ? std::string ("0.0.0.0") : settings.address;
    return juce::String (bracketed (address)) + ":" + juce::String (getPort());
}

juce::String BayWebService::getLink() const
{
    auto address = settings.address;
    // Every interface: the one another device is told to reach.
    if (address.empty() || address == "0.0.0.0" || address == "::")
    {
        const auto choice = ReachableAddress::forThisMachine();
        address = choice.shown.empty() ? "127.0.0.1" : choice.shown;
    }
    return "http://" + juce::String (bracketed (address)) + ":" + juce::String (getPort()) + "/?token="
         + juce::String (tokens.getEditToken());
}

void BayWebService::setPatchFile (const juce::File& file)
{
    settings.patchFile = file;
}

//==============================================================================
// The web server's thread.

bool BayWebService::isOwnHost (const std::string& hostHeader) const
{
    // "name:port", "[v6]:port", or "name" alone for port 80.
    std::string host = hostHeader, port;
    if (! host.empty() && host[0] == '[')
    {
        const auto close = host.find (']');
        if (close == std::string::npos)
            return false;
        port = close + 1 < host.size() && host[close + 1] == ':' ? host.substr (close + 2) : std::string();
        host = host.substr (0, close + 1);
    }
    else if (const auto colon = host.rfind (':'); colon != std::string::npos)
    {
        port = host.substr (colon + 1);
        host = host.substr (0, colon);
    }
    const auto listening = std::to_string (server.getPort());
    if (port.empty() ? listening != "80" : port != listening)
        return false;
    host = juce::String (host).toLowerCase().toStdString();
    return std::find (ownHosts.begin(), ownHosts.end(), host) != ownHosts.end();
}

WebTokens::Access BayWebService::accessOf (const WebServer::Request& request, bool& anyToken) const
{
    auto token = queryValue (request.query, "token");
    if (token.empty())
        token = cookieValue (request.cookie, "bay_token");
    anyToken = ! token.empty();
    return tokens.check (token);
}

WebServer::Response BayWebService::get (const WebServer::Request& request)
{
    // A name that is not the bay's own is another site's (DNS rebinding): it sees nothing.
    if (! isOwnHost (request.host))
        return refusal (403, "This address is not one of the patch bay's own.");
    bool anyToken = false;
    const auto access = accessOf (request, anyToken);
    const bool inQuery = ! queryValue (request.query, "token").empty();
    if (! anyToken)
        return refusal (401, "Open the link the patch bay printed (or showed in its window): it holds the token this page needs.");
    if (access == Access::none)
        return refusal (403, "This token is not the patch bay's.");
    if (inQuery)
    {
        // The token goes into a cookie the page's scripts cannot read, and out of the address bar.
        auto response = page (303, "text/plain", "");
        // Back to one of the bay's own paths, never to what the request spelled out.
        const bool ownPath = WebPage::find (request.path) != nullptr || request.path == "/patch.xml";
        response.headers.emplace_back ("Location", ownPath ? request.path : std::string ("/"));
        const auto token = queryValue (request.query, "token");
        response.headers.emplace_back ("Set-Cookie", "bay_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
        return response;
    }
    if (request.path == "/patch.xml")
    {
        const auto connection = request.connection;
        postToOwner ([this, connection] { answerPatchFile (connection); });
        WebServer::Response later;
        later.deferred = true;
        return later;
    }
    if (const auto* file = WebPage::find (request.path))
        return page (200, std::string (file->contentType), std::string (file->body));
    return refusal (404, "There is nothing here.");
}

int BayWebService::upgrade (const WebServer::Request& request)
{
    if (request.path != "/ws")
        return 404;
    // Cross-site WebSocket hijacking and DNS rebinding: only the bay's own page, at one of the
    // bay's own names, may connect.
    if (! isOwnHost (request.host) || request.origin != "http://" + request.host)
        return 403;
    bool anyToken = false;
    const auto access = accessOf (request, anyToken);
    if (! anyToken)
        return 401;
    if (access == Access::none)
        return 403;
    upgrading[request.connection] = access;
    return 0;
}

void BayWebService::opened (WebServer::ConnectionId connection)
{
    const auto found = upgrading.find (connection);
    if (found == upgrading.end())
    {
        // Never let through unchecked.
        server.close (connection, 1008, "not allowed");
        return;
    }
    const auto access = found->second;
    upgrading.erase (found);
    connections[connection] = { access, false };
    postToOwner ([this, connection, access] { clientOpened (connection, access); });
}

void BayWebService::closed (WebServer::ConnectionId connection)
{
    upgrading.erase (connection);
    if (connections.erase (connection) > 0)
        postToOwner ([this, connection] { clientClosed (connection); });
}

void BayWebService::replyNow (WebServer::ConnectionId connection, const Json& ref, int status, const std::string& error)
{
    auto answer = reply (ref, false);
    answer["status"] = status;
    answer["error"] = error;
    server.sendText (connection, answer.dump());
}

void BayWebService::textReceived (WebServer::ConnectionId connection, std::string_view text)
{
    const auto found = connections.find (connection);
    if (found == connections.end())
        return;
    const auto request = Json::parse (text.begin(), text.end(), nullptr, false);
    if (request.is_discarded())
        return replyNow (connection, nullptr, 400, "The message is not JSON.");
    if (! request.is_object())
        return replyNow (connection, nullptr, 400, "A request is a JSON object with an \"op\".");
    Json ref = request.contains ("ref") ? request["ref"] : Json (nullptr);
    if (! ref.is_null() && ! ref.is_number_integer())
        return replyNow (connection, nullptr, 400, "\"ref\" must be a whole number.");
    if (! request.contains ("op") || ! request["op"].is_string())
        return replyNow (connection, ref, 400, "A request needs an \"op\".");
    const auto& op = request["op"].get_ref<const std::string&>();
    if (operations().count (op) == 0)
        return replyNow (connection, ref, 400, "There is no operation \"" + op + "\".");
    // Checked here, whatever the page does: a page without the edit token changes nothing.
    if (op != "monitor" && found->second.access != Access::edit)
        return replyNow (connection, ref, 403, viewOnlyRefusal);
    postToOwner ([this, connection, request] { run (connection, request); });
}

void BayWebService::woken()
{
    std::vector<Outgoing> taken;
    {
        const std::lock_guard<std::mutex> lock (outboxLock);
        taken.swap (outbox);
    }
    for (auto& outgoing : taken)
    {
        switch (outgoing.kind)
        {
            case Outgoing::Kind::response:
                server.respond (outgoing.to, std::move (outgoing.response));
                break;
            case Outgoing::Kind::broadcast:
                for (auto& [connection, state] : connections)
                    if (state.ready)
                        server.sendText (connection, outgoing.text, outgoing.mergeKey);
                break;
            case Outgoing::Kind::first:
                if (auto found = connections.find (outgoing.to); found != connections.end())
                {
                    server.sendText (outgoing.to, std::move (outgoing.text));
                    found->second.ready = true;
                }
                break;
            case Outgoing::Kind::frame:
                if (connections.count (outgoing.to) > 0)
                    server.sendText (outgoing.to, std::move (outgoing.text), outgoing.mergeKey);
                break;
        }
    }
}

std::string BayWebService::merge (std::uint32_t key, std::string older, std::string newer)
{
    auto a = Json::parse (older, nullptr, false);
    const auto b = Json::parse (newer, nullptr, false);
    if (! a.is_object() || ! b.is_object())
        return newer;
    if (key == ratesKey)
    {
        // Each id's newest numbers; an id only the older one had keeps its numbers.
        for (const char* part : { "listens", "sends", "wires" })
            if (b.contains (part))
                for (const auto& [id, numbers] : b[part].items())
                    a[part][id] = numbers;
        return a.dump();
    }
    // A monitor's lines: all of them, up to the newest thousand.
    auto& lines = a["lines"];
    for (const auto& line : b["lines"])
        lines.push_back (line);
    if (lines.size() > maxMonitorLines)
        lines.erase (lines.begin(), lines.begin() + static_cast<std::ptrdiff_t> (lines.size() - maxMonitorLines));
    return a.dump();
}

void BayWebService::postToOwner (std::function<void()> work)
{
    post ([weak = std::weak_ptr<bool> (alive), work = std::move (work)]
    {
        if (const auto stillAlive = weak.lock(); stillAlive != nullptr && *stillAlive)
            work();
    });
}

//==============================================================================
// The owning thread.

void BayWebService::send (Outgoing outgoing)
{
    {
        const std::lock_guard<std::mutex> lock (outboxLock);
        outbox.push_back (std::move (outgoing));
    }
    server.wake();
}

void BayWebService::patchBayChanged (PatchBay::Id changed)
{
    // A monitored box that is gone took its queue with it.
    if (const auto feed = feeds.find (changed); feed != feeds.end() && bay.getListenPort (changed) == nullptr)
    {
        feeds.erase (feed);
        for (auto& [connection, client] : clients)
            client.monitors.erase (changed);
    }
    if (clients.empty())
        return;
    pending.insert (changed);
    if (! flushPosted)
    {
        flushPosted = true;
        auto stillAlive = alive;
        post ([this, stillAlive]
        {
            if (! *stillAlive)
                return;
            flushPosted = false;
            flush (false);
        });
    }
}

void BayWebService::flush (bool everything)
{
    if (clients.empty())
    {
        pending.clear();
        return;
    }
    std::set<PatchBay::Id> ids;
    ids.swap (pending);
    if (everything)
    {
        for (const auto& [id, text] : lastSent)
            ids.insert (id);
        for (const auto id : bay.getListenPortIds())
        {
            ids.insert (id);
            for (const auto wire : bay.getListenPort (id)->wires)
                ids.insert (wire);
        }
        for (const auto id : bay.getSendPortIds())
            ids.insert (id);
    }
    Json listens = Json::array(), sends = Json::array(), wires = Json::array(), removed = Json::array();
    for (const auto id : ids)
    {
        auto described = BayState::describe (bay, id);
        if (described.is_null())
        {
            if (lastSent.erase (id) > 0)
                removed.push_back (id);
            continue;
        }
        auto text = described.dump();
        auto& last = lastSent[id];
        if (last == text)
            continue;
        last = std::move (text);
        (bay.getListenPort (id) != nullptr ? listens : bay.getSendPort (id) != nullptr ? sends : wires)
            .push_back (std::move (described));
    }
    Json message = { { "type", "changed" }, { "listens", listens }, { "sends", sends }, { "wires", wires }, { "removed", removed } };
    bool any = ! listens.empty() || ! sends.empty() || ! wires.empty() || ! removed.empty();
    // The folder is looked at once a second, and after a change: a recording started or stopped
    // here is one.
    if ((everything && ++ticksSinceListing >= 10) || any)
    {
        ticksSinceListing = 0;
        auto recordings = listRecordings();
        if (auto text = recordings.dump(); text != lastRecordings)
        {
            lastRecordings = std::move (text);
            message["recordings"] = recordings;
            any = true;
        }
    }
    if (any)
        send ({ Outgoing::Kind::broadcast, nullptr, message.dump(), 0, {} });
}

BayWebService::Json BayWebService::listRecordings() const
{
    Json list = Json::array();
    if (! settings.recordingsFolder.isDirectory())
        return list;
    auto files = settings.recordingsFolder.findChildFiles (juce::File::findFiles, false, "*.pcap");
    files.sort();
    for (const auto& file : files)
        if (isRecordingName (file.getFileName().toStdString()))
            list.push_back ({ { "name", file.getFileName().toStdString() }, { "bytes", file.getSize() } });
    return list;
}

void BayWebService::clientOpened (WebServer::ConnectionId connection, WebTokens::Access access)
{
    // Those connected already hear of everything up to now first; the newcomer's state is now.
    flush (true);
    clients[connection].access = access;
    auto state = BayState::describeAll (bay);
    for (const char* part : { "listens", "sends", "wires" })
        for (const auto& item : state[part])
            lastSent[item["id"].get<PatchBay::Id>()] = item.dump();
    state["type"] = "state";
    state["recordings"] = listRecordings();
    lastRecordings = state["recordings"].dump();
    state["patchFile"] = settings.patchFile == juce::File() ? Json (nullptr) : Json (settings.patchFile.getFileName().toStdString());
    const Json hello = { { "type", "hello" }, { "access", access == Access::edit ? "edit" : "view" }, { "version", protocolVersion } };
    send ({ Outgoing::Kind::frame, connection, hello.dump(), 0, {} });
    send ({ Outgoing::Kind::first, connection, state.dump(), 0, {} });
    // Every rate again at the next tick, for the newcomer.
    for (auto& [id, count] : counts)
    {
        count.rate = -1.0;
        count.troubleSent = ~std::uint64_t (0);
    }
    if (clients.size() == 1)
        lastTick = secondsNow();
}

void BayWebService::clientClosed (WebServer::ConnectionId connection)
{
    const auto found = clients.find (connection);
    if (found == clients.end())
        return;
    while (! found->second.monitors.empty())
        stopMonitor (found->second, found->second.monitors.begin()->first);
    clients.erase (found);
    if (clients.empty())
    {
        lastSent.clear();
        counts.clear();
    }
}

void BayWebService::tick()
{
    if (clients.empty())
        return;
    flush (true);
    sendRates();
    sendMonitors();
}

void BayWebService::sendRates()
{
    const double now = secondsNow();
    const double seconds = std::max (1.0e-3, now - lastTick);
    lastTick = now;
    Json listens = Json::object(), sends = Json::object(), wires = Json::object();
    const auto update = [&] (PatchBay::Id id, std::uint64_t moved, std::uint64_t trouble, Json& part, const char* rateName,
                             const char* troubleName)
    {
        auto [found, fresh] = counts.try_emplace (id);
        auto& count = found->second;
        const auto delta = fresh ? 0 : moved - std::min (moved, count.moved);
        count.moved = moved;
        const double rate = std::round (static_cast<double> (delta) / seconds * 10.0) / 10.0;
        if (rate == count.rate && trouble == count.troubleSent)
            return;
        count.rate = rate;
        count.troubleSent = trouble;
        part[std::to_string (id)] = { { rateName, rate }, { troubleName, trouble } };
    };
    std::set<PatchBay::Id> present;
    for (const auto id : bay.getListenPortIds())
    {
        present.insert (id);
        update (id, bay.getReceived (id), bay.getStale (id), listens, "in", "stale");
        for (const auto wire : bay.getListenPort (id)->wires)
        {
            present.insert (wire);
            const auto traffic = bay.getWireTraffic (wire);
            update (wire, traffic.sent, traffic.filtered, wires, "out", "filtered");
        }
    }
    for (const auto id : bay.getSendPortIds())
    {
        present.insert (id);
        const auto traffic = bay.getSendTraffic (id);
        update (id, traffic.sent, traffic.failed, sends, "out", "failed");
    }
    for (auto i = counts.begin(); i != counts.end();)
        i = present.count (i->first) > 0 ? std::next (i) : counts.erase (i);
    if (listens.empty() && sends.empty() && wires.empty())
        return;
    const Json message = { { "type", "rates" }, { "listens", listens }, { "sends", sends }, { "wires", wires } };
    send ({ Outgoing::Kind::broadcast, nullptr, message.dump(), ratesKey, {} });
}

void BayWebService::sendMonitors()
{
    if (feeds.empty())
        return;
    MonitorQueue::Arrival arrival;
    std::vector<char> bytes, filtered (65536);
    for (const auto& [listen, queue] : feeds)
    {
        std::map<WebServer::ConnectionId, Json> lines;
        while (queue->pop (arrival, bytes))
            for (auto& [connection, client] : clients)
            {
                const auto watch = client.monitors.find (listen);
                if (watch == client.monitors.end())
                    continue;
                const char* data = bytes.data();
                int length = static_cast<int> (bytes.size());
                if (watch->second.filter != nullptr)
                {
                    int kept = 0;
                    const auto outcome = watch->second.filter->apply (data, length, filtered.data(), static_cast<int> (filtered.size()), kept);
                    if (outcome == OSC::PacketFilter::Outcome::held)
                        continue;
                    if (outcome == OSC::PacketFilter::Outcome::changed)
                    {
                        data = filtered.data();
                        length = kept;
                    }
                }
                auto& list = lines[connection];
                list.push_back (MonitorFormat::describeArrival (arrival.milliseconds, arrival.getSender(), arrival.length).toStdString());
                for (const auto& line : MonitorFormat::describe (data, length))
                    list.push_back ("    " + line.toStdString());
            }
        for (auto& [connection, list] : lines)
        {
            if (list.size() > maxMonitorLines)
                list.erase (list.begin(), list.begin() + static_cast<std::ptrdiff_t> (list.size() - maxMonitorLines));
            const Json message = { { "type", "monitor" }, { "listen", listen }, { "lines", std::move (list) } };
            send ({ Outgoing::Kind::frame, connection, message.dump(), monitorKey (listen), {} });
        }
    }
}

void BayWebService::answerPatchFile (WebServer::ConnectionId connection)
{
    auto response = page (200, "application/xml; charset=utf-8", PatchFile::toXml (BayState::snapshot (bay)).toStdString());
    response.headers.emplace_back ("Content-Disposition", "attachment; filename=\"patch.vardenpatch\"");
    Outgoing outgoing;
    outgoing.kind = Outgoing::Kind::response;
    outgoing.to = connection;
    outgoing.response = std::move (response);
    send (std::move (outgoing));
}

void BayWebService::run (WebServer::ConnectionId connection, const Json& request)
{
    const auto client = clients.find (connection);
    if (client == clients.end())
        return;
    const auto& op = request["op"].get_ref<const std::string&>();
    const Json ref = request.contains ("ref") ? request["ref"] : Json (nullptr);
    Reply result;
    // Checked again on this side of the threads: the engine changes only for an edit token.
    if (op != "monitor" && client->second.access != Access::edit)
        result = { 403, viewOnlyRefusal };
    else
    {
        try
        {
            result = perform (connection, op, request);
        }
        catch (const BadField& bad)
        {
            result = { 400, bad.message };
        }
        catch (const Json::exception& bad)
        {
            result = { 400, std::string ("The request is not one: ") + bad.what() };
        }
    }
    // The change first, then the answer: a client told "done" already sees what it did.
    flush (false);
    auto answer = reply (ref, result.status == 0);
    if (result.status != 0)
    {
        answer["status"] = result.status;
        answer["error"] = result.error;
    }
    else if (result.id != PatchBay::noId)
        answer["id"] = result.id;
    if (! result.warning.empty())
        answer["warning"] = result.warning;
    send ({ Outgoing::Kind::frame, connection, answer.dump(), 0, {} });
}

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
    };
    return table;
}

BayWebService::Reply BayWebService::perform (WebServer::ConnectionId connection, const std::string& op, const Json& request)
{
    const auto found = operations().find (op);
    if (found == operations().end())
        return { 400, "There is no operation \"" + op + "\"." };
    return (this->*found->second) (connection, request);
}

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
        const auto transport = kind == BoxKinds::tcp ? PatchBay::Transport::tcp : PatchBay::Transport::udp;
        const auto id = bay.addListenPort (name, *number, transport, framing);
        if (id == PatchBay::noId)
            return { 409, "This port is already in use." };
        if (kind != BoxKinds::udp && kind != BoxKinds::tcp)
            bay.setListenBoxKind (id, kind, framing);
        return { 0, {}, bay.describeListenError (id).toStdString(), id };
    }
    const auto address = utf8 (stringField (request, "address", "127.0.0.1")).trim();
    const auto id = bay.addSendPort (name, address.isEmpty() ? juce::String ("127.0.0.1") : address, *number);
    if (kind != BoxKinds::udp && ! bay.setSendBoxKind (id, kind, framing))
        return { 0, {}, "No socket to send with: " + std::string (std::strerror (bay.getLastError())) + ".", id };
    return { 0, {}, {}, id };
}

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
        if (BoxKinds::findListenKind (kind) == nullptr)
            return { 400, "There is no kind of box \"" + kind.toStdString() + "\"." };
        // As the Patcher's transport menu does: a group is a UDP box's alone.
        if (kind != BoxKinds::udp && port->group.isNotEmpty())
            bay.setListenGroup (id, {});
        const bool listening = kind == BoxKinds::udp || kind == BoxKinds::tcp
                                   ? bay.setListenTransport (id, kind == BoxKinds::tcp ? PatchBay::Transport::tcp : PatchBay::Transport::udp, framing)
                                   : bay.setListenBoxKind (id, kind, framing);
        return { 0, {}, listening ? std::string() : bay.describeListenError (id).toStdString() };
    }
    if (bay.getSendPort (id) != nullptr)
    {
        if (BoxKinds::findSendKind (kind) == nullptr)
            return { 400, "There is no kind of box \"" + kind.toStdString() + "\"." };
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
    if (port->transport != PatchBay::Transport::udp && group.trim().isNotEmpty())
        return { 400, "Only a UDP port can join a multicast group." };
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
    const auto& ttl = field (request, "ttl");
    const auto interfaceName = utf8 (stringField (request, "interface", ""));
    if (! ttl.is_number_integer() || ttl.get<std::int64_t>() < 0 || ttl.get<std::int64_t>() > 255)
        return { 400, "Send port \"" + port->name.toStdString() + "\": \"" + ttl.dump()
                          + "\" is not a TTL. A TTL is a whole number from 0 to 255: the hops a multicast datagram may make "
                            "(0 keeps it on this machine, 1 on the local network)." };
    const auto warning = bay.setSendMulticast (id, ttl.get<int>(), interfaceName.trim());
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
    WireFilter::Route route;
    for (const auto& pattern : patterns)
    {
        if (! pattern.is_string())
            throw BadField { "\"patterns\" must be a list of address patterns." };
        route.patterns.addArray (WireFilter::splitPatterns (utf8 (pattern.get<std::string>())));
    }
    route.rewriteFrom = utf8 (stringField (request, "rewriteFrom", ""));
    route.rewriteTo = utf8 (stringField (request, "rewriteTo", ""));
    // The wire keeps its maps: a page edits the patterns and the rewrite only.
    route.maps = wire->route.maps;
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

BayWebService::Reply BayWebService::monitorOp (WebServer::ConnectionId connection, const Json& request)
{
    const auto id = idField (request);
    return monitor (connection, id, boolField (request, "on"), stringField (request, "pattern", ""));
}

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
    for (const auto c : port->name)
        stem << (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128 ? juce::String::charToString (c) : juce::String ("-"));
    stem = stem.trimCharactersAtStart ("-").trimCharactersAtEnd ("-").substring (0, 40);
    if (stem.isEmpty())
        stem = "port-" + juce::String (port->boundPort);
    stem << juce::Time::getCurrentTime().formatted ("-%Y-%m-%d-%H%M%S");
    juce::String error;
    for (int attempt = 1; attempt < 100; ++attempt)
    {
        const auto file = settings.recordingsFolder.getChildFile (stem + (attempt > 1 ? "-" + juce::String (attempt) : "") + ".pcap");
        if (file.exists())
            continue;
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
    if (! isRecordingName (name) || settings.recordingsFolder == juce::File() || ! file.existsAsFile())
        return { 404, "There is no recording \"" + name + "\"." };
    CaptureReplayer::Settings replaySettings;
    replaySettings.file = file;
    juce::String error, warning;
    const auto id = bay.addReplaySource (utf8 (name), replaySettings, error, warning);
    if (id == PatchBay::noId)
        return { 400, error.toStdString() };
    return { 0, {}, warning.toStdString(), id };
}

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
    patch.folder = settings.recordingsFolder;

    // The patch replaces the one running; refused, the old one comes back as it was.
    const auto old = BayState::snapshot (bay);
    const auto clear = [this]
    {
        while (! bay.getListenPortIds().empty())
            bay.removeListenPort (bay.getListenPortIds().front());
        while (! bay.getSendPortIds().empty())
            bay.removeSendPort (bay.getSendPortIds().front());
    };
    clear();
    PatchLoader::Added added;
    if (! PatchLoader::add (patch, bay, added, error))
    {
        clear();
        PatchLoader::Added restored;
        juce::String ignored;
        PatchLoader::add (old, bay, restored, ignored);
        return { 400, error.toStdString() };
    }
    return { 0, {}, added.warnings.joinIntoString (" ").toStdString() };
}

BayWebService::Reply BayWebService::monitor (WebServer::ConnectionId connection, PatchBay::Id listen, bool on,
                                             const std::string& pattern)
{
    auto& client = clients[connection];
    if (! on)
    {
        stopMonitor (client, listen);
        return {};
    }
    if (bay.getListenPort (listen) == nullptr)
        return { 404, "There is no box " + std::to_string (listen) + "." };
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
    client.monitors[listen] = std::move (watch);
    return {};
}

void BayWebService::stopMonitor (Client& client, PatchBay::Id listen)
{
    if (client.monitors.erase (listen) == 0)
        return;
    for (const auto& [connection, other] : clients)
        if (other.monitors.count (listen) > 0)
            return;
    // No page shows it: it costs nothing again.
    if (feeds.erase (listen) > 0)
        bay.stopMonitoring (listen);
}
