#include "scene/Surface.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <unordered_set>
#include <vector>

#include "codecs/VecImage.h"
#include "maths/RandomDirections.h"
#include "render/PlantedBias.h"
#include "runstate/RunState.h"
#include "scene/Instances.h"
#include "scene/LargeArrays.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/Textures.h"

namespace cx {

namespace {

int tangentBatchDepth = 0;
// the scene whose build a batch put off, or null
TScene* tangentsPending = nullptr;
std::atomic<int64_t> tangentBuilds{0};

inline TVec3 V3(float x, float y, float z)
{
    return TVec3{x, y, z, 0};
}

// The relief luminance: (11 R + 16 G + 5 B) / 32.
inline float ReliefLuminance(const TVec4& c)
{
    return (11.0f * c.x + 16.0f * c.y + 5.0f * c.z) * 0.03125f;
}
inline float ReliefLuminance(const TVec3& c)
{
    return (11.0f * c.x + 16.0f * c.y + 5.0f * c.z) * 0.03125f;
}

inline int64_t WrapIndex(int64_t i, int64_t n)
{
    i %= n;
    return i < 0 ? i + n : i;
}

inline float TexelLuminance(const TMaterial& m, int32_t x, int32_t y)
{
    return ReliefLuminance(MaterialTexel(m, x, y));
}

// Weighted sum of three entries of an attribute array; false when an index is
// outside it (the caller then keeps what it had).
template <class T>
inline bool Interpolate3(const std::vector<T>& a, const int32_t idx[3], float l0, float l1, float l2, T& out)
{
    const size_t n = a.size();
    if (idx[0] < 0 || idx[1] < 0 || idx[2] < 0 || size_t(idx[0]) >= n || size_t(idx[1]) >= n ||
        size_t(idx[2]) >= n)
        return false;
    out = a[size_t(idx[0])] * l0 + a[size_t(idx[1])] * l1 + a[size_t(idx[2])] * l2;
    return true;
}

inline bool InterpolateUV(const TScene& scene, const int32_t idx[3], float l0, float l1, float l2, TVec2& out)
{
    const size_t n = scene.TexCoords.size();
    if (idx[0] < 0 || idx[1] < 0 || idx[2] < 0 || size_t(idx[0]) >= n || size_t(idx[1]) >= n ||
        size_t(idx[2]) >= n)
        return false;
    const TVec2& a = scene.TexCoords[size_t(idx[0])];
    const TVec2& b = scene.TexCoords[size_t(idx[1])];
    const TVec2& c = scene.TexCoords[size_t(idx[2])];
    out = TVec2{a.u * l0 + b.u * l1 + c.u * l2, a.v * l0 + b.v * l1 + c.v * l2};
    return true;
}

// The smoothed normal at the corner weights, or the face normal.
inline TVec3 SmoothNormal(const TScene& scene, const TTriangle& t, float l0, float l1, float l2)
{
    if (scene.NoNormals || t.NormalIndex[0] == -1) return t.Normal;
    TVec3 n;
    if (!Interpolate3(scene.Normals, t.NormalIndex, l0, l1, l2, n)) return t.Normal;
    n.w = 0;
    return Normalize(n);
}

// Bends n by the normal map: 2 texel - 1 in the tangent frame, scaled by the bump level.
inline TVec3 NormalMapCandidate(const TMaterial& m, const TVec2& uv, const TVec3& tg, const TVec3& bt,
                                const TVec3& n)
{
    const TXKTSingleImage* img = m.NormalMapImage;
    const int32_t w = img->Width(), h = img->Height();
    int32_t x, y;
    TexelPosition(uv.u, uv.v, w, h, x, y);
    const TVec3 texel = FetchTexelWrapped(x, y, *img);
    const TVec3 c = V3(2 * texel.x - 1, 2 * texel.y - 1, 2 * texel.z - 1);
    return Normalize(tg * (c.x * m.BumpLevel) + bt * (c.y * m.BumpLevel) + n * c.z);
}

inline bool HasNormalMapPicture(const TMaterial& m)
{
    return m.IsNormalMap && m.NormalMapImage && m.NormalMapImage->Width() > 0 &&
           m.NormalMapImage->Height() > 0;
}

inline bool HasTexturePicture(const TMaterial& m)
{
    return m.HasTexture && m.TextureImage && m.TextureWidth > 0 && m.TextureHeight > 0;
}

} // namespace

void TexelPosition(float u, float v, int32_t w, int32_t h, int32_t& x, int32_t& y)
{
    // Reduced in double before anything becomes an integer: a huge coordinate
    // must not overflow, and NaN or an infinity reads texel 0.
    auto reduce = [](double t, int32_t n) {
        if (!std::isfinite(t)) return 0.0;
        return std::fmod(std::trunc(t), double(n));
    };
    const double col = reduce(double(float(w) * u), w);
    const double row = std::fmod(double(h - 1) - reduce(double(float(h) * v), h), double(h));
    x = int32_t(WrapIndex(int64_t(col) - (col < 0 ? plant::kTextureWrapOff : 0), w));
    y = int32_t(WrapIndex(int64_t(row), h));
}

// ---------------------------------------------------------------------------
// Tangent frames

namespace {

// Whether hits on a side of material m read the tangent frames: relief from
// a bump level with a texture (the normal map's frame included). The build
// and the shading normals both ask here, so no hit reads a frame that was
// not built.
inline bool ReadsTangentFrames(const TMaterial* m)
{
    return m && std::fabs(m->BumpLevel) > 1e-4f && HasTexturePicture(*m);
}

// Builds one side's frames at the vertices marked in `wanted`; every other
// vertex gets the zero frame, which no hit reads. A wanted vertex sums the
// same contributions in the same order as a build over every vertex, so its
// frame is the same to the bit.
void ComputeSideTangents(const TScene& scene, bool back, const std::vector<int32_t>& normalOfVertex,
                         const std::vector<uint8_t>& wanted, TVec3Array& tangents, TVec3Array& bitangents)
{
    const size_t vcount = scene.Vertices.size();
    // work sums only for the wanted vertices
    std::vector<int32_t> slot(vcount, -1);
    int32_t slots = 0;
    for (size_t i = 0; i < vcount; ++i)
        if (wanted[i]) slot[i] = slots++;
    std::vector<TVec3> s(static_cast<size_t>(slots)), tt(static_cast<size_t>(slots));
    const size_t uvCount = scene.TexCoords.size();
    for (int32_t ti = 0; ti < scene.Triangles.Count(); ++ti) {
        const TTriangle& tri = scene.Triangles[ti];
        const int32_t* vi = tri.VertexIndex;
        if (vi[0] < 0 || vi[1] < 0 || vi[2] < 0 || size_t(vi[0]) >= vcount || size_t(vi[1]) >= vcount ||
            size_t(vi[2]) >= vcount)
            continue;
        const int32_t k0 = slot[size_t(vi[0])], k1 = slot[size_t(vi[1])], k2 = slot[size_t(vi[2])];
        if ((k0 & k1 & k2) < 0) // no corner wanted
            continue;
        const int32_t* uvi = back ? tri.BackUV : tri.FrontUV;
        TVec2 w0{0, 1}, w1{0, 1}, w2{0, 1};
        if (uvi[0] >= 0 && uvi[1] >= 0 && uvi[2] >= 0 && size_t(uvi[0]) < uvCount &&
            size_t(uvi[1]) < uvCount && size_t(uvi[2]) < uvCount) {
            w0 = scene.TexCoords[size_t(uvi[0])];
            w1 = scene.TexCoords[size_t(uvi[1])];
            w2 = scene.TexCoords[size_t(uvi[2])];
        }
        const TVec3& p0 = scene.Vertices[size_t(vi[0])];
        const TVec3 e1 = scene.Vertices[size_t(vi[1])] - p0;
        const TVec3 e2 = scene.Vertices[size_t(vi[2])] - p0;
        const float s1 = w1.u - w0.u, t1 = w1.v - w0.v;
        const float s2 = w2.u - w0.u, t2 = w2.v - w0.v;
        const float d = s1 * t2 - s2 * t1;
        // (a mapping mirrored on the face, d < 0, has its frame as any other:
        // raising a negative r by 1 once lost it at d = -1 and turned it
        // round below)
        const float r = std::fabs(d) >= 1e-4f ? 1.0f / d : 0.0f;
        TVec3 sdir = (e1 * t2 - e2 * t1) * r;
        TVec3 tdir = (e2 * s1 - e1 * s2) * r;
        sdir.w = 0;
        tdir.w = 0;
        for (const int32_t k : {k0, k1, k2})
            if (k >= 0) {
                s[size_t(k)] += sdir;
                tt[size_t(k)] += tdir;
            }
    }

    ReserveLarge(tangents, vcount);
    ReserveLarge(bitangents, vcount);
    tangents.assign(vcount, TVec3{});
    bitangents.assign(vcount, TVec3{});
    for (size_t i = 0; i < vcount; ++i) {
        const int32_t ni = normalOfVertex[i];
        const int32_t k = slot[i];
        if (ni < 0 || k < 0) continue;
        const TVec3& n = scene.Normals[size_t(ni)];
        const TVec3& si = s[size_t(k)];
        tangents[i] = Normalize(si - n * Dot(n, si));
        const TVec3 ns = Cross(n, si);
        const float h = Dot(ns, tt[size_t(k)]) >= 0 ? 1.0f : -1.0f;
        bitangents[i] = Normalize(ns) * h;
        tangents[i].w = 0;
        bitangents[i].w = 0;
    }
}

void ComputeTangentsNow(TScene& scene)
{
    tangentsPending = nullptr;
    if (scene.NoNormals || scene.TexCoords.empty()) return;
    ++tangentBuilds;
    auto& framedMaterials = scene.TangentFramedMaterials;
    framedMaterials.clear();
    for (int32_t i = 0; i < scene.Materials.Count(); ++i)
        if (ReadsTangentFrames(scene.Materials[i])) framedMaterials.insert(scene.Materials[i]);

    // Only the corners of sides whose material reads the frames get one: a
    // model without relief builds none and keeps no arrays for them.
    const size_t vcount = scene.Vertices.size();
    std::vector<uint8_t> wanted[2];
    bool any[2] = {false, false};
    if (!framedMaterials.empty())
        for (int32_t ti = 0; ti < scene.Triangles.Count(); ++ti) {
            const TTriangle& tri = scene.Triangles[ti];
            for (int side = 0; side < 2; ++side) {
                if (!ReadsTangentFrames(side ? tri.BackMaterial : tri.FrontMaterial)) continue;
                if (!any[side]) wanted[side].assign(vcount, 0);
                any[side] = true;
                for (int k = 0; k < 3; ++k)
                    if (tri.VertexIndex[k] >= 0 && size_t(tri.VertexIndex[k]) < vcount)
                        wanted[side][size_t(tri.VertexIndex[k])] = 1;
            }
        }
    TVec3Array* arrays[2][2] = {{&scene.FrontTangents, &scene.FrontBitangents},
                                {&scene.BackTangents, &scene.BackBitangents}};
    for (int side = 0; side < 2; ++side)
        if (!any[side])
            for (TVec3Array* a : arrays[side]) {
                a->clear();
                a->shrink_to_fit();
            }
    if (!any[0] && !any[1]) return;

    // The normal of vertex i is the one its triangle names for that corner;
    // where no triangle names one, the entry at the vertex's own index. The
    // two agree whenever the readers keep the arrays paired.
    std::vector<int32_t> normalOfVertex(vcount, -1);
    for (size_t i = 0; i < vcount && i < scene.Normals.size(); ++i)
        normalOfVertex[i] = int32_t(i);
    for (int32_t ti = 0; ti < scene.Triangles.Count(); ++ti) {
        const TTriangle& tri = scene.Triangles[ti];
        for (int k = 0; k < 3; ++k) {
            const int32_t vi = tri.VertexIndex[k], ni = tri.NormalIndex[k];
            if (vi >= 0 && size_t(vi) < vcount && ni >= 0 && size_t(ni) < scene.Normals.size())
                normalOfVertex[size_t(vi)] = ni;
        }
    }
    auto build = [&](int side) {
        ComputeSideTangents(scene, side == 1, normalOfVertex, wanted[side], *arrays[side][0],
                            *arrays[side][1]);
    };
    // the two sides are independent: a large scene builds them side by side
    if (!(any[0] && any[1]) || vcount < 65536) {
        for (int side = 0; side < 2; ++side)
            if (any[side]) build(side);
        return;
    }
    std::thread backSide([&] { build(1); });
    build(0);
    backSide.join();
}

} // namespace

void ComputeTangents(TScene& scene)
{
    if (tangentBatchDepth > 0) {
        tangentsPending = &scene;
        return;
    }
    ComputeTangentsNow(scene);
}

void EnsureTangentFrames(TScene& scene)
{
    if (tangentBatchDepth > 0) return;
    for (int32_t i = 0; i < scene.Materials.Count(); ++i) {
        const TMaterial* m = scene.Materials[i];
        if (ReadsTangentFrames(m) && !scene.TangentFramedMaterials.contains(m)) {
            ComputeTangentsNow(scene);
            return;
        }
    }
}

TangentBatch::TangentBatch()
{
    ++tangentBatchDepth;
}

TangentBatch::~TangentBatch()
{
    if (--tangentBatchDepth == 0 && tangentsPending) ComputeTangentsNow(*tangentsPending);
}

int64_t TangentBuildCount()
{
    return tangentBuilds.load();
}

// ---------------------------------------------------------------------------
// Per-hit queries

TMaterial* HitMaterial(const TTriangle& t, const TSurfaceInteraction& hit)
{
    return hit.BackFace ? t.BackMaterial : t.FrontMaterial;
}

void ShadingNormal(const TScene& scene, const TTriangle& t, TVec3& normal, TSurfaceInteraction& hit,
                   TThreadRandom& random, const TSurfaceOptions& options)
{
    const float u = hit.HitU, v = hit.HitV;
    const float l0 = 1 - u - v;
    TVec3 n = SmoothNormal(scene, t, l0, u, v);
    if (hit.BackFace) {
        n = -n;
        hit.GeomNormal = -t.Normal;
    } else {
        hit.GeomNormal = t.Normal;
    }
    if (!options.BendNormals) {
        normal = n;
        return;
    }

    const TMaterial* m = HitMaterial(t, hit);
    if (!m) {
        normal = n;
        return;
    }
    if (ReadsTangentFrames(m)) {
        TVec2 uv;
        TVec3 tg, bt;
        const TVec3Array& tangents = hit.BackFace ? scene.BackTangents : scene.FrontTangents;
        const TVec3Array& bitangents = hit.BackFace ? scene.BackBitangents : scene.FrontBitangents;
        if (InterpolateUV(scene, hit.BackFace ? t.BackUV : t.FrontUV, l0, u, v, uv) &&
            Interpolate3(tangents, t.VertexIndex, l0, u, v, tg) &&
            Interpolate3(bitangents, t.VertexIndex, l0, u, v, bt)) {
            tg.w = 0;
            bt.w = 0;
            tg = Normalize(tg);
            bt = Normalize(bt);
            TVec3 candidate;
            bool have = false;
            if (m->IsNormalMap) {
                if (HasNormalMapPicture(*m)) {
                    candidate = NormalMapCandidate(*m, uv, tg, bt, n);
                    have = true;
                }
            } else {
                int32_t x, y;
                TexelPosition(uv.u, uv.v, m->TextureWidth, m->TextureHeight, x, y);
                auto L = [&](int32_t dx, int32_t dy) { return TexelLuminance(*m, x + dx, y + dy); };
                const float gx = 2 * L(1, 0) + L(1, -1) + L(1, 1) - (2 * L(-1, 0) + L(-1, -1) + L(-1, 1));
                const float gy = 2 * L(0, 1) + L(-1, 1) + L(1, 1) - (2 * L(0, -1) + L(-1, -1) + L(1, -1));
                const TVec3 g = Normalize(V3(gx, gy, 1.0f / m->BumpLevel));
                candidate = Normalize(tg * g.x + bt * g.y + n * g.z);
                if (g.z < 0) candidate = -candidate;
                have = true;
            }
            if (have && Dot(candidate, hit.GeomNormal) > 0) n = candidate;
        }
    }

    if (m->Glossiness > 1e-4f) {
        TVec3 d;
        RandomCosineDirection(d, n, m->Glossiness, random);
        if (Dot(d, hit.GeomNormal) > 1e-4f) n = d;
    }
    normal = n;
}

void ShadingNormalAtPoint(const TScene& scene, const TTriangle& t, TVec3& normal, const TVec3& point)
{
    const TMaterial* m = t.FrontMaterial;
    const bool relief = t.HasFront && ReadsTangentFrames(m);
    // A flat face without relief has its face normal at every point (within
    // rounding, as a ray hit on it takes it): no coordinates of the point and
    // no interpolation needed.
    if (t.FlatShaded && !relief) {
        normal = t.Normal;
        return;
    }
    float u, v;
    // (a template's own triangle is sampled where the kernel places it)
    BarycentricAtPoint(scene, t, t.InstanceKind == 1 ? point - TemplatePlacement(scene, t) : point, u, v);
    const float l0 = 1 - u - v;
    TVec3 n = SmoothNormal(scene, t, l0, u, v);

    if (relief) {
        TVec2 uv;
        TVec3 tg, bt;
        if (InterpolateUV(scene, t.FrontUV, l0, u, v, uv) &&
            Interpolate3(scene.FrontTangents, t.VertexIndex, l0, u, v, tg) &&
            Interpolate3(scene.FrontBitangents, t.VertexIndex, l0, u, v, bt)) {
            tg.w = 0;
            bt.w = 0;
            tg = Normalize(tg);
            bt = Normalize(bt);
            TVec3 bent;
            if (m->IsNormalMap) {
                // the normal map bends the normal as it does at a hit, without the side test
                bent = HasNormalMapPicture(*m) ? NormalMapCandidate(*m, uv, tg, bt, n) : n;
            } else {
                int32_t x, y;
                TexelPosition(uv.u, uv.v, m->TextureWidth, m->TextureHeight, x, y);
                const float L0 = TexelLuminance(*m, x, y);
                const float L1 = TexelLuminance(*m, x - 1, y);
                const float L2 = TexelLuminance(*m, x, y - 1);
                const TVec3 tg2 = tg - n * ((L1 - L0) * m->BumpLevel);
                const TVec3 bt2 = bt + n * ((L2 - L0) * m->BumpLevel);
                bent = Normalize(Cross(tg2, bt2));
            }
            // a frame without tangents gives no direction: keep the smooth normal
            if (LengthSq(bent) > 0) n = bent;
        }
    }
    normal = n;
}

void TextureColorAtHit(const TScene& scene, const TTriangle& t, TVec3& colour, TSurfaceInteraction& hit,
                       const TSurfaceOptions& options)
{
    if (t.Color.w < 0) {
        // Grass blades carry their own colour and no texture: opaque.
        colour = t.Color;
        hit.TexelTransparency = 0;
        return;
    }
    const TMaterial* m = HitMaterial(t, hit);
    TVec2 uv;
    const float u = hit.HitU, v = hit.HitV;
    if (m && options.UseTextures && HasTexturePicture(*m) &&
        InterpolateUV(scene, hit.BackFace ? t.BackUV : t.FrontUV, 1 - u - v, u, v, uv)) {
        int32_t x, y;
        TexelPosition(uv.u, uv.v, m->TextureWidth, m->TextureHeight, x, y);
        const TVec4 texel = MaterialTexel(*m, x, y);
        colour = V3(texel.x, texel.y, texel.z);
        hit.TexelTransparency = texel.w;
    } else {
        colour = m ? m->Color : V3(1, 1, 1);
        hit.TexelTransparency = 0;
    }
    if (options.AllColorsAsWhite) {
        const float l = ReliefLuminance(colour);
        colour = V3(l, l, l);
    }
}

bool SurfaceMayPassLight(const TTriangle& t, const TSurfaceOptions& options)
{
    for (const TMaterial* m : {t.FrontMaterial, t.BackMaterial}) {
        if (!m) return true;
        if (m->IsBgnd || m->Transparency > 1e-4f) return true;
        // grass blades take no texel (see TextureColorAtHit)
        if (t.Color.w >= 0 && options.UseTextures && HasTexturePicture(*m) &&
            m->TextureImage->HasSeeThroughTexel())
            return true;
    }
    return false;
}

void BarycentricAtPoint(const TScene& scene, const TTriangle& t, const TVec3& point, float& u, float& v)
{
    const TVec3& p0 = scene.Vertices[size_t(t.VertexIndex[0])];
    const TVec3& p1 = scene.Vertices[size_t(t.VertexIndex[1])];
    const TVec3& p2 = scene.Vertices[size_t(t.VertexIndex[2])];
    const TVec3 d = point - p0;
    // the edges serve the area as well (Area() would fetch the corners again)
    const TVec3 e1 = p1 - p0, e2 = p2 - p0;
    const float invArea = TTriangle::InverseArea(Length(Cross(e1, e2)) / 2.0f);
    u = Length(Cross(d, e2)) * 0.5f * invArea;
    v = Length(Cross(d, e1)) * 0.5f * invArea;
}

} // namespace cx
