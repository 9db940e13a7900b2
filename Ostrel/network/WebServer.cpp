#include "WebServer.h"

#include <libwebsockets.h>

#include <arpa/inet.h>
#include <cstring>
#include <algorithm>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace
{
int trampoline(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length)
{
    return WebServer::callback(wsi, static_cast<int>(reason), user, in, length);
}

const lws_protocols protocols[] = {
    {"oscquery", trampoline, 0, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

int serviceTrampoline(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length)
{
    lws_context* context = lws_get_context(wsi);
    auto* service = context ? static_cast<WebServer::Service*>(lws_context_user(context)) : nullptr;
    if (!service)
        return lws_callback_http_dummy(wsi, reason, user, in, length);
    return WebServer::serviceCallback(*service, wsi, static_cast<int>(reason), user, in, length);
}

const lws_protocols serviceProtocols[] = {
    {"oscquery", serviceTrampoline, 0, 4096, 0, nullptr, 0},
    {"listening", serviceTrampoline, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// A listening TCP socket as the library would make it: every interface, IPv4 and IPv6, for no
// address; an IPv4 address as IPv4; an IPv6 address, that address only. -1 with the system's
// reason (": Address already in use") when it cannot.
int listenOn(const std::string& address, bool isV6, std::uint16_t port, std::string& why)
{
    sockaddr_storage where{};
    socklen_t size = 0;
    int family = AF_INET6;
    if (!address.empty() && !isV6)
    {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
        size = sizeof(*v4);
        family = AF_INET;
    }
    else
    {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (isV6)
            inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
        size = sizeof(*v6);
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && address.empty())
    {
        // A machine without IPv6: every interface is every IPv4 one.
        auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
        *v4 = sockaddr_in{};
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        size = sizeof(*v4);
        family = AF_INET;
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0)
    {
        why = ": " + std::string(std::strerror(errno));
        return -1;
    }
    const int on = 1;
    const int v6only = isV6 ? 1 : 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only));
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0 || listen(fd, SOMAXCONN) != 0)
    {
        why = ": " + std::string(std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// What libwebsockets has to say goes where the sockets' own complaints go.
void printLibraryLine(int level, const char* line)
{
    std::cout << "WebServer: " << line << std::flush;
}

// The numeric text of the local end of the connection, IPv4-mapped addresses as plain IPv4.
std::string localAddressOf(lws* wsi)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    const int fd = lws_get_socket_fd(wsi);
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
    {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
    }
    else if (address.ss_family == AF_INET6)
    {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof(text));
        else
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
    }
    return text;
}

std::string header(lws* wsi, lws_token_indexes token)
{
    const int length = lws_hdr_total_length(wsi, token);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int copied = lws_hdr_copy(wsi, text.data(), length + 1, token);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

constexpr std::size_t httpChunk = 16384;

void quietenLibrary()
{
    static const bool logLevelSet = [] {
        lws_set_log_level(LLL_ERR, printLibraryLine);
        return true;
    }();
    (void)logLevelSet;
}

// The library says only that it could not bind: the system's reason, found by binding the same
// address and port once more, for the user (": Address already in use").
std::string bindFailure(const std::string& address, std::uint16_t port)
{
    sockaddr_storage where{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1)
    {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof(*v4);
    }
    else
    {
        if (!address.empty() && inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1)
            return std::string();
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof(*v6);
    }
    const int probe = socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return ": " + std::string(std::strerror(errno));
    const int on = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&where), size) == 0;
    const int reason = errno;
    close(probe);
    return bound ? std::string() : ": " + std::string(std::strerror(reason));
}
}

WebServer::Response WebServer::Handler::posted(const Request&)
{
    Response response;
    response.status = 405;
    response.contentType = "text/plain";
    response.body = "Only GET is served here.\n";
    return response;
}

WebServer::Service::Service()
{
    quietenLibrary();
    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = serviceProtocols;
    info.user = this;
    info.gid = -1;
    info.uid = -1;
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    // One context holds every server's listening socket and connections, and takes no descriptor
    // numbered past its tables: they are sized, once, for as far as the process may raise its
    // limit (the patch bay raises it, with a socket or two for each box).
    rlimit limit{};
    info.fd_limit_per_thread = 4096;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        info.fd_limit_per_thread = static_cast<unsigned int>(
            std::min<rlim_t>(std::max<rlim_t>(limit.rlim_max, 4096), rlim_t(1) << 20));
    context = lws_create_context(&info);
    if (!context)
        return;
    // One host for every server's connections, listening on nothing itself: each server's own
    // listening socket is watched here and what it accepts handed to the host, so that a server
    // that stops lets its port go at once (the library keeps a host's own for seconds after it
    // goes) and two servers never share a port (two hosts on one would, by the Host header).
    lws_context_creation_info host{};
    host.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    host.protocols = serviceProtocols;
    host.vhost_name = "servers";
    host.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
    vhost = lws_create_vhost(context, &host);
    if (!vhost)
    {
        lws_context_destroy(context);
        context = nullptr;
        return;
    }
    thread = std::thread([this] { serve(); });
}

WebServer::Service::~Service()
{
    if (!context)
        return;
    quitting.store(true, std::memory_order_release);
    lws_cancel_service(context);
    thread.join();
    lws_context_destroy(context);
}

bool WebServer::Service::run(const std::function<void()>& task)
{
    if (!context)
        return false;
    if (std::this_thread::get_id() == thread.get_id())
    {
        task();
        return true;
    }
    std::unique_lock<std::mutex> guard(lock);
    tasks.push_back(&task);
    const std::uint64_t mine = ++queued;
    lws_cancel_service(context);
    finished.wait(guard, [&] { return done >= mine; });
    return true;
}

void WebServer::Service::serve()
{
    pthread_setname_np(pthread_self(), "WebServers");
    while (!quitting.load(std::memory_order_acquire))
    {
        if (lws_service(context, 0) < 0)
            break;
        for (;;)
        {
            const std::function<void()>* task = nullptr;
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (tasks.empty())
                    break;
                task = tasks.front();
                tasks.pop_front();
            }
            (*task)();
            const std::lock_guard<std::mutex> guard(lock);
            ++done;
            finished.notify_all();
        }
        // Only the servers that were woken are told so.
        for (WebServer* server : servers)
            if (server->wakePending.exchange(false, std::memory_order_acq_rel))
                server->handler.woken();
    }
    // A server stopping now would wait for ever: its task runs here instead.
    const std::lock_guard<std::mutex> guard(lock);
    while (!tasks.empty())
    {
        (*tasks.front())();
        tasks.pop_front();
        ++done;
    }
    finished.notify_all();
}

