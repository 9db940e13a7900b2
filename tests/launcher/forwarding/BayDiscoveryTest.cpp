// The patch bay found on the network, the parts that need no daemon: what a listen box's OSCQuery
// server makes of the messages it learned (made by liblo, and damaged by hand) and serves over
// real TCP on 127.0.0.1, what each box is advertised as, which found service a send box takes,
// patch files with boxes bound to a service, and what a box says while its service is not found.
// With a daemon, tests/src/found/bay_found_on_network.py checks them against avahi-browse and
// python3-zeroconf in namespaces of its own.
#include "forwarding/BayDiscovery.h"
#include "forwarding/ListenAdvertiser.h"
#include "forwarding/ListenQuery.h"
#include "forwarding/ServiceFollower.h"
#include "forwarding/patch/PatchFile.h"
#include "forwarding/patch/PatchLoader.h"

#include "HttpRequest.h"
#include "LibloPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Json = nlohmann::json;

namespace
{
    // Takes over the message and frees it, so the lambdas in the tables below can build one and
    // hand it straight on.
    std::string bytesOf (lo_message message, const char* address)
    {
        const auto encoded = LibloPeer::serialise (message, address);
        lo_message_free (message);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    }

    // An OSC string has at least one closing zero and is then filled to a multiple of four: "/x"
    // becomes four bytes, and "/abc", already four long, becomes eight.
    std::string padded (std::string text)
    {
        text.push_back ('\0');
        while (text.size() % 4 != 0)
            text.push_back ('\0');
        return text;
    }

    /** A message put together by hand, for what liblo does not make: colours, arrays, damage. */
    std::string handMade (const std::string& address, const std::string& tags, const std::string& arguments)
    {
        // The arguments go in untouched, so the caller writes them big-endian and padded, or wrong
        // on purpose. Empty tags still give a "," with three zeros, which differs from a message
        // with no tag string at all.
        return padded (address) + padded ("," + tags) + arguments;
    }

    // Gives the message back so that a test can keep the bytes it sent, to send them again or to
    // compare them.
    std::string take (AddressState& state, const std::string& message)
    {
        state.take (message.data(), static_cast<int> (message.size()));
        return message;
    }
}

