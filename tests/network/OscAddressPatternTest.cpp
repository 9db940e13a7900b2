// The address pattern matcher, against a table of what the OSC rules say, and against liblo's own
// matcher (lo_pattern_match) wherever liblo follows those rules.

#include "network/OscAddressPattern.h"

#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// One row of the table, run by both MatchTable tests.
struct MatchCase
{
    const char* pattern;
    const char* address;
    bool matches;
    // liblo 0.31 lets "*" and "?" cross a "/" (it matches "/a/*" against "/a/b/c"); where the
    // OSC rules and liblo part, only the rules are checked.
    bool libloAgrees = true;
};

// A row that leaves out the fourth value is checked against liblo too. The rows that set it to
// false are those where "?", "*" or "[!x]" would have to take a "/" to match.
const MatchCase matchCases[] = {
    // Plain addresses: the whole address, no more and no less.
    {"/player", "/player", true},
    {"/player", "/players", false},
    {"/players", "/player", false},
    {"/player", "/player/x", false},
    {"/", "/", true},
    // ?
    {"/a?c", "/abc", true},
    {"/a?c", "/ac", false},
    {"/a?c", "/a/c", false, false},
    // *
    {"/entity*", "/entity", true},
    {"/entity*", "/entity7", true},
    {"/*.b", "/a.b", true},
    {"/*c*", "/abc", true},
    {"/*", "/", true},
    {"/player/*/x", "/player/position/x", true},
    {"/player/*/x", "/player/position/y", false},
    {"/a/*", "/a/b", true},
    {"/a/*", "/a/b/c", false, false},
    {"/x*", "/x/y", false, false},
    {"/**a", "/bba", true},
    // [abc], [a-z], [!abc], "-" first or last
    {"/[abc]", "/b", true},
    {"/[abc]", "/d", false},
    {"/[a-c]", "/b", true},
    {"/[a-c]", "/d", false},
    {"/[!a-c]", "/d", true},
    {"/[!a-c]", "/b", false},
    {"/[a-]", "/-", true},
    {"/[-a]", "/-", true},
    {"/entity[0-7]/x", "/entity3/x", true},
    {"/entity[0-7]/x", "/entity8/x", false},
    {"/a[!x]b", "/a/b", false, false},
    // {foo,bar}
    {"/{foo,bar}", "/foo", true},
    {"/{foo,bar}", "/bar", true},
    {"/{foo,bar}", "/baz", false},
    {"/{foo,bar}bar", "/foobar", true},
    {"/{foo,bar}bar", "/foo", false},
    {"/{collision,highScore}", "/highScore", true},
    // "//": any number of whole parts, none included
    {"//c", "/c", true},
    {"//c", "/a/c", true},
    {"//c", "/a/b/c", true},
    {"//c", "/a/bc", false},
    {"/a//d", "/a/d", true},
    {"/a//d", "/a/b/c/d", true},
    {"/a//d", "/b/d", false},
    {"//position/x", "/entity3/position/x", true},
    {"//position/x", "/entity3/velocity/x", false},
};

class MatchTable : public ::testing::TestWithParam<MatchCase>
{
};

// The pattern must compile first, so a row with a malformed pattern fails here with the compiler's
// own message rather than as a wrong match.
TEST_P(MatchTable, MatchesAsTheRulesSay)
{
    const auto& c = GetParam();
    OSC::AddressPattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile(c.pattern, error)) << error;
    EXPECT_EQ(pattern.matches(c.address), c.matches) << c.pattern << " against " << c.address;
}

// Checks the table itself as much as the matcher: an expectation that liblo contradicts shows up
// here, without any use of OSC::AddressPattern.
TEST_P(MatchTable, AgreesWithLiblo)
{
    const auto& c = GetParam();
    if (!c.libloAgrees)
        GTEST_SKIP() << "liblo lets wildcards cross \"/\" here";
    // liblo takes the address first and the pattern second, and answers nonzero for a match.
    EXPECT_EQ(lo_pattern_match(c.address, c.pattern) != 0, c.matches) << c.pattern << " against " << c.address;
}

INSTANTIATE_TEST_SUITE_P(Patterns, MatchTable, ::testing::ValuesIn(matchCases));

struct MalformedCase
{
    const char* pattern;
    const char* messagePart; // some words the message for the user holds
};

// Each pattern breaks one rule. The expected words are only a fragment of the message, so the rest
// of its wording may change freely.
const MalformedCase malformedCases[] = {
    {"", "empty"},
    {"player", "does not begin with \"/\""},
    {"/[ab", "no closing \"]\""},
    {"/{a,b", "no closing \"}\""},
    {"/a]", "no opening \"[\""},
    {"/a}", "no opening \"{\""},
    {"/[]", "lists no characters"},
    {"/[!]", "lists no characters"},
    {"/[c-a]", "runs backwards"},
    {"/[a/b]", "cannot stand between"},
    {"/{a/b,c}", "cannot stand between"},
    {"/{a,{b}}", "cannot stand between"},
    {"/a//", "must be followed by a part"},
    {"///a", "must be followed by a part"},
};

class MalformedTable : public ::testing::TestWithParam<MalformedCase>
{
};

