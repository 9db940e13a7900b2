#include "forwarding/ListenQuery.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>
#include <condition_variable>
#include <pthread.h>
#include <thread>
#include <vector>

using Json = nlohmann::json;

namespace
{
    /** Where the padded string at offset ends (past its padding), or -1 when it is not one. */
    int skipString (const char* data, int length, int offset)
    {
        for (int i = offset; i < length; ++i)
            if (data[i] == '\0')
            {
                const int end = (i + 4) & ~3;
                return end <= length ? end : -1;
            }
        return -1;
    }

    std::uint32_t read32 (const char* data)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (data);
        return (std::uint32_t (bytes[0]) << 24) | (std::uint32_t (bytes[1]) << 16) | (std::uint32_t (bytes[2]) << 8) | bytes[3];
    }

    std::uint64_t read64 (const char* data)
    {
        return (std::uint64_t (read32 (data)) << 32) | read32 (data + 4);
    }

    /** The values of the message's arguments, one per type tag (arrays nested); false when the
        arguments are shorter than their tags say. */
    bool readValues (const char* data, int length, int& offset, const std::string& tags, std::size_t& tag, Json& into,
                     int depth)
    {
        while (tag < tags.size())
        {
            const char type = tags[tag++];
            const auto need = [&] (int bytes) { return offset + bytes <= length; };
            switch (type)
            {
                case 'i':
                    if (! need (4)) return false;
                    into.push_back (static_cast<std::int32_t> (read32 (data + offset)));
                    offset += 4;
                    break;
                case 'f':
                {
                    if (! need (4)) return false;
                    const auto bits = read32 (data + offset);
                    float value;
                    std::memcpy (&value, &bits, sizeof (value));
                    // JSON has no number for these.
                    if (std::isfinite (value)) into.push_back (value); else into.push_back (nullptr);
                    offset += 4;
                    break;
                }
                case 'h':
                    if (! need (8)) return false;
                    into.push_back (static_cast<std::int64_t> (read64 (data + offset)));
                    offset += 8;
                    break;
                case 't':
                    if (! need (8)) return false;
                    into.push_back (read64 (data + offset));
                    offset += 8;
                    break;
                case 'd':
                {
                    if (! need (8)) return false;
                    const auto bits = read64 (data + offset);
                    double value;
                    std::memcpy (&value, &bits, sizeof (value));
                    if (std::isfinite (value)) into.push_back (value); else into.push_back (nullptr);
                    offset += 8;
                    break;
                }
                case 's':
                case 'S':
                {
                    const int end = skipString (data, length, offset);
                    if (end < 0) return false;
                    into.push_back (std::string (data + offset));
                    offset = end;
                    break;
                }
                case 'c':
                    if (! need (4)) return false;
                    into.push_back (std::string (1, static_cast<char> (read32 (data + offset) & 0x7f)));
                    offset += 4;
                    break;
                case 'r':
                {
                    if (! need (4)) return false;
                    char colour[10];
                    std::snprintf (colour, sizeof (colour), "#%08X", static_cast<unsigned> (read32 (data + offset)));
                    into.push_back (std::string (colour));
                    offset += 4;
                    break;
                }
                case 'm':
                    if (! need (4)) return false;
                    into.push_back (nullptr);  // MIDI has no JSON type
                    offset += 4;
                    break;
                case 'b':
                {
                    if (! need (4)) return false;
                    const auto size = read32 (data + offset);
                    const auto padded = (static_cast<std::uint64_t> (size) + 3) & ~std::uint64_t (3);
                    if (offset + 4 + padded > static_cast<std::uint64_t> (length)) return false;
                    into.push_back (nullptr);  // nor a blob
                    offset += 4 + static_cast<int> (padded);
                    break;
                }
                case 'T': into.push_back (true); break;
                case 'F': into.push_back (false); break;
                case 'N':
                case 'I': into.push_back (nullptr); break;
                case '[':
                {
                    if (depth >= 8) return false;
                    Json inner = Json::array();
                    if (! readValues (data, length, offset, tags, tag, inner, depth + 1)) return false;
                    into.push_back (std::move (inner));
                    break;
                }
                case ']':
                    return depth > 0;
                default:
                    return false;  // a tag of no type we know: its size is unknown
            }
        }
        return depth == 0;
    }

    bool describe (const char* message, int length, Json& node)
    {
        const int tagsAt = skipString (message, length, 0);
        if (tagsAt < 0)
            return false;
        if (tagsAt >= length || message[tagsAt] != ',')
        {
            // Before type tags were OSC: no arguments known.
            node["TYPE"] = "";
            node["VALUE"] = Json::array();
            return true;
        }
        int offset = skipString (message, length, tagsAt);
        if (offset < 0)
            return false;
        const std::string tags (message + tagsAt + 1);
        Json values = Json::array();
        std::size_t tag = 0;
        if (! readValues (message, length, offset, tags, tag, values, 0))
            return false;
        node["TYPE"] = tags;
        node["VALUE"] = std::move (values);
        return true;
    }

    /** The address's parts between its slashes; empty for one that is no OSC address. */
    std::vector<std::string> partsOf (std::string_view address)
    {
        std::vector<std::string> parts;
        if (address.empty() || address[0] != '/')
            return parts;
        std::size_t begin = 1;
        while (begin <= address.size())
        {
            const auto slash = address.find ('/', begin);
            const auto end = slash == std::string_view::npos ? address.size() : slash;
            if (end == begin)
                return {};  // "//" or a trailing slash: no OSC method's address
            parts.emplace_back (address.substr (begin, end - begin));
            if (slash == std::string_view::npos)
                break;
            begin = slash + 1;
        }
        return parts;
    }

    Json buildTree (const AddressState& state)
    {
        Json root = { { "FULL_PATH", "/" }, { "ACCESS", 0 }, { "CONTENTS", Json::object() } };
        state.forEach ([&] (std::string_view address, const char* message, int length)
        {
            const auto parts = partsOf (address);
            if (parts.empty())
                return;
            Json method = Json::object();
            if (! describe (message, length, method))
                return;
            Json* node = &root;
            std::string path;
            for (const auto& part : parts)
            {
                path += "/" + part;
                if (! node->contains ("CONTENTS"))
                    (*node)["CONTENTS"] = Json::object();
                auto& child = (*node)["CONTENTS"][part];
                if (child.is_null())
                    child = { { "FULL_PATH", path }, { "ACCESS", 0 } };
                node = &child;
            }
            // Values come in by it, and what is sent to the box goes along its wires.
            (*node)["ACCESS"] = 3;
            (*node)["TYPE"] = method["TYPE"];
            (*node)["VALUE"] = method["VALUE"];
        });
        return root;
    }

    const Json* findNode (const Json& root, std::string_view path)
    {
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix (1);
        if (path.empty() || path == "/")
            return &root;
        const auto parts = partsOf (path);
        if (parts.empty())
            return nullptr;
        const Json* node = &root;
        for (const auto& part : parts)
        {
            const auto contents = node->find ("CONTENTS");
            if (contents == node->end())
                return nullptr;
            const auto child = contents->find (part);
            if (child == contents->end())
                return nullptr;
            node = &*child;
        }
        return node;
    }

    std::string text (const Json& json)
    {
        // An address is bytes off the network: what is not UTF-8 is replaced, never thrown on.
        return json.dump (-1, ' ', false, Json::error_handler_t::replace);
    }

    WebServer::Response answer (int status, std::string body, const char* type = "application/json")
    {
        WebServer::Response response;
        response.status = status;
        response.contentType = type;
        response.body = std::move (body);
        // Read-only answers that tools in a browser may read from any page.
        response.headers.emplace_back ("Access-Control-Allow-Origin", "*");
        return response;
    }
}

