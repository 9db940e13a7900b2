/*
 * Compiles a route's maps into steps and runs them over OSC messages in the caller's buffer.
 * compile() refuses a bad map with a message, so process() can rely on the ranges, types and
 * indexes in the steps. process() rewrites arguments as it meets matching value maps, but only
 * notes on-change and thinning maps and applies them after the last step, so both judge the
 * converted message. It returns the length to send, 0 when nothing is to be sent now, or -1 when
 * the result does not fit the buffer.
 */
#include "forwarding/ValueMaps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
    // Rounds up to the next multiple of four, the alignment of OSC data: 5 gives 8, and 8 stays 8.
    int padded (int length) { return (length + 3) & ~3; }

    std::uint64_t readBigEndian (const char* p, int bytes)
    {
        std::uint64_t value = 0;
        // The cast to unsigned char keeps a byte such as 0xff from being sign-extended over the
        // bytes already read.
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | static_cast<unsigned char> (p[i]);
        return value;
    }

    void writeBigEndian (char* p, std::uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i, value >>= 8)
            p[i] = static_cast<char> (value & 0xff);
    }

    bool isNumeric (char type) { return type == 'i' || type == 'h' || type == 'f' || type == 'd'; }

    /** The size of the argument of type at, or -1 when it cannot be told or runs past end. */
    int argumentSize (char type, const char* message, int at, int end)
    {
        switch (type)
        {
            case 'i': case 'f': case 'c': case 'r': case 'm': return 4;
            case 'h': case 't': case 'd': return 8;
            case 'T': case 'F': case 'N': case 'I': return 0;
            case 's': case 'S':
            {
                // The search stops at end, so a string without its zero gives -1. With the zero
                // counted, "abc" takes 4 bytes and "abcd" takes 8.
                const auto* zero = static_cast<const char*> (std::memchr (message + at, 0, static_cast<size_t> (end - at)));
                return zero == nullptr ? -1 : padded (static_cast<int> (zero - (message + at)) + 1);
            }
            case 'b':
            {
                if (end - at < 4)
                    return -1;
                // The count is read as signed and compared before it is padded. A blob of 5 bytes
                // takes 4 + 8 = 12; the padding may still pass end, which the caller has to check.
                const auto size = static_cast<std::int64_t> (static_cast<std::int32_t> (readBigEndian (message + at, 4)));
                return size < 0 || size > end - at - 4 ? -1 : 4 + padded (static_cast<int> (size));
            }
            default: return -1;
        }
    }

    std::uint64_t hashOf (const char* bytes, size_t length)
    {
        // The product wraps at 64 bits, which is well defined for unsigned numbers. Different
        // addresses may share a hash, so isRepeat() compares the bytes as well.
        std::uint64_t hash = 14695981039346656037ull;
        for (size_t i = 0; i < length; ++i)
            hash = (hash ^ static_cast<unsigned char> (bytes[i])) * 1099511628211ull;
        return hash;
    }

    // Bounds the slots isRepeat() looks at for one message, however full the table is.
    constexpr int maxProbes = 32;

    /** A number written as a whole, finite decimal ("0", "-1.5", "1e3"). */
    bool readNumber (const juce::String& text, double& value)
    {
        const auto utf8 = text.toStdString();
        if (utf8.empty())
            return false;
        char* end = nullptr;
        value = std::strtod (utf8.c_str(), &end);
        // strtod stops at the first character it cannot use, so "1.5x" ends early and is refused.
        // "inf" and "nan" are read to their end but fail the finite test.
        return end == utf8.c_str() + utf8.size() && std::isfinite (value);
    }

    bool readRange (const juce::String& text, double& low, double& high)
    {
        juce::StringArray parts;
        // Any run of blanks separates the numbers, so "0   127" is a range, while one number or
        // three are not.
        parts.addTokens (text, " \t\r\n", "");
        parts.removeEmptyStrings();
        return parts.size() == 2 && readNumber (parts[0], low) && readNumber (parts[1], high);
    }
}

//==============================================================================
struct ValueMaps::OnChangeSlot
{
    std::uint64_t hash = 0;
    bool used = false;
    std::uint16_t addressLength = 0;
    std::uint16_t length = 0;
    // The whole last message, address first, so its first addressLength bytes serve as the key of
    // the slot. Not initialised: nothing here may be read before length is set.
    char bytes[maxOnChangeBytes];
};

