#pragma once

#include "forwarding/MonitorQueue.h"

#include "network/UDPSocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

/** Writes what arrives on a listen port to a capture file in the standard pcap format, one raw
    IPv4/UDP record per datagram with its arrival time, sender and length, so that Wireshark,
    tshark and tcpdump open it (and decode it as OSC with the osc_udp heuristic). The file is
    written by libpcap.

    The forwarding thread hands datagrams over through a bounded queue that never waits: when the
    writer falls behind, datagrams are dropped and counted, and forwarding goes on as before. The
    writer flushes whenever it has emptied the queue and never lets a record be cut by its own
    buffer, so a recording whose process is killed is readable up to its last whole record. A
    write that fails (a full disk) ends the recording: what was written stays, cut back to its
    last whole record, and getError() says why.

    Threads: add() belongs to the forwarding thread, stop() and the destructor to the owning
    thread; the counters, hasFailed() and getError() may be read anywhere. The writer thread alone
    touches the file. */
class CaptureRecorder
{
public:
    /** Room for a few seconds of a flood before anything is dropped. */
    static constexpr std::size_t queueBytes = 8 << 20;

    /** What open() does with a file that is there already. */
    enum class Existing
    {
        refuse,   // a recording, or the patch itself, is never lost to a slip of the hand
        replace   // the user was asked and said so
    };

    /** Creates file and starts writing to it, stamping records as sent to listenPort. Returns
        null with a message for the user when the file cannot be written, or when it exists and
        is not to be replaced. */
    static std::unique_ptr<CaptureRecorder> open (const juce::File& file, std::uint16_t listenPort, juce::String& error,
                                                  Existing existing = Existing::refuse);

    /** stop(). */
    ~CaptureRecorder();

    /** Forwarding thread: queues a burst, stamped with each datagram's arrival time where the
        system gave one, else with readMicroseconds (wall clock). Allocates nothing. */
    void add (const UDPSocket::BurstSlot* burst, int count, std::int64_t readMicroseconds);

    /** Records after this are stamped with the new port. */
    void setListenPort (std::uint16_t port) { listenPort.store (port, std::memory_order_relaxed); }

    /** Writes what is queued, closes the file and ends the writer. Returns at once the second time. */
    void stop();

    const juce::File& getFile() const { return file; }
    /** Datagrams in the file so far. */
    std::uint64_t getWritten() const { return written.load (std::memory_order_relaxed); }
    /** Datagrams that found the queue full. */
    std::uint64_t getDropped() const { return queue.getDropped(); }
    /** Whether writing failed and the recording ended. */
    bool hasFailed() const { return failed.load (std::memory_order_acquire); }
    /** Why writing failed, for the user; empty while it goes well. */
    juce::String getError() const;

    /** The IPv4/UDP record for one datagram as it goes into the file: a 20-byte IP header and an
        8-byte UDP header, both with their checksums, then the payload. Returns the record's
        length; record must hold payloadLength + 28 bytes. */
    static int buildRecord (char* record, std::uint32_t source, std::uint16_t sourcePort, std::uint32_t destination,
                            std::uint16_t destinationPort, const char* payload, int payloadLength, std::uint16_t identification);
    /** The same for a datagram from an IPv6 sender: a 40-byte IPv6 header and the UDP header
        (with the checksum IPv6 requires), then the payload; record must hold payloadLength + 48
        bytes. Addresses are 16 bytes each, in network order. */
    static int buildRecord6 (char* record, const unsigned char* source, std::uint16_t sourcePort,
                             const unsigned char* destination, std::uint16_t destinationPort, const char* payload,
                             int payloadLength);

private:
    CaptureRecorder (const juce::File&, std::uint16_t listenPort);
    void runWriter();
    /** Writer thread: records every queued datagram; false once writing has failed. */
    bool writeQueued();
    bool flush();
    void fail (const juce::String& why);

    const juce::File file;
    std::atomic<std::uint16_t> listenPort;
    MonitorQueue queue { queueBytes };
    std::atomic<std::uint64_t> written { 0 };
    std::atomic<bool> failed { false };

    // Writer thread, set up before it starts.
    struct Writer;
    std::unique_ptr<Writer> writer;

    mutable std::mutex lock;  // guards error, stopping and the wake-ups
    std::condition_variable wake;
    juce::String error;
    bool stopping = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (CaptureRecorder)
};