/** One thread for every server with a client: a hundred times a second it wakes each of them
    that has something to look at, and it sleeps while no server has a client. */
class ListenQuery::Ticker
{
public:
    static Ticker& get()
    {
        static Ticker ticker;
        return ticker;
    }

    /** Unless the server is stopping: that is looked at under the ticker's lock, so that a
        server is never added once remove() has been called for its stop. */
    void add (ListenQuery& query)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (query.stopping.load())
                return;
            servers.insert (&query);
            if (! thread.joinable())
                thread = std::thread ([this] { run(); });
        }
        wake.notify_all();
    }

    /** After this returns, the query's server is never woken again. */
    void remove (ListenQuery& query)
    {
        const std::lock_guard<std::mutex> guard (lock);
        servers.erase (&query);
    }

    ~Ticker()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            quitting = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        pthread_setname_np (pthread_self(), "OSCQuery ticks");
        std::unique_lock<std::mutex> guard (lock);
        while (! quitting)
        {
            if (servers.empty())
            {
                wake.wait (guard);
                continue;
            }
            wake.wait_for (guard, std::chrono::milliseconds (streamIntervalMilliseconds));
            // Under the lock, so that a server that leaves is not woken on its way out.
            for (auto* query : servers)
                if (query->wantsLook())
                    query->server.wake();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::set<ListenQuery*> servers;
    bool quitting = false;
    std::thread thread;
};

