/*
 * Carries framed packets over a non-blocking TCP socket. Incoming bytes go from recv through
 * readBuffer to the decoder, which readAvailable drains. Outgoing packets are framed in
 * encodeBuffer, then sent directly if nothing is queued or appended to the queue that flush
 * empties. noteWritten follows the bytes the system took to count finished frames. Endings go
 * through close, which resets the stream state so that adopt or startConnect can use the object
 * again.
 */
#include "network/TCPConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr int readBufferSize = 64 * 1024;

void makeNonBlocking(int handle)
{
    // The present flags are read first so that setting O_NONBLOCK leaves the others as they were.
    const int flags = fcntl(handle, F_GETFL, 0);
    fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    // OSC packets are small and each should go at once, not wait to be joined with the next.
    const int on = 1;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
}

TCPConnection::TCPConnection(OscStreamFraming::Framing framing)
    : decoder(framing),
      readBuffer(readBufferSize),
      encodeBuffer(static_cast<std::size_t>(OscStreamFraming::maxEncodedSize(framing, OscStreamFraming::maxFrameSize)))
{
}

TCPConnection::~TCPConnection()
{
    close();
}

// The descriptor belongs to this object from here on and is closed by close; a connection held
// before is dropped first.
void TCPConnection::adopt(int newHandle)
{
    close();
    handle = newHandle;
    makeNonBlocking(handle);
    state = State::connected;
    lastError.clear();
    brokenStream = false;
}

bool TCPConnection::startConnect(const sockaddr* address, unsigned addressLength)
{
    close();
    brokenStream = false;
    handle = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle < 0)
    {
        lastError = std::strerror(errno);
        return false;
    }
    makeNonBlocking(handle);
    if (connect(handle, address, addressLength) == 0)
    {
        state = State::connected;
        lastError.clear();
        return true;
    }
    // The usual answer of a non-blocking connect: the descriptor turns writable once the outcome
    // is known, and finishConnect then reads it.
    if (errno == EINPROGRESS)
    {
        state = State::connecting;
        return true;
    }
    closeWithError(std::strerror(errno));
    return false;
}

bool TCPConnection::finishConnect()
{
    if (state != State::connecting)
        return state == State::connected;
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the outcome of the connect, 0 for success. It is also 0 while the attempt is
    // still running, so the descriptor must be writable before this is called.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0)
    {
        closeWithError(std::strerror(error));
        return false;
    }
    state = State::connected;
    lastError.clear();
    return true;
}

int TCPConnection::readSome()
{
    if (state != State::connected)
        return -1;
    const auto n = recv(handle, readBuffer.data(), readBuffer.size(), 0);
    if (n > 0)
    {
        // Each recv fills readBuffer from its start, so the decoder's input must be used up before
        // the next read.
        decoder.setInput(readBuffer.data(), static_cast<int>(n));
        return static_cast<int>(n);
    }
    // An interrupted read counts as nothing waiting; the connection stays open for the next call.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    // A return of 0 is an orderly close and sets no errno, hence its own text.
    closeWithError(n == 0 ? "the peer closed the connection" : std::strerror(errno));
    return -1;
}

void TCPConnection::noteFrameProgress()
{
    // The bound is on one frame: a read that finished the frame waited for and began another
    // starts the time again, from this read, when the new frame's first byte came.
    const bool nowMidFrame = decoder.isMidFrame();
    const auto begun = decoder.getFramesBegun();
    // If one read finishes frame 5 and begins frame 6, midFrame stays true throughout; only the
    // changed count shows that the clock must restart.
    if (nowMidFrame && (! midFrame || begun != framesBegunSeen))
        midFrameSince = std::chrono::steady_clock::now();
    midFrame = nowMidFrame;
    framesBegunSeen = begun;
}

bool TCPConnection::isMidFrame(std::chrono::steady_clock::time_point& since) const
{
    // The time means something only when the result is true; otherwise it may be left from an
    // earlier frame.
    since = midFrameSince;
    return midFrame;
}

bool TCPConnection::send(const char* packet, int length)
{
    if (state != State::connected)
        return false;
    const int framed = OscStreamFraming::encode(decoder.getFraming(), packet, length, encodeBuffer.data(),
                                                static_cast<int>(encodeBuffer.size()));
    if (framed < 0)
    {
        ++droppedPackets;
        return false;
    }
    int sent = 0;
    // Sending directly past queued bytes would put this packet ahead of older ones, or inside one
    // partly sent.
    if (getQueuedBytes() == 0)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that could end the process.
        const auto n = ::send(handle, encodeBuffer.data(), static_cast<std::size_t>(framed), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        {
            closeWithError(std::strerror(errno));
            return false;
        }
        sent = n > 0 ? static_cast<int>(n) : 0;
        noteWritten(encodeBuffer.data(), static_cast<std::size_t>(sent));
        if (sent == framed)
            return true;
    }
    // Whole packets only, or the stream would lose its framing. The rest of a packet partly
    // sent always fits: it was sent directly because nothing was queued.
    if (getQueuedBytes() + framed > maxQueuedBytes)
    {
        ++droppedPackets;
        return false;
    }
    compactQueue();
    // If the system took 60 of 100 framed bytes, bytes 60 to 99 are queued and flush goes on from
    // there.
    queue.insert(queue.end(), encodeBuffer.data() + sent, encodeBuffer.data() + framed);
    return true;
}