// A good pattern is compiled first so that the refused one has something to spoil: both the text
// and the matching must still be those of "/player" afterwards.
TEST_P(MalformedTable, IsRefusedWithAMessageAndTheOldPatternKept)
{
    const auto& c = GetParam();
    OSC::AddressPattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile("/player", error));
    EXPECT_FALSE(pattern.compile(c.pattern, error));
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
    EXPECT_EQ(pattern.getText(), "/player");
    EXPECT_TRUE(pattern.matches("/player"));
}

INSTANTIATE_TEST_SUITE_P(Patterns, MalformedTable, ::testing::ValuesIn(malformedCases));

// The empty address is tried as well, so that a fresh object is not mistaken for a pattern that
// matches empty text.
TEST(AddressPattern, MatchesNothingUntilCompiled)
{
    OSC::AddressPattern pattern;
    EXPECT_FALSE(pattern.matches("/"));
    EXPECT_FALSE(pattern.matches(""));
}

// The pattern is 302 characters long and otherwise well formed, so length is the only ground for
// refusing it.
TEST(AddressPattern, TooLongAPatternIsRefused)
{
    OSC::AddressPattern pattern;
    std::string error;
    EXPECT_FALSE(pattern.compile("/" + std::string(300, 'a') + "*", error));
    EXPECT_NE(error.find("too long"), std::string::npos);
}

TEST(AddressPattern, ManyStarsOnALongAddressStayLinear)
{
    // A backtracking matcher would take ages over this; the automaton reads the address once.
    OSC::AddressPattern pattern;
    std::string error;
    // Without the final "b" the first address fails, which a backtracking matcher learns only
    // after trying every way to share the run of "a" among the stars.
    ASSERT_TRUE(pattern.compile("/*a*a*a*a*a*a*a*a*b", error));
    EXPECT_FALSE(pattern.matches("/" + std::string(60000, 'a')));
    EXPECT_TRUE(pattern.matches("/" + std::string(60000, 'a') + "b"));
}
} // namespace

namespace
{
TEST(AddressPattern, ABudgetStopsACostlyMatchAndSaysSo)
{
    OSC::AddressPattern pattern;
    std::string error;
    std::string stars = "/";
    for (int i = 0; i < 120; ++i)
        stars += "*a";
    ASSERT_TRUE(pattern.compile(stars, error)) << error;
    const std::string address = "/" + std::string(60000, 'a');

    // Without a budget this address would match, as it has far more than 120 "a"; the false result
    // therefore comes from the budget running out, and spent() is how a caller tells that from a
    // plain mismatch.
    OSC::AddressPattern::Budget small{100000};
    EXPECT_FALSE(pattern.matches(address, small));
    EXPECT_TRUE(small.spent());

    // The same pattern on a short address costs little, and a spent budget matches nothing more.
    OSC::AddressPattern::Budget enough{100000};
    EXPECT_TRUE(pattern.matches("/" + std::string(120, 'a'), enough));
    EXPECT_FALSE(enough.spent());
    // The same address matched a moment ago with the other budget. A budget keeps its state
    // between calls, so one can cap the cost of several matches together.
    EXPECT_FALSE(pattern.matches("/" + std::string(120, 'a'), small));
}

// The untouched budget proves that the lengths a pattern can match are compared before any
// matching work is done.
TEST(AddressPattern, AnAddressNoLengthOfThePatternFitsIsTurnedDownUnread)
{
    struct Case
    {
        const char* pattern;
        std::size_t addressLength;
    };
    // "/player/position/?" fits 18 characters only and "/{a,bcd}/x" 4 to 6, so 60000 and 9 are too
    // long. "/[a-z]" needs 2 and "//x" at least 2, as "/x", so an address of 1 is too short.
    const Case cases[] = {{"/player/position/?", 60000}, {"/{a,bcd}/x", 9}, {"/[a-z]", 1}, {"//x", 1}};
    for (const auto& c : cases)
    {
        OSC::AddressPattern pattern;
        std::string error;
        ASSERT_TRUE(pattern.compile(c.pattern, error)) << error;
        OSC::AddressPattern::Budget budget{1000};
        // The length counts the leading "/", hence the minus one; a length of 1 gives just "/".
        EXPECT_FALSE(pattern.matches("/" + std::string(c.addressLength - 1, 'x'), budget)) << c.pattern;
        EXPECT_EQ(budget.left, 1000) << c.pattern;
    }
}

TEST(AddressPattern, AnErrorQuotesOnlyTheHeadOfALongPattern)
{
    const std::string tooLong = "/" + std::string(65000, 'a');
    // An unclosed bracket, a missing leading "/" and sheer length: whichever rule refuses the
    // text, the message must stay short. The "x" in front still leaves "/aaaa" within the quoted
    // head.
    for (const auto& text : {tooLong + "[", "x" + tooLong, tooLong})
    {
        OSC::AddressPattern pattern;
        std::string error;
        EXPECT_FALSE(pattern.compile(text, error));
        EXPECT_LT(error.size(), 160u) << error.substr(0, 200);
        EXPECT_NE(error.find("/aaaa"), std::string::npos) << error.substr(0, 200);
    }
}
} // namespace