TEST (ListenQueryTest, EachTypeTagGivesItsJsonValue)
{
    // The lambdas are called as the table is built, so each row holds finished bytes. In the
    // colour row the four bytes ff 80 00 40 become "#FF800040", in the order they stand in the
    // message.
    const struct
    {
        const char* what;
        std::string message;
        const char* json;  // TYPE and VALUE, or "" when it does not read as OSC
    } cases[] = {
        { "a float", [] { auto* m = lo_message_new(); lo_message_add_float (m, 0.25f); return bytesOf (m, "/x"); }(),
          R"({"TYPE":"f","VALUE":[0.25]})" },
        { "int, string, int64, double",
          [] { auto* m = lo_message_new(); lo_message_add_int32 (m, -7); lo_message_add_string (m, "disc");
               // 1LL << 40 is 1099511627776, which does not fit in 32 bits, so a value cut to an
               // int would show.
               lo_message_add_int64 (m, 1LL << 40); lo_message_add_double (m, 1.5); return bytesOf (m, "/x"); }(),
          R"({"TYPE":"ishd","VALUE":[-7,"disc",1099511627776,1.5]})" },
        { "true, false, nil, infinitum, a char",
          [] { auto* m = lo_message_new(); lo_message_add_true (m); lo_message_add_false (m); lo_message_add_nil (m);
               // Infinitum and nil both end up as null in VALUE; the TYPE string is what still
               // tells them apart.
               lo_message_add_infinitum (m); lo_message_add_char (m, 'q'); return bytesOf (m, "/x"); }(),
          R"({"TYPE":"TFNIc","VALUE":[true,false,null,null,"q"]})" },
        { "a blob and MIDI, which JSON has no type for",
          [] { auto* m = lo_message_new(); const char data[5] = { 1, 2, 3, 4, 5 }; auto* blob = lo_blob_new (5, data);
               // Five bytes of blob are followed by three of padding. The int added last reads as
               // 3 only if the reader steps over the size, the data and the padding correctly,
               // even though the blob itself is given as null.
               lo_message_add_blob (m, blob); lo_blob_free (blob); std::uint8_t midi[4] = { 0, 0x90, 60, 100 };
               lo_message_add_midi (m, midi); lo_message_add_int32 (m, 3); return bytesOf (m, "/x"); }(),
          R"({"TYPE":"bmi","VALUE":[null,null,3]})" },
        { "a colour", handMade ("/x", "r", std::string ("\xff\x80\x00\x40", 4)), R"({"TYPE":"r","VALUE":["#FF800040"]})" },
        { "an array", handMade ("/x", "i[ff]", std::string ("\0\0\0\x02" "\x3f\x80\0\0" "\x40\0\0\0", 12)),
          R"({"TYPE":"i[ff]","VALUE":[2,[1.0,2.0]]})" },
        { "no arguments", handMade ("/x", "", ""), R"({"TYPE":"","VALUE":[]})" },
        { "no type tags at all, as before OSC 1.0", padded ("/x"), R"({"TYPE":"","VALUE":[]})" },
        { "an infinite float, which JSON has no number for", handMade ("/x", "f", std::string ("\x7f\x80\0\0", 4)),
          R"({"TYPE":"f","VALUE":[null]})" },
        { "arguments cut short", handMade ("/x", "ii", std::string ("\0\0\0\x01", 4)), "" },
        { "a string without its end", handMade ("/x", "s", "abc"), "" },
        { "a blob longer than the message", handMade ("/x", "b", std::string ("\0\0\x10\0" "ab\0\0", 8)), "" },
        { "a tag of no known type", handMade ("/x", "fz", std::string ("\0\0\0\0\0\0\0\0", 8)), "" },
        { "an array never closed", handMade ("/x", "[i", std::string ("\0\0\0\x01", 4)), "" },
    };
    // The rows with "" break off in different places: "ii" with four bytes lacks its second int,
    // the blob claims 0x1000 = 4096 bytes where four are left, and "fz" has a good float before
    // the unknown tag. The whole message is given up in each of them, with no partial VALUE.
    for (const auto& c : cases)
    {
        const auto described = ListenQuery::describeMessage (c.message.data(), static_cast<int> (c.message.size()));
        if (*c.json == '\0')
            EXPECT_EQ (described, "") << c.what;
        else
            EXPECT_EQ (Json::parse (described), Json::parse (c.json)) << c.what << ": " << described;
    }
}

// The state is filled first, then the server is asked over HTTP for the whole tree, for single
// nodes and for HOST_INFO, and at last its description is changed while it runs.
TEST (ListenQueryTest, ServesTheTreeLearnedFromTraffic)
{
    AddressState state;
    take (state, [] { auto* m = lo_message_new(); lo_message_add_float (m, 0.5f); return bytesOf (m, "/player/position/x"); }());
    // The same address a second time: the tree must show this newer value, 0.75, not 0.5.
    take (state, [] { auto* m = lo_message_new(); lo_message_add_float (m, 0.75f); return bytesOf (m, "/player/position/x"); }());
    take (state, [] { auto* m = lo_message_new(); lo_message_add_int32 (m, 12); return bytesOf (m, "/highScore"); }());
    // A container that is also a method, and an address that is not UTF-8.
    take (state, [] { auto* m = lo_message_new(); lo_message_add_int32 (m, 1); return bytesOf (m, "/player"); }());
    take (state, [] { auto* m = lo_message_new(); lo_message_add_int32 (m, 2); return bytesOf (m, "/caf\xe9"); }());
    // What is not an OSC method's address stays out of the tree.
    take (state, [] { auto* m = lo_message_new(); lo_message_add_int32 (m, 3); return bytesOf (m, "/a//b"); }());

    // Declared after the state it reads, so it is destroyed first, while the state still exists.
    ListenQuery query (state, "Stage");
    // These are the OSC port and whether it is TCP. They are what HOST_INFO tells a client, apart
    // from the HTTP port the server answers on.
    query.setOsc (7001, false);
    ASSERT_TRUE (query.start()) << query.getError();
    const auto port = query.getHttpPort();

    const auto tree = request ("127.0.0.1", port, "/");
    ASSERT_EQ (tree.status, 200);
    EXPECT_NE (tree.headers.find ("content-type: application/json"), std::string::npos) << tree.headers;
    // The length is in bytes of the body as sent, so text outside ASCII counts for more than its
    // characters.
    EXPECT_EQ (tree.contentLength, static_cast<long> (tree.body.size()));
    const auto root = Json::parse (tree.body);
    const auto& x = root["CONTENTS"]["player"]["CONTENTS"]["position"]["CONTENTS"]["x"];
    // ACCESS 3 is OSCQuery's value for a node that can be both read and written.
    EXPECT_EQ (x, Json::parse (R"({"FULL_PATH":"/player/position/x","ACCESS":3,"TYPE":"f","VALUE":[0.75]})"));
    // /player has a value of its own and children too, so its node carries TYPE beside CONTENTS.
    EXPECT_EQ (root["CONTENTS"]["player"]["TYPE"], "i");
    EXPECT_EQ (root["CONTENTS"]["highScore"]["VALUE"], Json::parse ("[12]"));
    // The state took /a//b as well, but an address with an empty part gets no node; otherwise "a"
    // would be a fourth entry.
    EXPECT_EQ (root["CONTENTS"].size(), 3u) << tree.body;  // player, highScore and the one not UTF-8
    EXPECT_FALSE (root["CONTENTS"].contains ("a"));

    // A query for one attribute gives that attribute alone. One the node has no value for gives
    // 204 with no body, an address that was not learned gives 404, and a trailing slash leads to
    // the same node.
    const struct
    {
        const char* target;
        int status;
        // A nullptr means the body is not compared here: HOST_INFO holds a port known only at run
        // time, so its fields are checked one by one after the loop.
        const char* body;  // JSON, or "" for none
    } answers[] = {
        { "/player/position/x?VALUE", 200, R"({"VALUE":[0.75]})" },
        { "/player/position/x?TYPE", 200, R"({"TYPE":"f"})" },
        { "/player/position/x?RANGE", 204, "" },
        { "/player/position/y", 404, "" },
        { "/highScore/", 200, R"({"FULL_PATH":"/highScore","ACCESS":3,"TYPE":"i","VALUE":[12]})" },
        { "/?HOST_INFO", 200, nullptr },
    };
    for (const auto& answer : answers)
    {
        const auto reply = request ("127.0.0.1", port, answer.target);
        EXPECT_EQ (reply.status, answer.status) << answer.target;
        // The null test has to come first, since the second half reads through the pointer.
        if (answer.body != nullptr && *answer.body != '\0')
        {
            EXPECT_EQ (Json::parse (reply.body), Json::parse (answer.body)) << answer.target;
        }
    }
    const auto info = Json::parse (request ("127.0.0.1", port, "/?HOST_INFO").body);
    EXPECT_EQ (info["NAME"], "Stage");
    EXPECT_EQ (info["OSC_IP"], "127.0.0.1");
    EXPECT_EQ (info["OSC_PORT"], 7001);
    EXPECT_EQ (info["OSC_TRANSPORT"], "UDP");
    // Web socket clients use the same port as HTTP requests, as the streaming tests below do.
    EXPECT_EQ (info["WS_PORT"], port);
    EXPECT_EQ (info["EXTENSIONS"]["VALUE"], true);
    EXPECT_EQ (info["EXTENSIONS"]["RANGE"], false);

    // Both are changed without a restart, and the next HOST_INFO on the same HTTP port has to show
    // them.
    query.setOsc (9000, true);
    query.setName ("Desk");
    const auto moved = Json::parse (request ("127.0.0.1", port, "/?HOST_INFO").body);
    EXPECT_EQ (moved["OSC_TRANSPORT"], "TCP");
    EXPECT_EQ (moved["OSC_PORT"], 9000);
    EXPECT_EQ (moved["NAME"], "Desk");
}

// A python3-websockets client listens to an address that comes again and again with the same
// value, and to one that has not come yet: each message as it comes reaches it, the same bytes
// again included, alone or in a bundle of what came for it at one look; once it ignores the
// first, only the second comes.
TEST (ListenQueryTest, ListenStreamsEachMessageAsItComes)
{
    // The exit status is not zero when the interpreter or the module is missing, and then the test
    // is skipped, not failed.
    if (std::system ("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs python3-websockets";
    // Timed hands out one message at a time, whether it came alone or in a bundle: after the
    // 8-byte mark and 8-byte time tag, each element is a 4-byte size and its bytes. The first line
    // printed is the set of distinct /player messages among five, so identical bytes give one
    // entry. After IGNORE, frames already on their way are dropped up to the first /later, and the
    // next three messages must have that address alone.
    const char* script = R"PY(
import asyncio, json, sys, websockets
async def main(port):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=30) as connection:
        class Timed:
            # A frame that never comes fails the test instead of holding it. The values only:
            # what tells of new addresses is text. A bundle holds what came at one look.
            def __init__(self):
                self.messages = []
            async def recv(self):
                while not self.messages:
                    frame = await asyncio.wait_for(connection.recv(), 30)
                    if not isinstance(frame, bytes):
                        continue
                    if not frame.startswith(b"#bundle\0"):
                        self.messages.append(frame)
                        continue
                    assert frame[8:16] == b"\0" * 7 + b"\1", frame
                    at = 16
                    while at < len(frame):
                        size = int.from_bytes(frame[at:at + 4], "big")
                        self.messages.append(frame[at + 4:at + 4 + size])
                        at += 4 + size
                    assert at == len(frame), frame
                return self.messages.pop(0)
            async def send(self, text):
                await connection.send(text)
        ws = Timed()
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/player/position/x"}))
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/later"}))
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": "not an address"}))
        frames = [await ws.recv() for _ in range(5)]
        print(" ".join(sorted(set(f.hex() for f in frames if f.startswith(b"/player")))), flush=True)
        await ws.send(json.dumps({"COMMAND": "IGNORE", "DATA": "/player/position/x"}))
        while not (await ws.recv()).startswith(b"/later"):
            pass
        later = [await ws.recv() for _ in range(3)]
        print(" ".join(sorted(set(f.split(b"\0")[0].decode() for f in later))), flush=True)
asyncio.run(main(int(sys.argv[1])))
)PY";
    const std::string path = testing::TempDir() + "/listen_box_client.py";
    FILE* file = std::fopen (path.c_str(), "w");
    ASSERT_NE (file, nullptr);
    std::fputs (script, file);
    std::fclose (file);

    AddressState state;
    const auto x = [] { auto* m = lo_message_new(); lo_message_add_float (m, 0.5f); return bytesOf (m, "/player/position/x"); }();
    const auto later = [] { auto* m = lo_message_new(); lo_message_add_int32 (m, 9); return bytesOf (m, "/later"); }();
    ListenQuery query (state, "Stage");
    // The server has to be running before the client is launched, because its port is passed on
    // the command line.
    ASSERT_TRUE (query.start()) << query.getError();
    FILE* client = popen (("/usr/bin/python3 " + path + " " + std::to_string (query.getHttpPort())).c_str(), "r");
    ASSERT_NE (client, nullptr);

    // The forwarding thread's part: the same message again and again, the other only after a while.
    std::atomic<bool> done { false };
    std::thread traffic ([&]
    {
        // /later begins at tick 201, after 201 sleeps of 2 ms, so for at least some 0.4 seconds
        // the first address is the only one with traffic.
        for (int tick = 0; ! done.load(); ++tick)
        {
            take (state, x);
            if (tick > 200)
                take (state, later);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    char line[4096];
    std::string output;
    // Ends when the client closes its output. The traffic has to go on until then, as the client
    // is still waiting for messages; that is why done is set after this loop.
    while (std::fgets (line, sizeof (line), client))
        output += line;
    done.store (true);
    traffic.join();
    // A failed assert in the script, or a wait of over 30 seconds, makes the client exit with an
    // error, which shows up here.
    EXPECT_EQ (pclose (client), 0) << output;
    juce::String hex;
    // Written as Python's bytes.hex() prints it, two digits for each byte: a zero byte gives "0",
    // which is padded to "00".
    for (const auto c : x)
        hex << juce::String::toHexString (static_cast<unsigned char> (c)).paddedLeft ('0', 2);
    // Exactly two lines: one distinct message for the first address, bytes unchanged, and then
    // nothing but /later.
    EXPECT_EQ (output, hex.toStdString() + "\n/later\n");
}

// A python3-websockets client that listens to nothing is told of each address learned after it
// connected, once, in the order they came: a burst that fills most of the table at once (far more
// than a client's queue holds, which a frame for each at one look would overflow), a damaged
// address that stays out of the tree, one that is not UTF-8. What was known before is not news.
TEST (ListenQueryTest, EachClientIsToldOfTheAddressesAddedSinceItCame)
{
    if (std::system ("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs python3-websockets";
    // The client first listens to /before, because a binary frame for it proves that the server
    // knows this client. Only then does it print "ready", flushed at once since its output is a
    // pipe. After that it prints text frames until it has the number asked for. max_queue=None
    // lifts the library's own limit on waiting frames, so the burst can pile up on the client's
    // side.
    const char* script = R"PY(
import asyncio, json, sys, websockets
async def main(port, count):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=30, max_queue=None) as ws:
        # A frame of an address listened to shows the server has this client.
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": "/before"}))
        while not isinstance(await asyncio.wait_for(ws.recv(), 30), bytes):
            pass
        await ws.send(json.dumps({"COMMAND": "IGNORE", "DATA": "/before"}))
        print("ready", flush=True)
        told = 0
        while told < count:
            frame = await asyncio.wait_for(ws.recv(), 30)
            if isinstance(frame, str):
                print(frame, flush=True)
                told += 1
asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
)PY";
    const std::string path = testing::TempDir() + "/listen_box_added.py";
    FILE* file = std::fopen (path.c_str(), "w");
    ASSERT_NE (file, nullptr);
    std::fputs (script, file);
    std::fclose (file);

    // One int argument, four zero bytes, for each address: what counts in this test is the
    // address, not the value.
    const auto message = [] (const std::string& address) { return handMade (address, "i", std::string (4, '\0')); };
    // With /before, /a//b, the address that is not UTF-8 and /last the state has to hold 4004
    // addresses. If AddressState::maxAddresses were set below that, the last ones would be refused
    // and the client would wait for frames that do not come.
    constexpr int burst = 4000;
    AddressState state;
    // Taken before the server starts and the client connects, so no PATH_ADDED is expected for it.
    const auto before = take (state, message ("/before"));
    ListenQuery query (state, "Stage");
    ASSERT_TRUE (query.start()) << query.getError();
    EXPECT_EQ (Json::parse (request ("127.0.0.1", query.getHttpPort(), "/?HOST_INFO").body)["EXTENSIONS"]["PATH_ADDED"], true);
    // The client waits for the burst and two more, 4002 in all: /a//b is sent as well but is not
    // told, so it is not counted.
    FILE* client = popen (("/usr/bin/python3 " + path + " " + std::to_string (query.getHttpPort()) + " "
                           + std::to_string (burst + 2)).c_str(), "r");
    ASSERT_NE (client, nullptr);
    std::atomic<bool> ready { false };
    // /before is sent again and again because the test cannot know when the client's LISTEN has
    // arrived; a single message could come too early.
    std::thread traffic ([&]
    {
        while (! ready.load())
        {
            take (state, before);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    char line[4096];
    // Blocks until the client has printed its first line or has ended.
    const bool started = std::fgets (line, sizeof (line), client) != nullptr && std::string (line) == "ready\n";
    // Set whether or not the client got ready, so the thread ends and is joined before the
    // assertion below can leave the test. A std::thread destroyed unjoined ends the program. The
    // join also leaves this thread as the state's one writer for the burst.
    ready.store (true);
    traffic.join();
    ASSERT_TRUE (started) << line;

    std::string expected;
    for (int i = 0; i < burst; ++i)
    {
        const auto address = "/burst/" + std::to_string (i);
        take (state, message (address));
        expected += R"({"COMMAND":"PATH_ADDED","DATA":")" + address + "\"}\n";
    }
    // This one is learned by the state but has no expected line, as it gets no node in the tree.
    take (state, message ("/a//b"));
    take (state, message ("/caf\xe9"));
    take (state, message ("/last"));
    // The byte e9 alone is not UTF-8, and in the JSON it becomes U+FFFD, whose UTF-8 bytes are ef
    // bf bd.
    expected += "{\"COMMAND\":\"PATH_ADDED\",\"DATA\":\"/caf\xef\xbf\xbd\"}\n";
    expected += R"({"COMMAND":"PATH_ADDED","DATA":"/last"})" "\n";
    std::string output;
    while (std::fgets (line, sizeof (line), client))
        output += line;
    EXPECT_EQ (pclose (client), 0);
    // Compared as one text, so a frame that is missing, doubled or out of order fails the test.
    EXPECT_EQ (output, expected);
}

TEST (ListenAdvertiserTest, EachBoxIsAdvertisedAsWhatItIs)
{
    // Builds a box without opening a socket. servicesFor and nameFor work from this description
    // alone, so port and boundPort are simply set to the same number.
    const auto box = [] (PatchBay::Transport transport, PatchBay::Framing framing, bool listening, bool replay)
    {
        PatchBay::ListenPort listen;
        listen.name = "Desk";
        listen.port = listen.boundPort = 9000;
        listen.listening = listening;
        listen.replay = replay;
        listen.transport = transport;
        listen.kind = transport == PatchBay::Transport::tcp ? "tcp" : "udp";
        listen.framing = framing;
        return listen;
    };
    using Service = ZeroconfPublisher::Service;
    const struct
    {
        const char* what;
        PatchBay::ListenPort listen;
        // 0 stands for a box without an OSCQuery server.
        std::uint16_t queryPort;
        std::vector<Service> services;
    } cases[] = {
        { "a UDP box", box (PatchBay::Transport::udp, PatchBay::defaultFraming, true, false), 0, { { "_osc._udp", 9000, {} } } },
        { "a UDP box with an OSCQuery server", box (PatchBay::Transport::udp, PatchBay::defaultFraming, true, false), 40123,
          { { "_osc._udp", 9000, {} }, { "_oscjson._tcp", 40123, {} } } },
        { "a TCP box with SLIP", box (PatchBay::Transport::tcp, PatchBay::Framing::slip, true, false), 0,
          { { "_osc._tcp", 9000, { "framing=slip" } } } },
        { "a TCP box with the size prefix", box (PatchBay::Transport::tcp, PatchBay::Framing::sizePrefixed, true, false), 0,
          { { "_osc._tcp", 9000, { "framing=size" } } } },
        { "a box that does not listen", box (PatchBay::Transport::udp, PatchBay::defaultFraming, false, false), 40123, {} },
        { "a replay box", box (PatchBay::Transport::udp, PatchBay::defaultFraming, true, true), 40123, {} },
    };
    // A TCP box says its framing in a text entry, while a UDP box has none to say. A box that does
    // not listen, or that replays, is not advertised at all, not even for the OSCQuery port 40123
    // it is given here.
    for (const auto& c : cases)
        EXPECT_EQ (ListenAdvertiser::servicesFor (c.listen, c.queryPort), c.services) << c.what;

    auto unnamed = box (PatchBay::Transport::udp, PatchBay::defaultFraming, true, false);
    // A name of nothing but spaces counts as no name, and the port number takes its place.
    unnamed.name = "  ";
    EXPECT_EQ (ListenAdvertiser::nameFor (unnamed), "OSC port 9000");
}

TEST (ServiceFollowerTest, ASendBoxTakesTheServicesOscPort)
{
    // Builds a service as browsing would report it; the text entries may be left out.
    const auto found = [] (const char* name, const char* type, const char* address, std::uint16_t port, bool ipv6,
                           std::map<std::string, std::string> txt = {})
    {
        ServiceFollower::Found service;
        service.name = name;
        service.type = type;
        service.address = address;
        service.port = port;
        service.ipv6 = ipv6;
        service.txt = std::move (txt);
        return service;
    };
    // The order is part of the test. For "Blimmer on pc" the OSCQuery service and the IPv6 address
    // stand before the right one, and for "Both" TCP stands before UDP, so taking the first
    // service of that name would fail.
    const std::vector<ServiceFollower::Found> all {
        found ("Blimmer on pc", "_oscjson._tcp", "10.0.0.2", 40000, false),
        found ("Blimmer on pc", "_osc._udp", "fe80::1%eth0", 7001, true),
        found ("Blimmer on pc", "_osc._udp", "10.0.0.2", 7001, false),
        found ("Desk", "_osc._tcp", "10.0.0.3", 9000, false, { { "framing", "SLIP" } }),
        found ("Phone", "_osc._tcp", "10.0.0.4", 9001, false),
        found ("Both", "_osc._tcp", "10.0.0.5", 9002, false),
        found ("Both", "_osc._udp", "fe80::5%eth0", 9003, true),
        found ("Described only", "_oscjson._tcp", "10.0.0.6", 40001, false),
    };
    // "Both" shows which preference is stronger: UDP over IPv6 wins against TCP over IPv4. "Desk"
    // has its framing as "SLIP" in capitals and is still read as SLIP, while "Phone" says nothing
    // and gets the size prefix.
    const struct
    {
        const char* name;
        const char* address;  // nullptr: none taken
        std::uint16_t port;
        PatchBay::Framing framing;
    } cases[] = {
        { "Blimmer on pc", "10.0.0.2", 7001, PatchBay::defaultFraming },  // UDP over IPv4, not the OSCQuery port
        { "Desk", "10.0.0.3", 9000, PatchBay::Framing::slip },
        { "Phone", "10.0.0.4", 9001, PatchBay::Framing::sizePrefixed },
        { "Both", "fe80::5%eth0", 9003, PatchBay::defaultFraming },       // UDP before TCP
        { "Described only", nullptr, 0, PatchBay::defaultFraming },
        { "blimmer on pc", nullptr, 0, PatchBay::defaultFraming },        // names are exact
    };
    for (const auto& c : cases)
    {
        const auto* chosen = ServiceFollower::choose (all, c.name);
        if (c.address == nullptr)
        {
            EXPECT_EQ (chosen, nullptr) << c.name;
            continue;
        }
        ASSERT_NE (chosen, nullptr) << c.name;
        EXPECT_EQ (chosen->address, c.address) << c.name;
        EXPECT_EQ (chosen->port, c.port) << c.name;
        EXPECT_EQ (ServiceFollower::framingOf (*chosen), c.framing) << c.name;
    }
    // A name seen only with an OSCQuery server gets a different reason from a name not seen at
    // all, so the user can tell a service without an OSC port from an absent one.
    EXPECT_EQ (ServiceFollower::describeMissing (all, "Described only"),
               "it is on the network with an OSCQuery server but no OSC port");
    EXPECT_EQ (ServiceFollower::describeMissing (all, "Nobody"), "no service of that name is on the network");
}

TEST (ServiceFollowerTest, PatchFilesKeepTheServiceInPlaceOfAnAddress)
{
    // The send port has a service and neither address nor port, which is enough for it to be read.
    const auto text = juce::String (R"(<VARDENPatch version="1">)"
                                    R"(<ListenPort name="Controller" port="0"/>)"
                                    R"(<SendPort name="Game" service="Blimmer on stage-pc"/>)"
                                    R"(<Wire listen="0" send="0"/></VARDENPatch>)");
    PatchFile::Patch patch;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml (text, patch, error)) << error;
    ASSERT_EQ (patch.sendPorts.size(), 1u);
    EXPECT_EQ (patch.sendPorts[0].service, "Blimmer on stage-pc");
    // Nothing is listed as ignored, so the service attribute counts as known.
    EXPECT_TRUE (patch.ignored.isEmpty()) << patch.describeIgnored();
    const auto written = PatchFile::toXml (patch);
    // Written back as it was read: no empty address and no port 0 are added beside the service.
    EXPECT_TRUE (written.contains (R"(<SendPort name="Game" service="Blimmer on stage-pc"/>)")) << written;

    // An empty or blank service is refused for that, and does not fall back on the address rule.
    // Without the attribute the ordinary rule holds and an address and port are needed. A service
    // together with an address is accepted.
    const struct
    {
        const char* element;
        const char* refusal;  // nullptr: read
    } cases[] = {
        { R"(<SendPort name="Game" service=""/>)", "names no service" },
        { R"(<SendPort name="Game" service="   "/>)", "names no service" },
        { R"(<SendPort name="Game"/>)", "has no address or no port" },
        { R"(<SendPort name="Game" service="Blimmer on pc" address="10.0.0.2" port="7001"/>)", nullptr },
    };
    for (const auto& c : cases)
    {
        PatchFile::Patch read;
        juce::String why;
        // The first piece is made a juce::String so that + joins text; two plain literals could
        // not be added.
        const auto ok = PatchFile::fromXml (juce::String ("<VARDENPatch version=\"1\">") + c.element + "</VARDENPatch>", read, why);
        EXPECT_EQ (ok, c.refusal == nullptr) << c.element << ": " << why;
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE (why.contains (c.refusal)) << why;
        }
    }
}

TEST (ServiceFollowerTest, ABoxSaysWhyItsServiceIsNotFound)
{
    PatchFile::Patch patch;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml (R"(<VARDENPatch version="1"><ListenPort name="Controller" port="0"/>)"
                                     R"(<SendPort name="Game" service="Blimmer on stage-pc"/><Wire listen="0" send="0"/></VARDENPatch>)",
                                     patch, error)) << error;
    // The loader puts the patch into a real bay. Until a follower has looked, the box has its
    // service name, an empty address and a reason that says no search has been made.
    PatchBay bay;
    PatchLoader::Added added;
    ASSERT_TRUE (PatchLoader::add (patch, bay, added, error)) << error;
    const auto send = added.sendPorts[0];
    EXPECT_EQ (bay.getSendPort (send)->service, "Blimmer on stage-pc");
    EXPECT_EQ (bay.getSendPort (send)->address, "");
    EXPECT_EQ (bay.describeSendError (send), "\"Blimmer on stage-pc\" not found: not looked for yet.");

    // The tests find no system bus, so no daemon: the box says so, once per change.
    ServiceFollower follower;
    // start gives back the reason it could not browse, and the follower can still be used
    // afterwards: follow then passes that reason on to the boxes.
    const auto off = follower.start();
    ASSERT_TRUE (off.startsWith ("Zeroconf is off: ")) << off;
    // Works in two directions: it writes the new state into the bay, where describeSendError reads
    // it, and returns one line for the box that changed.
    const auto lines = follower.follow (bay);
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].startsWith ("send port \"Game\": \"Blimmer on stage-pc\" not found: Zeroconf is off")) << lines[0];
    EXPECT_TRUE (bay.describeSendError (send).contains ("not found: Zeroconf is off")) << bay.describeSendError (send);
    // Nothing has changed since the call before, so there is no line, and calling it again and
    // again does not repeat the message.
    EXPECT_TRUE (follower.follow (bay).isEmpty());

    // Unbound, it keeps what it had and says nothing of services.
    bay.setSendService (send, {});
    // The empty service name set just before releases the box from its binding, so the reason
    // about the missing service goes with it.
    EXPECT_FALSE (bay.describeSendError (send).contains ("not found"));
}

TEST (BayDiscoveryTest, AListenBoxsServerStopsBeforeTheBoxGoes)
{
    PatchBay bay;
    BayDiscovery::Settings settings;
    // With both off there is no browsing and no advertising, but the OSCQuery servers are still
    // made, and those are what this test is about.
    settings.browse = settings.advertise = false;
    BayDiscovery discovery (bay, settings, {}, {});
    EXPECT_EQ (discovery.start(), "");
    const auto listen = bay.addListenPort ("Stage", 0);
    // The box was added after start, and its server is there once update has run.
    discovery.update();
    const auto port = discovery.getQueryPort (listen);
    // 0 means that the box has no server.
    ASSERT_NE (port, 0);
    const auto info = Json::parse (request ("127.0.0.1", port, "/?HOST_INFO").body);
    EXPECT_EQ (info["OSC_PORT"], bay.getListenPort (listen)->boundPort);

    // A new number is what HOST_INFO says next: the other box's, once it has let it go.
    const auto other = bay.addListenPort ("Other", 0);
    // The system picked this number while the first box still had its own, so the two differ.
    // Removing the other box frees it for the first to take.
    const auto number = bay.getListenPort (other)->boundPort;
    ASSERT_TRUE (bay.removeListenPort (other));
    ASSERT_TRUE (bay.setListenPortNumber (listen, number));
    // Carries the new number over to the server. The HTTP port stays the same, so the request
    // below still goes to the port read earlier.
    discovery.update();
    EXPECT_EQ (bay.getListenPort (listen)->boundPort, number);
    EXPECT_EQ (Json::parse (request ("127.0.0.1", port, "/?HOST_INFO").body)["OSC_PORT"], bay.getListenPort (listen)->boundPort);

    ASSERT_TRUE (bay.removeListenPort (listen));
    // There is no update between the removal and this check: the server has to stop as part of
    // removing the box, not at the next look.
    EXPECT_EQ (discovery.getQueryPort (listen), 0);
    // Status 0 is what the request helper gives when no HTTP answer came.
    EXPECT_EQ (request ("127.0.0.1", port, "/").status, 0) << "nothing answers once the box is gone";
}

// A patch of many listen boxes: their OSCQuery servers share one thread, each answers on its own
// port for its own box, and each lets its port go with its box.
TEST (BayDiscoveryTest, ManyListenBoxesServersShareOneThread)
{
    // Linux lists one entry for each thread of the process in this folder; "." and ".." are
    // skipped by their first character.
    const auto threads = []
    {
        int count = 0;
        if (DIR* tasks = opendir ("/proc/self/task"))
        {
            while (const dirent* entry = readdir (tasks))
                count += entry->d_name[0] != '.';
            closedir (tasks);
        }
        return count;
    };
    PatchBay bay;
    BayDiscovery::Settings settings;
    settings.browse = settings.advertise = false;
    BayDiscovery discovery (bay, settings, {}, {});
    EXPECT_EQ (discovery.start(), "");
    // One box comes first so that its server, and the thread it needs, already run when the
    // threads are counted. The count before and after then differs only by what the other 99 boxes
    // add, which must be nothing.
    std::vector<PatchBay::Id> boxes { bay.addListenPort ("Box 0", 0) };
    discovery.update();
    const int before = threads();
    for (int i = 1; i < 100; ++i)
        boxes.push_back (bay.addListenPort ("Box " + juce::String (i), 0));
    discovery.update();
    // A thread for each server would make this 99 more.
    EXPECT_EQ (threads(), before);
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < boxes.size(); ++i)
    {
        ports.push_back (discovery.getQueryPort (boxes[i]));
        // Asks boxes 0, 33, 66 and 99. The name and OSC port in the answer show that a shared
        // thread still keeps the servers apart.
        if (i % 33 == 0)
        {
            const auto info = Json::parse (request ("127.0.0.1", ports.back(), "/?HOST_INFO").body);
            EXPECT_EQ (info["NAME"], "Box " + std::to_string (i));
            EXPECT_EQ (info["OSC_PORT"], bay.getListenPort (boxes[i])->boundPort);
        }
    }
    // The ports were copied beforehand because a removed box no longer has a query port to ask
    // for.
    for (const auto box : boxes)
        ASSERT_TRUE (bay.removeListenPort (box));
    // The same four ports as above, now with no server behind them.
    for (std::size_t i = 0; i < ports.size(); i += 33)
        EXPECT_EQ (request ("127.0.0.1", ports[i], "/").status, 0) << "nothing answers once box " << i << " is gone";
}
