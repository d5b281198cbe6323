/*
 * Forwards scene and engine operations from the core to their subsystems. Each function takes a
 * TDocument and passes its Scene, Settings, Camera, ModelUnit or render Session to the call that
 * does the work, so the core needs only this header. No state lives here; the document passed in
 * carries all of it. ClearScene, FinishModelScene and SwapSceneYZ bundle several scene calls in a
 * fixed order, for instance bounds before tangents.
 */
#include "control/EngineLink.h"

#include <filesystem>

#include "control/Background.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/Illumination.h"
#include "control/MainWindowCore.h"
#include "control/PassValue.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "control/ZoomExtents.h"
#include "formats/ModelReader.h"
#include "render/Renderer.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/Helpers.h"
#include "scene/ModelUnit.h"
#include "scene/ProcessState.h"
#include "scene/Surface.h"

namespace cx::link {

bool SceneHasTriangles(const TDocument& doc)
{
    return !doc.Scene.Triangles.Empty();
}

bool SceneHasSectionPlanes(const TDocument& doc)
{
    return !doc.Scene.SectionPlanes.empty();
}

void ClearScene(TDocument& doc)
{
    // the whole scene, so no light or instance keeps a link to a freed triangle
    TScene& scene = doc.Scene;
    scene.Clear();
    // The default materials are recreated right after the list is emptied, so the cleared scene
    // still has them when the call returns.
    scene.ClearMaterials();
    CreateDefaultMaterials(scene);
    ClearTextures(scene);
}

void ComputeSceneBounds(TDocument& doc)
{
    cx::ComputeSceneBounds(doc.Settings, doc.Scene);
}

void FinishModelScene(TDocument& doc)
{
    TScene& scene = doc.Scene;
    // Bounds are computed first, then the light list and the instances are built from the loaded
    // triangles.
    cx::ComputeSceneBounds(doc.Settings, scene);
    BuildLightList(scene);
    BuildInstances(scene);
}

void SwapSceneYZ(TDocument& doc)
{
    TScene& scene = doc.Scene;
    // A rotation about the x axis: (1, 2, 3) becomes (1, 3, -2). Vertices and normals both go
    // through it.
    auto swap = [](TVec3& v) {
        const float y = v.y;
        v.y = v.z;
        v.z = -y;
    };
    for (TVec3& v : scene.Vertices)
        swap(v);
    for (TVec3& n : scene.Normals)
        swap(n);
    // edges, box and area follow the corners; the face normal is kept
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        TTriangle& t = scene.Triangles[i];
        t.Normal = Normalize(Cross(t.Edge01(scene), t.Edge02(scene))); // zero for a degenerate triangle
    }
    // Bounds and tangents are recomputed after the swap because both were derived from the old
    // axes.
    cx::ComputeSceneBounds(doc.Settings, scene);
    ComputeTangents(scene);
}

void EnsureTangentFrames(TDocument& doc)
{
    cx::EnsureTangentFrames(doc.Scene);
}

bool RaySceneExists(const TDocument& doc)
{
    return doc.Session().Rays.Built();
}

void BuildRayScene(TDocument& doc)
{
    BuildSessionRayScene(doc, doc.Scene);
}

void FreeRayScene(TDocument& doc)
{
    doc.Session().Rays.Free();
}

int64_t RayKernelTriangleCount(const TDocument& doc)
{
    return doc.Session().Rays.TriangleCount();
}

int64_t InstanceCount(const TDocument& doc)
{
    return doc.Scene.Instances.Count;
}

void ShowLightCount(const TDocument& doc)
{
    cx::ShowLightCount(doc.Scene.Lights);
}

void ComputeDepthRange(TDocument& doc)
{
    cx::ComputeDepthRange(doc, doc.Scene, doc.Session());
}

void FitWatermarkImage(TDocument& doc, bool updateOffsets)
{
    cx::FitWatermarkImage(doc, updateOffsets);
}

bool SectionCutsOn(const TDocument& doc)
{
    return doc.Camera.SectionCuts;
}

void SetSectionCuts(TDocument& doc, bool on)
{
    doc.Camera.SectionCuts = on;
}

bool RunGrassGenerator(TDocument& doc, bool silent)
{
    // A stop already requested skips the whole run, question included, and reports false.
    if (doc.Session().Control.StopRequested) return false;
    TScene& scene = doc.Scene;
    // The plan comes from the scene, the current model unit and the document's grass seed; a
    // refusal message is shown, but the run goes on after it.
    const TGrassPlan plan = PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed);
    if (!plan.RefusedMessage.empty()) WorkerReports().ShowMessage(plan.RefusedMessage);
    // A network-render slave shows no question and must build the same
    // scene as its master: it goes ahead.
    const std::string question = GrassQuestion(plan);
    // A question is asked only when its text is not empty and the call is not silent; a No ends
    // the run with false before anything is grown.
    if (!silent && !question.empty() && !IsNetworkSlave() && !WorkerReports().AskYesNo(question))
        return false;
    // The callback given to GrowGrass refreshes the model statistics; the notes it returns are
    // shown afterwards.
    WorkerReports().ShowNotes(GrowGrass(doc.Settings, scene, doc.Session().Control, plan,
                                        [] { WorkerReports().SyncModelStats(); }));
    return true;
}

void ZoomExtents(TDocument& doc, bool refine)
{
    cx::ZoomExtents(doc, doc.Scene, refine);
}

void CheckMemory(TPassControl& control)
{
    cx::CheckMemory(control);
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    // An empty path answers false before the filesystem is touched; the error_code overload keeps
    // a missing or unreadable path from throwing and makes it read as false.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace cx::link
