#include "network/OscBundle.h"

#include "network/OscByteOrder.h"
#include "network/OscMessage.h"

#include <cstring>
#include <new>

namespace OSC
{
using namespace ByteOrder;

namespace
{
constexpr int headerSize = 16;
constexpr char marker[] = "#bundle";

bool startsAsBundle(const char* bytes, int length)
{
    return length > 8 && std::memcmp(bytes, marker, 7) == 0;
}

// Calls visit(element, size) for each element after the header, in order. A size that runs past
// the end (or is negative) leaves nothing trustworthy after it, so the walk ends there.
template <typename Visit>
void forEachElement(const char* bytes, int length, Visit&& visit)
{
    int position = headerSize;
    while (length - position >= 4)
    {
        const int size = static_cast<std::int32_t>(readWord(bytes + position));
        position += 4;
        if (size < 0 || size > length - position)
            return;
        visit(bytes + position, size);
        position += size;
    }
}
} // namespace

Bundle::Bundle()
{
    messages.reserve(8);
    messageOwned.reserve(8);
}

Bundle::Bundle(const char* bytes, int length) : Bundle(bytes, length, 0)
{
}

Bundle::Bundle(const char* bytes, int length, int depth)
{
    decode(bytes, length, depth);
}

Bundle::~Bundle()
{
    // Made in place as plain messages. They keep their address, tags and lists in this bundle's
    // arena, which frees them all at once; only an output buffer (made by getSize) is their own.
    for (size_t i = 0; i < static_cast<size_t>(decodedMessages); ++i)
    {
        auto* const message = static_cast<Message*>(messages[i]);
        if (message->output != nullptr)
            message->Message::~Message();
    }
    for (size_t i = 0; i < messages.size(); ++i)
        if (messageOwned[i])
            delete messages[i];
    for (size_t i = 0; i < bundles.size(); ++i)
        if (bundleOwned[i])
            delete bundles[i];
}

void Bundle::decode(const char* bytes, int length, int depth)
{
    if (bytes == nullptr || length < headerSize)
        return;
    timeTagSeconds = readWord(bytes + 8);
    timeTagFraction = readWord(bytes + 12);

    // Room for the game's bundles without growing; more only when a datagram brings more.
    messages.reserve(8);
    messageOwned.reserve(8);
    forEachElement(bytes, length, [&](const char* element, int size) {
        if (startsAsBundle(element, size))
        {
            // Deeper bundles are skipped, so hostile nesting cannot exhaust the stack.
            if (depth < maxNestingDepth)
            {
                bundles.push_back(new Bundle(element, size, depth + 1));
                bundleOwned.push_back(true);
            }
        }
        else if (isMessage(element, size))
        {
            void* place = arena.allocate(sizeof(Message), alignof(Message));
            auto* message = new (place) Message(&arena);
            messages.push_back(message);
            messageOwned.push_back(false);
            ++decodedMessages;
            message->decode(element, size);
        }
    });
}

void Bundle::addMessage(OscBase* element, bool owned)
{
    if (element == nullptr)
        return;
    messages.push_back(element);
    messageOwned.push_back(owned);
}

bool Bundle::addElement(OscBase* element, bool owned)
{
    if (element == nullptr)
        return false;
    const int size = element->getSize();
    const char* bytes = element->getData();
    if (startsAsBundle(bytes, size))
    {
        bundles.push_back(element);
        bundleOwned.push_back(owned);
        return true;
    }
    if (isMessage(bytes, size))
    {
        messages.push_back(element);
        messageOwned.push_back(owned);
        return true;
    }
    if (owned)
        delete element;
    return false;
}

Bundle* Bundle::getBundle(int index) const
{
    if (index < 0 || index >= getNumBundles())
        return nullptr;
    return bundles[static_cast<size_t>(index)]->asBundle();
}

void Bundle::setTimeTag(std::uint32_t seconds, std::uint32_t fraction)
{
    timeTagSeconds = seconds;
    timeTagFraction = fraction;
}

int Bundle::getSize()
{
    return sizeAndReserve();
}

const char* Bundle::getData()
{
    return encodeToOutput();
}

int Bundle::encodedSize() const
{
    int size = headerSize;
    for (const OscBase* element : messages)
        size += 4 + element->encodedSize();
    for (const OscBase* element : bundles)
        size += 4 + element->encodedSize();
    return size;
}

char* Bundle::encodeInto(char* out) const
{
    std::memcpy(out, marker, 8);
    writeWord(out + 8, timeTagSeconds);
    writeWord(out + 12, timeTagFraction);
    out += headerSize;
    for (const auto* list : {&messages, &bundles})
        for (const OscBase* element : *list)
        {
            char* const start = out + 4;
            out = element->encodeInto(start);
            writeWord(start - 4, static_cast<std::uint32_t>(out - start));
        }
    return out;
}

} // namespace OSC
