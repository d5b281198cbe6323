#pragma once
// Grass and fur: blades grown as real triangles on every side of a model
// triangle whose material is a grass material, appended to the scene after
// the model's own triangles (from its ModelTriangleCount) and vertices (from
// its ModelVertexCount). A generator seeded with GrassRandomSeed places,
// sizes, turns, bends and cuts them, so the same settings give the same grass.
//
// Worker thread only, while no pass draws.

#include <cstdint>

#include "maths/XKTVectors.h"

namespace cx {

struct TScene;
class TMaterial;

// The seed of the grass generator (a model setting); 192837465 at start.
inline constexpr uint32_t DefaultGrassRandomSeed = 192837465u;
extern uint32_t GrassRandomSeed;

// Bytes the question counts for one generated triangle.
inline constexpr int64_t GrassBytesPerPolygon = 624;

// The worker's entry point: GenerateGrass.
bool RunGrassGenerator(TScene& scene, bool silent);

// Removes all generated grass and grows it again. Unless silent, asks before
// growing a million triangles or more. False when nothing was done (a stop
// was asked for before the start, or the user declined); true otherwise,
// also when the run was stopped part way (then no grass is left and the stop
// flags are cleared).
bool GenerateGrass(TScene& scene, bool silent);

// Rotates v about the axis through the origin (right-hand rule) by the angle
// in degrees; the axis must be a unit vector. Angles below 0.01 degrees
// leave v as it is.
void RotateAboutAxisDegrees(double angle, const TVec3& axis, TVec3& v);

// The number of blades GenerateGrass grows, and of triangles (a blade whose
// tip is cut off makes fewer): counted as the generator counts them, so the
// blades are the ones it grows; in 64 bits (saturated), however many.
void EstimateGrass(const TScene& scene, int64_t& blades, int64_t& polygons);
// The blades one material grows as grass with the density given (per square
// model unit), the other grass as it is, and alsoGrass made grass too.
int64_t GrassBladesOf(const TScene& scene, const TMaterial& material, float density,
                      const TMaterial* alsoGrass = nullptr);

// Back to the start values (tests).
void ResetGrass();

} // namespace cx
