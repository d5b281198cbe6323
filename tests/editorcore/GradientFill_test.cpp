#include "editors/core/GradientFill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace cx {
namespace {

constexpr TColorRef kRed = RGBToColor(255, 0, 0);
constexpr TColorRef kBlue = RGBToColor(0, 0, 255);

TEST(GradientFill, MulDivRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(MulDiv(255, 50, 100), 128); // 127.5
    EXPECT_EQ(MulDiv(-255, 50, 100), -128);
    EXPECT_EQ(MulDiv(5, 1, 2), 3);
    EXPECT_EQ(MulDiv(255, 100, 100), 255);
    EXPECT_EQ(MulDiv(7, 3, 0), 0);
}

TEST(GradientFill, SplitSolidOfASlider)
{
    // a slider: reversed, sky blue as end colour, white as begin colour
    auto ramp = [](int shift) { return BuildGradientRamp(clWhite, clSkyBlue, true, 0, shift, gsSplitSolid); };
    auto all = [](const TGradientRamp& r, TColorRef c) {
        return std::all_of(r.begin(), r.begin() + 200, [c](TColorRef x) { return x == c; });
    };
    EXPECT_TRUE(all(ramp(-100), clWhite));  // at the minimum: all white
    EXPECT_TRUE(all(ramp(100), clSkyBlue)); // at the maximum: all sky blue
    const TGradientRamp half = ramp(0);
    EXPECT_EQ(half[0], clSkyBlue); // the blue part is on the left
    EXPECT_EQ(half[99], clSkyBlue);
    EXPECT_EQ(half[100], clWhite);
    EXPECT_EQ(ramp(50)[149], clSkyBlue); // and grows with the shift
    EXPECT_EQ(ramp(50)[150], clWhite);
}

TEST(GradientFill, RampShapes)
{
    // no rotation: start to end with truncating steps
    TGradientRamp r = BuildGradientRamp(kRed, kBlue, false, 0, 0, gsLinearH);
    EXPECT_EQ(r[0], kRed);
    EXPECT_EQ(r[255], kBlue);
    EXPECT_EQ(r[128], RGBToColor(255 - 128, 0, 128));
    // reverse swaps the ends
    r = BuildGradientRamp(kRed, kBlue, true, 0, 0, gsLinearH);
    EXPECT_EQ(r[0], kBlue);
    EXPECT_EQ(r[255], kRed);
    // rotation 100 and -100: end colour at 0, start colour at 255
    for (int rot : {100, -100}) {
        r = BuildGradientRamp(kRed, kBlue, false, rot, 0, gsLinearH);
        EXPECT_EQ(r[0], kBlue) << rot;
        EXPECT_EQ(r[255], kRed) << rot;
    }
    // rotation 50: the end colour peaks at entry 127 and falls back
    r = BuildGradientRamp(kRed, kBlue, false, 50, 0, gsLinearH);
    EXPECT_EQ(r[0], kRed);
    EXPECT_EQ(r[127], kBlue);
    EXPECT_EQ(r[255], kRed);
    EXPECT_EQ(ColorBlue(r[126]) < 255, true);
    // rotation -50: f = 128, end colour at 0 and 255, start colour at 128
    r = BuildGradientRamp(kRed, kBlue, false, -50, 0, gsLinearH);
    EXPECT_EQ(r[0], kBlue);
    EXPECT_EQ(r[128], kRed);
    EXPECT_EQ(r[255], kBlue);
    // a positive shift moves the start colour halfway to the end colour
    r = BuildGradientRamp(RGBToColor(0, 0, 0), RGBToColor(200, 100, 51), false, 0, 50, gsLinearH);
    EXPECT_EQ(r[0], RGBToColor(100, 50, 26)); // 25.5 rounds away from zero
    EXPECT_EQ(r[255], RGBToColor(200, 100, 51));
    // a negative one moves the end colour towards the start colour
    r = BuildGradientRamp(RGBToColor(0, 0, 0), RGBToColor(200, 100, 51), false, 0, -50, gsLinearH);
    EXPECT_EQ(r[0], RGBToColor(0, 0, 0));
    EXPECT_EQ(r[255], RGBToColor(100, 50, 25)); // 51 - 25.5 -> 51 - 26
}

TEST(GradientFill, EveryPatternHasItsSizeAndIndexesWithinTheRamp)
{
    const struct
    {
        TGradientStyle style;
        int w, h;
    } sizes[] = {{gsRadialC, 362, 362},    {gsRadialT, 362, 181},    {gsRadialB, 362, 181},
                 {gsRadialL, 181, 362},    {gsRadialR, 181, 362},    {gsRadialTL, 181, 181},
                 {gsRadialTR, 181, 181},   {gsRadialBL, 181, 181},   {gsRadialBR, 181, 181},
                 {gsLinearH, 256, 1},      {gsLinearV, 1, 256},      {gsReflectedH, 1, 512},
                 {gsReflectedV, 512, 1},   {gsDiagonalLF, 128, 129}, {gsDiagonalLB, 128, 129},
                 {gsDiagonalRF, 256, 256}, {gsDiagonalRB, 256, 256}, {gsArrowL, 129, 256},
                 {gsArrowR, 129, 256},     {gsArrowU, 256, 129},     {gsArrowD, 256, 129},
                 {gsDiamond, 256, 256},    {gsButterfly, 256, 256},  {gsSplitSolid, 200, 1}};
    for (const auto& s : sizes) {
        const TPatternSize size = GradientPatternSize(s.style);
        EXPECT_EQ(size.width, s.w) << s.style;
        EXPECT_EQ(size.height, s.h) << s.style;
        std::set<int> seen;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                // the painters' own formulas, unclamped, stay within the ramp
                const int k = GradientPatternIndex(s.style, x, y);
                ASSERT_GE(k, 0);
                ASSERT_LE(k, 255);
                seen.insert(k);
            }
        EXPECT_GT(seen.size(), 100u) << s.style; // each pattern runs through the ramp
    }
    // spot checks of the geometry
    EXPECT_EQ(GradientPatternIndex(gsRadialC, 180, 180), 0);
    EXPECT_EQ(GradientPatternIndex(gsRadialC, 181, 180), 0);
    EXPECT_EQ(GradientPatternIndex(gsRadialC, 0, 180), 180);
    EXPECT_EQ(GradientPatternIndex(gsRadialC, 361, 361), 255);
    EXPECT_EQ(GradientPatternIndex(gsDiagonalLF, 127, 128), 255);
    EXPECT_EQ(GradientPatternIndex(gsButterfly, 0, 0), 128);
    EXPECT_EQ(GradientPatternIndex(gsReflectedV, 256, 0), 0);
    EXPECT_EQ(GradientPatternIndex(gsReflectedV, 0, 0), 255);

