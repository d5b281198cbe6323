#pragma once
// Small ports that tests install in place of the engine's or the windows'.

#include <cstdint>
#include <vector>

#include "scene/Ports.h"
#include "scene/Triangle.h"

namespace cx::test_support {

// Records the store's triangle count at each release of the ray-kernel scene.
class TRecordingRaySceneOwner : public IRaySceneOwner
{
  public:
    void FreeRayScene() override { seen.push_back(Triangles.Count()); }
    std::vector<int32_t> seen;
};

} // namespace cx::test_support
