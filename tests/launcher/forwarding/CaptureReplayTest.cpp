// The replayer driven as the engine's loop drives it: takeDue with explicit time points, so the
// tests wait for nothing. Capture files are written here record by record, with chosen times.
#include "forwarding/CaptureRecorder.h"
#include "forwarding/CaptureReplayer.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

using Clock = CaptureReplayer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace
{
    // One record for the capture file writers below. A test that gives only time and payload gets
    // ports 4000 to 7000, the same ports writePcapng puts in its records.
    struct Timed
    {
        std::int64_t microseconds;  // capture time, from the epoch
        std::string payload;
        std::uint16_t sourcePort = 4000;
        std::uint16_t destinationPort = 7000;
    };

    // The literal holds null bytes, so its length of 8 is given; without it the string would end
    // after "/r". The int argument is the low byte of n four times, so payloads are 12 bytes long
    // and differ only while n stays below 256: 0 and 256 give the same bytes.
    std::string payloadOf (int n) { return std::string ("/r\0\0,i\0\0", 8) + std::string (4, static_cast<char> (n)); }

    /** A classic pcap file of raw IPv4/UDP records, written by libpcap. */
    void writePcap (const juce::File& file, const std::vector<Timed>& records)
    {
        // A dead handle captures nothing; it only tells the dumper what to put in the file header.
        // DLT_RAW means each record begins at its IP header, which is what buildRecord produces,
        // and the precision matches the microseconds put in tv_usec.
        pcap_t* dead = pcap_open_dead_with_tstamp_precision (DLT_RAW, 65535, PCAP_TSTAMP_PRECISION_MICRO);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE (dead, nullptr);
        pcap_dumper_t* dumper = pcap_dump_open (dead, file.getFullPathName().toRawUTF8());
        ASSERT_NE (dumper, nullptr) << pcap_geterr (dead);
        std::vector<char> record (65535);
        for (const auto& r : records)
        {
            const int length = CaptureRecorder::buildRecord (record.data(), 0x7f000001, r.sourcePort, 0x7f000001, r.destinationPort,
                                                             r.payload.data(), static_cast<int> (r.payload.size()), 1);
            pcap_pkthdr header {};
            // Division and remainder both go toward zero, so a time before 1970 gives a valid pair
            // only when it is a whole number of seconds: -2147483648000000 gives -2147483648 s and
            // 0 us. With a fraction, tv_usec would be negative.
            header.ts.tv_sec = static_cast<time_t> (r.microseconds / 1000000);
            header.ts.tv_usec = static_cast<suseconds_t> (r.microseconds % 1000000);
            // Equal lengths say that the capture kept the whole packet.
            header.caplen = header.len = static_cast<bpf_u_int32> (length);
            // pcap_dump has the signature of a libpcap capture callback, which is why the dumper
            // travels as a u_char pointer.
            pcap_dump (reinterpret_cast<u_char*> (dumper), &header, reinterpret_cast<const u_char*> (record.data()));
        }
        // Closing the dumper writes out what is still buffered, so the file is complete before a
        // replayer opens it.
        pcap_dump_close (dumper);
        pcap_close (dead);
    }

    /** Records at the given times, in milliseconds from a start in 2026, each with its own bytes. */
    std::vector<Timed> atMilliseconds (const std::vector<std::int64_t>& times)
    {
        // 1767225600 s is midnight UTC on 1 January 2026. A time of 25 becomes a record 25000 us
        // after that, and its payload comes from its index, so two records with equal times can
        // still be told apart.
        std::vector<Timed> records;
        for (size_t i = 0; i < times.size(); ++i)
            records.push_back ({ 1767225600000000LL + times[i] * 1000, payloadOf (static_cast<int> (i)) });
        return records;
    }

    struct Taken
    {
        // A copy of the record's bytes, so it stays valid whatever the replayer does next.
        std::string bytes;
        Clock::duration at;  // from the replay's start
    };

    /** Drives the replay as a loop would: at each time takeDue asks for, until it says there is
        nothing more or count records are taken. */
    std::vector<Taken> drive (CaptureReplayer& replayer, Clock::time_point begin, size_t count, int maxRecords = 1)
    {
        // Time is simulated here: now jumps straight to the due time that takeDue returns, so
        // hours of replay cost no waiting. With maxRecords at 1, records due together are taken by
        // repeated calls at the same now, and the result cannot go past count.
        std::vector<Taken> taken;
        auto now = begin;
        while (taken.size() < count)
        {
            const auto next = replayer.takeDue (now, maxRecords, [&] (const CaptureReplayer::Record& r)
            {
                taken.push_back ({ std::string (r.data, static_cast<size_t> (r.length)), now - begin });
            });
            // The largest time point means that nothing more will come. Taking it as the next time
            // would move now to the end of the clock's range.
            if (next == Clock::time_point::max())
                break;
            EXPECT_GE (next, now - Clock::duration (1)) << "a due time already past is the time asked about";
            // A due time up to one tick behind now passes the check above; max keeps the simulated
            // clock from stepping back.
            now = std::max (now, next);
        }
        return taken;
    }

    class CaptureReplayTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            folder = makeTemporaryFolder ("replay-test");
            ASSERT_TRUE (folder.isDirectory()) << std::strerror (errno);
        }

        void TearDown() override { folder.deleteRecursively(); }

        // Writes the records to a fresh file and opens it, taking datagrams of any port (0). The
        // name is a new one on each call, so a test can open several replays without writing over
        // an earlier file. On failure it returns null after reporting the error, so callers assert
        // on the result before using it.
        std::unique_ptr<CaptureReplayer> open (const std::vector<Timed>& records, double speed, bool loop)
        {
            const auto file = folder.getNonexistentChildFile ("take", ".pcap", false);
            writePcap (file, records);
            juce::String error;
            auto replayer = CaptureReplayer::open ({ file, 0, speed, loop }, error, warning);
            EXPECT_NE (replayer, nullptr) << error;
            return replayer;
        }

        juce::File folder;
        juce::String warning;
    };
}

