// The ray-kernel layer: the Embree 3 scene built from a scene's triangles and
// component instances, and single-ray casting for a render context through
// the ray-kernel scene its pass was given.
#pragma once

#include <embree3/rtcore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "maths/XKTVectors.h"

namespace cx {

struct TThreadContext;
struct TPassInputs;
struct TScene;
class TTriangle;

// Owning handle of an Embree object: released once, move-only.
template <class H, void (*Release)(H)> class EmbreeRef
{
  public:
    EmbreeRef() = default;
    explicit EmbreeRef(H h) : h_(h) {}
    ~EmbreeRef() { reset(); }
    EmbreeRef(EmbreeRef&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    EmbreeRef& operator=(EmbreeRef&& o) noexcept
    {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    EmbreeRef(const EmbreeRef&) = delete;
    EmbreeRef& operator=(const EmbreeRef&) = delete;
    H get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset()
    {
        if (h_) Release(h_);
        h_ = nullptr;
    }

  private:
    H h_ = nullptr;
};
using RayDeviceRef = EmbreeRef<RTCDevice, rtcReleaseDevice>;
using RaySceneRef = EmbreeRef<RTCScene, rtcReleaseScene>;

// What a kernel instance id stands for.
struct RTCDblInt
{
    int32_t TemplateSlot = 0;  // template index + 1 (0: not an instance)
    int32_t InstanceIndex = 0; // index into the scene's Instances.Objects; -1 the template's own placement
};

// The ray-kernel scene built from a scene (a render session's is
// render/RenderSession.h). The kernel reads the scene's Vertices (and, when
// the main mesh is the whole triangle list, its triangles' corner indices) in
// place: the scene must outlive it, and its triangles and vertices must not
// move or change until it is freed or built again.
class TRayScene
{
  public:
    TRayScene();
    ~TRayScene();
    TRayScene(const TRayScene&) = delete;
    TRayScene& operator=(const TRayScene&) = delete;

    // Built again from the scene (the last one freed first): a sub-scene per
    // instance template, the plain triangles, the placements. It marks each
    // triangle's FlatShaded. False when the kernel cannot start (nothing is
    // built then; StartError() tells why).
    bool Build(TScene& scene);
    void Free();

    // The kernel's error code of the last build that could not start it.
    int StartError() const { return StartError_; }
    // The configuration text the next kernel device starts with (empty: the
    // kernel's own choice). The kernel's traversal differs in the last bits
    // of a hit between instruction sets, so a test that compares a render to
    // the bit pins one ("isa=sse2"), which every x86-64 machine runs alike.
    void SetKernelConfig(std::string config) { KernelConfig_ = std::move(config); }
    // Tests: the next build behaves as if the kernel failed to start with
    // this error code (0: start normally).
    void SimulateStartError(int code) { SimulatedStartError_ = code; }
    // Where the kernel's own errors go (any thread; the first of each built
    // scene only); without one they are dropped.
    void SetErrorReport(std::function<void(const std::string& text)> report)
    {
        ErrorReport_ = std::move(report);
    }

    bool Built() const { return Handle_ != nullptr; }
    RTCScene Handle() const { return Handle_; }
    // Whether it was built from this scene (and not freed since).
    bool BuiltFrom(const TScene& scene) const;
    // Triangles placed in the kernel scene (template members and plain ones);
    // 0 while no scene exists.
    int32_t TriangleCount() const { return TriangleCount_; }
    // What a kernel instance id stands for.
    const std::vector<RTCDblInt>& InstanceMap() const { return InstanceMap_; }
    // Whether a hit's kernel instance is an object placed from a template
    // (a copy), not the main mesh nor a template's own placement. A light
    // triangle of a template lies in its own placement and in every copy:
    // only there is it the light aimed at. False for an id the kernel does
    // not hold.
    bool PlacedCopy(int32_t instance) const;
    // Whether any object is placed from a template (the filters of a scene
    // without one skip the copies' checks).
    bool HasPlacedCopies() const { return PlacedCopies_; }
    size_t TemplateCount() const { return SubScenes_.size(); }
    // Element 0: the main mesh; element t + 1: template t. Entry j is the
    // triangle of primitive j of that mesh. The main mesh's entry stays empty
    // when the mesh is the whole triangle list in order: primitive j is then
    // triangle j, and the kernel reads the indices from the triangles.
    const std::vector<std::vector<TTriangle*>>& MeshTriangles() const { return MeshTriangles_; }
    // Bytes it holds: our index and primitive tables and what the kernel
    // itself has allocated for it (acceleration structure included).
    size_t Bytes() const;

    // The kernel's error callback (any thread): `userPtr` is the scene whose
    // device reported it.
    static void KernelError(void* userPtr, RTCError code, const char* text);

  private:
    friend struct TRayCast;
    struct Prim;
    struct InstanceFrame;
    // Index buffers (three vertex indices and a 0 per triangle) into the
    // scene's Vertices.
    using TRayIndex = std::array<uint32_t, 4>;

    bool StartDevice();
    void BuildTemplateScenes(size_t vertexCount);
    void BuildMainMesh(size_t vertexCount);
    void PlaceInstances();
    void AttachMesh(RTCScene scene, const std::vector<TRayIndex>& indices, const Prim* prims,
                    int32_t& geomId);
    void AttachStoreMesh(RTCScene scene, int32_t& geomId);
    int32_t AddInstance(RTCScene sub, const float transform[12], int32_t slot, int32_t object,
                        const InstanceFrame& frame);

    TScene* Scene_ = nullptr;
    uint64_t SceneSerial_ = 0;
    RTCScene Handle_ = nullptr;
    RayDeviceRef Device_;
    RaySceneRef Top_;
    std::vector<RaySceneRef> SubSceneRefs_;
    std::vector<RTCScene> SubScenes_; // one per instance template
    int32_t MainGeomID_ = -1;         // -1 when the scene has no plain triangle
    int32_t SubGeomID_ = -1;
    std::vector<TRayIndex> MainIndices_;
    std::vector<std::vector<TRayIndex>> TemplateIndices_;
    std::vector<std::vector<TTriangle*>> MeshTriangles_;
    // Per mesh, slots as in MeshTriangles_: the triangle and its index in the
    // scene's list (the origin filter compares it without touching the
    // triangle).
    std::vector<std::vector<Prim>> Prims_;
    // True when the main mesh holds every triangle of the scene in its order:
    // primitive j is then triangle j, found without the record (the kernel
    // hands the filters no records for it).
    bool MainMeshIsStore_ = false;
    // What a hit on the main mesh finds its triangle by: the scene's first
    // triangle when the mesh is the whole list, else the mesh's records.
    TTriangle* StoreTriangles_ = nullptr;
    const Prim* MainPrims_ = nullptr;
    std::vector<RTCDblInt> InstanceMap_; // by kernel instance id
    std::vector<InstanceFrame> InstanceFrames_;
    bool PlacedCopies_ = false;
    int32_t TriangleCount_ = 0;
    int StartError_ = 0;
    int SimulatedStartError_ = 0;
    std::string KernelConfig_;
    std::function<void(const std::string&)> ErrorReport_;
    // What the kernel has allocated for the device (its memory monitor
    // counts it), and whether an error of the current scene was reported.
    std::atomic<int64_t> KernelBytes_{0};
    std::atomic<bool> ErrorReported_{false};
};

// With `camera`, makes and traces the camera ray of the context's pixel;
// otherwise traces RayOrigin along RayDir through the pass's ray-kernel
// scene. True on a hit. A miss sets the distance to infinity and leaves the
// hit where it was, on the surface the ray left. The pass's value gives the
// camera and how surfaces are shaded; a pass without a ray-kernel scene hits
// nothing.
bool TraceRay(const TPassInputs& in, TThreadContext& ctx, bool camera);
// Shadow query from the context's hit point (its hit triangle is the origin
// to skip, as for TraceRay) along `dir` up to `maxDistance`: true when a
// surface that stops light lies on the way. Surfaces that may let light
// through are passed over; `seeThrough` tells whether the way held any, in
// which case only a walk through the hits tells how much light arrives.
// `target`, a light triangle the query aims at, never blocks it either.
bool ShadowRayBlocked(const TPassInputs& in, const TThreadContext& ctx, const TVec3& dir, float maxDistance,
                      bool& seeThrough, const TTriangle* target = nullptr);

// The text the user gets when the kernel cannot start.
std::string RayKernelStartMessage(int code);

} // namespace cx