int WebServer::serviceCallback(Service& service, lws* wsi, int reason, void* user, void* in, std::size_t length)
{
    const auto found = service.owners.find(wsi);
    // A server's wake-ups are told in the service's own loop; a connection not yet given to its
    // server is the library's alone.
    if (found == service.owners.end() || reason == LWS_CALLBACK_EVENT_WAIT_CANCELLED)
        return lws_callback_http_dummy(wsi, static_cast<lws_callback_reasons>(reason), user, in, length);
    WebServer* server = found->second;
    if (reason == LWS_CALLBACK_WSI_DESTROY)
    {
        service.owners.erase(found);
        if (wsi != server->listening)
            --server->serviceConnections;
    }
    return server->handle(wsi, reason, in, length);
}

WebServer::WebServer(Handler& handler_) : handler(handler_)
{
}

WebServer::WebServer(Handler& handler_, Service& service_) : handler(handler_), service(&service_)
{
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(std::uint16_t port)
{
    return start(port, Settings{});
}

bool WebServer::start(std::uint16_t port, const Settings& settings_)
{
    stop();
    quietenLibrary();
    settings = settings_;

    const std::string where = settings.address.empty() ? std::string() : " on " + settings.address;
    in6_addr v6{};
    in_addr v4{};
    const bool isV6 = inet_pton(AF_INET6, settings.address.c_str(), &v6) == 1;
    if (!settings.address.empty() && !isV6 && inet_pton(AF_INET, settings.address.c_str(), &v4) != 1)
    {
        error = "cannot listen on " + settings.address + ": it is no numeric IPv4 or IPv6 address";
        return false;
    }

    if (service)
    {
        // A listening socket of the server's own, watched by the service, what it accepts handed
        // to the service's one host.
        std::string why;
        const int listener = listenOn(settings.address, isV6, port, why);
        if (listener < 0)
        {
            error = "cannot listen on TCP port " + std::to_string(port) + where + why;
            return false;
        }
        sockaddr_storage bound{};
        socklen_t size = sizeof(bound);
        getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
        const auto boundNumber = bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                            : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port;
        // Known to the handler from the first request on.
        boundPort.store(ntohs(boundNumber), std::memory_order_relaxed);
        const bool ran = service->run([&] {
            listenerFd = listener;
            lws_sock_file_fd_type descriptor{};
            descriptor.filefd = listener;
            listening = lws_adopt_descriptor_vhost(service->vhost, LWS_ADOPT_RAW_FILE_DESC, descriptor, "listening",
                                                   nullptr);
            if (!listening)
            {
                listenerFd = -1;
                return;
            }
            service->owners[listening] = this;
            service->servers.insert(this);
        });
        if (!listening)
        {
            // The library closed it when it would not take it.
            if (!ran)
                ::close(listener);
            boundPort.store(0, std::memory_order_relaxed);
            error = "cannot listen on TCP port " + std::to_string(port) + where + ": the web service is not running";
            return false;
        }
        error.clear();
        stopping.store(false);
        return true;
    }
    lws_context_creation_info info{};
    info.port = port;
    info.protocols = protocols;
    info.user = this;
    info.gid = -1;
    info.uid = -1;
    if (!settings.address.empty())
        info.iface = settings.address.c_str();
    // The owner's process keeps its own signal handling.
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
    // An IPv4 address is bound as IPv4: an IPv6 socket would take it as a mapped address only.
    if (!settings.address.empty() && !isV6)
        info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    // A numeric IPv6 address ("::1") binds that address only.
    if (isV6)
        info.options |= LWS_SERVER_OPTION_IPV6_V6ONLY_MODIFY | LWS_SERVER_OPTION_IPV6_V6ONLY_VALUE;
    // libwebsockets sizes its tables by the process's limit on descriptors, which a program that
    // raises it (the patch bay raises it as far as it goes, and runs a server for each listen
    // box) would pay for in every server: some 350 KB each, where 128 descriptors take a tenth.
    // A server here serves a few tools at once; connections past that are refused.
    info.fd_limit_per_thread = 128;
    context = lws_create_context(&info);
    if (!context)
    {
        error = "cannot listen on TCP port " + std::to_string(port) + where + bindFailure(settings.address, port);
        return false;
    }
    lws_vhost* vhost = lws_get_vhost_by_name(context, "default");
    const int listening = vhost ? lws_get_vhost_listen_port(vhost) : -1;
    if (listening <= 0)
    {
        lws_context_destroy(context);
        context = nullptr;
        error = "cannot listen on TCP port " + std::to_string(port) + where + bindFailure(settings.address, port);
        return false;
    }
    boundPort.store(static_cast<std::uint16_t>(listening), std::memory_order_relaxed);
    error.clear();
    stopping.store(false);
    serviceThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "WebServer");
        while (!stopping.load(std::memory_order_acquire))
            if (lws_service(context, 0) < 0)
                break;
    });
    return true;
}

