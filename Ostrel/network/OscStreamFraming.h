#pragma once

#include <cstdint>
#include <vector>

// OSC packets on a byte stream (TCP), in either of the two framings peers use: OSC 1.0's size
// prefix (a 32-bit big-endian length before each packet) or OSC 1.1's SLIP (RFC 1055 escaping,
// with END both before and after each packet, the "double END" form).
// A frame never holds more than maxFrameSize bytes, the largest datagram it may become: a longer
// one is refused whole and counted, never cut.
// Threads: not locked; one thread at a time uses a Decoder.
class OscStreamFraming
{
public:
    enum class Framing
    {
        sizePrefixed,
        slip
    };

    // The largest payload an IPv4 UDP datagram can carry.
    static constexpr int maxFrameSize = 65507;
    // A size-prefixed frame declaring more than this is taken for garbage rather than an
    // oversized packet to step over: the stream cannot be trusted after it.
    static constexpr std::uint32_t maxSkippedSize = 16u * 1024u * 1024u;

    static constexpr unsigned char slipEnd = 0xC0;
    static constexpr unsigned char slipEsc = 0xDB;
    static constexpr unsigned char slipEscEnd = 0xDC;
    static constexpr unsigned char slipEscEsc = 0xDD;

    // The most bytes encode writes for a packet of this length.
    static int maxEncodedSize(Framing framing, int length);

    // Writes one framed packet into out, which holds capacity bytes. Returns the bytes written,
    // or -1 (nothing written) for a packet over maxFrameSize, a negative length, or too small a
    // buffer. SLIP cannot carry an empty packet (END END is a frame boundary): it writes nothing
    // and returns 0.
    static int encode(Framing framing, const char* packet, int length, char* out, int capacity);

    // Appends one framed packet to out (for callers that keep a growing send buffer). Returns
    // false, out unchanged, where encode returns -1.
    static bool append(Framing framing, const char* packet, int length, std::vector<char>& out);

    // Takes the bytes of a stream as they arrive, in pieces of any size, and hands back the whole
    // frames they hold. Allocates once, when made.
    class Decoder
    {
    public:
        explicit Decoder(Framing framing);

        Framing getFraming() const { return framing; }

        // Forgets any frame begun, for a new connection; the counts stay.
        void reset();

        // Gives the decoder the bytes just read. They must stay valid until next returns false.
        void setInput(const char* data, int length);

        // The next whole frame: true with data and length set (valid until the next call), or
        // false when the input is used up (a frame begun stays kept for the next input) or the
        // stream is broken.
        bool next(const char*& data, int& length);

        // Input given and not yet taken by next: an owner that stopped taking frames part way
        // comes back for the rest before it gives more.
        bool hasInput() const { return inputLeft > 0 && ! broken; }

        // The stream cannot go on (a size prefix beyond maxSkippedSize): close the connection.
        bool isBroken() const { return broken; }
        // Part of a frame has arrived and not the rest: the owner bounds how long that may last.
        bool isMidFrame() const;
        // How many frames have begun so far (a first byte seen), refused ones included: an owner
        // that finds it changed knows the frame now unfinished is a new one.
        std::uint64_t getFramesBegun() const { return framesBegun; }

        // Frames refused for being longer than maxFrameSize.
        std::uint64_t getFramesTooLarge() const { return framesTooLarge; }
        // SLIP frames dropped for an escape byte followed by something other than ESC_END or
        // ESC_ESC.
        std::uint64_t getFramesMalformed() const { return framesMalformed; }

    private:
        bool nextSizePrefixed(const char*& data, int& length);
        bool nextSlip(const char*& data, int& length);

        Framing framing;
        std::vector<char> frame;
        int frameLength = 0;
        const char* input = nullptr;
        int inputLeft = 0;

        // Size prefix: header bytes read so far, the frame's declared size, bytes still to step
        // over for a refused frame.
        unsigned char header[4] = {};
        int headerRead = 0;
        std::uint32_t declared = 0;
        std::uint32_t skipping = 0;

        // SLIP: after an escape byte; dropping the rest of a refused frame.
        bool escaped = false;
        bool discarding = false;

        bool broken = false;
        std::uint64_t framesBegun = 0;
        std::uint64_t framesTooLarge = 0;
        std::uint64_t framesMalformed = 0;
    };
};
