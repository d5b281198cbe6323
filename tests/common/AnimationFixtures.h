// Shared set-up of the camera-animation tests: a path of their own and
// render passes without a scene.
#pragma once

#include <cstdint>

#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/RenderPass.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "tests/common/FixedPassGate.h"
#include "tests/common/StubIntegrator.h"

namespace cx::testing_anim {

// No keys, no frames, no start key.
inline void ClearCameraPath(TDocument& doc)
{
    doc.Scene.Scenes.clear();
    doc.AnimFrames.clear();
    doc.State.AnimFrameCount = 0;
    doc.Scene.AnimationStartScene = 0;
}

// An empty path with these settings, no pause and no look-ahead push.
inline void NewCameraPath(TDocument& doc, int32_t fps, float seconds, bool linear)
{
    ClearCameraPath(doc);
    doc.Settings.FramesPerSec = fps;
    TScene& scene = doc.Scene;
    scene.SceneTransitionTime = seconds;
    scene.SceneDelayTime = 0;
    scene.SceneLinearPaths = linear;
    scene.ArcMult = 0;
}

// A path of two keys from the camera as it stands: the view itself, then
// turned 25 degrees and raised 10.
inline void TurnFromTheView(TDocument& doc)
{
    TSkpScene a;
    a.Name = "Model";
    a.CameraOrigin = doc.Camera.CameraOrigin;
    a.CameraDirection = doc.Camera.CameraDirection;
    a.FOV = doc.Camera.FOV;
    TSkpScene b = a;
    b.Name = "Turned";
    b.CameraDirection.y += 25;
    b.CameraOrigin.y += 10;
    doc.Scene.Scenes = {a, b};
    BuildAnimationFrames(doc);
}

// Passes without a scene: every pixel takes the test's `sample` (black when
// none is given), and `passStart` runs at the start of every tracing pass.
inline void StubPasses(TDocument& doc, TSampleFunction sample = nullptr,
                       TLightPathFunction passStart = nullptr)
{
    test_support::UseStubIntegrator(doc, sample ? sample : &test_support::BlackSample, passStart);
    InstallPassGate(&test_support::OpenPassGate());
}

inline void EnginePasses(TDocument& doc)
{
    test_support::UseEngineIntegrator(doc);
    InstallPassGate(nullptr);
}

} // namespace cx::testing_anim