void WebServer::stop()
{
    if (service)
    {
        if (!listening)
            return;
        stopping.store(true, std::memory_order_release);
        // Everything of this server's is closed while it is still the server's, so the handler
        // hears of each connection's end; its listening socket with them.
        service->run([this] {
            std::vector<lws*> open;
            for (const auto& [wsi, owner] : service->owners)
                if (owner == this)
                    open.push_back(const_cast<lws*>(wsi));
            for (lws* wsi : open)
                lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_SYNC);
            for (auto next = service->owners.begin(); next != service->owners.end();)
                next = next->second == this ? service->owners.erase(next) : std::next(next);
            service->servers.erase(this);
        });
        listening = nullptr;
        listenerFd = -1;
        serviceConnections = 0;
        httpReplies.clear();
        connections.clear();
        boundPort.store(0, std::memory_order_relaxed);
        return;
    }
    if (!context)
        return;
    stopping.store(true, std::memory_order_release);
    lws_cancel_service(context);
    if (serviceThread.joinable())
        serviceThread.join();
    // Closing the connections calls back on this thread, now that the service thread is gone.
    lws_context_destroy(context);
    context = nullptr;
    httpReplies.clear();
    connections.clear();
    boundPort.store(0, std::memory_order_relaxed);
}

void WebServer::wake()
{
    if (service)
    {
        wakePending.store(true, std::memory_order_release);
        if (service->context)
            lws_cancel_service(service->context);
        return;
    }
    if (context)
        lws_cancel_service(context);
}

