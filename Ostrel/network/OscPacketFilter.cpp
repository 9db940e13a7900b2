/*
 * Checks one OSC packet against address patterns, can rename an address prefix, and writes what
 * remains into the caller's buffer. apply() takes a message or a bundle; applyToBundle() walks the
 * elements, calling itself for nested bundles and applyToMessage() for messages, which validates,
 * matches, copies or renames, then runs the optional message stage. One Writer goes through all
 * these calls, carrying the output position and the work budget for the whole packet. A malformed
 * element, a full buffer or a spent budget holds the entire packet, while an unmatched message is
 * merely left out of its bundle.
 */
#include "network/OscPacketFilter.h"

#include <cstdint>
#include <cstring>

namespace OSC
{

namespace
{
    constexpr char bundleMark[8] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };

    int padded(int length) { return (length + 3) & ~3; }

    // The bytes are read as unsigned, since a signed char of 0x80 or more would spread its sign
    // over the higher bytes.
    std::int32_t readInt32(const char* p)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        return static_cast<std::int32_t>((std::uint32_t { b[0] } << 24) | (std::uint32_t { b[1] } << 16)
                                          | (std::uint32_t { b[2] } << 8) | std::uint32_t { b[3] });
    }

    void writeInt32(char* p, std::int32_t value)
    {
        const auto v = static_cast<std::uint32_t>(value);
        p[0] = static_cast<char>(v >> 24);
        p[1] = static_cast<char>(v >> 16);
        p[2] = static_cast<char>(v >> 8);
        p[3] = static_cast<char>(v);
    }

    // The 16 bytes asked for are the mark and the time tag, so applyToBundle() can copy that
    // header without checking the length again.
    bool isBundle(const char* data, int length)
    {
        return length >= 16 && std::memcmp(data, bundleMark, sizeof (bundleMark)) == 0;
    }

    // The end of the zero-terminated, zero-padded string at from, or -1 when it runs past length.
    int stringEnd(const char* data, int from, int length)
    {
        const auto* zero = static_cast<const char*>(std::memchr(data + from, 0, static_cast<size_t>(length - from)));
        if (zero == nullptr)
            return -1;
        // The 1 counts the terminating zero: "/abc" at offset 0 has its zero at 4 and ends at 8,
        // not 4.
        const int end = padded(static_cast<int>(zero - data) + 1);
        return end <= length ? end : -1;
    }

    // Reads a message where it lies: its address, and where the address's padding ends. False
    // unless it is a whole message, every argument of a known type inside its bytes.
    bool readMessage(const char* data, int length, std::string_view& address, int& addressEnd)
    {
        if (length < 4 || length % 4 != 0 || data[0] != '/')
            return false;
        addressEnd = stringEnd(data, 0, length);
        if (addressEnd < 0)
            return false;
        address = std::string_view(data, std::strlen(data));
        // Old senders may leave out the type tags.
        if (addressEnd == length)
            return true;
        if (data[addressEnd] != ',')
            return false;
        const int tagsEnd = stringEnd(data, addressEnd, length);
        if (tagsEnd < 0)
            return false;
        int at = tagsEnd;
        for (const char* tag = data + addressEnd + 1; *tag != 0; ++tag)
        {
            switch (*tag)
            {
                case 'i': case 'f': case 'c': case 'r': case 'm': at += 4; break;
                case 'h': case 't': case 'd': at += 8; break;
                case 'T': case 'F': case 'N': case 'I': case '[': case ']': break;
                case 's': case 'S':
                    // A string tag with no bytes left fails here, before stringEnd() is given an
                    // empty range to search.
                    if (at >= length || (at = stringEnd(data, at, length)) < 0)
                        return false;
                    break;
                case 'b':
                {
                    if (at + 4 > length)
                        return false;
                    const auto size = readInt32(data + at);
                    // The size is bounded before it is padded, so a huge claimed size cannot
                    // overflow the sum. A blob that still runs past the end is caught after the
                    // switch.
                    if (size < 0 || size > length)
                        return false;
                    at += 4 + padded(size);
                    break;
                }
                default:
                    // A type we do not know has a size we cannot tell; what came so far is whole.
                    return true;
            }
            if (at > length)
                return false;
        }
        // Bytes left over after the last argument are accepted; copyOrRename() carries them along.
        return true;
    }

    bool isRewriteCharacter(char c)
    {
        return c > ' ' && c < 0x7f && std::string_view("#*,?[]{}").find(c) == std::string_view::npos;
    }
}

