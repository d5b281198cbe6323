/*
 * Computes panel backgrounds without keeping any state between calls. BuildGradientRamp turns two
 * colours plus the rotation and shift settings into 256 colours. BuildGradientPattern sizes a
 * style's grid with GradientPatternSize and colours each pixel by looking up its ramp index from
 * GradientPatternIndex, so the ramp must be built first. PictureOrigins separately places an
 * unscaled picture for fixed or tiled backgrounds.
 */
#include "editors/core/GradientFill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cx {

int32_t MulDiv(int32_t a, int32_t b, int32_t c)
{
    if (c == 0) return 0;
    const double v = double(a) * double(b) / double(c);
    // std::round sends halves away from zero: 255 x 50 / 100 = 127.5 gives 128, and -127.5 gives
    // -128.
    return int32_t(std::round(v)); // halves away from zero
}

TGradientRamp BuildGradientRamp(TColorRef beginColor, TColorRef endColor, bool reverse, int rotation,
                                int shift, TGradientStyle style)
{
    rotation = std::clamp(rotation, -100, 100);
    shift = std::clamp(shift, -100, 100);
    const TColorRef start = reverse ? endColor : beginColor;
    const TColorRef end = reverse ? beginColor : endColor;
    TGradientRamp ramp{};
    if (style == gsSplitSolid) {
        // Shift 0 gives n = 100, so entries 0..99 take the start colour and 100..255 the end
        // colour. Shift -100 makes every entry the end colour, and shift 100 leaves 200..255 as
        // the end colour.
        const int n = shift + 100;
        for (int i = 0; i < 256; ++i)
            ramp[size_t(i)] = i < n ? start : end;
        return ramp;
    }
    int s[3] = {ColorRed(start), ColorGreen(start), ColorBlue(start)};
    int e[3] = {ColorRed(end), ColorGreen(end), ColorBlue(end)};
    // A positive shift pulls the start colour towards the end; a negative shift pulls the end
    // colour towards the start. With a channel going from 0 to 200, shift 50 makes the start 100,
    // and shift -50 makes the end 100.
    if (shift > 0) {
        for (int k = 0; k < 3; ++k)
            s[k] += MulDiv(e[k] - s[k], shift, 100);
    } else if (shift < 0) {
        for (int k = 0; k < 3; ++k)
            e[k] += MulDiv(e[k] - s[k], shift, 100);
    }
    int d[3];
    for (int k = 0; k < 3; ++k)
        d[k] = e[k] - s[k];
    // Rotation 50 gives ex = 128 (127.5 rounded up), and rotation 100 gives 255.
    const int ex = MulDiv(255, rotation, 100);
    auto put = [&](int i, int num, int den, bool fromEnd) {
        int c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = fromEnd ? e[k] - num * d[k] / den : s[k] + num * d[k] / den;
        ramp[size_t(i)] = RGBToColor(c[0], c[1], c[2]);
    };
    if (ex == 0) {
        for (int i = 0; i < 256; ++i)
            put(i, i, 255, false);
    } else if (ex > 0) {
        // up to the end colour at f, back to the start colour at 255; the
        // ranges whose divisor would be 0 are empty
        const int f = 255 - ex;
        // With ex 128 and f 127, entries 0..126 climb towards the end colour, entry 127 is exactly
        // the end colour, and entries after it fall back to the start colour at 255. With rotation
        // 100, f is 0, the first loop is empty and the ramp runs from end to start.
        for (int i = 0; i < f; ++i)
            put(i, i, f, false);
        for (int i = f; i < 256; ++i)
            put(i, 255 - i, ex, false);
    } else {
        // This mirrors the positive case: the ramp leaves the end colour, reaches the start colour
        // at f and returns to the end colour at 255. Rotation -100 gives f = 255, a plain reversed
        // ramp with an empty second loop.
        const int f = -ex;
        for (int i = 0; i <= f; ++i)
            put(i, i, f, true);
        for (int i = f + 1; i < 256; ++i)
            put(i, 255 - i, 255 - f, true);
    }
    return ramp;
}

TPatternSize GradientPatternSize(TGradientStyle style)
{
    switch (style) {
    case gsNone:
        return {2, 2};
    case gsRadialC:
        return {362, 362};
    case gsRadialT:
    case gsRadialB:
        return {362, 181};
    case gsRadialL:
    case gsRadialR:
        return {181, 362};
    case gsRadialTL:
    case gsRadialTR:
    case gsRadialBL:
    case gsRadialBR:
        return {181, 181};
    case gsLinearH:
        return {256, 1};
    case gsLinearV:
        return {1, 256};
    case gsReflectedH:
        return {1, 512};
    case gsReflectedV:
        return {512, 1};
    case gsDiagonalLF:
    case gsDiagonalLB:
        return {128, 129};
    case gsDiagonalRF:
    case gsDiagonalRB:
        return {256, 256};
    case gsArrowL:
    case gsArrowR:
        return {129, 256};
    case gsArrowU:
    case gsArrowD:
        return {256, 129};
    case gsDiamond:
    case gsButterfly:
        return {256, 256};
    case gsSplitSolid:
        return {200, 1};
    }
    // Reached only for a value outside the enumeration. A 0 x 0 size makes BuildGradientPattern
    // return an empty vector.
    return {0, 0};
}

namespace {

// Distance along an axis of 362 pixels from its middle pair.
int Axis362(int i)
{
    // Pixels 180 and 181 both map to 0, and pixels 0 and 361 to 180, so the axis is symmetric
    // about its middle pair.
    return i <= 180 ? 180 - i : i - 181;
}

int Radial(int dx, int dy)
{
    // lround rounds the length half away from zero: (180, 180) gives 254.56, which becomes 255.
    return int(std::lround(std::sqrt(double(dx) * dx + double(dy) * dy)));
}

} // namespace