void WebServer::sendBinary(ConnectionId connectionId, std::string bytes)
{
    auto found = connections.find(static_cast<const lws*>(connectionId));
    if (found == connections.end() || found->second.closeCode != 0)
        return;
    Connection& connection = found->second;
    if (connection.queue.size() >= settings.queueFrames)
    {
        // A client that reads slower than the game sends loses the oldest values, not the game
        // its memory; a text frame waiting among them is kept, since it tells what no later
        // frame repeats. With only text waiting, this frame is the one lost.
        auto oldest = std::find_if(connection.queue.begin(), connection.queue.end(),
                                   [](const Frame& frame) { return frame.binary; });
        ++connection.dropped;
        if (oldest == connection.queue.end())
            return;
        connection.queue.erase(oldest);
    }
    connection.queue.push_back(Frame{std::move(bytes), true, 0});
    lws_callback_on_writable(const_cast<lws*>(static_cast<const lws*>(connectionId)));
}

bool WebServer::sendText(ConnectionId connectionId, std::string text, std::uint32_t mergeKey)
{
    auto found = connections.find(static_cast<const lws*>(connectionId));
    if (found == connections.end() || found->second.closeCode != 0)
        return false;
    Connection& connection = found->second;
    auto* wsi = const_cast<lws*>(static_cast<const lws*>(connectionId));
    if (mergeKey != 0)
    {
        // Nothing queued has begun to go out: a frame is written whole, in one turn.
        auto same = std::find_if(connection.queue.begin(), connection.queue.end(),
                                 [mergeKey](const Frame& frame) { return frame.mergeKey == mergeKey; });
        if (same != connection.queue.end())
        {
            same->bytes = handler.merge(mergeKey, std::move(same->bytes), std::move(text));
            return true;
        }
    }
    if (connection.queue.size() >= settings.queueFrames)
    {
        connection.queue.clear();
        connection.closeCode = 1013;  // try again later
        connection.closeReason = "falling behind";
        lws_callback_on_writable(wsi);
        return false;
    }
    connection.queue.push_back(Frame{std::move(text), false, mergeKey});
    lws_callback_on_writable(wsi);
    return true;
}

void WebServer::close(ConnectionId connectionId, int code, std::string reason)
{
    auto found = connections.find(static_cast<const lws*>(connectionId));
    if (found == connections.end() || found->second.closeCode != 0)
        return;
    found->second.closeCode = code;
    found->second.closeReason = std::move(reason);
    lws_callback_on_writable(const_cast<lws*>(static_cast<const lws*>(connectionId)));
}

void WebServer::respond(ConnectionId connectionId, Response response)
{
    auto found = httpReplies.find(static_cast<const lws*>(connectionId));
    if (found == httpReplies.end() || found->second.ready)
        return;
    found->second.response = std::move(response);
    found->second.response.deferred = false;
    found->second.ready = true;
    lws_callback_on_writable(const_cast<lws*>(static_cast<const lws*>(connectionId)));
}

