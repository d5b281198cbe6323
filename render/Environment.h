// The environment map's light from a direction, as the light paths read it:
// the projection follows the picture's shape.
#pragma once

#include <cstdint>

#include "maths/XKTVectors.h"

namespace cx {

struct TThreadContext;
struct TPassInputs;
class TXKTSingleImage;

// The environment map as a pass reads it: the picture, its projection and
// how it is turned.
struct TEnvironmentView
{
    const TXKTSingleImage* Map = nullptr; // never null in a pass's value
    int32_t Type = 0;                     // TEnvironmentMapState::Type
    float Rotation = 0, Tilt = 0;         // degrees
    bool FollowCamera = false;
    bool GammaCorrected = false;
    bool IsSkydome = false;
    bool BuiltIn = false; // the program's own picture (no file named)
};

// Colour in linear light, times EnvMapIntensity, for a unit direction of the
// scene. For a square picture and a direction below its horizon it reports a
// hit on the ground plane in the context instead and returns GroundColor as
// stored.
void EnvironmentColor(const TPassInputs& in, TVec3& colour, const TVec3& direction, TThreadContext& ctx);

// Where a unit direction, turned into the picture's frame, falls on an
// environment picture of each projection: u across, v up, both 0 to 1. A
// cylindrical panorama is addressed as `rows` = W / 2 rows around the horizon.
void SkydomeCoords(const TVec3& d, float& u, float& v);
void MirrorBallCoords(const TVec3& d, float& u, float& v);
void CylinderCoords(const TVec3& d, int32_t W, float& u, float& v, int32_t& rows);
void LatLongCoords(const TVec3& d, float& u, float& v);

} // namespace cx
