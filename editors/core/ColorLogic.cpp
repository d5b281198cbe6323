/*
 * Converts between 0..255 channels, whole-number HSV values and 24-bit colour values for the
 * colour picker's strips and the frames' swatches, and maps strip values to pixel positions and
 * back. Each function stands alone and keeps no state. The HSV conversions go through RGBToHSV and
 * HSVToRGB on channels scaled to 0..1.
 */
#include "editors/core/ColorLogic.h"

#include <algorithm>
#include <cmath>

namespace cx {

TColorRef SaturationStripEnd(int r, int g, int b)
{
    const int m = std::max({r, g, b});
    const int n = std::min({r, g, b});
    if (m == 0) return clBlack;
    if (m == n) return RGBToColor(r, 0, 0);
    // Example: (200, 100, 50) has m 200 and n 50, giving (200, 50, 0). Every channel equal to m
    // keeps it, so two channels tied at the top both stay.
    auto f = [m, n](int c) { return c == m ? c : c - n; };
    return RGBToColor(f(r), f(g), f(b));
}

TColorRef BrightnessStripEnd(int r, int g, int b)
{
    const int m = std::max({r, g, b});
    if (m == 0) return clWhite;
    if (m >= 255) return RGBToColor(r, g, b);
    // Integer division truncates, so (100, 50, 0) scales to (255, 127, 0).
    return RGBToColor(r * 255 / m, g * 255 / m, b * 255 / m);
}

THsvSpins HsvOfColor(int r, int g, int b)
{
    TVec3 hsv;
    RGBToHSV(hsv, TVec3{r / 255.0f, g / 255.0f, b / 255.0f, 0});
    // Saturation and value go from 0..1 to whole per cent, each rounded to the nearest integer.
    return {int(std::nearbyint(hsv.x)), int(std::nearbyint(hsv.y * 100)), int(std::nearbyint(hsv.z * 100))};
}

TColorRef ColorOfHsv(int hue, int saturation, int brightness)
{
    TVec3 rgb;
    HSVToRGB(rgb, TVec3{float(hue), saturation / 100.0f, brightness / 100.0f, 0});
    auto c = [](float v) { return std::clamp(int(std::nearbyint(v * 255)), 0, 255); };
    return RGBToColor(c(rgb.x), c(rgb.y), c(rgb.z));
}

int StripMarkerLeft(int stripLeft, int stripWidth, int clientWidth, int maximum, int value, int markerWidth)
{
    if (maximum <= 0) return stripLeft;
    // The last term centres the client area in a bordered strip. Client 200, strip 204, maximum
    // 100, value 50 and marker 6 give 100 - 3 + 2 = 99 past stripLeft.
    const double x =
        double(clientWidth) / maximum * value - markerWidth * 0.5 + (stripWidth - clientWidth) * 0.5;
    return stripLeft + int(std::nearbyint(x));
}

int StripValueAt(int x, int clientWidth, int maximum)
{
    if (clientWidth <= 0) return 0;
    return std::clamp(int(std::nearbyint(double(maximum) / clientWidth * x)), 0, maximum);
}

TColorRef SwatchOfColor(const TVec3& colour)
{
    float r = colour.x, g = colour.y, b = colour.z;
    const float m = std::max({r, g, b});
    // An over-bright colour is scaled as a whole rather than clipped channel by channel, so the
    // ratios between its channels hold.
    if (m > 1) {
        r /= m;
        g /= m;
        b /= m;
    }
    auto c = [](float v) {
        // A non-finite channel becomes 0 instead of going into the integer conversion.
        if (!std::isfinite(v)) return 0;
        return std::clamp(int(std::nearbyint(v * 255)), 0, 255);
    };
    return RGBToColor(c(r), c(g), c(b));
}

TVec3 ColorOfSwatch(TColorRef swatch)
{
    TVec3 v{};
    ColorToVec3(v, swatch);
    return v;
}

} // namespace cx
