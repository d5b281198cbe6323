#pragma once
// The bundled sample loaded into a scene as the worker loads it and made
// ready to trace in a render session.

#include <gtest/gtest.h>

#include <string>

#include "control/EngineLink.h"
#include "control/SunSky.h"
#include "formats/ModelReader.h"
#include "render/RenderSession.h"
#include "scene/Scene.h"

namespace cx::testing {

// The loaded model made ready to trace (after any change to its materials).
inline void PrepareSampleScene(TScene& scene, TRenderSession& session)
{
    ComputeSunPosition(ProgramDocument);
    UpdateSunSkyColors(ProgramDocument);
    ComputeSceneBounds(ProgramDocument.Settings, scene);
    BuildLightList(scene);
    BuildInstances(scene);
    session.BuildRayScene(scene);
    ASSERT_TRUE(session.Rays.Built());
}

// A model read into the scene, with what the program takes of the reading
// (the camera, the unit) taken as the worker takes it.
inline void ReadModelLikeTheProgram(TScene& scene, const std::string& path)
{
    const TModelRead read = LoadModel(ProgramDocument, scene, ProgramDocument.Session().Control, path);
    ASSERT_EQ(read.Error, "");
    link::ApplyModelRead(ProgramDocument, read);
}

inline void LoadSampleScene(TScene& scene, TRenderSession& session)
{
    ReadModelLikeTheProgram(scene, std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
    PrepareSampleScene(scene, session);
}

} // namespace cx::testing
