#pragma once
// Grass and fur: blades grown as real triangles on every side of a model
// triangle whose material is a grass material, appended to the scene after
// the model's own triangles (from its ModelTriangleCount) and vertices (from
// its ModelVertexCount). A generator seeded with GrassRandomSeed places,
// sizes, turns, bends and cuts them, so the same settings give the same grass.
//
// Worker thread only, while no pass draws.

#include <cstdint>

#include "scene/XKTVectors.h"

namespace cx {

struct TScene;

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

// The number of blades and triangles GenerateGrass would make (its estimate).
void EstimateGrass(const TScene& scene, int64_t& blades, int64_t& polygons);

// Back to the start values (tests).
void ResetGrass();

} // namespace cx