// Defined here because destroying lastValues needs OnChangeSlot to be a complete type.
ValueMaps::ValueMaps() = default;
ValueMaps::~ValueMaps() = default;

juce::String ValueMaps::Map::describe() const
{
    // Reads, for example, "/fader from 0 1 to 0 127, clipped at both ends, as i".
    juce::String text (pattern);
    switch (kind)
    {
        case Kind::thin: return text << " at most " << rate << " a second";
        case Kind::onChange: return text << " on change";
        case Kind::values: break;
    }
    if (arg.isNotEmpty())
        text << " argument " << arg;
    if (from.isNotEmpty())
        text << " from " << from << " to " << to;
    if (clip.isNotEmpty() && clip != "none")
        text << ", clipped " << (clip == "both" ? juce::String ("at both ends") : "at the " + clip + " end");
    if (type.isNotEmpty())
        text << ", as " << type;
    return text;
}

std::unique_ptr<ValueMaps> ValueMaps::compile (const std::vector<Map>& maps, juce::String& error)
{
    error.clear();
    if (maps.size() > static_cast<size_t> (maxMaps))
    {
        error = "A route may have at most " + juce::String (maxMaps) + " maps; this one has "
              + juce::String (static_cast<int> (maps.size())) + ".";
        return nullptr;
    }
    // Handed out only when every map has been accepted; a refusal on the way drops it with the
    // steps made so far.
    std::unique_ptr<ValueMaps> made (new ValueMaps());
    bool thins = false, onChange = false;
    int number = 0;
    for (const auto& map : maps)
    {
        ++number;
        // Sets the message and gives the null result in one, so a check can return it directly.
        // Maps are numbered from 1 for the user.
        const auto refuse = [&] (const juce::String& why)
        {
            error = "Map " + juce::String (number) + " (" + juce::String (OSC::AddressPattern::quote (map.pattern.toStdString()))
                  + ") " + why;
            return nullptr;
        };
        Step step;
        step.kind = map.kind;
        std::string why;
        if (! step.pattern.compile (map.pattern.toStdString(), why))
        {
            error = "Map " + juce::String (number) + ": " + juce::String (why);
            return nullptr;
        }
        if (map.kind == Map::Kind::thin)
        {
            double rate = 0;
            if (! readNumber (map.rate, rate) || rate < minRate || rate > maxRate)
                return refuse ("has rate=\"" + map.rate + "\", which is not a number of messages a second from 0.1 to 1000.");
            // The least time between two messages: a rate of 4 gives 250000000 ns. The lower bound
            // on rate keeps the division away from zero.
            step.interval = std::chrono::nanoseconds (static_cast<std::int64_t> (std::llround (1e9 / rate)));
            thins = true;
        }
        else if (map.kind == Map::Kind::onChange)
        {
            onChange = true;
        }
        else
        {
            if (map.from.isEmpty() != map.to.isEmpty())
                return refuse ("has only one of from and to, which go together.");
            step.scales = map.from.isNotEmpty();
            if (step.scales && ! readRange (map.from, step.from0, step.from1))
                return refuse ("has from=\"" + map.from + "\", which is not two numbers.");
            if (step.scales && ! readRange (map.to, step.to0, step.to1))
                return refuse ("has to=\"" + map.to + "\", which is not two numbers.");
            // convert() divides by the difference of these two, so equal ends must not get
            // through.
            if (step.scales && step.from0 == step.from1)
                return refuse ("has from=\"" + map.from + "\", whose ends are the same: nothing can be scaled from it.");
            const auto clip = map.clip.isEmpty() ? juce::String ("none") : map.clip;
            if (clip != "none" && clip != "low" && clip != "high" && clip != "both")
                return refuse ("has clip=\"" + map.clip + "\", which is none of \"none\", \"low\", \"high\" and \"both\".");
            if (clip != "none" && ! step.scales)
                return refuse ("clips, but only a scaled value is clipped: give it from and to.");
            step.clipLow = clip == "low" || clip == "both";
            step.clipHigh = clip == "high" || clip == "both";
            if (map.type.isNotEmpty())
            {
                if (map.type.length() != 1 || ! isNumeric (static_cast<char> (map.type[0])))
                    return refuse ("has type=\"" + map.type + "\", which is none of \"i\", \"h\", \"f\" and \"d\".");
                step.type = static_cast<char> (map.type[0]);
            }
            if (map.arg.isNotEmpty())
            {
                // With digits only and at most five of them, the index is never negative and at
                // most 99999, so it fits an int.
                if (! map.arg.containsOnly ("0123456789") || map.arg.length() > 5)
                    return refuse ("has arg=\"" + map.arg + "\", which is not an argument's index (a whole number from 0).");
                step.arg = map.arg.getIntValue();
            }
            if (! step.scales && step.type == 0)
                return refuse ("does nothing: give it from and to, or a type.");
        }
        made->steps.push_back (std::move (step));
    }
    // One table serves all on-change maps of the route, and exists only if there is one;
    // isRepeat() uses it without a null check.
    if (onChange)
        made->lastValues.reset (new OnChangeSlot[maxOnChangeAddresses]);
    if (thins)
        made->thinner = std::make_unique<ValueThinner>();
    return made;
}

