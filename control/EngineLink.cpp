#include "control/EngineLink.h"

#include <filesystem>

#include "control/Background.h"
#include "control/CameraView.h"
#include "control/Illumination.h"
#include "control/PassValue.h"
#include "control/ProgramScene.h"
#include "control/ProgramSession.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "control/ZoomExtents.h"
#include "render/Renderer.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/Helpers.h"
#include "scene/ModelReader.h"
#include "scene/ModelUnit.h"
#include "scene/Surface.h"

namespace cx::link {

bool AutoIlluminateOnLoad = true;

bool SceneHasTriangles()
{
    return !ProgramScene().Triangles.Empty();
}

bool SceneHasSectionPlanes()
{
    return !ProgramScene().SectionPlanes.empty();
}

void ClearScene()
{
    // the whole scene, so no light or instance keeps a link to a freed triangle
    TScene& scene = ProgramScene();
    scene.Clear();
    scene.ClearMaterials();
    CreateDefaultMaterials(scene);
    ClearTextures(scene);
}

void ComputeSceneBounds()
{
    cx::ComputeSceneBounds(ProgramScene());
}

void FinishModelScene()
{
    TScene& scene = ProgramScene();
    cx::ComputeSceneBounds(scene);
    BuildLightList(scene);
    BuildInstances(scene);
}

void SwapSceneYZ()
{
    TScene& scene = ProgramScene();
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
    cx::ComputeSceneBounds(scene);
    ComputeTangents(scene);
}

void EnsureTangentFrames()
{
    cx::EnsureTangentFrames(ProgramScene());
}

bool RaySceneExists()
{
    return ProgramSession().Rays.Built();
}

void BuildRayScene()
{
    BuildProgramRayScene(ProgramScene());
}

void FreeRayScene()
{
    ProgramSession().Rays.Free();
}

int64_t RayKernelTriangleCount()
{
    return ProgramSession().Rays.TriangleCount();
}

int64_t InstanceCount()
{
    return ProgramScene().Instances.Count;
}

namespace {

// A load's progress on the main window, with the memory gauge.
class TLoadReports : public ILoadProgress
{
  public:
    void Progress(int32_t position, int32_t maximum) override
    {
        WorkerReports().SetProgress(position, maximum);
        ShowMemoryGauge();
    }
    void Status(const std::string& text) override { WorkerReports().SetStatus(text); }
};

} // namespace

ILoadProgress& WorkerLoadProgress()
{
    static TLoadReports reports;
    return reports;
}

void ApplyModelRead(const TModelRead& read)
{
    if (read.Unit) ModelUnit = *read.Unit;
    const TModelCamera& camera = read.Camera;
    if (camera.FieldOfViewGiven) {
        ProgramDocument.Camera.FOV = camera.View.FOV;
        ApplyFieldOfView();
        // the eye as the file's field-of-view lines moved it, to the bit
        ProgramDocument.Camera.CameraOrigin = camera.View.Origin;
    }
    if (camera.PlaceGiven) {
        SetCamera(ProgramDocument, camera.View.Origin, camera.View.Direction);
        RunState.ZoomExtentsOnLoad = false;
    }
    for (const TViewStep& step : read.ViewSteps) {
        if (step.Kind == TViewStep::SurfaceSize)
            MainWindow().SetSoftwareViewSize(step.Width, step.Height);
        else
            WorkerReports().ApplyViewSize(step.ViewSize);
    }
}

TModelRead LoadModel(const std::string& path)
{
    MainWindow().ReleaseGLModelData();
    MainWindow().DeleteModelDisplayList();
    MainWindow().EnableUnitsMenu();
    TModelRead read = cx::LoadModel(ProgramScene(), path, &WorkerLoadProgress());
    if (read.Error.empty()) ApplyModelRead(read);
    for (const std::string& text : read.Notes.Messages)
        WorkerReports().ShowMessage(text);
    return read;
}

void ComputeSunPosition()
{
    cx::ComputeSunPosition();
}

void UpdateSunSkyColors()
{
    cx::UpdateSunSkyColors();
}

void ComputeSkyCoefficients()
{
    cx::ComputeSkyCoefficients();
}

void AutoIllumination(bool)
{
    cx::AutoIllumination(ProgramScene(), ProgramSession());
}

void ShowLightCount()
{
    cx::ShowLightCount(ProgramScene().Lights);
}

void ComputeDepthRange()
{
    cx::ComputeDepthRange(ProgramDocument, ProgramScene(), ProgramSession());
}

void FitWatermarkImage(bool updateOffsets)
{
    cx::FitWatermarkImage(ProgramDocument, updateOffsets);
}

void ResetShadowOptions()
{
    ProgramDocument.Settings.DirectIllumination = false;
    ProgramDocument.Settings.FasterShadows = false;
    ProgramDocument.Settings.PathFakeShadows = false;
    ProgramDocument.Settings.PathAmbOcc = 0;
    ProgramDocument.Settings.TrueShadows = true;
    ProgramDocument.Settings.PhotonTraceMode = false;
}

bool SectionCutsOn()
{
    return ProgramDocument.Camera.SectionCuts;
}

void SetSectionCuts(bool on)
{
    ProgramDocument.Camera.SectionCuts = on;
}

bool RunGrassGenerator(bool silent)
{
    if (ProgramControl().StopRequested) return false;
    TScene& scene = ProgramScene();
    const TGrassPlan plan = PlanGrass(scene);
    if (!plan.RefusedMessage.empty()) WorkerReports().ShowMessage(plan.RefusedMessage);
    // A network-render slave shows no question and must build the same
    // scene as its master: it goes ahead.
    const std::string question = GrassQuestion(plan);
    if (!silent && !question.empty() && !IsNetworkSlave() && !WorkerReports().AskYesNo(question))
        return false;
    WorkerReports().ShowNotes(GrowGrass(scene, plan, [] { WorkerReports().SyncModelStats(); }));
    return true;
}

void ZoomExtents(bool refine)
{
    cx::ZoomExtents(ProgramDocument, ProgramScene(), refine);
}

void CheckMemory()
{
    cx::CheckMemory();
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace cx::link
