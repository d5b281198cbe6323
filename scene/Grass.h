#pragma once
// Grass and fur: blades grown as real triangles on every side of a model
// triangle whose material is a grass material, appended to the scene after
// the model's own triangles (from its ModelTriangleCount) and vertices (from
// its ModelVertexCount). A generator seeded with the document's
// GrassRandomSeed places, sizes, turns, bends and cuts them, so the same
// settings give the same grass.
//
// Worker thread only, while no pass draws.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "maths/XKTVectors.h"
#include "scene/ModelUnit.h"
#include "scene/ReadNotes.h"

namespace cx {

struct TPassControl;
struct TRenderSettings;
struct TScene;
class TMaterial;

// The seed of the grass generator (a model setting); 192837465 at start.
inline constexpr uint32_t DefaultGrassRandomSeed = 192837465u;

// Bytes the question counts for one generated triangle.
inline constexpr int64_t GrassBytesPerPolygon = 624;

// What growing the grass takes, counted before anything changes.
struct TGrassPlan
{
    int64_t Blades = 0;   // the blades to grow
    int64_t Polygons = 0; // and their triangles
    // Grass that would need more memory than the machine can give grows no
    // blades; the message names it (empty when none was refused).
    std::vector<const TMaterial*> Refused;
    std::string RefusedMessage;
    // The unit the grass lengths and densities are held in, and the
    // generator's seed: the blades grow as they were counted.
    TModelUnit Unit = muInch;
    uint32_t Seed = DefaultGrassRandomSeed;
};
// The plan for the scene's grass materials as they stand, their lengths and
// densities in the unit given (the model's), the generator seeded with `seed`.
TGrassPlan PlanGrass(const TScene& scene, TModelUnit unit, uint32_t seed);
// A plan of a million triangles or more is asked about first: the question
// ("... Continue?"); empty for a smaller plan.
inline constexpr int64_t GrassQuestionPolygons = 1000000;
std::string GrassQuestion(const TGrassPlan& plan);
// Removes all generated grass and grows the plan's again. countsChanged (may
// be empty) is called once the old grass is gone and every half second while
// blades grow. The blades are shaded as `settings` shade textures and
// colours, and `control`'s stop or abort ends the run. Returns what the run
// has to tell (memory running out); a run stopped part way leaves no grass
// and clears the stop flags.
TReadNotes GrowGrass(const TRenderSettings& settings, TScene& scene, TPassControl& control,
                     const TGrassPlan& plan, const std::function<void()>& countsChanged = {});

// Rotates v about the axis through the origin (right-hand rule) by the angle
// in degrees; the axis must be a unit vector. Angles below 0.01 degrees
// leave v as it is.
void RotateAboutAxisDegrees(double angle, const TVec3& axis, TVec3& v);

// The number of blades GrowGrass grows, and of triangles (a blade whose
// tip is cut off makes fewer): counted as the generator counts them, so the
// blades are the ones it grows; in 64 bits (saturated), however many.
void EstimateGrass(const TScene& scene, TModelUnit unit, uint32_t seed, int64_t& blades, int64_t& polygons);
// The blades one material grows as grass with the density given (per square
// model unit), the other grass as it is, and alsoGrass made grass too.
int64_t GrassBladesOf(const TScene& scene, TModelUnit unit, uint32_t seed, const TMaterial& material,
                      float density, const TMaterial* alsoGrass = nullptr);

} // namespace cx
