#pragma once
// Surface queries at a hit (shading normal with normal maps, texture relief and
// glossiness; surface colour; barycentric coordinates of a point) and the
// per-vertex tangent frames that normal maps and relief need.
//
// The per-hit queries run on every draw thread at once: they only read the
// scene they are given and write the caller's own context, and allocate
// nothing.

#include <cstdint>

#include "maths/XKTVectors.h"

namespace cx {

class TTriangle;
class TMaterial;
class TXKTSingleImage;
struct TThreadContext;
struct TScene;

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

// The shading normal at the context's hit (HitU, HitV, BackFace) on a
// triangle of the scene; sets the context's GeomNormal and draws from its
// generator for glossy materials.
void ShadingNormal(const TScene& scene, const TTriangle& t, TVec3& normal, TThreadContext& ctx,
                   const TSurfaceOptions& options);
// The shading normal at a point of the triangle's front side (light sampling).
void ShadingNormalAtPoint(const TScene& scene, const TTriangle& t, TVec3& normal, const TVec3& point);
// The surface colour at the context's hit; sets TexelTransparency.
void TextureColorAtHit(const TScene& scene, const TTriangle& t, TVec3& colour, TThreadContext& ctx,
                       const TSurfaceOptions& options);
// Whether a shadow ray hitting either side of t may go on: a background or
// see-through material, or a texture with see-through texels. False only
// when every hit on t stops light.
bool SurfaceMayPassLight(const TTriangle& t, const TSurfaceOptions& options);
// Barycentric coordinates of a point of the triangle, in the form of HitU/HitV.
void BarycentricAtPoint(const TScene& scene, const TTriangle& t, const TVec3& point, float& u, float& v);
// The side's material: BackMaterial on a back-face hit, else FrontMaterial.
TMaterial* HitMaterial(const TTriangle& t, const TThreadContext& ctx);

// Texel column and row of texture coordinates (u, v) in a W x H picture
// (v counts from the bottom), wrapped into the picture. W and H must be > 0.
void TexelPosition(float u, float v, int32_t w, int32_t h, int32_t& x, int32_t& y);

} // namespace cx
