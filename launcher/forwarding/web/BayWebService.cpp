/*
 * Serves the patch bay to web pages over HTTP and a WebSocket, and works across two threads. The
 * web server's callbacks check hosts, tokens and the form of requests, then hand the work over
 * with postToOwner; the owning thread runs it against the bay and puts answers and changes into
 * the outbox, which woken() empties back on the server's side. connections and upgrading belong to
 * the server's callbacks; clients, feeds, lastSent and counts belong to the owner. Only the outbox
 * has a lock. Each tick compares the bay with what was last sent and sends the differences.
 */
#include "forwarding/web/BayWebService.h"

#include "forwarding/MonitorFormat.h"
#include "forwarding/ReachableAddress.h"
#include "forwarding/web/BayRequests.h"
#include "forwarding/web/BayState.h"
#include "forwarding/web/WebPage.h"

#include "network/OscPacketFilter.h"

#include <chrono>
#include <cstring>
#include <unistd.h>

using namespace BayRequests;

namespace
{
    using Json = BayWebService::Json;
    using Access = WebTokens::Access;

    // Frames with a key may be merged while they wait for a slow client. Key 0 is for all the
    // others: merge() knows only rates and monitor lines.
    constexpr std::uint32_t ratesKey = 1;
    constexpr std::uint32_t monitorKeyBase = 0x80000000u;
    constexpr std::size_t maxMonitorLines = 1000;
    constexpr std::size_t monitorDatagrams = 250;
    // The shortest interval a rate is measured over.
    constexpr double minimumRateSeconds = 0.05;

    // Bit 31 is always set, so no monitor key can equal 0 or ratesKey. Box 5 gets 0x80000005.
    std::uint32_t monitorKey (PatchBay::Id listen) { return monitorKeyBase | static_cast<std::uint32_t> (listen & 0x7fffffff); }

    // A steady clock, so that setting the machine's time cannot distort a measured interval.
    double secondsNow()
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    BayWebService::Json reply (const Json& ref, bool ok)
    {
        return { { "type", "reply" }, { "ref", ref }, { "ok", ok } };
    }

    /** The value of name=... in a query ("a=1&token=..."), or empty. */
    std::string queryValue (const std::string& query, const std::string& name)
    {
        // In "a=1&token=x" the first part ends at 3 and does not match; the next starts at 4 and
        // gives "x". The "=" is part of the comparison, so "tokens=x" is not taken for "token".
        // Values are returned as written, without percent decoding.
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
            // Cookies are separated by "; ", so each part after the first starts with a space. A
            // part of nothing but spaces is emptied, as erase then runs to its end.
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
        return response;
    }

    // The text goes into the markup unescaped, so it must stay fixed wording and never hold
    // anything taken from a request.
    WebServer::Response refusal (int status, const std::string& text)
    {
        return page (status, "text/html; charset=utf-8",
                     "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Patch bay</title></head><body><p>" + text
                         + "</p></body></html>\n");
    }

    // An IPv6 address is told by its colon and needs brackets before a port can follow: "::1"
    // becomes "[::1]".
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
    // Makes start() usable for a restart with new settings.
    stop();
    settings = wanted;
    // Done before the server runs, because its callbacks read ownHosts from the first request on.
    findOwnHosts();

    WebServer::Settings serverSettings;
    // "::" and "0.0.0.0" are every interface; "::" takes IPv4 too, as a dual socket does.
    serverSettings.address = settings.address == "::" ? std::string() : settings.address;
    serverSettings.maxConnections = maxClients;
    serverSettings.maxMessageBytes = maxMessageBytes;
    serverSettings.textOnly = true;
    serverSettings.acceptPost = true;
    serverSettings.queueFrames = 256;
    // Every answer: nothing but the bay's own files runs in the page, nothing is taken for another
    // type than it says, nothing is kept by a cache or told to another site.
    serverSettings.headers = { { "Content-Security-Policy", "default-src 'self'" },
                               { "X-Content-Type-Options", "nosniff" },
                               { "Cache-Control", "no-store" },
                               { "Referrer-Policy", "no-referrer" } };
    if (! server.start (settings.port, serverSettings))
    {
        error = juce::String (server.getError());
        return false;
    }
    // Registered only once the server is up, so a failed start leaves no listener on the bay.
    bay.addChangeListener (this);
    return true;
}

