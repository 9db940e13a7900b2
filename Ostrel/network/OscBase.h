#pragma once

#include <memory>

namespace OSC
{
class Bundle;
class Message;

// Anything that can be one datagram or one element of a bundle. Each object encodes into an output
// buffer of its own, which only ever grows, so re-encoding the same or a smaller packet
// allocates nothing.
class OscBase
{
public:
    virtual ~OscBase() = default;

    // The size in bytes of the encoded form; grows the output buffer to at least that size.
    virtual int getSize() = 0;

    // Encodes into the output buffer and returns its first byte, or null if getSize has never
    // been called. The bytes stay valid until a getSize that grows the buffer, or destruction.
    virtual const char* getData() = 0;

    OscBase(const OscBase&) = delete;
    OscBase& operator=(const OscBase&) = delete;

protected:
    OscBase() = default;

    // The encoded size, computed without touching the output buffer.
    virtual int encodedSize() const = 0;

    // Writes exactly encodedSize() bytes at out and returns the end.
    virtual char* encodeInto(char* out) const = 0;

    // The object as the packet kind it is, or null.
    virtual Message* asMessage() { return nullptr; }
    virtual Bundle* asBundle() { return nullptr; }

    // Grows the output buffer to exactly size bytes if it is smaller.
    void reserveOutput(int size);

    // Shared by getSize and getData of both packet kinds.
    int sizeAndReserve();
    const char* encodeToOutput();

    std::unique_ptr<char[]> output;
    int outputCapacity = 0;

    // A bundle encodes its elements straight into its own buffer.
    friend class Bundle;
};

} // namespace OSC

namespace OSC
{
// Quick tests on received bytes, before decoding them.
// A message starts with "/" and has a "," at some index i, 1 <= i < length, i a multiple of 4.
bool isMessage(const char* bytes, int length);
// A bundle is at least 9 bytes and starts with "#bundle".
bool isBundle(const char* bytes, int length);
} // namespace OSC
