// Face and edge lines of the model file.
//
// A face line carries one triangle with everything of its three corners
// inline: "f " then per corner four triples "a/b/c " (position, normal, front
// and back texture coordinate with an unused third value), then the material
// numbers "front/back". Corners are not shared: every face appends its own
// three positions, normals and six texture coordinates.
//
// This is the innermost step of a load (millions of lines), so the fields are
// cut up in place in the line buffer and the arrays grow geometrically.

#include <cmath>
#include <stdexcept>
#include <string>

#include "scene/KeyValue.h"
#include "scene/LargeArrays.h"
#include "scene/Material.h"
#include "scene/ModelReader.h"
#include "scene/Scene.h"

namespace cx {

namespace {

// Room for one more entry at `count`: grows by at least 1024 entries and by
// half of what is there, so a model whose first pass counted no faces (blocks
// before the faces, or another file kind) does not copy the arrays per step.
template <class Array> inline void EnsureEntry(Array& array, int32_t count)
{
    if (static_cast<size_t>(count) >= array.size()) {
        size_t grown = array.size() + array.size() / 2;
        GrowLarge(array, std::max(static_cast<size_t>(count) + 1024, grown));
    }
}

// Unit length, or the zero vector for a zero vector.
inline TVec3 UnitOrZero(const TVec3& v)
{
    float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len == 0.0f) return TVec3{};
    return TVec3{v.x / len, v.y / len, v.z / len, 0};
}

// Powers of ten that are exact in single precision.
constexpr float ExactPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// One float field up to `terminator`, read as the cursor scanners read it.
// The host writes at most six significant digits without an exponent for
// nearly every number; such a field is converted here directly: its digits
// make an integer below 2^24 and its scale a power of ten exact in single
// precision, so one division gives the correctly rounded single, the same
// value the general scanner finds. Every other field (exponents, stray
// characters, long mantissas, a missing terminator) goes to the general
// scanner untouched.
inline bool ReadFloatField(char*& cursor, char terminator, float& value)
{
    const char* p = cursor;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    uint32_t mantissa = 0;
    int digits = 0; // significant digits taken into the mantissa
    int anyDigits = 0;
    int scale = -1; // digits after the point; -1 before a point
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            ++anyDigits;
            if (mantissa != 0 || c != '0') ++digits;
            mantissa = mantissa * 10 + static_cast<uint32_t>(c - '0');
            if (scale >= 0) ++scale;
            if (digits > 7) break;
        } else if (c == terminator) {
            if (anyDigits == 0 || scale > 10) break;
            float v = static_cast<float>(mantissa);
            if (scale > 0) v /= ExactPow10[scale];
            value = negative ? -v : v;
            *const_cast<char*>(p) = '\0';
            cursor = const_cast<char*>(p) + 1;
            return true;
        } else if (c == '\0' || c == 'e' || c == 'E' || c == '+' || c == '-' || scale >= 0) {
            break;
        } else {
            scale = 0; // any other character stands for the decimal point
        }
    }
    // no setting: a corner's coordinate
    return terminator == '/' ? ParseFloatToSlash(cursor, value) : ParseFloatToBlank(cursor, value);
}

// Three numbers "x/y/z" followed by a blank.
inline bool ReadTriple(char*& cursor, float& x, float& y, float& z)
{
    return ReadFloatField(cursor, '/', x) && ReadFloatField(cursor, '/', y) && ReadFloatField(cursor, ' ', z);
}

// Material number n >= 1 names item n + 1 of Materials; beyond the list the
// load ends with the list's index error.
inline TMaterial* ModelMaterial(const TScene& scene, int32_t number)
{
    const int64_t index = static_cast<int64_t>(number) + 1;
    if (index >= scene.Materials.Count())
        throw std::runtime_error("List index (" + std::to_string(index) + ") out of bounds");
    return scene.Materials[static_cast<int32_t>(index)];
}

// The invisible emitter of a V-Ray light group, made once per group.
TMaterial* VRayLightMaterial(TScene& scene, int32_t group)
{
    std::string name = "VRayLight" + std::to_string(group);
    if (TMaterial* found = FindMaterial(scene.Materials, name)) return found;
    auto material = std::make_unique<TMaterial>(name);
    TMaterial* m = material.get();
    m->ListIndex = scene.Materials.Add(std::move(material));
    m->Emitting = true;
    m->EmitterEnabled = true;
    m->Transparency = 1.0f;
    return m;
}

} // namespace

