#pragma once

#include "WebServer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One method of a program's OSC address space, as its OSCQuery tree describes it. A program
// declares its whole namespace as one table of these.
struct OscQueryMethod
{
    std::string path;          // full OSC address, for example "/player/position/x"
    std::string type;          // OSC type tags of its arguments; a value is kept for "f" and "i"
    int access = 3;            // 0 none, 1 read, 2 write, 3 both
    bool hasRange = false;
    double minimum = 0.0;
    double maximum = 0.0;
    std::string unit;          // "" for none, for example "distance.m"
    std::string extendedType;  // "" for none, for example "position.cartesian.x"
    std::string description;
};

// An OSCQuery server over WebServer: the tree of a declared namespace with each method's last
// value, host information, and WebSocket LISTEN streaming of chosen methods as binary OSC.
//
// Threads: the program's thread that publishes values only stores them (publish and
// publishDone never lock, allocate or wait); everything the server does runs on the web
// server's service thread.
class OscQueryServer : private WebServer::Handler
{
public:
    OscQueryServer(std::string name, std::vector<OscQueryMethod> methods);
    ~OscQueryServer() override;

    // Serves on port, 0 for any free one; false (reason in getError) when it cannot listen.
    bool start(std::uint16_t httpPort);
    void stop();
    std::uint16_t getHttpPort() const { return server.getPort(); }
    const std::string& getError() const { return server.getError(); }

    // The OSC port and transport HOST_INFO names; any thread.
    void setOscPort(std::uint16_t port) { oscPort.store(port, std::memory_order_relaxed); }
    std::uint16_t getOscPort() const { return oscPort.load(std::memory_order_relaxed); }

    // The method's index for publishing, or -1.
    int find(std::string_view path) const;
    // Publishing thread: the method's newest value (its first argument).
    void publishFloat(int index, float value);
    void publishInt(int index, std::int32_t value);
    // Publishing thread, after a batch of publishes: lets streaming clients have them.
    void publishDone();

    // Any thread: the WebSocket clients that listen to anything.
    int getListeningClients() const { return listeningClients.load(std::memory_order_relaxed); }

    const std::vector<OscQueryMethod>& getMethods() const { return methods; }

private:
    // A value and the count of publishes so far in one word, so a reader never sees one without
    // the other: high 32 bits the count (0: never published), low 32 bits the float's or the
    // integer's bits.
    struct Slot
    {
        std::atomic<std::uint64_t> word{0};
    };
    struct Client
    {
        // Per method: 0 when not listened to, else one more than the publish count last streamed.
        std::vector<std::uint64_t> sentCount;
    };
    struct Container;

    WebServer::Response get(const WebServer::Request& request) override;
    void opened(WebServer::ConnectionId connection) override;
    void textReceived(WebServer::ConnectionId connection, std::string_view text) override;
    void closed(WebServer::ConnectionId connection) override;
    void woken() override;

    void updateListening();

    std::string name;
    std::vector<OscQueryMethod> methods;
    std::vector<Slot> slots;
    std::unique_ptr<Container> root;
    std::map<std::string, const Container*, std::less<>> containers;
    std::map<std::string, int, std::less<>> methodIndex;
    std::atomic<std::uint16_t> oscPort{0};
    std::atomic<int> listeningClients{0};
    std::map<WebServer::ConnectionId, Client> clients;  // service thread
    WebServer server;
};
