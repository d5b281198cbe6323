#pragma once
// The bundled sample loaded into a scene as the worker loads it and made
// ready to trace.

#include <gtest/gtest.h>

#include <string>

#include "render/Engine.h"
#include "render/SkyModel.h"
#include "scene/ModelReader.h"
#include "scene/Scene.h"

namespace cx::testing {

// The loaded model made ready to trace (after any change to its materials).
inline void PrepareSampleScene(TScene& scene)
{
    ComputeSunPosition();
    UpdateSunSkyColors();
    ComputeSceneBounds(scene);
    BuildLightList(scene);
    BuildInstances(scene);
    BuildRayScene(scene);
    ASSERT_TRUE(Engine().Rays.Built());
}

inline void LoadSampleScene(TScene& scene)
{
    ASSERT_NO_THROW(LoadModel(scene, std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"));
    PrepareSampleScene(scene);
}

} // namespace cx::testing
