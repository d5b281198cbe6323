#pragma once
// The bundled sample loaded into a scene as the worker loads it and made
// ready to trace in a render session.

#include <gtest/gtest.h>

#include <string>

#include "control/EngineLink.h"
#include "control/ModelLoad.h"
#include "control/SunSky.h"
#include "formats/ModelReader.h"
#include "render/RenderSession.h"
#include "scene/Scene.h"

namespace cx::testing {

// The loaded model made ready to trace (after any change to its materials).
inline void PrepareSampleScene(TDocument& doc, TScene& scene, TRenderSession& session)
{
    ComputeSunPosition(doc);
    UpdateSunSkyColors(doc);
    ComputeSceneBounds(doc.Settings, scene);
    BuildLightList(scene);
    BuildInstances(scene);
    session.BuildRayScene(scene);
    ASSERT_TRUE(session.Rays.Built());
}

// A model read into the scene, with what the program takes of the reading
// (the camera, the unit) taken as the worker takes it.
inline void ReadModelLikeTheProgram(TDocument& doc, TScene& scene, const std::string& path)
{
    const TModelRead read = LoadModel(doc, scene, doc.Session().Control, path);
    ASSERT_EQ(read.Error, "");
    ApplyModelRead(doc, read);
}

inline void LoadSampleScene(TDocument& doc, TScene& scene, TRenderSession& session)
{
    ReadModelLikeTheProgram(doc, scene, std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
    PrepareSampleScene(doc, scene, session);
}

} // namespace cx::testing
