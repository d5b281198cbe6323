#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "control/CameraView.h"
#include "control/SunSky.h"
#include "formats/ModelReader.h"
#include "render/RenderSession.h"
#include "render/ThreadContext.h"
#include "scene/Global.h"
#include "scene/SettingsTable.h"
#include "scene/SunState.h"
#include "scene/Triangle.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;

namespace {

class SunSkyTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        SkyModelInit(doc);
        doc.Settings.IlluminationFlags = 2 | 4; // Sun and Sky
        doc.Settings.DirectSunAngles = false;
        doc.Settings.SceneBounds = TBoundingBox{};
        UpdateBoxMetrics(doc.Settings.SceneBounds);
    }

    void SetPlaceAndTime(int y, int mo, int d, int h, int mi, int s, float zone, double lat, double lon) const
    {
        doc.Sun.Year = uint16_t(y);
        doc.Sun.Month = uint16_t(mo);
        doc.Sun.Day = uint16_t(d);
        doc.Sun.Hour = uint16_t(h);
        doc.Sun.Minute = uint16_t(mi);
        doc.Sun.Second = uint16_t(s);
        doc.Sun.Zone = zone;
        doc.Sun.Latitude = lat;
        doc.Sun.Longitude = lon;
    }
    test_support::TProcessStateScope processState_{doc};
};

} // namespace

// The algorithm's own worked values (from an independent transcription) and
// the published solar-position example of 17 October 2003, 12:30:30 local time
// at UTC-7, 39.742476 N 105.1786 W: topocentric zenith 50.11162 degrees
// (with about 0.016 degrees of refraction the algorithm leaves out) and
// azimuth 194.34024 degrees.
TEST_F(SunSkyTest, SunPositionMatchesWorkedValuesAndPublishedExample)
{
    struct Case
    {
        int y, mo, d, h, mi, s;
        float zone;
        double lat, lon;
        double azimuth, elevation;
    };
    const Case cases[] = {
        // 1 January 2000, 12:00 universal time: day number 0
        {2000, 1, 1, 12, 0, 0, 0, 0, 0, 178.06415587606114, 66.95254897836844},
        {2003, 10, 17, 12, 30, 30, -7, 39.742476, -105.1786, 194.3387716595037, 39.870056195830244},
        // southern hemisphere, winter noon: the sun stands due north
        {2021, 6, 21, 12, 0, 0, 10, -33.8688, 151.2093, 359.1616728144882, 32.685804393279675},
    };
    for (const Case& c : cases) {
        SetPlaceAndTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.zone, c.lat, c.lon);
        ComputeSunPosition(doc);
        EXPECT_NEAR(doc.Sun.SolarAzimuth, c.azimuth, 1e-6) << c.y;
        EXPECT_NEAR(doc.Sun.SolarElevation, c.elevation, 1e-6) << c.y;
        EXPECT_GE(doc.Sun.SolarAzimuth, 0.0);
        EXPECT_LT(doc.Sun.SolarAzimuth, 360.0);
    }
    SetPlaceAndTime(2003, 10, 17, 12, 30, 30, -7, 39.742476, -105.1786);
    ComputeSunPosition(doc);
    EXPECT_NEAR(90.0 - doc.Sun.SolarElevation, 50.11162, 0.02);
    EXPECT_NEAR(doc.Sun.SolarAzimuth, 194.34024, 0.005);
}

TEST_F(SunSkyTest, ZoneShiftsTheClockAndDirectAnglesAreKept)
{
    SetPlaceAndTime(2000, 1, 1, 13, 0, 0, 1, 40.77, 73.98);
    ComputeSunPosition(doc);
    const double az = doc.Sun.SolarAzimuth, el = doc.Sun.SolarElevation;
    SetPlaceAndTime(2000, 1, 1, 12, 0, 0, 0, 40.77, 73.98);
    ComputeSunPosition(doc);
    EXPECT_DOUBLE_EQ(doc.Sun.SolarAzimuth, az);
    EXPECT_DOUBLE_EQ(doc.Sun.SolarElevation, el);

    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarAzimuth = 90;
    doc.Sun.SolarElevation = 30;
    doc.Settings.SunDirection = TVec3{};
    ComputeSunPosition(doc);
    EXPECT_EQ(doc.Sun.SolarAzimuth, 90);
    EXPECT_EQ(doc.Sun.SolarElevation, 30);
    // the coefficients and the sun direction are still recomputed
    EXPECT_GT(Length(doc.Settings.SunDirection), 0.99f);
    EXPECT_NEAR(doc.SkyCoefficients.ZenithLuminance, 0.62774104f, 1e-5f);
}

