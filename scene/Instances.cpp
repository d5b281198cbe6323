#include "scene/Instances.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "scene/Scene.h"
#include "scene/Triangle.h"

namespace cx {

void TInstanceTables::Clear()
{
    Built = false;
    Templates.clear();
    Objects.clear();
    Count = 0;
    Matrices.clear();
    ReciprocalScales.clear();
    Orientations.clear();
}

bool AnyInstanceOfKey(const TInstanceTables& instances, int32_t key)
{
    for (const TInstanceObject& o : instances.Objects)
        if (o.TemplateKey == key) return true;
    return false;
}

bool TemplateOwnPlacement(const TInstanceTemplate& t, TVec3& at)
{
    const TVec3 c = t.Bounds.Center;
    if (!(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z))) return false;
    at = TVec3{c.x, c.y, c.z, 0};
    return true;
}

TVec3 TemplatePlacement(const TScene& scene, const TTriangle& t)
{
    const std::vector<TInstanceTemplate>& templates = scene.Instances.Templates;
    const size_t n = templates.size();
    // The build numbers the triangle by its template (looked at first); the
    // kernel finds the template by its key. (A negative number wraps beyond n.)
    size_t i = size_t(t.InstanceIndex);
    if (i >= n || templates[i].Key != t.InstanceKey)
        for (i = 0; i < n && templates[i].Key != t.InstanceKey; ++i) {
        }
    TVec3 at{};
    if (i < n) TemplateOwnPlacement(templates[i], at);
    return at;
}

TVec3 TrianglePointSeen(const TScene& scene, const TTriangle& t, float r1, float r2)
{
    // the corners read once (the edge accessors would each fetch and check all three)
    const TVec3& p0 = scene.Vertices[t.VertexIndex[0]];
    const TVec3& p1 = scene.Vertices[t.VertexIndex[1]];
    const TVec3& p2 = scene.Vertices[t.VertexIndex[2]];
    const TVec3 e1 = p1 - p0, e2 = p2 - p0;
    const TVec3 p =
        Vec3(p0.x + r1 * e1.x + r2 * e2.x, p0.y + r1 * e1.y + r2 * e2.y, p0.z + r1 * e1.z + r2 * e2.z);
    return t.InstanceKind == 1 ? p + TemplatePlacement(scene, t) : p;
}

namespace {

bool IsInstanceKind(int32_t kind)
{
    return kind == 2 || kind == 3;
}

void ExtendByTriangle(const TVec3Array& vertices, TBoundingBox& box, const TTriangle& t)
{
    for (int c = 0; c < 3; ++c) {
        const int32_t vi = t.VertexIndex[c];
        if (vi >= 0 && size_t(vi) < vertices.size()) ExtendBox(box, vertices[size_t(vi)]);
    }
}

} // namespace

