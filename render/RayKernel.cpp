#include "render/RayKernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "render/Camera.h"
#include "render/PassInputs.h"
#include "render/ThreadContext.h"
#include "scene/Instances.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/Surface.h"

namespace cx {

// One record per primitive of a mesh: the triangle and its index in the
// scene's list (the origin filter compares it without touching the triangle).
struct TRayScene::Prim
{
    TTriangle* triangle;
    int32_t index;
};

// What a hit inside a placed instance needs: the matrix that brings a world
// direction into the template's frame, and the inverse transpose of the
// placement that brings normals back (correct under non-uniform scale).
struct TRayScene::InstanceFrame
{
    const Prim* prims = nullptr; // the template's primitives
    bool placed = false;         // an instance object (not the template's own placement)
    TMatrix3x3 toLocal;
    TMatrix3x3 normalToWorld;
};

// The casts of TraceRay and ShadowRayBlocked: what they read of a ray-kernel
// scene.
struct TRayCast
{
    using Prim = TRayScene::Prim;
    using InstanceFrame = TRayScene::InstanceFrame;
    static const InstanceFrame& Frame(const TRayScene& r, uint32_t inst) { return r.InstanceFrames_[inst]; }
    static const Prim* MainPrims(const TRayScene& r) { return r.MainPrims_; }
    static TTriangle* StoreTriangles(const TRayScene& r) { return r.StoreTriangles_; }
};

namespace {

using RayPrim = TRayCast::Prim;

inline int32_t PrimIndex(const RayPrim* prims, unsigned prim)
{
    return prims ? prims[prim].index : int32_t(prim);
}
// A primitive's triangle: from its record, or the store's triangle of that
// number for the mesh that is the whole list.
inline TTriangle* PrimTriangle(const RayPrim* prims, TTriangle* store, unsigned prim)
{
    return prims ? prims[prim].triangle : store + prim;
}

// A template member whose instance is not known: a point drawn on it (a
// lamp's or a portal's sample, a light path's start) stands where the
// template itself is placed, so the member is skipped there and met in every
// placed copy.
constexpr int32_t OwnPlacement = -2;

// The intersect context carries the ray's origin triangle (scene-store index)
// and the kernel instance it lies in, read back by the filter.
struct TraceContext
{
    RTCIntersectContext rtc;
    const TRayScene* rays;
    TTriangle* storeTriangles; // the scene's triangles, for the mesh that is the whole list
    int32_t originTriangle;
    int32_t originInstance;
    bool seeThrough;                // shadow queries: a surface that may let light through was passed
    int32_t targetTriangle;         // shadow queries: the light aimed at, or -1
    const TSurfaceOptions* surface; // shadow queries: how the pass sees surfaces
};

// The origin of a ray leaving the context's last hit.
void SetOrigin(TraceContext& tc, const TTriangle* origin, int32_t originInstance)
{
    tc.originTriangle = -1;
    tc.originInstance = NoRayInstance;
    if (!origin) return;
    // Plain geometry lies only in the main mesh; a template member lies in
    // every placement, so its own instance is needed (the template's own
    // placement, when unknown). An instance copy's own triangle is never in
    // the kernel scene: its number matches no candidate.
    tc.originTriangle = origin->Index;
    if (origin->InstanceKind == 0) {
        tc.originInstance = NoRayInstance;
    } else {
        tc.originInstance = originInstance >= 0 ? originInstance : OwnPlacement;
    }
}

// The kernel takes a ray only when every coordinate of its origin and
// direction lies within about 1.8e18 (it stops the process otherwise); a
// little below that, with room for the rounding of the largest coordinate.
constexpr float KernelCoordinateLimit = 1e18f;

// A zero, non-finite or out-of-range ray is a miss: the kernel would refuse it
// or answer at random. (A NaN fails every comparison.) So is every ray of a
// pass without a ray-kernel scene (its value holds none that is empty).
bool UsableRay(const TRayScene* rays, const TVec3& o, const TVec3& d)
{
    constexpr float l = KernelCoordinateLimit;
    const bool inRange = std::fabs(o.x) <= l && std::fabs(o.y) <= l && std::fabs(o.z) <= l &&
                         std::fabs(d.x) <= l && std::fabs(d.y) <= l && std::fabs(d.z) <= l;
    return rays != nullptr && inRange && (d.x != 0 || d.y != 0 || d.z != 0);
}

// The kernel instance of candidate i (NoRayInstance in the main mesh).
int32_t Instance(const RTCFilterFunctionNArguments* args, unsigned i)
{
    const unsigned inst = RTCHitN_instID(args->hit, args->N, i, 0);
    return inst == RTC_INVALID_GEOMETRY_ID ? NoRayInstance : int32_t(inst);
}

// Whether candidate i, triangle `index` of the store, is the ray's own
// origin: the same triangle in the same instance (instanced copies share
// their triangles, so the triangle alone would make identical panes ignore
// each other, and a lamp shine through its copies). Without placed copies a
// triangle lies in the kernel scene once (in the main mesh or in its
// template's own placement): the number alone tells it, and the scenes that
// have none pay nothing for the copies of others.
template <bool Copies>
inline bool IsOrigin(const TraceContext* ctx, const RTCFilterFunctionNArguments* args, unsigned i,
                     int32_t index)
{
    if (index != ctx->originTriangle) return false;
    if constexpr (!Copies) {
        return true;
    } else {
        const int32_t instance = Instance(args, i);
        if (ctx->originInstance == OwnPlacement) return !ctx->rays->PlacedCopy(instance);
        return ctx->originInstance == instance;
    }
}

// Rejects the candidate that is the ray's own origin.
template <bool Copies> void SkipOriginFilter(const RTCFilterFunctionNArguments* args)
{
    const auto* ctx = reinterpret_cast<const TraceContext*>(args->context);
    const auto* prims = static_cast<const RayPrim*>(args->geometryUserPtr);
    for (unsigned i = 0; i < args->N; ++i)
        if (args->valid[i] == -1 &&
            IsOrigin<Copies>(ctx, args, i, PrimIndex(prims, RTCHitN_primID(args->hit, args->N, i))))
            args->valid[i] = 0;
}

// Shadow queries: passes over the origin as SkipOriginFilter does and over
// every surface that may let light through, noting that it met one.
template <bool Copies> void ShadowFilter(const RTCFilterFunctionNArguments* args)
{
    auto* ctx = reinterpret_cast<TraceContext*>(args->context);
    const auto* prims = static_cast<const RayPrim*>(args->geometryUserPtr);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] != -1) continue;
        const unsigned prim = RTCHitN_primID(args->hit, args->N, i);
        const int32_t index = PrimIndex(prims, prim);
        // The light aimed at stands in the main mesh or in its template's own
        // placement: a placed copy of it in the way shadows it as any other
        // surface does.
        bool target = index == ctx->targetTriangle;
        if constexpr (Copies) target = target && !ctx->rays->PlacedCopy(Instance(args, i));
        if (target || IsOrigin<Copies>(ctx, args, i, index)) {
            args->valid[i] = 0;
            continue;
        }
        if (SurfaceMayPassLight(*PrimTriangle(prims, ctx->storeTriangles, prim), *ctx->surface)) {
            ctx->seeThrough = true;
            args->valid[i] = 0;
        }
    }
}

