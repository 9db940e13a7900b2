// The last value of every address a listen box saw, on bytes made by liblo: bundles opened by
// each message's own address, the newest value winning, damaged packets kept as far as they read,
// the bound on addresses and on long messages counted, and a snapshot taken while the writer runs.
#include "forwarding/engine/AddressState.h"
#include "LibloPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // The text is built from the encoded pointer and length, not from a C string, because an OSC
    // message holds zero bytes as padding: "/a" with one float is twelve bytes, "/a" and two
    // zeros, ",f" and two zeros, then the value.
    std::string floatMessage (const std::string& address, float value)
    {
        auto* message = lo_message_new();
        lo_message_add_float (message, value);
        const auto encoded = LibloPeer::serialise (message, address.c_str());
        lo_message_free (message);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    }

    std::string stringMessage (const std::string& address, const std::string& text)
    {
        auto* message = lo_message_new();
        lo_message_add_string (message, text.c_str());
        const auto encoded = LibloPeer::serialise (message, address.c_str());
        lo_message_free (message);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    }

    /** A bundle of float messages, one nested bundle inside holding the last of them. */
    std::string nestedBundle (const std::vector<std::pair<std::string, float>>& values)
    {
        // The time tag { 0, 1 } is OSC's mark for "immediately".
        auto* outer = lo_bundle_new ({ 0, 1 });
        auto* inner = lo_bundle_new ({ 0, 1 });
        for (size_t i = 0; i < values.size(); ++i)
        {
            auto* message = lo_message_new();
            lo_message_add_float (message, values[i].second);
            lo_bundle_add_message (i + 1 == values.size() ? inner : outer, values[i].first.c_str(), message);
        }
        // Added after the messages, so the nested bundle is the last element of the encoded bytes;
        // the damaged-bundle case relies on that place.
        lo_bundle_add_bundle (outer, inner);
        const auto encoded = LibloPeer::serialise (outer);
        // Frees the nested bundle and the messages too, so they have no lo_message_free of their
        // own here.
        lo_bundle_free_recursive (outer);
        return std::string (encoded.data(), static_cast<size_t> (encoded.length()));
    }

    void take (AddressState& state, const std::string& bytes) { state.take (bytes.data(), static_cast<int> (bytes.size())); }

    std::vector<AddressState::Entry> entries (std::initializer_list<std::string> messages)
    {
        std::vector<AddressState::Entry> result;
        // c_str() cuts the text at the first zero byte, which is where an OSC address ends.
        for (const auto& message : messages)
            result.push_back ({ std::string (message.c_str()), message });
        return result;
    }
}

TEST (AddressState, KeepsTheNewestMessageOfEachAddressInBundlesByItsOwnAddressInTheOrderAddressesCame)
{
    AddressState state;
    take (state, floatMessage ("/player/position/x", 0.25f));
    take (state, nestedBundle ({ { "/entity0/position/x", 0.5f }, { "/player/position/x", 0.75f }, { "/entity0/colour/r", 1.0f } }));
    take (state, stringMessage ("/highScore", "AAA"));
    take (state, floatMessage ("/entity0/position/x", 0.125f));

    // /player/position/x came first and keeps the first place when 0.75 replaces 0.25.
    // /entity0/position/x, first seen in the bundle, keeps the second when 0.125 arrives last.
    EXPECT_EQ (state.snapshot(), entries ({ floatMessage ("/player/position/x", 0.75f), floatMessage ("/entity0/position/x", 0.125f),
                                            floatMessage ("/entity0/colour/r", 1.0f), stringMessage ("/highScore", "AAA") }));
    EXPECT_EQ (state.size(), 4);
}

TEST (AddressState, WhatDoesNotReadAsOscIsLeftOutAndADamagedBundleKeepsWhatCameWhole)
{
    const auto whole = floatMessage ("/a", 1.0f);
    auto bundle = nestedBundle ({ { "/first", 1.0f }, { "/second", 2.0f }, { "/nested", 3.0f } });
    // The last element (the nested bundle) claims more bytes than are left.
    const auto nestedAt = bundle.find ("#bundle", 8) - 4;
    // The search starts at 8 to step past the outer bundle's own mark. The four bytes before the
    // inner mark are its big-endian size, so 0x7f in the first of them claims some two thousand
    // million bytes while the number stays positive.
    bundle[nestedAt] = 0x7f;

    struct Case
    {
        const char* what;
        std::string bytes;
        std::vector<std::string> addresses;
    };
    // Literals with zeros inside are given their length, or std::string would stop at the first
    // zero. Each of these rows but the last must leave the state empty.
    const std::vector<Case> cases {
        { "empty", {}, {} },
        { "not a multiple of four", whole.substr (0, whole.size() - 1), {} },
        { "no leading slash", std::string ("abc\0,f\0\0\0\0\0\0", 12), {} },
        { "an address without its zero", std::string ("/abc"), {} },
        { "a bundle mark without a time tag", std::string ("#bundle\0", 8), {} },
        { "a damaged bundle", bundle, { "/first", "/second" } },
    };
    for (const auto& c : cases)
    {
        AddressState state;
        take (state, c.bytes);
        std::vector<std::string> addresses;
        for (const auto& entry : state.snapshot())
            addresses.push_back (entry.address);
        EXPECT_EQ (addresses, c.addresses) << c.what;
    }
}