ValueMaps::Counts ValueMaps::getCounts() const
{
    Counts counts;
    // Each counter is read on its own, so the numbers may come from slightly different moments
    // while messages are being processed.
    counts.notApplicable = counters.notApplicable.load (std::memory_order_relaxed);
    counts.refused = counters.refused.load (std::memory_order_relaxed);
    counts.repeats = counters.repeats.load (std::memory_order_relaxed);
    counts.untracked = counters.untracked.load (std::memory_order_relaxed);
    counts.thinnedAway = thinner != nullptr ? thinner->getReplaced() : 0;
    return counts;
}

//==============================================================================
int ValueMaps::process (char* message, int length, int capacity, bool& changed, OSC::AddressPattern::Budget& budget)
{
    // The view points into message itself. It stays right while maps rewrite the message, because
    // applyValues() changes only type tags and arguments, which lie behind the address.
    const std::string_view address (message, ::strnlen (message, static_cast<size_t> (length)));
    bool onChange = false;
    const Step* thin = nullptr;
    for (const auto& step : steps)
    {
        if (! step.pattern.matches (address, budget))
        {
            // With the matching budget used up, the message goes out as the earlier maps left it,
            // and on-change and thinning are skipped.
            if (budget.spent())
                return length;
            continue;
        }
        switch (step.kind)
        {
            case Map::Kind::values:
                // A value map that finds nothing to convert is counted and the message goes on; a
                // value that cannot be converted stops the whole message.
                switch (applyValues (step, message, length, capacity))
                {
                    case Result::applied: changed = true; break;
                    case Result::notApplicable: count (counters.notApplicable); break;
                    case Result::refused: count (counters.refused); return 0;
                    case Result::tooLong: return -1;
                }
                break;
            // While sendingState is set, repeats are let through and the remembered values are
            // left alone.
            case Map::Kind::onChange: onChange = ! sendingState; break;
            case Map::Kind::thin:
                // The first matching thinning map gives the interval; later ones have no effect on
                // this message.
                if (thin == nullptr)
                    thin = &step;
                break;
        }
    }
    // Comparing after conversion catches inputs that differ but come out alike: scaled from 0..1
    // to 0..127 as "i", both 0.501 and 0.503 become 64, and the second is a repeat.
    if (onChange && isRepeat (message, length, static_cast<int> (address.size())))
    {
        count (counters.repeats);
        return 0;
    }
    // Repeats have left by now, so the thinner is offered only messages that get past the
    // on-change test. Without a packet time there is no thinning.
    if (thin != nullptr && packetTime.has_value())
    {
        switch (thinner->offer (address, message, length, thin->interval, *packetTime))
        {
            case ValueThinner::Offer::sendNow: break;
            case ValueThinner::Offer::held: return 0;
            case ValueThinner::Offer::untracked: count (counters.untracked); break;
        }
    }
    return length;
}

