#pragma once
// The sun and sky frame's value logic, without widgets: the place of a click
// on the world map, the time zone of a map point, the hour and month
// captions, typed place, date and time, and what applying the frame's
// controls does to the sun and sky settings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "editors/core/GradientFill.h"
#include "maths/XKTVectors.h"
#include "scene/SettingsTable.h"

namespace cx {

struct TDocument;

// The world picture's height for a width (its 1020 / 2042).
int32_t WorldMapHeight(int32_t width);

// Latitude and longitude under a map point (client pixels of a map of w x h),
// held to the sliders' ranges: 182 and 362 degrees over the map, so that its
// edge pixels reach the limits.
struct TMapPlace
{
    double latitude = 0;
    double longitude = 0;
};
TMapPlace MapPlaceAt(int32_t x, int32_t y, int32_t mapWidth, int32_t mapHeight);

// The pixel of the time-zone picture (imageWidth x imageHeight) under a map
// point, wrapped into the picture.
struct TPixel
{
    int32_t x = 0, y = 0;
};
TPixel ZonePixelAt(int32_t x, int32_t y, int32_t mapWidth, int32_t mapHeight, int32_t imageWidth,
                   int32_t imageHeight);
// Hours of the zone a red value stands for: (red - 128) / 4.
float ZoneOfRed(uint8_t red);

// What the captions and typed values take from the system locale.
struct TSunSkyLocale
{
    std::array<std::string, 12> shortMonths; // "Jan".."Dec" in the locale
    std::string am = "AM";
    std::string pm = "PM";
};
// An English locale (tests, and the fallback).
TSunSkyLocale EnglishSunSkyLocale();

// "Month = Mar" for 3; "Hour = 14" on the 24-hour clock, else "Hour = 2 pm"
// (0 "12 am", 12 "12 pm"), with the locale's designators in lower case.
std::string MonthCaption(float value, const TSunSkyLocale& locale);
std::string HourCaption(float value, bool use24HourClock, const TSunSkyLocale& locale);

// The sliders of the frame, for typed values and for the senders of an apply.
enum TSunSkyControl : int32_t {
    scLatitude,
    scLongitude,
    scElevation,
    scAzimuth,
    scHour,
    scMinute,
    scDay,
    scMonth,
    scSunIntensity,
    scSkyIntensity,
    scTurbidity,
    scMap, // the world map
    scGroundColor,
    scSunColor,
};

// A typed value: trimmed and lower-cased; on the month slider the first
// month whose abbreviation matches over the shorter length; on the hour
// slider an hour of the 12-hour clock (1 to 12) with the locale's pm or am
// letter; a closing "e" or "n", or "s" or "w" (which make it negative); the
// number by the one rule of typed numbers (TakeTypedValue: '.' or ',' as
// its point in every locale), within the slider's field. Nothing, with why,
// when it does not read or lies beyond the slider.
std::optional<float> SunSkyTypedValue(TSunSkyControl control, const std::string& text,
                                      const TSunSkyLocale& locale, const TTypedField& field,
                                      std::string& why);

// The frame's controls as values.
struct TSunSkyControls
{
    float latitude = 0, longitude = 0;
    float elevation = 0, azimuth = 0; // azimuth as shown: SolarAzimuth - 180
    float hour = 0, minute = 0, day = 1, month = 1;
    float sunIntensity = 1, skyIntensity = 1, turbidity = 2.2f;
    TColorRef ground = 0, sun = 0;
};

// The controls for the current settings (what LoadFrameSettings shows).
TSunSkyControls SunSkyControlsOfSettings(const TDocument& doc);
// Whether any control differs from its setting (places at 2 decimals, the
// clock values as rounded integers, the swatches as 24-bit colours).
bool SunSkySettingsDiffer(const TDocument& doc, const TSunSkyControls& c);
// Writes the controls into the settings as the sender asks (the caller holds
// the pause): direct angles or place and time, the sun colour, intensities,
// turbidity and ground. The recomputed angles and sun colour come back in c.
void ApplySunSkySettings(TDocument& doc, TSunSkyControls& c, TSunSkyControl sender);
// SettingsChanged, GLUpdateMask |= 16 and RestartPending := 1, always.
void MarkSunSkyChanged(TDocument& doc);

} // namespace cx
