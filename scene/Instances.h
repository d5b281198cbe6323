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

#include "maths/XKTVectors.h"

namespace cx {

struct TScene;
class TTriangle;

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

// A scene's instances (its Instances).
struct TInstanceTables
{
    std::vector<TInstanceTemplate> Templates;
    std::vector<TInstanceObject> Objects;
    int32_t Count = 0; // templates + objects after the last build

    // Filled by the model reader: one entry per "gm" line of an instance scope.
    std::vector<TMatrix3x3> Matrices;
    std::vector<TVec3> ReciprocalScales;
    std::vector<TMatrix3x3> Orientations;

    // The tables describe the current load: a second build would take the
    // centred template boxes for the ones as read and move the templates
    // again.
    bool Built = false;

    // Empties the tables and the reader's arrays.
    void Clear();
};

// Builds the scene's two tables from its triangles' instance fields and the
// reader's matrices, renumbers InstanceIndex and centres the template
// geometry. Once per load: a later call does nothing until the tables are
// cleared (the start of the next load). Grass grown after the build already
// carries the final indices.
void BuildInstances(TScene& scene);

// True when some object places the template `key`.
bool AnyInstanceOfKey(const TInstanceTables& instances, int32_t key);

// Where a template stands itself, unturned: its box's centre, where the build
// moved its triangles from. False when that centre is not finite: the ray
// kernel does not place the template itself then.
bool TemplateOwnPlacement(const TInstanceTemplate& t, TVec3& at);
// Where a template's own triangle t (kind 1) stands: the build moved it by
// its template's box centre, and the ray kernel places it back there. A
// point drawn on the triangle's corners (a lamp's or a portal's sample)
// takes this offset to lie where the triangle is seen; one whose template is
// not there or not placed stands at its corners (the zero vector).
TVec3 TemplatePlacement(const TScene& scene, const TTriangle& t);
// The point of triangle t at r1 along its first edge and r2 along its second,
// where the ray kernel shows it (a template's own triangle moved by its
// TemplatePlacement): every point drawn on a lamp or a portal.
TVec3 TrianglePointSeen(const TScene& scene, const TTriangle& t, float r1, float r2);

} // namespace cx
