#include "forwarding/CaptureRecorder.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int ipHeaderBytes = 20;
    constexpr int udpHeaderBytes = 8;
    constexpr int ip6HeaderBytes = 40;
    constexpr int recordHeaderBytes = ipHeaderBytes + udpHeaderBytes;
    constexpr int record6HeaderBytes = ip6HeaderBytes + udpHeaderBytes;
    // The largest datagram from an IPv6 sender, with its headers.
    constexpr int maxRecordBytes = record6HeaderBytes + 65507;
    constexpr std::size_t fileRecordHeaderBytes = 16;  // time, captured length, length
    // Whole records only reach the file: the buffer is flushed before one would not fit.
    constexpr std::size_t fileBufferBytes = 1 << 20;
    // How long the writer sleeps when it finds the queue empty: what arrives meanwhile is only in
    // memory (the queue holds far more), and a flood wakes the writer no more often than this.
    constexpr auto writerNap = std::chrono::milliseconds (20);
    constexpr int writerNiceness = 19;

    void put16 (char* at, std::uint16_t value)
    {
        at[0] = static_cast<char> (value >> 8);
        at[1] = static_cast<char> (value & 0xff);
    }

    /** The ones' complement sum of big-endian 16-bit words, not yet folded. */
    std::uint32_t sumWords (const char* bytes, int length, std::uint32_t sum = 0)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (bytes);
        int i = 0;
        for (; i + 1 < length; i += 2)
            sum += static_cast<std::uint32_t> (b[i] << 8 | b[i + 1]);
        if (i < length)
            sum += static_cast<std::uint32_t> (b[i] << 8);
        return sum;
    }

    std::uint16_t fold (std::uint32_t sum)
    {
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        return static_cast<std::uint16_t> (~sum & 0xffff);
    }

    juce::String describeWriteError (int error)
    {
        if (error == ENOSPC || error == EDQUOT || error == EFBIG)
            return "the disk is full (" + juce::String (std::strerror (error)) + ")";
        return juce::String (std::strerror (error));
    }
}

//==============================================================================
struct CaptureRecorder::Writer
{
    pcap_t* dead = nullptr;
    pcap_dumper_t* dumper = nullptr;
    FILE* stream = nullptr;
    std::vector<char> fileBuffer = std::vector<char> (fileBufferBytes);
    std::vector<char> record = std::vector<char> (maxRecordBytes);
    std::vector<char> payload;
    std::size_t unflushed = 0;    // bytes handed to the stream since its last flush
    // Where each record handed over since the last flush ends, in the file.
    std::vector<long long> unflushedEnds;
    long long wholeBytes = 0;     // the file's length up to its last whole record on disk
    std::uint16_t identification = 0;

    ~Writer()
    {
        if (dumper != nullptr)
            pcap_dump_close (dumper);  // closes stream too
        else if (stream != nullptr)
            std::fclose (stream);
        if (dead != nullptr)
            pcap_close (dead);
    }
};

std::unique_ptr<CaptureRecorder> CaptureRecorder::open (const juce::File& file, std::uint16_t listenPort, juce::String& error,
                                                        Existing existing)
{
    const auto path = file.getFullPathName();
    // A pipe would hold the recording up until someone read it, and a device is no file to keep.
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        error = "Cannot record to " + path + ": it is not a file.";
        return nullptr;
    }
    if (const auto folder = file.getParentDirectory(); ! folder.isDirectory())
    {
        error = "Cannot record to " + path + ": there is no folder " + folder.getFullPathName() + ".";
        return nullptr;
    }

    std::unique_ptr<CaptureRecorder> recorder (new CaptureRecorder (file, listenPort));
    auto& writer = *recorder->writer;
    // Made here and now or not at all, so that no file that appeared since the look above is lost.
    const int mode = existing == Existing::replace ? O_TRUNC : O_EXCL;
    const int handle = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | mode | O_CLOEXEC, 0644);
    if (handle < 0 && errno == EEXIST)
    {
        error = "Cannot record to " + path + ": there is a file of that name already, and a recording never replaces one."
                " Give another name, or move that file away first.";
        return nullptr;
    }
    if (handle < 0)
    {
        error = "Cannot record to " + path + ": " + juce::String (std::strerror (errno)) + ".";
        return nullptr;
    }
    writer.stream = fdopen (handle, "wb");
    if (writer.stream == nullptr)
    {
        ::close (handle);
        error = "Cannot record to " + path + ": " + juce::String (std::strerror (errno)) + ".";
        return nullptr;
    }
    std::setvbuf (writer.stream, writer.fileBuffer.data(), _IOFBF, writer.fileBuffer.size());

    // Raw IP records: no made-up link layer, and IPv4 and IPv6 both fit.
    writer.dead = pcap_open_dead_with_tstamp_precision (DLT_RAW, maxRecordBytes, PCAP_TSTAMP_PRECISION_MICRO);
    if (writer.dead == nullptr)
    {
        error = "Cannot record to " + path + ": libpcap cannot make a capture file.";
        return nullptr;
    }
    writer.dumper = pcap_dump_fopen (writer.dead, writer.stream);
    if (writer.dumper == nullptr)
    {
        error = "Cannot record to " + path + ": " + juce::String (pcap_geterr (writer.dead)) + ".";
        return nullptr;
    }
    // The file header goes to disk now, so that a file which cannot be written is known at once.
    if (pcap_dump_flush (writer.dumper) != 0)
    {
        error = "Cannot record to " + path + ": " + describeWriteError (errno) + ".";
        return nullptr;
    }
    writer.wholeBytes = static_cast<long long> (pcap_dump_ftell64 (writer.dumper));

    recorder->thread = std::thread ([r = recorder.get()] { r->runWriter(); });
    return recorder;
}

