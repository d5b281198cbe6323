// Per-thread random numbers: MT19937 generation and tempering with the
// renderer's own seeding, so sequences differ from the reference generator's
// for the same seed. A generator belongs to one thread; it takes no lock.
#pragma once

#include <array>
#include <cstdint>

namespace cx {

// Aligned to a cache line: the generators of the draw threads are made one
// after the other, and each writes its position at every draw; sharing a
// line with a neighbour's state would make the two threads wait on it.
class alignas(64) TThreadRandom
{
  public:
    static constexpr int StateSize = 624;

    // Nothing is computed yet: the first draw seeds the state.
    explicit TThreadRandom(uint32_t seed) : SeedValue(seed) {}

    // Fills the state from the seed and marks it used up (StateIndex 624).
    void Seed(uint32_t seed);

    // The next tempered 32-bit output.
    uint32_t NextUInt32()
    {
        if (SeedValue != LastSeed) StateIndex = StateSize + 1;
        if (StateIndex >= StateSize) Refill();
        uint32_t y = MT[StateIndex++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return y;
    }

    // The next output rounded to single precision times 2^-32: in [0, 1], and
    // exactly 1.0 for outputs of 2^32 - 128 and above. Use NextInt for indices.
    float NextFloat() { return float(NextUInt32()) * 0x1p-32f; }

    // (output x |n|) >> 32 in 64 bits: in [0, |n|), 0 for n = 0.
    int32_t NextInt(int32_t n)
    {
        const uint64_t m = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
        return int32_t((uint64_t(NextUInt32()) * m) >> 32);
    }

    std::array<uint32_t, StateSize> MT{};
    // next word to temper; 624: used up; 625: not seeded yet
    int32_t StateIndex = StateSize + 1;
    // the constructor's seed, complemented once the state has been seeded
    uint32_t SeedValue;
    // SeedValue right after the last seeding
    uint32_t LastSeed = 0;

  private:
    // Seeds when due, then regenerates all 624 words.
    void Refill();
};

// The splitmix64 step: every bit of x spread over the result (seeds drawn
// from counters and clocks).
uint64_t SplitMix64(uint64_t x);
// The seed of draw thread `index` for a base seed: distinct per thread.
uint32_t ThreadSeed(uint32_t baseSeed, int32_t index);

} // namespace cx