// Differences from a plain walk over runs, each for input the host never
// writes but a damaged file or grown grass produces:
//  - objects and templates are looked up by ordinal and key, so a later run of
//    the same ordinal (grass blades appended after the model copy their
//    source's fields) joins its object, and a key has one template only;
//  - only the model's own triangles size the boxes, so grass does not move
//    where a component stands;
//  - every vertex entry is moved at most once (blade triangles share entries);
//  - an object without its own "gm" entry, without a template or with a
//    singular placement is not placed; its triangles become plain geometry, so
//    its copy renders where it is instead of vanishing.
void BuildInstances(TScene& scene)
{
    TInstanceTables& tables = scene.Instances;
    if (tables.Built) return;
    tables.Built = true;
    tables.Templates.clear();
    tables.Objects.clear();

    const size_t triCount = size_t(scene.Triangles.Count());
    size_t modelTris = size_t(scene.ModelTriangleCount);
    if (scene.ModelTriangleCount <= 0 || modelTris > triCount) modelTris = triCount;

    // objects: one per instance ordinal
    std::unordered_map<int32_t, int32_t> objectOfOrdinal;
    for (size_t i = 0; i < triCount; ++i) {
        TTriangle& t = scene.Triangles[int32_t(i)];
        if (!IsInstanceKind(t.InstanceKind)) continue;
        auto [it, added] = objectOfOrdinal.try_emplace(t.InstanceIndex, int32_t(tables.Objects.size()));
        if (added) {
            TInstanceObject o;
            o.TemplateKey = t.InstanceKey;
            tables.Objects.push_back(o);
        }
        const int32_t j = it->second;
        if (i < modelTris) ExtendByTriangle(scene.Vertices, tables.Objects[size_t(j)].Bounds, t);
        t.InstanceIndex = j;
    }

    std::unordered_set<int32_t> placedKeys;
    for (const TInstanceObject& o : tables.Objects)
        placedKeys.insert(o.TemplateKey);

    // templates: one per key that some object places; unplaced ones are plain geometry
    std::unordered_map<int32_t, int32_t> templateOfKey;
    for (size_t i = 0; i < triCount; ++i) {
        TTriangle& t = scene.Triangles[int32_t(i)];
        if (t.InstanceKind != 1) continue;
        if (!placedKeys.count(t.InstanceKey)) {
            t.InstanceKind = 0;
            continue;
        }
        auto [it, added] = templateOfKey.try_emplace(t.InstanceKey, int32_t(tables.Templates.size()));
        if (added) {
            TInstanceTemplate tp;
            tp.Key = t.InstanceKey;
            tables.Templates.push_back(tp);
        }
        if (i < modelTris) ExtendByTriangle(scene.Vertices, tables.Templates[size_t(it->second)].Bounds, t);
        t.InstanceIndex = it->second;
    }
    for (TInstanceTemplate& tp : tables.Templates)
        UpdateBoxMetrics(tp.Bounds);

    // matrices: object m takes the m-th "gm" entry when there is one
    std::vector<bool> unplaced(tables.Objects.size(), false);
    for (size_t m = 0; m < tables.Objects.size(); ++m) {
        TInstanceObject& o = tables.Objects[m];
        UpdateBoxMetrics(o.Bounds);
        auto found = templateOfKey.find(o.TemplateKey);
        o.TemplateIndex = found == templateOfKey.end() ? -1 : found->second;
        if (m >= tables.Matrices.size()) {
            o.TemplateIndex = -1;
            unplaced[m] = true;
            continue;
        }
        o.PlacementMatrix = tables.Matrices[m];
        o.OrientationMatrix =
            m < tables.Orientations.size() ? tables.Orientations[m] : TMatrix3x3::Identity();
        o.ReciprocalScale = m < tables.ReciprocalScales.size() ? tables.ReciprocalScales[m] : TVec3{};
        TMatrix3x3 inverseOrientation;
        // a singular orientation gives the identity
        Inverse3x3(inverseOrientation, o.OrientationMatrix);
        Multiply3x3(o.CombinedMatrix, inverseOrientation, o.PlacementMatrix);
        if (!Inverse3x3(o.InverseCombinedMatrix, o.CombinedMatrix)) o.TemplateIndex = -1;
        // a box without a point (every triangle dropped) has no centre to stand at
        if (o.TemplateIndex < 0 || !(o.Bounds.Min.x <= o.Bounds.Max.x)) unplaced[m] = true;
    }
    for (size_t i = 0; i < triCount; ++i) {
        TTriangle& t = scene.Triangles[int32_t(i)];
        if (IsInstanceKind(t.InstanceKind) && unplaced[size_t(t.InstanceIndex)]) t.InstanceKind = 0;
    }

    // centre the template geometry, each vertex entry once
    for (TInstanceTemplate& tp : tables.Templates)
        tp.CenterOffset = tp.Bounds.Min.x <= tp.Bounds.Max.x ? tp.Bounds.Center : TVec3{};
    std::vector<bool> moved(scene.Vertices.size(), false);
    for (size_t i = 0; i < triCount; ++i) {
        const TTriangle& t = scene.Triangles[int32_t(i)];
        if (t.InstanceKind != 1) continue;
        const TVec3 offset = tables.Templates[size_t(t.InstanceIndex)].CenterOffset;
        for (int c = 0; c < 3; ++c) {
            const int32_t vi = t.VertexIndex[c];
            if (vi < 0 || size_t(vi) >= scene.Vertices.size() || moved[size_t(vi)]) continue;
            moved[size_t(vi)] = true;
            TVec3& p = scene.Vertices[size_t(vi)];
            p.x -= offset.x;
            p.y -= offset.y;
            p.z -= offset.z;
        }
    }

    tables.Count = int32_t(tables.Templates.size() + tables.Objects.size());
}

} // namespace cx
