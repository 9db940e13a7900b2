#pragma once

#include "network/OscStreamFraming.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;

// One TCP connection carrying framed OSC packets, for an event loop: it never blocks. The loop
// waits on getHandle() for reading, and for writing while wantsWrite(), and calls finishConnect,
// readAvailable or flush when the descriptor is ready.
// A peer that does not read as fast as packets come has them queued up to maxQueuedBytes; past
// that whole packets are dropped and counted, so a slow peer never holds up its sender.
// Threads: not locked; one thread at a time uses an instance.
class TCPConnection
{
public:
    enum class State
    {
        closed,
        connecting,
        connected
    };

    static constexpr int maxQueuedBytes = 4 * 1024 * 1024;

    explicit TCPConnection(OscStreamFraming::Framing framing);
    ~TCPConnection();

    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;

    // Takes over a connected socket (one a TCPListener accepted) and makes it non-blocking.
    void adopt(int handle);

    // Starts connecting without waiting. False (with getLastError) when that fails at once.
    bool startConnect(const sockaddr* address, unsigned addressLength);
    // Once the descriptor is writable while connecting: true when connected, false (closed, with
    // getLastError) when the connection was refused or failed.
    bool finishConnect();

    // Reads everything waiting and calls onFrame(const char* data, int length) for each whole
    // frame; the bytes are valid during the call only. False when the connection has ended: the
    // peer closed it, a read failed, or the stream broke (it is then closed, with getLastError).
    // At most about maxBytes are read (whole reads of the read buffer, at least one) and at most
    // maxFrames frames handed on, so that one busy peer cannot keep its reader from others: the
    // rest waits for the next call. Frames already read and not yet handed on (hasUnreadFrames)
    // are not announced by the descriptor: the owner calls again without waiting for it.
    template <typename OnFrame>
    bool readAvailable(OnFrame&& onFrame, int maxBytes = 1 << 30, int maxFrames = 1 << 30)
    {
        int frames = 0;
        // What the last call read and did not hand on goes first, before anything is read over it.
        if (decoder.hasInput() && ! takeFrames(onFrame, frames, maxFrames))
            return false;
        for (int readSoFar = 0; readSoFar < maxBytes && frames < maxFrames;)
        {
            const int n = readSome();
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            readSoFar += n;
            if (! takeFrames(onFrame, frames, maxFrames))
                return false;
        }
        return true;
    }

    // Bytes already read hold more than the last readAvailable handed on.
    bool hasUnreadFrames() const { return state == State::connected && decoder.hasInput(); }

    // Frames the packet and sends it, queueing what the system does not take at once. False when
    // it was not sent nor queued: not connected, longer than a datagram, or the queue is full.
    bool send(const char* packet, int length);
    // Frames the packet onto the end of the queue without sending it, for a caller that sends a
    // burst with one flush. False where send is.
    bool enqueue(const char* packet, int length);
    // Sends queued bytes, as far as the system takes them (once the descriptor is writable, for
    // the rest). False when the send failed (closed).
    bool flush();

    void close();

    State getState() const { return state; }
    int getHandle() const { return handle; }
    OscStreamFraming::Framing getFraming() const { return decoder.getFraming(); }
    bool wantsWrite() const { return state == State::connecting || getQueuedBytes() > 0; }
    int getQueuedBytes() const { return static_cast<int>(queue.size() - queueStart); }
    // Why the connection last failed or ended, in the system's words; empty while all is well.
    const std::string& getLastError() const { return lastError; }

    // Since when part of a frame has waited for the rest (or nothing, while none has): the read
    // that brought the unfinished frame's first byte, so a peer finishing frames steadily never
    // runs it out. The owner drops a peer that never finishes one.
    bool isMidFrame(std::chrono::steady_clock::time_point& since) const;

    // Whether the connection ended because the peer sent what no stream of frames can hold,
    // rather than closing or failing.
    bool hasBrokenStream() const { return brokenStream; }

    // Frames whose every byte the system has taken, on this and every earlier connection: a
    // caller that queued frames learns from it how many have gone, and that the rest, when the
    // connection closes, never will.
    std::uint64_t getFramesWritten() const { return framesWritten; }

    std::uint64_t getDroppedPackets() const { return droppedPackets; }
    std::uint64_t getFramesTooLarge() const { return decoder.getFramesTooLarge(); }
    std::uint64_t getFramesMalformed() const { return decoder.getFramesMalformed(); }

private:
    // Hands on the frames the decoder holds, up to maxFrames in all. False when the stream broke.
    template <typename OnFrame>
    bool takeFrames(OnFrame& onFrame, int& frames, int maxFrames)
    {
        const char* data = nullptr;
        int length = 0;
        while (frames < maxFrames && decoder.next(data, length))
        {
            onFrame(data, length);
            ++frames;
        }
        noteFrameProgress();
        if (decoder.isBroken())
        {
            closeWithError("the peer sent a frame size no packet can have");
            brokenStream = true;
            return false;
        }
        return true;
    }

    // Reads once into the read buffer and hands it to the decoder: the bytes read, 0 when none
    // were waiting, -1 when the connection ended.
    int readSome();
    void noteFrameProgress();
    void compactQueue();
    // Counts the frames that the bytes just taken by the system finish.
    void noteWritten(const char* bytes, std::size_t length);
    void closeWithError(const std::string& error);

    int handle = -1;
    State state = State::closed;
    OscStreamFraming::Decoder decoder;
    std::vector<char> readBuffer;
    std::vector<char> encodeBuffer;
    // Bytes not yet taken by the system start at queueStart.
    std::vector<char> queue;
    std::size_t queueStart = 0;
    std::string lastError;
    bool midFrame = false;
    bool brokenStream = false;
    std::chrono::steady_clock::time_point midFrameSince;
    std::uint64_t framesBegunSeen = 0;
    std::uint64_t droppedPackets = 0;
    // Where the bytes taken so far stand in the frame being written: size prefix bytes seen and
    // the bytes of its packet still to go; for SLIP, END bytes seen (two to a frame).
    std::uint64_t framesWritten = 0;
    unsigned char writtenHeader[4] = {};
    int writtenHeaderBytes = 0;
    std::uint32_t writtenBodyLeft = 0;
    bool slipFrameOpen = false;
};