int GradientPatternIndex(TGradientStyle style, int x, int y)
{
    int k = 0;
    switch (style) {
    case gsRadialC:
        k = Radial(Axis362(x), std::abs(180 - y));
        break;
    case gsRadialT:
        k = Radial(Axis362(x), y);
        break;
    case gsRadialB:
        k = Radial(Axis362(x), 180 - y);
        break;
    case gsRadialL:
        k = Radial(x, Axis362(y));
        break;
    case gsRadialR:
        k = Radial(180 - x, Axis362(y));
        break;
    case gsRadialTL:
        k = Radial(x, y);
        break;
    case gsRadialTR:
        k = Radial(180 - x, y);
        break;
    case gsRadialBL:
        k = Radial(x, 180 - y);
        break;
    case gsRadialBR:
        k = Radial(180 - x, 180 - y);
        break;
    case gsLinearH:
        k = x;
        break;
    case gsLinearV:
        k = y;
        break;
    case gsReflectedH:
        // y 0 and y 511 both give 255, and y 255 and y 256 both give 0, so the pattern mirrors
        // about its middle.
        k = y <= 255 ? 255 - y : y - 256;
        break;
    case gsReflectedV:
        k = x <= 255 ? 255 - x : x - 256;
        break;
    case gsDiagonalLF:
        k = x + y;
        break;
    case gsDiagonalLB:
        // x in 0..127 and y in 0..128 keep 127 + y - x within 0..255, just as x + y is for the
        // forward diagonal.
        k = 127 + y - x;
        break;
    case gsDiagonalRF:
        k = std::abs(x + y - 255);
        break;
    case gsDiagonalRB:
        k = std::abs(x - y);
        break;
    case gsArrowL:
        k = y <= 127 ? 255 - x - y : y - x;
        break;
    case gsArrowR:
        k = y <= 127 ? 127 + x - y : x + y - 128;
        break;
    case gsArrowU:
        k = x <= 127 ? 255 - x - y : x - y;
        break;
    case gsArrowD:
        k = x <= 127 ? 127 + y - x : x + y - 128;
        break;
    case gsDiamond:
        // Each quadrant of the 256 x 256 pattern has its own line. All four corners give 255, and
        // the four centre pixels give 1.
        if (x <= 127 && y <= 127)
            k = 255 - x - y;
        else if (x >= 128 && y <= 127)
            k = x - y;
        else if (x <= 127)
            k = y - x;
        else
            k = x + y - 255;
        break;
    case gsButterfly:
        if (x <= 127 && y <= 127)
            k = 128 + x - y;
        else if (x >= 128 && y <= 127)
            k = 383 - x - y;
        else if (x <= 127)
            k = x + y - 128;
        else
            k = 128 + y - x;
        break;
    case gsSplitSolid:
        k = x;
        break;
    case gsNone:
        k = 0;
        break;
    }
    // the radial corners of the 362 axis reach just past 255
    return std::clamp(k, 0, 255);
}

std::vector<TColorRef> BuildGradientPattern(TGradientStyle style, const TGradientRamp& ramp,
                                            TColorRef startColor, TColorRef endColor, TPatternSize& size)
{
    size = GradientPatternSize(style);
    // Pixels are stored row by row at index y x width + x.
    std::vector<TColorRef> px(size_t(size.width) * size_t(size.height));
    if (style == gsNone) {
        // gsNone's size is 2 x 2, so these four colours fill it exactly in row order.
        px = {startColor, endColor, endColor, startColor};
        return px;
    }
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            px[size_t(y) * size_t(size.width) + size_t(x)] = ramp[size_t(GradientPatternIndex(style, x, y))];
    return px;
}

std::vector<TPoint2> PictureOrigins(const TPictureRect& rect, int w, int h, TBgndStyle style, int offsetX,
                                    int offsetY)
{
    std::vector<TPoint2> out;
    // A picture with no area has no origins.
    if (w <= 0 || h <= 0) return out;
    const int x0 = rect.left + offsetX, y0 = rect.top + offsetY;
    if (style == bgFixed) {
        // A corner left of or above the rect is still returned. Only a corner at or past the right
        // or bottom edge is dropped.
        if (x0 < rect.right && y0 < rect.bottom) out.push_back({x0, y0});
        return out;
    }
    if (style != bgTiled || rect.right <= rect.left || rect.bottom <= rect.top) return out;
    // the first tile index whose copy reaches into the rect, on each axis
    auto firstIndex = [](int origin, int low, int size) {
        // smallest i with origin + (i + 1) * size > low
        const long long diff = (long long)low - origin;
        // The first guess truncates for a non-negative diff and rounds the magnitude up otherwise,
        // and the loops correct it by whole steps. Origin 10, low 0 and size 4 give i = -3, a tile
        // at -2 that covers -2..1.
        long long i = diff >= 0 ? diff / size : -((-diff + size - 1) / size);
        while ((long long)origin + (i + 1) * size <= low)
            ++i;
        while ((long long)origin + i * size > low)
            --i;
        return i;
    };
    // long long indexes keep origin + i x size from overflowing int on large offsets.
    const long long ix0 = firstIndex(x0, rect.left, w), iy0 = firstIndex(y0, rect.top, h);
    // The loops continue while a copy's corner is left of the right edge or above the bottom edge,
    // so partial tiles at the far sides are included.
    for (long long j = iy0; (long long)y0 + j * h < rect.bottom; ++j)
        for (long long i = ix0; (long long)x0 + i * w < rect.right; ++i)
            out.push_back({int(x0 + i * w), int(y0 + j * h)});
    return out;
}

} // namespace cx
