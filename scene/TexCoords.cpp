#include "scene/TexCoords.h"

#include <cmath>

#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Surface.h"
#include "scene/Triangle.h"

namespace cx {

namespace {

bool SideUses(const TMaterial* side, const TMaterial& m)
{
    return side && (side == &m || IsAliasOf(*side, m.ListIndex));
}

bool Finite(const TVec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool ValidUV(const int32_t idx[3])
{
    const size_t n = std::min(TexCoords.size(), OriginalTexCoords.size());
    for (int k = 0; k < 3; ++k)
        if (idx[k] < 0 || size_t(idx[k]) >= n)
            return false;
    return true;
}

// A multiplier of 0 or no number (junk in a file) would make every
// coordinate infinite; such a scale counts as 1.
float SafeReciprocal(float mult)
{
    if (!std::isfinite(mult) || mult == 0.0f)
        return 1.0f;
    return 1.0f / mult;
}

}  // namespace

bool IsAliasOf(const TMaterial& f, int32_t listIndex)
{
    return f.IsAliasTarget && f.AliasOf + 2 == listIndex;
}

void ComputeMaterialExtents()
{
    for (auto& mp : Materials) {
        TMaterial& m = *mp;
        m.FaceArea = 0;
        TMinMaxBox empty;
        m.BoxMin = empty.Min;
        m.BoxMax = empty.Max;
    }
    const size_t vcount = Vertices.size();
    for (int32_t ti = 0; ti < Triangles.Count(); ++ti) {
        const TTriangle& t = Triangles[ti];
        for (TMaterial* m : {t.FrontMaterial, t.BackMaterial}) {
            if (!m)
                continue;
            m->FaceArea += t.Area;
            TMinMaxBox box{m->BoxMin, m->BoxMax};
            for (int k = 0; k < 3; ++k)
                if (t.VertexIndex[k] >= 0 && size_t(t.VertexIndex[k]) < vcount)
                    ExtendBox(box, Vertices[size_t(t.VertexIndex[k])]);
            m->BoxMin = box.Min;
            m->BoxMax = box.Max;
        }
    }
}

TVec2 ProjectTriangleUVs(const TMaterial& m, const TTriangle& t, int corner, float scale)
{
    // a material reached only through an alias has no box of its own
    const TVec3 origin = Finite(m.BoxMin) ? m.BoxMin : TVec3{};
    const TVec3 d = (Vertices[size_t(t.VertexIndex[corner])] - origin) * scale;
    const TVec3& n = t.Normal;
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int axis;
    if (ay >= ax)
        axis = az >= ay ? 2 : 1;
    else
        axis = az >= ax ? 2 : 0;
    switch (axis) {
    case 0: return n.x >= 0 ? TVec2{-d.z, d.y} : TVec2{d.z, d.y};
    case 1: return n.y >= 0 ? TVec2{d.z, -d.x} : TVec2{d.z, d.x};
    default: return n.z >= 0 ? TVec2{-d.x, d.y} : TVec2{d.x, d.y};
    }
}

void RecreateUVs(TMaterial& m, bool force)
{
    if (!m.TextureImage && !force)
        return;
    // one texture unit per 12 model units, before the texture's own scale
    const float scale = ConvertLength(0.083333336f, muInch, ModelUnit.load());
    const size_t vcount = Vertices.size();
    for (int32_t ti = 0; ti < Triangles.Count(); ++ti) {
        const TTriangle& t = Triangles[ti];
        if (t.VertexIndex[0] < 0 || t.VertexIndex[1] < 0 || t.VertexIndex[2] < 0 ||
            size_t(t.VertexIndex[0]) >= vcount || size_t(t.VertexIndex[1]) >= vcount ||
            size_t(t.VertexIndex[2]) >= vcount)
            continue;
        if (!force && ValidUV(t.FrontUV)) {
            bool given = false;
            for (int k = 0; k < 3 && !given; ++k) {
                const TVec2& o = OriginalTexCoords[size_t(t.FrontUV[k])];
                given = DiffersAtDecimals(o.u, 0, 6) || DiffersAtDecimals(o.v, 0, 6);
            }
            if (given)
                continue;
        }
        if (SideUses(t.FrontMaterial, m) && ValidUV(t.FrontUV)) {
            for (int k = 0; k < 3; ++k) {
                const TVec2 p = ProjectTriangleUVs(m, t, k, scale);
                TexCoords[size_t(t.FrontUV[k])] = p;
                OriginalTexCoords[size_t(t.FrontUV[k])] = p;
            }
        }
        if (SideUses(t.BackMaterial, m) && ValidUV(t.BackUV)) {
            for (int k = 0; k < 3; ++k) {
                const TVec2 p = ProjectTriangleUVs(m, t, k, scale);
                const TVec2 mirrored{1 - p.u, p.v};
                TexCoords[size_t(t.BackUV[k])] = mirrored;
                OriginalTexCoords[size_t(t.BackUV[k])] = mirrored;
            }
        }
    }
    m.UVsRecreated = true;
    ApplyTextureTransform(m);
}

void ApplyTextureTransform(TMaterial& m)
{
    const float sx = SafeReciprocal(m.TextureWidthMult);
    const float sy = SafeReciprocal(m.TextureHeightMult);
    const TVec3 frontAngles{0, 0, m.TextureRotation, 0};
    const TVec3 backAngles{0, 0, -m.TextureRotation, 0};
    auto transform = [&](const int32_t idx[3], const TVec3& angles) {
        for (int k = 0; k < 3; ++k) {
            const TVec2& o = OriginalTexCoords[size_t(idx[k])];
            TVec3 t{o.u * sx - m.TexturePosX, o.v * sy - m.TexturePosY, 1, 0};
            RotateEuler(t, angles, 0);
            TexCoords[size_t(idx[k])] = TVec2{t.x, t.y};
        }
    };
    for (int32_t ti = 0; ti < Triangles.Count(); ++ti) {
        const TTriangle& t = Triangles[ti];
        if (SideUses(t.FrontMaterial, m) && ValidUV(t.FrontUV))
            transform(t.FrontUV, frontAngles);
        if (SideUses(t.BackMaterial, m) && ValidUV(t.BackUV))
            transform(t.BackUV, backAngles);
    }
    m.RecreateUV = false;
    ComputeTangents();
}

}  // namespace cx