int WebServer::callback(lws* wsi, int reason, void* user, void* in, std::size_t length)
{
    lws_context* context = lws_get_context(wsi);
    auto* server = context ? static_cast<WebServer*>(lws_context_user(context)) : nullptr;
    if (!server)
        return lws_callback_http_dummy(wsi, static_cast<lws_callback_reasons>(reason), user, in, length);
    return server->handle(wsi, reason, in, length);
}

int WebServer::handle(lws* wsi, int reason, void* in, std::size_t length)
{
    switch (static_cast<lws_callback_reasons>(reason))
    {
    case LWS_CALLBACK_HTTP:
        return answerHttp(wsi, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_BODY:
        if (auto found = httpReplies.find(wsi); found != httpReplies.end() && in != nullptr)
        {
            // Never more than the Content-Length the request was let in with.
            std::string& body = found->second.request.body;
            const std::size_t room = settings.maxMessageBytes - std::min(settings.maxMessageBytes, body.size());
            body.append(static_cast<const char*>(in), std::min(length, room));
        }
        return 0;
    case LWS_CALLBACK_HTTP_BODY_COMPLETION:
        return answerPost(wsi);
    case LWS_CALLBACK_HTTP_WRITEABLE:
        return writeHttp(wsi);
    case LWS_CALLBACK_CLOSED_HTTP:
    case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
        httpReplies.erase(wsi);
        break;
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
    {
        if (settings.maxConnections > 0 && connections.size() >= settings.maxConnections)
            return refuseUpgrade(wsi, 503);
        const int status = handler.upgrade(readRequest(wsi, nullptr));
        if (status != 0)
            return refuseUpgrade(wsi, status);
        break;
    }
    case LWS_CALLBACK_ESTABLISHED:
        connections[wsi];
        handler.opened(wsi);
        break;
    case LWS_CALLBACK_RECEIVE:
        return receive(wsi, in, length);
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return writeFrame(wsi);
    case LWS_CALLBACK_CLOSED:
        if (connections.erase(wsi) > 0)
            handler.closed(wsi);
        break;
    case LWS_CALLBACK_RAW_RX_FILE:
        // A server on a Service: its listening socket has connections to take.
        if (service && wsi == listening)
            for (int accepted; (accepted = accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
            {
                // As many as a server of its own takes: a few tools at once, not the process's
                // descriptors.
                if (serviceConnections >= serviceConnectionLimit)
                {
                    ::close(accepted);
                    continue;
                }
                if (lws* connection = lws_adopt_socket_vhost(service->vhost, accepted))
                {
                    service->owners[connection] = this;
                    ++serviceConnections;
                }
            }
        return 0;
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        if (!stopping.load(std::memory_order_acquire))
            handler.woken();
        break;
    default:
        break;
    }
    return lws_callback_http_dummy(wsi, static_cast<lws_callback_reasons>(reason), nullptr, in, length);
}

int WebServer::receive(lws* wsi, const void* in, std::size_t length)
{
    auto found = connections.find(wsi);
    if (found == connections.end())
        return 0;
    Connection& connection = found->second;
    if (lws_frame_is_binary(wsi))
    {
        if (!settings.textOnly)
            return 0;
        static const char why[] = "text messages only";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE, (unsigned char*)why, sizeof(why) - 1);
        return -1;
    }
    std::string& incoming = connection.incoming;
    if (incoming.size() + length > settings.maxMessageBytes)
    {
        static const char why[] = "message too long";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, (unsigned char*)why, sizeof(why) - 1);
        return -1;
    }
    incoming.append(static_cast<const char*>(in), length);
    if (lws_is_final_fragment(wsi) && !lws_remaining_packet_payload(wsi))
    {
        const std::string text = std::move(incoming);
        incoming.clear();
        handler.textReceived(wsi, text);
    }
    return 0;
}

WebServer::Request WebServer::readRequest(lws* wsi, const char* path)
{
    Request request;
    request.method = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0    ? "GET"
                     : lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0 ? "POST"
                                                                         : "OTHER";
    // The HTTP callback is given the path; an upgrade has it in its request line.
    request.path = path ? std::string(path) : header(wsi, WSI_TOKEN_GET_URI);
    if (request.path.empty())
        request.path = "/";
    request.query = header(wsi, WSI_TOKEN_HTTP_URI_ARGS);
    request.localAddress = localAddressOf(wsi);
    request.host = header(wsi, WSI_TOKEN_HOST);
    request.origin = header(wsi, WSI_TOKEN_ORIGIN);
    request.cookie = header(wsi, WSI_TOKEN_HTTP_COOKIE);
    request.connection = wsi;
    return request;
}

int WebServer::refuseUpgrade(lws* wsi, int status)
{
    // Answered as a plain HTTP response, and the connection never becomes a WebSocket.
    const std::string text = status == 401   ? "Not signed in.\n"
                             : status == 404 ? "Nothing here.\n"
                             : status == 503 ? "Too many connections.\n"
                                             : "Forbidden.\n";
    std::vector<unsigned char> buffer(LWS_PRE + 4096 + text.size());
    unsigned char* start = buffer.data() + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buffer.data() + buffer.size() - 1;
    if (lws_add_http_common_headers(wsi, static_cast<unsigned int>(status), "text/plain", text.size(), &p, end) ||
        !addHeaders(wsi, settings.headers, &p, end) || lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    std::string body(LWS_PRE + text.size(), '\0');
    std::memcpy(body.data() + LWS_PRE, text.data(), text.size());
    if (lws_write(wsi, reinterpret_cast<unsigned char*>(body.data()) + LWS_PRE, text.size(), LWS_WRITE_HTTP_FINAL) !=
        static_cast<int>(text.size()))
        return -1;
    return 1;
}

bool WebServer::addHeaders(lws* wsi, const std::vector<std::pair<std::string, std::string>>& headers, unsigned char** p,
                           unsigned char* end)
{
    for (const auto& [name, value] : headers)
    {
        const std::string nameColon = name + ":";
        if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(nameColon.c_str()),
                                        reinterpret_cast<const unsigned char*>(value.data()),
                                        static_cast<int>(value.size()), p, end))
            return false;
    }
    return true;
}

