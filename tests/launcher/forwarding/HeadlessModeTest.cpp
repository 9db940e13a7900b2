// The headless mode: its command line, and the real program run as a process without a display on
// patch files in a temporary folder, forwarding between independent peers on 127.0.0.1.
#include "BayFixture.h"
#include "ChildProcess.h"
#include "LibloPeer.h"
#include "TemporaryFolder.h"

#include "forwarding/HeadlessMode.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

using namespace bay_test;

namespace
{
    /** A line of the bay's OSCQuery servers or Zeroconf, which come beside the start lines. */
    bool isDiscoveryLine (const std::string& line)
    {
        // Searching backwards from position 0 can match at the start of the line alone, so rfind
        // here is a starts-with test. The second prefix stops after Zeroconf without a colon, so
        // whatever follows that word is accepted.
        return line.rfind ("VARDENLauncher: OSCQuery: ", 0) == 0 || line.rfind ("VARDENLauncher: Zeroconf", 0) == 0;
    }
}

namespace
{
    // Shared by the code that reads a port and the code that counts start lines. It covers UDP
    // listen ports only: a TCP box announces itself with "listening on TCP port" and does not
    // match.
    const std::string startPrefix = "VARDENLauncher: listening on UDP port ";

    // The port is text, not a number, so that a test can put a value such as "70000" into a patch,
    // which a 16-bit field could not hold. "0" leaves the choice of port to the system, and the
    // test then learns it from the start line.
    struct Listen { std::string name, port; };
    struct Send { std::string name, address; std::uint16_t port; };
    // Both are zero-based positions in the lists given to patchText, not port numbers: { 0, 1 }
    // joins the first listen port to the second send port.
    struct Wire { int listen, send; };

    // Builds the patch from plain boxes and wires. Texts go in without XML escaping, so names and
    // addresses must not contain quotes, ampersands or angle brackets. The order of the lists
    // becomes the order in the file, which the wires' indices count on. Wires with child elements
    // or attributes such as muted have to be written out by hand in the test.
    std::string patchText (const std::vector<Listen>& listens, const std::vector<Send>& sends, const std::vector<Wire>& wires)
    {
        std::ostringstream text;
        text << "<VARDENPatch version=\"1\">\n";
        for (const auto& listen : listens)
            text << "  <ListenPort name=\"" << listen.name << "\" port=\"" << listen.port << "\"/>\n";
        for (const auto& send : sends)
            text << "  <SendPort name=\"" << send.name << "\" address=\"" << send.address << "\" port=\"" << send.port << "\"/>\n";
        for (const auto& wire : wires)
            text << "  <Wire listen=\"" << wire.listen << "\" send=\"" << wire.send << "\"/>\n";
        text << "</VARDENPatch>\n";
        return text.str();
    }

    // Returns 0 for a line that is not the start line of a UDP port, so callers must check for 0
    // before sending. atoi stops at the first character that is no digit: "VARDENLauncher:
    // listening on UDP port 40123 (game)" gives 40123.
    std::uint16_t portInStartLine (const std::string& line)
    {
        if (line.rfind (startPrefix, 0) != 0)
            return 0;
        return static_cast<std::uint16_t> (std::atoi (line.c_str() + startPrefix.size()));
    }

    // The search goes on one character after the last hit, not after its end, so overlapping hits
    // count too: "aa" is found twice in "aaa".
    int occurrences (const std::string& text, const std::string& piece)
    {
        int found = 0;
        for (auto at = text.find (piece); at != std::string::npos; at = text.find (piece, at + 1))
            ++found;
        return found;
    }

    // Turns a wait status into text, so that a failed comparison shows whether the process exited
    // or was killed, and by which signal. The exit code and the signal number have a meaning only
    // after the matching WIF check, hence the order.
    std::string describeStatus (int status)
    {
        if (WIFEXITED (status))
            return "exit status " + std::to_string (WEXITSTATUS (status));
        if (WIFSIGNALED (status))
            return std::string ("killed by ") + strsignal (WTERMSIG (status));
        return "status " + std::to_string (status);
    }
}

//==============================================================================
namespace
{
    // One command line and what parse must make of it. requested is checked for every row, but
    // patch and statsSeconds only for rows without an expected error; in the other rows those two
    // values are not compared.
    struct ParseCase
    {
        const char* what;
        std::vector<const char*> arguments;
        bool requested;
        const char* patch;                 // relative to the working folder; nullptr: none
        double statsSeconds;
        std::vector<const char*> inError;  // empty: no error
    };

