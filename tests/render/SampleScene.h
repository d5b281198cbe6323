#pragma once
// The bundled sample loaded into a scene as the worker loads it and made
// ready to trace in a render session.

#include <gtest/gtest.h>

#include <string>

#include "control/SunSky.h"
#include "render/RenderSession.h"
#include "scene/ModelReader.h"
#include "scene/Scene.h"

namespace cx::testing {

// The loaded model made ready to trace (after any change to its materials).
inline void PrepareSampleScene(TScene& scene, TRenderSession& session)
{
    ComputeSunPosition();
    UpdateSunSkyColors();
    ComputeSceneBounds(scene);
    BuildLightList(scene);
    BuildInstances(scene);
    session.BuildRayScene(scene);
    ASSERT_TRUE(session.Rays.Built());
}

inline void LoadSampleScene(TScene& scene, TRenderSession& session)
{
    ASSERT_NO_THROW(LoadModel(scene, std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"));
    PrepareSampleScene(scene, session);
}

} // namespace cx::testing
