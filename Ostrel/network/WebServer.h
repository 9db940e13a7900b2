#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

struct lws;
struct lws_context;
struct lws_vhost;

// HTTP GET, POST and WebSocket on one TCP port, over libwebsockets, served by a thread of the
// server's own that its owner starts and stops, or by a Service's thread that many servers share.
// Every handler call runs on that service thread, and so do sendBinary, sendText, respond, close
// and the WebSocket bookkeeping; the only calls meant for other threads are start, stop, getPort
// and wake.
//
// With no client and nothing woken, the service thread sleeps in the kernel: an idle server
// costs nothing.
class WebServer
{
public:
    using ConnectionId = const void*;

    struct Settings
    {
        // A numeric IPv4 or IPv6 address ("127.0.0.1", "0.0.0.0", "::1", an interface's), or
        // empty for every interface, IPv4 and IPv6.
        std::string address;
        // A WebSocket message longer than this closes its connection with 1009.
        std::size_t maxMessageBytes = 65536;
        // WebSocket connections at once; a further upgrade is answered 503. 0: no limit.
        std::size_t maxConnections = 0;
        // Frames waiting for one client. A binary frame past it drops the oldest binary frame
        // (or itself, when only text waits); a text frame past it closes the connection (1013),
        // since the client's picture would go wrong.
        std::size_t queueFrames = 64;
        // A binary message from a client closes its connection with 1003.
        bool textOnly = false;
        // POST requests go to Handler::posted, their bodies no longer than maxMessageBytes;
        // otherwise they are answered 405 as any method but GET.
        bool acceptPost = false;
        // Added to every HTTP response: the handler's, the server's own 405, a refused upgrade.
        std::vector<std::pair<std::string, std::string>> headers;
    };

    struct Request
    {
        std::string method;        // "GET", "POST", ...
        std::string path;          // as the client sent it, without the query
        std::string query;         // the text after '?', or ""
        std::string localAddress;  // numeric address of the interface the request came in on
        std::string host;          // the request's headers, "" when absent
        std::string origin;
        std::string cookie;
        std::string contentType;   // a POST's, and its body, whole
        std::string body;
        ConnectionId connection = nullptr;  // for respond(), and the WebSocket it may become
    };

