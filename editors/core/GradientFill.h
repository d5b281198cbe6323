#pragma once
// The arithmetic of the panels' backgrounds, without widgets: the 256-entry
// colour ramp of a two-colour gradient, the small pattern of each gradient
// style that a panel stretches over its area, and where a background picture
// lands. Colours are 24-bit values, red + 256 x green + 65536 x blue.

#include <array>
#include <cstdint>
#include <vector>

namespace cx {

using TColorRef = uint32_t;

inline constexpr TColorRef clWhite = 16777215;
inline constexpr TColorRef clBlack = 0;
inline constexpr TColorRef clSkyBlue = 15780518;    // the value part of a slider
inline constexpr TColorRef clMoneyGreen = 12639424; // a slider being dragged
inline constexpr TColorRef clMaroon = 128;          // a slider's caption under the mouse

inline constexpr TColorRef RGBToColor(int r, int g, int b)
{
    return TColorRef(r & 0xFF) | (TColorRef(g & 0xFF) << 8) | (TColorRef(b & 0xFF) << 16);
}
inline constexpr int ColorRed(TColorRef c)
{
    return int(c & 0xFF);
}
inline constexpr int ColorGreen(TColorRef c)
{
    return int((c >> 8) & 0xFF);
}
inline constexpr int ColorBlue(TColorRef c)
{
    return int((c >> 16) & 0xFF);
}

enum TGradientStyle : int32_t {
    gsNone,
    gsRadialC,
    gsRadialT,
    gsRadialB,
    gsRadialL,
    gsRadialR,
    gsRadialTL,
    gsRadialTR,
    gsRadialBL,
    gsRadialBR,
    gsLinearH,
    gsLinearV,
    gsReflectedH,
    gsReflectedV,
    gsDiagonalLF,
    gsDiagonalLB,
    gsDiagonalRF,
    gsDiagonalRB,
    gsArrowL,
    gsArrowR,
    gsArrowU,
    gsArrowD,
    gsDiamond,
    gsButterfly,
    gsSplitSolid,
};
inline constexpr int GradientStyleCount = 25;

enum TBgndStyle : int32_t { bgNone, bgFixed, bgTiled, bgStretched };

// a x b / c in floating point, to the nearest integer with halves away from
// zero (0 when c is 0).
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

using TGradientRamp = std::array<TColorRef, 256>;

// The ramp of a fill. The start colour is `endColor` when `reverse`, else
// `beginColor`. Split-solid: entries below shift + 100 take the start colour,
// the others up to 199 the end colour. Other styles: `shift` moves one colour
// towards the other, `rotation` folds the ramp so that it runs to the end
// colour and back (-100..100 each, held to that range).
TGradientRamp BuildGradientRamp(TColorRef beginColor, TColorRef endColor, bool reverse, int rotation,
                                int shift, TGradientStyle style);

struct TPatternSize
{
    int width = 0;
    int height = 0;
};

// Size of a style's pattern; gsNone has its 2 x 2 checker.
TPatternSize GradientPatternSize(TGradientStyle style);
// Ramp index (0..255) of pattern pixel (x, y) of a style other than gsNone.
int GradientPatternIndex(TGradientStyle style, int x, int y);
// The whole pattern, rows from the top, each pixel a colour value. gsNone
// gives the start colour at (0, 0) and (1, 1), the end colour elsewhere.
std::vector<TColorRef> BuildGradientPattern(TGradientStyle style, const TGradientRamp& ramp,
                                            TColorRef startColor, TColorRef endColor, TPatternSize& size);

struct TPictureRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Top-left corners at which a picture of w x h is drawn unscaled into rect:
// bgFixed once at the offset (nothing when that corner is right of or below
// the rect), bgTiled every copy that reaches into the rect, negative tile
// indexes included. Empty for bgNone, bgStretched or an empty picture.
struct TPoint2
{
    int x = 0, y = 0;
    bool operator==(const TPoint2&) const = default;
};
std::vector<TPoint2> PictureOrigins(const TPictureRect& rect, int w, int h, TBgndStyle style, int offsetX,
                                    int offsetY);

} // namespace cx
