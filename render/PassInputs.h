// What a pass of the engine reads: the render settings, the camera, the sun
// and sky, the environment map's placement and the background picture, taken
// as one value when the pass starts, with the scene it renders and what the
// engine derived from that scene (its ray-kernel scene, the pass's light
// sub-paths). The pixel loop, the integrators, the light sub-paths and the
// ray caster read only this value, never the process-wide state: their
// sources are built without it (render/CMakeLists.txt). So a setting changed
// while a pass runs reaches the next pass and never the running one, and the
// editors may change a setting while the draw threads work.
//
// The scene is given by reference, not copied: every change of it pauses the
// render first.
#pragma once

#include <cstdint>

#include "render/Environment.h"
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

struct TPassInputs
{
    // The scene the pass renders, and its ray-kernel scene (null: there is
    // none, or it holds no triangle, and every ray misses).
    const TScene* Scene = nullptr;
    const TRayScene* Rays = nullptr;
    // The pass's light sub-paths (GenerateLightVertices fills them).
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
};

// The value of a pass over the scene, from the state as it stands now, with
// the engine's ray-kernel scene when it was built from this scene and the
// engine's light sub-paths (render/Engine.h). The pass start calls it on the
// main thread before any draw thread of the pass exists; the worker's and the
// main thread's own ray casts (picking, the interior test, the depth range)
// take one too.
TPassInputs TakePassInputs(const TScene& scene);

// Shoots the light sub-paths of a tracing pass with its value into its light
// vertices, before any draw thread of the pass exists. They give the value the pass's bounce
// limits (MaxReflectDepth 25, MaxRefractDepth 100), and the process-wide
// limits hold the same from then on. The generator is seeded from the clock
// mixed with a pass counter, so two passes never share a set.
void GenerateLightVertices(TPassInputs& in);
// The same with a given seed (tests, benchmarks): equal seeds give equal sets.
void GenerateLightVerticesSeeded(TPassInputs& in, uint32_t seed);

} // namespace cx