TEST_F(SunSkyTest, SunFrameAxes)
{
    struct Case
    {
        double az, el;
        TVec3 expect;
    };
    const Case cases[] = {
        {0, 0, {0, 0, -1}}, // north is -z
        {90, 0, {1, 0, 0}}, // east is +x
        {0, 90, {0, 1, 0}}, // overhead
        {180, 45, {0, 0.70710677f, 0.70710677f}},
    };
    for (const Case& c : cases) {
        doc.Sun.SolarAzimuth = c.az;
        doc.Sun.SolarElevation = c.el;
        TVec3 v{0, 0, 1};
        SunLocalToWorld(v, doc.Sun);
        EXPECT_NEAR(v.x, c.expect.x, 1e-6f);
        EXPECT_NEAR(v.y, c.expect.y, 1e-6f);
        EXPECT_NEAR(v.z, c.expect.z, 1e-6f);
    }
}

// Zenith values of the sky model: at the sun overhead they are the published
// daylight model's (18.5645 kcd/m2 and chromaticity 0.267528, 0.278232 at
// turbidity 2.2), then scaled and normalised as the engine does.
TEST_F(SunSkyTest, ZenithValuesAndColours)
{
    doc.Settings.SkyTurbidity = 2.2f;
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarAzimuth = 180;
    for (auto [elev, lum] : {std::pair{90.0, 1.45494401f}, {30.0, 0.62774104f}, {0.0, 0.23224805f}}) {
        doc.Sun.SolarElevation = elev;
        ComputeSkyCoefficients(doc);
        EXPECT_NEAR(doc.SkyCoefficients.ZenithLuminance, lum, 2e-6f) << elev;
    }
    doc.Sun.SolarElevation = 90;
    ComputeSkyCoefficients(doc);
    // at the zenith with the sun overhead, PerezFunction(0, 0) / PerezFunction(0, 0) = 1
    const float fx = PerezFunction(doc.SkyCoefficients.PerezChromaX, 0, 0);
    const float fy = PerezFunction(doc.SkyCoefficients.PerezChromaY, 0, 0);
    EXPECT_NEAR(doc.SkyCoefficients.ZenithChromaX * fx, 0.267528f, 2e-6f);
    EXPECT_NEAR(doc.SkyCoefficients.ZenithChromaY * fy, 0.278232f, 2e-6f);

    // Sun at 45 degrees in the south: the zenith is blue, the northern horizon paler.
    doc.Sun.SolarElevation = 45;
    ComputeSkyCoefficients(doc);
    const TVec4 z = SkyModelRadiance(CurrentSkyModel(doc), TVec3{0, 1, 0});
    EXPECT_NEAR(z.x, 0.2018014f, 1e-4f);
    EXPECT_NEAR(z.y, 0.3311729f, 1e-4f);
    EXPECT_NEAR(z.z, 0.6744412f, 1e-4f);
    const TVec4 h = SkyModelRadiance(CurrentSkyModel(doc), TVec3{0, 0, -1});
    EXPECT_NEAR(h.x, 0.5418223f, 1e-4f);
    EXPECT_NEAR(h.y, 0.6073911f, 1e-4f);
    EXPECT_NEAR(h.z, 0.7146459f, 1e-4f);

    // The displayed zenith colour is the radiance to the power 1/2.2.
    doc.Camera.CameraDirection = TVec3{}; // yaw 0 looks along -z: north
    doc.Settings.UsePhysicalSky = true;
    UpdateSunSkyColors(doc);
    EXPECT_NEAR(doc.Settings.SkyColor.x, 0.4831216f, 1e-4f);
    EXPECT_NEAR(doc.Settings.SkyColor.y, 0.6051222f, 1e-4f);
    EXPECT_NEAR(doc.Settings.SkyColor.z, 0.8360790f, 1e-4f);
    EXPECT_NEAR(doc.Settings.HorizonColor.x, 0.7568779f, 1e-4f);
}

