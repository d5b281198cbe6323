/*
 * Builds the value a pass reads from a document: the settings, the camera, the sun and sky, a view
 * of the environment map and the development parameters. It hands over the session's ray-kernel
 * scene only when that scene was built from this scene and holds triangles. The development
 * parameters turn the post-processing settings into fixed-scale numbers. Each call then attaches a
 * table kept in a static cache, which is rebuilt only when DevelopTableFits rejects the new
 * values.
 */
#include "control/PassValue.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include "codecs/VecImage.h"
#include "control/Illumination.h"
#include "control/SunSky.h"
#include "render/RenderSession.h"
#include "scene/Document.h"
#include "scene/Scene.h"

namespace cx {

namespace {

TRenderSettingsValue SettingsValue(const TRenderSettings& s)
{
    TRenderSettingsValue v;
// Each setting listed in CX_RENDER_SETTINGS expands to one assignment, so a setting added to that
// list is copied without changing this function.
#define CX_COPY(type, name, value) v.name = s.name;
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
    // Saturation and brightness are scaled by 256 and offset by 256, so 0 gives 256 and 0.5 gives
    // 384; saturation rounds while brightness truncates.
    p.saturation = RoundToInt(static_cast<double>(saturation * 256.0f + 256.0f));
    p.brightness = TruncToInt(static_cast<double>(brightness * 256.0f + 256.0f));
    // The percentage is capped at 99 so the angle stays below pi/2 and the cosine above zero. For
    // example, contrast 0.5 gives cos(pi/4) ≈ 0.707, which is inverted to ≈ 1.414, while -0.5
    // keeps 0.707.
    float k = static_cast<float>(
        std::cos(static_cast<double>(std::min(contrast * 100.0f, 99.0f)) * std::numbers::pi / 200.0));
    if (contrast > 0.0f) k = 1.0f / k;
    p.contrast = k;
    p.exposure = exposure >= 0.0f ? exposure * 512.0f : exposure * 255.0f;
    return p;
}

// The values with the table of their first step: the one made last while
// the values keep it (made on the main thread, read by the draw threads).
TDevelopParams WithTable(TDevelopParams p)
{
    // The lock stops concurrent callers from replacing the shared pointer under each other; a
    // table stays alive while any parameter set still holds it.
    static std::mutex lock;
    static std::shared_ptr<const TDevelopTable> last;
    std::lock_guard<std::mutex> guard(lock);
    if (!last || !DevelopTableFits(*last, p)) last = MakeDevelopTable(p);
    p.Table = last;
    return p;
}

} // namespace

TDevelopParams CurrentDevelopParams(const TDocument& doc)
{
    return WithTable(DevelopParamsOf(doc.Settings.Gamma, doc.Settings.IntensityMult,
                                     doc.Settings.PerformanceMode, doc.Settings.Saturation,
                                     doc.Settings.Brightness, doc.Settings.Contrast, doc.Settings.Exposure));
}

TPassInputs TakePassInputs(const TDocument& doc)
{
    return TakePassInputs(doc, doc.Scene, doc.Session());
}

TPassInputs TakePassInputs(const TDocument& doc, const TScene& scene, TRenderSession& session)
{
    TPassInputs in;
    in.Scene = &scene;
    // a ray-kernel scene of another scene would hand the pass triangles that
    // are not this scene's; an empty one hits nothing
    const TRayScene& rays = session.Rays;
    in.Rays = rays.BuiltFrom(scene) && rays.TriangleCount() >= 1 ? &rays : nullptr;
    in.LightVertices = &session.LightVertices;
    in.Settings = SettingsValue(doc.Settings);
    // The pass's own bounce limits replace whatever the document settings hold.
    in.Settings.MaxReflectDepth = kPassReflectDepth;
    in.Settings.MaxRefractDepth = kPassRefractDepth;
    in.Camera = doc.Camera;
    in.Sun = doc.Sun;
    in.Sky = CurrentSkyModel(doc);
    TEnvironmentView& env = in.Environment;
    const TEnvironmentMapState& map = scene.Environment;
    env.Map = &map.Map;
    env.Type = map.Type;
    env.Rotation = map.Rotation;
    env.Tilt = map.Tilt;
    env.FollowCamera = map.FollowCamera;
    env.GammaCorrected = map.GammaCorrected;
    env.IsSkydome = map.IsSkydome;
    // An environment map with no file name counts as the built-in one.
    env.BuiltIn = map.FileName.empty();
    in.Watermark = doc.WatermarkImage.get();
    const TRenderSettingsValue& s = in.Settings;
    in.Surface = TSurfaceOptions{!s.PerformanceMode, s.UseTextures, s.AllColorsAsWhite};
    in.Develop = WithTable(DevelopParamsOf(s.Gamma, s.IntensityMult, s.PerformanceMode, s.Saturation,
                                           s.Brightness, s.Contrast, s.Exposure));
    return in;
}

} // namespace cx