    // Expected pieces that carry their own quotes are stricter than bare ones: "--stat" in quotes
    // is not satisfied by a message that merely mentions --stats. In the recording rows the two
    // paths differ as text but lead to one file, so comparing the strings as typed would not be
    // enough.
    const ParseCase parseCases[] = {
        { "--patch=FILE", { "--headless", "--patch=my patch.vardenpatch" }, true, "my patch.vardenpatch", 0.0, {} },
        { "--patch FILE --stats SECONDS", { "--stats", "0.5", "--headless", "--patch", "p.vardenpatch" }, true, "p.vardenpatch", 0.5, {} },
        { "--stats without a value", { "--headless", "--patch", "p", "--stats" }, true, "p", 0.0, { "--stats" } },
        { "--stats abc", { "--headless", "--patch", "p", "--stats", "abc" }, true, "p", 0.0, { "--stats", "abc" } },
        { "--stats=0", { "--headless", "--patch", "p", "--stats=0" }, true, "p", 0.0, { "--stats" } },
        { "--headless without --patch", { "--headless" }, true, nullptr, 0.0, { "--patch" } },
        { "--patch without a file", { "--headless", "--patch" }, true, nullptr, 0.0, { "--patch" } },
        // The window opens a patch given this way itself.
        { "--patch without --headless", { "--patch", "p" }, false, "p", 0.0, {} },
        // What is not known is refused by name, so that a typo never runs a patch bay doing less.
        { "a mistyped --record", { "--headless", "--patch", "p", "--recrod", "7001=show.pcap" }, true, "p", 0.0, { "\"--recrod\"" } },
        { "an option of a later version", { "--headless", "--patch", "p", "--mdns", "on" }, true, "p", 0.0, { "\"--mdns\"" } },
        { "the web service", { "--headless", "--patch", "p", "--web", "0.0.0.0:8080", "--web-token-file", "t" }, true, "p", 0.0, {} },
        { "a web address by name", { "--headless", "--patch", "p", "--web", "localhost:8080" }, true, "p", 0.0, { "--web needs [ADDRESS:]PORT", "\"localhost:8080\"" } },
        { "a mistyped --stats", { "--headless", "--patch", "p", "--stat", "10" }, true, "p", 0.0, { "\"--stat\"" } },
        { "--stats= with a mistyped name", { "--headless", "--patch", "p", "--stat=10" }, true, "p", 0.0, { "\"--stat=10\"" } },
        { "a word that is no option's value", { "--headless", "p.vardenpatch" }, true, nullptr, 0.0, { "\"p.vardenpatch\"" } },
        // Recordings that could not be written as asked: refused before anything starts.
        { "one port recorded twice", { "--headless", "--patch", "p", "--record", "7001=a.pcap", "--record", "7001=b.pcap" },
          true, "p", 0.0, { "port 7001 twice" } },
        { "one file for two ports", { "--headless", "--patch", "p", "--record", "7001=a.pcap", "--record", "7002=./a.pcap" },
          true, "p", 0.0, { "a.pcap", "7001 and 7002" } },
        { "one file for two ports, by another way", { "--headless", "--patch", "p", "--record", "7001=sub/../a.pcap", "--record=7002=a.pcap" },
          true, "p", 0.0, { "a.pcap", "7001 and 7002" } },
        { "the patch file recorded into", { "--headless", "--patch", "show.vardenpatch", "--record", "7001=show.vardenpatch" },
          true, "show.vardenpatch", 0.0, { "show.vardenpatch", "patch file" } },
    };
}

TEST (HeadlessModeParse, OptionsAndTheirMistakes)
{
    // parse is expected to give absolute paths, so the table's relative names are completed from
    // the working folder: "p" becomes the path of p inside it.
    const auto here = juce::File::getCurrentWorkingDirectory();
    for (const auto& test : parseCases)
    {
        SCOPED_TRACE (test.what);
        juce::StringArray arguments;
        for (const auto* argument : test.arguments)
            arguments.add (argument);
        const auto options = HeadlessMode::parse (arguments);
        EXPECT_EQ (options.requested, test.requested);
        EXPECT_FALSE (options.help);
        if (test.inError.empty())
        {
            EXPECT_TRUE (options.error.isEmpty()) << options.error;
            EXPECT_EQ (options.patch.getFullPathName(), test.patch != nullptr ? here.getChildFile (test.patch).getFullPathName() : juce::String());
            // Exact comparison of doubles is fine here, since 0.0 and 0.5 have exact binary forms.
            EXPECT_EQ (options.statsSeconds, test.statsSeconds);
        }
        // Each piece must occur somewhere in the one error text, in no particular order. For rows
        // without an error this loop has nothing to do.
        for (const auto* piece : test.inError)
            EXPECT_TRUE (options.error.contains (piece)) << "\"" << options.error << "\" does not name " << piece;
    }

    // Without --patch the headless mode is an error, as the table has it, but asking for help must
    // lift that demand.
    const auto help = HeadlessMode::parse ({ "--headless", "--help" });
    EXPECT_TRUE (help.help);
    EXPECT_TRUE (help.error.isEmpty()) << help.error;
}

TEST (HeadlessModeParse, OnlyAnArgumentAsksForTheHeadlessMode)
{
    // Both arrays stand for argv, whose first entry is the program. In the second one --headless
    // sits in that place, so a search that began at index 0 would wrongly find it.
    const char* asked[] = { "launcher", "--patch", "p", "--headless" };
    const char* notAsked[] = { "--headless", "--patch", "p" };
    EXPECT_TRUE (HeadlessMode::isRequested (4, asked));
    EXPECT_FALSE (HeadlessMode::isRequested (3, notAsked)) << "the program's own name is no argument";
}