CaptureRecorder::CaptureRecorder (const juce::File& file_, std::uint16_t listenPort_)
    : file (file_), listenPort (listenPort_), writer (std::make_unique<Writer>())
{
}

CaptureRecorder::~CaptureRecorder()
{
    stop();
}

void CaptureRecorder::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    writer.reset();
}

juce::String CaptureRecorder::getError() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return error;
}

void CaptureRecorder::add (const UDPSocket::BurstSlot* burst, int count, std::int64_t readMicroseconds)
{
    if (failed.load (std::memory_order_relaxed))
        return;
    for (int i = 0; i < count; ++i)
    {
        const auto& slot = burst[i];
        const auto stamp = slot.receivedMicroseconds != 0 ? slot.receivedMicroseconds : readMicroseconds;
        MonitorQueue::Arrival arrival;
        arrival.milliseconds = stamp / 1000;
        arrival.microseconds = static_cast<std::int32_t> (stamp % 1000);
        arrival.senderAddress = slot.senderAddress;
        arrival.senderPort = slot.senderPort;
        if (slot.senderIsIPv6)
        {
            arrival.senderIsIPv6 = true;
            std::memcpy (arrival.senderAddress6, slot.senderAddress6, sizeof (arrival.senderAddress6));
            arrival.senderScope = slot.senderScope;
        }
        arrival.length = slot.length;
        queue.push (arrival, slot.data);
    }
}

//==============================================================================
int CaptureRecorder::buildRecord (char* record, std::uint32_t source, std::uint16_t sourcePort, std::uint32_t destination,
                                  std::uint16_t destinationPort, const char* payload, int payloadLength,
                                  std::uint16_t identification)
{
    const int udpLength = udpHeaderBytes + payloadLength;
    const int total = ipHeaderBytes + udpLength;
    char* ip = record;
    ip[0] = 0x45;  // version 4, five words of header
    ip[1] = 0;
    put16 (ip + 2, static_cast<std::uint16_t> (total));
    put16 (ip + 4, identification);
    put16 (ip + 6, 0x4000);  // don't fragment: a record is always whole
    ip[8] = 64;
    ip[9] = 17;  // UDP
    put16 (ip + 10, 0);
    std::memcpy (ip + 12, &source, 4);  // both already in network byte order
    std::memcpy (ip + 16, &destination, 4);
    put16 (ip + 10, fold (sumWords (ip, ipHeaderBytes)));

    char* udp = ip + ipHeaderBytes;
    put16 (udp, sourcePort);
    put16 (udp + 2, destinationPort);
    put16 (udp + 4, static_cast<std::uint16_t> (udpLength));
    put16 (udp + 6, 0);
    std::memcpy (udp + udpHeaderBytes, payload, static_cast<std::size_t> (payloadLength));

    // Over the pseudo header (addresses, protocol, length), then the header and payload.
    std::uint32_t sum = sumWords (ip + 12, 8);
    sum += 17u + static_cast<std::uint32_t> (udpLength);
    auto checksum = fold (sumWords (udp, udpLength, sum));
    put16 (udp + 6, checksum == 0 ? 0xffff : checksum);  // 0 would say "no checksum"
    return total;
}

int CaptureRecorder::buildRecord6 (char* record, const unsigned char* source, std::uint16_t sourcePort,
                                   const unsigned char* destination, std::uint16_t destinationPort, const char* payload,
                                   int payloadLength)
{
    const int udpLength = udpHeaderBytes + payloadLength;
    char* ip = record;
    put16 (ip, 0x6000);  // version 6, no traffic class or flow label
    put16 (ip + 2, 0);
    put16 (ip + 4, static_cast<std::uint16_t> (udpLength));
    ip[6] = 17;  // UDP
    ip[7] = 64;
    std::memcpy (ip + 8, source, 16);
    std::memcpy (ip + 24, destination, 16);

    char* udp = ip + ip6HeaderBytes;
    put16 (udp, sourcePort);
    put16 (udp + 2, destinationPort);
    put16 (udp + 4, static_cast<std::uint16_t> (udpLength));
    put16 (udp + 6, 0);
    std::memcpy (udp + udpHeaderBytes, payload, static_cast<std::size_t> (payloadLength));

    // Over the pseudo header (addresses, length, next header), then the header and payload.
    std::uint32_t sum = sumWords (ip + 8, 32);
    sum += static_cast<std::uint32_t> (udpLength) + 17u;
    const auto checksum = fold (sumWords (udp, udpLength, sum));
    put16 (udp + 6, checksum == 0 ? 0xffff : checksum);
    return ip6HeaderBytes + udpLength;
}

