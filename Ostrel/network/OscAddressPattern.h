#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OSC
{

// An OSC address pattern, compiled once and then matched against addresses without allocating.
//
// The OSC 1.0 rules, part by part between the slashes, so that no wildcard ever crosses a "/":
//   ?         any one character
//   *         any run of characters, the empty one included
//   [abc]     one of the characters listed; [a-z] a range; [!abc] any character but these
//             (a "-" first or last in the brackets is itself)
//   {foo,bar} one of the strings listed
// and OSC 1.1's "//", which stands for any number of whole parts, none included: "//x" matches
// "/x", "/a/x" and "/a/b/x". Everything else stands for itself, and the whole address must match.
//
// The pattern is compiled to a small automaton that is run over the address once, so even a
// pattern full of "*" costs time in proportion to the address, never more, whatever arrives; an
// address shorter or longer than any the pattern can match is turned down without being read.
class AddressPattern
{
public:
    // A compiled pattern may hold at most this many steps, and its text at most maxLength
    // characters; a longer one is refused.
    static constexpr int maxSteps = 256;
    static constexpr int maxLength = 1024;

    // The work matches may still do, in steps of the automaton: one for each state it keeps for
    // each character it reads. A caller gives one budget to all the matches one packet needs, so
    // that no packet can cost more than the budget, whatever its addresses and the patterns.
    struct Budget
    {
        std::int64_t left;
        bool spent() const { return left < 0; }
    };

    // Matches nothing until compiled.
    AddressPattern() = default;

    // Compiles text. Returns false with a message for the user ("[a-z has no closing \"]\"")
    // when it is not a pattern, and then leaves the pattern as it was.
    bool compile(std::string_view text, std::string& error);

    // Whether address matches the whole pattern. Allocates nothing.
    bool matches(std::string_view address) const;
    // The same, taking the work it does from budget; once the budget is spent it stops and
    // answers false, and budget.spent() says so.
    bool matches(std::string_view address, Budget& budget) const;

    // How a message for the user quotes a pattern or an address: whole when short, else its head.
    static std::string quote(std::string_view text);

    const std::string& getText() const { return text; }
    bool isCompiled() const { return !steps.empty(); }

private:
    enum class Op : std::uint8_t
    {
        literal,   // consumes the character c
        anyOne,    // consumes one character other than "/"
        oneOf,     // consumes one character of the set, which never holds "/"
        anyRun,    // consumes any characters other than "/" and stays; or goes on without
        anyParts,  // consumes any characters at all and stays; or goes on without
        fork,      // goes on to both next and to
        jump,      // goes on to to
        accept
    };

    struct Step
    {
        Op op = Op::accept;
        unsigned char c = 0;
        std::uint16_t set = 0; // index into sets for oneOf
        std::uint16_t to = 0;  // for fork and jump
    };

    struct CharSet
    {
        std::uint64_t bits[4] = {};
        bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
        void add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
    };

    bool consumes(const Step& step, unsigned char c) const;

    std::string text;
    std::vector<Step> steps;
    std::vector<CharSet> sets;
    // For each step, the steps it reaches without reading a character, itself included:
    // closureWords words of bits each.
    std::vector<std::uint64_t> closures;
    // The steps that read a character, in the same words, for each class of characters, and
    // each character's class.
    std::vector<std::uint64_t> consumers;
    std::array<std::uint8_t, 256> characterClasses{};
    int closureWords = 0;
    // A pattern without any special character is compared as it stands.
    bool plain = false;
    // The lengths of the addresses it can match; longest is -1 when there is no end to them.
    int shortest = 0;
    int longest = -1;
};

} // namespace OSC