TEST (AddressState, ANewAddressPastTheBoundIsCountedAndTheKnownOnesStillChange)
{
    AddressState state;
    for (int i = 0; i < AddressState::maxAddresses + 10; ++i)
        take (state, floatMessage ("/entity" + std::to_string (i) + "/position/x", 0.0f));
    EXPECT_EQ (state.size(), AddressState::maxAddresses);
    EXPECT_EQ (state.getRefusedFull(), 10u);

    take (state, floatMessage ("/entity7/position/x", 0.5f));
    // This address was among the ten refused in the loop and is refused again, so the count goes
    // from 10 to 11: it counts refused messages, not distinct addresses.
    take (state, floatMessage ("/entity" + std::to_string (AddressState::maxAddresses + 3) + "/position/x", 0.5f));
    const auto held = state.snapshot();
    ASSERT_EQ (static_cast<int> (held.size()), AddressState::maxAddresses);
    EXPECT_EQ (held[7].message, floatMessage ("/entity7/position/x", 0.5f));
    EXPECT_EQ (state.getRefusedFull(), 11u);

    // The table is full here, so the message after it also shows that clearing makes room for new
    // addresses.
    state.clear();
    EXPECT_EQ (state.size(), 0);
    take (state, floatMessage ("/after", 1.0f));
    EXPECT_EQ (state.snapshot(), entries ({ floatMessage ("/after", 1.0f) }));
}

TEST (AddressState, LongMessagesAreKeptUntilTheirRoomIsSpentAndThenTheAddressKeepsItsLastWholeValue)
{
    AddressState state;
    const auto shortOne = stringMessage ("/text", "short");
    const auto longOne = stringMessage ("/text", std::string (1000, 'x'));
    take (state, shortOne);
    take (state, longOne);
    EXPECT_EQ (state.snapshot(), entries ({ longOne }));
    take (state, shortOne);
    EXPECT_EQ (state.snapshot(), entries ({ shortOne }));

    // Messages of 30 kB each, until the overflow room cannot take another.
    const std::string huge (30000, 'y');
    // Starts at one because /text is already held.
    int kept = 1;
    for (int i = 0; i < 40; ++i)
    {
        take (state, stringMessage ("/huge" + std::to_string (i), huge));
        if (state.getRefusedLong() == 0)
            ++kept;
    }
    EXPECT_EQ (state.size(), kept);
    // /text holds its short value again, yet the room its long one took stays taken, so it is
    // subtracted first. With the address, type tag and padding a huge message is 8 + 4 + 30004 =
    // 30016 bytes, the same for /huge0 and /huge39, so whole division gives how many fit.
    EXPECT_EQ (static_cast<std::size_t> (kept - 1), (AddressState::overflowBytes - longOne.size()) / stringMessage ("/huge0", huge).size());
    EXPECT_GT (state.getRefusedLong(), 0u);

    // The long message that came first keeps its room: a longer one past the bound leaves it.
    const auto refusedBefore = state.getRefusedLong();
    take (state, stringMessage ("/huge0", huge + huge));
    EXPECT_EQ (state.getRefusedLong(), refusedBefore + 1);
    // Index 1, as /text came first. Comparing inside EXPECT_TRUE keeps a failure from printing
    // both 30 kB texts.
    EXPECT_TRUE (state.snapshot()[1].message == stringMessage ("/huge0", huge));
    // A short message for a new address still fits.
    take (state, floatMessage ("/small", 1.0f));
    EXPECT_EQ (state.size(), kept + 1);
}

TEST (AddressState, ASnapshotTakenWhileTheWriterRunsHoldsOnlyWholeMessages)
{
    AddressState state;
    std::vector<std::string> values;
    // Eight addresses with eight values each. A snapshot that mixed the bytes of two values would,
    // in general, match none of the 64 messages.
    for (int i = 0; i < 64; ++i)
        values.push_back (floatMessage ("/entity" + std::to_string (i % 8) + "/position/x", static_cast<float> (i)));
    std::atomic<bool> stop { false };
    std::atomic<int> written { 0 };
    std::thread writer ([&]
    {
        for (size_t i = 0; ! stop.load(); i = (i + 1) % values.size())
        {
            take (state, values[i]);
            ++written;
        }
    });
    // Waits until each of the eight addresses is there, so that the rounds below do not pass by
    // looking at an empty state.
    while (state.size() < 8)
        std::this_thread::yield();
    const int writtenBefore = written.load();
    // Goes on for at least 200 rounds and until the writer has taken 1000 more messages, so on a
    // machine that seldom runs the writer the snapshots still overlap with real writes.
    for (int round = 0; round < 200 || written.load() < writtenBefore + 1000; ++round)
        for (const auto& entry : state.snapshot())
            ASSERT_NE (std::find (values.begin(), values.end(), entry.message), values.end());
    stop = true;
    writer.join();
    EXPECT_EQ (state.size(), 8);
}
