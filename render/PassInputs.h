// What a pass of the engine reads: the render settings, the camera, the sun
// and sky, the environment map's placement and the background picture, taken
// as one value when the pass starts, with the scene it renders, what its
// render session derived from that scene (the ray-kernel scene, the pass's
// light sub-paths) and the integrator the pass was given. The engine reads
// only this value and its session, never the process-wide state: its sources
// are built without it (render/CMakeLists.txt). So a setting changed while a
// pass runs reaches the next pass and never the running one, and the editors
// may change a setting while the draw threads work. The program takes the
// value from its settings (control/PassValue.h).
//
// The scene is given by reference, not copied: every change of it pauses the
// render first.
#pragma once

#include <cstdint>

#include "render/Environment.h"
#include "render/Integrator.h"
#include "render/Renderer.h"
#include "render/SkyModel.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/SunState.h"
#include "scene/Surface.h"

namespace cx {

class TXKTSingleImage;
struct TScene;
class TRayScene;
struct TLightVertices;

// The mirror and refraction limits every pass renders with (its light
// sub-paths, the grain-free integrator and the chain walker keep to them),
// set where its value is taken; the settings' own MaxReflectDepth and
// MaxRefractDepth stay as they are.
inline constexpr int32_t kPassReflectDepth = 25;
inline constexpr int32_t kPassRefractDepth = 100;

struct TPassInputs
{
    // The scene the pass renders, and its ray-kernel scene (null: there is
    // none, or it holds no triangle, and every ray misses).
    const TScene* Scene = nullptr;
    const TRayScene* Rays = nullptr;
    // The pass's light sub-paths (its integrator shoots them at its start).
    TLightVertices* LightVertices = nullptr;
    TRenderSettingsValue Settings;
    TCameraState Camera;
    TSunState Sun;
    TSkyModel Sky;
    TEnvironmentView Environment;
    // The background picture fitted to the render size (WatermarkImage), or
    // null.
    const TXKTSingleImage* Watermark = nullptr;
    // Derived from the settings once: what the surface queries take of them,
    // and the development of the display image.
    TSurfaceOptions Surface;
    TDevelopParams Develop;
    // Set by the pass start (TRenderSession::BeginPass): whether the pass
    // only develops the picture again, and else its integrator.
    bool DevelopOnly = false;
    TIntegrator Integrator;
};

} // namespace cx
