#pragma once
// The light list (a scene's Lights): emitting and portal triangles grouped by
// their group number, each group with its area, power and box, for the
// engine's light sampling.

#include <cstdint>
#include <string>
#include <vector>

#include "maths/XKTVectors.h"

namespace cx {

class TTriangle;
struct TScene;

class TLight
{
  public:
    float Power = 1.0f;
    float Area = 0;    // square inches, at least 1
    float AreaM2 = 0;  // square metres, at least 1e-6
    float AreaFt2 = 0; // square feet, at least 1e-6
    float InvAreaFt2 = 0;
    TBoundingBox Box;
    int32_t TriangleCount = 0;
    std::vector<TTriangle*> LightTriangles; // in Emitters order
};

struct TLights
{
    int32_t EmitterTriangleCount = 0;
    int32_t PortalCount = 0;
    int32_t LightCount = 0;
    int32_t LightsOnCount = 0;
    std::vector<TLight> Items;        // ascending group number
    std::vector<TTriangle*> Emitters; // every emitter or portal triangle, by group

    // Empties the groups and emitters; the four counts become 0.
    void Clear();
};

// Rebuilds the scene's Lights from its Triangles. Every triangle's Light link
// is cleared first, so a triangle that stopped emitting keeps no link into the
// old list.
void BuildLightList(TScene& scene);

// "P portal(s)  +  on/total light(s)" for the status bar.
std::string LightCountText(const TLights& lights);

} // namespace cx