TEST_F (CaptureReplayTest, EachRecordIsHandedOverWhenItIsDueInOrderAtTheReplaysSpeed)
{
    // A record that steps back in time goes with the one before it.
    const auto records = atMilliseconds ({ 0, 10, 10, 25, 20, 40 });
    // Due times are the capture offsets divided by the speed. The fifth record, captured at 20
    // after one at 25, is due with it: at 25 ms at speed 1, at 50 ms at speed 0.5.
    const struct
    {
        double speed;
        std::vector<std::int64_t> dueMs;
    } cases[] = {
        { 1.0, { 0, 10, 10, 25, 25, 40 } },
        { 2.0, { 0, 5, 5, 12, 12, 20 } },  // 12.5 ms, to the microsecond
        { 0.5, { 0, 20, 20, 50, 50, 80 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("speed " + std::to_string (c.speed));
        auto replayer = open (records, c.speed, false);
        ASSERT_NE (replayer, nullptr);
        EXPECT_FALSE (replayer->isRunning());
        const auto begin = Clock::now();
        replayer->start (begin);
        EXPECT_TRUE (replayer->isRunning());
        // 100 is more than the six records, so drive ends because the replay says it is finished
        // and not because the count is reached. A record handed over twice would show in the size.
        const auto taken = drive (*replayer, begin, 100);
        ASSERT_EQ (taken.size(), records.size());
        for (size_t i = 0; i < taken.size(); ++i)
        {
            EXPECT_EQ (taken[i].bytes, records[i].payload) << i;
            // duration_cast drops the fraction, so the 12.5 ms of speed 2 compares as 12.
            EXPECT_EQ (std::chrono::duration_cast<milliseconds> (taken[i].at).count(), c.dueMs[i]) << i;
        }
        EXPECT_TRUE (replayer->isFinished());
        EXPECT_FALSE (replayer->isRunning());
        EXPECT_EQ (replayer->getSent(), records.size());
        // Once finished, the replay stays finished: an hour later, with room for 100 records, the
        // callback must not run.
        EXPECT_EQ (replayer->takeDue (begin + std::chrono::hours (1), 100, [] (const CaptureReplayer::Record&) { FAIL(); }),
                   Clock::time_point::max());
    }
}

TEST_F (CaptureReplayTest, NothingIsHandedOverBeforeItIsDueAndACallTakesAtMostItsShare)
{
    auto records = atMilliseconds ({ 0, 0, 0, 30 });
    // The third record gets ports of its own, to show that a Record carries the ports of its
    // datagram and not those of the first one in the file.
    records[2].sourcePort = 5000;
    records[2].destinationPort = 6000;
    auto replayer = open (records, 1.0, false);
    ASSERT_NE (replayer, nullptr);
    const auto begin = Clock::now();
    replayer->start (begin);

    // The Records are kept as they were handed over, data pointer included, and got[2].data is
    // read after takeDue has returned. The test therefore relies on the payload bytes staying in
    // place while the replayer lives.
    std::vector<CaptureReplayer::Record> got;
    const auto keep = [&] (const CaptureReplayer::Record& r) { got.push_back (r); };
    // Three records are due at begin and the share is two. The return value is begin itself, which
    // tells the loop to call again without waiting.
    EXPECT_EQ (replayer->takeDue (begin, 2, keep), begin) << "one more is due already";
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (replayer->takeDue (begin, 2, keep), begin + milliseconds (30));
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[2].sourcePort, 5000);
    EXPECT_EQ (got[2].destinationPort, 6000);
    EXPECT_EQ (std::string (got[2].data, static_cast<size_t> (got[2].length)), records[2].payload);
    // One microsecond early, the call hands over nothing and names the same due time again, so
    // asking too soon does not disturb the schedule.
    EXPECT_EQ (replayer->takeDue (begin + milliseconds (30) - microseconds (1), 2, keep), begin + milliseconds (30));
    EXPECT_EQ (got.size(), 3u) << "not due yet";
    EXPECT_EQ (replayer->getSent(), 3u);
}

TEST_F (CaptureReplayTest, AsFastAsPossibleEverythingIsDueAtOnceInSharesOfMaxRecords)
{
    const auto records = atMilliseconds ({ 0, 1000, 2000, 3000, 4000 });
    auto replayer = open (records, CaptureReplayer::asFastAsPossible, false);
    ASSERT_NE (replayer, nullptr);
    const auto begin = Clock::now();
    replayer->start (begin);
    int calls = 0;
    size_t count = 0;
    // The time given to takeDue stays at begin, so the spacing of a second between records must
    // play no part. The loop's increment also counts the call that returns the end marker: five
    // records in shares of two are 2, 2 and 1, so three calls.
    for (auto next = begin; next != Clock::time_point::max(); ++calls)
    {
        const auto before = count;
        next = replayer->takeDue (begin, 2, [&] (const CaptureReplayer::Record&) { ++count; });
        EXPECT_LE (count - before, 2u);
        if (next != Clock::time_point::max())
        {
            // A due time that is not later than begin means more can be taken at once.
            EXPECT_LE (next, begin);
        }
        // Ends the test if the replay never reports its end, where the loop would otherwise run
        // on.
        ASSERT_LT (calls, 10);
    }
    EXPECT_EQ (count, records.size());
    EXPECT_EQ (calls, 3);
    EXPECT_TRUE (replayer->isFinished());
}

TEST_F (CaptureReplayTest, StoppedItHandsOverNothingAndStartedAgainItBeginsFromTheFirstRecord)
{
    const auto records = atMilliseconds ({ 0, 10, 20 });
    auto replayer = open (records, 1.0, true);
    ASSERT_NE (replayer, nullptr);
    const auto begin = Clock::now();
    replayer->start (begin);
    // Two passes of three records: entries 0 to 2 are the first pass, 3 to 5 the second, and the
    // modulo below maps both to the same payloads.
    const auto firstPasses = drive (*replayer, begin, 2 * records.size());
    ASSERT_EQ (firstPasses.size(), 2 * records.size());
    for (size_t i = 0; i < firstPasses.size(); ++i)
        EXPECT_EQ (firstPasses[i].bytes, records[i % records.size()].payload) << i;
    EXPECT_GT (firstPasses[records.size()].at, firstPasses[records.size() - 1].at) << "a pause between passes";
    EXPECT_FALSE (replayer->isFinished()) << "a looping replay never runs its course";

    // Stopping is not finishing: afterwards the replay is neither running nor finished, and it has
    // nothing due.
    replayer->stop();
    EXPECT_FALSE (replayer->isRunning());
    EXPECT_FALSE (replayer->isFinished());
    EXPECT_EQ (replayer->takeDue (begin + std::chrono::hours (1), 100, [] (const CaptureReplayer::Record&) { FAIL(); }),
               Clock::time_point::max());

    // The new start lies two hours on, so a due time left over from the first run would show as a
    // record that is not at offset zero.
    const auto again = begin + std::chrono::hours (2);
    replayer->start (again);
    EXPECT_EQ (replayer->getSent(), 0u);
    const auto restarted = drive (*replayer, again, 1);
    ASSERT_EQ (restarted.size(), 1u);
    EXPECT_EQ (restarted[0].bytes, records[0].payload);
    EXPECT_EQ (restarted[0].at, Clock::duration::zero());
}

//==============================================================================
namespace
{
    // Least significant byte first, whatever the machine's own order: 0x1a2b3c4d goes out as 4d 3c
    // 2b 1a, which is how a reader learns that the file is little-endian.
    void put32 (std::string& out, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back (static_cast<char> ((v >> (8 * i)) & 0xff));
    }

    /** A pcapng file (little-endian, one raw IP interface in microseconds) written byte by byte,
        since libpcap writes only classic pcap: its 64-bit times reach past what a classic file
        can hold. */
    void writePcapng (const juce::File& file, const std::vector<std::pair<std::uint64_t, std::string>>& records)
    {
        // Each block carries its total length both after its type and at its end, and the two must
        // agree. The section header is 7 words, so 28 bytes, and the interface description 5
        // words, so 20. The interface has no time resolution option, and pcapng then counts in
        // microseconds.
        std::string out;
        put32 (out, 0x0a0d0d0a);  // section header
        put32 (out, 28);
        put32 (out, 0x1a2b3c4d);
        put32 (out, 1);           // version 1.0
        put32 (out, 0xffffffff);  // section length unknown
        put32 (out, 0xffffffff);
        put32 (out, 28);
        put32 (out, 1);           // interface description
        put32 (out, 20);
        put32 (out, 101);         // raw IP, no reserved bits
        put32 (out, 65535);
        put32 (out, 20);
        std::vector<char> record (65535);
        for (const auto& [time, payload] : records)
        {
            const int length = CaptureRecorder::buildRecord (record.data(), 0x7f000001, 4000, 0x7f000001, 7000, payload.data(),
                                                             static_cast<int> (payload.size()), 1);
            // Packet data is filled up to a multiple of four: 41 bytes become 44, while 40 stay
            // 40. The padding counts in the block length but not in the captured length.
            const auto padded = static_cast<std::uint32_t> ((length + 3) & ~3);
            put32 (out, 6);       // enhanced packet
            // Eight words surround the data, hence 32: a 12-byte payload makes a 40-byte packet
            // and a block of 72 bytes.
            put32 (out, 32 + padded);
            put32 (out, 0);
            // The high half of the time comes first, though each half is little-endian in itself.
            put32 (out, static_cast<std::uint32_t> (time >> 32));
            put32 (out, static_cast<std::uint32_t> (time & 0xffffffff));
            put32 (out, static_cast<std::uint32_t> (length));
            put32 (out, static_cast<std::uint32_t> (length));
            out.append (record.data(), static_cast<size_t> (length));
            out.append (padded - static_cast<std::uint32_t> (length), '\0');
            put32 (out, 32 + padded);
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone opens it.
        std::ofstream (file.getFullPathName().toStdString(), std::ios::binary).write (out.data(), static_cast<std::streamsize> (out.size()));
    }

    // Processor time of the whole process, all threads together, so time spent waiting or taken by
    // other programs does not count.
    double processSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) / 1e9;
    }
}