TEST_F(SunSkyTest, SunOffGreySkyAndSunColours)
{
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarAzimuth = 180;
    doc.Sun.SolarElevation = 45;
    doc.Settings.IlluminationFlags = 4;
    ComputeSkyCoefficients(doc);
    EXPECT_EQ(doc.SkyCoefficients.PerezWeights[3], 0.0f);
    // the circumsolar term C e^(D g) is the constant C
    const auto& c = doc.SkyCoefficients.PerezLuminance;
    const double base = 1 + c[0] * std::exp(c[1] / std::cos(0.5));
    for (double g : {0.0, 1.0, 3.0}) {
        const double expect = base * (1 + c[2] + c[4] * std::cos(g) * std::cos(g));
        EXPECT_NEAR(PerezFunction(c, 0.5f, float(g)), expect, 1e-5 * std::fabs(expect));
    }
    const TVec4 s = SkyModelRadiance(CurrentSkyModel(doc), Normalize(TVec3{0.3f, 0.5f, 0.2f}));
    EXPECT_EQ(s.x, s.y);
    EXPECT_EQ(s.y, s.z);
    EXPECT_EQ(s.w, 0.0f);

    doc.Settings.UsePhysicalSky = true;
    doc.Sun.SolarElevation = 0;
    UpdateSunSkyColors(doc);
    EXPECT_NEAR(doc.Settings.SunColor.x, 1.0f, 1e-6f);
    EXPECT_NEAR(doc.Settings.SunColor.y, 0.52156866f, 1e-6f);
    EXPECT_NEAR(doc.Settings.SunColor.z, 0.1254902f, 1e-6f);
    EXPECT_NEAR(doc.Settings.SunHeightFactor, 0.1f, 1e-6f);
    doc.Sun.SolarElevation = -0.01;
    UpdateSunSkyColors(doc);
    TVec3 k;
    KelvinToRGB(k, 3000);
    EXPECT_EQ(doc.Settings.SunColor.y, k.y);
    doc.Sun.SolarElevation = 90;
    UpdateSunSkyColors(doc);
    EXPECT_NEAR(doc.Settings.SunColor.z, 0.9411765f, 1e-6f);
    EXPECT_EQ(doc.Settings.SunHeightFactor, 1.0f);
}

// A turbidity below the sky model's range (a settings file may hold any
// value) makes its factors overflow into infinities and NaN that spoil every
// pixel; the sky stays finite, the sun below the horizon as well.
TEST_F(SunSkyTest, SkyStaysFiniteEverywhere)
{
    // a turbidity from a file below the model's range, the sun below the
    // horizon, directions below it, the simple sky below the horizon
    doc.Settings.SkyTurbidity = 1.0f;
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarAzimuth = 10;
    for (double el : {-30.0, 0.0, 5.0, 89.0}) {
        doc.Sun.SolarElevation = el;
        ComputeSkyCoefficients(doc);
        for (TVec3 d : {TVec3{0, 1, 0}, TVec3{1, 0, 0}, TVec3{0, -1, 0}, Normalize(TVec3{1, -0.2f, 0.3f})}) {
            TVec4 r = SkyModelRadiance(CurrentSkyModel(doc), d);
            EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z)) << el;
        }
    }
    doc.Settings.UsePhysicalSky = false;
    doc.Settings.SkyColor = TVec3{0.2f, 0.4f, 0.8f};
    doc.Settings.HorizonColor = TVec3{0.9f, 0.9f, 0.9f};
    const TVec4 below = SkyModelRadiance(CurrentSkyModel(doc), TVec3{0, -1, 0});
    EXPECT_NEAR(below.x, std::pow(0.9f, 2.2f), 1e-6f);
}

