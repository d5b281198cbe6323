#include "maths/ThreadRandom.h"

#include <gtest/gtest.h>

#include <random>

using namespace cx;

TEST(ThreadRandom, SeedingWords)
{
    struct Case
    {
        uint32_t seed;
        uint32_t words[3];
    };
    const Case cases[] = {
        {1, {1, 1812433254u, 947850483u}},
        {0, {0, 1, 1812433255u}},
    };
    for (const auto& c : cases) {
        TThreadRandom r(c.seed);
        r.Seed(c.seed);
        EXPECT_EQ(r.StateIndex, 624);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.MT[i], c.words[i]) << "seed " << c.seed << " word " << i;
    }
    TThreadRandom one(1);
    one.Seed(1);
    EXPECT_EQ(one.MT[3], 1449241958u);
    // a seed with the top bit set makes negative products, whose remainders
    // keep their sign (stored as two's complement)
    TThreadRandom r(0);
    r.Seed(0x80000001u);
    for (int i = 1; i < 624; ++i) {
        const uint32_t x = r.MT[i - 1];
        const int64_t p = int64_t(int32_t(x ^ (x >> 30))) * 1812433253LL + i;
        const int64_t rem = p % 2147483647LL;
        ASSERT_EQ(int32_t(r.MT[i]), rem) << i;
        ASSERT_GT(rem, -2147483647LL);
        ASSERT_LT(rem, 2147483647LL);
    }
    bool negativeSeen = false;
    for (uint32_t w : r.MT)
        negativeSeen |= int32_t(w) < 0;
    EXPECT_TRUE(negativeSeen);
}

TEST(ThreadRandom, FirstOutputsAndDifferenceFromReference)
{
    TThreadRandom r(1);
    EXPECT_EQ(r.StateIndex, 625);
    EXPECT_EQ(r.NextUInt32(), 1141629106u);
    EXPECT_EQ(r.NextUInt32(), 2037479637u);
    EXPECT_EQ(r.NextUInt32(), 1800711802u);
    // seeded once: the seed is complemented and never used again
    EXPECT_EQ(r.SeedValue, ~1u);
    EXPECT_EQ(r.LastSeed, ~1u);

    // the generation and tempering are the reference ones: fed the reference
    // state, the same recurrence gives the reference outputs
    std::mt19937 ref(5489u);
    TThreadRandom mine(5489u);
    mine.NextUInt32(); // seeds with its own rule
    mine.MT[0] = 5489u;
    for (int i = 1; i < 624; ++i)
        mine.MT[i] = 1812433253u * (mine.MT[i - 1] ^ (mine.MT[i - 1] >> 30)) + uint32_t(i);
    mine.StateIndex = 624;
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(mine.NextUInt32(), ref()) << i; // crosses two regenerations
}

TEST(ThreadRandom, SameSeedSameSequenceAcrossRegenerations)
{
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        TThreadRandom a(seed), b(seed);
        for (int i = 0; i < 1500; ++i)
            ASSERT_EQ(a.NextUInt32(), b.NextUInt32()) << "seed " << seed << " draw " << i;
    }
    TThreadRandom a(1), b(2);
    EXPECT_NE(a.NextUInt32(), b.NextUInt32());
}

TEST(ThreadRandom, FloatAndIntegerDraws)
{
    // float: the output in single precision times 2^-32
    TThreadRandom r(1);
    TThreadRandom check(1);
    for (int i = 0; i < 1000; ++i) {
        const uint32_t u = check.NextUInt32();
        const float f = r.NextFloat();
        ASSERT_EQ(f, float(u) * 0x1p-32f);
        ASSERT_GE(f, 0.0f);
        ASSERT_LE(f, 1.0f);
    }
    // outputs of 2^32 - 128 and above round to exactly 1.0
    EXPECT_EQ(float(0xFFFFFF80u) * 0x1p-32f, 1.0f);
    EXPECT_LT(float(0xFFFFFF7Fu) * 0x1p-32f, 1.0f);

    // integers: (output x |n|) >> 32
    for (int32_t n : {0, 1, 5, -5, 1000, INT32_MAX, INT32_MIN}) {
        TThreadRandom a(77), b(77);
        const uint64_t m = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
        for (int i = 0; i < 200; ++i) {
            const int32_t v = a.NextInt(n);
            ASSERT_EQ(uint64_t(v), (uint64_t(b.NextUInt32()) * m) >> 32) << n;
            if (n == 0)
                ASSERT_EQ(v, 0);
            else
                ASSERT_TRUE(v >= 0 && uint64_t(v) < m) << n;
        }
    }
    TThreadRandom p(9), q(9);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(p.NextInt(-5), q.NextInt(5));
}