void CaptureRecorder::runWriter()
{
    pthread_setname_np (pthread_self(), "VARDEN Recorder");
    // Forwarding comes first: the writer runs only on a processor nothing else wants (and where
    // the system will not have that, at the lowest priority), so a machine too busy to write drops
    // and counts in the queue instead of slowing the forwarding.
    sched_param idle {};
    if (pthread_setschedparam (pthread_self(), SCHED_IDLE, &idle) != 0)
        setpriority (PRIO_PROCESS, static_cast<id_t> (gettid()), writerNiceness);
    for (;;)
    {
        const bool ok = writeQueued();
        std::unique_lock<std::mutex> guard (lock);
        if (stopping || ! ok)
            break;
        wake.wait_for (guard, writerNap, [this] { return stopping; });
        if (stopping)
        {
            guard.unlock();
            writeQueued();  // what came in meanwhile
            break;
        }
    }
}

bool CaptureRecorder::writeQueued()
{
    if (failed.load (std::memory_order_relaxed))
        return false;
    auto& w = *writer;
    MonitorQueue::Arrival arrival;
    std::uint64_t taken = 0;
    while (queue.pop (arrival, w.payload))
    {
        const auto port = listenPort.load (std::memory_order_relaxed);
        int size = 0;
        if (arrival.senderIsIPv6)
        {
            // What was sent from this machine's ::1 was sent to it; otherwise the port's address
            // is not known, so it is the unspecified one.
            static const unsigned char loopback6[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
            static const unsigned char any6[16] = {};
            const bool local = std::memcmp (arrival.senderAddress6, loopback6, 16) == 0;
            const auto length = std::min (arrival.length, maxRecordBytes - record6HeaderBytes);
            size = buildRecord6 (w.record.data(), arrival.senderAddress6, arrival.senderPort, local ? loopback6 : any6, port,
                                 w.payload.data(), length);
        }
        else
        {
            const auto length = std::min (arrival.length, maxRecordBytes - recordHeaderBytes);
            // What was sent from this machine was sent to its loopback.
            const std::uint32_t loopback = htonl (INADDR_LOOPBACK);
            const bool local = (ntohl (arrival.senderAddress) >> 24) == 127;
            const std::uint32_t destination = local ? loopback : htonl (INADDR_ANY);
            size = buildRecord (w.record.data(), arrival.senderAddress, arrival.senderPort, destination, port,
                                w.payload.data(), length, w.identification++);
        }
        const auto recordBytes = fileRecordHeaderBytes + static_cast<std::size_t> (size);
        if (w.unflushed + recordBytes > fileBufferBytes && ! flush())
            return false;
        pcap_pkthdr header {};
        header.ts.tv_sec = static_cast<time_t> (arrival.milliseconds / 1000);
        header.ts.tv_usec = static_cast<suseconds_t> ((arrival.milliseconds % 1000) * 1000 + arrival.microseconds);
        header.caplen = static_cast<bpf_u_int32> (size);
        header.len = static_cast<bpf_u_int32> (size);
        pcap_dump (reinterpret_cast<u_char*> (w.dumper), &header, reinterpret_cast<const u_char*> (w.record.data()));
        w.unflushed += recordBytes;
        w.unflushedEnds.push_back (w.wholeBytes + static_cast<long long> (w.unflushed));
        ++taken;
    }
    return taken == 0 || flush();
}

bool CaptureRecorder::flush()
{
    auto& w = *writer;
    if (pcap_dump_flush (w.dumper) == 0)
    {
        written.fetch_add (w.unflushedEnds.size(), std::memory_order_relaxed);
        w.unflushed = 0;
        w.unflushedEnds.clear();
        w.wholeBytes = static_cast<long long> (pcap_dump_ftell64 (w.dumper));
        return true;
    }
    const int reason = errno;
    // What fitted on the disk stays, up to the end of its last whole record; the rest of the
    // buffer is thrown away, so that closing writes nothing more.
    __fpurge (w.stream);
    struct stat info {};
    const long long onDisk = fstat (fileno (w.stream), &info) == 0 ? static_cast<long long> (info.st_size) : w.wholeBytes;
    std::size_t kept = 0;
    while (kept < w.unflushedEnds.size() && w.unflushedEnds[kept] <= onDisk)
        ++kept;
    const auto end = kept > 0 ? w.unflushedEnds[kept - 1] : w.wholeBytes;
    [[maybe_unused]] const int cut = ftruncate (fileno (w.stream), static_cast<off_t> (end));
    written.fetch_add (kept, std::memory_order_relaxed);
    w.unflushedEnds.clear();
    fail ("Recording to " + file.getFullPathName() + " stopped: " + describeWriteError (reason)
          + ". What was recorded before is kept.");
    return false;
}

void CaptureRecorder::fail (const juce::String& why)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        error = why;
    }
    failed.store (true, std::memory_order_release);
}
