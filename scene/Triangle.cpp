#include "scene/Triangle.h"

#include <limits>
#include <map>
#include <stdexcept>
#include <utility>
#include <string>

#include "scene/Global.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"

namespace cx {

TTriangleList Triangles;
TVec3Array Vertices;
TVec3Array Normals;
bool NoNormals = false;
std::vector<TVec2> TexCoords;
std::vector<TVec2> OriginalTexCoords;
TVec3Array FrontTangents, FrontBitangents, BackTangents, BackBitangents;
int32_t ModelTriangleCount = 0, ModelVertexCount = 0;
std::vector<std::vector<int32_t>> ViewportIndexLists;
std::vector<TEdge> Edges;
std::vector<TSkpScene> Scenes;
float SceneTransitionTime = 4.0f;
float SceneDelayTime = 0.0f;
bool SceneLinearPaths = false;
float ArcMult = 1.0f;
int32_t AnimationStartScene = 0;

namespace {

[[noreturn]] void ListIndexError(int64_t i)
{
    throw std::out_of_range("List index (" + std::to_string(i) + ") out of bounds");
}

} // namespace

// ---- TTriangle ---------------------------------------------------------------

TTriangle::TTriangle(int32_t a, int32_t b, int32_t c, TMaterial* front)
{
    const int64_t n = int64_t(Vertices.size());
    for (int32_t i : {a, b, c})
        if (i < 0 || i >= n)
            ListIndexError(i);
    FrontMaterial = front;
    BackMaterial = DefaultBackMaterial;
    Light = nullptr;
    HasFront = front != nullptr;
    Color = TVec3{1, 1, 1, 0};
    InstanceKind = 0;

    TMinMaxBox box;
    const TVec3& p0 = Vertices[std::size_t(a)];
    const TVec3& p1 = Vertices[std::size_t(b)];
    const TVec3& p2 = Vertices[std::size_t(c)];
    ExtendBox(box, p0);
    ExtendBox(box, p1);
    ExtendBox(box, p2);
    Min = box.Min;
    Max = box.Max;

    VertexIndex[0] = a;
    VertexIndex[1] = b;
    VertexIndex[2] = c;
    Edge01 = Vec3(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z);
    Edge02 = Vec3(p2.x - p0.x, p2.y - p0.y, p2.z - p0.z);
    Edge12 = Vec3(p2.x - p1.x, p2.y - p1.y, p2.z - p1.z);

    const TVec3 n3 = Cross(Edge01, Edge02);
    Area = Length(n3) / 2.0f;
    InvArea = Area >= 1e-6f ? 1.0f / Area : 1.0f;
    Normal = Normalize(n3);

    for (int i = 0; i < 3; ++i)
        FrontUV[i] = BackUV[i] = NormalIndex[i] = -1;
}

// ---- TTriangleList -----------------------------------------------------------

TTriangle& TTriangleList::At(int32_t i)
{
    if (i < 0 || i >= Count_)
        ListIndexError(i);
    return (*this)[i];
}

int32_t TTriangleList::Add(const TTriangle& t)
{
    if (Count_ == std::numeric_limits<int32_t>::max())
        throw std::length_error("Too many triangles");
    const std::size_t block = std::size_t(Count_ >> BlockBits);
    if (block == Blocks_.size()) {
        Blocks_.emplace_back();
        // Reserved once and never exceeded, so the block's triangles never move.
        Blocks_.back().reserve(std::size_t(BlockSize));
    }
    Blocks_[block].push_back(t);
    return Count_++;
}

void TTriangleList::Truncate(int32_t n)
{
    if (n < 0)
        n = 0;
    while (Count_ > n) {
        std::vector<TTriangle>& last = Blocks_.back();
        last.pop_back();
        --Count_;
        if (last.empty())
            Blocks_.pop_back();
    }
}

void TTriangleList::RemoveIf(const std::function<bool(const TTriangle&)>& pred)
{
    int32_t keep = 0;
    for (int32_t i = 0; i < Count_; ++i) {
        TTriangle& t = (*this)[i];
        if (pred(t))
            continue;
        if (keep != i)
            (*this)[keep] = t;
        (*this)[keep].Index = keep;
        ++keep;
    }
    Truncate(keep);
}

void TTriangleList::Clear()
{
    Blocks_.clear();
    Blocks_.shrink_to_fit();
    Count_ = 0;
}

// ---- store operations ----------------------------------------------------------

void GetTriangleVertices(const TTriangle& t, TVec3& p0, TVec3& p1, TVec3& p2)
{
    p0 = Vertices[std::size_t(t.VertexIndex[0])];
    p1 = Vertices[std::size_t(t.VertexIndex[1])];
    p2 = Vertices[std::size_t(t.VertexIndex[2])];
}

void BuildViewportIndexLists()
{
    ViewportIndexLists.clear();
    auto texIndex = [](const TMaterial* m) { return m ? m->TextureIndex : -1; };
    // Each list holds one (front, back) texture pair, so the first matching
    // list is the one with that key.
    std::map<std::pair<int32_t, int32_t>, std::size_t> listOf;
    for (int32_t i = 0; i < Triangles.Count(); ++i) {
        const TTriangle& t = Triangles[i];
        if (t.InstanceKind != 0)
            continue;
        const auto key = std::make_pair(texIndex(t.FrontMaterial), texIndex(t.BackMaterial));
        const auto it = listOf.find(key);
        if (it != listOf.end()) {
            ViewportIndexLists[it->second].push_back(i);
        } else {
            listOf.emplace(key, ViewportIndexLists.size());
            ViewportIndexLists.push_back({i});
        }
    }
}

void ComputeSceneBounds()
{
    TMinMaxBox box;
    for (int32_t i = 0; i < Triangles.Count(); ++i) {
        const TTriangle& t = Triangles[i];
        for (int k = 0; k < 3; ++k)
            ExtendBox(box, Vertices[std::size_t(t.VertexIndex[k])]);
    }
    SceneBounds = TBoundingBox{};
    SceneBounds.Min = box.Min;
    SceneBounds.Max = box.Max;
    UpdateBoxMetrics(SceneBounds);
    SceneGroundBounds = SceneBounds;
    SceneGroundBounds.Min.y = 0;
    UpdateBoxMetrics(SceneGroundBounds);
}

void ClearSceneGeometry()
{
    // The light list and the instance tables point into the triangles: they
    // go with them, or they would keep links to triangles that are gone.
    Lights.Clear();
    ClearInstances();
    Triangles.Clear();
    Vertices.clear();
    Normals.clear();
    TexCoords.clear();
    OriginalTexCoords.clear();
    FrontTangents.clear();
    FrontBitangents.clear();
    BackTangents.clear();
    BackBitangents.clear();
    ModelTriangleCount = ModelVertexCount = 0;
}

void ClearSceneStore()
{
    ClearSceneGeometry();
    NoNormals = false;
    ViewportIndexLists.clear();
    Edges.clear();
    Scenes.clear();
}

void TriangleInit()
{
    ResetSceneStore();
}

void TriangleFinal()
{
    ClearSceneStore();
    Vertices.shrink_to_fit();
    Normals.shrink_to_fit();
    TexCoords.shrink_to_fit();
    OriginalTexCoords.shrink_to_fit();
}

void ResetSceneStore()
{
    ClearSceneStore();
    SceneTransitionTime = 4.0f;
    SceneDelayTime = 0.0f;
    SceneLinearPaths = false;
    ArcMult = 1.0f;
    AnimationStartScene = 0;
}

} // namespace cx
