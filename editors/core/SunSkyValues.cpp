/*
 * Converts between the sun and sky frame's controls and the document: map clicks become a latitude
 * and longitude or a pixel of the time-zone picture, slider values become captions, and typed text
 * becomes a value. SunSkyControlsOfSettings and ApplySunSkySettings move the same fields in
 * opposite directions. Both shift the azimuth by the SolarAzimuth row's slider offset, so the
 * control and the setting always differ by that amount. ApplySunSkySettings only writes values;
 * the flags a render reads are raised separately by MarkSunSkyChanged.
 */
#include "editors/core/SunSkyValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "control/SunSky.h"
#include "editors/core/ColorLogic.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/SettingsTable.h"
#include "text/AsciiText.h"

namespace cx {

namespace {

// A typed number by the rule of the slider's field, before its range (a
// closing "s" or "w" makes it negative first).
std::optional<double> ReadNumber(const TTypedField& field, const std::string& text, std::string& why)
{
    // The bounds are opened so that the range is judged later, on the signed value: "100s" reads
    // as 100 here and only fails once it is -100 and checked against the field.
    TTypedField open = field;
    open.min = -std::numeric_limits<double>::infinity();
    open.max = std::numeric_limits<double>::infinity();
    return TakeTypedValue(open, text, why);
}

// The AZ slider shows the sun's azimuth from the south.
double AzimuthShown()
{
    // SunSkyControlsOfSettings subtracts this and ApplySunSkySettings adds it back, so with an
    // offset of 180 a SolarAzimuth of 200 shows as 20.
    return SettingRow("SolarAzimuth").sliderOffset;
}

int32_t RoundHalfEven(double v)
{
    // Under the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives
    // 4.
    return int32_t(std::nearbyint(v));
}

bool SameAt2(double a, double b)
{
    // Both sides are narrowed to float before DiffersAtDecimals compares them at 2 places.
    return !DiffersAtDecimals(float(a), float(b), 2);
}

} // namespace

int32_t WorldMapHeight(int32_t width)
{
    // The result is truncated, not rounded: a width of 1000 gives 499.49..., so 499.
    return int32_t(std::trunc(double(width) * 0.49951028403525954));
}

TMapPlace MapPlaceAt(int32_t x, int32_t y, int32_t w, int32_t h)
{
    TMapPlace p;
    if (w <= 0 || h <= 0) return p;
    // y is flipped through h - 1 - y so the bottom row is -90. With h = 100, row 99 gives -90 and
    // row 0 gives 90.18, which the clamp holds to 90.
    p.latitude = std::clamp(double(h - 1 - y) / h * 182.0 - 90.0, -90.0, 90.0);
    p.longitude = std::clamp(double(x) / w * 362.0 - 180.0, -180.0, 180.0);
    return p;
}

TPixel ZonePixelAt(int32_t x, int32_t y, int32_t mapWidth, int32_t mapHeight, int32_t imageWidth,
                   int32_t imageHeight)
{
    TPixel p;
    // A zero or negative size returns pixel (0, 0) rather than dividing by zero.
    if (mapWidth <= 0 || mapHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return p;
    // The double modulo keeps negative values in range: -2 with n = 1000 gives 998.
    auto wrap = [](int64_t v, int32_t n) { return int32_t(((v % n) + n) % n); };
    // Scaled and rounded, then wrapped. With a 500-wide map and a 1000-wide image, x = 250 gives
    // 500, and x = 500 gives 1000, which wraps to 0.
    p.x = wrap(std::llround(double(imageWidth) / mapWidth * x), imageWidth);
    p.y = wrap(std::llround(double(imageHeight) / mapHeight * y), imageHeight);
    return p;
}

float ZoneOfRed(uint8_t red)
{
    // For example, red 160 gives +8 hours, 100 gives -7, and 128 gives zero.
    return (float(red) - 128.0f) / 4.0f;
}

TSunSkyLocale EnglishSunSkyLocale()
{
    TSunSkyLocale l;
    l.shortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return l;
}

std::string MonthCaption(float value, const TSunSkyLocale& locale)
{
    // Out-of-range values are held to the ends: 0 shows January's name and 13 shows December's.
    const int32_t m = std::clamp(RoundHalfEven(value), 1, 12);
    return "Month = " + locale.shortMonths[size_t(m - 1)];
}

std::string HourCaption(float value, bool use24HourClock, const TSunSkyLocale&)
{
    const int32_t h = std::clamp(RoundHalfEven(value), 0, 23);
    if (use24HourClock) return "Hour = " + std::to_string(h);
    // the "h am/pm" pattern: the designator as the pattern writes it
    const int32_t twelve = h % 12 == 0 ? 12 : h % 12;
    return "Hour = " + std::to_string(twelve) + (h < 12 ? " am" : " pm");
}

std::optional<float> SunSkyTypedValue(TSunSkyControl control, const std::string& typed,
                                      const TSunSkyLocale& locale, const TTypedField& field, std::string& why)
{
    std::string text = LowerAscii(TrimControls(typed));
    if (text.empty()) {
        why = "not a number";
        return std::nullopt;
    }

    if (control == scMonth) {
        for (size_t i = 0; i < 12; ++i) {
            const std::string name = LowerAscii(locale.shortMonths[i]);
            const size_t n = std::min(name.size(), text.size());
            // The comparison runs over the shorter of the two lengths, so "m" and "ma" both match
            // March before May, and "march" also matches "mar". With no match, the text falls
            // through and is read as a number.
            if (n > 0 && name.compare(0, n, text, 0, n) == 0) return float(i + 1);
        }
    }

    if (control == scHour) {
        // a locale without designators still takes "am" and "pm"; the
        // number before one is an hour of the 12-hour clock
        TTypedField twelve = field;
        twelve.type = TSettingType::Whole;
        twelve.min = 1;
        twelve.max = 12;
        const std::string pm = LowerAscii(locale.pm.empty() ? "pm" : locale.pm);
        const std::string am = LowerAscii(locale.am.empty() ? "am" : locale.am);
        // Only the designator's first letter is searched for, anywhere in the text. "3pm" splits
        // at 'p' into "3" and becomes 15, "12pm" stays 12, and "12am" becomes 0. The pm letter is
        // tried before the am letter.
        const size_t p = text.find(pm[0]);
        if (p != std::string::npos) {
            const std::optional<double> h = TakeTypedValue(twelve, text.substr(0, p), why);
            if (!h) return std::nullopt;
            return *h == 12 ? 12.0f : float(*h + 12);
        }
        const size_t a = text.find(am[0]);
        if (a != std::string::npos) {
            const std::optional<double> h = TakeTypedValue(twelve, text.substr(0, a), why);
            if (!h) return std::nullopt;
            return *h == 12 ? 0.0f : float(*h);
        }
    }

    bool negative = false;
    const char last = text.back();
    // A compass suffix is removed before the number is read. "45s" gives -45, and "45e" gives 45.
    // An "e" or "n" does not flip a typed minus: "-45n" stays -45.
    if (last == 'e' || last == 'n' || last == 's' || last == 'w') {
        negative = last == 's' || last == 'w';
        text.pop_back();
    }
    std::optional<double> v = ReadNumber(field, text, why);
    if (!v) return std::nullopt;
    if (negative) *v = -std::fabs(*v);
    if (!TypedValueInRange(field, *v, why)) return std::nullopt;
    return float(*v);
}

TSunSkyControls SunSkyControlsOfSettings(const TDocument& doc)
{
    TSunSkyControls c;
    c.latitude = float(doc.Sun.Latitude);
    c.longitude = float(doc.Sun.Longitude);
    c.hour = doc.Sun.Hour;
    c.minute = doc.Sun.Minute;
    c.day = doc.Sun.Day;
    c.month = doc.Sun.Month;
    c.sunIntensity = doc.Settings.SunIntensity;
    c.skyIntensity = doc.Settings.SkyIntensity;
    c.turbidity = doc.Settings.SkyTurbidity;
    c.elevation = float(doc.Sun.SolarElevation);
    c.azimuth = float(doc.Sun.SolarAzimuth - AzimuthShown());
    c.ground = SwatchOfColor(doc.Settings.GroundColor);
    c.sun = SwatchOfColor(doc.Settings.SunColor);
    return c;
}

bool SunSkySettingsDiffer(const TDocument& doc, const TSunSkyControls& c)
{
    return !SameAt2(c.latitude, doc.Sun.Latitude) || !SameAt2(c.longitude, doc.Sun.Longitude) ||
           RoundHalfEven(c.hour) != doc.Sun.Hour || RoundHalfEven(c.minute) != doc.Sun.Minute ||
           RoundHalfEven(c.day) != doc.Sun.Day || RoundHalfEven(c.month) != doc.Sun.Month ||
           !SameAt2(c.sunIntensity, doc.Settings.SunIntensity) ||
           !SameAt2(c.skyIntensity, doc.Settings.SkyIntensity) ||
           !SameAt2(c.turbidity, doc.Settings.SkyTurbidity) ||
           c.ground != SwatchOfColor(doc.Settings.GroundColor) ||
           c.sun != SwatchOfColor(doc.Settings.SunColor) || !SameAt2(c.elevation, doc.Sun.SolarElevation) ||
           !SameAt2(c.azimuth, doc.Sun.SolarAzimuth - AzimuthShown());
}

// The sender picks the mode. Intensities, turbidity, ground colour and the map fall to default and
// keep whichever mode was last chosen.
void ApplySunSkySettings(TDocument& doc, TSunSkyControls& c, TSunSkyControl sender)
{
    switch (sender) {
    case scElevation:
    case scAzimuth:
        doc.Settings.DirectSunAngles = true;
        break;
    case scLatitude:
    case scLongitude:
    case scHour:
    case scMinute:
    case scDay:
    case scMonth:
        doc.Settings.DirectSunAngles = false;
        break;
    case scSunColor:
        doc.CustomSunColor = true;
        // Choosing a sun colour also switches to direct angles, so the place-and-time branch below
        // cannot clear CustomSunColor.
        doc.Settings.DirectSunAngles = true;
        break;
    default:
        break;
    }

    if (doc.Settings.DirectSunAngles) {
        doc.Sun.SolarElevation = c.elevation;
        doc.Sun.SolarAzimuth = double(c.azimuth) + AzimuthShown();
        ComputeSunPosition(doc);
    } else {
        // Cleared before the colour step, so a place or time change always brings back the
        // computed sun colour.
        doc.CustomSunColor = false;
        doc.Sun.Latitude = c.latitude;
        doc.Sun.Longitude = c.longitude;
        doc.Sun.Hour = uint16_t(std::clamp(RoundHalfEven(c.hour), 0, 23));
        doc.Sun.Minute = uint16_t(std::clamp(RoundHalfEven(c.minute), 0, 59));
        doc.Sun.Day = uint16_t(std::clamp(RoundHalfEven(c.day), 1, 31));
        doc.Sun.Month = uint16_t(std::clamp(RoundHalfEven(c.month), 1, 12));
        doc.Sun.Second = 0;
        // the frame has no year control: a place or time always means 2014
        doc.Sun.Year = 2014;
        ComputeSunPosition(doc);
        // The angles recomputed from place and time are written back into c, so the frame can show
        // them.
        c.elevation = float(doc.Sun.SolarElevation);
        c.azimuth = float(doc.Sun.SolarAzimuth - AzimuthShown());
    }

    if (doc.CustomSunColor) {
        doc.Settings.SunColor = ColorOfSwatch(c.sun);
    } else {
        // UpdateSunSkyColors derives the colour; the swatch is refreshed so the control shows the
        // derived colour.
        UpdateSunSkyColors(doc);
        c.sun = SwatchOfColor(doc.Settings.SunColor);
    }
    doc.Settings.SunIntensity = c.sunIntensity;
    doc.Settings.SkyIntensity = c.skyIntensity;
    doc.Settings.SkyTurbidity = c.turbidity;
    doc.Settings.GroundColor = ColorOfSwatch(c.ground);
}

void MarkSunSkyChanged(TDocument& doc)
{
    doc.State.SettingsChanged = true;
    // An atomic fetch_or adds the shadow-map bit without dropping bits that are already set in the
    // mask.
    doc.State.GLUpdateMask.fetch_or(glShadowMap);
    doc.State.RestartPending = 1;
}

} // namespace cx
