// The web server over libwebsockets: where it listens, what a handler is told of a request, and
// what goes back, over real TCP connections on 127.0.0.1 and ::1.
#include "network/WebServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace
{
// Keeps the last request for the test to look at and gives every request the same answer. The lock
// is there because get() is called by the server while taken() is called by the test. ask() looks
// for the body "moved" to know that an answer is complete, so the two must change together.
class Recorder : public WebServer::Handler
{
public:
    WebServer::Response get(const WebServer::Request& request) override
    {
        const std::lock_guard<std::mutex> lock(guard);
        last = request;
        WebServer::Response response;
        response.status = 303;
        response.contentType = "text/plain";
        response.body = "moved";
        response.headers = {{"Location", "/there"}, {"Set-Cookie", "a=b; HttpOnly"}};
        return response;
    }

    // Returns a copy, so the caller can read it without holding the lock.
    WebServer::Request taken()
    {
        const std::lock_guard<std::mutex> lock(guard);
        return last;
    }

private:
    std::mutex guard;
    WebServer::Request last;
};

// One request on a connection of its own, and what came back until the server closed it (or
// nothing: the connection refused).
std::string ask(int family, const char* address, std::uint16_t port, const std::string& request)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Large enough for either family's address; size tells connect() how much of it is in use.
    sockaddr_storage where{};
    socklen_t size = 0;
    if (family == AF_INET)
    {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, address, &v4->sin_addr);
        size = sizeof(*v4);
    }
    else
    {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, address, &v6->sin6_addr);
        size = sizeof(*v6);
    }
    std::string answer;
    // A refused connection or a short send leaves the answer empty, which callers read as "not
    // listening here".
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), size) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    {
        for (;;)
        {
            // Up to ten seconds for each wait, so a server that neither answers nor closes makes a
            // check fail rather than hang the test.
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 10000) <= 0)
                break;
            char buffer[4096];
            const auto got = recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(got));
            // The search covers all that has come so far, so an answer split over several reads is
            // still recognised, and there is no need to wait for the close.
            if (answer.find("\r\n\r\nmoved") != std::string::npos)
                break;
        }
    }
    close(fd);
    return answer;
}

// The query, Origin and Cookie are fixed, and the handler test expects them back word for word.
// Only the Host differs between callers.
std::string getRequest(const std::string& host)
{
    return "GET /page?token=abc HTTP/1.1\r\nHost: " + host +
           "\r\nOrigin: http://example.test\r\nCookie: bay_token=xyz\r\nConnection: close\r\n\r\n";
}

TEST(WebServer, ListensWhereItIsTold)
{
    // The empty address stands for listening on IPv4 and IPv6 at once, on the same port number.
    const struct
    {
        const char* address;
        bool onIPv4, onIPv6;
    } cases[] = {
        {"127.0.0.1", true, false},
        {"::1", false, true},
        {"", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        Recorder recorder;
        WebServer server(recorder);
        WebServer::Settings settings;
        settings.address = c.address;
        ASSERT_TRUE(server.start(0, settings)) << server.getError();
        const auto port = server.getPort();
        // rfind with position 0 only matches at the very start, so this asks whether the answer
        // begins with the status line. An empty answer gives npos and so false, which is what a
        // family not listened on should give.
        EXPECT_EQ(ask(AF_INET, "127.0.0.1", port, getRequest("127.0.0.1")).rfind("HTTP/1.1 303", 0) == 0, c.onIPv4);
        // An IPv6 address goes in square brackets in a Host header.
        EXPECT_EQ(ask(AF_INET6, "::1", port, getRequest("[::1]")).rfind("HTTP/1.1 303", 0) == 0, c.onIPv6);
    }
}

TEST(WebServer, RefusesAnAddressThatIsNoNumber)
{
    Recorder recorder;
    WebServer server(recorder);
    WebServer::Settings settings;
    // A name that would have to be looked up: start() must turn it down and say why, not resolve
    // it.
    settings.address = "localhost";
    EXPECT_FALSE(server.start(0, settings));
    EXPECT_NE(server.getError().find("no numeric IPv4 or IPv6 address"), std::string::npos) << server.getError();
}

TEST(WebServer, GivesTheHandlerTheRequestsHeadersAndSendsItsOwn)
{
    Recorder recorder;
    WebServer server(recorder);
    WebServer::Settings settings;
    settings.address = "127.0.0.1";
    ASSERT_TRUE(server.start(0, settings)) << server.getError();
    // 1234 is not the port asked for from the system, so the host check below shows that the
    // header is passed on as sent and not put together from the socket.
    const auto answer = ask(AF_INET, "127.0.0.1", server.getPort(), getRequest("127.0.0.1:1234"));
    // No wait is needed: an answer can only come back after get() has stored the request.
    const auto request = recorder.taken();
    EXPECT_EQ(request.method, "GET");
    // Path and query are split at the "?", which is kept in neither.
    EXPECT_EQ(request.path, "/page");
    EXPECT_EQ(request.query, "token=abc");
    EXPECT_EQ(request.host, "127.0.0.1:1234");
    EXPECT_EQ(request.origin, "http://example.test");
    EXPECT_EQ(request.cookie, "bay_token=xyz");
    EXPECT_EQ(request.localAddress, "127.0.0.1");
    EXPECT_EQ(answer.rfind("HTTP/1.1 303", 0), 0u) << answer;
    // The line end is part of the search, so a value with anything added after it would fail.
    EXPECT_NE(answer.find("Location: /there\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Set-Cookie: a=b; HttpOnly\r\n"), std::string::npos) << answer;
    // Nothing the handler did not ask for: no page of another origin may read the answer.
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << answer;
}
}