    // no style: the 2 x 2 checker of the start and end colours
    TPatternSize size;
    auto px = BuildGradientPattern(gsNone, {}, kRed, kBlue, size);
    EXPECT_EQ(size.width, 2);
    EXPECT_EQ(px, (std::vector<TColorRef>{kRed, kBlue, kBlue, kRed}));
}

TEST(GradientFill, PictureOrigins)
{
    const TPictureRect rect{10, 20, 110, 70}; // 100 x 50
    EXPECT_TRUE(PictureOrigins(rect, 30, 20, bgNone, 0, 0).empty());
    EXPECT_TRUE(PictureOrigins(rect, 30, 20, bgStretched, 0, 0).empty());
    EXPECT_TRUE(PictureOrigins(rect, 0, 20, bgFixed, 0, 0).empty());
    EXPECT_EQ(PictureOrigins(rect, 30, 20, bgFixed, 5, -5), (std::vector<TPoint2>{{15, 15}}));
    // a corner right of or below the rect draws nothing
    EXPECT_TRUE(PictureOrigins(rect, 30, 20, bgFixed, 100, 0).empty());
    EXPECT_TRUE(PictureOrigins(rect, 30, 20, bgFixed, 0, 50).empty());
    // tiles cover the rect, negative indexes included
    auto tiles = PictureOrigins(rect, 30, 20, bgTiled, -5, 5);
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(tiles.front(), (TPoint2{5, 5})); // reaches in from above and the left
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            const bool covered = std::any_of(tiles.begin(), tiles.end(), [&](const TPoint2& t) {
                return x >= t.x && x < t.x + 30 && y >= t.y && y < t.y + 20;
            });
            ASSERT_TRUE(covered) << x << "," << y;
        }
    for (const TPoint2& t : tiles) {
        EXPECT_LT(t.x, rect.right);
        EXPECT_GT(t.x + 30, rect.left);
        EXPECT_LT(t.y, rect.bottom);
        EXPECT_GT(t.y + 20, rect.top);
    }
    // far offsets still give the tiles that reach in
    EXPECT_EQ(PictureOrigins(rect, 30, 20, bgTiled, 1000, -1003).size(), 4u * 3u);
}

} // namespace
} // namespace cx