//==============================================================================
class HeadlessModeTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a folder that
    // was not made. errno is printed because it may still hold the reason.
    void SetUp() override
    {
        folder = makeTemporaryFolder ("headless-test");
        ASSERT_TRUE (folder.isDirectory()) << std::strerror (errno);
    }

    // Runs after the test body has returned, so its local peers and child processes are already
    // destroyed when the folder goes.
    void TearDown() override { folder.deleteRecursively(); }

    // The file name is fixed, so a second call in the same test replaces the first patch. Tests
    // that loop over cases therefore have to wait for one child to exit before writing the patch
    // for the next.
    std::string writePatch (const std::string& text)
    {
        const auto file = folder.getChildFile ("patch.vardenpatch");
        EXPECT_TRUE (file.replaceWithText (text));
        return file.getFullPathName().toStdString();
    }

    /** The launcher in the headless mode on the patch file, with more options after it. */
    static std::vector<std::string> headless (const std::string& patch, std::vector<std::string> more = {})
    {
        // The first element is the program itself, as in argv. The extra options come after the
        // patch, so a test can add a second mistake or a recording without rebuilding the whole
        // line.
        std::vector<std::string> arguments { VARDEN_LAUNCHER_PATH, "--headless", "--patch", patch };
        arguments.insert (arguments.end(), more.begin(), more.end());
        return arguments;
    }

    /** Reads the start line of a listen port and returns the port it names, 0 when there is none. */
    std::uint16_t readStartLine (ChildProcess& child, const std::string& name)
    {
        // Takes one line from the child's output, so calls must come in the order of the listen
        // ports in the patch. As the patches ask for port 0, this is how a test learns where to
        // send.
        const auto line = child.readLine (deadline.remainingMs());
        EXPECT_TRUE (line.has_value()) << "no start line; standard error: " << child.getError();
        // ASSERT macros cannot be used in a function that returns a value. The 0 returned here
        // makes the caller's own ASSERT_NE end the test instead.
        if (! line)
            return 0;
        EXPECT_EQ (line->rfind (startPrefix, 0), 0u) << *line;
        // The parentheses belong to the search, so the name has to stand as the box's label and
        // not merely turn up inside another word.
        EXPECT_NE (line->find ("(" + name + ")"), std::string::npos) << *line;
        return portInStartLine (*line);
    }

    // One deadline is shared by all waits of a test: each gets what remains, so many slow steps
    // cannot add up beyond it. GoogleTest makes a new fixture for each test, so none inherits time
    // used up by another.
    Deadline deadline;
    juce::File folder;
    UdpPeer sender;
};

TEST_F (HeadlessModeTest, LogsALinePerListenPortAndForwardsByteForByte)
{
    UdpPeer first, second;
    // The wires make game reach both peers and tools only the second. The first peer can then show
    // that a datagram to tools does not leak to a destination it is not wired to.
    const auto patch = writePatch (patchText ({ { "game", "0" }, { "tools", "0" } },
                                              { { "first", "127.0.0.1", first.port() }, { "second", "127.0.0.1", second.port() } },
                                              { { 0, 0 }, { 0, 1 }, { 1, 1 } }));
    ChildProcess child (headless (patch));
    ASSERT_TRUE (child.isStarted());
    // The names are read in the order of the patch; asking for tools first would fail on the
    // label.
    const auto game = readStartLine (child, "game");
    const auto tools = readStartLine (child, "tools");
    ASSERT_NE (game, 0);
    ASSERT_NE (tools, 0);
    ASSERT_NE (game, tools);

    // The two ends are the empty datagram and the largest UDP payload over IPv4: 65535 less 20
    // bytes of IP header and 8 of UDP header is 65507. Neither 1 nor 65507 is a multiple of four,
    // so these cannot be well-formed OSC packets, and yet they must be passed on unchanged.
    const size_t sizes[] = { 0, 1, 176, 65507 };
    int sequence = 0;
    for (const auto size : sizes)
    {
        SCOPED_TRACE (size);
        const auto bytes = numbered (sequence++, size);
        ASSERT_TRUE (sender.sendTo (game, bytes));
        EXPECT_TRUE (arrivesBefore (deadline, first, bytes));
        EXPECT_TRUE (arrivesBefore (deadline, second, bytes));
    }
    ASSERT_TRUE (sender.sendTo (tools, numbered (100)));
    EXPECT_TRUE (arrivesBefore (deadline, second, numbered (100)));
    // Checked after the second peer has its datagram, so the forwarding has taken place and
    // silence means something. A late duplicate from the loop above would fail here too.
    EXPECT_FALSE (first.receive (quietMs).has_value());

    ASSERT_TRUE (child.signal (SIGTERM));
    const auto status = child.waitForExit (deadline.remainingMs());
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (describeStatus (*status), "exit status 0");
    child.readToEnd (deadline.remainingMs());
    // The two start lines were already taken by readLine, so what is left of the output must hold
    // no more of them.
    EXPECT_EQ (occurrences (child.getOutput(), startPrefix), 0) << "one start line per listen port:\n" << child.getOutput();
}

TEST_F (HeadlessModeTest, AThinnedWireSaysSoInItsStartLineAndSendsTheNewestValueItHeld)
{
    UdpPeer desk;
    // Written by hand because patchText has no way to put a Thin element inside a wire.
    const auto patch = writePatch ("<VARDENPatch version=\"1\">\n"
                                   "  <ListenPort name=\"game\" port=\"0\"/>\n"
                                   "  <SendPort name=\"desk\" address=\"127.0.0.1\" port=\"" + std::to_string (desk.port()) + "\"/>\n"
                                   "  <Wire listen=\"0\" send=\"0\">\n"
                                   "    <Thin pattern=\"/entity*/position/*\" rate=\"1\"/>\n"
                                   "  </Wire>\n"
                                   "</VARDENPatch>\n");
    ChildProcess child (headless (patch));
    ASSERT_TRUE (child.isStarted());
    const auto line = child.readLine (deadline.remainingMs());
    ASSERT_TRUE (line.has_value()) << "no start line; standard error: " << child.getError();
    // The start line puts the thinning in parentheses right after the destination it applies to,
    // with rate="1" spelled out as at most 1 a second.
    EXPECT_NE (line->find ("127.0.0.1:" + std::to_string (desk.port()) + " (/entity*/position/* at most 1 a second)"), std::string::npos)
        << *line;
    const auto port = portInStartLine (*line);
    ASSERT_NE (port, 0) << *line;

    // The first value goes at once; of the two sent within its second, only the newer goes, once
    // the second is over.
    const auto value = [] (float v)
    {
        // The message stays owned by this function and is freed once encoded. The string is built
        // with an explicit length because OSC pads with zero bytes, and a plain C string would end
        // at the first of them.
        auto* made = lo_message_new();
        lo_message_add_float (made, v);
        const auto encoded = LibloPeer::serialise (made, "/entity3/position/x");
        lo_message_free (made);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    };
    // The three go out back to back, so that 2 and 3 fall within the second that 1 has opened; 3
    // then replaces 2 as the value held.
    for (const float v : { 1.0f, 2.0f, 3.0f })
        ASSERT_TRUE (sender.sendTo (port, value (v)));
    EXPECT_TRUE (arrivesBefore (deadline, desk, value (1.0f)));
    EXPECT_TRUE (arrivesBefore (deadline, desk, value (3.0f)));

    ASSERT_TRUE (child.signal (SIGTERM));
    ASSERT_TRUE (child.waitForExit (deadline.remainingMs()).has_value());
}