// The sky's own colours (the sun's, the zenith's, the horizon's), which the
// settings file keeps, are colours its reader takes: at every height of the
// sun and every turbidity, with and without the sun's light.
TEST_F(SunSkyTest, TheSkysColoursAreColoursItsSettingsFileTakes)
{
    doc.Settings.DirectSunAngles = true;
    doc.Settings.UsePhysicalSky = true;
    doc.Sun.SolarAzimuth = 200;
    size_t tried = 0;
    for (int32_t flags : {IllumSky, IllumSky | IllumSun})
        for (float turbidity : {1.7f, 2.2f, 5.0f, 10.0f})
            for (double el = -90; el <= 90; el += 7.5) {
                doc.Settings.IlluminationFlags = flags;
                doc.Settings.SkyTurbidity = turbidity;
                doc.Sun.SolarElevation = el;
                ComputeSunPosition(doc);
                UpdateSunSkyColors(doc);
                for (const char* key : {"SunColor", "SkyColor", "HorizonColor"}) {
                    const TSettingRow& row = SettingRow(key);
                    const TSettingsDocument parts = doc.SettingsParts();
                    const TSettingValue v = row.get(parts);
                    std::string why;
                    EXPECT_TRUE(TakeSettingValue(row, SettingValueText(row, v), why))
                        << key << " at " << el << " degrees, turbidity " << turbidity << ": " << why;
                    ++tried;
                }
            }
    EXPECT_GT(tried, 100u);
}

TEST_F(SunSkyTest, SunSamplesStayOnTheDisc)
{
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarAzimuth = 135;
    doc.Sun.SolarElevation = 40;
    ComputeSkyCoefficients(doc);
    TVec3 centre{0, 0, 1};
    SunLocalToWorld(centre, doc.Sun);
    TThreadRandom random(7);
    TThreadContext ctx{};
    ctx.Random = &random;
    int inner = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        TVec3 d = SampleSunDirection(doc.Sun, TVec3{}, ctx);
        const float angle = std::acos(std::min(1.0f, Dot(d, centre)));
        EXPECT_LE(angle, 0.004651f + 1e-4f);
        if (angle < 0.004651f * 0.5f) ++inner;
    }
    // uniform over the disc: a quarter of the samples within half the radius
    EXPECT_NEAR(double(inner) / n, 0.25, 0.02);
}

namespace {

// Largest channel difference between the draw threads' sky colour and the
// direct evaluation, relative to the colour's largest channel.
float SkyMismatch(TDocument& doc, const TVec3& d)
{
    const TVec4 a = SkyModelRadiance(CurrentSkyModel(doc), d),
                b = SkyModelRadianceExact(CurrentSkyModel(doc), d);
    const float m = std::max({std::fabs(b.x), std::fabs(b.y), std::fabs(b.z), 1e-30f});
    return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)}) / m;
}

// Directions that reach every part of the tables: inside and around the sun's
// disc, the opposite point, the horizon band, below the horizon and the rest.
std::vector<TVec3> ProbeDirections(TDocument& doc)
{
    std::vector<TVec3> dirs;
    TThreadRandom r(11);
    auto rnd = [&] { return r.NextFloat() * 2 - 1; };
    for (int i = 0; i < 4000; ++i)
        dirs.push_back(Normalize(TVec3{rnd(), rnd(), rnd(), 0}));
    for (int i = 0; i < 1000; ++i)
        dirs.push_back(Normalize(TVec3{rnd(), 0.04f * r.NextFloat() - 0.01f, rnd(), 0}));
    for (float a : {0.0f, 1e-5f, 1e-3f, 0.004f, 0.02f, 0.3f}) {
        for (int i = 0; i < 200; ++i) {
            const TVec3 jitter{a * rnd(), a * rnd(), a * rnd(), 0};
            dirs.push_back(Normalize(doc.Settings.SunDirection * -1.0f + jitter));
            dirs.push_back(Normalize(doc.Settings.SunDirection + jitter));
        }
    }
    for (TVec3 d :
         {TVec3{0, 1, 0}, TVec3{0, -1, 0}, TVec3{1, 0, 0}, TVec3{0, 0, -1}, TVec3{0, 0.2f, 0.9797959f}})
        dirs.push_back(d);
    return dirs;
}

} // namespace

// The tabled sky agrees with the direct evaluation of the Perez function to
// float precision over the whole range of turbidity, sun heights and both
// kinds of sky (with the sun, and the grey one without).
TEST_F(SunSkyTest, FastSkyMatchesTheDirectEvaluation)
{
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarAzimuth = 123;
    for (int flags : {2 | 4, 4})
        for (float turbidity : {1.0f, 1.7f, 2.2f, 4.0f, 10.0f, 30.0f})
            for (double elevation : {-20.0, -0.5, 0.0, 2.0, 30.0, 89.9}) {
                doc.Settings.IlluminationFlags = flags;
                doc.Settings.SkyTurbidity = turbidity;
                doc.Sun.SolarElevation = elevation;
                ComputeSkyCoefficients(doc);
                float worst = 0;
                for (const TVec3& d : ProbeDirections(doc))
                    worst = std::max(worst, SkyMismatch(doc, d));
                EXPECT_LT(worst, 5e-6f) << flags << " " << turbidity << " " << elevation;
            }
}

