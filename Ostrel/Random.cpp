/*
 * Integer and float draws step one shared counter, so both consume the same sequence.
 */
#include "Random.h"

#include <ctime>

namespace
{
struct Counter
{
    uint32_t n = static_cast<uint32_t>(std::time(nullptr));
};

Counter& counter()
{
    static Counter instance;
    return instance;
}
}

float randomFloat()
{
    // Unsigned arithmetic wraps exactly as the 32-bit hash needs.
    const uint32_t n = ++counter().n;
    const uint32_t m = n ^ (n << 13);
    const uint32_t h = (m * (m * m * 15731u + 789221u) - 771171059u) & 0x7FFFFFFFu;
    // An h of 2^30 gives 0.5.
    return ((1.0f - static_cast<float>(h) * (1.0f / 1073741824.0f)) + 1.0f) * 0.5f;
}

int randomInt(int k)
{
    const float r = randomFloat();
    // A draw of 1 stays below k: for 6, 5.9999 truncates to 5.
    return static_cast<int>(r * (k - 0.0001));
}

void setRandomSeed(uint32_t seed)
{
    // The next draw increments first, hashing seed + 1.
    counter().n = seed;
}