void ReadModelFace(ModelReadState& state, char* line)
{
    if (line[0] != 'f' || line[1] != ' ') return;
    TScene& scene = *state.Scene;
    char* cursor = line + 2;

    // A line that is dropped half way must not leave the arrays out of step:
    // Vertices[i] and Normals[i] belong to the same corner (the tangent frames
    // rely on it), so the counts go back to where the line started.
    const int32_t vertexStart = state.VertexCount;
    const int32_t normalStart = state.NormalCount;
    const int32_t texStart = state.TexCoordCount;
    auto drop = [&] {
        state.VertexCount = vertexStart;
        state.NormalCount = normalStart;
        state.TexCoordCount = texStart;
    };

    int32_t a[3], m[3], f[3], b[3];
    for (int c = 0; c < 3; ++c) {
        float x, y, z;
        if (!ReadTriple(cursor, x, y, z)) return drop();
        EnsureEntry(scene.Vertices, state.VertexCount);
        scene.Vertices[state.VertexCount] = TVec3{x, y, z, 0};
        a[c] = state.VertexCount++;

        if (!ReadTriple(cursor, x, y, z)) return drop();
        EnsureEntry(scene.Normals, state.NormalCount);
        scene.Normals[state.NormalCount] = UnitOrZero(TVec3{x, y, z, 0});
        m[c] = state.NormalCount++;

        float u, v, t;
        if (!ReadTriple(cursor, u, v, t)) return drop();
        EnsureEntry(scene.TexCoords, state.TexCoordCount);
        scene.TexCoords[state.TexCoordCount] = TVec2{u, v};
        f[c] = state.TexCoordCount++;

        if (!ReadTriple(cursor, u, v, t)) return drop();
        EnsureEntry(scene.TexCoords, state.TexCoordCount);
        scene.TexCoords[state.TexCoordCount] = TVec2{u, v};
        b[c] = state.TexCoordCount++;
    }

    int32_t q = 0;
    // no setting: a face's material numbers
    if (!ParseIntToSlash(cursor, q)) return drop();
    TMaterial* front;
    if (q >= 1 && !scene.Materials.Empty()) {
        front = ModelMaterial(scene, q);
        front->UseCount++;
    } else {
        front = scene.DefaultFrontMaterial;
        if (state.InVRayLightGroup) front = VRayLightMaterial(scene, state.GroupCounter);
    }

    int32_t r = 0;
    // no setting: a face's back material number
    if (!ParseIntRest(cursor, r)) return drop();
    TMaterial* back;
    if (r >= 1 && !scene.Materials.Empty()) {
        back = ModelMaterial(scene, r);
        back->UseCount++;
    } else {
        back = state.InVRayLightGroup ? front : scene.DefaultBackMaterial;
    }

    TTriangle tri(scene, a[0], a[1], a[2], front);

    // Wind the triangle the way its corner normals point: the normal
    // interpolated just inside corner 0 must lie on the side of the face normal.
    const TVec3& p0 = scene.Vertices[a[0]];
    const TVec3& p1 = scene.Vertices[a[1]];
    const TVec3& p2 = scene.Vertices[a[2]];
    const TVec3 e1 = tri.Edge01(scene), e2 = tri.Edge02(scene);
    TVec3 p = p0 + e1 * 0.000001f + e2 * 0.000001f;
    // the area from the same edges (InvArea would fetch the corners again)
    const float invArea = TTriangle::InverseArea(Length(Cross(e1, e2)) / 2.0f);
    float w1 = Length(Cross(p - p2, p0 - p2)) * 0.5f * invArea;
    float w2 = Length(Cross(p - p1, p0 - p1)) * 0.5f * invArea;
    float w0 = 1.0f - w1 - w2;
    TVec3 n = UnitOrZero(scene.Normals[m[0]] * w0 + scene.Normals[m[1]] * w1 + scene.Normals[m[2]] * w2);

    if (Dot(tri.Normal, n) > 0) {
        tri.NormalIndex[0] = m[0], tri.NormalIndex[1] = m[1], tri.NormalIndex[2] = m[2];
        tri.FrontUV[0] = f[0], tri.FrontUV[1] = f[1], tri.FrontUV[2] = f[2];
        tri.BackUV[0] = b[0], tri.BackUV[1] = b[1], tri.BackUV[2] = b[2];
    } else {
        // The corner entries stay where they are; only the references turn.
        tri = TTriangle(scene, a[2], a[1], a[0], front);
        tri.NormalIndex[0] = m[2], tri.NormalIndex[1] = m[1], tri.NormalIndex[2] = m[0];
        tri.FrontUV[0] = f[2], tri.FrontUV[1] = f[1], tri.FrontUV[2] = f[0];
        tri.BackUV[0] = b[2], tri.BackUV[1] = b[1], tri.BackUV[2] = b[0];
    }
    tri.BackMaterial = back;
    tri.SectionIndex = state.SectionStack.Peek();
    tri.GroupId = state.GroupCounter;
    tri.InstanceKind = TTriangle::KindOf(state.ScopeKind);
    tri.InstanceKey = state.ScopeKey;
    if (state.ScopeKind == 1)
        tri.InstanceIndex = state.TemplateOrdinal;
    else if (state.ScopeKind == 2 || state.ScopeKind == 3)
        tri.InstanceIndex = state.InstanceOrdinal;
    tri.Index = scene.Triangles.Count();
    scene.Triangles.Add(tri);
}

void ReadModelEdge(ModelReadState& state, char* line)
{
    if (line[0] != 'e' || line[1] != ' ') return;
    char* cursor = line + 2;
    TEdge edge;
    // no setting: an edge's end points
    if (!ParseFloatToSlash(cursor, edge.PointA.x) || !ParseFloatToSlash(cursor, edge.PointA.y) ||
        !ParseFloatToBlank(cursor, edge.PointA.z) || !ParseFloatToSlash(cursor, edge.PointB.x) ||
        !ParseFloatToSlash(cursor, edge.PointB.y) || !ParseFloatRest(cursor, edge.PointB.z))
        return;
    state.Scene->Edges.push_back(edge);
}

} // namespace cx
