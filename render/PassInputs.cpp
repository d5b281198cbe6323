// The pass start's value: the one place of the engine that reads the
// process-wide settings, camera and sun for a pass.
#include "render/PassInputs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/Engine.h"
#include "render/LightChannels.h"
#include "render/LightPaths.h"
#include "scene/Scene.h"
#include "scene/VecImage.h"

namespace cx {

namespace {

TRenderSettingsValue CopyRenderSettings()
{
    TRenderSettingsValue v;
#define CX_COPY(type, name, value) v.name = RenderSettings.name;
    CX_RENDER_SETTINGS(CX_COPY, CX_COPY)
#undef CX_COPY
    return v;
}

TDevelopParams DevelopParamsOf(float gamma, float intensityMult, bool performanceMode, float saturation,
                               float brightness, float contrast, float exposure)
{
    TDevelopParams p;
    p.invGamma = 1.0f / gamma;
    p.intensityMult = intensityMult;
    p.performanceMode = performanceMode;
    p.saturation = RoundToInt(static_cast<double>(saturation * 256.0f + 256.0f));
    p.brightness = TruncToInt(static_cast<double>(brightness * 256.0f + 256.0f));
    float k = static_cast<float>(
        std::cos(static_cast<double>(std::min(contrast * 100.0f, 99.0f)) * std::numbers::pi / 200.0));
    if (contrast > 0.0f) k = 1.0f / k;
    p.contrast = k;
    p.exposure = exposure >= 0.0f ? exposure * 512.0f : exposure * 255.0f;
    return p;
}

// The pass's light sub-paths set its bounce limits; the process-wide ones
// hold the same from the first tracing pass on.
void HoldBounceLimits(const TPassInputs& in)
{
    MaxReflectDepth = in.Settings.MaxReflectDepth;
    MaxRefractDepth = in.Settings.MaxRefractDepth;
}

} // namespace

TDevelopParams CurrentDevelopParams()
{
    return DevelopParamsOf(Gamma, IntensityMult, PerformanceMode, Saturation, Brightness, Contrast, Exposure);
}

TPassInputs TakePassInputs(const TScene& scene)
{
    TPassInputs in;
    TEngine& engine = Engine();
    in.Scene = &scene;
    // a ray-kernel scene of another scene would hand the pass triangles that
    // are not this scene's; an empty one hits nothing
    in.Rays = engine.Rays.BuiltFrom(scene) && engine.Rays.TriangleCount() >= 1 ? &engine.Rays : nullptr;
    in.LightVertices = &engine.LightVertices;
    in.Settings = CopyRenderSettings();
    in.Camera = CameraState;
    in.Sun = SunState;
    in.Sky = CurrentSkyModel();
    TEnvironmentView& env = in.Environment;
    const TEnvironmentMapState& map = scene.Environment;
    env.Map = &map.Map;
    env.Type = map.Type;
    env.Rotation = map.Rotation;
    env.Tilt = map.Tilt;
    env.FollowCamera = map.FollowCamera;
    env.GammaCorrected = map.GammaCorrected;
    env.IsSkydome = map.IsSkydome;
    env.BuiltIn = map.FileName.empty();
    in.Watermark = WatermarkImage.get();
    const TRenderSettingsValue& s = in.Settings;
    in.Surface = TSurfaceOptions{!s.PerformanceMode, s.UseTextures, s.AllColorsAsWhite};
    in.Develop = DevelopParamsOf(s.Gamma, s.IntensityMult, s.PerformanceMode, s.Saturation, s.Brightness,
                                 s.Contrast, s.Exposure);
    return in;
}

void GenerateLightVertices(TPassInputs& in)
{
    ShootLightPathsSeeded(in, NextLightPathSeed());
    HoldBounceLimits(in);
}

void GenerateLightVerticesSeeded(TPassInputs& in, uint32_t seed)
{
    ShootLightPathsSeeded(in, seed);
    HoldBounceLimits(in);
}

} // namespace cx