// The parameter is the signal number. Deriving from the fixture as well gives these tests the same
// folder, deadline and helpers.
class HeadlessModeSignalTest : public HeadlessModeTest, public ::testing::WithParamInterface<int> {};

TEST_P (HeadlessModeSignalTest, EndsWithStatusZeroWithinASecond)
{
    UdpPeer destination;
    ChildProcess child (headless (writePatch (patchText ({ { "in", "0" } }, { { "out", "127.0.0.1", destination.port() } }, { { 0, 0 } }))));
    ASSERT_TRUE (child.isStarted());
    const auto port = readStartLine (child, "in");
    ASSERT_NE (port, 0);
    // Forwarding under way: the engine's threads are running and must not take the signal either.
    ASSERT_TRUE (sender.sendTo (port, numbered (1)));
    // The arrival proves that forwarding is running before the signal is sent; without it the
    // signal might come during the start and test something else.
    ASSERT_TRUE (arrivesBefore (deadline, destination, numbered (1)));

    // The clock starts before the signal is sent, so its delivery counts towards the second. The
    // wait itself goes by the test's deadline, so that a slow exit can be reported by the time it
    // took.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE (child.signal (GetParam()));
    const auto status = child.waitForExit (deadline.remainingMs());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE (status.has_value()) << "still running";
    // Left to their default action, both signals would kill the process and the text would read
    // "killed by". Exit status 0 shows that the program caught the signal and ended by itself.
    EXPECT_EQ (describeStatus (*status), "exit status 0");
    EXPECT_LT (took, std::chrono::seconds (1));
}

// sigabbrev_np gives the names without their prefix, TERM and INT, which suit GoogleTest's rule
// that a parameter's name consists of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (StopSignals, HeadlessModeSignalTest, ::testing::Values (SIGTERM, SIGINT),
                          [] (const ::testing::TestParamInfo<int>& info) { return std::string (sigabbrev_np (info.param)); });

TEST_F (HeadlessModeTest, StatsPrintALineForEachListenPortAgainAndAgain)
{
    UdpPeer destination;
    ChildProcess child (headless (writePatch (patchText ({ { "in", "0" } }, { { "out", "127.0.0.1", destination.port() } }, { { 0, 0 } })),
                                  { "--stats", "0.2" }));
    ASSERT_TRUE (child.isStarted());
    const auto port = readStartLine (child, "in");
    ASSERT_NE (port, 0);
    ASSERT_TRUE (sender.sendTo (port, numbered (1)));
    ASSERT_TRUE (arrivesBefore (deadline, destination, numbered (1)));

    // The stats line names the port that was really bound, not the 0 in the patch, so the prefix
    // can be built only after the start line was read.
    const auto statsPrefix = "VARDENLauncher: port " + std::to_string (port) + ": ";
    const auto destinationText = "127.0.0.1:" + std::to_string (destination.port());
    // Two rounds show that the line is repeated. With a single listen port each stats line must be
    // about that port.
    for (int i = 0; i < 2; ++i)
    {
        auto line = child.readLine (deadline.remainingMs());
        // What the bay says of its being on the network comes among them.
        while (line.has_value() && isDiscoveryLine (*line))
            line = child.readLine (deadline.remainingMs());
        ASSERT_TRUE (line.has_value()) << "no stats line " << i << "; standard error: " << child.getError();
        EXPECT_EQ (line->rfind (statsPrefix, 0), 0u) << *line;
        EXPECT_NE (line->find ("datagrams/s in"), std::string::npos) << *line;
        EXPECT_NE (line->find (destinationText), std::string::npos) << *line;
    }
}

TEST_F (HeadlessModeTest, StatsTellOfMessagesTheCurrentStateHadNoRoomFor)
{
    UdpPeer destination;
    ChildProcess child (headless (writePatch (patchText ({ { "in", "0" } }, { { "out", "127.0.0.1", destination.port() } }, { { 0, 0 } })),
                                  { "--stats", "0.2" }));
    ASSERT_TRUE (child.isStarted());
    const auto port = readStartLine (child, "in");
    ASSERT_NE (port, 0);
    // Three addresses more than a listen box keeps, forty to a bundle, each forwarded before the next.
    constexpr int total = AddressState::maxAddresses + 3;
    // Every message has an address of its own, so exactly three find no room. Waiting for each
    // bundle at the destination keeps datagrams from piling up in a socket buffer and being
    // dropped, which would leave fewer addresses and spoil the count. std::min cuts the last
    // bundle short where the total is no multiple of forty.
    for (int first = 0; first < total; first += 40)
    {
        auto* bundle = lo_bundle_new (LO_TT_IMMEDIATE);
        for (int i = first; i < std::min (total, first + 40); ++i)
        {
            auto* message = lo_message_new();
            lo_message_add_int32 (message, i);
            lo_bundle_add_message (bundle, ("/address" + std::to_string (i)).c_str(), message);
        }
        const auto encoded = LibloPeer::serialise (bundle);
        // The recursive form frees the messages inside the bundle too; lo_bundle_free would leave
        // them allocated.
        lo_bundle_free_recursive (bundle);
        ASSERT_TRUE (sender.sendTo (port, std::string (encoded.data(), static_cast<size_t> (encoded.length()))));
        ASSERT_TRUE (destination.receive (deadline.remainingMs()).has_value());
    }
    std::optional<std::string> line;
    // Drops start-up remarks and earlier stats lines until one tells of the full state. When no
    // more lines come before the deadline, line is left empty and the assertion below reports it.
    while ((line = child.readLine (deadline.remainingMs())) && line->find ("current state full") == std::string::npos) {}
    ASSERT_TRUE (line.has_value()) << "no stats line tells; standard error: " << child.getError();
    EXPECT_NE (line->find (" datagrams/s in, current state full: 3 messages not kept; 127.0.0.1:"), std::string::npos) << *line;
}

