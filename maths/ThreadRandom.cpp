/*
 * Seeding, regeneration and per-thread seed derivation for TThreadRandom. Seed fills the state
 * with a signed remainder, so the words differ from the reference generator's. Refill reseeds when
 * NextUInt32 has marked the state unseeded, then regenerates all words.
 */
#include "maths/ThreadRandom.h"

namespace cx {

uint64_t SplitMix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint32_t ThreadSeed(uint32_t baseSeed, int32_t index)
{
    // the thread index mixed, folded into the base seed: generators made
    // within one millisecond still differ
    const uint64_t z = SplitMix64(uint64_t(uint32_t(index)));
    // Both halves of the mixed index are folded into the base seed, so neighbouring indices give
    // unrelated seeds.
    return baseSeed ^ uint32_t(z) ^ uint32_t(z >> 32);
}

void TThreadRandom::Seed(uint32_t seed)
{
    MT[0] = seed;
    for (int i = 1; i < StateSize; ++i) {
        const uint32_t x = MT[i - 1];
        // The step is done in signed arithmetic, and the remainder modulo 2^31 − 1 keeps the sign
        // of p.
        const int32_t y = int32_t(x ^ (x >> 30));
        const int64_t p = int64_t(y) * 1812433253LL + i;
        // signed remainder: takes the sign of p
        MT[i] = uint32_t(int32_t(p % 2147483647LL));
    }
    StateIndex = StateSize;
}

void TThreadRandom::Refill()
{
    // 625 means unseeded. After seeding, SeedValue is complemented and copied to LastSeed; the two
    // then match, so NextUInt32 does not reseed again.
    if (StateIndex == StateSize + 1) {
        Seed(SeedValue);
        SeedValue = ~SeedValue;
        LastSeed = SeedValue;
    }
    constexpr int N = StateSize, M = 397;
    constexpr uint32_t Upper = 0x80000000u, Lower = 0x7FFFFFFFu, MatrixA = 0x9908B0DFu;
    auto twist = [](uint32_t a, uint32_t b, uint32_t c) {
        const uint32_t y = (a & Upper) | (b & Lower);
        return c ^ (y >> 1) ^ ((y & 1u) ? MatrixA : 0u);
    };
    int k = 0;
    // The twist runs in three parts so that MT[k + M] wraps to the front of the array without a
    // modulo. The last word pairs with MT[0].
    for (; k < N - M; ++k)
        MT[k] = twist(MT[k], MT[k + 1], MT[k + M]);
    for (; k < N - 1; ++k)
        MT[k] = twist(MT[k], MT[k + 1], MT[k + (M - N)]);
    MT[N - 1] = twist(MT[N - 1], MT[0], MT[M - 1]);
    StateIndex = 0;
}

} // namespace cx
