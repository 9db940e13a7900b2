// Recording a listen port to a pcap file and replaying capture files: files are checked with
// tshark (an independent decoder), replays against independent UDP peers on 127.0.0.1, and the
// headless mode as a process of its own.
#include "BayFixture.h"
#include "ChildProcess.h"
#include "TemporaryFolder.h"

#include "forwarding/CaptureFile.h"
#include "forwarding/CaptureRecorder.h"
#include "forwarding/CaptureReplayer.h"
#include "forwarding/HeadlessMode.h"
#include "forwarding/patch/PatchFile.h"
#include "forwarding/patch/PatchLoader.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace bay_test;

namespace
{
#if defined (__SANITIZE_THREAD__)
    // Under ThreadSanitizer every step is many times slower: the bytes are checked, not the times.
    constexpr bool timingIsMeasured = false;
#else
    constexpr bool timingIsMeasured = true;
#endif

    /** An OSC message "/test/i" with one int argument and a string that pads it to a length
        that depends on n, so that records differ in size. */
    /** A plain TCP server on 127.0.0.1 that takes one client and reads OSC 1.0 size-prefixed
        frames from it: a peer that knows nothing of the bay. */
    class FrameServer
    {
    public:
        // Port 0 lets the system choose a free port, and getsockname then tells which one. If any
        // step fails, boundPort stays 0. The socket already listens here, so a sender can connect
        // before receive is first called.
        FrameServer()
        {
            handle = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t size = sizeof (address);
            if (handle >= 0 && bind (handle, reinterpret_cast<const sockaddr*> (&address), size) == 0 && listen (handle, 4) == 0
                && getsockname (handle, reinterpret_cast<sockaddr*> (&address), &size) == 0)
                boundPort = ntohs (address.sin_port);
        }
        // Either descriptor may still be -1: no client has come yet, or the socket could not be
        // made.
        ~FrameServer()
        {
            if (client >= 0)
                close (client);
            if (handle >= 0)
                close (handle);
        }
        // A copy would close the same descriptors a second time.
        FrameServer (const FrameServer&) = delete;
        FrameServer& operator= (const FrameServer&) = delete;

        std::uint16_t port() const { return boundPort; }

        /** The next whole frame, waiting (for the client, too) until the deadline. */
        std::optional<std::string> receive (const Deadline& deadline)
        {
            // Looks in pending before it waits, since one recv can bring several frames and the
            // socket may then have nothing more to report. Otherwise it waits, accepts or reads,
            // and looks again.
            while (true)
            {
                if (pending.size() >= 4)
                {
                    // The prefix is four bytes in network order and counts only what follows it:
                    // 00 00 00 14 announces 20 bytes, so 24 must be there before the frame is cut
                    // out. memcpy is used because the bytes in the string need not be aligned for
                    // an integer.
                    std::uint32_t length = 0;
                    std::memcpy (&length, pending.data(), 4);
                    length = ntohl (length);
                    if (pending.size() >= 4 + length)
                    {
                        std::string frame = pending.substr (4, length);
                        // What follows the frame stays for the next call, so pending begins at a
                        // length prefix each time.
                        pending.erase (0, 4 + length);
                        return frame;
                    }
                }
                // Until a client is there, the listening socket is the one watched: it turns
                // readable when a connection waits. After that only the client is watched, so a
                // second connection would not be accepted.
                pollfd ready { client >= 0 ? client : handle, POLLIN, 0 };
                // A timeout and an error both end the wait with no frame.
                if (poll (&ready, 1, deadline.remainingMs()) <= 0)
                    return std::nullopt;
                if (client < 0)
                {
                    client = accept4 (handle, nullptr, nullptr, SOCK_CLOEXEC);
                    continue;
                }
                char bytes[4096];
                const auto n = recv (client, bytes, sizeof (bytes), 0);
                // Zero means the peer closed the connection. A frame that had only partly arrived
                // is not returned.
                if (n <= 0)
                    return std::nullopt;
                pending.append (bytes, static_cast<size_t> (n));
            }
        }

    private:
        int handle = -1;
        int client = -1;
        std::uint16_t boundPort = 0;
        // Bytes received but not yet handed out, from the start of a frame on.
        std::string pending;
    };

    /** Whether a looping replay's frames, as next gives them, hold one whole pass of sent in
        order: what went while a connection or a name was not ready yet is skipped. */
    bool holdsAWholePass (const std::function<std::optional<std::string>()>& next, const std::vector<std::string>& sent)
    {
        // Frames are skipped until the first one of sent turns up, then the rest must follow
        // without a gap. This needs a non-empty sent whose messages all differ, which oscMessage
        // provides through its int argument.
        std::optional<std::string> got;
        // Bounds the search: with 6 messages it gives up at the 26th frame that is not the first
        // message, so a peer that gets the wrong bytes fails without using up the whole deadline.
        for (size_t skipped = 0; (got = next()) && *got != sent.front(); ++skipped)
            if (skipped > 4 * sent.size())
                return false;
        if (! got)
            return false;
        // An empty result compares unequal to a string, so running out of time in the middle of a
        // pass also counts as failure.
        for (size_t i = 1; i < sent.size(); ++i)
            if (next() != sent[i])
                return false;
        return true;
    }

    // Builds the address "/test/i", the type tags ",is", n as a big-endian integer and a string of
    // n % 23 letters. The messages are 20 to 40 bytes long: n = 0 to 3 give 20, n = 4 gives 24, n
    // = 22 gives 40. Every n gives different bytes because n itself is in them.
    std::string oscMessage (int n)
    {
        // The length is given because the literal holds null bytes: 8 for the padded address and 4
        // for the padded tags.
        std::string bytes ("/test/i\0,is\0", 12);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back (static_cast<char> ((n >> shift) & 0xff));
        std::string text (static_cast<size_t> (n % 23), 'a');
        // An OSC string has at least one null and fills a multiple of four: 3 letters take 4
        // bytes, 4 letters take 8.
        text.push_back ('\0');
        while (text.size() % 4 != 0)
            text.push_back ('\0');
        return bytes + text;
    }

    // Lower case without separators, the form in which these tests compare tshark's udp.payload.
    // The cast to unsigned keeps bytes from 0x80 up from being widened as negative numbers.
    std::string hex (const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (const auto c : bytes)
        {
            text.push_back (digits[(static_cast<unsigned char> (c) >> 4) & 0xf]);
            text.push_back (digits[static_cast<unsigned char> (c) & 0xf]);
        }
        return text;
    }

    std::vector<std::string> split (const std::string& line, char separator)
    {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream stream (line);
        while (std::getline (stream, part, separator))
            parts.push_back (part);
        // getline gives no part after a last separator, so an empty last field would be lost and
        // the row would be one entry short. "a" and a tab give two parts, an empty line gives
        // none.
        if (! line.empty() && line.back() == separator)
            parts.emplace_back();
        return parts;
    }

    struct Decoded
    {
        // The status as wait reports it, so 0 stands for a normal exit with code 0. It stays -1
        // when the process did not end in time.
        int status = -1;
        std::vector<std::vector<std::string>> rows;  // one per record, one entry per field
        std::string errors;
    };

    /** What tshark reads from the file, with the OSC heuristic and checksum checks on. */
    Decoded tshark (const juce::File& file, const std::vector<std::string>& fields, const Deadline& deadline)
    {
        // The heuristic finds OSC by its content, which is needed because the ports are whatever
        // the system gave. The checksum options make tshark verify what it would otherwise pass
        // over, and occurrence=f keeps the first value of a field that occurs more than once, so a
        // row has one column per field.
        std::vector<std::string> words { "/usr/bin/tshark", "-r", file.getFullPathName().toStdString(), "-n",
                                         "--enable-heuristic", "osc_udp", "-o", "ip.check_checksum:TRUE",
                                         "-o", "udp.check_checksum:TRUE", "-T", "fields", "-E", "occurrence=f" };
        // The order of the fields here is the order of the columns in each row.
        for (const auto& field : fields)
        {
            words.push_back ("-e");
            words.push_back (field);
        }
        ChildProcess process (words);
        // The output is read to its end before waiting for the exit: a child that fills its pipe
        // cannot finish until someone reads it.
        process.readToEnd (deadline.remainingMs());
        Decoded decoded;
        decoded.status = process.waitForExit (deadline.remainingMs()).value_or (-1);
        decoded.errors = process.getError();
        std::istringstream lines (process.getOutput());
        for (std::string line; std::getline (lines, line);)
            decoded.rows.push_back (split (line, '\t'));
        return decoded;
    }