TMatrix3x3 Transposed(const TMatrix3x3& m)
{
    return TMatrix3x3{{m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}};
}

bool FiniteMatrix(const TMatrix3x3& m)
{
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// Whether the interpolated vertex normal of t is its face normal at every
// point: no vertex normals, or all three within rounding of the face normal.
bool SmoothNormalIsFaceNormal(const TVec3Array& normals, const TTriangle& t)
{
    const int32_t* ix = t.NormalIndex;
    const size_t n = normals.size();
    if (ix[0] < 0 || ix[1] < 0 || ix[2] < 0 || size_t(ix[0]) >= n || size_t(ix[1]) >= n || size_t(ix[2]) >= n)
        return true;
    for (int k = 0; k < 3; ++k) {
        const TVec3& v = normals[size_t(ix[k])];
        if (!(std::fabs(v.x - t.Normal.x) <= 1e-6f && std::fabs(v.y - t.Normal.y) <= 1e-6f &&
              std::fabs(v.z - t.Normal.z) <= 1e-6f))
            return false;
    }
    return true;
}

RayPrim MakePrim(const TVec3Array& normals, TTriangle* t)
{
    t->FlatShaded = SmoothNormalIsFaceNormal(normals, *t);
    return RayPrim{t, t->Index};
}

void ConfigureScene(RTCScene s)
{
    rtcSetSceneFlags(s, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcSetSceneBuildQuality(s, RTC_BUILD_QUALITY_HIGH);
}

} // namespace

// A triangle mesh over the scene's vertices with its own index buffer.
void TRayScene::AttachMesh(RTCScene scene, const std::vector<TRayIndex>& indices, const Prim* prims,
                           int32_t& geomId)
{
    geomId = -1;
    const TVec3Array& vertices = Scene_->Vertices;
    if (indices.empty() || vertices.empty()) return;
    RTCGeometry g = rtcNewGeometry(Device_.get(), RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_HIGH);
    // The kernel reads the scene's positions in place (16-byte stride).
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, vertices.data(), 0,
                               sizeof(TVec3), vertices.size());
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices.data(), 0,
                               sizeof(TRayIndex), indices.size());
    rtcSetGeometryUserData(g, const_cast<Prim*>(prims));
    rtcCommitGeometry(g);
    geomId = int32_t(rtcAttachGeometry(scene, g));
    rtcReleaseGeometry(g);
}

