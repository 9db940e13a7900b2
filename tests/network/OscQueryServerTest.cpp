// The OSCQuery server over real TCP on 127.0.0.1 and ::1: the tree, attribute queries, host
// information per interface, the answers' headers, and LISTEN streaming to a python3-websockets
// client.
#include "network/OscQueryServer.h"

#include "HttpRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Json = nlohmann::json;

namespace
{
// Three methods that differ in what they fill in: x has a range, a unit and a description, y only
// its type, and the score is an int with access 1, read only in OSCQuery. The tests below rely on
// these gaps, such as the missing RANGE of the score.
std::vector<OscQueryMethod> smallTable()
{
    OscQueryMethod x;
    x.path = "/player/position/x";
    x.type = "f";
    x.hasRange = true;
    x.maximum = 1.0;
    x.unit = "position.cart2D.x";
    x.description = "Where the player is.";
    OscQueryMethod y;
    y.path = "/player/position/y";
    y.type = "f";
    OscQueryMethod score;
    score.path = "/highScore";
    score.type = "i";
    score.access = 1;
    return {x, y, score};
}

// Polls every 2 ms for up to 20 seconds. The predicate is asked before the clock, so it is tried
// at least once, and a time-out comes back as false for the caller to assert on.
template <typename Predicate>
bool waitFor(Predicate predicate)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives each test a server of its own, so values published in one test never show in another.
class OscQueryServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so the real number must be asked for after the
        // start.
        ASSERT_TRUE(server.start(0)) << server.getError();
        port = server.getHttpPort();
        ASSERT_NE(port, 0);
        // The number HOST_INFO is expected to announce.
        server.setOscPort(5678);
    }
    OscQueryServer server{"Blimmer", smallTable()};
    std::uint16_t port = 0;
};
}

TEST_F(OscQueryServerTest, TheTreeWithContainersAndMethods)
{
    const Reply reply = request("127.0.0.1", port, "/");
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.headers.find("content-type: application/json"), std::string::npos);
    EXPECT_NE(reply.headers.find("access-control-allow-origin: *"), std::string::npos);
    // Also proves that the header was sent, since contentLength would be -1 without it.
    EXPECT_EQ(reply.contentLength, static_cast<long>(reply.body.size()));
    const Json tree = Json::parse(reply.body);
    EXPECT_EQ(tree["FULL_PATH"], "/");
    const Json& x = tree["CONTENTS"]["player"]["CONTENTS"]["position"]["CONTENTS"]["x"];
    EXPECT_EQ(tree["CONTENTS"]["player"]["FULL_PATH"], "/player");
    EXPECT_EQ(x["FULL_PATH"], "/player/position/x");
    EXPECT_EQ(x["TYPE"], "f");
    // smallTable leaves the access of x at its default, which must come out as 3, read and write.
    EXPECT_EQ(x["ACCESS"], 3);
    EXPECT_EQ(x["RANGE"], Json::parse(R"([{"MIN":0.0,"MAX":1.0}])"));
    EXPECT_EQ(x["UNIT"], Json::parse(R"(["position.cart2D.x"])"));
    EXPECT_EQ(x["DESCRIPTION"], "Where the player is.");
    // A method is a leaf: only containers carry CONTENTS.
    EXPECT_FALSE(x.contains("CONTENTS"));
    EXPECT_EQ(tree["CONTENTS"]["highScore"]["ACCESS"], 1);
    EXPECT_FALSE(tree["CONTENTS"]["highScore"].contains("RANGE"));
}

