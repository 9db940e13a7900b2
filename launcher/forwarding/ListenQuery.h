#pragma once

#include "forwarding/engine/AddressState.h"

#include "network/WebServer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

/** A listen box described by OSCQuery: the tree of the addresses learned from the traffic that
    reached it (its AddressState), each a method with TYPE the type tags it last came with and
    VALUE the values it last had; HOST_INFO with the box's name, its port and transport; and on
    a WebSocket to the same port, LISTEN and IGNORE of exact addresses, streamed as binary frames
    that each hold the address's last message as it came.

    Streaming looks at the listened addresses a hundred times a second while a WebSocket client
    listens to one (one thread for every server of the process wakes them), and sends the last
    message of each that had one come since it looked last (so a sender faster than that is
    streamed at that rate, with its newest values): to each client one frame a look, the message
    alone when only one came for it, else an OSC bundle (time tag "at once") of them, a further
    bundle past 16 KB.

    Each WebSocket client is told of every address learned after it connected, with a text frame
    {"COMMAND":"PATH_ADDED","DATA":"/the/address"}, in the order they came. The table itself is
    what waits to be told: a client keeps only how far along it it has been told, and at a look
    is given at most half its queue's worth, so a burst of new addresses holds no queue of its
    own and leaves room for the values. With no client connected, nothing wakes; with clients
    that listen to nothing, a look wakes the server only when the table has grown.

    Threads: start, stop and the setters belong to the owner; every request is answered on the
    web server's thread (one for every listen box's server), which reads the table under its own lock. The table must outlive the
    server: stop() before the listen box goes (PatchBay::watchListenRemoval). */
class ListenQuery : private WebServer::Handler
{
public:
    static constexpr int streamIntervalMilliseconds = 10;

    ListenQuery (const AddressState& state, std::string name);
    ~ListenQuery() override;

    /** Serves on port, 0 for any free one; false (reason in getError) when it cannot listen. */
    bool start (std::uint16_t httpPort = 0);
    void stop();
    std::uint16_t getHttpPort() const { return server.getPort(); }
    const std::string& getError() const { return server.getError(); }

    /** What HOST_INFO says of the box; any thread. */
    void setOsc (std::uint16_t port, bool tcp);
    void setName (std::string name);

    /** The tree of what state holds now, as OSCQuery's JSON. */
    static std::string describeTree (const AddressState& state);
    /** One message's TYPE (its type tags) and VALUE (one JSON value per tag, null where JSON has
        none), as JSON text of an object; empty when the message does not read as OSC. */
    static std::string describeMessage (const char* message, int length);

private:
    struct Client
    {
        std::map<std::string, std::uint32_t> listened;  // address -> its arrivals when last streamed
        int told = 0;  // the table's addresses, in the order they came, it knows of
    };

    WebServer::Response get (const WebServer::Request& request) override;
    void opened (WebServer::ConnectionId connection) override;
    void textReceived (WebServer::ConnectionId connection, std::string_view text) override;
    void closed (WebServer::ConnectionId connection) override;
    void woken() override;

    void updateListening();
    /** The ticker's question, any thread: is there something for this server to look at? */
    bool wantsLook() const;
    void announceAdded();

    const AddressState& state;
    std::atomic<std::uint16_t> oscPort { 0 };
    std::atomic<bool> oscTcp { false };
    mutable std::mutex nameLock;
    std::string name;

    std::map<WebServer::ConnectionId, Client> clients;  // the server's thread
    // The server's thread: every address a client listens to, with its arrivals when last
    // looked at; and what came since, copied out of the table at a look.
    std::map<std::string, std::uint32_t, std::less<>> watched;
    struct Fresh
    {
        const std::string* address;
        std::uint32_t arrivals;
        std::string bytes;
    };
    std::vector<Fresh> fresh;
    static constexpr std::size_t bundleHeader = 16;
    static constexpr std::size_t maxBundleBytes = 16384;
    std::string bundle;  // the server's thread: a look's messages for one client, reused

    std::vector<std::string> added;  // the server's thread: addresses being announced, reused

    class Ticker;
    bool ticking = false;  // the server's thread: whether the ticker looks at this server
    std::atomic<bool> listening { false };  // some client listens to some address
    std::atomic<int> leastTold { 0 };       // the fewest addresses a client has been told of
    std::atomic<bool> stopping { false };

    WebServer server;  // last: it stops before the rest goes
};
