#include "scene/Global.h"

#include "codecs/VecImage.h"
#include "control/RenderUnits.h"
#include "scene/Document.h"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

using namespace cx;

namespace {

// Changes every setting the table below checks, so a reset has work to do.
void Scramble()
{
    ProgramDocument.Settings.SunIntensity = ProgramDocument.Settings.SkyIntensity =
        ProgramDocument.Settings.EnvMapIntensity = ProgramDocument.Settings.AmbientIntMult = 7;
    ProgramDocument.Settings.AmbientMode = 0;
    ProgramDocument.Settings.CullUndergroundBackFaces = true;
    ProgramDocument.Settings.IlluminationFlags = 127;
    ProgramDocument.Settings.DirectIllumination = ProgramDocument.Settings.FasterShadows =
        ProgramDocument.Settings.PerformanceMode = ProgramDocument.Settings.TrueShadows = true;
    ProgramDocument.Settings.PathAmbOcc = 1;
    ProgramDocument.Settings.UsePhysicalSky = false;
    ProgramDocument.Settings.SkyTurbidity = 9;
    ProgramDocument.Settings.SunColor = Vec3(1, 1, 1);
    ProgramDocument.Settings.NoGround = ProgramDocument.Settings.FogEnabled = true;
    ProgramDocument.Settings.GroundColor = Vec3(0, 0, 0);
    ProgramDocument.Settings.FogEndDist = 100;
    ProgramDocument.Settings.MaxPathDepth = ProgramDocument.Settings.MaxReflectDepth =
        ProgramDocument.Settings.MaxRefractDepth = ProgramDocument.Settings.MaxShineDepth = 5;
    ProgramDocument.Settings.Gamma = 1.0f;
    ProgramDocument.Settings.Intensity = 20.0f;
    ProgramDocument.Settings.IntensityMult = 3.0f;
    ProgramDocument.Settings.Exposure = 0.5f;
    ProgramDocument.Settings.Brightness = 0.5f;
    ProgramDocument.Settings.Contrast = 0.5f;
    ProgramDocument.Settings.Saturation = 0.5f;
    ProgramDocument.Settings.UseToneMapping = true;
    ProgramDocument.Settings.WatermarkFileName = "x.png";
    ProgramDocument.Settings.WatermarkProp = 2;
    ProgramDocument.Settings.UseTextures = false;
    ProgramDocument.Settings.AllColorsAsWhite = true;
    ProgramDocument.Settings.AutoHideLevel = 3;
    ProgramDocument.Settings.FramesPerSec = 24;
    ProgramDocument.Settings.SamplesPerFrame = 7;
    ProgramDocument.Settings.VideoQuality = 50;
    ProgramDocument.Settings.FavoriteHdriFolder = "/tmp/";
    ExtendBoxAndUpdate(ProgramDocument.Settings.SceneBounds, Vec3(1, 2, 3));
    ProgramDocument.ModelUnit = muMeter;
}

} // namespace