void BayWebService::stop()
{
    // Port 0 means not running, so a second stop(), or the destructor after one, does nothing.
    if (server.getPort() == 0)
        return;
    // The server goes first, since the tables cleared below are also used by its callbacks.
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
    // Work posted before this point holds on to the old flag, now false; a later start gets a flag
    // of its own and cannot revive it.
    alive = std::make_shared<bool> (true);
    // The posted flush that would have reset this no longer runs. Left true, it would keep
    // patchBayChanged from ever posting another after a restart.
    flushPosted = false;
}

juce::String BayWebService::describeAddress() const
{
    const auto address = settings.address.empty() ? std::string ("0.0.0.0") : settings.address;
    return juce::String (bracketed (address)) + ":" + juce::String (getPort());
}

// The link carries the edit token, so whoever is given it can change the patch.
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

void BayWebService::findOwnHosts()
{
    // Names are kept in the form a Host header is compared in: lower case, with IPv6 addresses in
    // brackets.
    ownHosts = { "127.0.0.1", "[::1]", "localhost" };
    char name[256] = {};
    // One byte less than the buffer is offered, so the last zero always remains and a name cut
    // short is still terminated.
    if (gethostname (name, sizeof (name) - 1) == 0 && name[0] != '\0')
    {
        ownHosts.push_back (juce::String (name).toLowerCase().toStdString());
        ownHosts.push_back (juce::String (name).toLowerCase().toStdString() + ".local");
    }
    // A link-local address may come with its interface, as in "fe80::1%en0"; the part from "%" on
    // is dropped, leaving "[fe80::1]". Without a "%" the whole address is kept.
    for (const auto& interface : ReachableAddress::listInterfaces())
        ownHosts.push_back (bracketed (interface.address.substr (0, interface.address.find ('%'))));
    if (! settings.address.empty() && settings.address != "0.0.0.0" && settings.address != "::")
        ownHosts.push_back (bracketed (settings.address));
    hostsFound = std::chrono::steady_clock::now();
}

bool BayWebService::isOwnHost (const std::string& hostHeader)
{
    // "name:port", "[v6]:port", or "name" alone for port 80.
    std::string host = hostHeader, port;
    // "[::1]:8080" is split into "[::1]" and "8080", with the brackets kept to match ownHosts. An
    // opening bracket that is never closed is refused.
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
    // A browser leaves out the port only when it is 80. So "studio" alone is accepted if the
    // server listens on 80 and refused if it listens on 8080.
    if (port.empty() ? listening != "80" : port != listening)
        return false;
    host = juce::String (host).toLowerCase().toStdString();
    // Called a second time after findOwnHosts has rebuilt the list.
    const auto known = [&] { return std::find (ownHosts.begin(), ownHosts.end(), host) != ownHosts.end(); };
    if (known())
        return true;
    // An interface may have been given a new address since (a lease renewed, a cable plugged
    // in): looked at again, at most every few seconds.
    if (std::chrono::steady_clock::now() - hostsFound < std::chrono::seconds (5))
        return false;
    findOwnHosts();
    return known();
}

// A token in the query wins over the cookie, so opening a new link replaces the access an older
// cookie gave. anyToken lets callers tell a missing token (401) from a wrong one (403).
WebTokens::Access BayWebService::accessOf (const WebServer::Request& request, bool& anyToken) const
{
    auto token = queryValue (request.query, "token");
    if (token.empty())
        token = cookieValue (request.cookie, "bay_token");
    anyToken = ! token.empty();
    return tokens.check (token);
}

// The host is checked first, then the token, and only then the path, so a request without a token
// learns nothing about which paths exist.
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
        // Only a token that passed the check above reaches this header.
        response.headers.emplace_back ("Set-Cookie", "bay_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
        return response;
    }
    if (request.path == "/patch.xml")
    {
        // The request is only borrowed for this call, so the id is copied for the work that runs
        // later.
        const auto connection = request.connection;
        postToOwner ([this, connection] { answerPatchFile (connection); });
        WebServer::Response later;
        // Tells the server that the answer will follow; woken() gives it to respond() once
        // answerPatchFile has read the bay on its own thread.
        later.deferred = true;
        return later;
    }
    if (const auto* file = WebPage::find (request.path))
        return page (200, std::string (file->contentType), std::string (file->body));
    return refusal (404, "There is nothing here.");
}

// Returns 0 to accept the connection, or the HTTP status to refuse it with.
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
    // Kept until opened() picks it up, or closed() drops it if the connection never gets that far.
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
    // Not ready yet: broadcasts pass this connection by until its full state has been sent.
    connections[connection] = { access, false };
    postToOwner ([this, connection, access] { clientOpened (connection, access); });
}