TEST_F (CaptureReplayTest, HostileCaptureTimesArePacedOrRefusedAndCostLittleProcessorTime)
{
    constexpr std::uint64_t twoTo63 = std::uint64_t (1) << 63;
    // One day in microseconds. The expected due times below show the longest gap kept: a day of
    // capture time, which is 4 days at a quarter of the speed and 1 day at speed 1.
    constexpr std::int64_t aDay = 86400LL * 1000000;
    const auto at2026 = static_cast<std::uint64_t> (1767225600000000LL);
    std::vector<Timed> equal, backwards;
    for (int i = 0; i < 1000; ++i)
    {
        equal.push_back ({ 1767225600000000LL, payloadOf (i) });
        backwards.push_back ({ 1767225600000000LL - i * 1000LL, payloadOf (i) });
    }
    const struct
    {
        const char* what;
        // An empty list here selects the pcapng writer for the row.
        std::vector<Timed> pcap;                                  // written by libpcap, else
        std::vector<std::pair<std::uint64_t, std::string>> pcapng; // written here
        double speed;
        bool loop;
        // Passes start at 0, 1, ... 60 s with both ends counted, so 61 of them, and at 8 times the
        // speed 60 * 8 + 1 = 481. Backward times all fall due with the first record, so that pass
        // has no spacing either.
        size_t least, most;        // records taken in the minute that is replayed
        Clock::duration secondDue; // when the second record is due, or zero when not checked
        const char* warning;       // in what opening says, or null for nothing
    } cases[] = {
        // A pass without spacing goes at once, then waits a second (at speed 1) before the next.
        { "equal times, looped", equal, {}, 1.0, true, 61 * 1000, 61 * 1000, {}, nullptr },
        { "equal times, looped at 8 times", equal, {}, 8.0, true, 481 * 1000, 481 * 1000, {}, nullptr },
        { "times going backwards, looped", backwards, {}, 1.0, true, 61 * 1000, 61 * 1000, {}, nullptr },
        // Classic pcap seconds (signed) span 136 years, 544 years at a quarter of the speed.
        { "a gap of 136 years at a quarter of the speed", { { -2147483648LL * 1000000, payloadOf (1) }, { 2147483647LL * 1000000, payloadOf (2) } }, {},
          0.25, false, 1, 1, microseconds (4 * aDay), "136 years" },
        { "pcapng times past 2^63 microseconds", {}, { { at2026, payloadOf (1) }, { twoTo63 + 1000000, payloadOf (2) } },
          1.0, false, 1, 1, microseconds (aDay), "294,247" },
        { "pcapng times at the very end, looped", {}, { { ~std::uint64_t (0), payloadOf (1) }, { twoTo63, payloadOf (2) } },
          1.0, true, 2 * 61, 2 * 61, {}, "294,247" },
    };
    const double cpuBefore = processSeconds();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder.getNonexistentChildFile ("hostile", c.pcap.empty() ? ".pcapng" : ".pcap", false);
        if (c.pcap.empty())
            writePcapng (file, c.pcapng);
        else
            writePcap (file, c.pcap);
        juce::String error;
        auto replayer = CaptureReplayer::open ({ file, 0, c.speed, c.loop }, error, warning);
        ASSERT_NE (replayer, nullptr) << error;
        if (c.warning != nullptr)
        {
            EXPECT_TRUE (warning.contains (c.warning)) << warning;
        }
        const auto begin = Clock::now();
        const auto end = begin + std::chrono::minutes (1);
        replayer->start (begin);
        std::vector<Clock::time_point> times;
        // The second condition ends the loop when a replay keeps handing over records without its
        // time moving on. It lies well above the upper limit, so the check below still sees the
        // excess.
        for (auto now = begin; now <= end && times.size() <= c.most * 2 + 1000;)
        {
            // A pass of 1000 records takes four calls at the same now: three of 256 and one of
            // 232.
            const auto next = replayer->takeDue (now, 256, [&] (const CaptureReplayer::Record&) { times.push_back (now); });
            if (next == Clock::time_point::max())
                break;
            now = std::max (now, next);
        }
        EXPECT_GE (times.size(), c.least);
        EXPECT_LE (times.size(), c.most);
        // The loop above covers one minute and so never reaches a due time that is days away. A
        // second start makes the first record due again, and the call that takes it returns when
        // the second is due.
        if (c.secondDue != Clock::duration::zero())
        {
            const auto keep = [&] (const CaptureReplayer::Record&) {};
            replayer->start (begin);
            EXPECT_EQ (replayer->takeDue (begin, 256, keep), begin + c.secondDue);
        }
    }
    // Covers writing and opening the files as well as replaying them, for all the cases together.
    const double cpu = processSeconds() - cpuBefore;
    std::cout << "processor time for the hostile replays: " << cpu << " s" << std::endl;
    EXPECT_LT (cpu, 10.0);
}