// The main mesh over the whole triangle list: the corner indices are read in
// place from the triangles (VertexIndex, one triangle record apart).
void TRayScene::AttachStoreMesh(RTCScene scene, int32_t& geomId)
{
    geomId = -1;
    TTriangleList& triangles = Scene_->Triangles;
    const TVec3Array& vertices = Scene_->Vertices;
    if (triangles.Empty() || vertices.empty()) return;
    static_assert(sizeof(TTriangle::VertexIndex) == 3 * sizeof(uint32_t) &&
                  offsetof(TTriangle, VertexIndex) % 4 == 0);
    RTCGeometry g = rtcNewGeometry(Device_.get(), RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_HIGH);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, vertices.data(), 0,
                               sizeof(TVec3), vertices.size());
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, triangles.Data(),
                               offsetof(TTriangle, VertexIndex), sizeof(TTriangle),
                               size_t(triangles.Count()));
    rtcSetGeometryUserData(g, nullptr);
    rtcCommitGeometry(g);
    geomId = int32_t(rtcAttachGeometry(scene, g));
    rtcReleaseGeometry(g);
}

int32_t TRayScene::AddInstance(RTCScene sub, const float transform[12], int32_t slot, int32_t object,
                               const InstanceFrame& frame)
{
    RTCGeometry g = rtcNewGeometry(Device_.get(), RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(g, sub);
    rtcSetGeometryTimeStepCount(g, 1);
    rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, transform);
    rtcCommitGeometry(g);
    const uint32_t id = rtcAttachGeometry(Top_.get(), g);
    rtcReleaseGeometry(g);
    if (InstanceMap_.size() < size_t(id) + 1) {
        InstanceMap_.resize(size_t(id) + 1);
        InstanceFrames_.resize(size_t(id) + 1);
    }
    InstanceMap_[id] = RTCDblInt{slot, object};
    InstanceFrames_[id] = frame;
    PlacedCopies_ = PlacedCopies_ || frame.placed;
    InstanceFrames_[id].prims = Prims_[size_t(slot)].data();
    return int32_t(id);
}

std::string RayKernelStartMessage(int code)
{
    switch (code) {
    case RTC_ERROR_OUT_OF_MEMORY:
        return "Error: Out of memory.";
    case RTC_ERROR_UNSUPPORTED_CPU:
        return "Error: Unsupported CPU.";
    default:
        return "Error: " + std::to_string(code);
    }
}

void TRayScene::KernelError(void* userPtr, RTCError, const char* text)
{
    // A kernel error can come from a draw thread, once per ray: the owner
    // hears of the first one per scene.
    auto* self = static_cast<TRayScene*>(userPtr);
    if (!self || self->ErrorReported_.exchange(true)) return;
    if (self->ErrorReport_) self->ErrorReport_(text ? std::string(text) : std::string());
}

TRayScene::TRayScene() = default;

TRayScene::~TRayScene()
{
    // The kernel counts its memory from its own build threads, which it
    // joins by means the race check cannot see; taking the count here makes
    // their last count happen before this scene's memory goes.
    (void)KernelBytes_.load(std::memory_order_acquire);
    Free();
}

