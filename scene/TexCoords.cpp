/*
 * Keeps each material's texture coordinates. It records per-material face area and bounding box,
 * projects planar coordinates for the triangle sides that use a material, and rewrites TexCoords
 * from the saved OriginalTexCoords through the material's scale, offset and rotation. RecreateUVs
 * stores its projection as the originals and then calls ApplyTextureTransform, which ends by
 * rebuilding the tangent frames. A material's sides are found by walking every triangle or, while
 * a TexCoordBatch is open, through a side index built once per scene. That index and the batch
 * depth are file-level state with no locking.
 */
#include "scene/TexCoords.h"

#include <cmath>
#include <vector>

#include "scene/Helpers.h"
#include "scene/LargeArrays.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Scene.h"
#include "scene/Surface.h"

namespace cx {

namespace {

// A null side uses nothing; otherwise the side must be m itself or an alias whose target is m's
// list index.
bool SideUses(const TMaterial* side, const TMaterial& m)
{
    return side && (side == &m || IsAliasOf(*side, m.ListIndex));
}

bool Finite(const TVec3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// All three indices must lie within both arrays, because the transforms read OriginalTexCoords and
// write TexCoords: with 10 and 8 entries, index 8 is rejected.
bool ValidUV(const TScene& scene, const int32_t idx[3])
{
    const size_t n = std::min(scene.TexCoords.size(), scene.OriginalTexCoords.size());
    for (int k = 0; k < 3; ++k)
        if (idx[k] < 0 || size_t(idx[k]) >= n) return false;
    return true;
}

// A multiplier of 0 or no number (junk in a file) would make every
// coordinate infinite; such a scale counts as 1.
float SafeReciprocal(float mult)
{
    if (!std::isfinite(mult) || mult == 0.0f) return 1.0f;
    return 1.0f / mult;
}

// Number of open TexCoordBatch objects; the side index is consulted only while this is above zero.
int batchDepth = 0;
// The scene whose sides are indexed, or null.
const TScene* sidesBuilt = nullptr;
// While a batch is open: the triangle sides that use each material, by list
// index, as triangle index * 2 + (1 for the back side), in triangle order.
std::vector<std::vector<int32_t>> sidesOfMaterial;

// A material whose ListIndex does not point back to it in scene.Materials is left out. An alias
// target's sides are also listed under list index AliasOf + 2, the same index IsAliasOf tests,
// unless that is its own index.
void BuildSideIndex(const TScene& scene)
{
    sidesOfMaterial.assign(size_t(scene.Materials.Count()), {});
    auto add = [&scene](const TMaterial* f, int32_t side) {
        if (!f || f->ListIndex < 0 || f->ListIndex >= scene.Materials.Count() ||
            scene.Materials[f->ListIndex] != f)
            return;
        sidesOfMaterial[size_t(f->ListIndex)].push_back(side);
        // the sides of an alias use its target too (IsAliasOf)
        const int32_t target = f->AliasOf + 2;
        if (f->IsAliasTarget && target != f->ListIndex && target >= 0 && target < scene.Materials.Count())
            sidesOfMaterial[size_t(target)].push_back(side);
    };
    for (int32_t ti = 0; ti < scene.Triangles.Count(); ++ti) {
        const TTriangle& t = scene.Triangles[ti];
        add(t.FrontMaterial, 2 * ti);
        add(t.BackMaterial, 2 * ti + 1);
    }
    sidesBuilt = &scene;
}

// Calls fn(triangle, back side?) for every triangle side that uses m, in
// triangle order, front before back.
template <class F> void ForEachSideUsing(const TScene& scene, const TMaterial& m, F&& fn)
{
    // The index serves only a material found at its own ListIndex in this scene; any other
    // material falls through to the full walk. The index is rebuilt when it was built for a
    // different scene or not at all.
    if (batchDepth > 0 && m.ListIndex >= 0 && m.ListIndex < scene.Materials.Count() &&
        scene.Materials[m.ListIndex] == &m) {
        if (sidesBuilt != &scene) BuildSideIndex(scene);
        for (const int32_t side : sidesOfMaterial[size_t(m.ListIndex)])
            fn(scene.Triangles[side >> 1], (side & 1) != 0);
        return;
    }
    for (int32_t ti = 0; ti < scene.Triangles.Count(); ++ti) {
        const TTriangle& t = scene.Triangles[ti];
        if (SideUses(t.FrontMaterial, m)) fn(t, false);
        if (SideUses(t.BackMaterial, m)) fn(t, true);
    }
}

} // namespace

void KeepOriginalTexCoords(TScene& scene)
{
    // Only the first call copies. Once OriginalTexCoords holds anything, later changes to
    // TexCoords leave it as it is.
    if (!scene.OriginalTexCoords.empty() || scene.TexCoords.empty()) return;
    ReserveLarge(scene.OriginalTexCoords, scene.TexCoords.size());
    scene.OriginalTexCoords.assign(scene.TexCoords.begin(), scene.TexCoords.end());
}

bool IsAliasOf(const TMaterial& f, int32_t listIndex)
{
    return f.IsAliasTarget && f.AliasOf + 2 == listIndex;
}

// Every material is reset before summing. If both sides of a triangle use the same material, its
// area is added twice. Corners out of range are left out of the box, but the triangle's area still
// counts.
void ComputeMaterialExtents(TScene& scene)
{
    for (auto& mp : scene.Materials) {
        TMaterial& m = *mp;
        m.FaceArea = 0;
        TMinMaxBox empty;
        m.BoxMin = empty.Min;
        m.BoxMax = empty.Max;
    }
    const size_t vcount = scene.Vertices.size();
    for (int32_t ti = 0; ti < scene.Triangles.Count(); ++ti) {
        const TTriangle& t = scene.Triangles[ti];
        if (!t.FrontMaterial && !t.BackMaterial) continue;
        const float area = t.Area(scene); // computed from the corners: once for both sides
        for (TMaterial* m : {t.FrontMaterial, t.BackMaterial}) {
            if (!m) continue;
            m->FaceArea += area;
            TMinMaxBox box{m->BoxMin, m->BoxMax};
            for (int k = 0; k < 3; ++k)
                if (t.VertexIndex[k] >= 0 && size_t(t.VertexIndex[k]) < vcount)
                    ExtendBox(box, scene.Vertices[size_t(t.VertexIndex[k])]);
            m->BoxMin = box.Min;
            m->BoxMax = box.Max;
        }
    }
}

// Drops the axis where the normal's magnitude is largest and keeps the other two, offset from the
// material's box corner and scaled. The sign of that normal component flips one output coordinate.
TVec2 ProjectTriangleUVs(const TScene& scene, const TMaterial& m, const TTriangle& t, int corner, float scale)
{
    // a material reached only through an alias has no box of its own
    const TVec3 origin = Finite(m.BoxMin) ? m.BoxMin : TVec3{};
    const TVec3 d = (scene.Vertices[size_t(t.VertexIndex[corner])] - origin) * scale;
    const TVec3& n = t.Normal;
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int axis;
    // Ties go to z, then y. For a normal of (0.6, 0.6, 0.5), ay >= ax holds but az < ay, so axis 1
    // (y) is chosen.
    if (ay >= ax)
        axis = az >= ay ? 2 : 1;
    else
        axis = az >= ax ? 2 : 0;
    switch (axis) {
    case 0:
        return n.x >= 0 ? TVec2{-d.z, d.y} : TVec2{d.z, d.y};
    case 1:
        return n.y >= 0 ? TVec2{d.z, -d.x} : TVec2{d.z, d.x};
    default:
        return n.z >= 0 ? TVec2{-d.x, d.y} : TVec2{d.x, d.y};
    }
}

void RecreateUVs(TScene& scene, TMaterial& m, bool force, TModelUnit unit)
{
    // Without a picture and without force, nothing changes: UVsRecreated is not set and no
    // transform runs.
    if (!m.TextureImage && !force) return;
    KeepOriginalTexCoords(scene);
    // one texture unit per 12 model units, before the texture's own scale
    const float scale = ConvertLength(0.083333336f, muInch, unit);
    const size_t vcount = scene.Vertices.size();
    ForEachSideUsing(scene, m, [&](const TTriangle& t, bool back) {
        if (t.VertexIndex[0] < 0 || t.VertexIndex[1] < 0 || t.VertexIndex[2] < 0 ||
            size_t(t.VertexIndex[0]) >= vcount || size_t(t.VertexIndex[1]) >= vcount ||
            size_t(t.VertexIndex[2]) >= vcount)
            return;
        // without force, only faces the model gave no coordinates (all front
        // coordinates 0 at six decimals) are projected
        if (!force && ValidUV(scene, t.FrontUV)) {
            for (int k = 0; k < 3; ++k) {
                const TVec2& o = scene.OriginalTexCoords[size_t(t.FrontUV[k])];
                if (DiffersAtDecimals(o.u, 0, 6) || DiffersAtDecimals(o.v, 0, 6)) return;
            }
        }
        const int32_t* idx = back ? t.BackUV : t.FrontUV;
        if (!ValidUV(scene, idx)) return;
        for (int k = 0; k < 3; ++k) {
            TVec2 p = ProjectTriangleUVs(scene, m, t, k, scale);
            if (back) p.u = 1 - p.u; // the back side is mirrored
            scene.TexCoords[size_t(idx[k])] = p;
            // The projection is written to both arrays so that ApplyTextureTransform below starts
            // from it.
            scene.OriginalTexCoords[size_t(idx[k])] = p;
        }
    });
    m.UVsRecreated = true;
    ApplyTextureTransform(scene, m);
}

// Each coordinate is divided by the width or height multiplier, shifted by the texture position,
// then rotated about z, with the angle negated for back sides. With a multiplier of 2 and a
// position of 0.25, u = 1 becomes 0.5 - 0.25 = 0.25 before rotation.
void ApplyTextureTransform(TScene& scene, TMaterial& m)
{
    KeepOriginalTexCoords(scene);
    const float sx = SafeReciprocal(m.TextureWidthMult);
    const float sy = SafeReciprocal(m.TextureHeightMult);
    const TVec3 frontAngles{0, 0, m.TextureRotation, 0};
    const TVec3 backAngles{0, 0, -m.TextureRotation, 0};
    auto transform = [&](const int32_t idx[3], const TVec3& angles) {
        for (int k = 0; k < 3; ++k) {
            const TVec2& o = scene.OriginalTexCoords[size_t(idx[k])];
            TVec3 t{o.u * sx - m.TexturePosX, o.v * sy - m.TexturePosY, 1, 0};
            RotateEuler(t, angles, 0);
            scene.TexCoords[size_t(idx[k])] = TVec2{t.x, t.y};
        }
    };
    ForEachSideUsing(scene, m, [&](const TTriangle& t, bool back) {
        const int32_t* idx = back ? t.BackUV : t.FrontUV;
        if (ValidUV(scene, idx)) transform(idx, back ? backAngles : frontAngles);
    });
    m.RecreateUV = false;
    // Done after all sides are rewritten, because the frames depend on the coordinates.
    // ComputeTangents itself waits while a TangentBatch is open.
    ComputeTangents(scene);
}

} // namespace cx

namespace cx {

TexCoordBatch::TexCoordBatch()
{
    ++batchDepth;
}

TexCoordBatch::~TexCoordBatch()
{
    // Only the outermost batch frees the index, so the next batch builds a fresh one.
    if (--batchDepth == 0) {
        sidesBuilt = nullptr;
        sidesOfMaterial.clear();
        sidesOfMaterial.shrink_to_fit();
    }
}

} // namespace cx
