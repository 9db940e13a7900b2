/*
 * Manages the output buffer that both packet kinds share, sized by getSize and refilled by each
 * getData, and holds two quick tests on received bytes.
 */
#include "network/OscBase.h"

namespace OSC
{

void OscBase::reserveOutput(int size)
{
    if (size <= outputCapacity)
        return;
    // The old bytes are dropped, not copied, because encodeToOutput writes the whole packet again.
    output.reset(new char[static_cast<size_t>(size)]);
    outputCapacity = size;
}

int OscBase::sizeAndReserve()
{
    const int size = encodedSize();
    reserveOutput(size);
    return size;
}

const char* OscBase::encodeToOutput()
{
    if (!output)
        return nullptr;
    // Content may have grown since getSize; never write past the buffer.
    reserveOutput(encodedSize());
    encodeInto(output.get());
    return output.get();
}

} // namespace OSC

#include <cstring>

namespace OSC
{

bool isMessage(const char* bytes, int length)
{
    if (bytes == nullptr || length < 1 || bytes[0] != '/')
        return false;
    // Even the address "/" fills four bytes with its zeros, so 4 is the earliest place for the
    // ",".
    for (int i = 4; i < length; i += 4)
        if (bytes[i] == ',')
            return true;
    return false;
}

bool isBundle(const char* bytes, int length)
{
    return bytes != nullptr && length >= 9 && std::memcmp(bytes, "#bundle", 7) == 0;
}

} // namespace OSC