    /** Runs a tool of Wireshark's on the command line; its exit status. */
    int runTool (const std::vector<std::string>& words, const Deadline& deadline)
    {
        // Returns the raw wait status, so 0 means a normal exit with code 0, and -1 means that the
        // tool did not end before the deadline.
        ChildProcess process (words);
        process.readToEnd (deadline.remainingMs());
        return process.waitForExit (deadline.remainingMs()).value_or (-1);
    }

    struct Received
    {
        std::string bytes;
        std::chrono::steady_clock::time_point at;
    };

    // May return fewer than count when the deadline passes, so callers compare the size before
    // they index into the result.
    std::vector<Received> receiveAll (const UdpPeer& peer, size_t count, const Deadline& deadline)
    {
        std::vector<Received> got;
        while (got.size() < count)
        {
            const auto datagram = peer.receive (deadline.remainingMs());
            if (! datagram)
                break;
            got.push_back ({ datagram->bytes, std::chrono::steady_clock::now() });
        }
        return got;
    }

    /** A receiver on 127.0.0.1 that asks the system when each datagram arrived, so that spacing
        is measured where it happens, not when this thread gets round to reading. */
    class StampingPeer
    {
    public:
        StampingPeer()
        {
            handle = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            // Asks the kernel to attach a nanosecond time to every datagram. It is set before the
            // bind, so no datagram can arrive without one.
            setsockopt (handle, SOL_SOCKET, SO_TIMESTAMPNS, &yes, sizeof (yes));
            sockaddr_in local {};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t size = sizeof (local);
            bind (handle, reinterpret_cast<const sockaddr*> (&local), size);
            getsockname (handle, reinterpret_cast<sockaddr*> (&local), &size);
            boundPort = ntohs (local.sin_port);
        }
        ~StampingPeer() { close (handle); }
        StampingPeer (const StampingPeer&) = delete;
        StampingPeer& operator= (const StampingPeer&) = delete;

        std::uint16_t port() const { return boundPort; }

        /** Datagrams with their arrival times in milliseconds of the wall clock. */
        std::vector<std::pair<std::string, double>> receive (size_t count, const Deadline& deadline) const
        {
            std::vector<std::pair<std::string, double>> got;
            // Larger than any UDP payload, so a datagram is never cut.
            std::vector<char> buffer (65536);
            while (got.size() < count)
            {
                pollfd ready { handle, POLLIN, 0 };
                if (poll (&ready, 1, deadline.remainingMs()) != 1)
                    break;
                iovec piece { buffer.data(), buffer.size() };
                // Room for one control message with a timespec, header and padding included. It is
                // aligned as a cmsghdr because the CMSG macros read the headers in place.
                alignas (cmsghdr) char control[CMSG_SPACE (sizeof (timespec))];
                // Filled in afresh for each datagram, since recvmsg overwrites msg_controllen with
                // the size it used.
                msghdr message {};
                message.msg_iov = &piece;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof (control);
                const auto length = recvmsg (handle, &message, 0);
                if (length < 0)
                    break;
                // Stays -1 when the system sent no time along; the test that compares spacing
                // checks for that.
                double at = -1.0;
                for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                    {
                        timespec stamp {};
                        std::memcpy (&stamp, CMSG_DATA (c), sizeof (stamp));
                        // Milliseconds since 1970 are near 1.8e12, where a double still resolves
                        // about 0.00024 ms, fine enough for differences held to a millisecond.
                        at = static_cast<double> (stamp.tv_sec) * 1000.0 + static_cast<double> (stamp.tv_nsec) / 1.0e6;
                    }
                got.emplace_back (std::string (buffer.data(), static_cast<size_t> (length)), at);
            }
            return got;
        }

    private:
        int handle = -1;
        std::uint16_t boundPort = 0;
    };
}

//==============================================================================
class CaptureTest : public BayTest
{
protected:
    void SetUp() override
    {
        folder = makeTemporaryFolder ("capture-test");
        ASSERT_TRUE (folder.isDirectory()) << std::strerror (errno);
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** Records count OSC messages sent through a wired listen port, gap milliseconds apart
        (varied by up to half of it); returns what was sent. */
    std::vector<std::string> record (const juce::File& file, int count, int gapMs = 0)
    {
        // The port is wired to a peer of its own, so that arrival there shows that the bay read
        // each datagram. The peer and the listen port last only for this call, which leaves the
        // test with the file alone.
        UdpPeer out;
        const auto listen = listenOnAnyPort();
        wireTo (listen, out);
        juce::String error;
        EXPECT_TRUE (bay->startRecording (listen, file, error)) << error;
        std::vector<std::string> sent;
        for (int i = 0; i < count; ++i)
        {
            sent.push_back (oscMessage (i));
            send (listen, sent.back());
            // The pause varies but is the same on each run. For a gap of 20 it is 10 + (i * 7919)
            // % 21, so 10, 12, 14 ms and so on, and never outside 10 to 30. Uneven spacing shows a
            // replay that merely sends at an even rate.
            if (gapMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (gapMs / 2 + (i * 7919) % (gapMs + 1)));
        }
        EXPECT_EQ (receives (out, count), count);
        // Forwarding a datagram does not mean that it is in the file yet, so the count of written
        // records is awaited too. It has to be read before stopRecording, after which getRecording
        // returns null.
        EXPECT_TRUE (deadline.waitFor ([&] { return bay->getRecording (listen)->getWritten() == static_cast<std::uint64_t> (count); }));
        bay->stopRecording (listen);
        bay->removeListenPort (listen);
        return sent;
    }

    juce::File folder;
};

TEST_F (CaptureTest, EveryDatagramIsARecordThatTsharkDecodesAsOscWithItsSenderAndBytes)
{
    UdpPeer out;
    const auto listen = listenOnAnyPort();
    wireTo (listen, out);
    const auto file = folder.getChildFile ("take.pcap");
    juce::String error;
    ASSERT_TRUE (bay->startRecording (listen, file, error)) << error;

    // Wall-clock time, as in the records, in seconds like tshark's frame.time_epoch. The two
    // readings, before and after, enclose every capture time.
    const double before = static_cast<double> (juce::Time::currentTimeMillis()) / 1000.0;
    std::vector<std::string> sent;
    for (int i = 0; i < 60; ++i)
    {
        sent.push_back (oscMessage (i));
        send (listen, sent.back());
    }
    ASSERT_EQ (receives (out, 60), 60) << "forwarding goes on while recording";
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getRecording (listen)->getWritten() == 60; }));
    // Read while the recording exists: stopRecording below ends the object that holds the count.
    EXPECT_EQ (bay->getRecording (listen)->getDropped(), 0u);
    bay->stopRecording (listen);
    EXPECT_EQ (bay->getRecording (listen), nullptr);
    const double after = static_cast<double> (juce::Time::currentTimeMillis()) / 1000.0;

    const auto decoded = tshark (file, { "frame.time_epoch", "ip.src", "udp.srcport", "udp.dstport", "ip.checksum.status",
                                         "udp.checksum.status", "osc.message.header.path", "osc.message.int32", "udp.payload" },
                                 deadline);
    ASSERT_EQ (decoded.status, 0) << decoded.errors;
    ASSERT_EQ (decoded.rows.size(), sent.size());
    double previous = 0.0;
    for (size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE ("record " + std::to_string (i));
        const auto& row = decoded.rows[i];
        // Checked for each row, because the lines below index up to column 8.
        ASSERT_EQ (row.size(), 9u);
        const double time = std::stod (row[0]);
        // The bounds were read in whole milliseconds, so the later one may lie up to a millisecond
        // before the true time; the slack covers that.
        EXPECT_GE (time, before - 0.001);
        EXPECT_LE (time, after + 0.001);
        // Capture times may be equal but must not go back.
        EXPECT_GE (time, previous);
        previous = time;
        EXPECT_EQ (row[1], "127.0.0.1");
        EXPECT_EQ (row[2], std::to_string (sender.port()));
        EXPECT_EQ (row[3], std::to_string (portOf (listen)));
        EXPECT_EQ (row[4], "1") << "the IP header's checksum is good";
        EXPECT_EQ (row[5], "1") << "the UDP checksum is good";
        EXPECT_EQ (row[6], "/test/i");
        EXPECT_EQ (row[7], std::to_string (i));
        EXPECT_EQ (row[8], hex (sent[i]));
    }
}

