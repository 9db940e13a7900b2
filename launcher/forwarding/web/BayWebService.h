#pragma once

#include "forwarding/PatchBay.h"
#include "forwarding/web/WebTokens.h"

#include "network/WebServer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace OSC { class PacketFilter; }

/** The patch bay in a browser: the bay's own page and a WebSocket at /ws over which pages and
    scripts see every box and wire, their changes as they happen (whoever made them), their rates,
    and change the patch through the engine's own operations with the Patcher's own refusals.

    Only those who may: every HTTP request, every WebSocket upgrade and every edit is checked
    here against the tokens (WebTokens), never in the page; a WebSocket's Origin must be the
    page's own and its Host one of the bay's own names or addresses.

    Threads: the web server serves on a thread of its own and only exchanges messages with the
    engine: what a client asks is posted to the engine's owning thread (with post), and what
    goes out is handed back under a lock. Every public function belongs to the owning thread. */
class BayWebService : private WebServer::Handler, private PatchBay::ChangeListener
{
public:
    using Json = nlohmann::json;
    /** Runs a function on the bay's owning thread soon; called from the web server's thread. */
    using Post = std::function<void (std::function<void()>)>;

    struct Settings
    {
        std::string address = "127.0.0.1";  // numeric; "0.0.0.0" or "::" for every interface
        std::uint16_t port = 0;              // 0: any free one
        juce::File recordingsFolder;         // where "record" writes and "replay" reads
        juce::File patchFile;                // what "save" writes; none: save is refused
    };

    static constexpr std::size_t maxClients = 32;
    static constexpr std::size_t maxMessageBytes = 64 * 1024;
    static constexpr int protocolVersion = 1;
    /** The view-only client's refusal. */
    static constexpr const char* viewOnlyRefusal = "This page may watch the patch bay but not change it.";

    BayWebService (PatchBay& bay, const WebTokens& tokens, Post post);
    ~BayWebService() override;

    /** Listens; false with a message for the user when the address or port cannot be had. */
    bool start (const Settings& settings, juce::String& error);
    void stop();
    std::uint16_t getPort() const { return server.getPort(); }
    /** The address asked to listen on: "127.0.0.1", "0.0.0.0", "::" or one interface's. */
    const std::string& getListenAddress() const { return settings.address; }
    const WebTokens& getTokens() const { return tokens; }

    /** "ADDRESS:PORT" as listened on, an IPv6 address in brackets. */
    juce::String describeAddress() const;
    /** The link a browser opens: http://ADDRESS:PORT/?token=TOKEN, with the address another
        device reaches when the bay listens on every interface. */
    juce::String getLink() const;

    /** Whether tick() wants calling about every 100 ms: while any client is connected. */
    bool wantsTicks() const { return ! clients.empty(); }
    /** Sends the rates, the monitors' lines, and what changed without an operation (a
        connection up, a client count). */
    void tick();

    /** The file "save" writes and whose name the page shows. */
    void setPatchFile (const juce::File& file);

    /** The clients connected now, as this thread knows them. */
    std::size_t getClientCount() const { return clients.size(); }

private:
public:
    struct Reply
    {
        Reply (int status_ = 0, std::string error_ = {}, std::string warning_ = {}, PatchBay::Id id_ = PatchBay::noId)
            : status (status_), error (std::move (error_)), warning (std::move (warning_)), id (id_) {}

        int status = 0;  // 0: done; else an HTTP status: 400 refused, 403 not allowed, 404 no such thing, 409 taken
        std::string error;
        std::string warning;  // done, with something the user should know (a port not listening)
        PatchBay::Id id = PatchBay::noId;
    };

private:
    struct MonitorWatch
    {
        std::unique_ptr<OSC::PacketFilter> filter;
    };
    struct Client
    {
        WebTokens::Access access = WebTokens::Access::none;
        std::map<PatchBay::Id, MonitorWatch> monitors;
    };
    struct Outgoing
    {
        enum class Kind { frame, broadcast, first, response };
        Kind kind = Kind::frame;
        WebServer::ConnectionId to = nullptr;
        std::string text;
        std::uint32_t mergeKey = 0;
        WebServer::Response response;
    };

    // WebServer::Handler, on the web server's thread.
    WebServer::Response get (const WebServer::Request& request) override;
    WebServer::Response posted (const WebServer::Request& request) override;
    int upgrade (const WebServer::Request& request) override;
    void opened (WebServer::ConnectionId connection) override;
    void textReceived (WebServer::ConnectionId connection, std::string_view text) override;
    void closed (WebServer::ConnectionId connection) override;
    void woken() override;
    std::string merge (std::uint32_t key, std::string older, std::string newer) override;

    WebTokens::Access accessOf (const WebServer::Request& request, bool& anyToken) const;
    bool isOwnHost (const std::string& host);
    void findOwnHosts();
    /** What a request is refused for before it reaches the engine, as its reply; null when
        it may go on, with the request parsed. A monitor needs a WebSocket to stream over. */
    Json screen (std::string_view text, WebTokens::Access access, bool overWebSocket, Json& request);
    void postToOwner (std::function<void()> work);

