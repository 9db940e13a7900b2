/*
 * Serves a declared table of OSC methods as a JSON tree over HTTP and streams chosen values to
 * WebSocket clients. The constructor builds the tree and its path lookups once; afterwards the
 * changing state is the value slots, the OSC port and the client table. Publishing stores into a
 * slot and publishDone wakes the server if someone listens; woken then compares each slot's
 * publish count with what a client was last sent. A method's position in methods is also its index
 * in slots and in every sentCount, so their order must agree.
 */
#include "OscQueryServer.h"

#include "OscMessage.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>

using Json = nlohmann::json;

// One node of the tree. Its maps are keyed by a single path part, not the full path; it owns its
// child containers, while methods holds indexes into the server's table.
struct OscQueryServer::Container
{
    std::string fullPath;
    std::map<std::string, std::unique_ptr<Container>> containers;
    std::map<std::string, int> methods;
};

namespace
{
// For the word 0x000000073F800000 this gives 7 publishes, while bitsOf gives 0x3F800000, which
// floatOf reads as 1.0f.
std::uint32_t countOf(std::uint64_t word)
{
    return static_cast<std::uint32_t>(word >> 32);
}

std::uint32_t bitsOf(std::uint64_t word)
{
    return static_cast<std::uint32_t>(word);
}

// Copies the bits because reading them through a cast pointer would break the language's aliasing
// rules.
float floatOf(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// "/player/" and "/player" are the same node; "" is the root.
std::string_view withoutTrailingSlash(std::string_view path)
{
    // The size check keeps the root itself: "//" is cut to "/" and no further.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path.empty() ? std::string_view("/") : path;
}

WebServer::Response json(int status, const Json& body)
{
    WebServer::Response response;
    response.status = status;
    response.body = body.dump();
    // OSCQuery clients are web pages of any origin.
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return response;
}

WebServer::Response status(int code, const char* text)
{
    WebServer::Response response;
    response.status = code;
    response.contentType = "text/plain";
    response.body = text;
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return response;
}
}

// slots takes its size from the member methods, so methods has to be declared before it. The
// vector is sized here once and cannot grow later, since its atomics cannot be moved.
OscQueryServer::OscQueryServer(std::string name_, std::vector<OscQueryMethod> methods_)
    : name(std::move(name_)), methods(std::move(methods_)), slots(methods.size()),
      root(std::make_unique<Container>()), server(*this)
{
    root->fullPath = "/";
    // The root is entered by hand because the loop below adds only the prefixes that end before a
    // later slash. These plain pointers stay good because the nodes are owned through unique_ptr
    // and are not moved.
    containers["/"] = root.get();
    for (std::size_t i = 0; i < methods.size(); ++i)
    {
        const std::string& path = methods[i].path;
        if (path.size() < 2 || path[0] != '/' || methodIndex.count(path))
            continue;  // not an address, or declared twice: the first stays
        methodIndex[path] = static_cast<int>(i);
        Container* parent = root.get();
        std::size_t begin = 1;
        // For "/player/position/x" the loop finds or makes "/player" and then "/player/position";
        // the rest after the last slash, "x", becomes the method's key in that last container.
        for (std::size_t slash = path.find('/', begin); slash != std::string::npos; slash = path.find('/', begin))
        {
            const std::string part = path.substr(begin, slash - begin);
            auto& child = parent->containers[part];
            if (!child)
            {
                child = std::make_unique<Container>();
                child->fullPath = path.substr(0, slash);
                containers[child->fullPath] = child.get();
            }
            parent = child.get();
            begin = slash + 1;
        }
        parent->methods[path.substr(begin)] = static_cast<int>(i);
    }
}

// Stops the server while the other members still exist, as its callbacks use them.
OscQueryServer::~OscQueryServer()
{
    stop();
}

bool OscQueryServer::start(std::uint16_t httpPort)
{
    return server.start(httpPort);
}

// The server stops before the client table is cleared, because the table belongs to the service
// thread while that runs.
void OscQueryServer::stop()
{
    server.stop();
    clients.clear();
    listeningClients.store(0, std::memory_order_relaxed);
}

// Matches the whole address exactly, with no trailing slash removed. The map's transparent
// comparison lets it look up a string_view without building a string.
int OscQueryServer::find(std::string_view path) const
{
    auto found = methodIndex.find(path);
    return found == methodIndex.end() ? -1 : found->second;
}

// An index of -1 from find is ignored here, so a caller may publish without checking it.
void OscQueryServer::publishFloat(int index, float value)
{
    if (index < 0 || static_cast<std::size_t>(index) >= slots.size())
        return;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    std::atomic<std::uint64_t>& word = slots[static_cast<std::size_t>(index)].word;
    // The publishing thread is the only writer: no read-modify-write is needed.
    const std::uint64_t count = word.load(std::memory_order_relaxed) >> 32;
    // Count and value go out in one store. Publishing the same value again still raises the count,
    // so listeners are sent it again.
    word.store(((count + 1) << 32) | bits, std::memory_order_release);
}

// The integer's bits are carried in a float without conversion: 1 is stored as 0x00000001, not as
// 0x3F800000. Readers pick the right meaning from the method's type.
void OscQueryServer::publishInt(int index, std::int32_t value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    float asFloat;
    std::memcpy(&asFloat, &bits, sizeof(asFloat));
    publishFloat(index, asFloat);
}

void OscQueryServer::publishDone()
{
    if (listeningClients.load(std::memory_order_relaxed) > 0)
        server.wake();
}

// Answers 200 with the whole node when there is no query, 200 with one attribute when the query
// names it, 204 when the node exists but lacks that attribute, and 404 for an unknown path.
// HOST_INFO is answered first, whatever the path.
WebServer::Response OscQueryServer::get(const WebServer::Request& request)
{
    const std::string_view path = withoutTrailingSlash(request.path);
    const std::string& attribute = request.query;

    if (attribute == "HOST_INFO")
    {
        Json extensions = {{"ACCESS", true},        {"VALUE", true},         {"RANGE", true},
                           {"DESCRIPTION", true},   {"TAGS", false},         {"EXTENDED_TYPE", true},
                           {"UNIT", true},          {"CRITICAL", false},     {"CLIPMODE", false},
                           {"LISTEN", true},        {"PATH_CHANGED", false}, {"PATH_RENAMED", false},
                           {"PATH_ADDED", false},   {"PATH_REMOVED", false}, {"HTML", false}};
        Json info = {{"NAME", name},
                     {"EXTENSIONS", extensions},
                     {"OSC_IP", request.localAddress},
                     {"OSC_PORT", getOscPort()},
                     {"OSC_TRANSPORT", "UDP"},
                     {"WS_IP", request.localAddress},
                     {"WS_PORT", getHttpPort()}};
        return json(200, info);
    }

    // The node: a method or a container, with everything below it.
    const std::function<Json(int)> methodNode = [this](int index) {
        const OscQueryMethod& method = methods[static_cast<std::size_t>(index)];
        Json node = {{"FULL_PATH", method.path}, {"ACCESS", method.access}};
        if (!method.type.empty())
        {
            node["TYPE"] = method.type;
            Json value = Json::array();
            // Read once for the whole array, so the count tested and the bits shown belong to the
            // same publish.
            const std::uint64_t word = slots[static_cast<std::size_t>(index)].word.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < method.type.size(); ++i)
            {
                // Only the first argument has a stored value. A published "ff" method gives
                // [value, null], and one never published gives [null, null], so the array keeps
                // one entry per type tag.
                if (i > 0 || countOf(word) == 0)
                    value.push_back(nullptr);
                else if (method.type[0] == 'f')
                    value.push_back(floatOf(bitsOf(word)));
                else if (method.type[0] == 'i')
                    value.push_back(static_cast<std::int32_t>(bitsOf(word)));
                else
                    value.push_back(nullptr);
            }
            node["VALUE"] = value;
        }
        if (method.hasRange)
            node["RANGE"] = Json::array({{{"MIN", method.minimum}, {"MAX", method.maximum}}});
        if (!method.unit.empty())
            node["UNIT"] = Json::array({method.unit});
        if (!method.extendedType.empty())
            node["EXTENDED_TYPE"] = Json::array({method.extendedType});
        if (!method.description.empty())
            node["DESCRIPTION"] = method.description;
        return node;
    };
    // A std::function rather than auto, because the body calls itself by name to descend into
    // child containers.
    std::function<Json(const Container&)> containerNode = [&](const Container& container) {
        Json contents = Json::object();
        for (const auto& [part, child] : container.containers)
            contents[part] = containerNode(*child);
        // Methods are added after containers, so where both have the same part name the method's
        // node replaces the container's. The lookup below prefers the method too.
        for (const auto& [part, index] : container.methods)
            contents[part] = methodNode(index);
        return Json{{"FULL_PATH", container.fullPath}, {"ACCESS", 0}, {"CONTENTS", contents}};
    };