bool TRayScene::PlacedCopy(int32_t instance) const
{
    return PlacedCopies_ && instance >= 0 && size_t(instance) < InstanceFrames_.size() &&
           InstanceFrames_[size_t(instance)].placed;
}

bool TRayScene::BuiltFrom(const TScene& scene) const
{
    return Handle_ != nullptr && SceneSerial_ == scene.Serial();
}

void TRayScene::Free()
{
    Handle_ = nullptr;
    Scene_ = nullptr;
    SceneSerial_ = 0;
    // instances hold their own references to the sub-scenes; release all
    Top_.reset();
    SubSceneRefs_.clear();
    Device_.reset();
    MainGeomID_ = -1;
    SubGeomID_ = -1;
    SubScenes_.clear();
    MainIndices_.clear();
    MainIndices_.shrink_to_fit();
    TemplateIndices_.clear();
    MeshTriangles_.clear();
    Prims_.clear();
    MainMeshIsStore_ = false;
    StoreTriangles_ = nullptr;
    MainPrims_ = nullptr;
    InstanceMap_.clear();
    InstanceFrames_.clear();
    PlacedCopies_ = false;
    TriangleCount_ = 0;
}

size_t TRayScene::Bytes() const
{
    auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    size_t n = bytes(MainIndices_) + bytes(InstanceMap_) + bytes(InstanceFrames_);
    for (const auto& v : TemplateIndices_)
        n += bytes(v);
    for (const auto& v : MeshTriangles_)
        n += bytes(v);
    for (const auto& v : Prims_)
        n += bytes(v);
    if (Device_) n += size_t(std::max<int64_t>(0, KernelBytes_.load()));
    return n;
}

namespace {

// The corner indices of a triangle as the kernel reads them; false when one
// lies outside the vertex store.
bool CornerIndices(const TTriangle* t, size_t vertexCount, std::array<uint32_t, 4>& out)
{
    for (int k = 0; k < 3; ++k) {
        const int32_t v = t->VertexIndex[k];
        if (v < 0 || size_t(v) >= vertexCount) return false;
        out[size_t(k)] = uint32_t(v);
    }
    out[3] = 0;
    return true;
}

} // namespace

// A kernel device with the error and memory callbacks; false (the error
// reported) when there is none or it lacks what the engine stands on: the
// origin filter and two-sided hits.
bool TRayScene::StartDevice()
{
    StartError_ = 0;
    if (SimulatedStartError_ != 0) {
        StartError_ = std::exchange(SimulatedStartError_, 0);
        return false;
    }
    Device_ = RayDeviceRef(rtcNewDevice(KernelConfig_.empty() ? nullptr : KernelConfig_.c_str()));
    if (!Device_) {
        StartError_ = int(rtcGetDeviceError(nullptr));
        return false;
    }
    rtcSetDeviceErrorFunction(Device_.get(), &TRayScene::KernelError, this);
    KernelBytes_ = 0;
    rtcSetDeviceMemoryMonitorFunction(
        Device_.get(),
        [](void* self, ssize_t bytes, bool) {
            static_cast<TRayScene*>(self)->KernelBytes_.fetch_add(int64_t(bytes), std::memory_order_release);
            return true;
        },
        this);
    if (rtcGetDeviceProperty(Device_.get(), RTC_DEVICE_PROPERTY_FILTER_FUNCTION_SUPPORTED) != 1 ||
        rtcGetDeviceProperty(Device_.get(), RTC_DEVICE_PROPERTY_BACKFACE_CULLING_ENABLED) != 0) {
        Device_.reset();
        StartError_ = RTC_ERROR_UNSUPPORTED_CPU;
        return false;
    }
    return true;
}

