// Render settings: one process-wide variable per setting, named after its key
// in the model settings file, with its start value.
//
// The draw threads read these while they render. Writers change them only
// between PauseRender and ResumeRender, so the settings stay plain variables;
// the exception are the display values of the development (gamma, intensity,
// exposure, brightness, contrast, saturation), which the post-processing
// editor changes while a pass runs: those are atomics.
//
// The readers, the editors and the engine all write them, so they live in the
// scene library, below the engine. The run flags, counters and render buffers
// shared by threads live in scene/RunState.h, the camera in
// scene/CameraState.h, the place, time and sun angles in scene/SunState.h, the
// model unit in scene/ModelUnit.h, the model's file paths with the model
// reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "scene/ModelUnit.h"
#include "scene/XKTVectors.h"

namespace cx {

class TXKTSingleImage;

// --- intensities and ambient light -------------------------------------------
extern float SunIntensity;     // "SunIntensity": sun light and sun light paths (1)
extern float SkyIntensity;     // "SkyIntensity" (1)
extern float EnvMapIntensity;  // "EnvMapIntensity" (1)
extern float AmbientIntMult;   // "AmbientIntMult": ambient-occlusion brightness (1)
extern int32_t AmbientMode;    // in "Lighting": 0 exterior, 1 interior, 2 both (2)
extern bool CullUndergroundBackFaces; // not stored (false)

// --- illumination channels and shadow modes ----------------------------------
extern int32_t IlluminationFlags; // "Lighting": Amb 1, Sun 2, Sky 4, Env 8, Lights 16, Portals 32, EyeShadow 64
extern bool DirectIllumination;   // in "Lighting" ("DI"): gather the direct light vertices
extern bool FasterShadows;        // "FasterShadows": grain-free rendering
extern bool PerformanceMode;      // not stored: preview mode
extern bool TrueShadows;          // "TrueShadows": set by the automatic illumination, stored only
extern bool FakeShadows;          // "FakeShadows", stored only
extern bool PathFakeShadows;      // "PathFakeShadows", stored only
extern int32_t PathAmbOcc;        // "PathAmbOcc" (0 or 1, written as an integer), stored only
extern bool ShadowPT;             // "ShadowPT", stored only
extern bool PhotonTraceMode;      // "PhotonTraceMode"
extern bool FullSpectrum;         // "FullSpectrum", stored only
extern float PhotonRadiusMult;    // "PhotonRadiusMult", stored only
extern bool ModelHasLights;       // not stored: the model has emitter materials
extern bool ModelShadowsOn;       // not stored: the model file asked for shadows

// --- sun and sky (place, time and sky coefficients are in the sky model) -----
extern bool UsePhysicalSky;       // "UsePhysicalSky" (true)
extern float SkyTurbidity;        // "SkyTurbidity" (2.2)
extern TVec3 SunColor;            // "SunColor"
extern TVec3 SkyColor;            // "SkyColor": zenith
extern TVec3 HorizonColor;        // "HorizonColor"
extern TVec3 SkyDiffuseColor;     // "SkyDiffuseColor", stored only
extern TVec3 HorizonDiffuseColor; // "HorizonDiffuseColor", stored only
extern TVec3 SunPosition;         // "SunPosition"
extern TVec3 SunDirection;        // "SunDirection": unit direction of the sun
extern float SunHeightFactor;     // not stored: preview sky factor
extern bool DirectSunAngles;      // not stored: the solar angles were set directly

// --- ground and fog --------------------------------------------------------------
extern bool NoGround;      // "NoGround" (false)
extern TVec3 GroundColor;  // "GroundColor" ((153, 189, 144) / 255)
extern bool FogEnabled;    // "FogEnabled" (false)
extern TVec3 FogColor;     // "FogColor"
extern float FogStartDist; // "FogStartDist" (model length)
extern float FogEndDist;   // "FogEndDist"
extern float FogDensity;   // "FogDensity", stored only

// --- trace depths (the main window sets them) ---------------------------------
extern int32_t MaxPathDepth;    // "MaxPathDepth"; registry at first show, default 12
extern int32_t MaxShineDepth;   // 3 at window creation
extern int32_t MaxReflectDepth; // 30 at window creation, 25 once light paths are shot
extern int32_t MaxRefractDepth; // 60 at window creation, 100 once light paths are shot

// --- development of the display image (changed while passes run) --------------
extern std::atomic<float> Gamma;         // "Gamma" (2.2)
extern std::atomic<float> Intensity;     // "Intensity": -2000 .. 2000 (0)
extern std::atomic<float> IntensityMult; // not stored: derived from Intensity (1)
extern std::atomic<float> Exposure;      // "Exposure": -1 .. 1 (0)
extern std::atomic<float> Brightness;    // "Brightness" (0)
extern std::atomic<float> Contrast;      // "Contrast" (0)
extern std::atomic<float> Saturation;    // "Saturation" (0)
extern bool UseToneMapping;              // "UseToneMapping", written only; nothing sets it
extern float tmo_br, tmo_ca, tmo_la;     // written with UseToneMapping only

// --- static background picture ------------------------------------------------
extern bool ShowWatermark;            // "ShowWatermark"
extern std::string WatermarkFileName; // "WatermarkFileName"
extern int32_t WatermarkProp;         // "WatermarkProp": 0 stretch, 1 cover, 2 unscaled and centred
extern int32_t WatermarkOffsetX;      // "WatermarkOffsetX": crop offsets in pixels
extern int32_t WatermarkOffsetY;      // "WatermarkOffsetY"
// The picture as loaded, and fitted to the render size. Empty images from
// RenderSettingsInit until RenderSettingsFinal.
extern std::unique_ptr<TXKTSingleImage> WatermarkSource;
extern std::unique_ptr<TXKTSingleImage> WatermarkImage;

// --- render region, camera-side and material display values -------------------
extern bool RenderSelection; // "RenderSelection": render only the region
extern int32_t RecLeft, RecTop, RecRight, RecBottom; // region bounds in pixels, inclusive
extern bool Stereo;                      // "Stereo": side-by-side stereo
extern int32_t AutoHideLevel;            // "AutoHideLevel": surfaces camera rays pass (0..20)
extern bool SwapYZ;                      // "SwapYZ"
extern bool UseTextures;                 // "UseTextures" (true)
extern bool AllColorsAsWhite;            // "AllColorsAsWhite"
extern bool RenderTransparentBackground; // "RenderTransparentBackground", stored only
// ModelUnit ("ModelUnit") is declared in scene/ModelUnit.h.

// --- camera animation ---------------------------------------------------------------
extern int32_t FramesPerSec;    // "FramesPerSec" (30; registry "AVI_FPS" at first show)
extern int32_t SamplesPerFrame; // "SamplesPerFrame"/"AnimMinSamples" (8; registry "MinSamples")
extern int32_t VideoQuality;    // "VideoQuality" (0; 90 at window creation)

// --- material library folders (made by the main window, each ending in a separator)
extern std::string GlobalMaterialsFolder;
extern std::string FavoriteMaterialsFolder;
extern std::string MaterialTexturesFolder;
extern std::string MaterialNormalMapsFolder;
extern std::string FavoriteHdriFolder;

// --- scene bounds (computed from the scene store) -------------------------------
// The box of all scene vertices, and the same box with its minimum y at 0. The
// minimum y of SceneBounds is the ground plane's height, its diagonal the
// ambient-occlusion distance. Empty (+inf/-inf) until computed.
extern TBoundingBox SceneBounds;
extern TBoundingBox SceneGroundBounds;

// Unit initialisation: the start values that are not constants of the
// program image, and the two background images.
void RenderSettingsInit();
// Unit finalisation: frees the images, empties the texts.
void RenderSettingsFinal();

// Every variable of this unit back to its start value (as at program start
// after RenderSettingsInit). For tests and a fresh run.
void ResetRenderSettings();

} // namespace cx