TEST_F(OscQueryServerTest, PathsAndAttributes)
{
    struct Case
    {
        const char* target;
        int status;
        const char* body;  // the JSON expected, or "" for any
    };
    // VALUE is null until something is published. An attribute the node does not have answers 204,
    // while an unknown path answers 404 even with a valid attribute. A trailing slash on a
    // container is accepted.
    const Case cases[] = {
        {"/player/position/x?VALUE", 200, R"({"VALUE":[null]})"},
        {"/highScore?TYPE", 200, R"({"TYPE":"i"})"},
        {"/player/position/x?RANGE", 200, R"({"RANGE":[{"MIN":0.0,"MAX":1.0}]})"},
        {"/player/position/", 200, ""},
        {"/player/position/x?CLIPMODE", 204, ""},
        {"/player/position/z", 404, ""},
        {"/nothing/here?VALUE", 404, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        const Reply reply = request("127.0.0.1", port, c.target);
        EXPECT_EQ(reply.status, c.status);
        // Rows without an expected body are not parsed, as Json::parse throws on text that is not
        // JSON.
        if (*c.body)
        {
            EXPECT_EQ(Json::parse(reply.body), Json::parse(c.body));
        }
    }
    // The trailing slash of the request must not find its way into FULL_PATH.
    EXPECT_EQ(Json::parse(request("127.0.0.1", port, "/player/position/").body)["FULL_PATH"], "/player/position");
    EXPECT_EQ(request("127.0.0.1", port, "/", "POST").status, 405);
}

TEST_F(OscQueryServerTest, ValuesAreTheLastPublished)
{
    // Both values are exact in binary, so the float survives the trip through JSON and compares
    // equal. No publishDone() is needed for a query to see them.
    server.publishFloat(server.find("/player/position/x"), 0.25f);
    server.publishFloat(server.find("/player/position/x"), 0.75f);
    server.publishInt(server.find("/highScore"), -3);
    EXPECT_EQ(Json::parse(request("127.0.0.1", port, "/player/position/x?VALUE").body), Json::parse(R"({"VALUE":[0.75]})"));
    EXPECT_EQ(Json::parse(request("127.0.0.1", port, "/highScore?VALUE").body), Json::parse(R"({"VALUE":[-3]})"));
    // A container is not a method, so looking it up fails with -1, the index that is passed to
    // publishFloat next.
    EXPECT_EQ(server.find("/player/position"), -1);
    // Out of the table: ignored, not a crash.
    server.publishFloat(-1, 1.0f);
    server.publishFloat(99, 1.0f);
}

TEST_F(OscQueryServerTest, HostInfoNamesTheInterfaceTheRequestCameIn)
{
    // One start() serves both address families, and OSC_IP must follow the address the client
    // used.
    for (const char* host : {"127.0.0.1", "::1"})
    {
        SCOPED_TRACE(host);
        const Reply reply = request(host, port, "/?HOST_INFO");
        ASSERT_EQ(reply.status, 200);
        const Json info = Json::parse(reply.body);
        EXPECT_EQ(info["NAME"], "Blimmer");
        EXPECT_EQ(info["OSC_IP"], host);
        EXPECT_EQ(info["OSC_PORT"], 5678);
        EXPECT_EQ(info["OSC_TRANSPORT"], "UDP");
        // WebSocket clients connect to the same port as HTTP ones.
        EXPECT_EQ(info["WS_PORT"], port);
        EXPECT_EQ(info["EXTENSIONS"]["LISTEN"], true);
        EXPECT_EQ(info["EXTENSIONS"]["VALUE"], true);
        EXPECT_EQ(info["EXTENSIONS"]["PATH_CHANGED"], false);
    }
    // A port set while the server runs must show in the very next answer.
    server.setOscPort(40000);
    EXPECT_EQ(Json::parse(request("127.0.0.1", port, "/?HOST_INFO").body)["OSC_PORT"], 40000);
}

// A tree far beyond the 49 KB some clients choke on without a length comes whole, with its length.
TEST(OscQueryServerLarge, ABigTreeComesWholeWithItsLength)
{
    std::vector<OscQueryMethod> table;
    for (int i = 0; i < 2000; ++i)
    {
        OscQueryMethod method;
        // Fifty methods to a box: 0 to 49 go in box0, 50 to 99 in box1, and 2000 / 50 gives the 40
        // containers counted at the end.
        method.path = "/box" + std::to_string(i / 50) + "/address" + std::to_string(i);
        method.type = "f";
        method.description = std::string(40, 'd');
        table.push_back(method);
    }
    OscQueryServer server("Big", table);
    ASSERT_TRUE(server.start(0));
    const Reply reply = request("127.0.0.1", server.getHttpPort(), "/");
    ASSERT_EQ(reply.status, 200);
    EXPECT_GT(reply.body.size(), 200000u);
    EXPECT_EQ(reply.contentLength, static_cast<long>(reply.body.size()));
    EXPECT_EQ(Json::parse(reply.body)["CONTENTS"].size(), 40u);
}

TEST(OscQueryServerLarge, APortInUseIsRefusedWithAReason)
{
    OscQueryServer first("A", smallTable());
    ASSERT_TRUE(first.start(0));
    OscQueryServer second("B", smallTable());
    // The first server still holds the port here, and the error must name that port.
    EXPECT_FALSE(second.start(first.getHttpPort()));
    EXPECT_NE(second.getError().find(std::to_string(first.getHttpPort())), std::string::npos);
}

// A python3-websockets client listens to two addresses and gets both; then it ignores one and
// listens to a third: once the third comes (the commands are taken in order), the ignored one
// never does again. Commands it cannot use (not JSON, an unknown or inexact path) change nothing.
TEST_F(OscQueryServerTest, ListenAndIgnoreStreamBinaryOsc)
{
    // The exit status is 0 only when the module can be imported; without it the test is skipped,
    // not failed.
    if (system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs python3-websockets";
    // The script prints "both" after its first two addresses arrive. The first frame for y then
    // proves that the commands sent before it were handled, so x must be missing from the eight
    // frames collected next. The "/player/position/x/" command would bring x back if the server
    // took inexact paths here as it does for plain requests.
    const char* script = R"PY(
import asyncio, json, sys, websockets
def address(frame):
    assert isinstance(frame, bytes), frame
    return frame.split(b"\0")[0].decode()
async def main(port):
    async with websockets.connect("ws://127.0.0.1:%d/" % port) as ws:
        for path in ("/player/position/x", "/highScore"):
            await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": path}))
        seen = set()
        while len(seen) < 2:
            seen.add(address(await ws.recv()))
        print("both", flush=True)
        await ws.send(json.dumps({"COMMAND": "IGNORE", "DATA": "/player/position/x"}))
        await ws.send("not json")
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/no/such"}))
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/player/position/x/"}))
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/player/position/y"}))
        while address(await ws.recv()) != "/player/position/y":
            pass
        after = set()
        score = None
        for _ in range(8):
            frame = await ws.recv()
            after.add(address(frame))
            if address(frame) == "/highScore":
                score = frame
        print(" ".join(sorted(after)), flush=True)
        print(score.hex(), flush=True)
asyncio.run(main(int(sys.argv[1])))
)PY";
    const std::string path = testing::TempDir() + "/listen_client.py";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(script, file);
    std::fclose(file);
    FILE* client = popen(("/usr/bin/python3 " + path + " " + std::to_string(port)).c_str(), "r");
    ASSERT_NE(client, nullptr);
    // Publishing starts only once the server counts the client.
    ASSERT_TRUE(waitFor([&] { return server.getListeningClients() == 1; }));

    // Publishes as a game would, every "tick", until the client has said what it saw.
    std::atomic<bool> done{false};
    // The values stay the same from tick to tick, yet the client needs many frames, so the test
    // also depends on unchanged values being sent again.
    std::thread game([&] {
        const int x = server.find("/player/position/x");
        const int y = server.find("/player/position/y");
        const int score = server.find("/highScore");
        for (int tick = 0; !done.load(); ++tick)
        {
            server.publishFloat(x, 0.5f);
            server.publishFloat(y, 0.25f);
            // Reaches the client as 20 bytes: "/highScore" padded from 10 to 12, ",i" padded to 4,
            // and 4 for the number.
            server.publishInt(score, 7);
            server.publishDone();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    char line[4096];
    std::string output;
    // Ends when the client closes its output, normally by exiting. The game thread has to keep
    // publishing until then, because the client waits for frames.
    while (std::fgets(line, sizeof(line), client))
        output += line;
    // Must come before join(), or the thread would loop forever.
    done.store(true);
    game.join();
    // Waits for the client to exit; a failed assert in the script gives a nonzero status here.
    EXPECT_EQ(pclose(client), 0) << output;
    // The high score as OSC: "/highScore" padded, ",i" padded, 7 big-endian.
    EXPECT_EQ(output, "both\n/highScore /player/position/y\n2f6869676853636f726500002c69000000000007\n");
    // The server notices the closed connection in its own time, so the count is polled.
    EXPECT_TRUE(waitFor([&] { return server.getListeningClients() == 0; }));
}