// A sender on IPv6 is recorded as UDP over IPv6, with its address and a good checksum (which IPv6
// requires), beside an IPv4 sender's records; both replay.
TEST_F (CaptureTest, AnIPv6SenderIsRecordedOverIPv6AndReplays)
{
    const auto listen = listenOnAnyPort();
    const auto file = folder.getChildFile ("both.pcap");
    juce::String error;
    ASSERT_TRUE (bay->startRecording (listen, file, error)) << error;

    const int v6 = socket (AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 to {};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons (portOf (listen));
    const auto overIPv6 = oscMessage (6), overIPv4 = oscMessage (4);
    // The same port number is reached over ::1, so one listen port has to accept both address
    // families.
    ASSERT_EQ (sendto (v6, overIPv6.data(), overIPv6.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to)),
               static_cast<ssize_t> (overIPv6.size()));
    sockaddr_in6 self {};
    socklen_t size = sizeof (self);
    // The socket was never bound, so the system gave it a port at the first send. It is asked for
    // after sendto and before close, to compare with the recorded source port.
    getsockname (v6, reinterpret_cast<sockaddr*> (&self), &size);
    close (v6);
    // The two senders use separate sockets. Waiting until the first datagram is counted fixes the
    // order of the records, on which the row numbers below rely.
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getReceived (listen) == 1; }));
    send (listen, overIPv4);
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getRecording (listen)->getWritten() == 2; }));
    bay->stopRecording (listen);

    const auto decoded = tshark (file, { "ipv6.src", "ipv6.dst", "ip.src", "udp.srcport", "udp.dstport", "udp.checksum.status",
                                         "osc.message.int32", "udp.payload" }, deadline);
    ASSERT_EQ (decoded.status, 0) << decoded.errors;
    ASSERT_EQ (decoded.rows.size(), 2u);
    // The third column is empty because this packet has no IPv4 header; split keeps such empty
    // columns, so the later ones stay in place.
    const std::vector<std::string> expected6 { "::1", "::1", "", std::to_string (ntohs (self.sin6_port)),
                                               std::to_string (portOf (listen)), "1", "6", hex (overIPv6) };
    EXPECT_EQ (decoded.rows[0], expected6);
    ASSERT_EQ (decoded.rows[1].size(), 8u);
    EXPECT_EQ (decoded.rows[1][2], "127.0.0.1");
    EXPECT_EQ (decoded.rows[1][5], "1");
    EXPECT_EQ (decoded.rows[1][7], hex (overIPv4));

    juce::String warning;
    // The replay goes out over IPv4 to the peer whatever the record's address family was: only the
    // payload is taken from the file.
    const auto source = bay->addReplaySource ("both", { file, 0, 8.0, false }, error, warning);
    ASSERT_NE (source, PatchBay::noId) << error;
    UdpPeer out;
    // Its first wire starts it.
    wireTo (source, out);
    EXPECT_TRUE (arrives (out, overIPv6));
    EXPECT_TRUE (arrives (out, overIPv4));
}

TEST_F (CaptureTest, APortWithoutWiresIsReadWhileItRecords)
{
    const auto listen = listenOnAnyPort();
    const auto file = folder.getChildFile ("unwired.pcap");
    juce::String error;
    ASSERT_TRUE (bay->startRecording (listen, file, error)) << error;
    for (int i = 0; i < 5; ++i)
        send (listen, oscMessage (i));
    // Nothing is wired, so there is no peer at which to see arrivals. The written count alone
    // shows that the recording by itself makes the bay read the port.
    ASSERT_TRUE (deadline.waitFor ([&] { return bay->getRecording (listen)->getWritten() == 5; }));
    bay->stopRecording (listen);
    const auto decoded = tshark (file, { "osc.message.int32" }, deadline);
    ASSERT_EQ (decoded.rows.size(), 5u) << decoded.errors;
}

TEST_F (CaptureTest, AnExistingFileIsNeverReplacedUnlessTheUserSaidSo)
{
    const auto listen = listenOnAnyPort();
    const auto earlier = folder.getChildFile ("earlier.pcap");
    record (earlier, 3);
    const auto patch = folder.getChildFile ("show.vardenpatch");
    // A file that is no capture at all, so the refusal is seen to depend on the name being taken
    // and not on what the file holds.
    ASSERT_TRUE (patch.replaceWithText ("<VARDENPatch version=\"1\"/>"));
    for (const auto& file : { earlier, patch })
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock before;
        ASSERT_TRUE (file.loadFileAsData (before));
        juce::String error;
        EXPECT_FALSE (bay->startRecording (listen, file, error));
        EXPECT_TRUE (error.contains ("there is a file of that name already, and a recording never replaces one")) << error;
        EXPECT_TRUE (error.contains (file.getFullPathName())) << error;
        EXPECT_EQ (bay->getRecording (listen), nullptr);
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        // Compares the contents and not just the size, so a file rewritten at the same length
        // would be noticed.
        EXPECT_EQ (after, before) << "left as it was";
    }

    // Asked and answered: the old take goes, and a new one begins.
    juce::String error;
    // The recorder is opened directly with Existing::replace. It is stopped without a datagram, so
    // the three records of the earlier take are gone and 24 bytes are left.
    auto replacing = CaptureRecorder::open (earlier, 7000, error, CaptureRecorder::Existing::replace);
    ASSERT_NE (replacing, nullptr) << error;
    replacing->stop();
    EXPECT_EQ (earlier.getSize(), 24) << "a capture file's header alone";
}

TEST_F (CaptureTest, AFileThatCannotBeWrittenIsRefusedWithTheReason)
{
    const auto listen = listenOnAnyPort();
    // Three ways a path can be unusable: its parent folder is missing, it names a device, or it is
    // itself a folder. Each must be refused with nothing left recording on the port.
    const struct
    {
        juce::File file;
        const char* reason;
    } cases[] = {
        { folder.getChildFile ("no such folder/take.pcap"), "there is no folder" },
        { juce::File ("/dev/null"), "not a file" },
        { folder, "not a file" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_FALSE (bay->startRecording (listen, c.file, error)) << c.file.getFullPathName();
        EXPECT_TRUE (error.contains (c.reason)) << error;
        EXPECT_EQ (bay->getRecording (listen), nullptr);
    }
}

TEST_F (CaptureTest, AFullDiskStopsTheRecordingWithAMessageAndKeepsEveryWholeRecord)
{
    // The system refuses to let this process's files grow past a few records, as a full disk would.
    struct FileSizeLimit
    {
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which would end the test process. The signal is
        // ignored before the limit is set, so that the write fails with an error instead.
        explicit FileSizeLimit (rlim_t bytes)
        {
            getrlimit (RLIMIT_FSIZE, &saved);
            oldHandler = std::signal (SIGXFSZ, SIG_IGN);
            rlimit limit = saved;
            // Only the soft limit is lowered. The hard limit stays, so the destructor can raise
            // the soft one again without privileges.
            limit.rlim_cur = bytes;
            setrlimit (RLIMIT_FSIZE, &limit);
        }
        // Undone in the reverse order: the signal stays ignored for as long as the limit holds. As
        // a destructor it also runs when an ASSERT leaves the test early.
        ~FileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &saved);
            std::signal (SIGXFSZ, oldHandler);
        }
        rlimit saved {};
        void (*oldHandler) (int) = nullptr;
    };

    UdpPeer out;
    const auto listen = listenOnAnyPort();
    wireTo (listen, out);
    const auto file = folder.getChildFile ("full.pcap");
    juce::String error;
    std::uint64_t written = 0;
    {
        // 24 + 13 * 220 = 2884 bytes fit and a 14th record would end at 3104, so the limit falls
        // inside a record. The limit holds for the whole process and is inherited by children, so
        // the block ends before tshark is run.
        const FileSizeLimit limit (3000);
        ASSERT_TRUE (bay->startRecording (listen, file, error)) << error;
        for (int i = 0; i < 100; ++i)
        {
            send (listen, numbered (i));
            // A record at a time, so that the file ends inside one when the limit is reached.
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
        EXPECT_EQ (receives (out, 100), 100) << "forwarding goes on when the recording stops";
        ASSERT_TRUE (deadline.waitFor ([&] { return bay->getRecording (listen)->hasFailed(); }));
        // Taken before stopRecording, since getRecording returns null afterwards. The file's size
        // and its decoded rows are both checked against this number.
        written = bay->getRecording (listen)->getWritten();
        EXPECT_TRUE (bay->getRecording (listen)->getError().contains ("the disk is full"))
            << bay->getRecording (listen)->getError();
        EXPECT_TRUE (bay->getRecording (listen)->getError().contains ("What was recorded before is kept"));
        bay->stopRecording (listen);
    }
    EXPECT_GT (written, 5u);
    EXPECT_LT (written, 100u);
    // 24 bytes of file header, and 16 + 28 + 176 bytes a record.
    EXPECT_EQ (file.getSize(), 24 + static_cast<juce::int64> (written) * 220) << "the file ends on a whole record";
    const auto decoded = tshark (file, { "udp.payload" }, deadline);
    EXPECT_EQ (decoded.status, 0) << decoded.errors;
    ASSERT_EQ (decoded.rows.size(), written);
    // The records kept are the first ones sent, with none missing in between.
    for (size_t i = 0; i < decoded.rows.size(); ++i)
        EXPECT_EQ (decoded.rows[i][0], hex (numbered (static_cast<int> (i))));
}