bool TCPConnection::enqueue(const char* packet, int length)
{
    if (state != State::connected)
        return false;
    const int framed = OscStreamFraming::encode(decoder.getFraming(), packet, length, encodeBuffer.data(),
                                                static_cast<int>(encodeBuffer.size()));
    // A negative size is caught before the sum. Filling the queue to exactly maxQueuedBytes is
    // allowed.
    if (framed < 0 || getQueuedBytes() + framed > maxQueuedBytes)
    {
        ++droppedPackets;
        return false;
    }
    compactQueue();
    queue.insert(queue.end(), encodeBuffer.data(), encodeBuffer.data() + framed);
    return true;
}

bool TCPConnection::flush()
{
    // Nothing can be queued yet: startConnect emptied the queue, and send and enqueue refuse until
    // connected.
    if (state == State::connecting)
        return finishConnect();
    while (state == State::connected && getQueuedBytes() > 0)
    {
        const auto n = ::send(handle, queue.data() + queueStart, queue.size() - queueStart, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
        {
            // The rest stays queued, so wantsWrite stays true and the loop knows to call again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            closeWithError(std::strerror(errno));
            return false;
        }
        // Counted before queueStart moves, since the bytes just taken begin at its old value.
        noteWritten(queue.data() + queueStart, static_cast<std::size_t>(n));
        queueStart += static_cast<std::size_t>(n);
    }
    queue.clear();
    queueStart = 0;
    return state == State::connected;
}

// Works as a running parser, because a write may end anywhere in a frame. Bytes must be passed
// exactly once and in stream order.
void TCPConnection::noteWritten(const char* bytes, std::size_t length)
{
    if (decoder.getFraming() == OscStreamFraming::Framing::slip)
    {
        // Every frame is END, the escaped packet, END: no END within.
        for (const char* end = bytes + length; (bytes = static_cast<const char*>(std::memchr(bytes, OscStreamFraming::slipEnd, static_cast<std::size_t>(end - bytes)))) != nullptr; ++bytes)
        {
            // The first END opens a frame and the second closes and counts it, so END a END END b
            // counts one and leaves one open.
            if (slipFrameOpen)
                ++framesWritten;
            slipFrameOpen = ! slipFrameOpen;
        }
        return;
    }
    while (length > 0)
    {
        // The four size bytes may be split between writes, so those seen are kept until the last
        // arrives.
        if (writtenHeaderBytes < 4)
        {
            writtenHeader[writtenHeaderBytes++] = static_cast<unsigned char>(*bytes++);
            --length;
            if (writtenHeaderBytes < 4)
                continue;
            // Most significant byte first: 00 00 01 04 gives 260.
            writtenBodyLeft = (std::uint32_t { writtenHeader[0] } << 24) | (std::uint32_t { writtenHeader[1] } << 16)
                            | (std::uint32_t { writtenHeader[2] } << 8) | std::uint32_t { writtenHeader[3] };
        }
        const auto taken = static_cast<std::uint32_t>(std::min<std::size_t>(writtenBodyLeft, length));
        writtenBodyLeft -= taken;
        bytes += taken;
        length -= taken;
        // With 260 left and 100 bytes written, 160 remain for the next call. A size of 0 finishes
        // its frame at once.
        if (writtenBodyLeft == 0)
        {
            ++framesWritten;
            writtenHeaderBytes = 0;
        }
    }
}

void TCPConnection::compactQueue()
{
    // What was sent is let go of once it is half the queue, so a peer that keeps taking part of
    // what is queued cannot make the queue grow past twice its bound.
    if (queueStart > 0 && queueStart * 2 >= queue.size())
    {
        // At least half is dropped, so no more bytes are moved than are let go.
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queueStart));
        queueStart = 0;
    }
}

// Can be called repeatedly, as the handle is checked and then set to -1. lastError, brokenStream
// and the counters are kept so the owner can still read them.
void TCPConnection::close()
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
    state = State::closed;
    queue.clear();
    queueStart = 0;
    midFrame = false;
    decoder.reset();
    // A frame part written is lost with the rest: the next connection starts on a frame.
    writtenHeaderBytes = 0;
    writtenBodyLeft = 0;
    slipFrameOpen = false;
}

void TCPConnection::closeWithError(const std::string& error)
{
    // Queue and stream state are already reset when the error is stored, and a caller must not use
    // the handle afterwards.
    close();
    lastError = error;
}