int WebServer::answerHttp(lws* wsi, const char* path)
{
    Request request = readRequest(wsi, path);
    if (request.method == "POST" && settings.acceptPost)
    {
        // Only a body of a size given beforehand, and not too long, is read.
        const std::string length = header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
        const bool digits = !length.empty() && length.size() <= 19 &&
                            std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
        Response refused;
        refused.contentType = "text/plain";
        if (!digits)
        {
            refused.status = 411;
            refused.body = "A POST needs its Content-Length.\n";
            return answerNow(wsi, std::move(refused));
        }
        if (std::stoull(length) > settings.maxMessageBytes)
        {
            refused.status = 413;
            refused.body = "The body is too long.\n";
            return answerNow(wsi, std::move(refused));
        }
        request.contentType = header(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE);
        HttpReply& reply = httpReplies[wsi];
        reply = HttpReply{};
        reply.request = std::move(request);
        // Answered once the body is in.
        return 0;
    }
    if (request.method != "GET")
    {
        Response response;
        response.status = 405;
        response.contentType = "text/plain";
        response.body = settings.acceptPost ? "Only GET and POST are served here.\n" : "Only GET is served here.\n";
        return answerNow(wsi, std::move(response));
    }
    return answerNow(wsi, handler.get(request));
}

int WebServer::answerPost(lws* wsi)
{
    auto found = httpReplies.find(wsi);
    if (found == httpReplies.end() || found->second.ready)
        return 0;
    const Request request = std::move(found->second.request);
    return answerNow(wsi, handler.posted(request));
}

int WebServer::answerNow(lws* wsi, Response response)
{
    HttpReply& reply = httpReplies[wsi];
    reply = HttpReply{};
    reply.ready = !response.deferred;
    reply.response = std::move(response);
    // An answer at hand goes at once, as the library expects of this callback; a deferred one
    // when respond() has it.
    return reply.ready ? writeHttp(wsi) : 0;
}

