/*
 * Tests that resetting and initialising the render settings give their start values. Scramble
 * moves every checked setting away from its start value. StartValues then calls
 * ResetRenderSettings and checks each setting against a table of expected values, then checks the
 * ground colour, the strings, the scene bounds and the watermark images. UnitLifeCycle checks the
 * order of the unit calls: FinalRenderUnits leaves both watermark images null, InitRenderUnits
 * creates them again, and RenderSettingsInit restores values that were changed in between.
 */
#include "scene/Global.h"

#include "codecs/VecImage.h"
#include "control/RenderUnits.h"
#include "scene/Document.h"
#include "tests/common/TestDocument.h"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

using namespace cx;

namespace {

// Changes every setting the table below checks, so a reset has work to do.
void Scramble(TDocument& doc)
{
    // The chained assignment gives all four intensities 7, so a reset that skipped any one of them
    // would leave it at 7 instead of the expected 1.0f.
    doc.Settings.SunIntensity = doc.Settings.SkyIntensity = doc.Settings.EnvMapIntensity =
        doc.Settings.AmbientIntMult = 7;
    doc.Settings.AmbientMode = 0;
    doc.Settings.CullUndergroundBackFaces = true;
    doc.Settings.IlluminationFlags = 127;
    doc.Settings.DirectIllumination = doc.Settings.FasterShadows = doc.Settings.PerformanceMode =
        doc.Settings.TrueShadows = true;
    doc.Settings.PathAmbOcc = 1;
    doc.Settings.UsePhysicalSky = false;
    doc.Settings.SkyTurbidity = 9;
    doc.Settings.SunColor = Vec3(1, 1, 1);
    doc.Settings.NoGround = doc.Settings.FogEnabled = true;
    doc.Settings.GroundColor = Vec3(0, 0, 0);
    doc.Settings.FogEndDist = 100;
    doc.Settings.MaxPathDepth = doc.Settings.MaxReflectDepth = doc.Settings.MaxRefractDepth =
        doc.Settings.MaxShineDepth = 5;
    doc.Settings.Gamma = 1.0f;
    doc.Settings.Intensity = 20.0f;
    doc.Settings.IntensityMult = 3.0f;
    doc.Settings.Exposure = 0.5f;
    doc.Settings.Brightness = 0.5f;
    doc.Settings.Contrast = 0.5f;
    doc.Settings.Saturation = 0.5f;
    doc.Settings.UseToneMapping = true;
    doc.Settings.WatermarkFileName = "x.png";
    doc.Settings.WatermarkProp = 2;
    doc.Settings.UseTextures = false;
    doc.Settings.AllColorsAsWhite = true;
    doc.Settings.AutoHideLevel = 3;
    doc.Settings.FramesPerSec = 24;
    doc.Settings.SamplesPerFrame = 7;
    doc.Settings.VideoQuality = 50;
    doc.Settings.FavoriteHdriFolder = "/tmp/";
    // Adding the point (1, 2, 3) makes the bounds finite, so the later check that Min.x is
    // +infinity shows the reset replaced them.
    ExtendBoxAndUpdate(doc.Settings.SceneBounds, Vec3(1, 2, 3));
    // Metres here, so the reset must bring ModelUnit back to muInch for the table row to pass.
    doc.ModelUnit = muMeter;
}

} // namespace