namespace
{
    /** Every listen box's server on one thread: a patch of a thousand boxes is not a thousand
        threads. */
    WebServer::Service& listenBoxService()
    {
        static WebServer::Service service;
        return service;
    }
}

ListenQuery::ListenQuery (const AddressState& state_, std::string name_)
    : state (state_), name (std::move (name_)), server (*this, listenBoxService())
{
    // "#bundle", and the time tag that means at once.
    bundle.assign ("#bundle\0\0\0\0\0\0\0\0\1", bundleHeader);
}

ListenQuery::~ListenQuery()
{
    stop();
}

bool ListenQuery::start (std::uint16_t httpPort)
{
    stopping.store (false);
    return server.start (httpPort);
}

void ListenQuery::stop()
{
    // The ticker lets the server go before it stops: a server is never woken while it stops.
    stopping.store (true);
    Ticker::get().remove (*this);
    server.stop();
}

void ListenQuery::updateListening()
{
    // What any client listens to, with the arrivals last looked at (kept for those still there).
    std::map<std::string, std::uint32_t, std::less<>> now;
    int least = std::numeric_limits<int>::max();
    for (const auto& [connection, client] : clients)
    {
        for (const auto& [address, streamed] : client.listened)
        {
            const auto before = watched.find (address);
            now.emplace (address, before != watched.end() ? before->second : streamed);
        }
        least = std::min (least, client.told);
    }
    watched = std::move (now);
    listening.store (! watched.empty());
    leastTold.store (least);
    const bool any = ! clients.empty();
    if (any == ticking)
        return;
    ticking = any;
    if (any)
        Ticker::get().add (*this);
    else
        Ticker::get().remove (*this);
}

bool ListenQuery::wantsLook() const
{
    // A table that shrank was cleared: what it learns again is news too.
    return listening.load() || state.size() != leastTold.load();
}

void ListenQuery::setOsc (std::uint16_t port, bool tcp)
{
    oscPort.store (port, std::memory_order_relaxed);
    oscTcp.store (tcp, std::memory_order_relaxed);
}

void ListenQuery::setName (std::string name_)
{
    const std::lock_guard<std::mutex> guard (nameLock);
    name = std::move (name_);
}

std::string ListenQuery::describeTree (const AddressState& state)
{
    return text (buildTree (state));
}

std::string ListenQuery::describeMessage (const char* message, int length)
{
    Json node = Json::object();
    return describe (message, length, node) ? text (node) : std::string();
}

WebServer::Response ListenQuery::get (const WebServer::Request& request)
{
    if (request.query == "HOST_INFO")
    {
        const Json extensions = { { "ACCESS", true },        { "VALUE", true },         { "RANGE", false },
                                  { "DESCRIPTION", false },  { "TAGS", false },         { "EXTENDED_TYPE", false },
                                  { "UNIT", false },         { "CRITICAL", false },     { "CLIPMODE", false },
                                  { "LISTEN", true },        { "PATH_CHANGED", false }, { "PATH_RENAMED", false },
                                  { "PATH_ADDED", true },   { "PATH_REMOVED", false }, { "HTML", false } };
        std::string shown;
        {
            const std::lock_guard<std::mutex> guard (nameLock);
            shown = name;
        }
        const Json info = { { "NAME", shown },
                            { "EXTENSIONS", extensions },
                            { "OSC_IP", request.localAddress },
                            { "OSC_PORT", oscPort.load (std::memory_order_relaxed) },
                            { "OSC_TRANSPORT", oscTcp.load (std::memory_order_relaxed) ? "TCP" : "UDP" },
                            { "WS_IP", request.localAddress },
                            { "WS_PORT", getHttpPort() } };
        return answer (200, text (info));
    }
    const Json tree = buildTree (state);
    const Json* node = findNode (tree, request.path);
    if (node == nullptr)
        return answer (404, "No such OSC address here.\n", "text/plain");
    if (request.query.empty())
        return answer (200, text (*node));
    const auto attribute = node->find (request.query);
    if (attribute == node->end())
        return answer (204, "", "text/plain");
    return answer (200, text (Json { { request.query, *attribute } }));
}

void ListenQuery::opened (WebServer::ConnectionId connection)
{
    // What the table holds now the client reads from the tree; it is told of what comes after.
    clients[connection].told = state.size();
    updateListening();
}

void ListenQuery::closed (WebServer::ConnectionId connection)
{
    if (clients.erase (connection) != 0)
        updateListening();
}

