// libFuzzer target for the OSC decoders: any bytes, as a datagram might bring them, go through
// isMessage, isBundle and both decoders. Built and run by scripts/fuzz.sh.
//
// Besides crashes and sanitizer reports it checks that what was decoded encodes to exactly the
// size announced, and that decoding that encoding gives the same packet again.

#include "network/OscBundle.h"
#include "network/OscMessage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::string encode(OSC::OscBase& packet)
{
    const int size = packet.getSize();
    const char* bytes = packet.getData();
    require(size >= 0 && bytes != nullptr);
    return std::string(bytes, static_cast<size_t>(size));
}

void checkMessageRoundTrip(const char* bytes, int length)
{
    OSC::Message message(bytes, length);
    const std::string encoded = encode(message);
    require(encoded.size() % 4 == 0);
    require(OSC::isMessage(encoded.data(), static_cast<int>(encoded.size())));

    OSC::Message again(encoded.data(), static_cast<int>(encoded.size()));
    require(again.getAddressView() == message.getAddressView());
    require(again.getTypeTags() == message.getTypeTags());
    require(again.getInts() == message.getInts());
    require(again.getMidi() == message.getMidi());
    require(again.getStrings() == message.getStrings());
    require(again.getFloats().size() == message.getFloats().size());
    require(encode(again) == encoded);
}

void checkBundleRoundTrip(const char* bytes, int length)
{
    OSC::Bundle bundle(bytes, length);
    for (int i = 0; i < bundle.getNumMessages(); ++i)
    {
        OSC::Message* message = bundle.getMessage(i);
        require(message != nullptr);
        // A received message encodes on its own too (as when it is passed on).
        if (i % 2 == 0)
            require(OSC::isMessage(encode(*message).data(), message->getSize()));
    }
    require(bundle.getMessage(bundle.getNumMessages()) == nullptr);

    const std::string encoded = encode(bundle);
    require(OSC::isBundle(encoded.data(), static_cast<int>(encoded.size())));
    OSC::Bundle again(encoded.data(), static_cast<int>(encoded.size()));
    require(again.getNumMessages() == bundle.getNumMessages());
    require(again.getNumBundles() == bundle.getNumBundles());
    require(encode(again) == encoded);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A datagram never exceeds the socket's read size.
    if (size > 16383)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);

    if (OSC::isMessage(bytes, length))
        checkMessageRoundTrip(bytes, length);
    else if (OSC::isBundle(bytes, length))
        checkBundleRoundTrip(bytes, length);

    // The decoders must also survive bytes that the checks above would have turned away.
    OSC::Message anyMessage(bytes, length);
    anyMessage.getSize();
    OSC::Bundle anyBundle(bytes, length);
    anyBundle.getSize();
    return 0;
}
