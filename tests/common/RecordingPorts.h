#pragma once
// Small ports that tests install in place of the engine's or the windows'.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "formats/ModelReader.h"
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

// Records what a load tells of its progress; `onProgress` (when set) runs at
// every position told, with the status told last.
class TRecordingLoadProgress : public ILoadProgress
{
  public:
    void Progress(int32_t position, int32_t maximum) override
    {
        progress.emplace_back(position, maximum);
        if (onProgress) onProgress(position, statuses.empty() ? std::string() : statuses.back());
    }
    void Status(const std::string& text) override { statuses.push_back(text); }

    std::vector<std::pair<int32_t, int32_t>> progress;
    std::vector<std::string> statuses;
    std::function<void(int32_t position, const std::string& status)> onProgress;
};

} // namespace cx::test_support