//==============================================================================
TEST_F (CaptureTest, AReplayKeepsTheBytesAndTheSpacingOfTheRecording)
{
    const auto file = folder.getChildFile ("spaced.pcap");
    // 40 messages with pauses of 10 to 30 ms between them.
    const auto sent = record (file, 40, 20);
    // The spacing as an independent reader finds it in the file.
    const auto decoded = tshark (file, { "frame.time_epoch" }, deadline);
    ASSERT_EQ (decoded.rows.size(), sent.size()) << decoded.errors;

    juce::String error, warning;
    auto replayer = CaptureReplayer::open ({ file, 0, 1.0, false }, error, warning);
    ASSERT_NE (replayer, nullptr) << error;
    EXPECT_TRUE (warning.isEmpty()) << warning;
    StampingPeer out;
    // This form of start sends to an address by itself, without a bay, and the test only receives.
    ASSERT_TRUE (replayer->start ("127.0.0.1", out.port(), error)) << error;
    const auto got = out.receive (sent.size(), deadline);
    ASSERT_EQ (got.size(), sent.size());
    EXPECT_TRUE (deadline.waitFor ([&] { return replayer->isFinished(); }));
    EXPECT_EQ (replayer->getSent(), sent.size());

    // For each datagram, the difference between its offset from the first in the capture and its
    // offset from the first on arrival. Using offsets removes the constant delay between the
    // recording and the replay; the first entry is 0 by construction.
    std::vector<double> errorsMs;
    const double first = std::stod (decoded.rows[0][0]);
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].first, sent[i]) << "datagram " << i;
        ASSERT_GE (got[i].second, 0.0) << "the system stamps arrivals";
        const double captured = (std::stod (decoded.rows[i][0]) - first) * 1000.0;
        const double replayed = got[i].second - got[0].second;
        errorsMs.push_back (std::abs (replayed - captured));
    }
    std::sort (errorsMs.begin(), errorsMs.end());
    // With 40 sorted values this is index 20, the 90th percentile is index 36 and the worst is
    // index 39.
    const double median = errorsMs[errorsMs.size() / 2];
    const double worst = errorsMs.back();
    const double ninetieth = errorsMs[errorsMs.size() * 9 / 10];
    std::cout << "replay timing against the capture: median " << median << " ms, 90th percentile " << ninetieth
              << " ms, worst " << worst << " ms" << std::endl;
    // A machine shared with builds holds a thread up for milliseconds now and then, so only the
    // median is held to the millisecond.
    if (timingIsMeasured)
    {
        EXPECT_LT (median, 1.0);
    }
}