    struct Response
    {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // added as they stand
        // The handler answers later with respond(request.connection, ...).
        bool deferred = false;
    };

    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual Response get(const Request& request) = 0;
        // A POST, once its body is in, when Settings::acceptPost: one with no Content-Length,
        // or a body longer than Settings::maxMessageBytes, is refused (411, 413) before it gets
        // here. By default 405.
        virtual Response posted(const Request& request);
        // Before a WebSocket upgrade: 0 lets it happen; an HTTP status (401, 403, 503) refuses it
        // with that status. The connection keeps its id once upgraded.
        virtual int upgrade(const Request& request) { return 0; }
        virtual void opened(ConnectionId connection) {}
        virtual void textReceived(ConnectionId connection, std::string_view text) {}
        virtual void closed(ConnectionId connection) {}
        // After wake(): the service thread's turn to send what is waiting.
        virtual void woken() {}
        // Two text frames queued for one client under one merge key, the older not sent yet:
        // what goes out in their place. By default the newer.
        virtual std::string merge(std::uint32_t key, std::string older, std::string newer) { return newer; }
    };

    // One service thread and one library context for many servers, each with a listening
    // socket, a port and settings of its own; a process with hundreds of servers then has one
    // thread for them, not hundreds. It must outlive every server made on it.
    class Service
    {
    public:
        Service();
        ~Service();
        Service(const Service&) = delete;
        Service& operator=(const Service&) = delete;
        // Any thread: false, and nothing ran, when the service could not be made.
        bool run(const std::function<void()>& task);

    private:
        friend class WebServer;
        void serve();

        lws_context* context = nullptr;
        std::thread thread;
        std::atomic<bool> quitting{false};
        std::mutex lock;
        std::condition_variable finished;
        std::deque<const std::function<void()>*> tasks;  // under lock
        std::uint64_t done = 0;                            // tasks run, under lock
        std::uint64_t queued = 0;
        lws_vhost* vhost = nullptr;  // every server's connections
        // The service thread: whose each connection and listening socket is, and the servers.
        std::unordered_map<const lws*, WebServer*> owners;
        std::set<WebServer*> servers;
    };

    explicit WebServer(Handler& handler);
    // A server served by service's thread: what it does and what its handler sees are the same.
    WebServer(Handler& handler, Service& service);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on port, 0 for any free one, on every interface, and starts the service thread.
    // False, with the reason in getError(), when it cannot listen.
    bool start(std::uint16_t port);
    bool start(std::uint16_t port, const Settings& settings);
    // Closes every connection and ends the service thread; safe to call twice.
    void stop();
    // The port listened on, or 0 when not started.
    std::uint16_t getPort() const { return boundPort.load(std::memory_order_relaxed); }
    const std::string& getError() const { return error; }
    // Any thread, never blocking for long: has the service thread call Handler::woken soon.
    void wake();

    // Service thread: queues one binary WebSocket frame; frames go out in the order queued.
    void sendBinary(ConnectionId connection, std::string bytes);
    // Service thread: queues one text frame. A non-zero mergeKey merges it with a frame of the
    // same key still waiting (Handler::merge), so a slow client gets fewer, fuller frames.
    // False when the client fell too far behind and is being closed.
    bool sendText(ConnectionId connection, std::string text, std::uint32_t mergeKey = 0);
    // Service thread: closes a WebSocket connection with a close code and a reason, after what
    // is queued for it.
    void close(ConnectionId connection, int code, std::string reason);
    // Service thread: answers a request whose Response was deferred; nothing when it is gone.
    void respond(ConnectionId connection, Response response);
    // Service thread: frames waiting to go out to a client (0 for one not connected), against
    // the settings' queueFrames.
    std::size_t getQueuedFrames(ConnectionId connection) const;
    std::size_t getQueueLimit() const { return settings.queueFrames; }
    // Service thread: the WebSocket connections open now.
    std::size_t getConnectionCount() const { return connections.size(); }

    // libwebsockets' entry into the server (service thread), and into a Service's servers.
    static int callback(lws* wsi, int reason, void* user, void* in, std::size_t length);
    static int serviceCallback(Service& service, lws* wsi, int reason, void* user, void* in, std::size_t length);

private:
    struct HttpReply
    {
        Response response;
        bool ready = false;        // the handler has answered
        bool headersSent = false;
        std::size_t sent = 0;
        Request request;           // a POST whose body is arriving
    };
    struct Frame
    {
        std::string bytes;
        bool binary = false;
        std::uint32_t mergeKey = 0;
    };
    struct Connection
    {
        std::string incoming;       // a text message arriving in fragments
        bool incomingTooLong = false;
        std::deque<Frame> queue;    // frames waiting to go out
        std::vector<unsigned char> outgoing;  // the frame being written, after the library's room
        std::uint64_t dropped = 0;  // binary frames not queued because the client fell behind
        int closeCode = 0;          // non-zero: close once the queue is out
        std::string closeReason;
    };

    int handle(lws* wsi, int reason, void* in, std::size_t length);
    Request readRequest(lws* wsi, const char* path);
    int answerHttp(lws* wsi, const char* path);
    int answerPost(lws* wsi);
    int answerNow(lws* wsi, Response response);
    int refuseUpgrade(lws* wsi, int status);
    bool addHeaders(lws* wsi, const std::vector<std::pair<std::string, std::string>>& headers, unsigned char** p,
                    unsigned char* end);
    int writeHttp(lws* wsi);
    int writeFrame(lws* wsi);
    int receive(lws* wsi, const void* in, std::size_t length);

    Handler& handler;
    Service* service = nullptr;  // or a context and a thread of this server's own
    lws* listening = nullptr;    // its listening socket, as the service watches it
    int listenerFd = -1;
    std::size_t serviceConnections = 0;  // HTTP and WebSocket, on the service
    static constexpr std::size_t serviceConnectionLimit = 120;
    std::atomic<bool> wakePending{false};
    Settings settings;
    lws_context* context = nullptr;
    std::thread serviceThread;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint16_t> boundPort{0};
    std::string error;
    std::unordered_map<const lws*, HttpReply> httpReplies;
    std::unordered_map<const lws*, Connection> connections;
};