// One scene per instance template, of its member triangles (bucketed by key
// in list order).
void TRayScene::BuildTemplateScenes(size_t vertexCount)
{
    TTriangleList& triangles = Scene_->Triangles;
    const TVec3Array& normals = Scene_->Normals;
    const std::vector<TInstanceTemplate>& templates = Scene_->Instances.Templates;
    const int32_t triangleCount = triangles.Count();
    const size_t templateCount = templates.size();
    std::unordered_map<int32_t, std::vector<TTriangle*>> membersByKey;
    if (templateCount > 0)
        for (int32_t i = 0; i < triangleCount; ++i) {
            TTriangle* t = &triangles[i];
            if (t->InstanceKind == 1) membersByKey[t->InstanceKey].push_back(t);
        }
    MeshTriangles_.resize(templateCount + 1);
    Prims_.resize(templateCount + 1);
    TemplateIndices_.resize(templateCount);
    SubScenes_.resize(templateCount);
    SubSceneRefs_.resize(templateCount);
    for (size_t t = 0; t < templateCount; ++t) {
        SubSceneRefs_[t] = RaySceneRef(rtcNewScene(Device_.get()));
        SubScenes_[t] = SubSceneRefs_[t].get();
        ConfigureScene(SubScenes_[t]);
        auto found = membersByKey.find(templates[t].Key);
        auto& indices = TemplateIndices_[t];
        auto& tris = MeshTriangles_[t + 1];
        auto& prims = Prims_[t + 1];
        if (found != membersByKey.end())
            for (TTriangle* tri : found->second) {
                TRayIndex ix;
                if (!CornerIndices(tri, vertexCount, ix)) continue;
                indices.push_back(ix);
                tris.push_back(tri);
                prims.push_back(MakePrim(normals, tri));
            }
        TriangleCount_ += int32_t(tris.size());
        AttachMesh(SubScenes_[t], indices, prims.data(), SubGeomID_);
        rtcCommitScene(SubScenes_[t]);
    }
}

// Main mesh: the plain triangles; instance copies (kinds 2, 3) are placed
// through their templates instead. When it is the whole store in order
// (every triangle plain, with its corners in Vertices: any model without
// components or broken faces), primitive j is triangle j and the kernel
// reads the corner indices from the triangles themselves: no tables of our
// own, and hits find their triangle without a lookup.
void TRayScene::BuildMainMesh(size_t vertexCount)
{
    TTriangleList& triangles = Scene_->Triangles;
    const TVec3Array& normals = Scene_->Normals;
    const int32_t triangleCount = triangles.Count();
    MainMeshIsStore_ = triangleCount > 0;
    TRayIndex probe;
    for (int32_t i = 0; MainMeshIsStore_ && i < triangleCount; ++i)
        MainMeshIsStore_ = triangles[i].InstanceKind == 0 && CornerIndices(&triangles[i], vertexCount, probe);
    if (MainMeshIsStore_) {
        for (int32_t i = 0; i < triangleCount; ++i)
            triangles[i].FlatShaded = SmoothNormalIsFaceNormal(normals, triangles[i]);
        TriangleCount_ += triangleCount;
        StoreTriangles_ = triangles.Data();
        AttachStoreMesh(Top_.get(), MainGeomID_);
        return;
    }
    for (int32_t i = 0; i < triangleCount; ++i) {
        TTriangle* t = &triangles[i];
        if (t->InstanceKind != 0) continue;
        TRayIndex ix;
        if (!CornerIndices(t, vertexCount, ix)) continue;
        MainIndices_.push_back(ix);
        MeshTriangles_[0].push_back(t);
        Prims_[0].push_back(MakePrim(normals, t));
    }
    TriangleCount_ += int32_t(MeshTriangles_[0].size());
    MainPrims_ = Prims_[0].data();
    AttachMesh(Top_.get(), MainIndices_, MainPrims_, MainGeomID_);
}

// Each template's own placement (at its box centre, unrotated), then the
// placed objects, template by template.
void TRayScene::PlaceInstances()
{
    const std::vector<TInstanceTemplate>& templates = Scene_->Instances.Templates;
    const std::vector<TInstanceObject>& objects = Scene_->Instances.Objects;
    const size_t templateCount = templates.size();
    for (size_t t = 0; t < templateCount; ++t) {
        TVec3 c;
        if (!TemplateOwnPlacement(templates[t], c)) continue;
        const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, c.x, c.y, c.z};
        AddInstance(SubScenes_[t], m, int32_t(t) + 1, -1, InstanceFrame{});
    }
    for (size_t t = 0; t < templateCount; ++t) {
        const float minY = templates[t].Bounds.Min.y;
        for (size_t i = 0; i < objects.size(); ++i) {
            const TInstanceObject& o = objects[i];
            if (o.TemplateIndex != int32_t(t)) continue;
            const TMatrix3x3& r = o.CombinedMatrix;
            const TVec3 p = o.Bounds.Center;
            const float py = minY < 0 ? p.y + minY : p.y;
            const float m[12] = {r[0], r[2], -r[1], r[6], r[8], -r[7], -r[3], -r[5], r[4], p.x, py, p.z};
            // A singular placement (no inverse) cannot be traced sensibly.
            bool finite = FiniteMatrix(o.CombinedMatrix) && FiniteMatrix(o.InverseCombinedMatrix) &&
                          std::isfinite(p.x) && std::isfinite(py) && std::isfinite(p.z);
            if (!finite) continue;
            InstanceFrame frame;
            frame.placed = true;
            frame.toLocal = o.InverseCombinedMatrix;
            frame.normalToWorld = Transposed(o.InverseCombinedMatrix);
            AddInstance(SubScenes_[t], m, int32_t(t) + 1, int32_t(i), frame);
        }
    }
}