int WebServer::writeHttp(lws* wsi)
{
    auto found = httpReplies.find(wsi);
    if (found == httpReplies.end() || !found->second.ready)
        return 0;
    HttpReply& reply = found->second;
    Response& response = reply.response;
    if (!reply.headersSent)
    {
        std::vector<unsigned char> buffer(LWS_PRE + 4096);
        unsigned char* start = buffer.data() + LWS_PRE;
        unsigned char* p = start;
        unsigned char* end = buffer.data() + buffer.size() - 1;
        if (lws_add_http_common_headers(wsi, static_cast<unsigned int>(response.status), response.contentType.c_str(),
                                        response.body.size(), &p, end))
            return -1;
        if (!addHeaders(wsi, settings.headers, &p, end) || !addHeaders(wsi, response.headers, &p, end) ||
            lws_finalize_write_http_header(wsi, start, &p, end))
            return -1;
        reply.headersSent = true;
        if (response.body.empty())
        {
            httpReplies.erase(found);
            return lws_http_transaction_completed(wsi) ? -1 : 0;
        }
        // A body that fits one write follows the headers at once: a request with a body of its
        // own (a POST refused) is not given another turn to write in.
        if (response.body.size() > httpChunk)
        {
            lws_callback_on_writable(wsi);
            return 0;
        }
    }
    const std::size_t remaining = response.body.size() - reply.sent;
    const std::size_t size = remaining < httpChunk ? remaining : httpChunk;
    const bool last = size == remaining;
    std::string frame(LWS_PRE + size, '\0');
    std::memcpy(frame.data() + LWS_PRE, response.body.data() + reply.sent, size);
    if (lws_write(wsi, reinterpret_cast<unsigned char*>(frame.data()) + LWS_PRE, size,
                  last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) != static_cast<int>(size))
        return -1;
    reply.sent += size;
    if (!last)
    {
        lws_callback_on_writable(wsi);
        return 0;
    }
    httpReplies.erase(found);
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

int WebServer::writeFrame(lws* wsi)
{
    auto found = connections.find(wsi);
    if (found == connections.end())
        return 0;
    Connection& connection = found->second;
    if (connection.queue.empty())
    {
        if (connection.closeCode == 0)
            return 0;
        lws_close_reason(wsi, static_cast<lws_close_status>(connection.closeCode),
                         reinterpret_cast<unsigned char*>(connection.closeReason.data()), connection.closeReason.size());
        return -1;
    }
    // Every frame the socket takes now goes out in this turn, corked, so that the kernel sends
    // them as few segments: a frame a turn would cost a segment, a wake-up of the client and a
    // turn of this loop each.
    const int fd = lws_get_socket_fd(wsi);
    const bool cork = connection.queue.size() > 1 && fd >= 0;
    const int on = 1;
    const int off = 0;
    if (cork)
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof(on));
    bool failed = false;
    for (bool first = true; !connection.queue.empty(); first = false)
    {
        // The first write is what this callback is for; each further one only while the socket
        // took the last whole. One it cut short the library keeps, and sends before anything
        // more, when the socket is writable again: the rest waits for that turn.
        if (!first && lws_partial_buffered(wsi))
            break;
        Frame frame = std::move(connection.queue.front());
        connection.queue.pop_front();
        connection.outgoing.resize(LWS_PRE + frame.bytes.size());
        std::memcpy(connection.outgoing.data() + LWS_PRE, frame.bytes.data(), frame.bytes.size());
        const int written = lws_write(wsi, connection.outgoing.data() + LWS_PRE, frame.bytes.size(),
                                      frame.binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
        if (written < static_cast<int>(frame.bytes.size()))
        {
            failed = true;
            break;
        }
    }
    if (cork)
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof(off));
    if (failed)
        return -1;
    if (!connection.queue.empty() || connection.closeCode != 0)
        lws_callback_on_writable(wsi);
    return 0;
}

std::size_t WebServer::getQueuedFrames(ConnectionId connectionId) const
{
    const auto found = connections.find(static_cast<const lws*>(connectionId));
    return found == connections.end() ? 0 : found->second.queue.size();
}