//==============================================================================
struct PacketFilter::Writer
{
    char* out;
    int capacity;
    AddressPattern::Budget budget;
    int used = 0;

    // Returns the next size bytes of the output, or null with used unchanged when they do not fit.
    // Setting used back to an earlier value discards everything written since.
    char* reserve(int size)
    {
        if (size > capacity - used)
            return nullptr;
        char* const at = out + used;
        used += size;
        return at;
    }
};

// Returns an empty string for a usable address, otherwise a sentence saying what is wrong. Pattern
// characters are refused because a rewrite compares and copies its addresses literally.
std::string PacketFilter::checkRewriteAddress(std::string_view address)
{
    const auto quoted = AddressPattern::quote(address);
    if (address.empty() || address[0] != '/')
        return quoted + " does not begin with \"/\".";
    for (const char c : address)
        if (!isRewriteCharacter(c))
            return quoted + " holds \"" + std::string (1, c) + "\", which an OSC address cannot hold.";
    if (address.find("//") != std::string_view::npos)
        return quoted + " has an empty part (\"//\").";
    return {};
}

// On failure error is set and the list stays as it was. The first pattern added turns a filter
// that passes everything into one that passes only matches.
bool PacketFilter::addPattern(std::string_view text, std::string& error)
{
    if (patterns.size() >= static_cast<std::size_t>(maxPatterns))
    {
        error = "A route may have at most " + std::to_string(maxPatterns) + " patterns.";
        return false;
    }
    AddressPattern pattern;
    if (!pattern.compile(text, error))
        return false;
    patterns.push_back(std::move(pattern));
    return true;
}

bool PacketFilter::setRewrite(std::string_view from, std::string_view to, std::string& error)
{
    // Both addresses are checked before either is stored, so a refused rewrite leaves the previous
    // one in force.
    for (const auto address : { from, to })
    {
        if (address.empty())
        {
            error = "A rewrite needs both the address it replaces and the one it puts in its place.";
            return false;
        }
        if (const auto why = checkRewriteAddress(address); !why.empty())
        {
            error = "The rewrite cannot be made: " + why;
            return false;
        }
    }
    // "/a/" is stored as "/a", and "/" as an empty string, which as the source matches every
    // address and as the target removes the prefix.
    const auto withoutTrailingSlash = [](std::string_view address)
    {
        while (!address.empty() && address.back() == '/')
            address.remove_suffix(1);
        return std::string(address);
    };
    rewriteFrom = withoutTrailingSlash(from);
    rewriteTo = withoutTrailingSlash(to);
    rewriting = true;
    return true;
}

bool PacketFilter::passes(std::string_view address) const
{
    AddressPattern::Budget unbounded { INT64_MAX };
    return passes(address, unbounded);
}

// One matching pattern is enough. With a limited budget, check spent() before relying on the
// answer, as applyToMessage() does.
bool PacketFilter::passes(std::string_view address, AddressPattern::Budget& budget) const
{
    if (patterns.empty())
        return true;
    for (const auto& pattern : patterns)
        if (pattern.matches(address, budget))
            return true;
    return false;
}

PacketFilter::Outcome PacketFilter::apply(const char* data, int length, char* out, int capacity, int& outLength,
                                          Costs* costs) const
{
    // The budget is made once per packet, so all messages of a bundle draw on the same allowance.
    Writer writer { out, capacity, { workPerPacket } };
    // Every exit goes through here, so a spent budget turns any outcome into held and is reported
    // in costs when the caller wants it.
    const auto result = [&] (Outcome outcome)
    {
        if (costs != nullptr)
            costs->tooCostly = writer.budget.spent();
        return writer.budget.spent() ? Outcome::held : outcome;
    };
    bool changed = false;
    bool whole;
    if (isBundle(data, length))
    {
        whole = applyToBundle(data, length, writer, 0, changed);
    }
    else
    {
        bool kept = false;
        whole = applyToMessage(data, length, writer, kept, changed);
        if (whole && !kept)
            return result(Outcome::held);
    }
    if (!whole)
        return result(Outcome::held);
    // outLength is not set in this case; the input itself is the packet to use. A bundle that
    // arrived empty also ends here, as nothing was removed from it.
    if (!changed)
        return result(Outcome::unchanged);
    outLength = writer.used;
    // A bundle with nothing left in it is not worth a datagram.
    return result(writer.used > 16 || !isBundle(out, writer.used) ? Outcome::changed : Outcome::held);
}