    Json node;
    if (auto method = methodIndex.find(path); method != methodIndex.end())
        node = methodNode(method->second);
    else if (auto container = containers.find(path); container != containers.end())
        node = containerNode(*container->second);
    else
        return status(404, "No such OSC address here.\n");

    if (attribute.empty())
        return json(200, node);
    if (!node.contains(attribute))
        return status(204, "");
    return json(200, Json{{attribute, node[attribute]}});
}

// A new client starts with a zero for each method, which means it listens to nothing until it
// asks.
void OscQueryServer::opened(WebServer::ConnectionId connection)
{
    clients[connection].sentCount.assign(methods.size(), 0);
}

void OscQueryServer::textReceived(WebServer::ConnectionId connection, std::string_view text)
{
    auto client = clients.find(connection);
    if (client == clients.end())
        return;
    // With exceptions turned off, bad JSON yields a discarded value, which fails the is_object
    // test below. The contains tests must come before the indexing, since a const object may not
    // be indexed by an absent key.
    const Json command = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!command.is_object() || !command.contains("COMMAND") || !command["COMMAND"].is_string() ||
        !command.contains("DATA") || !command["DATA"].is_string())
        return;
    const std::string& verb = command["COMMAND"].get_ref<const std::string&>();
    const int index = find(command["DATA"].get_ref<const std::string&>());
    if (index < 0)
        return;
    // A second LISTEN leaves a nonzero mark alone, so a value still waiting to be streamed is not
    // skipped. With 7 publishes so far the mark becomes 8; the next publish makes woken compute 9
    // and send.
    std::uint64_t& sent = client->second.sentCount[static_cast<std::size_t>(index)];
    if (verb == "LISTEN" && sent == 0)
        // What was published before the client listened is not news to stream.
        sent = std::uint64_t(countOf(slots[static_cast<std::size_t>(index)].word.load(std::memory_order_acquire))) + 1;
    else if (verb == "IGNORE")
        sent = 0;
    updateListening();
}

