#pragma once
// Texture coordinates: the per-material extents the planar projection starts
// from, planar coordinates made from the geometry, and the materials' texture
// transforms (scale, offset, rotation) from the coordinates as read.

#include <cstdint>

#include "maths/XKTVectors.h"
#include "scene/ModelUnit.h"

namespace cx {

class TMaterial;
class TTriangle;
struct TScene;

// Every material's FaceArea and BoxMin/BoxMax from the faces of the scene
// that use it. (Every function here works on the scene it is given, whose
// material m is.)
void ComputeMaterialExtents(TScene& scene);

// F is an alias target whose AliasOf names list index i.
bool IsAliasOf(const TMaterial& f, int32_t listIndex);

// Planar coordinates for the triangle sides that use m; without force only for
// faces the model gave no coordinates, and only when m has a texture picture.
// One texture unit per 12 units of the model's unit (or the one a load
// reads in).
void RecreateUVs(TScene& scene, TMaterial& m, bool force, TModelUnit unit);

// The planar coordinates of corner k of t for material m (scale: texture units
// per inch in the model unit).
TVec2 ProjectTriangleUVs(const TScene& scene, const TMaterial& m, const TTriangle& t, int corner,
                         float scale);

// TexCoords of the sides that use m from OriginalTexCoords through m's texture
// transform; then the tangent frames are rebuilt.
void ApplyTextureTransform(TScene& scene, TMaterial& m);

// Makes OriginalTexCoords a copy of TexCoords while it is empty, that is while
// the coordinates are still as read; the two operations above call it before
// they change TexCoords.
void KeepOriginalTexCoords(TScene& scene);

// While one lives (nestable), the operations above find the faces of a
// material through an index of the scene's triangles built once, instead of
// walking every triangle per material. Triangles, their materials and aliases
// must not change while it lives.
class TexCoordBatch
{
  public:
    TexCoordBatch();
    ~TexCoordBatch();
    TexCoordBatch(const TexCoordBatch&) = delete;
    TexCoordBatch& operator=(const TexCoordBatch&) = delete;
};

} // namespace cx
