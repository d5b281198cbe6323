// Development of one pixel from its sum and sample count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "control/PassValue.h"
#include "render/Renderer.h"
#include "render/TraceMath.h"
#include "scene/Global.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

uint32_t Px(int r, int g, int b, int a)
{
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

TDevelopParams Defaults()
{
    return TDevelopParams{};
}

// Development values given by hand: s, b, k and e of the saturation,
// brightness, contrast and exposure steps.
TDevelopParams WithSteps(int32_t saturation, int32_t brightness, float contrast, float exposure)
{
    TDevelopParams p;
    p.saturation = saturation;
    p.brightness = brightness;
    p.contrast = contrast;
    p.exposure = exposure;
    return p;
}

// The settings-to-values step against values worked out by hand from the
// formulas: s := nearest(Saturation x 256 + 256); b := Brightness x 256 + 256
// truncated; k := cos(min(Contrast x 100, 99) x pi / 200), inverted when
// Contrast > 0; e := Exposure x 512, or x 255 below 0; 1 / Gamma.
TEST(DevelopPixel, SettingsGiveTheStepValues)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    const test_support::TProcessStateScope processState{doc};
    struct Case
    {
        const char* name;
        float gamma, intensityMult, saturation, brightness, contrast, exposure;
        bool performance;
        TDevelopParams expected;
    };
    auto expect = [](float invGamma, float mult, bool perf, int32_t s, int32_t b, float k, float e) {
        TDevelopParams p = WithSteps(s, b, k, e);
        p.invGamma = invGamma;
        p.intensityMult = mult;
        p.performanceMode = perf;
        return p;
    };
    const Case cases[] = {
        {"start values", 2.2f, 1.0f, 0, 0, 0, 0, false,
         expect(0.45454545f, 1.0f, false, 256, 256, 1.0f, 0.0f)},
        // 0.5 x 256 + 256 = 384; -0.5 x 256 + 256 = 128; cos(50 pi / 200) = 0.70710678, inverted 1.41421356
        {"halves", 2.2f, 1.0f, 0.5f, -0.5f, 0.5f, 0.25f, false,
         expect(0.45454545f, 1.0f, false, 384, 128, 1.4142136f, 128.0f)},
        // -0.3 x 256 + 256 = 179.2 -> 179; 0.3 x 256 + 256 = 332.8 -> 332; cos(30 pi / 200) = 0.89100652
        {"negative contrast is not inverted", 1.8f, 2.0f, -0.3f, 0.3f, -0.3f, -0.5f, true,
         expect(0.55555556f, 2.0f, true, 179, 332, 0.89100652f, -127.5f)},
        // 0.001 x 256 + 256 = 256.256 -> 256; the brightness 256.256 -> 256
        {"small values", 2.2f, 1.0f, 0.001f, 0.001f, 0, 1, false,
         expect(0.45454545f, 1.0f, false, 256, 256, 1.0f, 512.0f)},
        // full contrast: min(100, 99) -> 1 / cos(99 pi / 200) = 63.664593, not an infinite factor
        {"full contrast", 2.2f, 1.0f, -1, -1, 1, -1, false,
         expect(0.45454545f, 1.0f, false, 0, 0, 63.664593f, -255.0f)},
        // nearest, halves to even: -0.498046875 x 256 + 256 = 128.5 -> 128
        {"saturation halves go to even", 2.2f, 1.0f, -0.498046875f, 1, 0, 0, false,
         expect(0.45454545f, 1.0f, false, 128, 512, 1.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        doc.Settings.Gamma = c.gamma;
        doc.Settings.IntensityMult = c.intensityMult;
        doc.Settings.Saturation = c.saturation;
        doc.Settings.Brightness = c.brightness;
        doc.Settings.Contrast = c.contrast;
        doc.Settings.Exposure = c.exposure;
        doc.Settings.PerformanceMode = c.performance;
        const TDevelopParams p = CurrentDevelopParams(doc);
        EXPECT_NEAR(p.invGamma, c.expected.invGamma, 1e-6f) << c.name;
        EXPECT_EQ(p.intensityMult, c.expected.intensityMult) << c.name;
        EXPECT_EQ(p.performanceMode, c.expected.performanceMode) << c.name;
        EXPECT_EQ(p.saturation, c.expected.saturation) << c.name;
        EXPECT_EQ(p.brightness, c.expected.brightness) << c.name;
        EXPECT_NEAR(p.contrast, c.expected.contrast, std::fabs(c.expected.contrast) * 1e-6f) << c.name;
        EXPECT_EQ(p.exposure, c.expected.exposure) << c.name;
    }
}

struct DevelopCase
{
    const char* name;
    TDevelopParams params;
    TVec4 sum;
    int32_t count;
    uint32_t expected;
};

TEST(DevelopPixel, TableOfPostProcessingSteps)
{
    TDevelopParams perf;
    perf.performanceMode = true;
    perf.intensityMult = 2.0f;
    TDevelopParams bright;
    bright.intensityMult = 2.0f;
    const DevelopCase cases[] = {
        // 0.5^(1/2.2) * 255 = 186.08
        {"half grey", Defaults(), {0.5f, 0.5f, 0.5f, 0}, 1, Px(186, 186, 186, 255)},
        {"average of two samples", Defaults(), {1.0f, 1.0f, 1.0f, 0}, 2, Px(186, 186, 186, 255)},
        {"zero stays zero", Defaults(), {0, 0, 0, 0}, 3, Px(0, 0, 0, 255)},
        {"no samples: opaque black", Defaults(), {5, 5, 5, 5}, 0, Px(0, 0, 0, 255)},
        {"background fully visible", Defaults(), {0, 0, 0, 1}, 1, Px(0, 0, 0, 0)},
        {"half covered: 255 - trunc(127.5)", Defaults(), {0, 0, 0, 0.5f}, 1, Px(0, 0, 0, 128)},
        {"intensity multiplier clamps", bright, {0.5f, 0.5f, 0.5f, 0}, 1, Px(255, 255, 255, 255)},
        {"preview skips the multiplier", perf, {0.5f, 0.5f, 0.5f, 0}, 1, Px(186, 186, 186, 255)},
        // (1, 0.25, 0) develops to (255, 136, 0), grey (255 + 136) div 3 = 130
        {"saturation 0 is the identity",
         WithSteps(256, 256, 1.0f, 0.0f),
         {1, 0.25f, 0, 0},
         1,
         Px(255, 136, 0, 255)},
        {"saturation -1 gives grey",
         WithSteps(0, 256, 1.0f, 0.0f),
         {1, 0.25f, 0, 0},
         1,
         Px(130, 130, 130, 255)},
        {"saturation +1", WithSteps(512, 256, 1.0f, 0.0f), {1, 0.25f, 0, 0}, 1, Px(255, 142, 0, 255)},
        // brightness: (256 - b + c b) / 256
        {"brightness -0.5", WithSteps(256, 128, 1.0f, 0.0f), {0.5f, 0.5f, 0.5f, 0}, 1, Px(93, 93, 93, 255)},
        {"brightness -1 lifts black to 1", WithSteps(256, 0, 1.0f, 0.0f), {0, 0, 0, 0}, 1, Px(1, 1, 1, 255)},
        {"brightness +1 doubles",
         WithSteps(256, 512, 1.0f, 0.0f),
         {0.5f, 0.5f, 0.5f, 0},
         1,
         Px(255, 255, 255, 255)},
        // contrast about 170: 16 * sqrt(2) = 22.6
        {"contrast 0.5",
         WithSteps(256, 256, 1.4142136f, 0.0f),
         {0.5f, 0.5f, 0.5f, 0},
         1,
         Px(193, 193, 193, 255)},
        {"contrast -1 flattens to 170",
         WithSteps(256, 256, 6.1232343e-17f, 0.0f),
         {1, 0.25f, 0, 0},
         1,
         Px(170, 170, 170, 255)},
        {"contrast +1 is finite",
         WithSteps(256, 256, 63.664593f, 0.0f),
         {0.5f, 0.5f, 0.5f, 0},
         1,
         Px(255, 255, 255, 255)},
        // exposure 0.25: z = 196, 186 + floor(196 * 69 / 256) = 238
        {"exposure 0.25",
         WithSteps(256, 256, 1.0f, 128.0f),
         {0.5f, 0.5f, 0.5f, 0},
         1,
         Px(238, 238, 238, 255)},
        {"exposure 1", WithSteps(256, 256, 1.0f, 512.0f), {0.5f, 0.5f, 0.5f, 0}, 1, Px(254, 254, 254, 255)},
        {"exposure -1 darkens to black",
         WithSteps(256, 256, 1.0f, -255.0f),
         {0.5f, 0.5f, 0.5f, 0},
         1,
         Px(0, 0, 0, 255)},
        {"exposure keeps white", WithSteps(256, 256, 1.0f, 512.0f), {1, 1, 1, 0}, 1, Px(255, 255, 255, 255)},
        {"exposure keeps black", WithSteps(256, 256, 1.0f, -255.0f), {0, 0, 0, 0}, 1, Px(0, 0, 0, 255)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DevelopPixel(c.params, c.sum, c.count), c.expected) << c.name;
}

TEST(DevelopPixel, NonFiniteSumsNeverReachTheIntegerSteps)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Must not trap or invoke undefined conversions; NaN develops as 0.
    EXPECT_EQ(DevelopPixel(Defaults(), {nan, nan, nan, nan}, 1), Px(0, 0, 0, 255));
    EXPECT_EQ(DevelopPixel(Defaults(), {inf, 0, 0, inf}, 1), Px(255, 0, 0, 0));
}

// The first step of one channel as the development defines it: power
// 1/gamma in double precision, the intensity factor, then the nearest byte.
int32_t ReferenceByte(float v, const TDevelopParams& p)
{
    if (v != 0.0f) v = static_cast<float>(std::exp(double(p.invGamma) * std::log(double(v))));
    if (!p.performanceMode) v *= p.intensityMult;
    const double r = std::nearbyint(double(v * 255.0f));
    if (!(r == r)) return 0;
    return r < 0 ? 0 : (r > 255 ? 255 : int32_t(r));
}

uint32_t GreyPixel(int32_t c)
{
    return Px(c, c, c, 255);
}

float NextUp(float v)
{
    return std::nextafter(v, std::numeric_limits<float>::infinity());
}
float NextDown(float v)
{
    return std::nextafter(v, 0.0f);
}

// Every byte's threshold, found here from the definition, and the floats on
// both sides of it: a lookup that is off by one anywhere shows, for gammas
// whose thresholds lie far apart or crowd together and for factors that
// never reach 255 or reach it early.
TEST(DevelopPixel, EveryByteChangesAtTheDefinedInput)
{
    struct Setting
    {
        float gamma, mult;
        bool performance;
    };
    for (const Setting st :
         {Setting{2.2f, 1.0f, false}, Setting{1.0f, 1.0f, false}, Setting{0.1f, 1.0f, false},
          Setting{8.0f, 0.3f, false}, Setting{2.2f, 37.0f, false}, Setting{2.2f, 37.0f, true}}) {
        TDevelopParams p;
        p.invGamma = 1.0f / st.gamma;
        p.intensityMult = st.mult;
        p.performanceMode = st.performance;
        SCOPED_TRACE(::testing::Message()
                     << "gamma " << st.gamma << " factor " << st.mult << " preview " << st.performance);
        TPixelDeveloper develop(p);
        float below = 0.0f;
        for (int32_t k = 1; k < 256; ++k) {
            // least float in [below, 2^70] whose byte is k or more
            float lo = below, hi = 1.2e21f;
            if (ReferenceByte(hi, p) < k) break; // never reached
            while (NextUp(lo) < hi) {
                const float mid = lo + (hi - lo) * 0.5f;
                const float m = mid > lo && mid < hi ? mid : NextUp(lo);
                if (ReferenceByte(m, p) >= k)
                    hi = m;
                else
                    lo = m;
            }
            const float t = ReferenceByte(lo, p) >= k ? lo : hi;
            for (float v : {NextDown(t), t, NextUp(t)}) {
                const uint32_t expected = GreyPixel(ReferenceByte(v, p));
                ASSERT_EQ(develop({v, v, v, 0}, 1), expected) << "byte " << k << " at " << v;
                ASSERT_EQ(DevelopPixel(p, {v, v, v, 0}, 1), expected) << "byte " << k << " at " << v;
            }
            below = t;
        }
        // and a spread of values over the whole float range, one channel at a time
        std::mt19937 random(11);
        for (int i = 0; i < 20000; ++i) {
            const float v = std::ldexp(std::uniform_real_distribution<float>(1.0f, 2.0f)(random),
                                       std::uniform_int_distribution<int>(-40, 20)(random));
            const uint32_t expected = Px(ReferenceByte(v, p), 0, ReferenceByte(v * 0.25f, p), 255);
            ASSERT_EQ(develop({v, 0, v * 0.25f, 0}, 1), expected) << v;
        }
    }
}

// A developer made once for a pass gives DevelopPixel's result whatever the
// order of the counts and whatever other developers the thread made since.
TEST(DevelopPixel, DeveloperOfAPassMatchesSinglePixels)
{
    TDevelopParams bright = WithSteps(333, 204, 1.2360680f, 128.0f);
    bright.invGamma = 1.0f / 1.8f;
    TPixelDeveloper plain(Defaults());
    TPixelDeveloper post(bright);
    // (and sums no film holds: infinite, NaN and negative ones develop as a
    // single pixel does, not by the table of finite inputs)
    const float inf = std::numeric_limits<float>::infinity();
    const TVec4 sums[] = {{0.5f, 0.2f, 3.0f, 0.5f},
                          {0.0f, 1e-7f, 60.0f, 2.0f},
                          {7.0f, 7.0f, 7.0f, 0.0f},
                          {inf, -2.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f},
                          {-inf, 1e30f, -1e-30f, 0.0f}};
    for (int32_t count : {3, 3, 4, 1, 3, 250, 4}) {
        for (const TVec4& s : sums) {
            EXPECT_EQ(plain(s, count), DevelopPixel(Defaults(), s, count)) << count;
            EXPECT_EQ(post(s, count), DevelopPixel(bright, s, count)) << count;
        }
    }
    // the count's inverse is taken in double precision, as a single pixel does
    EXPECT_EQ(plain({3.0f, 0, 0, 0}, 3), GreyPixel(0) | Px(255, 0, 0, 0));
    EXPECT_EQ(plain({0.5f, 0.5f, 0.5f, 0}, 0), Px(0, 0, 0, 255));
}

} // namespace
} // namespace cx

