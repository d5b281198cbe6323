// The scene and engine operations the program's core calls, gathered in one
// place. Each forwards to its subsystem with the program's scene
// (control/ProgramScene.h) and render session
// (control/ProgramSession.h).
#pragma once

#include <cstdint>
#include <string>

namespace cx::link {

bool SceneHasTriangles();
bool SceneHasSectionPlanes();
// Empties the triangle and material lists, recreates the two default
// materials and releases the textures.
void ClearScene();
// Bounds, light list and instances after a load.
void FinishModelScene();
void ComputeSceneBounds();
// (x, y, z) -> (x, z, -y) for every vertex and normal, triangles and
// bounds recomputed.
void SwapSceneYZ();

bool RaySceneExists();
void BuildRayScene();
void FreeRayScene();
int64_t RayKernelTriangleCount();
int64_t InstanceCount();

void LoadModel(const std::string& path);
void ComputeSunPosition();
void UpdateSunSkyColors();
void ComputeSkyCoefficients();
void AutoIllumination(bool useEnvironmentMap);
void ShowLightCount();
void ComputeDepthRange();
void FitWatermarkImage(bool updateOffsets);
// Automatic-illumination flags of a load: direct illumination, faster and
// fake shadows off, no ambient occlusion, true shadows, no photon tracing.
void ResetShadowOptions();
extern bool AutoIlluminateOnLoad;
bool SectionCutsOn();
void SetSectionCuts(bool on);

// Builds the tangent frames a material reads since the last build (an edit
// gave it relief); nothing when none does.
void EnsureTangentFrames();
bool RunGrassGenerator(bool silent);
void ZoomExtents(bool refine);

void CheckMemory();
bool RegReadBool(const std::string& name, bool defaultValue);
void RegWriteBool(const std::string& name, bool value);
bool FileExists(const std::string& path);

} // namespace cx::link