void ListenQuery::textReceived (WebServer::ConnectionId connection, std::string_view message)
{
    const auto client = clients.find (connection);
    if (client == clients.end())
        return;
    const Json command = Json::parse (message.begin(), message.end(), nullptr, false);
    if (! command.is_object() || ! command.contains ("COMMAND") || ! command["COMMAND"].is_string()
        || ! command.contains ("DATA") || ! command["DATA"].is_string())
        return;
    const auto& verb = command["COMMAND"].get_ref<const std::string&>();
    const auto& address = command["DATA"].get_ref<const std::string&>();
    if (partsOf (address).empty())
        return;
    if (verb == "IGNORE")
        client->second.listened.erase (address);
    else if (verb == "LISTEN" && client->second.listened.count (address) == 0)
    {
        // What came before the client listened is not news to stream.
        std::uint32_t arrivals = 0;
        state.forEachCounted ([&] (std::string_view seen, const char*, int, std::uint32_t count)
        {
            if (seen == address)
                arrivals = count;
        });
        client->second.listened.emplace (address, arrivals);
    }
    updateListening();
}

void ListenQuery::announceAdded()
{
    const int size = state.size();
    const std::size_t limit = server.getQueueLimit() / 2;
    int from = size;
    for (auto& [connection, client] : clients)
    {
        client.told = std::min (client.told, size);
        // A client with no room is not read for: the table's lock is not taken for nothing.
        if (client.told < size && server.getQueuedFrames (connection) < limit)
            from = std::min (from, client.told);
    }
    if (from == size)
        return;
    // The addresses no client has been told of yet, as many as one look gives any client.
    const int to = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (size), static_cast<std::size_t> (from) + limit));
    added.clear();
    int index = 0;
    state.forEach ([&] (std::string_view address, const char*, int)
    {
        if (index >= from && index < to)
            added.emplace_back (address);
        ++index;
    });
    const int got = from + static_cast<int> (added.size());
    for (auto& [connection, client] : clients)
    {
        const std::size_t queued = server.getQueuedFrames (connection);
        std::size_t room = queued < limit ? limit - queued : 0;
        for (; client.told >= from && client.told < got && room > 0; ++client.told)
        {
            const auto& address = added[static_cast<std::size_t> (client.told - from)];
            // What is no OSC method's address is not in the tree either.
            if (partsOf (address).empty())
                continue;
            server.sendText (connection, text (Json { { "COMMAND", "PATH_ADDED" }, { "DATA", address } }));
            --room;
        }
    }
    int least = std::numeric_limits<int>::max();
    for (const auto& [connection, client] : clients)
        least = std::min (least, client.told);
    leastTold.store (least);
}

void ListenQuery::woken()
{
    announceAdded();
    if (watched.empty())
        return;
    // Under the table's lock only what has come since the last look is copied out.
    fresh.clear();
    state.forEachCounted ([this] (std::string_view address, const char* bytes, int length, std::uint32_t arrivals)
    {
        const auto seen = watched.find (address);
        if (seen == watched.end() || seen->second == arrivals)
            return;
        seen->second = arrivals;
        fresh.push_back ({ &seen->first, arrivals, std::string (bytes, static_cast<std::size_t> (length)) });
    });
    for (auto& [connection, client] : clients)
    {
        // What this client listens to that came since the last look goes out as one frame: the
        // message alone when it is one, else a bundle of them (to be handled at once), so that a
        // client listening to many addresses costs a frame a look, not a frame a message.
        bundle.resize (bundleHeader);
        const std::string* only = nullptr;
        int held = 0;
        const auto flush = [&]
        {
            if (held == 1)
                server.sendBinary (connection, *only);
            else if (held > 1)
                server.sendBinary (connection, bundle);
            bundle.resize (bundleHeader);
            held = 0;
        };
        for (const auto& message : fresh)
        {
            const auto listened = client.listened.find (*message.address);
            if (listened == client.listened.end() || listened->second == message.arrivals)
                continue;
            listened->second = message.arrivals;
            if (held > 0 && bundle.size() + 4 + message.bytes.size() > maxBundleBytes)
                flush();
            const auto size = static_cast<std::uint32_t> (message.bytes.size());
            const char length[4] = { static_cast<char> (size >> 24), static_cast<char> (size >> 16),
                                     static_cast<char> (size >> 8), static_cast<char> (size) };
            bundle.append (length, 4);
            bundle.append (message.bytes);
            only = &message.bytes;
            ++held;
        }
        flush();
    }
}
