#include "scene/Global.h"

#include "codecs/VecImage.h"
#include "control/RenderUnits.h"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

using namespace cx;

namespace {

// Changes every setting the table below checks, so a reset has work to do.
void Scramble()
{
    SunIntensity = SkyIntensity = EnvMapIntensity = AmbientIntMult = 7;
    AmbientMode = 0;
    CullUndergroundBackFaces = true;
    IlluminationFlags = 127;
    DirectIllumination = FasterShadows = PerformanceMode = TrueShadows = true;
    PathAmbOcc = 1;
    UsePhysicalSky = false;
    SkyTurbidity = 9;
    SunColor = Vec3(1, 1, 1);
    NoGround = FogEnabled = true;
    GroundColor = Vec3(0, 0, 0);
    FogEndDist = 100;
    MaxPathDepth = MaxReflectDepth = MaxRefractDepth = MaxShineDepth = 5;
    Gamma = 1.0f;
    Intensity = 20.0f;
    IntensityMult = 3.0f;
    Exposure = 0.5f;
    Brightness = 0.5f;
    Contrast = 0.5f;
    Saturation = 0.5f;
    UseToneMapping = true;
    WatermarkFileName = "x.png";
    WatermarkProp = 2;
    UseTextures = false;
    AllColorsAsWhite = true;
    AutoHideLevel = 3;
    FramesPerSec = 24;
    SamplesPerFrame = 7;
    VideoQuality = 50;
    FavoriteHdriFolder = "/tmp/";
    ExtendBoxAndUpdate(SceneBounds, Vec3(1, 2, 3));
    ModelUnit = muMeter;
}

} // namespace

TEST(RenderSettings, StartValues)
{
    Scramble();
    ResetRenderSettings();

    using Value = std::variant<bool, int32_t, float>;
    struct Case
    {
        const char* name;
        Value actual, expected;
    };
    const Case cases[] = {
        {"SunIntensity", SunIntensity, 1.0f},
        {"SkyIntensity", SkyIntensity, 1.0f},
        {"EnvMapIntensity", EnvMapIntensity, 1.0f},
        {"AmbientIntMult", AmbientIntMult, 1.0f},
        {"AmbientMode", AmbientMode, 2},
        {"CullUndergroundBackFaces", CullUndergroundBackFaces, false},
        {"IlluminationFlags", IlluminationFlags, IllumSky},
        {"DirectIllumination", DirectIllumination, false},
        {"FasterShadows", FasterShadows, false},
        {"PerformanceMode", PerformanceMode, false},
        {"TrueShadows", TrueShadows, false},
        {"PathAmbOcc", PathAmbOcc, 0},
        {"UsePhysicalSky", UsePhysicalSky, true},
        {"SkyTurbidity", SkyTurbidity, 2.2f},
        {"NoGround", NoGround, false},
        {"FogEnabled", FogEnabled, false},
        {"FogEndDist", FogEndDist, 0.0f},
        {"MaxPathDepth", MaxPathDepth, 12},
        {"MaxShineDepth", MaxShineDepth, 3},
        {"MaxReflectDepth", MaxReflectDepth, 30},
        {"MaxRefractDepth", MaxRefractDepth, 60},
        {"Gamma", Gamma.load(), 2.2f},
        {"Intensity", Intensity.load(), 0.0f},
        {"IntensityMult", IntensityMult.load(), 1.0f},
        {"Exposure", Exposure.load(), 0.0f},
        {"Brightness", Brightness.load(), 0.0f},
        {"Contrast", Contrast.load(), 0.0f},
        {"Saturation", Saturation.load(), 0.0f},
        {"UseToneMapping", UseToneMapping, false},
        {"WatermarkProp", WatermarkProp, 0},
        {"UseTextures", UseTextures, true},
        {"AllColorsAsWhite", AllColorsAsWhite, false},
        {"AutoHideLevel", AutoHideLevel, 0},
        {"FramesPerSec", FramesPerSec, 20},
        {"SamplesPerFrame", SamplesPerFrame, 1},
        {"VideoQuality", VideoQuality, 90},
        {"ModelUnit", int32_t(ModelUnit.load()), int32_t(muInch)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;

    // the ground colour is (153, 189, 144) / 255 in single precision, exactly
    EXPECT_EQ(GroundColor.x, 0.6f);
    EXPECT_EQ(GroundColor.y, 189.0f / 255.0f);
    EXPECT_EQ(GroundColor.z, 144.0f / 255.0f);
    EXPECT_FLOAT_EQ(GroundColor.y, 0.7411765f);
    EXPECT_FLOAT_EQ(GroundColor.z, 0.5647059f);
    EXPECT_EQ(SunColor, TVec3{});
    EXPECT_TRUE(WatermarkFileName.empty());
    EXPECT_TRUE(FavoriteHdriFolder.empty());
    EXPECT_EQ(SceneBounds.Min.x, std::numeric_limits<float>::infinity());

    ASSERT_TRUE(WatermarkImage);
    ASSERT_TRUE(WatermarkSource);
    EXPECT_EQ(WatermarkImage->Width(), 0);
    EXPECT_EQ(WatermarkSource->Height(), 0);
}

TEST(RenderSettings, UnitLifeCycle)
{
    // the display values are safe to change while draw threads read them
    static_assert(std::atomic<float>::is_always_lock_free);
    FinalRenderUnits();
    EXPECT_FALSE(WatermarkImage);
    EXPECT_FALSE(WatermarkSource);
    InitRenderUnits();
    ASSERT_TRUE(WatermarkImage);
    ASSERT_TRUE(WatermarkSource);

    // initialisation gives its values even after they were changed
    SkyTurbidity = 5;
    AmbientMode = 1;
    GroundColor = Vec3(1, 0, 0);
    RenderSettingsInit();
    EXPECT_EQ(SkyTurbidity, 2.2f);
    EXPECT_EQ(AmbientMode, 2);
    EXPECT_EQ(GroundColor.x, 0.6f);
    ResetRenderSettings();
}
