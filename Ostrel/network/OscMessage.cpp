#include "network/OscMessage.h"

#include "network/OscByteOrder.h"

#include <cstring>

namespace OSC
{
using namespace ByteOrder;

Message::Message() : Message(static_cast<std::pmr::memory_resource*>(nullptr))
{
}

// The arena is a member declared before the lists, so it is already built when they are.
Message::Message(std::pmr::memory_resource* shared)
    : address(shared != nullptr ? shared : &arena),
      typeTags(",", address.get_allocator()),
      ints(address.get_allocator()),
      floats(address.get_allocator()),
      strings(address.get_allocator()),
      midi(address.get_allocator())
{
}

Message::Message(const char* bytes, int length) : Message()
{
    decode(bytes, length);
}

void Message::decode(const char* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return;

    // Address: every non-zero byte up to the first ",".
    const char* comma = static_cast<const char*>(std::memchr(bytes, ',', static_cast<size_t>(length)));
    const int addressEnd = comma != nullptr ? static_cast<int>(comma - bytes) : length;
    const char* firstZero = static_cast<const char*>(std::memchr(bytes, 0, static_cast<size_t>(addressEnd)));
    if (firstZero == nullptr)
    {
        address.assign(bytes, static_cast<size_t>(addressEnd));
    }
    else
    {
        address.assign(bytes, static_cast<size_t>(firstZero - bytes));
        for (const char* c = firstZero + 1; c < bytes + addressEnd; ++c)
            if (*c != 0)
                address.push_back(*c);
    }
    if (comma == nullptr)
        return;

    // Type tags: non-zero bytes until a zero at an index with remainder 3, which ends the padding.
    int position = addressEnd + 1;
    bool tagsEnded = false;
    for (; position < length; ++position)
    {
        const char c = bytes[position];
        if (c != 0)
        {
            typeTags.push_back(c);
        }
        else if (position % 4 == 3)
        {
            tagsEnded = true;
            ++position;
            break;
        }
    }
    if (!tagsEnded)
    {
        // Tags running into the end of the bytes leave no room for arguments.
        typeTags.resize(1);
        return;
    }

    for (size_t tag = 1; tag < typeTags.size(); ++tag)
    {
        const char type = typeTags[tag];
        if (type == 'f' || type == 'i' || type == 'm')
        {
            if (length - position < 4)
            {
                typeTags.resize(tag);
                return;
            }
            const std::uint32_t word = readWord(bytes + position);
            position += 4;
            if (type == 'f')
            {
                float value;
                std::memcpy(&value, &word, 4);
                floats.push_back(value);
            }
            else if (type == 'i')
            {
                ints.push_back(static_cast<std::int32_t>(word));
            }
            else
            {
                midi.push_back(word);
            }
        }
        else if (type == 's')
        {
            const char* end = position < length ? static_cast<const char*>(
                                  std::memchr(bytes + position, 0, static_cast<size_t>(length - position)))
                                                 : nullptr;
            if (end == nullptr)
            {
                typeTags.resize(tag);
                return;
            }
            strings.emplace_back(bytes + position, static_cast<size_t>(end - (bytes + position)));
            position = pad(static_cast<int>(end - bytes) + 1);
        }
        else
        {
            // Types without support end the arguments; their tags are kept as received.
            return;
        }
    }
}

void Message::addInt(std::int32_t value)
{
    typeTags.push_back('i');
    ints.push_back(value);
}

void Message::addFloat(float value)
{
    typeTags.push_back('f');
    floats.push_back(value);
}

int Message::getSize()
{
    return sizeAndReserve();
}

const char* Message::getData()
{
    return encodeToOutput();
}

int Message::encodedSize() const
{
    int size = pad(static_cast<int>(address.size()) + 1) + pad(static_cast<int>(typeTags.size()) + 1)
               + 4 * static_cast<int>(ints.size() + floats.size() + midi.size());
    for (const String& text : strings)
        size += pad(static_cast<int>(text.size()) + 1);
    return size;
}

char* Message::encodeInto(char* out) const
{
    out = writePaddedString(out, address.data(), static_cast<int>(address.size()));
    out = writePaddedString(out, typeTags.data(), static_cast<int>(typeTags.size()));

    // Each list has its own running position; a tag whose list is used up writes nothing, so the
    // bytes written never exceed encodedSize().
    size_t nextInt = 0, nextFloat = 0, nextString = 0, nextMidi = 0;
    for (size_t tag = 1; tag < typeTags.size(); ++tag)
    {
        switch (typeTags[tag])
        {
        case 'f':
            if (nextFloat < floats.size())
            {
                std::uint32_t word;
                std::memcpy(&word, &floats[nextFloat++], 4);
                writeWord(out, word);
                out += 4;
            }
            break;
        case 'i':
            if (nextInt < ints.size())
            {
                writeWord(out, static_cast<std::uint32_t>(ints[nextInt++]));
                out += 4;
            }
            break;
        case 'm':
            if (nextMidi < midi.size())
            {
                writeWord(out, midi[nextMidi++]);
                out += 4;
            }
            break;
        case 's':
            if (nextString < strings.size())
            {
                const String& text = strings[nextString++];
                out = writePaddedString(out, text.data(), static_cast<int>(text.size()));
            }
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace OSC
