#pragma once
// Component instances: one template per placed component definition (its
// geometry moved to be centred at the origin) and one object per placement,
// with the matrices that map the template into place.
//
// The matrices are kept as the model file gives them, in its z-up frame; the
// ray-kernel scene is the one place that turns them into the y-up scene frame
// (see TransformVectorSwapYZ), so they are converted exactly once.

#include <cstdint>
#include <vector>

#include "scene/XKTVectors.h"

namespace cx {

struct TInstanceTemplate
{
    TBoundingBox Bounds; // box of the template's triangles as read, before centring
    TVec3 CenterOffset;  // the amount the template's vertices were moved by
    int32_t Key = 0;     // template key ("gt" line), the triangles' InstanceKey
};

struct TInstanceObject
{
    TBoundingBox Bounds; // box of the placement's own triangles; Center is where it stands
    int32_t TemplateKey = 0;
    int32_t TemplateIndex = -1;                            // -1: not placed by the ray-kernel scene
    TVec3 ReciprocalScale;                                 // the "gl" vector; stored only
    TMatrix3x3 PlacementMatrix = TMatrix3x3::Identity();   // "gm"
    TMatrix3x3 OrientationMatrix = TMatrix3x3::Identity(); // "go", identity when none
    TMatrix3x3 CombinedMatrix = TMatrix3x3::Identity();    // inverse(Orientation) x Placement
    TMatrix3x3 InverseCombinedMatrix = TMatrix3x3::Identity();
};

extern std::vector<TInstanceTemplate> InstanceTemplates;
extern std::vector<TInstanceObject> InstanceObjects;
extern int32_t InstanceCount; // templates + objects after the last build

// Filled by the model reader: one entry per "gm" line of an instance scope.
extern std::vector<TMatrix3x3> InstanceMatrices;
extern std::vector<TVec3> InstanceReciprocalScales;
extern std::vector<TMatrix3x3> InstanceOrientations;

// Builds the two tables from the triangles' instance fields and the reader's
// matrices, renumbers InstanceIndex and centres the template geometry. Once
// per load: a later call does nothing until ClearInstances (the start of the
// next load). Grass grown after the build already carries the final indices.
void BuildInstances();

// True when some object places the template `key`.
bool AnyInstanceOfKey(int32_t key);

// Empties the tables and the reader's arrays.
void ClearInstances();

} // namespace cx
