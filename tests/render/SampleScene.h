#pragma once
// The bundled sample loaded as the worker loads it and made ready to trace,
// and the stores emptied again after a test.

#include <gtest/gtest.h>

#include <string>

#include "render/RayKernel.h"
#include "render/SunSky.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ObjLoader.h"
#include "scene/Triangle.h"

namespace cx::testing {

// The steps after a load that make the loaded model ready to trace.
inline void PrepareLoadedScene() {
  ComputeSunPosition();
  UpdateSunSkyColors();
  ComputeSceneBounds();
  BuildLightList();
  BuildInstances();
  BuildRayScene();
  ASSERT_NE(RayScene, nullptr);
}

inline void LoadSampleScene() {
  ASSERT_NO_THROW(LoadModel(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"));
  PrepareLoadedScene();
}

inline void FreeSampleScene() {
  FreeRayScene();
  Lights.Clear();
  ClearInstances();
  ResetSceneStore();
  ResetMaterials();
}

}  // namespace cx::testing
