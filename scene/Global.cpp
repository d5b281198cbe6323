#include "scene/Global.h"

#include "scene/VecImage.h"

namespace cx {

// Each plain setting once: type, name, start value. The definitions and
// ResetRenderSettings both come from this list, so they cannot drift apart.
// Values that RenderSettingsInit sets are listed with the same value here, so
// the variables hold them even before the unit initialises.
#define CX_PLAIN_SETTINGS(X)                                                                                 \
    X(float, SunIntensity, 1.0f)                                                                             \
    X(float, SkyIntensity, 1.0f)                                                                             \
    X(float, EnvMapIntensity, 1.0f)                                                                          \
    X(float, AmbientIntMult, 1.0f)                                                                           \
    X(int32_t, AmbientMode, 2)                                                                               \
    X(bool, CullUndergroundBackFaces, false)                                                                 \
    X(int32_t, IlluminationFlags, 0)                                                                         \
    X(bool, DirectIllumination, false)                                                                       \
    X(bool, FasterShadows, false)                                                                            \
    X(bool, PerformanceMode, false)                                                                          \
    X(bool, TrueShadows, false)                                                                              \
    X(bool, FakeShadows, false)                                                                              \
    X(bool, PathFakeShadows, false)                                                                          \
    X(int32_t, PathAmbOcc, 0)                                                                                \
    X(bool, ShadowPT, false)                                                                                 \
    X(bool, PhotonTraceMode, false)                                                                          \
    X(bool, FullSpectrum, false)                                                                             \
    X(float, PhotonRadiusMult, 0.0f)                                                                         \
    X(bool, ModelHasLights, false)                                                                           \
    X(bool, ModelShadowsOn, false)                                                                           \
    X(bool, UsePhysicalSky, true)                                                                            \
    X(float, SkyTurbidity, 2.2f)                                                                             \
    X(TVec3, SunColor, TVec3{})                                                                              \
    X(TVec3, SkyColor, TVec3{})                                                                              \
    X(TVec3, HorizonColor, TVec3{})                                                                          \
    X(TVec3, SkyDiffuseColor, TVec3{})                                                                       \
    X(TVec3, HorizonDiffuseColor, TVec3{})                                                                   \
    X(TVec3, SunPosition, TVec3{})                                                                           \
    X(TVec3, SunDirection, TVec3{})                                                                          \
    X(float, SunHeightFactor, 0.0f)                                                                          \
    X(bool, DirectSunAngles, false)                                                                          \
    X(bool, NoGround, false)                                                                                 \
    X(TVec3, GroundColor, (TVec3{153.0f / 255.0f, 189.0f / 255.0f, 144.0f / 255.0f, 0}))                     \
    X(bool, FogEnabled, false)                                                                               \
    X(TVec3, FogColor, TVec3{})                                                                              \
    X(float, FogStartDist, 0.0f)                                                                             \
    X(float, FogEndDist, 0.0f)                                                                               \
    X(float, FogDensity, 0.0f)                                                                               \
    X(int32_t, MaxPathDepth, 0)                                                                              \
    X(int32_t, MaxShineDepth, 0)                                                                             \
    X(int32_t, MaxReflectDepth, 0)                                                                           \
    X(int32_t, MaxRefractDepth, 0)                                                                           \
    X(bool, UseToneMapping, false)                                                                           \
    X(float, tmo_br, 0.0f)                                                                                   \
    X(float, tmo_ca, 0.0f)                                                                                   \
    X(float, tmo_la, 0.0f)                                                                                   \
    X(bool, ShowWatermark, false)                                                                            \
    X(std::string, WatermarkFileName, std::string())                                                         \
    X(int32_t, WatermarkProp, 0)                                                                             \
    X(int32_t, WatermarkOffsetX, 0)                                                                          \
    X(int32_t, WatermarkOffsetY, 0)                                                                          \
    X(bool, RenderSelection, false)                                                                          \
    X(int32_t, RecLeft, 0)                                                                                   \
    X(int32_t, RecTop, 0)                                                                                    \
    X(int32_t, RecRight, 0)                                                                                  \
    X(int32_t, RecBottom, 0)                                                                                 \
    X(bool, Stereo, false)                                                                                   \
    X(int32_t, AutoHideLevel, 0)                                                                             \
    X(bool, SwapYZ, false)                                                                                   \
    X(bool, UseTextures, true)                                                                               \
    X(bool, AllColorsAsWhite, false)                                                                         \
    X(bool, RenderTransparentBackground, false)                                                              \
    X(int32_t, FramesPerSec, 30)                                                                             \
    X(int32_t, SamplesPerFrame, 8)                                                                           \
    X(int32_t, VideoQuality, 0)                                                                              \
    X(std::string, GlobalMaterialsFolder, std::string())                                                     \
    X(std::string, FavoriteMaterialsFolder, std::string())                                                   \
    X(std::string, MaterialTexturesFolder, std::string())                                                    \
    X(std::string, MaterialNormalMapsFolder, std::string())                                                  \
    X(std::string, FavoriteHdriFolder, std::string())                                                        \
    X(TBoundingBox, SceneBounds, TBoundingBox{})                                                             \
    X(TBoundingBox, SceneGroundBounds, TBoundingBox{})

#define CX_ATOMIC_SETTINGS(X)                                                                                \
    X(float, Gamma, 2.2f)                                                                                    \
    X(float, Intensity, 0.0f)                                                                                \
    X(float, IntensityMult, 1.0f)                                                                            \
    X(float, Exposure, 0.0f)                                                                                 \
    X(float, Brightness, 0.0f)                                                                               \
    X(float, Contrast, 0.0f)                                                                                 \
    X(float, Saturation, 0.0f)

#define CX_DEFINE_PLAIN(type, name, value) type name = value;
#define CX_DEFINE_ATOMIC(type, name, value) std::atomic<type> name{value};
CX_PLAIN_SETTINGS(CX_DEFINE_PLAIN)
CX_ATOMIC_SETTINGS(CX_DEFINE_ATOMIC)
#undef CX_DEFINE_PLAIN
#undef CX_DEFINE_ATOMIC

std::unique_ptr<TXKTSingleImage> WatermarkSource;
std::unique_ptr<TXKTSingleImage> WatermarkImage;

void RenderSettingsInit()
{
    WatermarkImage = std::make_unique<TXKTSingleImage>();
    WatermarkSource = std::make_unique<TXKTSingleImage>();
    NoGround = false;
    FogEnabled = false;
    AmbientIntMult = 1.0f;
    SunIntensity = 1.0f;
    SkyIntensity = 1.0f;
    EnvMapIntensity = 1.0f;
    CullUndergroundBackFaces = false;
    AmbientMode = 2;
    // The region overlay bitmap belongs to the window that draws it.
    UsePhysicalSky = true;
    SkyTurbidity = 2.2f;
    GroundColor = TVec3{153.0f / 255.0f, 189.0f / 255.0f, 144.0f / 255.0f, GroundColor.w};
}

void RenderSettingsFinal()
{
    WatermarkImage.reset();
    WatermarkSource.reset();
    WatermarkFileName.clear();
    WatermarkFileName.shrink_to_fit();
    for (std::string* s : {&GlobalMaterialsFolder, &FavoriteMaterialsFolder, &MaterialTexturesFolder,
                           &MaterialNormalMapsFolder, &FavoriteHdriFolder}) {
        s->clear();
        s->shrink_to_fit();
    }
}

void ResetRenderSettings()
{
#define CX_RESET(type, name, value) name = value;
    CX_PLAIN_SETTINGS(CX_RESET)
    CX_ATOMIC_SETTINGS(CX_RESET)
#undef CX_RESET
    ModelUnit = muInch;
    RenderSettingsInit();
}

} // namespace cx