// Whatever changes between two looks at the sky is seen at once: the sun's
// place, the turbidity, the sun channel, the simple sky and its colours, and
// coefficients set directly.
TEST_F(SunSkyTest, FastSkyFollowsEveryChange)
{
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarAzimuth = 200;
    doc.Sun.SolarElevation = 35;
    ComputeSkyCoefficients(doc);
    const TVec3 d = Normalize(TVec3{0.2f, 0.6f, 0.7f, 0});
    auto expectExact = [&](const char* what) {
        const TVec4 a = SkyModelRadiance(CurrentSkyModel(doc), d),
                    b = SkyModelRadianceExact(CurrentSkyModel(doc), d);
        EXPECT_NEAR(a.x, b.x, 5e-6f * std::fabs(b.x) + 1e-12f) << what;
        EXPECT_NEAR(a.y, b.y, 5e-6f * std::fabs(b.y) + 1e-12f) << what;
        EXPECT_NEAR(a.z, b.z, 5e-6f * std::fabs(b.z) + 1e-12f) << what;
        return a;
    };
    const TVec4 first = expectExact("start");

    doc.Sun.SolarElevation = 10;
    ComputeSkyCoefficients(doc);
    const TVec4 lower = expectExact("sun lower");
    EXPECT_NE(lower.x, first.x);

    doc.Settings.SkyTurbidity = 6;
    ComputeSkyCoefficients(doc);
    expectExact("turbidity");

    doc.Settings.IlluminationFlags = 4; // no sun: other weights, a grey sky
    ComputeSkyCoefficients(doc);
    const TVec4 grey = expectExact("sun off");
    EXPECT_EQ(grey.x, grey.y);
    doc.Settings.IlluminationFlags = 6; // the flag alone, the coefficients as they were
    const TVec4 tinted = SkyModelRadiance(CurrentSkyModel(doc), d);
    EXPECT_NE(tinted.x, tinted.z);

    const float saved = doc.SkyCoefficients.PerezLuminance[1];
    doc.SkyCoefficients.PerezLuminance[1] = saved * 0.5f;
    const TVec4 direct = expectExact("coefficient set directly");
    doc.SkyCoefficients.PerezLuminance[1] = saved;
    EXPECT_NE(direct.x, SkyModelRadiance(CurrentSkyModel(doc), d).x);

    doc.SkyCoefficients.PerezChromaX[3] =
        40.0f; // a sun term too steep for the tables: the direct evaluation serves
    expectExact("coefficients without a table");
    doc.SkyCoefficients.PerezChromaY[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(SkyModelRadiance(CurrentSkyModel(doc), d).z));
    ComputeSkyCoefficients(doc);
    expectExact("recomputed");

    doc.Settings.UsePhysicalSky = false;
    doc.Settings.SkyColor = TVec3{0.2f, 0.4f, 0.8f, 0};
    doc.Settings.HorizonColor = TVec3{0.9f, 0.8f, 0.7f, 0};
    const TVec4 simple = expectExact("simple sky");
    doc.Settings.HorizonColor = TVec3{0.1f, 0.1f, 0.1f, 0};
    EXPECT_NE(expectExact("horizon colour").x, simple.x);
}