void OscQueryServer::closed(WebServer::ConnectionId connection)
{
    clients.erase(connection);
    updateListening();
}

// Counts clients, not methods: a client listening to five methods adds one, hence the break. It
// has to run after each change to a mark or to the table, or publishDone would go by an old
// number.
void OscQueryServer::updateListening()
{
    int listening = 0;
    for (const auto& [connection, client] : clients)
        for (const std::uint64_t sent : client.sentCount)
            if (sent != 0)
            {
                ++listening;
                break;
            }
    listeningClients.store(listening, std::memory_order_relaxed);
}

// Sends the newest value only: three publishes between two wakes leave one changed count and so
// give one message.
void OscQueryServer::woken()
{
    for (auto& [connection, client] : clients)
        for (std::size_t index = 0; index < client.sentCount.size(); ++index)
        {
            std::uint64_t& sent = client.sentCount[index];
            if (sent == 0)
                continue;
            const std::uint64_t word = slots[index].word.load(std::memory_order_acquire);
            // The one added here matches the mark's form and is done in 64 bits, so a listened
            // method's mark cannot become 0 and read as not listened to.
            const std::uint64_t seen = std::uint64_t(countOf(word)) + 1;
            if (seen == sent)
                continue;
            // The mark moves before the type is looked at, so a method of another type is passed
            // over until its count changes again.
            sent = seen;
            const OscQueryMethod& method = methods[index];
            OSC::Message message;
            message.setAddress(method.path);
            if (method.type == "i")
                message.addInt(static_cast<std::int32_t>(bitsOf(word)));
            else if (method.type == "f")
                message.addFloat(floatOf(bitsOf(word)));
            else
                continue;
            const int size = message.getSize();
            server.sendBinary(connection, std::string(message.getData(), static_cast<std::size_t>(size)));
        }
}
