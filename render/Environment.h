// The environment map's light from a direction, as the light paths read it:
// the projection follows the picture's shape.
#pragma once

#include "scene/XKTVectors.h"

namespace cx {

struct TThreadContext;

// Colour in linear light, times EnvMapIntensity, for a unit direction of the
// scene. For a square picture and a direction below its horizon it reports a
// hit on the ground plane in the context instead and returns GroundColor as
// stored.
void EnvironmentColor(TVec3& colour, const TVec3& direction, TThreadContext& ctx);

}  // namespace cx
