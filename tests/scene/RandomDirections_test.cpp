#include "maths/RandomDirections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace cx;

TEST(RandomDirections, CosineDirectionEdgeCases)
{
    TThreadRandom random(1);
    TVec3 d;
    // no spread: the normalised normal
    RandomCosineDirection(d, TVec3{0, 0, 2}, 0.0f, random);
    EXPECT_FLOAT_EQ(d.x, 0);
    EXPECT_FLOAT_EQ(d.y, 0);
    EXPECT_FLOAT_EQ(d.z, 1);
    // a zero normal gives the zero vector in all four lanes
    RandomCosineDirection(d, TVec3{}, 1.0f, random);
    EXPECT_EQ(d, TVec3{});
    // a spread above 1 (a glossiness from a file) still gives unit directions
    for (int i = 0; i < 1000; ++i) {
        RandomCosineDirection(d, TVec3{0, 1, 0}, 3.0f, random);
        ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
        ASSERT_NEAR(Length(d), 1.0f, 1e-5f);
    }
}

// cos^2 of the angle to the normal is uniform on [1 - k, 1] and the azimuth is
// uniform, for normals along every axis (the basis changes there) and oblique.
TEST(RandomDirections, CosineDirectionDistribution)
{
    const TVec3 normals[] = {{1, 0, 0},
                             {-1, 0, 0},
                             {0, 1, 0},
                             {0, -1, 0},
                             {0, 0, 1},
                             {0, 0, -1},
                             Normalize(TVec3{0.3f, -0.5f, 0.8f})};
    for (float k : {1.0f, 0.5f, 0.01f}) {
        for (const TVec3& n : normals) {
            TThreadRandom random(12345);
            const int count = 20000;
            std::vector<double> c2;
            c2.reserve(count);
            double meanCos = 0;
            for (int i = 0; i < count; ++i) {
                TVec3 d;
                RandomCosineDirection(d, n, k, random);
                ASSERT_NEAR(Length(d), 1.0f, 1e-5f);
                const double c = Dot(d, n);
                ASSERT_GE(c, -1e-6);
                c2.push_back(c * c);
                meanCos += c;
            }
            std::sort(c2.begin(), c2.end());
            // largest distance to the uniform distribution (Kolmogorov-Smirnov)
            double ks = 0;
            for (int i = 0; i < count; ++i) {
                const double cdf = (c2[size_t(i)] - (1.0 - k)) / k;
                ks = std::max(ks, std::fabs(cdf - double(i + 1) / count));
            }
            EXPECT_LT(ks, 1.63 / std::sqrt(double(count)) + 1e-3) << "k=" << k;
            if (k == 1.0f) {
                EXPECT_NEAR(meanCos / count, 2.0 / 3.0, 0.01);
            }
        }
    }
}

// The axes of a drawn direction come from a small per-thread store of recent
// normals: whatever the order of normals, they are the formula's to the bit.
TEST(RandomDirections, BasisOfRecentNormalsIsTheFormulas)
{
    auto formula = [](const TVec3& n, TVec3& u, TVec3& v) {
        TVec3 w{n.x, n.y, n.z, 0};
        const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
        if (ay >= ax && az >= ax)
            w.x = 1;
        else if (ax >= ay && az >= ay)
            w.y = 1;
        else
            w.z = 1;
        u = Normalize(Cross(w, n));
        v = Normalize(Cross(u, n));
    };
    auto same = [](const TVec3& a, const TVec3& b) { return std::memcmp(&a, &b, sizeof(TVec3)) == 0; };
    TThreadRandom random(99);
    std::vector<TVec3> normals = {TVec3{0, 1, 0, 0}, TVec3{0, -1, 0, 0}, TVec3{-0.0f, 1, 0, 0},
                                  TVec3{0, 0, 0, 0}, TVec3{1, 0, 0, 0},  TVec3{0, 0, -1, 0}};
    for (int i = 0; i < 40; ++i)
        normals.push_back(Normalize(
            TVec3{random.NextFloat() - 0.5f, random.NextFloat() - 0.5f, random.NextFloat() - 0.5f, 0}));
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < normals.size(); ++i) {
            // repeats, neighbours and far-apart normals in turn
            const TVec3& n = normals[(i * (round + 1) * 7) % normals.size()];
            TVec3 u, v, eu, ev;
            BasisAbout(n, u, v);
            formula(n, eu, ev);
            ASSERT_TRUE(same(u, eu) && same(v, ev)) << round << " " << i;
        }
}