TEST_F (CaptureTest, SpeedsScaleTheSpacingAndLoopingStartsAgain)
{
    const auto file = folder.getChildFile ("speeds.pcap");
    // Ten pauses of 20 to 60 ms lie between the 11 messages. By record's formula they add up to
    // 347 ms, well over the 200 that is asserted below.
    const auto sent = record (file, 11, 40);
    const auto decoded = tshark (file, { "frame.time_epoch" }, deadline);
    ASSERT_EQ (decoded.rows.size(), sent.size()) << decoded.errors;
    // The limits are worked out from the span found in the file and not from the pauses asked for,
    // since a sleep may last longer than it was told to.
    const double spanMs = (std::stod (decoded.rows.back()[0]) - std::stod (decoded.rows.front()[0])) * 1000.0;
    ASSERT_GT (spanMs, 200.0);

    // For a span of 347 ms the replays should take about 87 ms at speed 4 and 694 ms at speed 0.5,
    // give or take 10. Without pacing, at most a twentieth is allowed, about 17 ms.
    const struct
    {
        double speed;
        double lowestMs, highestMs;  // the replay's span
    } cases[] = {
        { 4.0, spanMs / 4 - 10, spanMs / 4 + 10 },
        { 0.5, spanMs * 2 - 10, spanMs * 2 + 10 },
        { CaptureReplayer::asFastAsPossible, 0.0, spanMs / 20 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("speed " + std::to_string (c.speed));
        juce::String error, warning;
        auto replayer = CaptureReplayer::open ({ file, 0, c.speed, false }, error, warning);
        ASSERT_NE (replayer, nullptr) << error;
        StampingPeer out;
        ASSERT_TRUE (replayer->start ("127.0.0.1", out.port(), error));
        const auto got = out.receive (sent.size(), deadline);
        ASSERT_EQ (got.size(), sent.size());
        const double span = got.back().second - got.front().second;
        if (timingIsMeasured)
        {
            EXPECT_GE (span, c.lowestMs);
            EXPECT_LE (span, c.highestMs);
        }
        // Has a short deadline of its own: waiting for silence on the test's deadline would use up
        // all the time that is left.
        EXPECT_TRUE (out.receive (1, Deadline (std::chrono::milliseconds (quietMs))).empty()) << "nothing more";
    }

    juce::String error, warning;
    auto looping = CaptureReplayer::open ({ file, 0, CaptureReplayer::asFastAsPossible, true }, error, warning);
    ASSERT_NE (looping, nullptr) << error;
    UdpPeer out;
    ASSERT_TRUE (looping->start ("127.0.0.1", out.port(), error));
    const auto got = receiveAll (out, sent.size() * 3, deadline);
    ASSERT_EQ (got.size(), sent.size() * 3);
    // The modulo compares each pass with the same messages, so a pass that begins late or loses a
    // datagram shows at its first wrong index.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ (got[i].bytes, sent[i % sent.size()]) << "datagram " << i;
    looping->stop();
    EXPECT_FALSE (looping->isFinished()) << "a looping replay never runs its course";
    // Datagrams sent before the stop may still wait in the peer's socket. They are taken out
    // first, so the silence checked next is that of the stopped replay.
    out.drain (quietMs);
    EXPECT_TRUE (staysQuiet (out)) << "nothing is sent once the replay is stopped";

    // One speed below the range, one above it and one negative.
    for (const double speed : { 0.1, 9.0, -1.0 })
    {
        EXPECT_EQ (CaptureReplayer::open ({ file, 0, speed, false }, error, warning), nullptr) << speed;
        EXPECT_TRUE (error.contains ("0.25 to 8")) << error;
    }
}

TEST_F (CaptureTest, APcapngFromTsharkReplaysAndAPortTakesOnlyItsDatagrams)
{
    // Two recordings of two ports merged by mergecap into one pcapng, as Wireshark writes them.
    const auto first = folder.getChildFile ("first.pcap");
    const auto second = folder.getChildFile ("second.pcap");
    std::uint16_t firstPort = 0;
    {
        UdpPeer out;
        const auto a = listenOnAnyPort ("a");
        const auto b = listenOnAnyPort ("b");
        firstPort = portOf (a);
        wireTo (a, out);
        wireTo (b, out);
        juce::String error;
        ASSERT_TRUE (bay->startRecording (a, first, error)) << error;
        ASSERT_TRUE (bay->startRecording (b, second, error)) << error;
        for (int i = 0; i < 10; ++i)
        {
            // The message numbers tell the ports apart: 0 to 9 went to a, 100 to 109 to b.
            send (a, oscMessage (i));
            send (b, oscMessage (100 + i));
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        ASSERT_EQ (receives (out, 20), 20);
        // The peer's count shows only the forwarding; each file is complete once its own recording
        // has written ten.
        ASSERT_TRUE (deadline.waitFor ([&] { return bay->getRecording (a)->getWritten() == 10 && bay->getRecording (b)->getWritten() == 10; }));
        bay->stopRecording (a);
        bay->stopRecording (b);
    }
    const auto merged = folder.getChildFile ("merged.pcapng");
    // mergecap orders the records of both files by their times and writes them as one pcapng.
    ASSERT_EQ (runTool ({ "/usr/bin/mergecap", "-F", "pcapng", "-w", merged.getFullPathName().toStdString(),
                          first.getFullPathName().toStdString(), second.getFullPathName().toStdString() }, deadline), 0);

    // A port number picks the datagrams of that port out of the merged file, while 0 takes them
    // all.
    const struct
    {
        std::uint16_t port;
        std::vector<int> expected;
    } cases[] = {
        { firstPort, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
        { 0, { 0, 100, 1, 101, 2, 102, 3, 103, 4, 104, 5, 105, 6, 106, 7, 107, 8, 108, 9, 109 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("port " + std::to_string (c.port));
        juce::String error, warning;
        auto replayer = CaptureReplayer::open ({ merged, c.port, 8.0, false }, error, warning);
        ASSERT_NE (replayer, nullptr) << error;
        // The filter already applies when the file is opened, so the contents count only the
        // chosen datagrams before anything is sent.
        EXPECT_EQ (replayer->getContents().datagrams.size(), c.expected.size());
        UdpPeer out;
        ASSERT_TRUE (replayer->start ("127.0.0.1", out.port(), error));
        const auto got = receiveAll (out, c.expected.size(), deadline);
        ASSERT_EQ (got.size(), c.expected.size());
        // Sent 2 ms apart, so merged in time order the two ports take turns.
        std::multiset<std::string> want, have;
        // Both sides go into multisets, so a missing, foreign or doubled datagram fails the
        // comparison, while the order of arrival does not matter to it.
        for (size_t i = 0; i < got.size(); ++i)
        {
            want.insert (oscMessage (c.expected[i]));
            have.insert (got[i].bytes);
        }
        EXPECT_EQ (have, want);
        EXPECT_TRUE (staysQuiet (out));
    }
}

TEST_F (CaptureTest, UdpOverIPv6InEthernetFramesFromText2pcapReplays)
{
    // text2pcap (Wireshark's) makes Ethernet, IPv6 and UDP headers around the bytes it is given.
    const auto payload = oscMessage (7);
    // text2pcap reads an offset followed by bytes in hex, so the whole message goes on one line
    // that starts at offset 0000.
    std::string dump = "0000";
    for (size_t i = 0; i < payload.size(); ++i)
        dump += " " + hex (payload.substr (i, 1));
    const auto text = folder.getChildFile ("dump.txt");
    ASSERT_TRUE (text.replaceWithText (juce::String (dump + "\n")));
    const auto file = folder.getChildFile ("ipv6.pcap");
    ASSERT_EQ (runTool ({ "/usr/bin/text2pcap", "-q", "-6", "fe80::1,fe80::2", "-u", "4000,7000",
                          text.getFullPathName().toStdString(), file.getFullPathName().toStdString() }, deadline), 0);

    juce::String error, warning;
    // The port asked for is the destination port given to text2pcap. The replay goes to an IPv4
    // address though the record is IPv6, as only the payload is replayed.
    auto replayer = CaptureReplayer::open ({ file, 7000, 1.0, false }, error, warning);
    ASSERT_NE (replayer, nullptr) << error;
    UdpPeer out;
    ASSERT_TRUE (replayer->start ("127.0.0.1", out.port(), error));
    EXPECT_TRUE (arrives (out, payload));
}

//==============================================================================
namespace
{
    /** A record of each link type a capture may hold, around one UDP datagram. */
    std::string ipv4Udp (const std::string& payload, std::uint16_t flags = 0x4000)
    {
        // Both checksums stay zero, so a record is expected to be found without them being good.
        // The length and flags fields are filled in below, high byte first.
        std::string ip ("\x45\x00\x00\x00\x00\x01\x00\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 20);
        // The total counts the 20-byte IP header, the 8-byte UDP header and the payload. For 20
        // bytes of payload that is 48, so 00 30, while the UDP length is 28, so 00 1c.
        const auto total = static_cast<std::uint16_t> (28 + payload.size());
        ip[2] = static_cast<char> (total >> 8);
        ip[3] = static_cast<char> (total & 0xff);
        // 0x4000 is "don't fragment". A caller passes 0x2000, "more fragments", to make the packet
        // the first piece of a larger datagram.
        ip[6] = static_cast<char> (flags >> 8);
        ip[7] = static_cast<char> (flags & 0xff);
        const auto udpLength = static_cast<std::uint16_t> (8 + payload.size());
        std::string udp ("\x0f\xa0\x1b\x58\x00\x00\x00\x00", 8);  // 4000 to 7000
        udp[4] = static_cast<char> (udpLength >> 8);
        udp[5] = static_cast<char> (udpLength & 0xff);
        return ip + udp + payload;
    }

    std::string ipv6Udp (const std::string& payload, bool withOptions)
    {
        std::string ip (40, '\0');
        ip[0] = 0x60;
        // Eight bytes of destination options. The first names UDP (17) as what follows, and the
        // zero length after it means eight bytes in all, so a reader must step over them to reach
        // the UDP header.
        const std::string options = withOptions ? std::string ("\x11\x00\x01\x04\x00\x00\x00\x00", 8) : std::string();
        // Unlike in IPv4, the length leaves out the fixed 40-byte header: with options and 20
        // bytes of payload it is 8 + 8 + 20 = 36.
        const auto length = static_cast<std::uint16_t> (options.size() + 8 + payload.size());
        ip[4] = static_cast<char> (length >> 8);
        ip[5] = static_cast<char> (length & 0xff);
        // 60 announces the options header and 17 UDP directly.
        ip[6] = withOptions ? 60 : 17;
        ip[7] = 64;
        std::string udp ("\x0f\xa0\x1b\x58\x00\x00\x00\x00", 8);
        const auto udpLength = static_cast<std::uint16_t> (8 + payload.size());
        udp[4] = static_cast<char> (udpLength >> 8);
        udp[5] = static_cast<char> (udpLength & 0xff);
        return ip + options + udp + payload;
    }

    // The two addresses only. Each case adds its own EtherType, or a VLAN tag and then the
    // EtherType.
    const std::string ethernetHeader ("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb", 12);
}

TEST (CaptureFileRecords, EachLinkTypeGivesItsUdpPayloadAndNothingElse)
{
    const auto payload = oscMessage (3);
    const auto v4 = ipv4Udp (payload);
    const auto v6 = ipv6Udp (payload, true);
    // The records that must not be found differ from good ones in one thing each: the ARP case
    // still carries a valid IPv4 packet behind another EtherType, the short one lacks its last
    // byte, the TCP one has only its protocol byte changed, and the 802.11 one is refused for its
    // link type alone.
    const struct
    {
        const char* what;
        int linkType;
        std::string record;
        bool found;
    } cases[] = {
        { "Ethernet, IPv4", DLT_EN10MB, ethernetHeader + std::string ("\x08\x00", 2) + v4, true },
        { "Ethernet, VLAN tag, IPv6", DLT_EN10MB, ethernetHeader + std::string ("\x81\x00\x00\x05\x86\xdd", 6) + v6, true },
        { "Ethernet, ARP", DLT_EN10MB, ethernetHeader + std::string ("\x08\x06", 2) + v4, false },
        { "raw IPv4", DLT_RAW, v4, true },
        { "raw IPv6 with destination options", DLT_RAW, v6, true },
        { "IPv4 link type", DLT_IPV4, v4, true },
        { "Linux cooked", DLT_LINUX_SLL, std::string ("\x00\x00\x03\x04\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00\x08\x00", 16) + v4, true },
        { "Linux cooked v2", DLT_LINUX_SLL2, std::string ("\x86\xdd\x00\x00\x00\x00\x00\x01\x03\x04\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00", 20) + v6, true },
        { "BSD loopback", DLT_NULL, std::string ("\x02\x00\x00\x00", 4) + v4, true },
        { "OpenBSD loopback", DLT_LOOP, std::string ("\x00\x00\x00\x18", 4) + v6, true },
        { "a fragment", DLT_RAW, ipv4Udp (payload, 0x2000), false },
        { "cut short by the capture", DLT_RAW, v4.substr (0, v4.size() - 1), false },
        { "TCP", DLT_RAW, [&] { auto tcp = v4; tcp[9] = 6; return tcp; }(), false },
        { "802.11", DLT_IEEE802_11, v4, false },
        { "nothing", DLT_RAW, std::string(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const unsigned char* found = nullptr;
        int length = 0;
        std::uint16_t source = 0, destination = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*> (c.record.data());
        // The pointer, the length and the ports are results only when a datagram is found, so they
        // are looked at only then.
        ASSERT_EQ (CaptureFile::findUdp (c.linkType, bytes, c.record.size(), found, length, source, destination), c.found);
        if (c.found)
        {
            EXPECT_EQ (std::string (reinterpret_cast<const char*> (found), static_cast<size_t> (length)), payload);
            EXPECT_EQ (source, 4000);
            EXPECT_EQ (destination, 7000);
        }
    }
}

TEST_F (CaptureTest, BadFilesAreRefusedWithAClearMessageAndOnlyWholeRecordsAreSent)
{
    const auto good = folder.getChildFile ("good.pcap");
    const auto sent = record (good, 6);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (good.loadFileAsData (bytes));
    // A record is 16 bytes of pcap record header, 28 of IPv4 and UDP headers, and the payload. The
    // first three messages have 20 bytes each, so their records take 64 and afterThree comes to 24
    // + 192 = 216.
    const auto recordBytes = [&] (int i) { return 16 + 28 + static_cast<int> (sent[static_cast<size_t> (i)].size()); };
    int afterThree = 24;
    for (int i = 0; i < 3; ++i)
        afterThree += recordBytes (i);

    const auto write = [&] (const char* name, const void* data, size_t size)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (data, size));
        return file;
    };
    // A record that says it holds far more than any capture may.
    auto damagedBytes = bytes;
    const std::uint32_t huge = 0x7fffffff;
    // Past the 24-byte file header and the 8 bytes of the first record's time lies its captured
    // length, which is overwritten here. The rest of the file stays good, so the refusal comes
    // from this one number.
    std::memcpy (static_cast<char*> (damagedBytes.getData()) + 24 + 8, &huge, 4);
    // An 802.11 capture from libpcap itself.
    const auto wireless = folder.getChildFile ("wireless.pcap");
    {
        // The file has a header and no records, so only its link type can tell the replayer what
        // it is.
        pcap_t* dead = pcap_open_dead (DLT_IEEE802_11, 65535);
        pcap_dumper_t* dumper = pcap_dump_open (dead, wireless.getFullPathName().toRawUTF8());
        pcap_dump_close (dumper);
        pcap_close (dead);
    }
    // A file larger than any replay, without taking the disk space.
    const auto enormous = folder.getChildFile ("enormous.pcap");
    ASSERT_TRUE (enormous.replaceWithData (bytes.getData(), bytes.getSize()));
    // truncate extends the file one byte past the limit without filling it in. Its start is a good
    // capture, so size is the only reason to refuse it.
    ASSERT_EQ (truncate (enormous.getFullPathName().toRawUTF8(), CaptureFile::maxFileBytes + 1), 0);

    // The cut files end inside a record: the first after its record header and 4 bytes of data,
    // the other at 216 + 30 bytes, 14 bytes into the data of the fourth record. Cut before a first
    // whole record, a file is refused; cut later, it replays what is whole and warns.
    const struct
    {
        const char* what;
        juce::File file;
        std::uint16_t port;
        const char* message;   // in the error, or nullptr when the file replays
        size_t replayed;       // whole datagrams sent when it replays
        const char* warning;   // in the warning, or nullptr
    } cases[] = {
        { "missing", folder.getChildFile ("missing.pcap"), 0, "There is no capture file", 0, nullptr },
        { "a folder", [&] { const auto takes = folder.getChildFile ("takes.pcap"); EXPECT_TRUE (takes.createDirectory()); return takes; }(),
          0, "is a folder, not a capture file", 0, nullptr },
        { "empty", [&] { std::ofstream (folder.getChildFile ("empty.pcap").getFullPathName().toStdString()); return folder.getChildFile ("empty.pcap"); }(),
          0, "is not a capture file", 0, nullptr },
        { "foreign", write ("notes.pcap", "These are my notes, not a capture.\n", 36), 0, "is not a capture file", 0, nullptr },
        { "802.11", wireless, 0, "cannot be replayed", 0, nullptr },
        { "no datagram of the port", good, 9, "holds no UDP datagrams to or from port 9", 0, nullptr },
        { "cut in its first record", write ("first.pcap", bytes.getData(), 24 + 20), 0, "cut short before its first", 0, nullptr },
        { "cut after three records", write ("three.pcap", bytes.getData(), static_cast<size_t> (afterThree + 30)), 0, nullptr, 3,
          "after 3 datagrams" },
        { "a record of impossible length", write ("damaged.pcap", damagedBytes.getData(), damagedBytes.getSize()), 0,
          "damaged or cut short before its first", 0, nullptr },
        { "huge", enormous, 0, "too large to replay", 0, nullptr },
        { "whole", good, 0, nullptr, 6, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error, warning;
        auto replayer = CaptureReplayer::open ({ c.file, c.port, CaptureReplayer::asFastAsPossible, false }, error, warning);
        if (c.message != nullptr)
        {
            EXPECT_EQ (replayer, nullptr);
            EXPECT_TRUE (error.contains (c.message)) << error;
            EXPECT_TRUE (error.contains (c.file.getFileName())) << "names the file: " << error;
            // A refused file has no replayer to go on with.
            continue;
        }
        ASSERT_NE (replayer, nullptr) << error;
        if (c.warning != nullptr)
            EXPECT_TRUE (warning.contains (c.warning)) << warning;
        else
            EXPECT_TRUE (warning.isEmpty()) << warning;
        UdpPeer out;
        ASSERT_TRUE (replayer->start ("127.0.0.1", out.port(), error));
        // The whole datagrams arrive in order and then nothing follows, which shows that the piece
        // after the cut is not sent.
        for (size_t i = 0; i < c.replayed; ++i)
            EXPECT_TRUE (arrives (out, sent[i]));
        EXPECT_TRUE (staysQuiet (out));
    }
}

//==============================================================================
// A capture played into one send port goes the way the port's wires go: framed on a TCP send
// port's connection, and to the address a host name resolves to.
TEST_F (CaptureTest, AReplayIntoASendPortReachesATcpPeerAndAHostName)
{
    const auto file = folder.getChildFile ("into.pcap");
    const auto sent = record (file, 6, 10);
    struct Case
    {
        const char* address;
        PatchBay::Transport transport;
    };
    for (const auto& c : { Case { "localhost", PatchBay::Transport::udp }, Case { "127.0.0.1", PatchBay::Transport::tcp },
                           Case { "localhost", PatchBay::Transport::tcp } })
    {
        SCOPED_TRACE (std::string (c.address) + (c.transport == PatchBay::Transport::tcp ? " over TCP" : " over UDP"));
        // Both peers are made in each round, though only the one that matches the transport is
        // used.
        UdpPeer udpPeer;
        FrameServer tcpPeer;
        const bool tcp = c.transport == PatchBay::Transport::tcp;
        const auto out = bay->addSendPort ("out", c.address, tcp ? tcpPeer.port() : udpPeer.port());
        // The transport is chosen before the replay begins, so that no datagram goes out the other
        // way first.
        bay->setSendTransport (out, c.transport);
        juce::String error, warning;
        // The replay loops because resolving the name or connecting may take longer than a first
        // pass; what is due until then is lost, and a later pass can still arrive whole.
        ASSERT_TRUE (bay->replayIntoSendPort (out, { file, 0, CaptureReplayer::maxSpeed, true }, error, warning)) << error;
        ASSERT_NE (bay->getReplayIntoSendPort (out), nullptr);
        // Gives both peers one shape for holdsAWholePass: the next message, or nothing once the
        // deadline has passed.
        const auto next = [&]() -> std::optional<std::string>
        {
            if (tcp)
                return tcpPeer.receive (deadline);
            const auto got = udpPeer.receive (deadline.remainingMs());
            return got ? std::optional<std::string> (got->bytes) : std::nullopt;
        };
        EXPECT_TRUE (holdsAWholePass (next, sent));
        EXPECT_TRUE (bay->getReplayIntoSendPort (out)->isRunning());
        // The replay is the port's: its wires and traffic are what the user made.
        EXPECT_TRUE (bay->getSendPort (out)->wires.empty());
        // Removed while its replay still runs, before this round's peers go away and the next
        // round adds its own port.
        ASSERT_TRUE (bay->removeSendPort (out));
    }
}

TEST_F (CaptureTest, AReplayIntoAMissingSendPortOrFromABadFileIsRefused)
{
    juce::String error, warning;
    // The file is missing as well, yet the message must be about the port, so the port is checked
    // first.
    EXPECT_FALSE (bay->replayIntoSendPort (12345, { folder.getChildFile ("none.pcap"), 0, 1.0, false }, error, warning));
    EXPECT_EQ (error, "There is no such send port to replay to.");
    const auto out = bay->addSendPort ("out", "127.0.0.1", 9);
    // Cleared so that the check below sees only the second call's message.
    error.clear();
    EXPECT_FALSE (bay->replayIntoSendPort (out, { folder.getChildFile ("none.pcap"), 0, 1.0, false }, error, warning));
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (bay->getReplayIntoSendPort (out), nullptr);
}

//==============================================================================
TEST_F (CaptureTest, AReplaySourceFeedsEveryWireLikeAListenPortAndCanBeRecorded)
{
    const auto file = folder.getChildFile ("source.pcap");
    const auto sent = record (file, 20, 4);

    juce::String error, warning;
    const auto source = bay->addReplaySource ("Last night", { file, 0, 2.0, false }, error, warning);
    ASSERT_NE (source, PatchBay::noId) << error;
    EXPECT_TRUE (bay->getListenPort (source)->replay);
    EXPECT_NE (bay->getReplay (source), nullptr);
    const auto again = folder.getChildFile ("again.pcap");
    // The recording begins before any wire is made, because a replay source starts with its first
    // wire and the recording would miss its beginning.
    ASSERT_TRUE (bay->startRecording (source, again, error)) << error;
    UdpPeer first, second;
    {
        // Both wires get the first datagram: the replay starts once both are in place.
        const PatchBay::ReplayStartHold hold (*bay);
        wireTo (source, first);
        wireTo (source, second);
        // Wired twice and still not running: the hold keeps the start back, and leaving this block
        // releases it.
        EXPECT_FALSE (bay->getReplay (source)->isRunning());
    }
    for (const auto& bytes : sent)
    {
        EXPECT_TRUE (arrives (first, bytes));
        EXPECT_TRUE (arrives (second, bytes));
    }
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getReplay (source)->isFinished(); }));
    // Each datagram counts once as received, though it went to two peers.
    EXPECT_EQ (bay->getReceived (source), sent.size());
    EXPECT_TRUE (deadline.waitFor ([&] { return bay->getRecording (source)->getWritten() == sent.size(); }));
    bay->stopRecording (source);
    const auto decoded = tshark (again, { "udp.payload" }, deadline);
    ASSERT_EQ (decoded.rows.size(), sent.size()) << decoded.errors;

    EXPECT_FALSE (bay->setListenPortNumber (source, 4000)) << "a replay source has no port to move";
    // Port 0 must not find the replay source, so that a lookup by port number cannot take it for a
    // listen port.
    EXPECT_NE (bay->findListenPort (0), source) << "a replay source is no port to record or move";
    EXPECT_EQ (bay->addReplaySource ("broken", { folder.getChildFile ("missing.pcap"), 0, 1.0, false }, error, warning), PatchBay::noId);
    EXPECT_TRUE (error.contains ("There is no capture file")) << error;
}

TEST (CapturePatchFile, ReplayBoxesAndTheirWiresRoundTrip)
{
    PatchFile::Patch patch;
    patch.listenPorts.push_back ({ "Blimmer", "7001" });
    patch.sendPorts.push_back ({ "Pd", "127.0.0.1", "9000" });
    patch.replays.push_back ({ "Last night", "takes/take 1.pcap", "7001", "max", true });
    // The replay's wire is put in first and the listen port's second. After the round trip they
    // come back the other way round, so the order of wires in a Patch is not kept between the two
    // kinds.
    patch.wires.push_back ({ 0, 0, true });
    patch.wires.push_back ({ 0, 0, false });

    PatchFile::Patch read;
    juce::String error;
    ASSERT_TRUE (PatchFile::fromXml (PatchFile::toXml (patch), read, error)) << error;
    ASSERT_EQ (read.replays.size(), 1u);
    EXPECT_EQ (read.replays[0].name, "Last night");
    EXPECT_EQ (read.replays[0].file, "takes/take 1.pcap");
    EXPECT_EQ (read.replays[0].port, "7001");
    EXPECT_EQ (read.replays[0].speed, "max");
    EXPECT_TRUE (read.replays[0].loop);
    ASSERT_EQ (read.wires.size(), 2u);
    EXPECT_FALSE (read.wires[0].fromReplay) << "listen ports' wires first";
    EXPECT_TRUE (read.wires[1].fromReplay);

    // A replay without a file, and a wire from replay 0 in a patch without replays: an index must
    // name a box that is there.
    const struct
    {
        const char* text;
        const char* message;
    } refused[] = {
        { "<VARDENPatch><Replay name=\"x\"/></VARDENPatch>", "has no file" },
        { "<VARDENPatch><SendPort address=\"a\" port=\"1\"/><Wire replay=\"0\" send=\"0\"/></VARDENPatch>", "a box the patch does not have" },
    };
    for (const auto& c : refused)
    {
        EXPECT_FALSE (PatchFile::fromXml (c.text, read, error)) << c.text;
        EXPECT_TRUE (error.contains (c.message)) << error;
    }

    // Port and speed may be blank, spaces around a port are dropped, and "max" is read in any
    // case. Refused are 70000, which is past 65535, a speed of 10, which is above 8, a word that
    // is no speed, and a file name of spaces only.
    const struct
    {
        PatchFile::ReplayBox box;
        const char* message;  // nullptr: read
    } boxes[] = {
        { { "a", "t.pcap", "", "", false }, nullptr },
        { { "a", "t.pcap", " 7000 ", "0.25", false }, nullptr },
        { { "a", "t.pcap", "", "MAX", false }, nullptr },
        { { "a", "t.pcap", "70000", "", false }, "is not a port" },
        { { "a", "t.pcap", "", "10", false }, "is not a speed" },
        { { "a", "t.pcap", "", "fast", false }, "is not a speed" },
        { { "a", " ", "", "", false }, "names no capture file" },
    };
    // A relative capture name is taken from this folder. The test creates neither the folder nor
    // t.pcap, so reading a box does not need the capture to exist; that is left to opening it.
    const juce::File folder ("/patches");
    for (const auto& c : boxes)
    {
        CaptureReplayer::Settings settings;
        // A refusal names the box as well as the reason, so that someone with several replay boxes
        // can tell which one is meant.
        const bool ok = PatchLoader::readReplay (c.box, folder, settings, error);
        EXPECT_EQ (ok, c.message == nullptr) << c.box.port << " " << c.box.speed;
        if (c.message != nullptr)
            EXPECT_TRUE (error.contains (c.message) && error.contains ("Replay box \"a\"")) << error;
        else
            EXPECT_EQ (settings.file.getFullPathName(), "/patches/t.pcap");
    }
}

//==============================================================================
namespace
{
    const char* const launcherPath = VARDEN_LAUNCHER_PATH;
}

// Adds what is needed to run the launcher as a process: patch files in the test's folder and a
// reader for its output. Captures to play are still made by record, in the test process.
class HeadlessCaptureTest : public CaptureTest
{
protected:
    // The name is the same on each call, so a second patch in one test replaces the first. The
    // patch lies beside the captures, so it can name them by file name alone.
    juce::File writePatch (const juce::String& text)
    {
        const auto file = folder.getChildFile ("patch.vardenpatch");
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    /** Reads the launcher's start lines until one begins with prefix. */
    static std::optional<std::string> lineStarting (ChildProcess& launcher, const std::string& prefix, const Deadline& deadline)
    {
        // Lines that do not match are read and gone, so lines have to be waited for in the order
        // in which they are printed. rfind from position 0 matches only at the start of the line.
        // The result is empty when the output ends or the deadline passes.
        while (const auto line = launcher.readLine (deadline.remainingMs()))
            if (line->rfind (prefix, 0) == 0)
                return line;
        return std::nullopt;
    }
};

TEST_F (HeadlessCaptureTest, ARecordingIsWholeWhenTheLauncherStopsOnASignalOrIsKilled)
{
    for (const int signal : { SIGTERM, SIGINT, SIGKILL })
    {
        SCOPED_TRACE (strsignal (signal));
        UdpPeer out;
        // The port must be known beforehand, as it stands both in the patch and in the --record
        // option.
        const auto port = pickFreeUdpPort();
        const auto patch = writePatch ("<VARDENPatch version=\"1\"><ListenPort name=\"game\" port=\"" + juce::String (port)
                                       + "\"/><SendPort name=\"tool\" address=\"127.0.0.1\" port=\"" + juce::String (out.port())
                                       + "\"/><Wire listen=\"0\" send=\"0\"/></VARDENPatch>");
        // The signal's number is in the name because a recording never replaces a file, and each
        // round needs its own.
        const auto file = folder.getChildFile ("headless " + juce::String (signal) + ".pcap");
        ChildProcess launcher ({ launcherPath, "--headless", "--patch", patch.getFullPathName().toStdString(), "--record",
                                 std::to_string (port) + "=" + file.getFullPathName().toStdString() });
        // Datagrams sent before the launcher has its port open would be lost, so sending waits for
        // this line.
        ASSERT_TRUE (lineStarting (launcher, "VARDENLauncher: recording port " + std::to_string (port) + " to ", deadline))
            << launcher.getError();
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE (sender.sendTo (port, oscMessage (i)));
        ASSERT_EQ (receives (out, 200), 200);
        // Sent and forwarded; now written, record by record.
        ASSERT_TRUE (deadline.waitFor ([&] { return file.getSize() == 24 + 200 * 44 + [] {
            // The payloads of the 200 messages come to 5856 bytes. With 44 bytes of headers for
            // each record and 24 for the file that makes 14680, a size reached only when every
            // record is written.
            juce::int64 payload = 0;
            for (int i = 0; i < 200; ++i)
                payload += static_cast<juce::int64> (oscMessage (i).size());
            return payload; }(); })) << file.getSize();
        ASSERT_TRUE (launcher.signal (signal));
        const auto status = launcher.waitForExit (deadline.remainingMs());
        ASSERT_TRUE (status.has_value());
        // A killed process can neither choose its exit code nor print anything. For SIGKILL only
        // the file itself is checked, and it holds because its full size was awaited before the
        // signal.
        if (signal != SIGKILL)
        {
            EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << *status;
            launcher.readToEnd (deadline.remainingMs());
            EXPECT_NE (launcher.getOutput().find ("recording of port " + std::to_string (port) + " closed"), std::string::npos)
                << launcher.getOutput();
        }
        const auto decoded = tshark (file, { "osc.message.int32" }, deadline);
        EXPECT_EQ (decoded.status, 0) << decoded.errors;
        ASSERT_EQ (decoded.rows.size(), 200u);
        // Also checks the order, as each message carries its own number.
        for (size_t i = 0; i < decoded.rows.size(); ++i)
            ASSERT_EQ (decoded.rows[i][0], std::to_string (i));
    }
}

TEST_F (HeadlessCaptureTest, AReplayBoxInAPatchPlaysIntoItsWires)
{
    const auto take = folder.getChildFile ("take.pcap");
    const auto sent = record (take, 12, 3);
    // Bound before the launcher starts, so the first datagrams find both peers in place.
    UdpPeer first, second;
    const auto patch = writePatch ("<VARDENPatch version=\"1\"><SendPort name=\"a\" address=\"127.0.0.1\" port=\"" + juce::String (first.port())
                                   + "\"/><SendPort name=\"b\" address=\"127.0.0.1\" port=\"" + juce::String (second.port())
                                   + "\"/><Replay name=\"take\" file=\"take.pcap\" speed=\"4\"/>"
                                     "<Wire replay=\"0\" send=\"0\"/><Wire replay=\"0\" send=\"1\"/></VARDENPatch>");
    ChildProcess launcher ({ launcherPath, "--headless", "--patch", patch.getFullPathName().toStdString() });
    const auto line = lineStarting (launcher, "VARDENLauncher: replaying ", deadline);
    ASSERT_TRUE (line) << launcher.getError();
    // The patch names the file only as take.pcap, while the launcher prints the full path, so the
    // name was resolved against the patch's folder.
    EXPECT_NE (line->find (take.getFullPathName().toStdString() + " (take), forwarding to 127.0.0.1:"), std::string::npos) << *line;
    for (const auto& bytes : sent)
    {
        EXPECT_TRUE (arrives (first, bytes));
        EXPECT_TRUE (arrives (second, bytes));
    }

    // A damaged take is named, and nothing runs.
    ASSERT_TRUE (take.replaceWithText ("not a capture"));
    ChildProcess refused ({ launcherPath, "--headless", "--patch", patch.getFullPathName().toStdString() });
    const auto status = refused.waitForExit (deadline.remainingMs());
    refused.readToEnd (deadline.remainingMs());
    ASSERT_TRUE (status.has_value());
    // Exit code 1 stands for a patch that cannot be run; a refusal of the options themselves gives
    // 2, as the test of recording over the patch shows.
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 1) << *status;
    EXPECT_NE (refused.getError().find ("Replay box \"take\": "), std::string::npos) << refused.getError();
    EXPECT_NE (refused.getError().find ("is not a capture file"), std::string::npos) << refused.getError();
}

// A replay box in a patch reaches a TCP send box's peer, framed, and a send box named by host
// name, without a window.
TEST_F (HeadlessCaptureTest, AReplayBoxReachesATcpSendBoxAndAHostName)
{
    const auto take = folder.getChildFile ("take.pcap");
    const auto sent = record (take, 8, 10);
    UdpPeer named;
    FrameServer tcpPeer;
    // The file loops at speed 8, so passes follow one another quickly and a whole one can come
    // after the connection is up.
    const auto patch = writePatch ("<VARDENPatch version=\"1\"><SendPort name=\"named\" address=\"localhost\" port=\"" + juce::String (named.port())
                                   + "\"/><SendPort name=\"tcp\" address=\"127.0.0.1\" port=\"" + juce::String (tcpPeer.port())
                                   + "\" transport=\"tcp\"/><Replay name=\"take\" file=\"take.pcap\" speed=\"8\" loop=\"1\"/>"
                                     "<Wire replay=\"0\" send=\"0\"/><Wire replay=\"0\" send=\"1\"/></VARDENPatch>");
    ChildProcess launcher ({ launcherPath, "--headless", "--patch", patch.getFullPathName().toStdString() });
    ASSERT_TRUE (lineStarting (launcher, "VARDENLauncher: replaying ", deadline)) << launcher.getError();
    // Until the name resolves and the connection is up, what is due goes nowhere; the file
    // loops, so a later pass arrives whole.
    EXPECT_TRUE (holdsAWholePass ([&]() -> std::optional<std::string>
    {
        // Turns the datagram into the plain optional string that holdsAWholePass compares.
        const auto got = named.receive (deadline.remainingMs());
        return got ? std::optional<std::string> (got->bytes) : std::nullopt;
    }, sent));
    // Read only after the UDP peer is done. Frames that came meanwhile wait in the connection, and
    // the search passes over what comes before the start of a pass.
    EXPECT_TRUE (holdsAWholePass ([&] { return tcpPeer.receive (deadline); }, sent));
}

TEST (HeadlessCaptureParse, RecordOptions)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    // The option is given in both forms, with its value as the next argument and after an equals
    // sign. In the second form the value has an equals sign of its own, and the space in the file
    // name belongs to the name.
    const auto options = HeadlessMode::parse ({ "--headless", "--patch", "p", "--record", "7001=a.pcap", "--record=7002=/tmp/b c.pcap" });
    ASSERT_TRUE (options.error.isEmpty()) << options.error;
    ASSERT_EQ (options.recordings.size(), 2u);
    EXPECT_EQ (options.recordings[0].port, 7001);
    // A relative name is taken from the working directory, unlike a capture named in a patch.
    EXPECT_EQ (options.recordings[0].file, here.getChildFile ("a.pcap"));
    EXPECT_EQ (options.recordings[1].port, 7002);
    EXPECT_EQ (options.recordings[1].file, juce::File ("/tmp/b c.pcap"));

    // No equals sign, no port, port 0, a port past 65535, a port that is no number, and no file:
    // all give the same message.
    for (const char* value : { "7001", "=a.pcap", "0=a.pcap", "70000=a.pcap", "abc=a.pcap", "7001=" })
    {
        const auto refused = HeadlessMode::parse ({ "--headless", "--patch", "p", "--record", value });
        EXPECT_TRUE (refused.error.contains ("--record needs PORT=FILE")) << value << ": " << refused.error;
    }
}

TEST_F (HeadlessCaptureTest, RecordingOverThePatchItselfIsRefusedAndThePatchStillStarts)
{
    const auto port = pickFreeUdpPort();
    const auto patch = writePatch ("<VARDENPatch version=\"1\"><ListenPort name=\"game\" port=\"" + juce::String (port) + "\"/></VARDENPatch>");
    // Kept to show afterwards that the refused run left the patch as it was.
    const auto text = patch.loadFileAsString();
    ChildProcess launcher ({ launcherPath, "--headless", "--patch", patch.getFullPathName().toStdString(), "--record",
                             std::to_string (port) + "=" + patch.getFullPathName().toStdString() });
    const auto status = launcher.waitForExit (deadline.remainingMs());
    launcher.readToEnd (deadline.remainingMs());
    ASSERT_TRUE (status.has_value());
    // Refused with the options, before the patch is even read.
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 2) << *status;
    EXPECT_NE (launcher.getError().find ("would write over the patch file"), std::string::npos) << launcher.getError();
    EXPECT_EQ (patch.loadFileAsString(), text);

    // The same patch without the option, to show that it was the option that was refused and that
    // the file can still be used.
    ChildProcess again ({ launcherPath, "--headless", "--patch", patch.getFullPathName().toStdString() });
    EXPECT_TRUE (lineStarting (again, "VARDENLauncher: listening", deadline)) << again.getError();
}

TEST_F (HeadlessCaptureTest, RecordingAPortThePatchDoesNotListenOnIsRefused)
{
    const auto patch = writePatch ("<VARDENPatch version=\"1\"><ListenPort name=\"game\" port=\"0\"/></VARDENPatch>");
    ChildProcess launcher ({ launcherPath, "--headless", "--patch", patch.getFullPathName().toStdString(), "--record",
                             "9=" + folder.getChildFile ("x.pcap").getFullPathName().toStdString() });
    const auto status = launcher.waitForExit (deadline.remainingMs());
    launcher.readToEnd (deadline.remainingMs());
    ASSERT_TRUE (status.has_value());
    // The option itself is well formed, so the refusal comes only when it is compared with the
    // patch's ports: code 1 and not the 2 of a bad option.
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 1) << *status;
    EXPECT_NE (launcher.getError().find ("cannot record port 9: the patch does not listen on it"), std::string::npos) << launcher.getError();
}
