/*
 * Turns an OSC address pattern into a small state machine and runs addresses through it. compile
 * makes steps from the text, ends them with accept, and derives from them the lengths that can
 * match, the closures and the sets of reading steps; it changes the object only once the text can
 * no longer be refused. matches turns down impossible lengths, compares a plain pattern as text,
 * and otherwise carries a set of states through the address one character at a time, charging the
 * work to the caller's budget.
 */
#include "network/OscAddressPattern.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace OSC
{

namespace
{
using States = std::uint64_t[AddressPattern::maxSteps / 64];

// The high part of the index picks the word and the low six bits the bit: state 70 is bit 6 of
// word 1.
bool has(const States& states, int index) { return (states[index >> 6] >> (index & 63)) & 1; }

std::string quoted(std::string_view text) { return AddressPattern::quote(text); }

bool isSpecial(char c)
{
    // "," "-" and "!" are absent because they mean something only inside brackets or braces;
    // elsewhere they are literals.
    return c == '?' || c == '*' || c == '[' || c == ']' || c == '{' || c == '}';
}
} // namespace

std::string AddressPattern::quote(std::string_view text)
{
    constexpr std::size_t head = 40;
    if (text.size() <= head)
        return "\"" + std::string(text) + "\"";
    // Cut between characters, never inside one.
    std::size_t cut = head;
    // In UTF-8 a byte of the form 10xxxxxx continues a character. If one character fills bytes 39
    // and 40, text[40] is such a byte, so cut steps back to 39 and the whole character is left
    // out. text[40] exists because the text is longer than head.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return "\"" + std::string(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) + " characters)";
}

bool AddressPattern::compile(std::string_view source, std::string& error)
{
    if (source.empty())
    {
        error = "A pattern cannot be empty: it begins with \"/\".";
        return false;
    }
    // This also makes step 0 a literal "/", so the step list is never empty afterwards.
    if (source[0] != '/')
    {
        error = quoted(source) + " does not begin with \"/\".";
        return false;
    }
    // The step limit alone would not bound the text, since a bracket list of any length makes one
    // step. This limit also keeps a long brace list, whose steps are counted only after it is
    // complete, well within the 16 bits of a step's target.
    if (source.size() > static_cast<std::size_t>(maxLength))
    {
        error = quoted(source) + " is too long a pattern: a pattern may have " + std::to_string(maxLength)
              + " characters.";
        return false;
    }

    std::vector<Step> built;
    std::vector<CharSet> builtSets;
    bool special = false;
    const auto emit = [&built](Op op, unsigned char c = 0) {
        Step step;
        step.op = op;
        step.c = c;
        built.push_back(step);
    };

    for (std::size_t i = 0; i < source.size(); ++i)
    {
        const char c = source[i];
        if (c == '/')
        {
            emit(Op::literal, '/');
            if (i + 1 < source.size() && source[i + 1] == '/')
            {
                // "//": after this slash, any number of whole parts, each ending in its slash.
                ++i;
                // "//" at the end and "///" are both refused here, as no part follows the second
                // slash.
                if (i + 1 >= source.size() || source[i + 1] == '/')
                {
                    error = quoted(source) + ": \"//\" must be followed by a part.";
                    return false;
                }
                // The text holds no wildcard character, but it can no longer be compared as it
                // stands.
                special = true;
                const std::size_t fork = built.size();
                emit(Op::fork);
                emit(Op::anyParts);
                emit(Op::literal, '/');
                // The fork's target is known only now: the step after the group. "//x" becomes 0
                // literal "/", 1 fork to 4, 2 anyParts, 3 literal "/", 4 literal "x", 5 accept.
                // "/x" takes the fork to 4; "/a/x" reads "a" in step 2 and the second slash in
                // step 3.
                built[fork].to = static_cast<std::uint16_t>(built.size());
            }
        }
        else if (c == '?')
        {
            special = true;
            emit(Op::anyOne);
        }
        else if (c == '*')
        {
            special = true;
            // A run directly after a run matches nothing more, so "**" makes the same single step
            // as "*" and costs no extra state.
            if (built.empty() || built.back().op != Op::anyRun)
                emit(Op::anyRun);
        }
        else if (c == '[')
        {
            special = true;
            // The first "]" closes the list, so "]" itself can never be listed. Other special
            // characters except "[" stand for themselves in here.
            const auto close = source.find(']', i + 1);
            if (close == std::string_view::npos)
            {
                error = quoted(source) + ": \"[\" has no closing \"]\".";
                return false;
            }
            std::string_view inside = source.substr(i + 1, close - i - 1);
            const bool negated = !inside.empty() && inside[0] == '!';
            if (negated)
                inside.remove_prefix(1);
            // Tested after the "!" is removed, so both "[]" and "[!]" are refused.
            if (inside.empty())
            {
                error = quoted(source) + ": \"[" + (negated ? "!" : "") + "]\" lists no characters.";
                return false;
            }
            CharSet set;
            for (std::size_t k = 0; k < inside.size(); ++k)
            {
                const auto first = static_cast<unsigned char>(inside[k]);
                if (first == '/' || first == '[')
                {
                    error = quoted(source) + ": \"" + std::string(1, static_cast<char>(first))
                          + "\" cannot stand between \"[\" and \"]\".";
                    return false;
                }
                // A "-" first or last is itself; between two characters it makes a range.
                if (k + 2 < inside.size() && inside[k + 1] == '-')
                {
                    const auto last = static_cast<unsigned char>(inside[k + 2]);
                    if (last == '/' || last == '[')
                    {
                        error = quoted(source) + ": \"" + std::string(1, static_cast<char>(last))
                              + "\" cannot stand between \"[\" and \"]\".";
                        return false;
                    }
                    if (last < first)
                    {
                        error = quoted(source) + ": the range \"" + std::string(inside.substr(k, 3))
                              + "\" runs backwards.";
                        return false;
                    }
                    // The counter is wider than a character on purpose: with last at 255, an
                    // unsigned char would wrap to 0 and the loop would never end.
                    for (unsigned v = first; v <= last; ++v)
                        set.add(static_cast<unsigned char>(v));
                    // Together with the loop's own increment this passes all three characters. In
                    // "a-c-" the next turn starts at the last "-", which has nothing after it and
                    // so is added as itself.
                    k += 2;
                }
                else
                {
                    set.add(first);
                }
            }
            if (negated)
                for (auto& word : set.bits)
                    word = ~word;
            // No character class ever crosses into the next part.
            set.bits['/' >> 6] &= ~(std::uint64_t{1} << ('/' & 63));
            Step step;
            step.op = Op::oneOf;
            step.set = static_cast<std::uint16_t>(builtSets.size());
            builtSets.push_back(set);
            built.push_back(step);
            i = close;
        }
        else if (c == '{')
        {
            special = true;
            const auto close = source.find('}', i + 1);
            if (close == std::string_view::npos)
            {
                error = quoted(source) + ": \"{\" has no closing \"}\".";
                return false;
            }
            // An empty list "{}" passes the checks below and adds no steps, so it matches the
            // empty string.
            const std::string_view inside = source.substr(i + 1, close - i - 1);
            for (const char k : inside)
                if (k == '/' || isSpecial(k))
                {
                    error = quoted(source) + ": \"" + std::string(1, k) + "\" cannot stand between \"{\" and \"}\".";
                    return false;
                }
            // Each string but the last: fork past it, its characters, jump to the end.
            std::vector<std::size_t> jumps;
            std::size_t start = 0;
            for (;;)
            {
                // "/{ab,c}" becomes 0 literal "/", 1 fork to 5, 2 "a", 3 "b", 4 jump to 6, 5 "c",
                // 6 accept. The last string needs neither fork nor jump, as it runs on into
                // whatever follows the braces. An empty string between commas is allowed and reads
                // nothing.
                const auto comma = inside.find(',', start);
                const auto choice = inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
                if (comma == std::string_view::npos)
                {
                    for (const char k : choice)
                        emit(Op::literal, static_cast<unsigned char>(k));
                    break;
                }
                const std::size_t fork = built.size();
                emit(Op::fork);
                for (const char k : choice)
                    emit(Op::literal, static_cast<unsigned char>(k));
                jumps.push_back(built.size());
                emit(Op::jump);
                built[fork].to = static_cast<std::uint16_t>(built.size());
                start = comma + 1;
            }
            // The jumps can be aimed only when the last string is in place, since they all lead to
            // the step after it.
            for (const auto jump : jumps)
                built[jump].to = static_cast<std::uint16_t>(built.size());
            i = close;
        }
        else if (c == ']' || c == '}')
        {
            error = quoted(source) + ": \"" + std::string(1, c) + "\" has no opening \"" + (c == ']' ? "[" : "{") + "\".";
            return false;
        }
        else
        {
            emit(Op::literal, static_cast<unsigned char>(c));
        }
        // Equality is refused too, because accept is still to be added: at most 255 steps here
        // make 256 in all, which is what the fixed-size States can hold.
        if (built.size() >= static_cast<std::size_t>(maxSteps))
        {
            error = quoted(source) + " is too long a pattern: it makes more than " + std::to_string(maxSteps)
                  + " steps.";
            return false;
        }
    }
    emit(Op::accept);

    // The shortest and longest ways through; every step leads forward, so one pass finds them.
    constexpr int endless = 1 << 30;
    // The starting values lose to any real length in min and max, and a most of -1 marks a step
    // not reached yet.
    std::vector<int> least(built.size(), endless), most(built.size(), -1);
    least[0] = most[0] = 0;
    const auto reach = [&](std::size_t to, int low, int high) {
        least[to] = std::min(least[to], low);
        most[to] = std::max(most[to], high);
    };
    for (std::size_t at = 0; at + 1 < built.size(); ++at)
    {
        if (most[at] < 0)
            continue;
        const int low = least[at], high = most[at];
        switch (built[at].op)
        {
        // Endless is kept as it is rather than counted up, so the sum cannot overflow and the test
        // for it at the end still holds. For "/{ab,c}" accept gets least 2 and most 3.
        case Op::literal:
        case Op::anyOne:
        case Op::oneOf: reach(at + 1, low + 1, high >= endless ? endless : high + 1); break;
        case Op::anyRun:
        case Op::anyParts: reach(at + 1, low, endless); break;
        case Op::fork:
            reach(at + 1, low, high);
            reach(built[at].to, low, high);
            break;
        case Op::jump: reach(built[at].to, low, high); break;
        case Op::accept: break;
        }
    }

    // Each step's closure: itself and every step it leads to without reading a character. Every
    // such move leads forward, so the closures are made from the last step back.
    const int words = static_cast<int>((built.size() + 63) / 64);
    std::vector<std::uint64_t> reachable(built.size() * static_cast<std::size_t>(words), 0);
    for (std::size_t at = built.size(); at-- > 0;)
    {
        std::uint64_t* const own = reachable.data() + at * static_cast<std::size_t>(words);
        own[at >> 6] |= std::uint64_t{1} << (at & 63);
        // The row joined from belongs to a later step and is already complete, so one level of
        // joining gives the full closure.
        const auto join = [&](std::size_t from) {
            const std::uint64_t* const other = reachable.data() + from * static_cast<std::size_t>(words);
            for (int w = 0; w < words; ++w)
                own[w] |= other[w];
        };
        switch (built[at].op)
        {
        case Op::fork:
            join(at + 1);
            join(built[at].to);
            break;
        case Op::jump: join(built[at].to); break;
        case Op::anyRun:
        case Op::anyParts: join(at + 1); break;
        default: break;
        }
    }

    // For each character, the steps that read it; characters read by the same steps share one
    // set of them, so that a pattern keeps a few sets rather than one for every character.
    std::vector<std::uint64_t> reading;
    std::array<std::uint8_t, 256> classes{};
    if (special)
    {
        // consumes looks up character sets in the member, not in builtSets, so the sets must be
        // stored before the table below is made. No refusal can follow from here on.
        steps = built;
        sets = builtSets;
        std::vector<std::uint64_t> readers(static_cast<std::size_t>(words));
        for (unsigned c = 0; c < 256; ++c)
        {
            std::fill(readers.begin(), readers.end(), 0);
            for (std::size_t at = 0; at < built.size(); ++at)
                if (consumes(built[at], static_cast<unsigned char>(c)))
                    readers[at >> 6] |= std::uint64_t{1} << (at & 63);
            // The class is the position of an equal set among those found so far, or a new one at
            // the end. "/a*" gives three: the run alone for most characters, the first step for
            // "/", and both "a" and the run for "a". At most 256 classes can arise, so the number
            // fits a byte.
            std::size_t found = 0;
            const std::size_t known = reading.size() / static_cast<std::size_t>(words);
            while (found < known && !std::equal(readers.begin(), readers.end(), reading.begin() + static_cast<std::ptrdiff_t>(found) * words))
                ++found;
            if (found == known)
                reading.insert(reading.end(), readers.begin(), readers.end());
            classes[c] = static_cast<std::uint8_t>(found);
        }
    }
    else
    {
        reachable.clear();  // a plain pattern is compared as it stands
    }

    text.assign(source.data(), source.size());
    consumers = std::move(reading);
    characterClasses = classes;
    closures = std::move(reachable);
    closureWords = words;
    // Accept is the last step, so its lengths are those of whole addresses.
    shortest = least.back();
    longest = most.back() >= endless ? -1 : most.back();
    steps = std::move(built);
    sets = std::move(builtSets);
    plain = !special;
    return true;
}

// Used by compile to fill the reader sets; matches works from those and does not call it. Steps
// that only lead onward, and accept, read nothing.
bool AddressPattern::consumes(const Step& step, unsigned char c) const
{
    switch (step.op)
    {
    case Op::literal: return c == step.c;
    case Op::anyOne:
    case Op::anyRun: return c != '/';
    case Op::oneOf: return sets[step.set].has(c);
    case Op::anyParts: return true;
    default: return false;
    }
}

bool AddressPattern::matches(std::string_view address) const
{
    Budget unbounded{INT64_MAX};
    return matches(address, unbounded);
}

bool AddressPattern::matches(std::string_view address, Budget& budget) const
{
    // A budget of exactly 0 is not yet spent, so such a match still begins.
    if (steps.empty() || budget.spent())
        return false;
    const auto length = static_cast<std::int64_t>(address.size());
    // An address refused by its length costs nothing from the budget.
    if (length < shortest || (longest >= 0 && length > longest))
        return false;
    if (plain)
    {
        // The charge follows the length in blocks of 64: an address of 130 characters costs 1 + 2
        // = 3.
        budget.left -= 1 + length / 64;
        return address == text;
    }

    const Step* const program = steps.data();
    const int words = closureWords;
    const std::uint64_t* const closure = closures.data();
    const std::uint64_t* const readers = consumers.data();
    // Where a step that reads a character goes on from, with every step reachable from there.
    const auto onward = [program, closure, words](int at) {
        // A run keeps its own closure, which holds both itself and the step after it, so it can
        // read again or go on. Any other reading step is left behind for the next one.
        const bool stays = program[at].op == Op::anyRun || program[at].op == Op::anyParts;
        return closure + static_cast<std::ptrdiff_t>(stays ? at : at + 1) * words;
    };
    if (words == 1)
    {
        // Most patterns: every state in one word.
        std::uint64_t current = closure[0];
        for (const char character : address)
        {
            std::uint64_t next = 0;
            std::int64_t work = 1;
            // Each turn takes the lowest set bit and then clears it. The bits are not zero inside
            // the loop, which __builtin_ctzll requires. The cast to unsigned char keeps bytes from
            // 0x80 up from becoming negative indexes.
            for (std::uint64_t bits = current & readers[characterClasses[static_cast<unsigned char>(character)]]; bits != 0;
                 bits &= bits - 1)
            {
                next |= *onward(__builtin_ctzll(bits));
                ++work;
            }
            budget.left -= work;
            current = next;
            // With no state left, no later character can bring one back, so the rest of the
            // address need not be read.
            if (current == 0 || budget.spent())
                return false;
        }
        // The match counts only if accept is among the states once the whole address is read;
        // reaching it earlier is not enough, since accept reads nothing and drops out at the next
        // character.
        return (current >> (steps.size() - 1)) & 1;
    }

    // The same walk for patterns of 65 to 256 steps, with the state set spread over two to four
    // words.
    States current = {};
    for (int w = 0; w < words; ++w)
        current[w] = closure[w];
    for (const char character : address)
    {
        const std::uint64_t* const reading = readers + static_cast<std::size_t>(characterClasses[static_cast<unsigned char>(character)]) * words;
        States next = {};
        // Work is counted in words here: one pass over the set, then a whole row for each state
        // that reads. With 2 words and 3 such states a character costs 2 + 3 * 2 = 8.
        std::int64_t work = words;
        for (int w = 0; w < words; ++w)
        {
            for (std::uint64_t bits = current[w] & reading[w]; bits != 0; bits &= bits - 1)
            {
                const std::uint64_t* const reach = onward(w * 64 + __builtin_ctzll(bits));
                for (int k = 0; k < words; ++k)
                    next[k] |= reach[k];
                work += words;
            }
        }
        budget.left -= work;
        bool any = false;
        // next replaces current only after every word has been worked through, since the loop
        // above still reads the old states.
        for (int w = 0; w < words; ++w)
        {
            current[w] = next[w];
            any |= next[w] != 0;
        }
        if (!any || budget.spent())
            return false;
    }
    return has(current, static_cast<int>(steps.size()) - 1);
}

} // namespace OSC
