#include "render/Engine.h"

#include "scene/Ports.h"
#include "scene/ProcessState.h"

namespace cx {

namespace {

class TEngineRaySceneOwner : public IRaySceneOwner
{
  public:
    void FreeRayScene() override { Engine().Rays.Free(); }
};

void ResetEngine()
{
    Engine().Rays.Free();
    Engine().LightVertices.Clear();
    ResetLightPathSeeds();
}
const TStateReset resetEngineAtProcessReset{TStateRank::Engine, &ResetEngine};

} // namespace

TEngine& Engine()
{
    static TEngine engine;
    return engine;
}

void BuildRayScene(TScene& scene)
{
    // the readers free the ray-kernel scene before they change what it points into
    static TEngineRaySceneOwner owner;
    InstallRaySceneOwner(&owner);
    Engine().Rays.Build(scene);
}

void FreeRayScene()
{
    Engine().Rays.Free();
}

} // namespace cx