void BayWebService::closed (WebServer::ConnectionId connection)
{
    upgrading.erase (connection);
    // Only a connection that opened() announced to the owner is reported as closed, so the two
    // calls come in pairs.
    if (connections.erase (connection) > 0)
        postToOwner ([this, connection] { clientClosed (connection); });
}

// Judges a request before it costs the owning thread anything. Returns null when it may run, with
// the parsed message left in request, or else the finished refusal to send back.
BayWebService::Json BayWebService::screen (std::string_view text, WebTokens::Access access, bool overWebSocket, Json& request)
{
    const auto refuse = [] (const Json& ref, int status, const std::string& error)
    {
        auto answer = reply (ref, false);
        answer["status"] = status;
        answer["error"] = error;
        return answer;
    };
    // The final false turns exceptions off: broken text gives a discarded value, which is tested
    // next.
    request = Json::parse (text.begin(), text.end(), nullptr, false);
    if (request.is_discarded())
        return refuse (nullptr, 400, "The message is not JSON.");
    if (! request.is_object())
        return refuse (nullptr, 400, "A request is a JSON object with an \"op\".");
    // The client's ref is sent back so it can match answers to requests. A ref that is not a whole
    // number is itself refused, with a null ref in the answer.
    Json ref = request.contains ("ref") ? request["ref"] : Json (nullptr);
    if (! ref.is_null() && ! ref.is_number_integer())
        return refuse (nullptr, 400, "\"ref\" must be a whole number.");
    if (! request.contains ("op") || ! request["op"].is_string())
        return refuse (ref, 400, "A request needs an \"op\".");
    const auto& op = request["op"].get_ref<const std::string&>();
    if (operations().count (op) == 0)
        return refuse (ref, 400, "There is no operation \"" + op + "\".");
    if (op == "monitor" && ! overWebSocket)
        return refuse (ref, 400, "A monitor streams over the WebSocket at /ws.");
    // Checked here, whatever the page does: a page without the edit token changes nothing.
    if (op != "monitor" && access != Access::edit)
        return refuse (ref, 403, viewOnlyRefusal);
    return nullptr;
}

void BayWebService::textReceived (WebServer::ConnectionId connection, std::string_view text)
{
    const auto found = connections.find (connection);
    if (found == connections.end())
        return;
    Json request;
    // A refusal is sent straight from here, so it can overtake the answers to earlier requests
    // still waiting on the owning thread; clients have to go by ref, not by order.
    if (const auto refused = screen (text, found->second.access, true, request); ! refused.is_null())
    {
        server.sendText (connection, refused.dump());
        return;
    }
    postToOwner ([this, connection, request] { run (connection, request); });
}

WebServer::Response BayWebService::posted (const WebServer::Request& request)
{
    const auto answer = [] (int status, const Json& body)
    {
        return page (status, "application/json", body.dump());
    };
    const auto refuse = [&] (int status, const std::string& error)
    {
        auto body = reply (nullptr, false);
        body["status"] = status;
        body["error"] = error;
        return answer (status, body);
    };
    if (request.path != "/edit")
        return refusal (405, "Edits are posted to /edit, or sent over the WebSocket at /ws.");
    // As for a WebSocket: the bay's own page, or a script that says it is, at one of the bay's
    // own names, with a token; and only JSON, which no other site's form can send.
    if (! isOwnHost (request.host) || request.origin != "http://" + request.host)
        return refuse (403, "Only the patch bay's own page may post edits.");
    bool anyToken = false;
    const auto access = accessOf (request, anyToken);
    if (! anyToken)
        return refuse (401, "An edit needs the patch bay's token.");
    if (access == Access::none)
        return refuse (403, "This token is not the patch bay's.");
    // Parameters are cut off first, so "application/json; charset=utf-8" counts as JSON.
    auto type = juce::String (request.contentType).upToFirstOccurrenceOf (";", false, false).trim().toLowerCase();
    if (type != "application/json")
        return refuse (415, "An edit is posted as application/json.");
    Json edit;
    if (const auto refused = screen (request.body, access, false, edit); ! refused.is_null())
        return answer (refused["status"].get<int>(), refused);
    const auto connection = request.connection;
    // Once posted, the edit is carried out even if the sender has hung up by then; only the answer
    // needs the connection.
    postToOwner ([this, connection, access, edit]
    {
        auto body = performScreened (nullptr, access, edit);
        Outgoing outgoing;
        outgoing.kind = Outgoing::Kind::response;
        outgoing.to = connection;
        // The reply's own status doubles as the HTTP status, and a successful edit is answered
        // with 200.
        outgoing.response = page (body["ok"].get<bool>() ? 200 : body["status"].get<int>(), "application/json", body.dump());
        send (std::move (outgoing));
    });
    WebServer::Response later;
    later.deferred = true;
    return later;
}