bool TRayScene::Build(TScene& scene)
{
    Free();
    ErrorReported_ = false;
    if (!StartDevice()) return false;
    Scene_ = &scene;
    SceneSerial_ = scene.Serial();
    Top_ = RaySceneRef(rtcNewScene(Device_.get()));
    ConfigureScene(Top_.get());
    const size_t vertexCount = scene.Vertices.size();
    BuildTemplateScenes(vertexCount);
    BuildMainMesh(vertexCount);
    PlaceInstances();
    rtcCommitScene(Top_.get());
    Handle_ = Top_.get();
    return true;
}

namespace {

// The side, the normals and the cosine of the hit on tri: for a placed
// instance found in its template's frame and turned back into the world.
inline void ShadeKernelHit(const TPassInputs& in, TThreadContext& ctx, TTriangle& triangle, uint32_t inst)
{
    const TSurfaceOptions& options = in.Surface;
    const TScene& scene = *in.Scene;
    TTriangle* tri = &triangle;
    if (inst != RTC_INVALID_GEOMETRY_ID && TRayCast::Frame(*in.Rays, inst).placed) {
        const TRayCast::InstanceFrame& f = TRayCast::Frame(*in.Rays, inst);
        // The side and the shading normal are found in the template's frame.
        const TVec3 worldDir = ctx.RayDir;
        TVec3 local;
        TransformVectorSwapYZ(local, worldDir, f.toLocal);
        ctx.RayDir = Normalize(local);
        ctx.BackFace = Dot(ctx.RayDir, tri->Normal) >= 0;
        ShadingNormal(scene, *tri, ctx.ShadeNormal, ctx, *ctx.Random, options);
        ctx.RayDir = worldDir;
        TVec3 n;
        TransformVectorSwapYZ(n, ctx.ShadeNormal, f.normalToWorld);
        ctx.ShadeNormal = Normalize(n);
        TransformVectorSwapYZ(n, ctx.GeomNormal, f.normalToWorld);
        ctx.GeomNormal = Normalize(n);
        ctx.HitCos = std::fabs(Dot(ctx.RayDir, ctx.ShadeNormal));
    } else {
        ctx.BackFace = Dot(ctx.RayDir, tri->Normal) >= 0;
        // Most hits are on flat faces of plain materials: their shading normal
        // is the face normal, known without the full shading-normal work.
        const TMaterial* m = ctx.BackFace ? tri->BackMaterial : tri->FrontMaterial;
        if (tri->FlatShaded &&
            (m == nullptr || (!(std::fabs(m->BumpLevel) > 1e-4f) && !(m->Glossiness > 1e-4f)))) {
            ctx.GeomNormal = ctx.BackFace ? -tri->Normal : tri->Normal;
            ctx.ShadeNormal = ctx.GeomNormal;
        } else {
            ShadingNormal(scene, *tri, ctx.ShadeNormal, ctx, *ctx.Random, options);
        }
        ctx.HitCos = std::fabs(Dot(ctx.RayDir, ctx.ShadeNormal));
    }
}

// A miss leaves the context standing where its ray left, on that surface
// (only the distance and the kind tell the miss), so a path that goes on
// from there (a vertex on the sky's ground at a later bounce) keeps off it
// as it would after a hit.
inline bool Missed(TThreadContext& ctx)
{
    ctx.HitTriangle = ctx.OriginTriangle;
    ctx.HitInstance = ctx.OriginInstance;
    ctx.HitKind = hkEscaped;
    return false;
}

} // namespace