// False gives up the whole packet. A message that is merely filtered out returns true with kept
// false.
bool PacketFilter::applyToMessage(const char* data, int length, Writer& writer, bool& kept, bool& changed) const
{
    std::string_view address;
    int addressEnd = 0;
    if (!readMessage(data, length, address, addressEnd))
        return false;
    kept = passes(address, writer.budget);
    if (writer.budget.spent())
        return false;
    if (!kept)
    {
        changed = true;
        return true;
    }
    const int start = writer.used;
    if (!copyOrRename(data, length, address, addressEnd, writer, changed))
        return false;
    if (messageStage == nullptr)
        return true;
    // The stage works in place on the message just written and may use the room after it. A
    // negative result fails the packet, zero drops this message, and anything else is its new
    // length.
    const int processed = messageStage->process(writer.out + start, writer.used - start, writer.capacity - start,
                                                changed, writer.budget);
    if (processed < 0 || writer.budget.spent())
        return false;
    writer.used = start + processed;
    kept = processed > 0;
    if (!kept)
        changed = true;
    return true;
}

bool PacketFilter::copyOrRename(const char* data, int length, std::string_view address, int addressEnd, Writer& writer,
                                bool& changed) const
{
    // The prefix must end at a part boundary: "/foo" matches "/foo" and "/foo/bar" but not
    // "/foobar".
    const bool renamed = rewriting && address.compare(0, rewriteFrom.size(), rewriteFrom) == 0
                      && (address.size() == rewriteFrom.size() || address[rewriteFrom.size()] == '/');
    if (!renamed)
    {
        char* const to = writer.reserve(length);
        if (to == nullptr)
            return false;
        std::memcpy(to, data, static_cast<size_t>(length));
        return true;
    }

    // The new address, then everything after the old one's padding, unchanged.
    const auto rest = address.substr(rewriteFrom.size());
    // Replacing "/a" by "/" in the address "/a" would leave nothing, so a single "/" is written
    // instead.
    const bool bare = rewriteTo.empty() && rest.empty();
    const int newAddressLength = static_cast<int>(rewriteTo.size() + rest.size()) + (bare ? 1 : 0);
    // Renaming "/a" to "/mixer" in "/a/b" gives 8 characters, padded with the zero to 12, where
    // the old address took 8. The message grows by 4 bytes.
    const int newAddressEnd = padded(newAddressLength + 1);
    char* const to = writer.reserve(newAddressEnd + length - addressEnd);
    if (to == nullptr)
        return false;
    std::memset(to, 0, static_cast<size_t>(newAddressEnd));
    if (bare)
        to[0] = '/';
    std::memcpy(to, rewriteTo.data(), rewriteTo.size());
    std::memcpy(to + rewriteTo.size(), rest.data(), rest.size());
    std::memcpy(to + newAddressEnd, data + addressEnd, static_cast<size_t>(length - addressEnd));
    changed = true;
    return true;
}

bool PacketFilter::applyToBundle(const char* data, int length, Writer& writer, int depth, bool& changed) const
{
    char* const header = writer.reserve(16);
    if (header == nullptr)
        return false;
    std::memcpy(header, data, 16);  // the mark and the time tag

    for (int at = 16; at < length;)
    {
        if (length - at < 4)
            return false;
        const auto size = readInt32(data + at);
        // Comparing with the bytes left, rather than adding size to at, cannot overflow. Zero is
        // refused along with negative sizes.
        if (size <= 0 || size > length - at - 4)
            return false;
        const char* const element = data + at + 4;
        // The size word is reserved now and filled in later, because renaming, dropping or the
        // message stage can change the element's length.
        const int sizeAt = writer.used;
        if (writer.reserve(4) == nullptr)
            return false;

        bool kept = true;
        if (isBundle(element, size))
        {
            // The outermost bundle has depth 0. Nesting beyond the limit fails the whole packet,
            // which also bounds the recursion.
            if (depth + 1 > maxNestingDepth || !applyToBundle(element, size, writer, depth + 1, changed))
                return false;
            // A nested bundle left empty is left out.
            kept = writer.used - sizeAt - 4 > 16;
            if (!kept)
                changed = true;
        }
        else if (!applyToMessage(element, size, writer, kept, changed))
        {
            return false;
        }

        // A 12-byte message whose size word is at 16 leaves used at 32, and 32 - 16 - 4 gives 12.
        // A dropped element is rolled back together with its size word.
        if (kept)
            writeInt32(writer.out + sizeAt, writer.used - sizeAt - 4);
        else
            writer.used = sizeAt;
        // The step uses the size read from the input, not the size written.
        at += 4 + size;
    }
    return true;
}

} // namespace OSC