TEST_F (HeadlessModeTest, WirePatternsRewriteAndMuteFromThePatchAreHonoured)
{
    // As with the float values in the thinning test, the same function makes both what is sent and
    // what is expected, so the comparison is of whole encoded packets, byte for byte.
    const auto message = [] (const char* address, int value)
    {
        auto* made = lo_message_new();
        lo_message_add_int32 (made, value);
        const auto encoded = LibloPeer::serialise (made, address);
        lo_message_free (made);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    };
    UdpPeer routed, muted;
    std::ostringstream text;
    // The first wire passes only two addresses and renames one of them; the second is muted but
    // stays in the patch. One listen port feeds both, so each message sent puts the filter and the
    // mute to the test at once.
    text << "<VARDENPatch version=\"1\"><ListenPort name=\"game\" port=\"0\"/>"
         << "<SendPort name=\"tool\" address=\"127.0.0.1\" port=\"" << routed.port() << "\"/>"
         << "<SendPort name=\"off\" address=\"127.0.0.1\" port=\"" << muted.port() << "\"/>"
         << "<Wire listen=\"0\" send=\"0\"><Pass pattern=\"/high{Score,Scores}\"/>"
         << "<Rewrite from=\"/highScore\" to=\"/left/highScore\"/></Wire>"
         << "<Wire listen=\"0\" send=\"1\" muted=\"1\"/></VARDENPatch>";
    ChildProcess child (headless (writePatch (text.str())));
    ASSERT_TRUE (child.isStarted());
    const auto line = child.readLine (deadline.remainingMs());
    ASSERT_TRUE (line.has_value()) << child.getError();
    EXPECT_NE (line->find ("(only /high{Score,Scores}; /highScore becomes /left/highScore)"), std::string::npos) << *line;
    EXPECT_NE (line->find ("(muted)"), std::string::npos) << *line;
    const auto port = portInStartLine (*line);
    ASSERT_NE (port, 0);

    // /player matches neither alternative of the pass pattern. /highScore matches as it comes in,
    // while its new address /left/highScore would not, so the filter has to be applied before the
    // rewrite for the message to arrive.
    ASSERT_TRUE (sender.sendTo (port, message ("/player", 1)));
    ASSERT_TRUE (sender.sendTo (port, message ("/highScore", 2)));
    EXPECT_TRUE (arrivesBefore (deadline, routed, message ("/left/highScore", 2)));
    // By now the routed peer has its message, so the bay has handled the datagram, and the muted
    // destination must stay silent.
    EXPECT_FALSE (muted.receive (quietMs).has_value());
}

TEST_F (HeadlessModeTest, APatchThatCannotRunEndsWithAnErrorNamingTheProblem)
{
    // Lives to the end of the test, so its port stays taken while the children run; the case that
    // expects "in use" depends on that.
    HeldPort held;
    ASSERT_NE (held.port(), 0);
    const auto missing = folder.getChildFile ("missing.vardenpatch").getFullPathName().toStdString();
    struct Case
    {
        const char* what;
        std::optional<std::string> patch;  // what the patch file holds; none: no file is written
        std::vector<std::string> inError;
    };
    // Each piece must appear in the standard error, so a message has to name the box and the bad
    // value, not just fail. The 4464 mentioned below is 70000 cut to 16 bits: 70000 less 65536.
    const Case cases[] = {
        { "a missing file", std::nullopt, { "There is no file", missing } },
        { "a damaged file", "<VARDENPatch version=\"1\"><ListenPort name=\"a\" port=\"1\"", { "damaged" } },
        { "a foreign XML file", "<?xml version=\"1.0\"?>\n<html><body/></html>", { "not a patch", "<html>" } },
        { "a listen port held by another socket",
          patchText ({ { "held", std::to_string (held.port()) } }, {}, {}),
          { "Port " + std::to_string (held.port()), "in use" } },
        // Once listened on 4464, and datagrams once went to port 0.
        { "a listen port beyond 65535", patchText ({ { "big", "70000" } }, {}, {}), { "\"big\"", "\"70000\"", "1 to 65535" } },
        { "a send port of 0", patchText ({ { "in", "0" } }, { { "nowhere", "127.0.0.1", 0 } }, { { 0, 0 } }),
          { "\"nowhere\"", "\"0\"" } },
        { "a multicast send port by an interface this machine lacks",
          "<VARDENPatch version=\"1\"><ListenPort name=\"in\" port=\"0\"/><SendPort name=\"group\" address=\"239.0.0.9\" port=\"9000\""
          " interface=\"nosuch0\"/><Wire listen=\"0\" send=\"0\"/></VARDENPatch>",
          { "Send port \"group\"", "There is no interface \"nosuch0\" to send multicast by." } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        // Without patch text nothing is written, and the child is given a path that does not
        // exist. Otherwise the one patch file is overwritten, which is possible because the
        // previous child has exited.
        const auto file = test.patch ? writePatch (*test.patch) : missing;
        ChildProcess child (headless (file));
        ASSERT_TRUE (child.isStarted());
        const auto status = child.waitForExit (deadline.remainingMs());
        ASSERT_TRUE (status.has_value()) << "still running";
        // WIFEXITED is asked first, so that a crash by signal does not pass for an orderly
        // refusal.
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) != 0) << describeStatus (*status);
        // Collects what is still in the pipes after the exit; the checks below need the whole text
        // of both streams.
        child.readToEnd (deadline.remainingMs());
        EXPECT_EQ (occurrences (child.getOutput(), startPrefix), 0) << child.getOutput();
        // Whatever the problem is, the message must also name the patch file it was found in.
        EXPECT_NE (child.getError().find (file), std::string::npos) << child.getError();
        for (const auto& piece : test.inError)
            EXPECT_NE (child.getError().find (piece), std::string::npos) << "\"" << child.getError() << "\" does not name " << piece;
    }
}