ValueMaps::Result ValueMaps::applyValues (const Step& step, char* message, int& length, int capacity)
{
    // For "/a" the address with its zero takes 3 bytes, padded to 4, so the comma is looked for at
    // offset 4.
    const int addressEnd = padded (static_cast<int> (::strnlen (message, static_cast<size_t> (length))) + 1);
    if (addressEnd >= length || message[addressEnd] != ',')
        return Result::notApplicable;
    char* const tags = message + addressEnd + 1;
    const int tagCount = static_cast<int> (::strnlen (tags, static_cast<size_t> (length - addressEnd - 1)));
    // Counts the comma and the closing zero too: with the comma at 4 and one tag, 4 + 1 + 1 + 1 =
    // 7 is padded to 8, where the arguments start.
    const int tagsEnd = padded (addressEnd + 1 + tagCount + 1);
    if (tagsEnd > length)
        return Result::notApplicable;

    // Rewritten in place, in two walks over the arguments. One map gives every argument it
    // converts the same type, so they all grow (4 bytes to 8) or all shrink or keep their size:
    // growing, the arguments are first moved to the end of the new length, so that writing from
    // the front never overtakes what is still to be read.
    char written[8];
    char newType = 0;
    // Calls visit for each argument between from and end and returns the offset behind the last
    // one visited, or -1 when visit gives up. Both passes below use it, so they agree on which
    // arguments are selected and where the walk stops.
    const auto walk = [&] (int from, int end, auto&& visit)
    {
        int index = 0;
        for (int k = 0; k < tagCount; ++k)
        {
            const char type = tags[k];
            // Array brackets carry no data and take no index: in "s[i]f" the indexes are s 0, i 1
            // and f 2.
            if (type == '[' || type == ']')
                continue;
            const int size = argumentSize (type, message, from, end);
            if (size < 0 || from + size > end)
                return from;  // past a type whose size cannot be told, the rest goes as it is
            // A negative step.arg selects every numeric argument. The index counts arguments of
            // other types too, so an index that names a string selects nothing.
            if (! visit (k, type, from, size, isNumeric (type) && (step.arg < 0 || step.arg == index)))
                return -1;
            from += size;
            ++index;
        }
        return from;
    };

    // The first pass only converts on trial and adds up the new length. Nothing in the message is
    // touched until every value is known to convert and the result to fit, so a refusal leaves no
    // half-written message.
    int newLength = length;
    bool any = false;
    if (walk (tagsEnd, length, [&] (int, char type, int from, int size, bool selected)
              {
                  if (! selected)
                      return true;
                  if (! convert (step, type, message + from, newType, written))
                      return false;
                  newLength += (newType == 'h' || newType == 'd' ? 8 : 4) - size;
                  any = true;
                  return true;
              }) < 0)
        return Result::refused;
    if (! any)
        return Result::notApplicable;
    if (newLength > capacity)
        return Result::tooLong;

    // With two floats at 8..16 going to "d", the length rises from 16 to 24 and the floats move to
    // 16..24. The first double then fills 8..16, and the second float, at 20, is read before
    // 16..24 is written.
    const int grown = std::max (0, newLength - length);
    if (grown > 0)
        std::memmove (message + tagsEnd + grown, message + tagsEnd, static_cast<size_t> (length - tagsEnd));
    int to = tagsEnd;
    const int rest = walk (tagsEnd + grown, length + grown, [&] (int k, char type, int from, int size, bool selected)
                           {
                               if (! selected)
                               {
                                   // Source and target may overlap, which memmove allows and
                                   // memcpy does not.
                                   std::memmove (message + to, message + from, static_cast<size_t> (size));
                                   to += size;
                                   return true;
                               }
                               // The result needs no test: the first pass converted these same
                               // bytes with success.
                               convert (step, type, message + from, newType, written);
                               const int newSize = newType == 'h' || newType == 'd' ? 8 : 4;
                               std::memcpy (message + to, written, static_cast<size_t> (newSize));
                               // One tag character replaces another, so the tag string keeps its
                               // length and the arguments still start at tagsEnd.
                               tags[k] = newType;
                               to += newSize;
                               return true;
                           });
    // Closes the gap behind the last argument written, taking along whatever the walk did not
    // reach. When the arguments shrink, grown is 0 and this moves the tail forward.
    std::memmove (message + to, message + rest, static_cast<size_t> (length + grown - rest));
    length = to + (length + grown - rest);
    return Result::applied;
}

