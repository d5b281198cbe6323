// What lies under a pixel of the view: the camera ray of that pixel cast
// through the ray kernel on the calling thread with a context and generator
// of its own, the hover read-out made from the hit, and the eye dropped onto
// the surface below it. The worker refills the scene store and the kernel
// scene during a load: a pick then finds nothing instead of reading them.
#pragma once

#include <cstdint>
#include <string>

#include "maths/XKTVectors.h"
#include "scene/ModelUnit.h"

namespace cx {

struct TDocument;
class TTriangle;
class TMaterial;

struct TPick
{
    bool Hit = false;
    TTriangle* Triangle = nullptr; // none on a miss
    TVec3 Point{};                 // (0, 0, 0) on a miss
    TVec3 RayDirection{};
    double Distance = 0; // from the eye, inches
    bool BackFace = false;
    float HitCos = 0;                   // cosine between the ray and the shading normal
    TMaterial* Material = nullptr;      // of the side hit
    TMaterial* OtherMaterial = nullptr; // of the other side
};

// Casts the camera ray through view pixel (x, y), held inside the view. A
// miss when nothing is hit, no kernel scene exists or the worker is changing
// the scene.
bool PickPoint(const TDocument& doc, int32_t x, int32_t y, TPick& pick);

// The material a pick selects in the material editor: the side hit (the
// other with `otherSide`), or the model material it is declared the same as.
TMaterial* PickedMaterial(TDocument& doc, const TPick& pick, bool otherSide);

// The hover read-out of a hit at view pixel (x, y): distance in the model's
// unit, material, side, hit angle and point.
std::string HoverText(const TPick& pick, TModelUnit unit, int32_t x, int32_t y);

// The eye's new height: 66 inches above the first surface straight below
// it, or 66 when there is none. Nothing (false) while the scene changes.
bool DropCameraHeight(const TDocument& doc, const TVec3& eye, float& y);

} // namespace cx
