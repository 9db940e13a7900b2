// What the web server queues for a WebSocket client and how it goes out, checked against a
// python3-websockets client on 127.0.0.1: frames in the order queued, many queued at once all
// written, and a queue that overflows with values losing the oldest values, never the text
// waiting among them.
#include "network/WebServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Queues its frames the moment a client connects, all in one turn of the service thread, so that
// nothing has gone out before the last is queued.
class Burst : public WebServer::Handler
{
public:
    WebServer::Response get(const WebServer::Request&) override { return WebServer::Response{}; }

    void opened(WebServer::ConnectionId connection) override
    {
        server->sendText(connection, "first");
        for (int i = 0; i < binaries; ++i)
        {
            if (i == 3)
                server->sendText(connection, "middle");
            server->sendBinary(connection, "b" + std::to_string(i));
        }
        queuedAtOpen = server->getQueuedFrames(connection);
    }

    WebServer* server = nullptr;
    int binaries = 0;
    std::size_t queuedAtOpen = 0;
};

const char* const clientScript = R"PY(
import asyncio, sys, websockets
async def main(port, count):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=30, max_queue=None) as ws:
        for _ in range(count):
            frame = await asyncio.wait_for(ws.recv(), 30)
            print(("bin " + frame.decode()) if isinstance(frame, bytes) else ("text " + frame), flush=True)
asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
)PY";

std::string receive(std::uint16_t port, int count)
{
    const std::string path = testing::TempDir() + "/web_server_queue_client.py";
    if (FILE* file = std::fopen(path.c_str(), "w"))
    {
        std::fputs(clientScript, file);
        std::fclose(file);
    }
    FILE* client =
        popen(("/usr/bin/python3 " + path + " " + std::to_string(port) + " " + std::to_string(count)).c_str(), "r");
    std::string output;
    if (client == nullptr)
        return output;
    char line[256];
    while (std::fgets(line, sizeof(line), client))
        output += line;
    if (pclose(client) != 0)
        output += "(the client failed)\n";
    return output;
}
}

TEST(WebServerQueue, FramesGoOutInOrderAndAnOverflowLosesOnlyTheOldestValues)
{
    if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs python3-websockets";
    const struct
    {
        int binaries;
        const char* expected;  // what the client reads, a frame a line
    } cases[] = {
        // Fits: everything, in order, from one writable turn or several.
        {6, "text first\nbin b0\nbin b1\nbin b2\ntext middle\nbin b3\nbin b4\nbin b5\n"},
        // Eight frames at most: the two text frames stay, the values kept are the newest.
        {20, "text first\ntext middle\nbin b14\nbin b15\nbin b16\nbin b17\nbin b18\nbin b19\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.binaries);
        Burst burst;
        burst.binaries = c.binaries;
        WebServer server(burst);
        burst.server = &server;
        WebServer::Settings settings;
        settings.address = "127.0.0.1";
        settings.queueFrames = 8;
        ASSERT_TRUE(server.start(0, settings)) << server.getError();
        EXPECT_EQ(receive(server.getPort(), 8), c.expected);
        server.stop();
        EXPECT_EQ(burst.queuedAtOpen, 8u);
    }
}