// A mistake on the command line ends the run before anything starts: no port is listened on, no
// file written, the patch file left as it was; the reason comes with the usage text.
TEST_F (HeadlessModeTest, CommandLineMistakesAreRefusedBeforeAnythingStarts)
{
    // The patch itself is a valid one, so a refusal can come only from the options added in each
    // case.
    const auto patch = writePatch (patchText ({ { "game", "0" }, { "tools", "0" } }, {}, {}));
    // Kept for the comparison at the end: one case names this very file as a recording, and
    // opening it for writing would destroy the patch.
    const auto patchBefore = folder.getChildFile ("patch.vardenpatch").loadFileAsString();
    const auto capture = folder.getChildFile ("show.pcap").getFullPathName().toStdString();
    // The same file through a link to its folder.
    const auto linked = folder.getChildFile ("linked");
    ASSERT_TRUE (folder.getChildFile ("real").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("real").createSymbolicLink (linked, true));
    // The two paths differ as text and lead to one file through the link. That file does not exist
    // yet, so the link has to be resolved in its folder; a comparison that needs both files to be
    // present would miss it.
    const auto inReal = folder.getChildFile ("real/take.pcap").getFullPathName().toStdString();
    const auto inLinked = linked.getChildFile ("take.pcap").getFullPathName().toStdString();
    struct Case
    {
        const char* what;
        std::vector<std::string> more;
        std::vector<std::string> inError;
    };
    const Case cases[] = {
        { "a mistyped --record", { "--recrod", "7001=" + capture }, { "\"--recrod\"" } },
        { "--stats mistyped", { "--stat", "10" }, { "\"--stat\"" } },
        { "the patch file as a recording", { "--record", "7001=" + patch }, { patch, "patch file" } },
        { "one file for two ports through a link", { "--record", "7001=" + inReal, "--record", "7002=" + inLinked },
          { "7001 and 7002" } },
        { "one port twice", { "--record", "7001=" + capture, "--record", "7001=" + inReal }, { "port 7001 twice" } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        ChildProcess child (headless (patch, test.more));
        ASSERT_TRUE (child.isStarted());
        const auto status = child.waitForExit (deadline.remainingMs());
        ASSERT_TRUE (status.has_value()) << "still running";
        // Mistakes on the command line have their own fixed status, 2, while the test of unusable
        // patches accepts every status but 0.
        EXPECT_EQ (describeStatus (*status), "exit status 2");
        child.readToEnd (deadline.remainingMs());
        // The whole standard output must be empty, which rules out lines of discovery as well as
        // start lines.
        EXPECT_EQ (child.getOutput(), "") << "something started";
        for (const auto& piece : test.inError)
            EXPECT_NE (child.getError().find (piece), std::string::npos) << "\"" << child.getError() << "\" does not name " << piece;
        EXPECT_NE (child.getError().find ("Usage: VARDENLauncher --headless"), std::string::npos) << child.getError();
        EXPECT_NE (child.getError().find ("--record PORT=FILE"), std::string::npos) << child.getError();
    }
    // These checks come after all the cases, so one that wrote a file or touched the patch is
    // caught here, though not which one it was.
    EXPECT_EQ (folder.getChildFile ("patch.vardenpatch").loadFileAsString(), patchBefore);
    EXPECT_FALSE (folder.getChildFile ("show.pcap").exists());
    EXPECT_FALSE (folder.getChildFile ("real/take.pcap").exists());
}

TEST_F (HeadlessModeTest, NoPatchOptionEndsWithUsage)
{
    // Built by hand, since headless() always adds --patch. It checks in the real process what the
    // parse table checks on the function alone.
    ChildProcess child ({ VARDEN_LAUNCHER_PATH, "--headless" });
    ASSERT_TRUE (child.isStarted());
    const auto status = child.waitForExit (deadline.remainingMs());
    ASSERT_TRUE (status.has_value()) << "still running";
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) != 0) << describeStatus (*status);
    child.readToEnd (deadline.remainingMs());
    EXPECT_NE (child.getError().find ("--patch"), std::string::npos) << child.getError();
    EXPECT_NE (child.getError().find ("Usage"), std::string::npos) << child.getError();
}