namespace cx {
namespace {

TEST(Pow22, TableAgreesWithThePowerForEveryByteAndOtherValues)
{
    for (int k = 0; k < 256; ++k) {
        const float v = static_cast<float>(k) / 255.0f;
        ASSERT_EQ(trace::Pow22(v), trace::Pow22Exact(v)) << k;
        // as an 8-bit texel is read: not always the same float
        const float texel = static_cast<float>(k) * (1.0f / 255.0f);
        ASSERT_EQ(trace::Pow22(texel), trace::Pow22Exact(texel)) << k;
    }
    // other values, each twice (the second from the per-thread cache), and
    // values that share a cache slot
    for (int round = 0; round < 2; ++round)
        for (float v : {0.3f, 0.5f, 0.25f, 0.75f, 1.5f, 1e-6f, 2.0f, 0.93f, 0.930001f, 1e30f})
            EXPECT_EQ(trace::Pow22(v), static_cast<float>(std::pow(double(v), double(2.2f)))) << v;
    for (int i = 0; i < 1000; ++i) {
        const float v = 0.001f * static_cast<float>(i) + 0.0003f;
        ASSERT_EQ(trace::Pow22(v), trace::Pow22Exact(v)) << v;
    }
    EXPECT_TRUE(std::isnan(trace::Pow22(std::numeric_limits<float>::quiet_NaN())));
}

} // namespace
} // namespace cx