TEST(RenderSettings, StartValues)
{
    Scramble();
    ResetRenderSettings(ProgramDocument);

    using Value = std::variant<bool, int32_t, float>;
    struct Case
    {
        const char* name;
        Value actual, expected;
    };
    const Case cases[] = {
        {"SunIntensity", ProgramDocument.Settings.SunIntensity, 1.0f},
        {"SkyIntensity", ProgramDocument.Settings.SkyIntensity, 1.0f},
        {"EnvMapIntensity", ProgramDocument.Settings.EnvMapIntensity, 1.0f},
        {"AmbientIntMult", ProgramDocument.Settings.AmbientIntMult, 1.0f},
        {"AmbientMode", ProgramDocument.Settings.AmbientMode, 2},
        {"CullUndergroundBackFaces", ProgramDocument.Settings.CullUndergroundBackFaces, false},
        {"IlluminationFlags", ProgramDocument.Settings.IlluminationFlags, IllumSky},
        {"DirectIllumination", ProgramDocument.Settings.DirectIllumination, false},
        {"FasterShadows", ProgramDocument.Settings.FasterShadows, false},
        {"PerformanceMode", ProgramDocument.Settings.PerformanceMode, false},
        {"TrueShadows", ProgramDocument.Settings.TrueShadows, false},
        {"PathAmbOcc", ProgramDocument.Settings.PathAmbOcc, 0},
        {"UsePhysicalSky", ProgramDocument.Settings.UsePhysicalSky, true},
        {"SkyTurbidity", ProgramDocument.Settings.SkyTurbidity, 2.2f},
        {"NoGround", ProgramDocument.Settings.NoGround, false},
        {"FogEnabled", ProgramDocument.Settings.FogEnabled, false},
        {"FogEndDist", ProgramDocument.Settings.FogEndDist, 0.0f},
        {"MaxPathDepth", ProgramDocument.Settings.MaxPathDepth, 12},
        {"MaxShineDepth", ProgramDocument.Settings.MaxShineDepth, 3},
        {"MaxReflectDepth", ProgramDocument.Settings.MaxReflectDepth, 30},
        {"MaxRefractDepth", ProgramDocument.Settings.MaxRefractDepth, 60},
        {"Gamma", ProgramDocument.Settings.Gamma.load(), 2.2f},
        {"Intensity", ProgramDocument.Settings.Intensity.load(), 0.0f},
        {"IntensityMult", ProgramDocument.Settings.IntensityMult.load(), 1.0f},
        {"Exposure", ProgramDocument.Settings.Exposure.load(), 0.0f},
        {"Brightness", ProgramDocument.Settings.Brightness.load(), 0.0f},
        {"Contrast", ProgramDocument.Settings.Contrast.load(), 0.0f},
        {"Saturation", ProgramDocument.Settings.Saturation.load(), 0.0f},
        {"UseToneMapping", ProgramDocument.Settings.UseToneMapping, false},
        {"WatermarkProp", ProgramDocument.Settings.WatermarkProp, 0},
        {"UseTextures", ProgramDocument.Settings.UseTextures, true},
        {"AllColorsAsWhite", ProgramDocument.Settings.AllColorsAsWhite, false},
        {"AutoHideLevel", ProgramDocument.Settings.AutoHideLevel, 0},
        {"FramesPerSec", ProgramDocument.Settings.FramesPerSec, 20},
        {"SamplesPerFrame", ProgramDocument.Settings.SamplesPerFrame, 1},
        {"VideoQuality", ProgramDocument.Settings.VideoQuality, 90},
        {"ModelUnit", int32_t(ProgramDocument.ModelUnit.load()), int32_t(muInch)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;

    // the ground colour is (153, 189, 144) / 255 in single precision, exactly
    EXPECT_EQ(ProgramDocument.Settings.GroundColor.x, 0.6f);
    EXPECT_EQ(ProgramDocument.Settings.GroundColor.y, 189.0f / 255.0f);
    EXPECT_EQ(ProgramDocument.Settings.GroundColor.z, 144.0f / 255.0f);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.GroundColor.y, 0.7411765f);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.GroundColor.z, 0.5647059f);
    EXPECT_EQ(ProgramDocument.Settings.SunColor, TVec3{});
    EXPECT_TRUE(ProgramDocument.Settings.WatermarkFileName.empty());
    EXPECT_TRUE(ProgramDocument.Settings.FavoriteHdriFolder.empty());
    EXPECT_EQ(ProgramDocument.Settings.SceneBounds.Min.x, std::numeric_limits<float>::infinity());

    ASSERT_TRUE(ProgramDocument.WatermarkImage);
    ASSERT_TRUE(ProgramDocument.WatermarkSource);
    EXPECT_EQ(ProgramDocument.WatermarkImage->Width(), 0);
    EXPECT_EQ(ProgramDocument.WatermarkSource->Height(), 0);
}

TEST(RenderSettings, UnitLifeCycle)
{
    // the display values are safe to change while draw threads read them
    static_assert(std::atomic<float>::is_always_lock_free);
    FinalRenderUnits(ProgramDocument);
    EXPECT_FALSE(ProgramDocument.WatermarkImage);
    EXPECT_FALSE(ProgramDocument.WatermarkSource);
    InitRenderUnits();
    ASSERT_TRUE(ProgramDocument.WatermarkImage);
    ASSERT_TRUE(ProgramDocument.WatermarkSource);

    // initialisation gives its values even after they were changed
    ProgramDocument.Settings.SkyTurbidity = 5;
    ProgramDocument.Settings.AmbientMode = 1;
    ProgramDocument.Settings.GroundColor = Vec3(1, 0, 0);
    RenderSettingsInit(ProgramDocument);
    EXPECT_EQ(ProgramDocument.Settings.SkyTurbidity, 2.2f);
    EXPECT_EQ(ProgramDocument.Settings.AmbientMode, 2);
    EXPECT_EQ(ProgramDocument.Settings.GroundColor.x, 0.6f);
    ResetRenderSettings(ProgramDocument);
}
