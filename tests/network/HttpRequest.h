/*
 * Opens a fresh TCP connection for each call, writes a request without a body and gathers the raw
 * answer in one string. The headers are parsed inside the read loop, because Content-Length
 * decides when to stop; status and body are cut from the string once reading is over. A refused
 * connection gives back the default Reply.
 */
#pragma once

// One HTTP/1.1 request over plain sockets, for tests of the OSCQuery servers: an independent
// client that makes no use of the server's own library.
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

struct Reply
{
    // Stays 0 when nothing connected or the answer does not start with "HTTP/1.1 ".
    int status = 0;
    std::string headers;  // lower-cased
    std::string body;
    // -1 while no Content-Length was seen; reading then ends only on close, error or time-out.
    long contentLength = -1;
};

// One HTTP/1.1 request on a fresh connection; the server's answer read until it closes or the
// body given by Content-Length is complete.
inline Reply request(const std::string& host, std::uint16_t port, const std::string& target, const char* method = "GET")
{
    Reply reply;
    // Only an IPv6 literal holds a colon. The host must be a numeric address, since inet_pton
    // looks up no names.
    const bool v6 = host.find(':') != std::string::npos;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (v6)
    {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        size = sizeof(*a);
    }
    else
    {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        size = sizeof(*a);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0)
    {
        close(fd);
        return reply;
    }
    const std::string text = std::string(method) + " " + target + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n";
    (void)!write(fd, text.data(), text.size());
    std::string all;
    char buffer[8192];
    for (;;)
    {
        pollfd p{fd, POLLIN, 0};
        // Ten seconds for each wait, not for the whole answer; what has come by then is still
        // parsed.
        if (poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        all.append(buffer, static_cast<size_t>(got));
        const size_t end = all.find("\r\n\r\n");
        if (end != std::string::npos && reply.contentLength < 0)
        {
            reply.headers = all.substr(0, end);
            for (char& c : reply.headers)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const size_t at = reply.headers.find("content-length:");
            if (at != std::string::npos)
                reply.contentLength = std::stol(reply.headers.substr(at + 15));
        }
        // The 4 is the blank line's "\r\n\r\n": with end at 100 and a length of 20, the answer is
        // complete at 124 bytes.
        if (end != std::string::npos && reply.contentLength >= 0 &&
            all.size() - end - 4 >= static_cast<size_t>(reply.contentLength))
            break;
    }
    close(fd);
    const size_t end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.1 ", 0) == 0)
        reply.status = std::atoi(all.c_str() + 9);
    if (end != std::string::npos)
        reply.body = all.substr(end + 4);
    return reply;
}
