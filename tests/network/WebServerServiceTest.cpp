// Many web servers on one service thread: each on a port of its own, answering for itself, woken
// alone, and stopped alone while the others serve on; checked over real TCP on 127.0.0.1 against
// a python3-websockets client.
#include "network/WebServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// Says who it is: in its HTTP answers, in a reply to each text message, and to every client when
// woken. The text "wake" has it wake itself, as another thread would.
class Named : public WebServer::Handler
{
public:
    explicit Named(std::string name_) : name(std::move(name_)) {}

    WebServer::Response get(const WebServer::Request&) override
    {
        WebServer::Response response;
        response.contentType = "text/plain";
        response.body = name;
        return response;
    }
    // The clients set is the list woken() sends to, so opened() and closed() must keep it in step
    // with the connections that are really there.
    void opened(WebServer::ConnectionId connection) override { clients.insert(connection); }
    void closed(WebServer::ConnectionId connection) override
    {
        // Taken out at once, so that a later woken() does not send to a connection that has gone.
        clients.erase(connection);
        ++closedCount;
    }
    void textReceived(WebServer::ConnectionId connection, std::string_view text) override
    {
        // "wake" gets no reply of its own: what the client sees comes from woken(). Any other text
        // comes back behind the name, so "hi" sent to A returns as "A:hi".
        if (text == "wake")
            server->wake();
        else
            server->sendText(connection, name + ":" + std::string(text));
    }
    void woken() override
    {
        for (const auto client : clients)
            server->sendText(client, "woken " + name);
    }

    std::string name;
    // Set by the test after construction, because a WebServer needs its handler first. It must be
    // set before a client sends text, as textReceived() and woken() use it without a check.
    WebServer* server = nullptr;
    std::set<WebServer::ConnectionId> clients;
    // Atomic because the test's thread reads it while the callbacks count on the service's thread.
    std::atomic<int> closedCount{0};
};

// The body of one GET on a connection of its own. It is empty when the connection is refused, the
// request is not sent whole or no blank line comes back, so "" can stand for "nothing answers
// here".
std::string httpBody(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // "Connection: close" has the server end the connection after its answer. The read loop below
    // ends only on that or an error, having no timeout.
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    {
        char buffer[4096];
        for (ssize_t got; (got = recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    // The body starts four characters after the blank line is found: in "HTTP/1.1 200 OK\r\n\r\nA"
    // it is found at 15, and the body "A" begins at 19.
    const auto body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

// Linux keeps one entry per thread in this folder; "." and ".." are left out of the count.
int threadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// Each print is flushed because stdout is a pipe here: a "stop A" held back in Python's buffer
// would leave the test waiting for the line and the client waiting for the close.
const char* const clientScript = R"PY(
import asyncio, sys, websockets
async def main(a, b):
    async def recv(ws):
        return await asyncio.wait_for(ws.recv(), 30)
    async with websockets.connect("ws://127.0.0.1:%d/" % a, open_timeout=30) as wa, \
               websockets.connect("ws://127.0.0.1:%d/" % b, open_timeout=30) as wb:
        await wa.send("hi")
        await wb.send("hi")
        print(await recv(wa), await recv(wb), flush=True)
        # Only the server woken is told so: B's next frame is its reply.
        await wa.send("wake")
        await wb.send("ping")
        print(await recv(wa), await recv(wb), flush=True)
        print("stop A", flush=True)
        await asyncio.wait_for(wa.wait_closed(), 30)
        await wb.send("after")
        print(await recv(wb), flush=True)
asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
)PY";
}

TEST(WebServerService, ServersShareOneThreadAndEachAnswersAndStopsAlone)
{
    // Declared before the handlers and servers, so it is destroyed after them.
    WebServer::Service service;
    Named a("A"), b("B");
    WebServer serverA(a, service), serverB(b, service);
    a.server = &serverA;
    b.server = &serverB;
    WebServer::Settings settings;
    settings.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, which getPort() then tells.
    ASSERT_TRUE(serverA.start(0, settings)) << serverA.getError();
    ASSERT_TRUE(serverB.start(0, settings)) << serverB.getError();
    ASSERT_NE(serverA.getPort(), serverB.getPort());
    EXPECT_EQ(httpBody(serverA.getPort()), "A");
    EXPECT_EQ(httpBody(serverB.getPort()), "B");

    // Twenty more servers, and not a thread more.
    const int threads = threadCount();
    // Declared before the servers so that it outlives them. Each Named sits behind a pointer, so
    // its address holds while the vector grows.
    std::vector<std::unique_ptr<Named>> handlers;
    std::vector<std::unique_ptr<WebServer>> more;
    for (int i = 0; i < 20; ++i)
    {
        handlers.push_back(std::make_unique<Named>("more" + std::to_string(i)));
        more.push_back(std::make_unique<WebServer>(*handlers.back(), service));
        handlers.back()->server = more.back().get();
        ASSERT_TRUE(more.back()->start(0, settings)) << more.back()->getError();
    }
    EXPECT_EQ(threadCount(), threads);
    EXPECT_EQ(httpBody(more.back()->getPort()), "more19");
    // Destroys the twenty servers while A and B stay up; the checks below rely on both still
    // serving.
    more.clear();

    // A server takes a few connections at once, and as many one after another as come.
    int answered = 0;
    for (int i = 0; i < 300; ++i)
        answered += httpBody(serverB.getPort()) == "B";
    EXPECT_EQ(answered, 300);

    // A port taken is refused with the reason, as a server of its own would be.
    WebServer taken(a, service);
    // Handler a is shared with serverA here, and the failed start must leave serverA answering, as
    // the last of these checks shows.
    EXPECT_FALSE(taken.start(serverA.getPort(), settings));
    EXPECT_NE(taken.getError().find("Address already in use"), std::string::npos) << taken.getError();
    EXPECT_EQ(httpBody(serverA.getPort()), "A");

    // Only the WebSocket part needs the module, so the checks above run without it.
    if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs python3-websockets";
    const std::string path = testing::TempDir() + "/web_server_service_client.py";
    if (FILE* file = std::fopen(path.c_str(), "w"))
    {
        std::fputs(clientScript, file);
        std::fclose(file);
    }
    FILE* client = popen(("/usr/bin/python3 " + path + " " + std::to_string(serverA.getPort()) + " " +
                          std::to_string(serverB.getPort()))
                             .c_str(),
                         "r");
    ASSERT_NE(client, nullptr);
    // Kept from before the stop, so that the request afterwards goes to the port A had.
    const auto portA = serverA.getPort();
    std::string output;
    char line[256];
    while (std::fgets(line, sizeof(line), client))
    {
        output += line;
        if (std::string(line) == "stop A\n")
        {
            // The client is waiting for A to close at this point. The count is read without any
            // wait, so closed() must have run by the time stop() returns, and the earlier plain
            // HTTP requests must not have added to it.
            serverA.stop();
            EXPECT_EQ(a.closedCount.load(), 1) << "the handler hears of its client's closing";
            EXPECT_EQ(httpBody(portA), "") << "nothing answers where it was";
        }
    }
    // A timeout in the script raises an exception, which makes Python exit with a status other
    // than 0.
    EXPECT_EQ(pclose(client), 0) << output;
    EXPECT_EQ(output, "A:hi B:hi\nwoken A B:ping\nstop A\nB:after\n");
}
