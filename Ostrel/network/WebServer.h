#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

struct lws;
struct lws_context;

// HTTP GET and WebSocket on one TCP port, over libwebsockets, served by a thread of the server's
// own that its owner starts and stops. Every handler call runs on that service thread, and so do
// sendBinary and the WebSocket bookkeeping; the only calls meant for other threads are start,
// stop, getPort and wake.
class WebServer
{
public:
    using ConnectionId = const void*;

    struct Request
    {
        std::string path;          // as the client sent it, without the query
        std::string query;         // the text after '?', or ""
        std::string localAddress;  // numeric address of the interface the request came in on
    };

    struct Response
    {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
    };

    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual Response get(const Request& request) = 0;
        virtual void opened(ConnectionId connection) {}
        virtual void textReceived(ConnectionId connection, std::string_view text) {}
        virtual void closed(ConnectionId connection) {}
        // After wake(): the service thread's turn to send what is waiting.
        virtual void woken() {}
    };

    explicit WebServer(Handler& handler);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on every interface (IPv4 and IPv6) on port, 0 for any free one, and starts the
    // service thread. False, with the reason in getError(), when it cannot listen.
    bool start(std::uint16_t port);
    // Closes every connection and ends the service thread; safe to call twice.
    void stop();
    // The port listened on, or 0 when not started.
    std::uint16_t getPort() const { return boundPort.load(std::memory_order_relaxed); }
    const std::string& getError() const { return error; }
    // Any thread, never blocking for long: has the service thread call Handler::woken soon.
    void wake();

    // Service thread: queues one binary WebSocket frame; frames go out in the order queued.
    void sendBinary(ConnectionId connection, std::string bytes);
    // Service thread: the WebSocket connections open now.
    std::size_t getConnectionCount() const { return connections.size(); }

    // libwebsockets' entry into the server (service thread).
    static int callback(lws* wsi, int reason, void* user, void* in, std::size_t length);

private:
    struct HttpReply
    {
        std::string body;
        std::size_t sent = 0;
    };
    struct Connection
    {
        std::string incoming;        // a text message arriving in fragments
        std::string queue[64];       // frames waiting to go out, a ring
        std::size_t head = 0;
        std::size_t count = 0;
        std::uint64_t dropped = 0;   // frames not queued because the client fell behind
    };

    int handle(lws* wsi, int reason, void* in, std::size_t length);
    int answerHttp(lws* wsi, const char* path);
    int writeHttp(lws* wsi);
    int writeFrame(lws* wsi);

    Handler& handler;
    lws_context* context = nullptr;
    std::thread serviceThread;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint16_t> boundPort{0};
    std::string error;
    std::unordered_map<const lws*, HttpReply> httpReplies;
    std::unordered_map<const lws*, Connection> connections;
};