// Draw threads look at the sky together right after a change: every thread
// sees the new tables (run under ThreadSanitizer with `make tsan`).
TEST_F(SunSkyTest, FastSkyIsSharedSafelyByDrawThreads)
{
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarAzimuth = 80;
    const std::vector<TVec3> dirs = ProbeDirections(doc);
    for (double elevation : {15.0, 50.0}) {
        doc.Sun.SolarElevation = elevation;
        ComputeSkyCoefficients(doc);
        std::vector<TVec4> expect;
        for (const TVec3& d : dirs)
            expect.push_back(SkyModelRadianceExact(CurrentSkyModel(doc), d));
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (size_t i = 0; i < dirs.size(); ++i) {
                    const TVec4 a = SkyModelRadiance(CurrentSkyModel(doc), dirs[i]);
                    const float m =
                        std::max({std::fabs(expect[i].x), std::fabs(expect[i].y), std::fabs(expect[i].z)});
                    if (!(std::fabs(a.x - expect[i].x) <= 5e-6f * m &&
                          std::fabs(a.z - expect[i].z) <= 5e-6f * m))
                        ++bad;
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(bad.load(), 0) << elevation;
    }
}

// The sun's disc point comes from a quarter turn and a short series in place
// of the library's sine and cosine: the direction stays the same to float
// precision, and each thread's frame follows the sun.
TEST_F(SunSkyTest, SunSampleMatchesTheDirectConstruction)
{
    doc.Settings.DirectSunAngles = true;
    for (auto [az, el] : {std::pair{135.0, 40.0}, {10.0, 3.0}, {300.0, 85.0}}) {
        doc.Sun.SolarAzimuth = az;
        doc.Sun.SolarElevation = el;
        TThreadRandom random(3), replay(3);
        TThreadContext ctx{};
        ctx.Random = &random;
        const TVec3 p{120.5f, 40.25f, -310.0f, 0};
        float worst = 0;
        for (int i = 0; i < 5000; ++i) {
            const TVec3 d = SampleSunDirection(doc.Sun, p, ctx);
            const double u = replay.NextFloat(), v = replay.NextFloat();
            const double r = std::sqrt(u) * SunTrueRadius, phi = 2 * std::numbers::pi * v;
            TVec3 q{float(r * std::cos(phi) - p.x), float(r * std::sin(phi) - p.y),
                    float(SunTrueDistance - p.z), 0};
            SunLocalToWorld(q, doc.Sun);
            worst = std::max(worst, Length(d - q));
            EXPECT_NEAR(Length(d), 1.0f, 1e-6f);
        }
        EXPECT_LT(worst, 3e-7f) << az;
    }
}

// A place or time zone beyond its range in a model file once went into the
// sun's position as it was: a latitude of 1e300 gave a sun that is no number.
// The reader refuses them by their rows, the model's and its scenes' alike:
// each keeps its value (a scene's, the place the load made it with), and
// the lines are told together.
TEST_F(SunSkyTest, ModelFilePlaceBeyondItsRangeStillGivesASun)
{
    const test_support::TTestFolder dir("cx-sun-place");
    const std::string path = dir / "far.cmz";
    test_support::WriteAll(path, "[Candelorix v4.00+]\r\n# Zone = 99999\r\n# Latitude = 1e300\r\n"
                                 "# Longitude = -1e300\r\n# Scene 1 name = Far\r\n"
                                 "# Scene 1 Shadow = yr:2014 mt:6 dy:21 hr:12 mn:0 "
                                 "sc:0 dst:0 tz:1e300 lat:-1e300 lng:1e300\r\n!EOF\r\n");
    TScene scene;
    const TModelRead read = LoadModel(doc, scene, doc.Session().Control, path);
    ComputeSunPosition(doc);
    EXPECT_TRUE(std::isfinite(doc.Sun.SolarAzimuth));
    EXPECT_TRUE(std::isfinite(doc.Sun.SolarElevation));
    EXPECT_EQ(doc.Sun.Latitude, 40.77);
    ASSERT_EQ(scene.Scenes.size(), 1u);
    doc.Sun.Latitude = scene.Scenes[0].Latitude;
    doc.Sun.Longitude = scene.Scenes[0].Longitude;
    doc.Sun.Zone = scene.Scenes[0].Zone;
    ComputeSunPosition(doc);
    EXPECT_TRUE(std::isfinite(doc.Sun.SolarAzimuth));
    EXPECT_TRUE(std::isfinite(doc.Sun.SolarElevation));
    EXPECT_EQ(doc.Sun.Latitude, double(float(40.77)));
    ASSERT_EQ(read.Notes.Messages.size(), 1u);
    for (const char* line :
         {"# Zone = 99999", "# Latitude = 1e300", "# Longitude = -1e300", "# Scene 1 Shadow"})
        EXPECT_NE(read.Notes.Messages[0].find(line), std::string::npos) << line;
}