TEST (HeadlessModeParse, StatsTakeSecondsTheLoopCanKeepTo)
{
    // 0 can stand for refused because 0 is itself no valid interval. Both ends, 0.1 and 86400 (one
    // day), are accepted, and 86401 lies just beyond. The large value shows the overflow:
    // 99999999999 seconds are about 1e20 nanoseconds, while a signed 64-bit count ends near
    // 9.2e18.
    const struct
    {
        const char* value;
        double seconds;  // 0: refused
    } cases[] = {
        { "10", 10.0 }, { "0.5", 0.5 }, { "0.1", 0.1 }, { "86400", 86400.0 },
        // A stats line every microsecond is a flood on standard output, not a figure.
        { "0.000001", 0.0 }, { "0", 0.0 }, { "", 0.0 },
        // Beyond what the clock's nanoseconds hold, the next line fell due at once, and again
        // at every pass: lines as fast as the loop could print them.
        { "99999999999", 0.0 }, { "86401", 0.0 },
        { "abc", 0.0 }, { "-5", 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto options = HeadlessMode::parse ({ "--headless", "--patch", "p.vardenpatch", "--stats", c.value });
        if (c.seconds > 0.0)
        {
            EXPECT_TRUE (options.error.isEmpty()) << options.error;
            EXPECT_EQ (options.statsSeconds, c.seconds);
        }
        else
        {
            // Compares the whole message, which repeats the value as it was typed and not as a
            // converted number; "abc" must come back as "abc".
            EXPECT_EQ (options.error, "--stats needs a number of seconds from 0.1 to 86400, not \"" + juce::String (c.value) + "\"");
        }
    }
}

TEST_F (HeadlessModeTest, StartLinesSayWhatEachBoxIs)
{
    UdpPeer game;
    std::ostringstream text;
    // Four listen boxes cover TCP with each framing, multicast and plain UDP. Only the first and
    // the last are wired, so phone and stage must say that they forward to nothing. The wires
    // count listen and send ports separately, each from 0, so the two boxes called game do not
    // clash.
    text << "<VARDENPatch version=\"1\">"
         << "<ListenPort name=\"desk\" port=\"0\" transport=\"tcp\" framing=\"slip\"/>"
         << "<ListenPort name=\"phone\" port=\"0\" transport=\"tcp\"/>"
         << "<ListenPort name=\"stage\" port=\"0\" group=\"239.0.0.7\" interface=\"lo\"/>"
         << "<ListenPort name=\"game\" port=\"0\"/>"
         << "<SendPort name=\"game\" address=\"127.0.0.1\" port=\"" << game.port() << "\"/>"
         << "<SendPort name=\"lights\" address=\"127.0.0.1\" port=\"9\" transport=\"tcp\" framing=\"slip\"/>"
         << "<SendPort name=\"rack\" address=\"127.0.0.1\" port=\"10\" transport=\"tcp\" sendStateOnConnect=\"1\"/>"
         << "<Wire listen=\"0\" send=\"0\"/><Wire listen=\"3\" send=\"1\"/><Wire listen=\"3\" send=\"2\"/></VARDENPatch>";
    // The options are filled in directly and run is called within the test process, with string
    // streams in place of the real output. No command line is parsed here.
    HeadlessMode::Options options;
    options.requested = true;
    options.patch = juce::File (writePatch (text.str()));
    options.statsSeconds = 0.1;
    std::ostringstream out, err;
    // Until the first lines of rates are out.
    ASSERT_EQ (HeadlessMode::run (options, out, err, [&out, this]
    {
        // Returning true ends the run. The deadline is part of the condition so that a run which
        // never prints rates returns too, and the checks below then show what is wrong.
        return out.str().find ("VARDENLauncher: port ") != std::string::npos || deadline.remainingMs() == 0;
    }), 0) << err.str();

    std::istringstream lines (out.str());
    std::vector<std::string> start, stats;
    // Sorts the output into start lines and rates, leaving out the discovery lines, whose number
    // and place are not fixed.
    for (std::string line; std::getline (lines, line);)
        if (! isDiscoveryLine (line))
            (line.rfind ("VARDENLauncher: port ", 0) == 0 ? stats : start).push_back (line);
    ASSERT_EQ (start.size(), 4u) << out.str();
    ASSERT_EQ (stats.size(), 4u) << out.str();
    // Only the first two boxes listen on TCP, so they must show the client figures, and the two
    // UDP boxes must not.
    for (size_t i = 0; i < stats.size(); ++i)
        EXPECT_EQ (stats[i].find (" from 0 TCP clients (0 dropped, 0 turned away, 0 frames refused)") != std::string::npos, i < 2) << stats[i];
    // The port bound stands between the two texts and is known only at run time, so each line is
    // checked in parts. The first entry ends at the colon for the same reason: the peer's port is
    // compared separately below.
    const struct
    {
        const char* begins;
        const char* then;
    } expected[] = {
        { "VARDENLauncher: listening on TCP port ", " with SLIP framing (desk), forwarding to 127.0.0.1:" },
        { "VARDENLauncher: listening on TCP port ", " with size-prefix framing (phone), forwarding to nothing" },
        { "VARDENLauncher: listening on UDP port ", " in multicast group 239.0.0.7 on lo (stage), forwarding to nothing" },
        { "VARDENLauncher: listening on UDP port ",
          " (game), forwarding to 127.0.0.1:9 over TCP with SLIP framing, 127.0.0.1:10 over TCP with size-prefix framing, "
          "sending the current state on connect" },
    };
    for (size_t i = 0; i < start.size(); ++i)
    {
        SCOPED_TRACE (start[i]);
        ASSERT_EQ (start[i].rfind (expected[i].begins, 0), 0u);
        // Cutting off the beginning leaves the port's digits in front, where atoi can read them.
        // The patch asked for port 0, so a number above 0 shows that the line names the real port.
        const auto rest = start[i].substr (std::strlen (expected[i].begins));
        EXPECT_GT (std::atoi (rest.c_str()), 0) << "the port bound";
        EXPECT_NE (rest.find (expected[i].then), std::string::npos);
    }
    EXPECT_NE (start[0].find ("forwarding to 127.0.0.1:" + std::to_string (game.port())), std::string::npos) << start[0];
    EXPECT_EQ (start[0].find ("over TCP"), std::string::npos) << "a UDP destination says nothing more";
}

TEST_F (HeadlessModeTest, WhatThePatchHoldsThatThisVersionDoesNotKnowIsNamedAtTheStart)
{
    HeadlessMode::Options options;
    options.requested = true;
    options.patch = juce::File (writePatch ("<VARDENPatch version=\"1\"><ListenPort name=\"game\" port=\"0\" colour=\"red\"/>"
                                            "<Scene name=\"later\"/></VARDENPatch>"));
    std::ostringstream out, err;
    // Stops as soon as it has started.
    ASSERT_EQ (HeadlessMode::run (options, out, err, [] { return true; }), 0) << err.str();
    // The message counts boxes from 1, so the first one is "listen port 1", although wires in the
    // patch call it 0. The unknown attribute and the unknown element are named together in one
    // remark.
    EXPECT_NE (err.str().find ("VARDENLauncher: ignored: colour= on listen port 1, <Scene> (not known to this version"),
               std::string::npos) << err.str();
    // What is not known is ignored and does not stop the patch: the start line still comes out and
    // run returns 0.
    EXPECT_NE (out.str().find ("(game)"), std::string::npos) << "the patch runs: " << out.str();
}

// What the start lines and the rates say must be readable and name what a user can act on: an
// IPv6 destination with its port apart, a port wired to many destinations on one line of a few,
// and why sends fail.
TEST_F (HeadlessModeTest, StartLinesAndStatsSayWhatAUserCanActOn)
{
    // Nobody listens on this TCP port: the box keeps trying to connect, and the rates say why
    // its sends fail.
    const auto refusing = portNobodyListensOn;
    // The other destinations lie below the range the system picks ports from, so that no other
    // test's peer or box (which all take the system's pick) is among them and gets this test's
    // datagrams.
    std::ostringstream text;
    // Send port 0 is the IPv6 destination and send port 1 the TCP one that refuses; the loop adds
    // s0 to s17 on ports 31200 to 31217, twenty in all.
    text << "<VARDENPatch version=\"1\"><ListenPort name=\"game\" port=\"0\"/>"
         << "<SendPort name=\"six\" address=\"::1\" port=\"31100\"/>"
         << "<SendPort name=\"gone\" address=\"127.0.0.1\" port=\"" << refusing << "\" transport=\"tcp\"/>";
    for (int i = 0; i < 18; ++i)
        text << "<SendPort name=\"s" << i << "\" address=\"127.0.0.1\" port=\"" << (31200 + i) << "\"/>";
    text << "<Wire listen=\"0\" send=\"0\"/><Wire listen=\"0\" send=\"1\"/>";
    // The shift by two skips the IPv6 and the TCP destination, which are wired above, so s0 is
    // send port 2 and s17 is send port 19.
    for (int i = 0; i < 18; ++i)
        text << "<Wire listen=\"0\" send=\"" << (i + 2) << "\"/>";
    text << "</VARDENPatch>";
    HeadlessMode::Options options;
    options.requested = true;
    options.patch = juce::File (writePatch (text.str()));
    options.statsSeconds = 0.1;
    std::ostringstream out, err;
    std::uint16_t port = 0;
    // The clock's epoch, long past, so the first datagram goes out as soon as the port is known.
    auto lastSent = std::chrono::steady_clock::time_point();
    ASSERT_EQ (HeadlessMode::run (options, out, err, [&]
    {
        // Once the start line is out, a datagram a round, until the rates tell of a failure.
        if (port == 0)
        {
            // While nothing has been printed yet, the first line is empty and the port stays 0, so
            // the next round tries again.
            std::istringstream lines (out.str());
            std::string first;
            std::getline (lines, first);
            port = portInStartLine (first);
        }
        // Limits the sending to about fifty datagrams a second, however often the run calls this
        // function.
        if (port != 0 && std::chrono::steady_clock::now() - lastSent > std::chrono::milliseconds (20))
        {
            sender.sendTo (port, numbered (1));
            lastSent = std::chrono::steady_clock::now();
        }
        return out.str().find (" failed (") != std::string::npos || deadline.remainingMs() == 0;
    }), 0) << err.str();

    const auto all = out.str();
    // Only the first line is the start line; the rates that follow name destinations too and must
    // not satisfy the checks on it.
    const auto start = all.substr (0, all.find ('\n'));
    // Without the brackets the address and port would run together as ::1:31100, which reads as an
    // address of its own.
    EXPECT_NE (start.find ("forwarding to [::1]:31100, 127.0.0.1:" + std::to_string (refusing) + " over TCP"), std::string::npos) << start;
    EXPECT_NE (start.find (" and 4 more"), std::string::npos) << "20 destinations, 16 named: " << start;
    EXPECT_LT (start.size(), 600u) << start;
    // Nothing gets through to the refusing port, so its rate must read 0.0 even though datagrams
    // for it keep coming in.
    EXPECT_NE (all.find ("127.0.0.1:" + std::to_string (refusing) + " 0.0/s, "), std::string::npos) << all;
    EXPECT_NE (all.find (" failed (connecting: Connection refused)"), std::string::npos) << all;
}
