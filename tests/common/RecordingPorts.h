#pragma once
// Small ports that tests install in place of the engine's or the windows'.

#include <cstdint>
#include <vector>

#include "scene/Ports.h"
#include "scene/Scene.h"

namespace cx::test_support {

// Records the scene's triangle count at each release of the ray-kernel scene.
class TRecordingRaySceneOwner : public IRaySceneOwner
{
  public:
    explicit TRecordingRaySceneOwner(const TScene& scene) : scene_(scene) {}
    void FreeRayScene() override { seen.push_back(scene_.Triangles.Count()); }
    std::vector<int32_t> seen;

  private:
    const TScene& scene_;
};

} // namespace cx::test_support
