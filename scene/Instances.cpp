#include "scene/Instances.h"

#include <unordered_map>
#include <unordered_set>

#include "scene/Triangle.h"

namespace cx {

std::vector<TInstanceTemplate> InstanceTemplates;
std::vector<TInstanceObject> InstanceObjects;
int32_t InstanceCount = 0;
std::vector<TMatrix3x3> InstanceMatrices;
std::vector<TVec3> InstanceReciprocalScales;
std::vector<TMatrix3x3> InstanceOrientations;

namespace {
// The tables describe the current load: a second build would take the centred
// template boxes for the ones as read and move the templates again.
bool instancesBuilt = false;
} // namespace

void ClearInstances()
{
    instancesBuilt = false;
    InstanceTemplates.clear();
    InstanceObjects.clear();
    InstanceCount = 0;
    InstanceMatrices.clear();
    InstanceReciprocalScales.clear();
    InstanceOrientations.clear();
}

bool AnyInstanceOfKey(int32_t key)
{
    for (const TInstanceObject& o : InstanceObjects)
        if (o.TemplateKey == key) return true;
    return false;
}

namespace {

bool IsInstanceKind(int32_t kind)
{
    return kind == 2 || kind == 3;
}

void ExtendByTriangle(TBoundingBox& box, const TTriangle& t)
{
    for (int c = 0; c < 3; ++c) {
        const int32_t vi = t.VertexIndex[c];
        if (vi >= 0 && size_t(vi) < Vertices.size()) ExtendBox(box, Vertices[size_t(vi)]);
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
void BuildInstances()
{
    if (instancesBuilt) return;
    instancesBuilt = true;
    InstanceTemplates.clear();
    InstanceObjects.clear();

    const size_t triCount = size_t(Triangles.Count());
    size_t modelTris = size_t(ModelTriangleCount);
    if (ModelTriangleCount <= 0 || modelTris > triCount) modelTris = triCount;

    // objects: one per instance ordinal
    std::unordered_map<int32_t, int32_t> objectOfOrdinal;
    for (size_t i = 0; i < triCount; ++i) {
        TTriangle& t = Triangles[int32_t(i)];
        if (!IsInstanceKind(t.InstanceKind)) continue;
        auto [it, added] = objectOfOrdinal.try_emplace(t.InstanceIndex, int32_t(InstanceObjects.size()));
        if (added) {
            TInstanceObject o;
            o.TemplateKey = t.InstanceKey;
            InstanceObjects.push_back(o);
        }
        const int32_t j = it->second;
        if (i < modelTris) ExtendByTriangle(InstanceObjects[size_t(j)].Bounds, t);
        t.InstanceIndex = j;
    }

    std::unordered_set<int32_t> placedKeys;
    for (const TInstanceObject& o : InstanceObjects)
        placedKeys.insert(o.TemplateKey);

    // templates: one per key that some object places; unplaced ones are plain geometry
    std::unordered_map<int32_t, int32_t> templateOfKey;
    for (size_t i = 0; i < triCount; ++i) {
        TTriangle& t = Triangles[int32_t(i)];
        if (t.InstanceKind != 1) continue;
        if (!placedKeys.count(t.InstanceKey)) {
            t.InstanceKind = 0;
            continue;
        }
        auto [it, added] = templateOfKey.try_emplace(t.InstanceKey, int32_t(InstanceTemplates.size()));
        if (added) {
            TInstanceTemplate tp;
            tp.Key = t.InstanceKey;
            InstanceTemplates.push_back(tp);
        }
        if (i < modelTris) ExtendByTriangle(InstanceTemplates[size_t(it->second)].Bounds, t);
        t.InstanceIndex = it->second;
    }
    for (TInstanceTemplate& tp : InstanceTemplates)
        UpdateBoxMetrics(tp.Bounds);

    // matrices: object m takes the m-th "gm" entry when there is one
    std::vector<bool> unplaced(InstanceObjects.size(), false);
    for (size_t m = 0; m < InstanceObjects.size(); ++m) {
        TInstanceObject& o = InstanceObjects[m];
        UpdateBoxMetrics(o.Bounds);
        auto found = templateOfKey.find(o.TemplateKey);
        o.TemplateIndex = found == templateOfKey.end() ? -1 : found->second;
        if (m >= InstanceMatrices.size()) {
            o.TemplateIndex = -1;
            unplaced[m] = true;
            continue;
        }
        o.PlacementMatrix = InstanceMatrices[m];
        o.OrientationMatrix =
            m < InstanceOrientations.size() ? InstanceOrientations[m] : TMatrix3x3::Identity();
        o.ReciprocalScale = m < InstanceReciprocalScales.size() ? InstanceReciprocalScales[m] : TVec3{};
        TMatrix3x3 inverseOrientation;
        // a singular orientation gives the identity
        Inverse3x3(inverseOrientation, o.OrientationMatrix);
        Multiply3x3(o.CombinedMatrix, inverseOrientation, o.PlacementMatrix);
        if (!Inverse3x3(o.InverseCombinedMatrix, o.CombinedMatrix)) o.TemplateIndex = -1;
        // a box without a point (every triangle dropped) has no centre to stand at
        if (o.TemplateIndex < 0 || !(o.Bounds.Min.x <= o.Bounds.Max.x)) unplaced[m] = true;
    }
    for (size_t i = 0; i < triCount; ++i) {
        TTriangle& t = Triangles[int32_t(i)];
        if (IsInstanceKind(t.InstanceKind) && unplaced[size_t(t.InstanceIndex)]) t.InstanceKind = 0;
    }

    // centre the template geometry, each vertex entry once
    for (TInstanceTemplate& tp : InstanceTemplates)
        tp.CenterOffset = tp.Bounds.Min.x <= tp.Bounds.Max.x ? tp.Bounds.Center : TVec3{};
    std::vector<bool> moved(Vertices.size(), false);
    for (size_t i = 0; i < triCount; ++i) {
        const TTriangle& t = Triangles[int32_t(i)];
        if (t.InstanceKind != 1) continue;
        const TVec3 offset = InstanceTemplates[size_t(t.InstanceIndex)].CenterOffset;
        for (int c = 0; c < 3; ++c) {
            const int32_t vi = t.VertexIndex[c];
            if (vi < 0 || size_t(vi) >= Vertices.size() || moved[size_t(vi)]) continue;
            moved[size_t(vi)] = true;
            TVec3& p = Vertices[size_t(vi)];
            p.x -= offset.x;
            p.y -= offset.y;
            p.z -= offset.z;
        }
    }

    InstanceCount = int32_t(InstanceTemplates.size() + InstanceObjects.size());
}

} // namespace cx
