// The scene and engine operations the program's core calls, gathered in one
// place. Each forwards to its subsystem with the scene and render session of
// the document it is given.
#pragma once

#include <cstdint>
#include <string>

namespace cx {
struct TDocument;
struct TPassControl;
} // namespace cx

namespace cx::link {

bool SceneHasTriangles(const TDocument& doc);
bool SceneHasSectionPlanes(const TDocument& doc);
// Empties the triangle and material lists, recreates the two default
// materials and releases the textures.
void ClearScene(TDocument& doc);
// Bounds, light list and instances after a load.
void FinishModelScene(TDocument& doc);
void ComputeSceneBounds(TDocument& doc);
// (x, y, z) -> (x, z, -y) for every vertex and normal, triangles and
// bounds recomputed.
void SwapSceneYZ(TDocument& doc);

bool RaySceneExists(const TDocument& doc);
void BuildRayScene(TDocument& doc);
void FreeRayScene(TDocument& doc);
int64_t RayKernelTriangleCount(const TDocument& doc);
int64_t InstanceCount(const TDocument& doc);

void ShowLightCount(const TDocument& doc);
void ComputeDepthRange(TDocument& doc);
void FitWatermarkImage(TDocument& doc, bool updateOffsets);
bool SectionCutsOn(const TDocument& doc);
void SetSectionCuts(TDocument& doc, bool on);

// Builds the tangent frames a material reads since the last build (an edit
// gave it relief); nothing when none does.
void EnsureTangentFrames(TDocument& doc);
// Grows the grass again (scene/Grass.h), asking first about a field of a
// million triangles or more unless silent (a network slave asks nothing and
// goes ahead), and tells what the run had to tell. False when nothing was
// done: a stop was asked for before it, or the answer was No.
bool RunGrassGenerator(TDocument& doc, bool silent);
void ZoomExtents(TDocument& doc, bool refine);

void CheckMemory(TPassControl& control);
bool FileExists(const std::string& path);

} // namespace cx::link
