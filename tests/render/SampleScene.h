#pragma once
// The bundled sample loaded as the worker loads it and made ready to trace,
// and the stores emptied again after a test.

#include <gtest/gtest.h>

#include <string>

#include "render/RayKernel.h"
#include "render/SkyModel.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ModelReader.h"
#include "scene/Triangle.h"

namespace cx::testing {

// The loaded model made ready to trace (after any change to its materials).
inline void PrepareSampleScene()
{
    ComputeSunPosition();
    UpdateSunSkyColors();
    ComputeSceneBounds();
    BuildLightList();
    BuildInstances();
    BuildRayScene();
    ASSERT_NE(RayScene, nullptr);
}

inline void LoadSampleScene()
{
    ASSERT_NO_THROW(LoadModel(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"));
    PrepareSampleScene();
}

inline void FreeSampleScene()
{
    FreeRayScene();
    Lights.Clear();
    ClearInstances();
    ResetSceneStore();
    ResetMaterials();
}

} // namespace cx::testing