// Delivers the outbox in the order it was filled. That order is what makes a newcomer's state fit
// with the changes broadcast before and after it.
void BayWebService::woken()
{
    std::vector<Outgoing> taken;
    {
        // Only the swap happens under the lock, so the owning thread never waits for the sending.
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
            // A client that is not ready misses nothing: the state still queued for it was taken
            // after this change.
            case Outgoing::Kind::broadcast:
                for (auto& [connection, state] : connections)
                    if (state.ready)
                        server.sendText (connection, outgoing.text, outgoing.mergeKey);
                break;
            case Outgoing::Kind::first:
                if (auto found = connections.find (outgoing.to); found != connections.end())
                {
                    server.sendText (outgoing.to, std::move (outgoing.text));
                    // Set in the same step as the state is sent, so the next broadcast in the
                    // queue is the first this client gets.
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

// Folds two frames of one key into a single frame. If either is not a JSON object, the newer one
// stands alone.
std::string BayWebService::merge (std::uint32_t key, std::string older, std::string newer)
{
    auto a = Json::parse (older, nullptr, false);
    const auto b = Json::parse (newer, nullptr, false);
    if (! a.is_object() || ! b.is_object())
        return newer;
    // sendRates sends only numbers that moved, so dropping the older frame would lose values for
    // good. An older frame with box 5 and a newer one with box 7 give a frame with both; where
    // both have an id, the newer numbers win.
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
    // 700 waiting lines and 600 new ones make 1300, so the first 300 are dropped.
    if (lines.size() > maxMonitorLines)
        lines.erase (lines.begin(), lines.begin() + static_cast<std::ptrdiff_t> (lines.size() - maxMonitorLines));
    return a.dump();
}

// Runs the work on the owning thread, unless stop() has been called since. stop() runs on that
// thread too, so the flag cannot change halfway through the work.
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
    // Woken after the lock is released, so woken() can take the outbox at once.
    server.wake();
}

// Gathers changed ids and posts a single flush for them, so a burst of edits in one turn reaches
// the pages as one message.
void BayWebService::patchBayChanged (PatchBay::Id changed)
{
    // A monitored box that is gone took its queue with it.
    if (const auto feed = feeds.find (changed); feed != feeds.end() && bay.getListenPort (changed) == nullptr)
    {
        // Only the entries are dropped; stopMonitoring is not called, because there is no box left
        // to call it for.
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

// Sends the differences between the bay and what clients were last told. With everything set, all
// ids are compared, not just the pending ones, which also finds changes the bay announced to
// nobody.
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
        // Ids already sent are included so that things no longer in the bay are looked up once
        // more and reported as removed.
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
            // Something that came and went between two flushes was never sent, so its removal is
            // not mentioned either.
            if (lastSent.erase (id) > 0)
                removed.push_back (id);
            continue;
        }
        auto text = described.dump();
        auto& last = lastSent[id];
        // Compared as text: a value changed and changed back before the flush sends nothing.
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
    // The same test replay() applies, so a page is offered no name that it would then refuse.
    for (const auto& file : files)
        if (isRecordingName (file.getFileName().toStdString()))
            list.push_back ({ { "name", file.getFileName().toStdString() }, { "bytes", file.getSize() } });
    return list;
}

void BayWebService::clientOpened (WebServer::ConnectionId connection, WebTokens::Access access)
{
    // Those connected already hear of everything up to now first; the newcomer's state is now.
    flush (true);
    // Asked before the next line adds the newcomer.
    const bool firstClient = clients.empty();
    clients[connection].access = access;
    auto state = BayState::describeAll (bay);
    // Recorded as sent, so the next flush carries only what differs from this state.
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
    if (firstClient)
    {
        // The counting starts now: the first rates are measured over a whole tick, never a
        // zero for traffic that was flowing before anyone looked.
        forEachCount ([this] (PatchBay::Id id, std::uint64_t moved, std::uint64_t, const char*, const char*, const char*)
        {
            // A rate of -1 marks a number not sent yet, and the trouble count is set to a value no
            // real count reaches. Both differ from whatever is measured first, so the first
            // sendRates reports every id, idle ones included.
            counts[id] = Counts { moved, -1.0, 0, ~std::uint64_t (0) };
        });
        lastTick = secondsNow();
    }
    else if (auto rates = ratesAsSent(); ! rates.is_null())
    {
        // The numbers the others have, at once: the ticks after send only what moves.
        send ({ Outgoing::Kind::frame, connection, rates.dump(), ratesKey, {} });
    }
}

void BayWebService::clientClosed (WebServer::ConnectionId connection)
{
    const auto found = clients.find (connection);
    if (found == clients.end())
        return;
    // stopMonitor erases the entry it is given, so the first one is taken again until none is
    // left. The id is passed by value and outlives its entry.
    while (! found->second.monitors.empty())
        stopMonitor (found->second, found->second.monitors.begin()->first);
    clients.erase (found);
    if (clients.empty())
    {
        // With nobody left there is nothing to compare with; the next client starts from a full
        // state and fresh counts.
        lastSent.clear();
        counts.clear();
    }
}

void BayWebService::tick()
{
    if (clients.empty())
        return;
    // Boxes and wires go out before their numbers, so a page knows an id by the time its rate
    // arrives.
    flush (true);
    sendRates();
    sendMonitors();
}

// The one walk over all traffic counts, shared so that ids, parts and field names agree in every
// message. Both numbers are running totals; trouble means stale for a listen box, filtered for a
// wire and failed for a send box.
void BayWebService::forEachCount (const std::function<void (PatchBay::Id, std::uint64_t moved, std::uint64_t trouble, const char* part,
                                                        const char* rateName, const char* troubleName)>& visit) const
{
    for (const auto id : bay.getListenPortIds())
    {
        visit (id, bay.getReceived (id), bay.getStale (id), "listens", "in", "stale");
        for (const auto wire : bay.getListenPort (id)->wires)
        {
            const auto traffic = bay.getWireTraffic (wire);
            visit (wire, traffic.sent, traffic.filtered, "wires", "out", "filtered");
        }
    }
    for (const auto id : bay.getSendPortIds())
    {
        const auto traffic = bay.getSendTraffic (id);
        visit (id, traffic.sent, traffic.failed, "sends", "out", "failed");
    }
}

// Rebuilds a full rates message from what was last sent, without measuring anything, and gives
// null while no rate has been sent.
BayWebService::Json BayWebService::ratesAsSent() const
{
    Json message = { { "type", "rates" }, { "listens", Json::object() }, { "sends", Json::object() }, { "wires", Json::object() } };
    bool any = false;
    forEachCount ([&] (PatchBay::Id id, std::uint64_t, std::uint64_t, const char* part, const char* rateName, const char* troubleName)
    {
        const auto found = counts.find (id);
        if (found == counts.end() || found->second.rate < 0.0)
            return;
        message[part][std::to_string (id)] = { { rateName, found->second.rate }, { troubleName, found->second.troubleSent } };
        any = true;
    });
    return any ? message : Json();
}

void BayWebService::sendRates()
{
    const double now = secondsNow();
    // A tick that comes hard on the heels of the last (the first client's, in the same turn it
    // connected) would measure nothing: the next one measures the whole interval.
    if (now - lastTick < minimumRateSeconds)
        return;
    const double seconds = now - lastTick;
    lastTick = now;
    Json message = { { "type", "rates" }, { "listens", Json::object() }, { "sends", Json::object() }, { "wires", Json::object() } };
    bool any = false;
    std::set<PatchBay::Id> present;
    forEachCount ([&] (PatchBay::Id id, std::uint64_t moved, std::uint64_t trouble, const char* part, const char* rateName,
                       const char* troubleName)
    {
        present.insert (id);
        auto [found, fresh] = counts.try_emplace (id);
        auto& count = found->second;
        // An id seen for the first time counts as no movement, since its total may cover any
        // length of time. A total that fell, say from 500 to 20, gives 0, where a plain unsigned
        // subtraction would wrap to a huge number.
        const auto delta = fresh ? 0 : moved - std::min (moved, count.moved);
        count.moved = moved;
        // Rounded to one decimal: 7 packets in 0.103 seconds are 67.96 a second, sent as 68.0.
        // Rounding also keeps tiny variations from being sent as changes.
        const double rate = std::round (static_cast<double> (delta) / seconds * 10.0) / 10.0;
        if (rate == count.rate && trouble == count.troubleSent)
            return;
        count.rate = rate;
        count.troubleSent = trouble;
        message[part][std::to_string (id)] = { { rateName, rate }, { troubleName, trouble } };
        any = true;
    });
    // Drops the counts of boxes and wires that have gone.
    for (auto i = counts.begin(); i != counts.end();)
        i = present.count (i->first) > 0 ? std::next (i) : counts.erase (i);
    if (any)
        send ({ Outgoing::Kind::broadcast, nullptr, message.dump(), ratesKey, {} });
}

void BayWebService::sendMonitors()
{
    if (feeds.empty())
        return;
    // Only the newest datagrams are shown: a page takes at most maxMonitorLines lines a turn,
    // and what it would not show is never formatted.
    if (monitorRing.empty())
        monitorRing.resize (monitorDatagrams);
    // Large enough for the biggest UDP datagram.
    std::vector<char> filtered (65536);
    for (const auto& [listen, queue] : feeds)
    {
        std::size_t count = 0;
        // Empties the queue into a ring of 250, newer datagrams overwriting older ones. With 600
        // waiting, first below is 350 and the slots hold datagrams 350 to 599, the oldest of them
        // in slot 100.
        while (queue->pop (monitorRing[count % monitorDatagrams].arrival, monitorRing[count % monitorDatagrams].bytes))
            ++count;
        if (count == 0)
            continue;
        const auto first = count > monitorDatagrams ? count - monitorDatagrams : 0;
        // The queue can be read only once, so what was taken is formatted for each watching client
        // in turn, through that client's own filter.
        for (auto& [connection, client] : clients)
        {
            const auto watch = client.monitors.find (listen);
            if (watch == client.monitors.end())
                continue;
            Json lines = Json::array();
            for (auto i = first; i < count; ++i)
            {
                const auto& taken = monitorRing[i % monitorDatagrams];
                const char* data = taken.bytes.data();
                int length = static_cast<int> (taken.bytes.size());
                if (watch->second.filter != nullptr)
                {
                    int kept = 0;
                    const auto outcome = watch->second.filter->apply (data, length, filtered.data(), static_cast<int> (filtered.size()), kept);
                    if (outcome == OSC::PacketFilter::Outcome::held)
                        continue;
                    // The filter kept only part of the packet, so its rewritten bytes are shown.
                    // The arrival line still gives the length that came in.
                    if (outcome == OSC::PacketFilter::Outcome::changed)
                    {
                        data = filtered.data();
                        length = kept;
                    }
                }
                lines.push_back (MonitorFormat::describeArrival (taken.arrival.milliseconds, taken.arrival.getSender(),
                                                                 taken.arrival.length).toStdString());
                for (const auto& line : MonitorFormat::describe (data, length))
                    lines.push_back ("    " + line.toStdString());
            }
            if (lines.empty())
                continue;
            // One datagram can take many lines, so 250 of them may still exceed the limit; the
            // oldest lines go.
            if (lines.size() > maxMonitorLines)
                lines.erase (lines.begin(), lines.begin() + static_cast<std::ptrdiff_t> (lines.size() - maxMonitorLines));
            const Json message = { { "type", "monitor" }, { "listen", listen }, { "lines", std::move (lines) } };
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
    // The client may have left while the request waited; it is then dropped without being run.
    const auto client = clients.find (connection);
    if (client == clients.end())
        return;
    const auto answer = performScreened (connection, client->second.access, request);
    send ({ Outgoing::Kind::frame, connection, answer.dump(), 0, {} });
}

// Runs a request that screen() let through, for the WebSocket and for posted edits alike, and
// builds the answer.
BayWebService::Json BayWebService::performScreened (WebServer::ConnectionId connection, WebTokens::Access access, const Json& request)
{
    const auto& op = request["op"].get_ref<const std::string&>();
    const Json ref = request.contains ("ref") ? request["ref"] : Json (nullptr);
    Reply result;
    // Checked again on this side of the threads: the engine changes only for an edit token.
    if (op != "monitor" && access != Access::edit)
        result = { 403, viewOnlyRefusal };
    else
    {
        // The operations throw on fields of the wrong form or type. Caught here, that becomes a
        // 400 for one client and does not escape into the owning thread's loop.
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
    // A warning comes with a successful answer: the change was made, but something about it did
    // not work, such as a port that could not be opened.
    if (! result.warning.empty())
        answer["warning"] = result.warning;
    return answer;
}
