// The fixed-seed comparison itself: what it lets pass (the last bits of a
// hit, a few paths that took another turn) and what it must not (a change of
// the arithmetic, of the sampling, of a stage), and that it names the stage
// that diverged first.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FixedSeedCompare.h"

namespace cx::testing {
namespace {

// A 20 by 10 film gives 200 pixels per pass, and kW is handed to the comparison as the row width.
constexpr int32_t kW = 20, kH = 10;

// A record of two passes whose pixels are all lit, each a little apart.
TFixedSeedRecord MakeRecord()
{
    TFixedSeedRecord r;
    r.scene = {{"vertices.sum.x", 1234.5}, {"sun.direction.y", 0.25}};
    for (int k = 0; k < 2; ++k) {
        TFixedSeedPass p;
        TFixedSeedVertex v;
        v.kind = 3;
        v.triangle = 7;
        v.power = TVec3{0.5f, 0.4f, 0.3f, 0};
        v.position = TVec3{100, 0, 50, 0};
        v.direction = TVec3{0, -1, 0, 0};
        p.direct = {v};
        p.indirect = {v, v};
        for (int i = 0; i < kW * kH; ++i) {
            // The base runs from 0.2 to 0.296, repeating every 97 pixels; pixel 100 gets 0.2 +
            // 0.001 * 3 = 0.203.
            const float base = 0.2f + 0.001f * float(i % 97);
            // Pass k + 1 scales the sums and the count alike, so the mean per sample is the same
            // in both passes: pass 2 holds 2 * base over a count of 2.
            p.sums.push_back(TVec4{base * float(k + 1), base * 0.8f * float(k + 1),
                                   base * 0.5f * float(k + 1), float(k + 1)});
            p.counts.push_back(k + 1);
            // Each pixel draws between 10 and 22 random numbers, so a changed draw count marks a
            // path that took another turn.
            p.draws.push_back(uint32_t(10 + i % 13));
        }
        r.passes.push_back(p);
    }
    for (int i = 0; i < kW * kH; ++i)
        r.developed.push_back(0xFF000000u | uint32_t(i * 0x010203));
    return r;
}

// An empty name stands for a render that held, matching the cases' "".
std::string FirstDiverged(const TFixedSeedVerdict& v)
{
    const TFixedSeedStage* s = v.FirstDiverged();
    return s ? s->name : "";
}

TEST(FixedSeedCompare, TellsWhatMayDifferFromWhatMayNot)
{
    struct TCase
    {
        const char* what;
        std::function<void(TFixedSeedRecord&)> change;
        const char* firstDiverged; // "" when the render holds
        // Three pixels may turn by default; only the cases that set many raise this to 100.
        int32_t turnedPixels = 3;  // how many may have taken another turn
    };
    const TCase cases[] = {
        {"nothing", [](TFixedSeedRecord&) {}, ""},
        {"the last bits of every sum",
         [](TFixedSeedRecord& r) {
             // Every x is below 0.6, so stepping toward 2 raises each one by exactly one unit in
             // the last place.
             for (auto& p : r.passes)
                 for (TVec4& s : p.sums)
                     s.x = std::nextafter(s.x, 2.0f);
         },
         ""},
        {"the last bits of a light's hit, far from its start",
         [](TFixedSeedRecord& r) { r.passes[1].indirect[1].position.y = 0.0039f; }, ""},
        {"two paths that took other turns, one brighter and one darker",
         [](TFixedSeedRecord& r) {
             // Only two pixels change their draws, within the default three, and their brightness
             // moves both ways.
             auto& p = r.passes[0];
             p.draws[3] += 4;
             p.sums[3].x *= 1.7f;
             p.draws[90] -= 2;
             p.sums[90].x *= 0.4f;
         },
         ""},
        {"a shadow ray near an edge that decided otherwise",
         [](TFixedSeedRecord& r) { r.passes[1].sums[11].y = 0; }, ""},
        {"one lobe's weight 0.1 % up, on some pixels",
         [](TFixedSeedRecord& r) {
             // Forty pixels, indices 0 to 195 in steps of 5, each draw the same numbers; even a
             // 0.1 % bias in one channel must count as a divergence.
             for (size_t i = 0; i < 40; ++i)
                 r.passes[0].sums[i * 5].z *= 1.001f;
         },
         "pass 1"},
        {"one random number more in every sample",
         [](TFixedSeedRecord& r) {
             // Both passes change, and the earlier one must be named.
             for (auto& p : r.passes)
                 for (uint32_t& d : p.draws)
                     ++d;
         },
         "pass 1"},
        {"many paths that took other turns, both ways (where many may)",
         [](TFixedSeedRecord& r) {
             // Sixty pixels, indices 0 to 177 in steps of 3, alternate between 0.6 and 1.5 times
             // their red.
             auto& p = r.passes[1];
             for (size_t i = 0; i < 60; ++i) {
                 p.draws[i * 3] += 1;
                 p.sums[i * 3].x *= i % 2 ? 1.5f : 0.6f;
             }
         },
         "", 100},
        {"many paths that took other turns, all of them brighter (where many may)",
         [](TFixedSeedRecord& r) {
             // The same sixty pixels as above, all 1.3 times brighter: the count stays under 100,
             // yet the one-sided shift must still be caught.
             auto& p = r.passes[1];
             for (size_t i = 0; i < 60; ++i) {
                 p.draws[i * 3] += 1;
                 p.sums[i * 3].x *= 1.3f;
             }
         },
         "pass 2", 100},
        {"a sample counted twice", [](TFixedSeedRecord& r) { r.passes[1].counts[5] += 1; }, "pass 2"},
        {"a sum that is not a number",
         [](TFixedSeedRecord& r) { r.passes[0].sums[8].x = std::numeric_limits<float>::quiet_NaN(); },
         "pass 1"},
        {"the sun's power 1 % up",
         [](TFixedSeedRecord& r) {
             // Only the light vertices change, so the blame falls on the light sub-paths of pass 1
             // and not on its film.
             for (auto& p : r.passes)
                 p.direct[0].power.x *= 1.01f;
         },
         "the light sub-paths of pass 1"},
        {"a light path that hit another triangle twice",
         [](TFixedSeedRecord& r) {
             r.passes[1].indirect[0].triangle = 8;
             r.passes[1].indirect[1].triangle = 8;
         },
         "the light sub-paths of pass 2"},
        {"a light path fewer", [](TFixedSeedRecord& r) { r.passes[0].indirect.pop_back(); },
         "the light sub-paths of pass 1"},
        {"the scene a little larger", [](TFixedSeedRecord& r) { r.scene[0].second *= 1.0001; },
         "the scene's build"},
        {"the development's contrast",
         [](TFixedSeedRecord& r) {
             // Blue goes up by 2 and is clamped at 255 on every pixel, unlike the single flipped
             // low bit of the next case.
             for (uint32_t& px : r.developed)
                 px = (px & 0xFFFFFF00u) | ((px & 0xFFu) + 2 < 256 ? (px & 0xFFu) + 2 : 255u);
         },
         "the development"},
        {"the development rounding one byte the other way", [](TFixedSeedRecord& r) { r.developed[4] ^= 1u; },
         ""},
    };
    // The reference is built once, and each case changes only its own copy, so no change carries
    // into the next case.
    const TFixedSeedRecord ref = MakeRecord();
    TFixedSeedBounds bounds;
    // The scene sum of 1234.5 grows by about 0.12 when scaled by 1.0001, and that must still be
    // flagged.
    bounds.sceneSize = 1000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The bounds are shared across cases, so the allowance is reset for each one.
        bounds.turnedPixels = c.turnedPixels;
        TFixedSeedRecord got = ref;
        c.change(got);
        const TFixedSeedVerdict v = CompareFixedSeed(got, ref, kW, bounds);
        EXPECT_EQ(FirstDiverged(v), c.firstDiverged) << v.Report();
    }
}

TEST(FixedSeedCompare, NamesThePixelAndTheFirstDivergingStage)
{
    const TFixedSeedRecord ref = MakeRecord();
    TFixedSeedRecord got = ref;
    // A 3 % rise on every red sum of both passes puts pass 1 first.
    for (auto& p : got.passes)
        for (TVec4& s : p.sums)
            s.x *= 1.03f;
    got.developed[0] ^= 0x0F;
    // The three-argument call uses the default bounds.
    const std::string report = CompareFixedSeed(got, ref, kW).Report();
    // The report must open with this line, so the match is at position 0.
    EXPECT_EQ(report.find("first diverging stage: pass 1\n"), 0u) << report;
    EXPECT_NE(report.find("first pixel (0, 0) x is"), std::string::npos) << report;
    EXPECT_NE(report.find("with the same random numbers"), std::string::npos) << report;
    EXPECT_NE(report.find("DIVERGED the development"), std::string::npos) << report;
    // The scene is untouched; "same" is padded to the width of "DIVERGED".
    EXPECT_NE(report.find("same     the scene's build"), std::string::npos) << report;
}

} // namespace
} // namespace cx::testing
