// What the engine derives from the scene it renders and keeps from one pass
// to the next: the ray-kernel scene built from it, and the light sub-paths of
// the current pass. The program has one engine; a pass reaches it only
// through the value it took at its start (render/PassInputs.h), so the
// sources a pass runs (built with CX_ENGINE_PASS) see no accessor.
#pragma once

#include "render/LightPaths.h"
#include "render/RayKernel.h"

namespace cx {

struct TScene;

struct TEngine
{
    TRayScene Rays;
    TLightVertices LightVertices;
};

#ifndef CX_ENGINE_PASS
TEngine& Engine();

// The engine's ray-kernel scene built from the scene (TRayScene::Build). It
// becomes the scene's port owner (scene/Ports.h): the readers and the grass
// generator free it before they change what it points into.
void BuildRayScene(TScene& scene);
void FreeRayScene();
#endif

} // namespace cx
