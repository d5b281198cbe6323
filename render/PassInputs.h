// What a pass of the engine reads of the state the editors write: the render
// settings, the camera, the sun and sky, the environment map and the
// background picture, taken as one value when the pass starts. The pixel
// loop, the integrators, the light sub-paths and the ray caster read only
// this value, never the process-wide state: their sources are built without
// it (render/CMakeLists.txt). So a change made while a pass runs reaches the
// next pass and never the running one, and the editors may change a setting
// while the draw threads work.
//
// The scene itself (triangles, materials, lights, instances, section planes)
// is not part of the value yet: the pass reads it where it lives, and every
// change of it pauses the render first.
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

struct TPassInputs
{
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

// The value of a pass, from the state as it stands now. The pass start calls
// it on the main thread before any draw thread of the pass exists; the
// worker's and the main thread's own ray casts (picking, the interior test,
// the depth range) take one too.
TPassInputs TakePassInputs();

// Shoots the light sub-paths of a tracing pass with its value, before any
// draw thread of the pass exists. They give the value the pass's bounce
// limits (MaxReflectDepth 25, MaxRefractDepth 100), and the process-wide
// limits hold the same from then on. The generator is seeded from the clock
// mixed with a pass counter, so two passes never share a set.
void GenerateLightVertices(TPassInputs& in);
// The same with a given seed (tests, benchmarks): equal seeds give equal sets.
void GenerateLightVerticesSeeded(TPassInputs& in, uint32_t seed);

} // namespace cx
