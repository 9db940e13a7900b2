#include "WebServer.h"

#include <libwebsockets.h>

#include <arpa/inet.h>
#include <cstring>
#include <iostream>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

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
}

WebServer::WebServer(Handler& handler_) : handler(handler_)
{
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(std::uint16_t port)
{
    stop();
    static const bool logLevelSet = [] {
        lws_set_log_level(LLL_ERR, printLibraryLine);
        return true;
    }();
    (void)logLevelSet;

    lws_context_creation_info info{};
    info.port = port;
    info.protocols = protocols;
    info.user = this;
    info.gid = -1;
    info.uid = -1;
    // The owner's process keeps its own signal handling.
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
    // libwebsockets sizes its tables by the process's limit on descriptors, which a program that
    // raises it (the patch bay raises it as far as it goes, and runs a server for each listen
    // box) would pay for in every server: some 350 KB each, where 128 descriptors take a tenth.
    // A server here serves a few tools at once; connections past that are refused.
    info.fd_limit_per_thread = 128;
    context = lws_create_context(&info);
    if (!context)
    {
        error = "cannot listen on TCP port " + std::to_string(port);
        return false;
    }
    lws_vhost* vhost = lws_get_vhost_by_name(context, "default");
    const int listening = vhost ? lws_get_vhost_listen_port(vhost) : -1;
    if (listening <= 0)
    {
        lws_context_destroy(context);
        context = nullptr;
        error = "cannot listen on TCP port " + std::to_string(port);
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
    if (context)
        lws_cancel_service(context);
}

void WebServer::sendBinary(ConnectionId connectionId, std::string bytes)
{
    auto found = connections.find(static_cast<const lws*>(connectionId));
    if (found == connections.end())
        return;
    Connection& connection = found->second;
    constexpr std::size_t capacity = sizeof(connection.queue) / sizeof(connection.queue[0]);
    if (connection.count == capacity)
    {
        // A client that reads slower than the game sends loses the oldest frames, not the game
        // its memory.
        connection.head = (connection.head + 1) % capacity;
        --connection.count;
        ++connection.dropped;
    }
    connection.queue[(connection.head + connection.count) % capacity] = std::move(bytes);
    ++connection.count;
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
    case LWS_CALLBACK_HTTP_WRITEABLE:
        return writeHttp(wsi);
    case LWS_CALLBACK_CLOSED_HTTP:
    case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
        httpReplies.erase(wsi);
        break;
    case LWS_CALLBACK_ESTABLISHED:
        connections[wsi];
        handler.opened(wsi);
        break;
    case LWS_CALLBACK_RECEIVE:
    {
        auto found = connections.find(wsi);
        if (found == connections.end() || lws_frame_is_binary(wsi))
            break;
        std::string& incoming = found->second.incoming;
        // Commands are small; a text message beyond this is not one of them.
        if (incoming.size() + length > 65536)
        {
            incoming.clear();
            break;
        }
        incoming.append(static_cast<const char*>(in), length);
        if (lws_is_final_fragment(wsi) && !lws_remaining_packet_payload(wsi))
        {
            const std::string text = std::move(incoming);
            incoming.clear();
            handler.textReceived(wsi, text);
        }
        break;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return writeFrame(wsi);
    case LWS_CALLBACK_CLOSED:
        if (connections.erase(wsi) > 0)
            handler.closed(wsi);
        break;
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        if (!stopping.load(std::memory_order_acquire))
            handler.woken();
        break;
    default:
        break;
    }
    return lws_callback_http_dummy(wsi, static_cast<lws_callback_reasons>(reason), nullptr, in, length);
}

int WebServer::answerHttp(lws* wsi, const char* path)
{
    Response response;
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
    {
        response.status = 405;
        response.contentType = "text/plain";
        response.body = "Only GET is served here.\n";
    }
    else
    {
        Request request;
        request.path = path ? path : "/";
        if (request.path.empty())
            request.path = "/";
        request.query = header(wsi, WSI_TOKEN_HTTP_URI_ARGS);
        request.localAddress = localAddressOf(wsi);
        response = handler.get(request);
    }

    unsigned char buffer[LWS_PRE + 1024];
    unsigned char* start = buffer + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buffer + sizeof(buffer) - 1;
    static const char originName[] = "Access-Control-Allow-Origin:";
    if (lws_add_http_common_headers(wsi, static_cast<unsigned int>(response.status), response.contentType.c_str(),
                                    response.body.size(), &p, end) ||
        lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(originName),
                                    reinterpret_cast<const unsigned char*>("*"), 1, &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return 1;
    if (response.body.empty())
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    httpReplies[wsi] = HttpReply{std::move(response.body), 0};
    lws_callback_on_writable(wsi);
    return 0;
}

int WebServer::writeHttp(lws* wsi)
{
    auto found = httpReplies.find(wsi);
    if (found == httpReplies.end())
        return 0;
    HttpReply& reply = found->second;
    const std::size_t remaining = reply.body.size() - reply.sent;
    const std::size_t size = remaining < httpChunk ? remaining : httpChunk;
    const bool last = size == remaining;
    std::string frame(LWS_PRE + size, '\0');
    std::memcpy(frame.data() + LWS_PRE, reply.body.data() + reply.sent, size);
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
    if (found == connections.end() || found->second.count == 0)
        return 0;
    Connection& connection = found->second;
    constexpr std::size_t capacity = sizeof(connection.queue) / sizeof(connection.queue[0]);
    std::string& bytes = connection.queue[connection.head];
    std::string frame(LWS_PRE + bytes.size(), '\0');
    std::memcpy(frame.data() + LWS_PRE, bytes.data(), bytes.size());
    const int written = lws_write(wsi, reinterpret_cast<unsigned char*>(frame.data()) + LWS_PRE, bytes.size(),
                                  LWS_WRITE_BINARY);
    bytes.clear();
    connection.head = (connection.head + 1) % capacity;
    --connection.count;
    if (written < static_cast<int>(frame.size() - LWS_PRE))
        return -1;
    if (connection.count > 0)
        lws_callback_on_writable(wsi);
    return 0;
}