    // PatchBay::ChangeListener, and the rest on the owning thread.
    void patchBayChanged (PatchBay::Id changed) override;
    void clientOpened (WebServer::ConnectionId connection, WebTokens::Access access);
    void clientClosed (WebServer::ConnectionId connection);
    void run (WebServer::ConnectionId connection, const Json& request);
    /** Performs a screened request for a client of this access (a POST's: no connection), and
        gives its reply. */
    Json performScreened (WebServer::ConnectionId connection, WebTokens::Access access, const Json& request);
    Reply perform (WebServer::ConnectionId connection, const std::string& op, const Json& request);
    // The operations, one each, by the names clients give them.
    using Operation = Reply (BayWebService::*) (WebServer::ConnectionId, const Json&);
    static const std::map<std::string, Operation>& operations();
    Reply addBox (WebServer::ConnectionId, const Json&);
    Reply removeBox (WebServer::ConnectionId, const Json&);
    Reply renameBox (WebServer::ConnectionId, const Json&);
    Reply setPort (WebServer::ConnectionId, const Json&);
    Reply setAddress (WebServer::ConnectionId, const Json&);
    Reply setKind (WebServer::ConnectionId, const Json&);
    Reply setGroup (WebServer::ConnectionId, const Json&);
    Reply setMulticast (WebServer::ConnectionId, const Json&);
    Reply addWire (WebServer::ConnectionId, const Json&);
    Reply removeWire (WebServer::ConnectionId, const Json&);
    Reply setRoute (WebServer::ConnectionId, const Json&);
    Reply setMuted (WebServer::ConnectionId, const Json&);
    Reply recordOp (WebServer::ConnectionId, const Json&);
    Reply stopRecording (WebServer::ConnectionId, const Json&);
    Reply replayOp (WebServer::ConnectionId, const Json&);
    Reply save (WebServer::ConnectionId, const Json&);
    Reply openOp (WebServer::ConnectionId, const Json&);
    Reply monitorOp (WebServer::ConnectionId, const Json&);
    Reply sendCurrentState (WebServer::ConnectionId, const Json&);
    Reply setStateOnConnect (WebServer::ConnectionId, const Json&);
    Reply openPatch (const std::string& xml);
    Reply record (PatchBay::Id listen);
    Reply replay (const std::string& name);
    Reply monitor (WebServer::ConnectionId connection, PatchBay::Id listen, bool on, const std::string& pattern);
    void stopMonitor (Client& client, PatchBay::Id listen);
    Json listRecordings() const;
    void flush (bool everything);
    void sendRates();
    /** Each box's and wire's count of what it moved and of its trouble (stale, failed,
        filtered), with the names the rates message gives them. */
    void forEachCount (const std::function<void (PatchBay::Id, std::uint64_t moved, std::uint64_t trouble, const char* part,
                                                 const char* rateName, const char* troubleName)>& visit) const;
    /** A rates message with every number as the clients were last sent it; null when none
        has been sent yet. */
    Json ratesAsSent() const;
    void sendMonitors();
    void answerPatchFile (WebServer::ConnectionId connection);
    void send (Outgoing outgoing);

    PatchBay& bay;
    const WebTokens& tokens;
    Post post;
    Settings settings;
    WebServer server { *this };
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    // The web server's thread.
    std::map<WebServer::ConnectionId, WebTokens::Access> upgrading;
    struct Connection
    {
        WebTokens::Access access = WebTokens::Access::none;
        bool ready = false;  // has its state: changes go to it from now on
    };
    std::map<WebServer::ConnectionId, Connection> connections;
    std::vector<std::string> ownHosts;  // the names and addresses without port
    std::chrono::steady_clock::time_point hostsFound;

    // Between the threads.
    std::mutex outboxLock;
    std::vector<Outgoing> outbox;

    // The owning thread.
    std::map<WebServer::ConnectionId, Client> clients;
    std::map<PatchBay::Id, std::string> lastSent;   // each box and wire as the clients have it
    std::set<PatchBay::Id> pending;                 // changed since the last flush
    bool flushPosted = false;
    std::string lastRecordings;
    int ticksSinceListing = 0;
    std::map<PatchBay::Id, MonitorQueue*> feeds;    // listen boxes a client monitors
    struct Taken
    {
        MonitorQueue::Arrival arrival;
        std::vector<char> bytes;
    };
    std::vector<Taken> monitorRing;                 // the newest datagrams of a monitor's turn
    struct Counts
    {
        std::uint64_t moved = 0;  // received, or sent
        double rate = -1.0;       // as last sent; -1: not yet
        std::uint64_t trouble = 0;
        std::uint64_t troubleSent = ~std::uint64_t (0);
    };
    std::map<PatchBay::Id, Counts> counts;
    double lastTick = 0.0;
};