// Reads one argument, scales and clips it if asked, and puts it big-endian into written, which
// needs room for 8 bytes. type receives the type written; false means that the value does not fit
// it.
bool ValueMaps::convert (const Step& step, char sourceType, const char* source, char& type, char* written) const
{
    const bool integer = sourceType == 'i' || sourceType == 'h';
    std::int64_t whole = 0;
    double value = 0;
    switch (sourceType)
    {
        // The cast to a signed type brings back the sign: 0xffffffff becomes -1, not 4294967295.
        case 'i': whole = static_cast<std::int32_t> (readBigEndian (source, 4)); break;
        case 'h': whole = static_cast<std::int64_t> (readBigEndian (source, 8)); break;
        case 'f':
        {
            const auto bits = static_cast<std::uint32_t> (readBigEndian (source, 4));
            float f;
            std::memcpy (&f, &bits, 4);
            value = f;
            break;
        }
        // Only "d" arrives here, since the walk selects numeric types alone.
        default:
        {
            const auto bits = readBigEndian (source, 8);
            std::memcpy (&value, &bits, 8);
            break;
        }
    }
    type = step.type != 0 ? step.type : sourceType;

    // A whole number to a whole number, unscaled, stays exact.
    if (integer && ! step.scales && (type == 'i' || type == 'h'))
    {
        if (type == 'i' && (whole < INT32_MIN || whole > INT32_MAX))
            return false;
        writeBigEndian (written, static_cast<std::uint64_t> (whole), type == 'i' ? 4 : 8);
        return true;
    }
    if (integer)
        value = static_cast<double> (whole);
    if (step.scales)
    {
        // From "0 1" to "0 127", 0.5 gives 0 + 0.5 * 127 / 1 = 63.5, which rounds to 64 as a whole
        // number.
        value = step.to0 + (value - step.from0) * (step.to1 - step.to0) / (step.from1 - step.from0);
        // Low and high go by size, not by order, so a reversed range such as "127 0" still has 0
        // as its low end.
        const double low = std::min (step.to0, step.to1), high = std::max (step.to0, step.to1);
        if (step.clipLow && value < low)
            value = low;
        if (step.clipHigh && value > high)
            value = high;
    }
    // Tested after clipping, so an infinity that was clipped to an end passes. A NaN fails both
    // comparisons above and is refused here.
    if (! std::isfinite (value))
        return false;
    switch (type)
    {
        case 'i':
        case 'h':
        {
            const double rounded = std::round (value);  // halves away from zero
            const double limit = type == 'i' ? 2147483648.0 : 9223372036854775808.0;
            // The lower limit itself fits the type but the upper one is one too many, hence < on
            // one side and >= on the other. Casting a double beyond the range would be undefined.
            if (rounded < -limit || rounded >= limit)
                return false;
            writeBigEndian (written, static_cast<std::uint64_t> (static_cast<std::int64_t> (rounded)), type == 'i' ? 4 : 8);
            return true;
        }
        case 'f':
        {
            // Tested before the cast, because narrowing a double outside float's range is
            // undefined.
            if (std::fabs (value) > FLT_MAX)
                return false;
            const auto f = static_cast<float> (value);
            std::uint32_t bits;
            std::memcpy (&bits, &f, 4);
            writeBigEndian (written, bits, 4);
            return true;
        }
        default:
        {
            std::uint64_t bits;
            std::memcpy (&bits, &value, 8);
            writeBigEndian (written, bits, 8);
            return true;
        }
    }
}

// True when the message equals, byte for byte, the last one remembered for its address. Otherwise
// it is remembered in place of the old one, if the table can take it.
bool ValueMaps::isRepeat (const char* message, int length, int addressLength)
{
    // A message too long for a slot is passed on without being compared, and counted as untracked.
    if (length > maxOnChangeBytes)
    {
        count (counters.untracked);
        return false;
    }
    // Only the address is hashed, so a new value for the same address finds the slot of the old
    // one.
    const auto hash = hashOf (message, static_cast<size_t> (addressLength));
    for (int probe = 0; probe < maxProbes; ++probe)
    {
        auto& slot = lastValues[(hash + static_cast<std::uint64_t> (probe)) % maxOnChangeAddresses];
        if (! slot.used)
        {
            // New addresses are taken only until three quarters of the slots are in use, which
            // keeps searches short. Addresses already in the table go on being compared.
            if (lastValuesUsed >= maxOnChangeAddresses * 3 / 4)
                break;
            slot.used = true;
            slot.hash = hash;
            slot.addressLength = static_cast<std::uint16_t> (addressLength);
            ++lastValuesUsed;
        }
        else if (slot.hash != hash || slot.addressLength != addressLength
                 || std::memcmp (slot.bytes, message, static_cast<size_t> (addressLength)) != 0)
        {
            continue;
        }
        // A slot taken just now has length 0, so the first message of an address is no repeat and
        // is stored below.
        if (slot.length == length && std::memcmp (slot.bytes, message, static_cast<size_t> (length)) == 0)
            return true;
        slot.length = static_cast<std::uint16_t> (length);
        std::memcpy (slot.bytes, message, static_cast<size_t> (length));
        return false;
    }
    // Reached when the table takes no more addresses or all the probed slots belong to others; the
    // message is then sent as if it had changed.
    count (counters.untracked);
    return false;
}
