// Render settings: one per setting, named after its key in the model settings
// file, with its start value; a document (scene/Document.h) holds them. The
// list below is the one place that names them: it makes the members of
// TRenderSettings, their start values and the reset.
//
// The engine reads them once per pass: a pass takes them, with the camera
// and the sun, as one value when it starts (render/PassInputs.h), and its
// draw threads read only that value. Writers change them only between
// PauseRender and ResumeRender, so the settings stay plain variables; the
// exception are the display values of the development (gamma, intensity,
// exposure, brightness, contrast, saturation), which the post-processing
// editor changes while a pass runs and the view reads: those are atomics.
//
// The readers, the editors and the engine all write them, so they live in the
// scene library, below the engine. The run flags and counters shared by
// threads live in runstate/RunState.h (what a pass writes, in its render
// session), the camera in scene/CameraState.h, the place, time and sun angles
// in scene/SunState.h, the model unit in the document, the model's file
// paths with the model reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "maths/XKTVectors.h"
#include "scene/ModelUnit.h"

namespace cx {

class TXKTSingleImage;
struct TDocument;

// Bits of IlluminationFlags.
inline constexpr int32_t IllumAmb = 1;
inline constexpr int32_t IllumSun = 2;
inline constexpr int32_t IllumSky = 4;
inline constexpr int32_t IllumEnv = 8;
inline constexpr int32_t IllumLights = 16;
inline constexpr int32_t IllumPortals = 32;
inline constexpr int32_t IllumEyeShadow = 64;

// X(type, name, start value) for a plain setting, A(...) for an atomic one.
#define CX_RENDER_SETTINGS(X, A)                                                                             \
    /* --- intensities and ambient light */                                                                  \
    X(float, SunIntensity, 1.0f)             /* "SunIntensity": sun light and sun light paths (1) */         \
    X(float, SkyIntensity, 1.0f)             /* "SkyIntensity" (1) */                                        \
    X(float, EnvMapIntensity, 1.0f)          /* "EnvMapIntensity" (1) */                                     \
    X(float, AmbientIntMult, 1.0f)           /* "AmbientIntMult": ambient-occlusion brightness (1) */        \
    X(int32_t, AmbientMode, 2)               /* in "Lighting": 0 exterior, 1 interior, 2 both (2) */         \
    X(bool, CullUndergroundBackFaces, false) /* not stored (false) */                                        \
    /* --- illumination channels and shadow modes */                                                         \
    X(int32_t, IlluminationFlags, IllumSky) /* "Lighting": the sky until a model chooses its light */        \
    X(bool, DirectIllumination, false)      /* in "Lighting" ("DI"): gather the direct light vertices */     \
    X(bool, FasterShadows, false)           /* "FasterShadows": grain-free rendering */                      \
    X(bool, PerformanceMode, false)         /* not stored: preview mode */                                   \
    X(bool, TrueShadows, false)      /* "TrueShadows": set by the automatic illumination, stored only */     \
    X(bool, FakeShadows, false)      /* "FakeShadows", stored only */                                        \
    X(bool, PathFakeShadows, false)  /* "PathFakeShadows", stored only */                                    \
    X(int32_t, PathAmbOcc, 0)        /* "PathAmbOcc" (0 or 1, written as an integer), stored only */         \
    X(bool, ShadowPT, false)         /* "ShadowPT", stored only */                                           \
    X(bool, PhotonTraceMode, false)  /* "PhotonTraceMode" */                                                 \
    X(bool, FullSpectrum, false)     /* "FullSpectrum", stored only */                                       \
    X(float, PhotonRadiusMult, 0.0f) /* "PhotonRadiusMult", stored only */                                   \
    X(bool, ModelHasLights, false)   /* not stored: the model has emitter materials */                       \
    X(bool, ModelShadowsOn, false)   /* not stored: the model file asked for shadows */                      \
    /* --- sun and sky (place, time and sky coefficients are in the sky model) */                            \
    X(bool, UsePhysicalSky, true)          /* "UsePhysicalSky" (true) */                                     \
    X(float, SkyTurbidity, 2.2f)           /* "SkyTurbidity" (2.2) */                                        \
    X(TVec3, SunColor, TVec3{})            /* "SunColor" */                                                  \
    X(TVec3, SkyColor, TVec3{})            /* "SkyColor": zenith */                                          \
    X(TVec3, HorizonColor, TVec3{})        /* "HorizonColor" */                                              \
    X(TVec3, SkyDiffuseColor, TVec3{})     /* "SkyDiffuseColor", stored only */                              \
    X(TVec3, HorizonDiffuseColor, TVec3{}) /* "HorizonDiffuseColor", stored only */                          \
    X(TVec3, SunPosition, TVec3{})         /* "SunPosition" */                                               \
    X(TVec3, SunDirection, TVec3{})        /* "SunDirection": unit direction of the sun */                   \
    X(float, SunHeightFactor, 0.0f)        /* not stored: preview sky factor */                              \
    X(bool, DirectSunAngles, false)        /* not stored: the solar angles were set directly */              \
    /* --- ground and fog */                                                                                 \
    X(bool, NoGround, false) /* "NoGround" (false) */                                                        \
    X(TVec3, GroundColor,                                                                                    \
      (TVec3{153.0f / 255.0f, 189.0f / 255.0f, 144.0f / 255.0f,                                              \
             0}))              /* "GroundColor" ((153, 189, 144) / 255) */                                   \
    X(bool, FogEnabled, false) /* "FogEnabled" (false) */                                                    \
    X(TVec3, FogColor,                                                                                       \
      (TVec3{196.0f / 255.0f, 196.0f / 255.0f, 196.0f / 255.0f, 0})) /* "FogColor" (grey) */                 \
    X(float, FogStartDist, 0.0f)                                     /* "FogStartDist" (model length) */     \
    X(float, FogEndDist, 0.0f)                                       /* "FogEndDist" */                      \
    X(float, FogDensity, 0.0f)                                       /* "FogDensity", stored only */         \
    /* --- trace depths */                                                                                   \
    X(int32_t, MaxPathDepth, 12)    /* "MaxPathDepth"; also the store's value of that name */                \
    X(int32_t, MaxShineDepth, 3)    /* not stored */                                                         \
    X(int32_t, MaxReflectDepth, 30) /* not stored; a pass renders with 25 (render/PassInputs.h) */           \
    X(int32_t, MaxRefractDepth, 60) /* not stored; a pass renders with 100 */                                \
    /* --- development of the display image (changed while passes run) */                                    \
    A(float, Gamma, 2.2f)          /* "Gamma" (2.2) */                                                       \
    A(float, Intensity, 0.0f)      /* "Intensity": -2000 .. 2000 (0) */                                      \
    A(float, IntensityMult, 1.0f)  /* not stored: derived from Intensity (1) */                              \
    A(float, Exposure, 0.0f)       /* "Exposure": -1 .. 1 (0) */                                             \
    A(float, Brightness, 0.0f)     /* "Brightness" (0) */                                                    \
    A(float, Contrast, 0.0f)       /* "Contrast" (0) */                                                      \
    A(float, Saturation, 0.0f)     /* "Saturation" (0) */                                                    \
    X(bool, UseToneMapping, false) /* "UseToneMapping", written only; nothing sets it */                     \
    X(float, tmo_br, 0.0f)         /* written with UseToneMapping only */                                    \
    X(float, tmo_ca, 0.0f)         /* written with UseToneMapping only */                                    \
    X(float, tmo_la, 0.0f)         /* written with UseToneMapping only */                                    \
    /* --- static background picture */                                                                      \
    X(bool, ShowWatermark, false)                    /* "ShowWatermark" */                                   \
    X(std::string, WatermarkFileName, std::string()) /* "WatermarkFileName" */                               \
    X(int32_t, WatermarkProp, 0)    /* "WatermarkProp": 0 stretch, 1 cover, 2 unscaled and centred */        \
    X(int32_t, WatermarkOffsetX, 0) /* "WatermarkOffsetX": crop offsets in pixels */                         \
    X(int32_t, WatermarkOffsetY, 0) /* "WatermarkOffsetY" */                                                 \
    /* --- render region, camera-side and material display values */                                         \
    X(bool, RenderSelection, false)             /* "RenderSelection": render only the region */              \
    X(int32_t, RecLeft, 0)                      /* region bounds in pixels, inclusive */                     \
    X(int32_t, RecTop, 0)                       /* region bounds in pixels, inclusive */                     \
    X(int32_t, RecRight, 0)                     /* region bounds in pixels, inclusive */                     \
    X(int32_t, RecBottom, 0)                    /* region bounds in pixels, inclusive */                     \
    X(bool, Stereo, false)                      /* "Stereo": side-by-side stereo */                          \
    X(int32_t, AutoHideLevel, 0)                /* "AutoHideLevel": surfaces camera rays pass (0..20) */     \
    X(bool, SwapYZ, false)                      /* "SwapYZ" */                                               \
    X(bool, UseTextures, true)                  /* "UseTextures" (true) */                                   \
    X(bool, AllColorsAsWhite, false)            /* "AllColorsAsWhite" */                                     \
    X(bool, RenderTransparentBackground, false) /* "RenderTransparentBackground", stored only */             \
    /* ModelUnit ("ModelUnit") is the document's own (scene/Document.h). */                                  \
    /* --- camera animation */                                                                               \
    X(int32_t, FramesPerSec, 20)   /* "FramesPerSec"; also the store's "AVI_FPS" */                          \
    X(int32_t, SamplesPerFrame, 1) /* "SamplesPerFrame"/"AnimMinSamples"; also the store's "MinSamples" */   \
    X(int32_t, VideoQuality, 90)   /* "VideoQuality" */                                                      \
    /* --- material library folders (made by the main window, each ending in a separator) */                 \
    X(std::string, GlobalMaterialsFolder, std::string())                                                     \
    X(std::string, FavoriteMaterialsFolder, std::string())                                                   \
    X(std::string, MaterialTexturesFolder, std::string())                                                    \
    X(std::string, MaterialNormalMapsFolder, std::string())                                                  \
    X(std::string, FavoriteHdriFolder, std::string())                                                        \
    /* --- scene bounds (computed from the scene store) */                                                   \
    /* The box of all scene vertices, and the same box with its minimum y at 0. The */                       \
    /* minimum y of SceneBounds is the ground plane's height, its diagonal the */                            \
    /* ambient-occlusion distance. Empty (+inf/-inf) until computed. */                                      \
    X(TBoundingBox, SceneBounds, TBoundingBox{})                                                             \
    X(TBoundingBox, SceneGroundBounds, TBoundingBox{})

struct TRenderSettings
{
#define CX_FIELD(type, name, value) type name = value;
#define CX_ATOMIC_FIELD(type, name, value) std::atomic<type> name{value};
    CX_RENDER_SETTINGS(CX_FIELD, CX_ATOMIC_FIELD)
#undef CX_FIELD
#undef CX_ATOMIC_FIELD
};

// The settings as one plain value (the atomics as the values they held), as
// a pass of the engine takes them (render/PassInputs.h).
struct TRenderSettingsValue
{
#define CX_PLAIN(type, name, value) type name = value;
    CX_RENDER_SETTINGS(CX_PLAIN, CX_PLAIN)
#undef CX_PLAIN
};

// A source of the engine's pass (built with CX_ENGINE_PASS) sees none of the
// process-wide state: it reads the value its pass took (render/PassInputs.h).
#ifndef CX_ENGINE_PASS
// The settings as they start: what the list above gives each.
const TRenderSettingsValue& RenderSettingsStart();
#endif

// Unit initialisation: the document's two background images, and the list's
// start values of the settings the unit sets at its start (the intensities,
// the ambient mode, the sky's, the ground's and the fog's).
void RenderSettingsInit(TDocument& doc);
// Unit finalisation: frees the images, empties the texts.
void RenderSettingsFinal(TDocument& doc);

// Every render setting of the document and its model unit back to their
// start values (as at program start after RenderSettingsInit). For tests and
// a fresh run.
void ResetRenderSettings(TDocument& doc);

#ifndef CX_ENGINE_PASS
// The trace depths and the video quality back to their start values (each
// run of the program starts from them).
void ApplyProgramStartValues(TRenderSettings& settings);
// The post-processing values of the development and the fog back to their
// start values (a new model).
void ResetPostProcessSettings(TRenderSettings& settings);
#endif

} // namespace cx