TEST(RenderSettings, StartValues)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    Scramble(doc);
    ResetRenderSettings(doc);

    using Value = std::variant<bool, int32_t, float>;
    // Two variants compare equal only when they hold the same alternative, so each expected
    // literal must have the setting's own type: 1.0f for a float setting, 2 for an int32_t one. A
    // float setting paired with an int literal would always fail.
    struct Case
    {
        const char* name;
        Value actual, expected;
    };
    // The table copies each value once, after the reset. Atomic settings are read with load(), and
    // ModelUnit is cast to int32_t, because the variant holds only bool, int32_t and float.
    const Case cases[] = {
        {"SunIntensity", doc.Settings.SunIntensity, 1.0f},
        {"SkyIntensity", doc.Settings.SkyIntensity, 1.0f},
        {"EnvMapIntensity", doc.Settings.EnvMapIntensity, 1.0f},
        {"AmbientIntMult", doc.Settings.AmbientIntMult, 1.0f},
        {"AmbientMode", doc.Settings.AmbientMode, 2},
        {"CullUndergroundBackFaces", doc.Settings.CullUndergroundBackFaces, false},
        {"IlluminationFlags", doc.Settings.IlluminationFlags, IllumSky},
        {"DirectIllumination", doc.Settings.DirectIllumination, false},
        {"FasterShadows", doc.Settings.FasterShadows, false},
        {"PerformanceMode", doc.Settings.PerformanceMode, false},
        {"TrueShadows", doc.Settings.TrueShadows, false},
        {"PathAmbOcc", doc.Settings.PathAmbOcc, 0},
        {"UsePhysicalSky", doc.Settings.UsePhysicalSky, true},
        {"SkyTurbidity", doc.Settings.SkyTurbidity, 2.2f},
        {"NoGround", doc.Settings.NoGround, false},
        {"FogEnabled", doc.Settings.FogEnabled, false},
        {"FogEndDist", doc.Settings.FogEndDist, 0.0f},
        {"MaxPathDepth", doc.Settings.MaxPathDepth, 12},
        {"MaxShineDepth", doc.Settings.MaxShineDepth, 3},
        {"MaxReflectDepth", doc.Settings.MaxReflectDepth, 30},
        {"MaxRefractDepth", doc.Settings.MaxRefractDepth, 60},
        {"Gamma", doc.Settings.Gamma.load(), 2.2f},
        {"Intensity", doc.Settings.Intensity.load(), 0.0f},
        {"IntensityMult", doc.Settings.IntensityMult.load(), 1.0f},
        {"Exposure", doc.Settings.Exposure.load(), 0.0f},
        {"Brightness", doc.Settings.Brightness.load(), 0.0f},
        {"Contrast", doc.Settings.Contrast.load(), 0.0f},
        {"Saturation", doc.Settings.Saturation.load(), 0.0f},
        {"UseToneMapping", doc.Settings.UseToneMapping, false},
        {"WatermarkProp", doc.Settings.WatermarkProp, 0},
        {"UseTextures", doc.Settings.UseTextures, true},
        {"AllColorsAsWhite", doc.Settings.AllColorsAsWhite, false},
        {"AutoHideLevel", doc.Settings.AutoHideLevel, 0},
        {"FramesPerSec", doc.Settings.FramesPerSec, 20},
        {"SamplesPerFrame", doc.Settings.SamplesPerFrame, 1},
        {"VideoQuality", doc.Settings.VideoQuality, 90},
        {"ModelUnit", int32_t(doc.ModelUnit.load()), int32_t(muInch)},
    };
    // The setting's name goes into the failure message, so a failing row names its setting.
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;

    // the ground colour is (153, 189, 144) / 255 in single precision, exactly
    EXPECT_EQ(doc.Settings.GroundColor.x, 0.6f);
    // Both sides are the same single-precision quotient, so exact equality holds.
    EXPECT_EQ(doc.Settings.GroundColor.y, 189.0f / 255.0f);
    EXPECT_EQ(doc.Settings.GroundColor.z, 144.0f / 255.0f);
    // EXPECT_FLOAT_EQ allows a few units in the last place, so this also pins the quotient near
    // its decimal value.
    EXPECT_FLOAT_EQ(doc.Settings.GroundColor.y, 0.7411765f);
    EXPECT_FLOAT_EQ(doc.Settings.GroundColor.z, 0.5647059f);
    // Scramble set the sun colour to (1, 1, 1); the reset must bring it back to the zero vector.
    EXPECT_EQ(doc.Settings.SunColor, TVec3{});
    EXPECT_TRUE(doc.Settings.WatermarkFileName.empty());
    EXPECT_TRUE(doc.Settings.FavoriteHdriFolder.empty());
    EXPECT_EQ(doc.Settings.SceneBounds.Min.x, std::numeric_limits<float>::infinity());

    // ASSERT stops the test here, so the Width and Height calls below never run on a null pointer.
    ASSERT_TRUE(doc.WatermarkImage);
    ASSERT_TRUE(doc.WatermarkSource);
    EXPECT_EQ(doc.WatermarkImage->Width(), 0);
    EXPECT_EQ(doc.WatermarkSource->Height(), 0);
}

TEST(RenderSettings, UnitLifeCycle)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    // the display values are safe to change while draw threads read them
    static_assert(std::atomic<float>::is_always_lock_free);
    // Releasing first shows that InitRenderUnits, not an earlier setup, is what creates the images
    // checked next.
    FinalRenderUnits(doc);
    EXPECT_FALSE(doc.WatermarkImage);
    EXPECT_FALSE(doc.WatermarkSource);
    InitRenderUnits(doc);
    ASSERT_TRUE(doc.WatermarkImage);
    ASSERT_TRUE(doc.WatermarkSource);

    // initialisation gives its values even after they were changed
    doc.Settings.SkyTurbidity = 5;
    doc.Settings.AmbientMode = 1;
    doc.Settings.GroundColor = Vec3(1, 0, 0);
    // Called on values that were just changed, so it must overwrite them: turbidity 5 back to
    // 2.2f, ambient mode 1 back to 2, ground red back to 0.6f.
    RenderSettingsInit(doc);
    EXPECT_EQ(doc.Settings.SkyTurbidity, 2.2f);
    EXPECT_EQ(doc.Settings.AmbientMode, 2);
    EXPECT_EQ(doc.Settings.GroundColor.x, 0.6f);
    ResetRenderSettings(doc);
}