bool TraceRay(const TPassInputs& in, TThreadContext& ctx, bool camera)
{
    if (camera) return MakeCameraRay(in, ctx);

    ctx.HitDistance = std::numeric_limits<float>::infinity();
    ctx.OriginTriangle = ctx.HitTriangle;
    ctx.OriginInstance = ctx.HitInstance;
    ctx.HitTriangle = nullptr;
    ctx.HitInstance = NoRayInstance;

    const TVec3& o = ctx.RayOrigin;
    const TVec3& d = ctx.RayDir;
    const TRayScene* rays = in.Rays;
    if (!UsableRay(rays, o, d)) [[unlikely]]
        return Missed(ctx);

    TraceContext tc;
    rtcInitIntersectContext(&tc.rtc);
    tc.rays = rays;
    SetOrigin(tc, ctx.OriginTriangle, ctx.OriginInstance);
    tc.seeThrough = false;
    tc.targetTriangle = -1;
    tc.surface = &in.Surface;
    if (tc.originTriangle >= 0)
        tc.rtc.filter = rays->HasPlacedCopies() ? SkipOriginFilter<true> : SkipOriginFilter<false>;
    else
        tc.rtc.filter = nullptr;

    RTCRayHit rh;
    rh.ray.org_x = o.x;
    rh.ray.org_y = o.y;
    rh.ray.org_z = o.z;
    rh.ray.tnear = 0;
    rh.ray.dir_x = d.x;
    rh.ray.dir_y = d.y;
    rh.ray.dir_z = d.z;
    rh.ray.time = 0;
    rh.ray.tfar = std::numeric_limits<float>::infinity();
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(rays->Handle(), &tc.rtc, &rh);

    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return Missed(ctx);
    const uint32_t inst = rh.hit.instID[0];
    TTriangle* tri = PrimTriangle(inst == RTC_INVALID_GEOMETRY_ID ? TRayCast::MainPrims(*rays)
                                                                  : TRayCast::Frame(*rays, inst).prims,
                                  TRayCast::StoreTriangles(*rays), rh.hit.primID);
    ctx.HitTriangle = tri;
    ctx.HitInstance = inst == RTC_INVALID_GEOMETRY_ID ? NoRayInstance : int32_t(inst);
    ctx.HitU = rh.hit.u;
    ctx.HitV = rh.hit.v;
    ctx.HitDistance = rh.ray.tfar;
    ctx.HitKind = hkSurface;
    ctx.HitPoint = o + d * ctx.HitDistance;
    ctx.HitPoint.w = 0;

    ShadeKernelHit(in, ctx, *tri, inst);
    return true;
}

bool ShadowRayBlocked(const TPassInputs& in, const TThreadContext& ctx, const TVec3& dir, float maxDistance,
                      bool& seeThrough, const TTriangle* target)
{
    seeThrough = false;
    const TVec3& o = ctx.HitPoint;
    const TRayScene* rays = in.Rays;
    if (!UsableRay(rays, o, dir) || !(maxDistance > 0)) [[unlikely]]
        return false;
    TraceContext tc;
    rtcInitIntersectContext(&tc.rtc);
    tc.rays = rays;
    tc.storeTriangles = TRayCast::StoreTriangles(*rays);
    SetOrigin(tc, ctx.HitTriangle, ctx.HitInstance);
    tc.seeThrough = false;
    tc.targetTriangle = target ? target->Index : -1;
    tc.surface = &in.Surface;
    tc.rtc.filter = rays->HasPlacedCopies() ? ShadowFilter<true> : ShadowFilter<false>;

    RTCRay ray;
    ray.org_x = o.x;
    ray.org_y = o.y;
    ray.org_z = o.z;
    ray.tnear = 0;
    ray.dir_x = dir.x;
    ray.dir_y = dir.y;
    ray.dir_z = dir.z;
    ray.time = 0;
    ray.tfar = maxDistance;
    ray.mask = 0xFFFFFFFFu;
    ray.id = 0;
    ray.flags = 0;
    rtcOccluded1(rays->Handle(), &tc.rtc, &ray);
    seeThrough = tc.seeThrough;
    // the kernel marks an occluded ray with tfar = -inf
    return ray.tfar < 0;
}

} // namespace cx
