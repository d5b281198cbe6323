/*
 * Gives the control layer one namespace of entry points into the scene and renderer. Most
 * functions forward unchanged to the cx function of the same name; a few read scene globals or
 * combine steps, such as FinishModelScene's bounds, light list and instances, or SwapSceneYZ's
 * axis exchange.
 */
#include "app/control/EngineLink.h"

#include <filesystem>

#include "render/Background.h"
#include "render/Camera.h"
#include "render/LightChannels.h"
#include "render/LightPaths.h"
#include "render/PassInputs.h"
#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "render/SkyModel.h"
#include "render/ZoomExtents.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/Helpers.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ModelReader.h"
#include "scene/Registry.h"
#include "scene/Surface.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"

namespace cx::link {

bool AutoIlluminateOnLoad = true;

bool SceneHasTriangles()
{
    return !Triangles.Empty();
}

bool SceneHasSectionPlanes()
{
    return !SectionPlanes.empty();
}

// Materials are cleared and the defaults created again after the store, so the scene ends with
// default materials and no textures.
void ClearScene()
{
    // the whole store, so no light or instance keeps a link to a freed triangle
    ClearSceneStore();
    Materials.Clear();
    CreateDefaultMaterials();
    ClearTextures();
}

void ComputeSceneBounds()
{
    cx::ComputeSceneBounds();
}

void FinishModelScene()
{
    ComputeSceneBounds();
    BuildLightList();
    BuildInstances();
}

void SwapSceneYZ()
{
    // Maps (x, y, z) to (x, z, -y), a quarter turn about x that keeps handedness: (1, 2, 3)
    // becomes (1, 3, -2).
    auto swap = [](TVec3& v) {
        const float y = v.y;
        v.y = v.z;
        v.z = -y;
    };
    for (TVec3& v : Vertices)
        swap(v);
    for (TVec3& n : Normals)
        swap(n);
    // edges, box and area follow the corners; the face normal is kept
    for (int32_t i = 0; i < Triangles.Count(); ++i) {
        TTriangle& t = Triangles[i];
        // Recomputed from the turned corners' edges, so it follows the same turn as the vertex
        // normals.
        t.Normal = Normalize(Cross(t.Edge01(), t.Edge02())); // zero for a degenerate triangle
    }
    // Bounds and tangents depend on the moved vertices and normals, so both are computed after the
    // swap.
    ComputeSceneBounds();
    ComputeTangents();
}

void EnsureTangentFrames()
{
    cx::EnsureTangentFrames();
}

void RenderPixels(const TPassInputs& in, void* drawThread, int32_t threadIndex, bool developOnly)
{
    cx::RenderPixels(in, drawThread, threadIndex, 0, 0, developOnly);
}

bool RaySceneExists()
{
    return RayScene != nullptr;
}

void BuildRayScene()
{
    cx::BuildRayScene();
}

void FreeRayScene()
{
    cx::FreeRayScene();
}

int64_t RayKernelTriangleCount()
{
    return RayTriangleCount;
}

int64_t InstanceCount()
{
    return cx::InstanceCount;
}

void LoadModel(const std::string& path)
{
    cx::LoadModel(path);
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

// The flag is ignored.
void AutoIllumination(bool)
{
    cx::AutoIllumination();
}

void ShowLightCount()
{
    cx::ShowLightCount();
}

void ComputeDepthRange()
{
    cx::ComputeDepthRange();
}

void FitWatermarkImage(bool updateOffsets)
{
    cx::FitWatermarkImage(updateOffsets);
}

// Leaves true shadows as the only shadow option on, with photon tracing off.
void ResetShadowOptions()
{
    DirectIllumination = false;
    FasterShadows = false;
    PathFakeShadows = false;
    PathAmbOcc = 0;
    TrueShadows = true;
    PhotonTraceMode = false;
}

bool SectionCutsOn()
{
    return SectionCuts;
}

void SetSectionCuts(bool on)
{
    SectionCuts = on;
}

void GenerateLightVertices(TPassInputs& in)
{
    cx::GenerateLightVertices(in);
}

bool RunGrassGenerator(bool silent)
{
    return cx::RunGrassGenerator(silent);
}

void ZoomExtents(bool refine)
{
    cx::ZoomExtents(refine);
}

void CheckMemory()
{
    cx::CheckMemory();
}

bool RegReadBool(const std::string& name, bool defaultValue)
{
    return cx::RegReadBool(name, defaultValue);
}

void RegWriteBool(const std::string& name, bool value)
{
    cx::RegWriteBool(name, value);
}

bool FileExists(const std::string& path)
{
    // The error_code overload does not throw; an empty path, a missing file or a directory all
    // give false.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace cx::link
