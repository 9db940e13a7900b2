#include "network/OscMessage.h"

#include "network/OscByteOrder.h"

#include <algorithm>
#include <cstring>

namespace OSC
{
using namespace ByteOrder;

namespace
{
// Freed messages kept by one thread for its next ones. Not in sanitizer builds, which should see
// every use of a freed message.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool recycleMessages = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool recycleMessages = false;
#else
constexpr bool recycleMessages = true;
#endif
#else
constexpr bool recycleMessages = true;
#endif

struct RecycledMessages
{
    struct Block
    {
        Block* next;
    };
    static constexpr int capacity = 64;
    Block* head = nullptr;
    int count = 0;

    ~RecycledMessages()
    {
        while (head != nullptr)
        {
            Block* const block = head;
            head = block->next;
            ::operator delete(block);
        }
        // Messages deleted later in this thread's exit go straight back to the heap.
        count = capacity;
    }
};

thread_local RecycledMessages recycled;

// How many bytes from the start are neither zero nor ",", eight at a time where the host allows.
int addressRunLength(const char* bytes, int length)
{
    int run = 0;
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    constexpr std::uint64_t commas = ones * ',';
    for (; run + 8 <= length; run += 8)
    {
        std::uint64_t word;
        std::memcpy(&word, bytes + run, 8);
        const std::uint64_t commaFree = word ^ commas;
        // The lowest flagged byte is exactly the first zero (or comma) of the word.
        const std::uint64_t found = (((word - ones) & ~word) | ((commaFree - ones) & ~commaFree)) & highs;
        if (found != 0)
            return run + __builtin_ctzll(found) / 8;
    }
#endif
    while (run < length && bytes[run] != 0 && bytes[run] != ',')
        ++run;
    return run;
}
} // namespace

Message::Message() : Message(static_cast<std::pmr::memory_resource*>(nullptr))
{
}

// The arena is a member declared before the lists, so it is already built when they are.
Message::Message(std::pmr::memory_resource* shared)
    : address(shared != nullptr ? shared : &arena),
      typeTags(address.get_allocator()),
      ints(address.get_allocator()),
      floats(address.get_allocator()),
      strings(address.get_allocator()),
      midi(address.get_allocator())
{
    typeTags.push_back(',');
}

Message::Message(const char* bytes, int length) : Message()
{
    decode(bytes, length);
}

void* Message::operator new(std::size_t size)
{
    // Only plain messages are recycled; classes derived from Message are bigger.
    if (recycleMessages && size == sizeof(Message) && recycled.head != nullptr)
    {
        RecycledMessages::Block* const block = recycled.head;
        recycled.head = block->next;
        --recycled.count;
        return block;
    }
    return ::operator new(size);
}

void Message::operator delete(void* block, std::size_t size) noexcept
{
    if (recycleMessages && size == sizeof(Message) && recycled.count < RecycledMessages::capacity)
    {
        auto* const freed = static_cast<RecycledMessages::Block*>(block);
        freed->next = recycled.head;
        recycled.head = freed;
        ++recycled.count;
        return;
    }
    ::operator delete(block);
}

void Message::decode(const char* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return;

    // Address: every non-zero byte up to the first ",". Usually that is one run of characters,
    // then only the zeros that pad it, then the ",".
    const int runEnd = addressRunLength(bytes, length);
    // Built at its size and moved in: cheaper than growing the empty string.
    address = String(bytes, static_cast<size_t>(runEnd), address.get_allocator());
    int addressEnd = runEnd;
    while (addressEnd < length && bytes[addressEnd] == 0)
        ++addressEnd;
    if (addressEnd < length && bytes[addressEnd] != ',')
    {
        // Stray bytes between zeros: keep every non-zero one up to the ",".
        const char* comma = static_cast<const char*>(
            std::memchr(bytes + addressEnd, ',', static_cast<size_t>(length - addressEnd)));
        const int end = comma != nullptr ? static_cast<int>(comma - bytes) : length;
        for (; addressEnd < end; ++addressEnd)
            if (bytes[addressEnd] != 0)
                address.push_back(bytes[addressEnd]);
    }
    if (addressEnd >= length)
        return;

    // Type tags: non-zero bytes until a zero at an index with remainder 3, which ends the padding.
    const int tagsStart = addressEnd + 1;
    int position = tagsStart;
    bool tagsEnded = false;
    // Usually the tags are one run of characters followed by nothing but their padding.
    const char* tagsZero = nullptr;
    for (int i = position; i < length; ++i)
        if (bytes[i] == 0)
        {
            tagsZero = bytes + i;
            break;
        }
    if (tagsZero != nullptr)
    {
        const int zero = static_cast<int>(tagsZero - bytes);
        const int paddingEnd = zero | 3;
        bool onlyPadding = paddingEnd < length;
        for (int i = zero + 1; onlyPadding && i <= paddingEnd; ++i)
            onlyPadding = bytes[i] == 0;
        if (onlyPadding)
        {
            typeTags.append(bytes + tagsStart, static_cast<size_t>(zero - tagsStart));
            position = paddingEnd + 1;
            tagsEnded = true;
        }
    }
    for (; !tagsEnded && position < length; ++position)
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

    // Each list is sized once, for as many arguments as the tags promise.
    size_t promised[4] = {0, 0, 0, 0}; // f, i, s, m
    for (size_t tag = 1; tag < typeTags.size(); ++tag)
    {
        const char type = typeTags[tag];
        if (type == 'f')
            ++promised[0];
        else if (type == 'i')
            ++promised[1];
        else if (type == 's')
            ++promised[2];
        else if (type == 'm')
            ++promised[3];
        else
            break;
    }
    // Never more than the bytes left could hold, whatever the tags claim.
    const size_t room = static_cast<size_t>(length - position) / 4 + 1;
    if (promised[0] > 0)
        floats.reserve(std::min(promised[0], room));
    if (promised[1] > 0)
        ints.reserve(std::min(promised[1], room));
    if (promised[2] > 0)
        strings.reserve(std::min(promised[2], room));
    if (promised[3] > 0)
        midi.reserve(std::min(promised[3], room));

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
