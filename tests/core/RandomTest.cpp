/*
 * Pins down the sequence made by hashing a 32-bit counter. The seed sets the counter and each draw
 * advances it before hashing, so seed 0 starts with counter 1. The generator's state is global, so
 * each test seeds it first.
 */
#include "Random.h"

#include <gtest/gtest.h>

// Values worked out by hand from the hash for the counter values that follow each seed.
TEST(Random, SequenceForAFixedSeed)
{
    setRandomSeed(0);
    const float expected[] = {0.3868134617805481f, 0.6468164324760437f, 0.3714073896408081f,
                              0.7928803563117981f, 0.14352935552597046f, 0.6556482911109924f};
    for (float value : expected)
        EXPECT_FLOAT_EQ(randomFloat(), value);
}

TEST(Random, CounterWrapsAt32Bits)
{
    setRandomSeed(0xFFFFFFFEu);
    EXPECT_FLOAT_EQ(randomFloat(), 0.9500631093978882f);  // counter 0xFFFFFFFF
    EXPECT_FLOAT_EQ(randomFloat(), 0.3591045141220093f);  // counter 0
    EXPECT_FLOAT_EQ(randomFloat(), 0.3868134617805481f);  // counter 1
}

TEST(Random, IntsStayInRange)
{
    setRandomSeed(0xFFFFFFFEu);
    // The floats of the wrap test scaled by 8 and cut down: 7.60 gives 7, 2.87 gives 2 and 3.09
    // gives 3.
    EXPECT_EQ(randomInt(8), 7);
    EXPECT_EQ(randomInt(8), 2);
    EXPECT_EQ(randomInt(8), 3);

    setRandomSeed(12345);
    int seen[30] = {};
    for (int i = 0; i < 30000; ++i)
    {
        const float r = randomFloat();
        ASSERT_GE(r, 0.0f);
        // A float may equal 1, yet randomInt() must stay below its limit.
        ASSERT_LE(r, 1.0f);
        const int k = randomInt(30);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, 30);
        ++seen[k];
    }
    for (int count : seen)
        EXPECT_GT(count, 700);  // about 1000 each
    EXPECT_EQ(randomInt(1), 0);
}
