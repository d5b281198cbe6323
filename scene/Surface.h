#pragma once
// Surface queries at a hit (shading normal with normal maps, texture relief and
// glossiness; surface colour; barycentric coordinates of a point) and the
// per-vertex tangent frames that normal maps and relief need.
//
// The per-hit queries run on every draw thread at once: they only read the
// scene they are given and write the caller's own hit, and allocate
// nothing.

#include <cstdint>

#include "maths/ThreadRandom.h"
#include "maths/XKTVectors.h"

namespace cx {

class TTriangle;
class TMaterial;
class TXKTSingleImage;
struct TScene;

// Kind of the last hit (`HitKind`).
enum : int32_t {
    hkSurface = 0,
    hkGround = 1,
    hkEscaped = 2,
    hkSun = 3,
    hkNothing = 4,
    hkPortal = 5,
    hkEmitter = 6,
};

// Ray-kernel instance id meaning "not inside an instance" (the main mesh).
inline constexpr int32_t NoRayInstance = -1;

// Where a ray met the scene, and what the surface queries below read of the
// hit and write into it. The engine's per-thread context (render/
// ThreadContext.h) is one of these with the ray and the path's state; the
// grass generator asks the queries about a blade's root with one alone.
struct TSurfaceInteraction
{
    // Vectors first, then pointers, then the 4-byte and 1-byte fields: the
    // integrators copy contexts often, so no padding between them.
    TVec3 ShadeNormal{}; // facing the incoming ray
    TVec3 GeomNormal{};
    TVec3 HitPoint{};
    TTriangle* HitTriangle = nullptr;     // null: nothing was hit
    TMaterial* SurfaceMaterial = nullptr; // the side hit; null on a miss
    float HitU = 0, HitV = 0;             // barycentric coordinates within HitTriangle
    int32_t HitKind = 0;
    float HitDistance = 0;
    float HitCos = 0; // |RayDir . ShadeNormal|
    float TexelTransparency = 0;
    // The ray-kernel instance the hit lies in (NoRayInstance for the main
    // mesh): instanced copies share their triangles.
    int32_t HitInstance = NoRayInstance;
    bool BackFace = false;
};

// Rebuilds the scene's FrontTangents/FrontBitangents/BackTangents/
// BackBitangents at the corners of the triangle sides whose material reads
// them (relief from a bump level with a texture, or a normal map); every other
// corner has the zero frame, and a side no material reads has empty arrays.
// While a TangentBatch is open the work is put off and done once when it
// closes.
void ComputeTangents(TScene& scene);
// Rebuilds the frames when a material reads them now that did not at the
// last build (an editor gave it relief). Cheap when nothing changed; call
// while no draw thread runs, before one may read the frames.
void EnsureTangentFrames(TScene& scene);

// Puts ComputeTangents off while it lives (nestable): a load that changes the
// texture coordinates of many materials computes the frames once, not once per
// material.
class TangentBatch
{
  public:
    TangentBatch();
    ~TangentBatch();
    TangentBatch(const TangentBatch&) = delete;
    TangentBatch& operator=(const TangentBatch&) = delete;
};

// Number of tangent-frame builds done so far (tests and benchmarks).
int64_t TangentBuildCount();

// What the per-hit queries take of the render settings; a pass of the engine
// takes them with its value, the grass generator from the settings as they
// stand.
struct TSurfaceOptions
{
    // normal maps, texture relief and glossiness bend the shading normal (not
    // in the preview mode)
    bool BendNormals = true;
    bool UseTextures = true;       // texture pictures give the colour
    bool AllColorsAsWhite = false; // every colour is its grey
};

// The shading normal at the hit (HitU, HitV, BackFace) on a triangle of the
// scene; sets the hit's GeomNormal and draws from `random` for glossy
// materials.
void ShadingNormal(const TScene& scene, const TTriangle& t, TVec3& normal, TSurfaceInteraction& hit,
                   TThreadRandom& random, const TSurfaceOptions& options);
// The shading normal at a point of the triangle's front side (light sampling).
void ShadingNormalAtPoint(const TScene& scene, const TTriangle& t, TVec3& normal, const TVec3& point);
// The surface colour at the hit; sets its TexelTransparency.
void TextureColorAtHit(const TScene& scene, const TTriangle& t, TVec3& colour, TSurfaceInteraction& hit,
                       const TSurfaceOptions& options);
// Whether a shadow ray hitting either side of t may go on: a background or
// see-through material, or a texture with see-through texels. False only
// when every hit on t stops light.
bool SurfaceMayPassLight(const TTriangle& t, const TSurfaceOptions& options);
// Barycentric coordinates of a point of the triangle, in the form of HitU/HitV.
void BarycentricAtPoint(const TScene& scene, const TTriangle& t, const TVec3& point, float& u, float& v);
// The side's material: BackMaterial on a back-face hit, else FrontMaterial.
TMaterial* HitMaterial(const TTriangle& t, const TSurfaceInteraction& hit);

// Texel column and row of texture coordinates (u, v) in a W x H picture
// (v counts from the bottom), wrapped into the picture. W and H must be > 0.
void TexelPosition(float u, float v, int32_t w, int32_t h, int32_t& x, int32_t& y);

} // namespace cx
