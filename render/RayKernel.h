// The ray-kernel layer: the Embree 3 scene built from the scene store and the
// component instances, and single-ray casting for a render context.
#pragma once

#include <embree3/rtcore.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scene/XKTVectors.h"

namespace cx {

struct TThreadContext;
struct TPassInputs;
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
    int32_t InstanceIndex = 0; // index into InstanceObjects; -1 the template's own placement
};

// The kernel scene handle; nullptr while no scene exists.
extern RTCScene RayScene;
extern int32_t MainGeomID;              // -1 when the scene has no plain triangle
extern std::vector<RTCScene> SubScenes; // one per instance template
extern int32_t SubGeomID;
// Index buffers (three vertex indices and a 0 per triangle) into the scene
// store's `Vertices`, which the kernel reads in place.
using TRayIndex = std::array<uint32_t, 4>;
extern std::vector<TRayIndex> RayIndices;
extern std::vector<std::vector<TRayIndex>> TemplateIndices;
// Element 0: the main mesh; element t + 1: template t. Entry j is the triangle
// of primitive j of that mesh. The main mesh's entry (and RayIndices) stays
// empty when the mesh is the whole store in order: primitive j is then
// triangle j, and the kernel reads the indices from the triangles.
extern std::vector<std::vector<TTriangle*>> RayTriangles;
extern std::vector<RTCDblInt> RayInstanceMap; // by kernel instance id
// Triangles placed in the kernel scene (template members and plain ones);
// 0 while no scene exists.
extern int32_t RayTriangleCount;

void BuildRayScene();
void FreeRayScene();
// Bytes the ray-kernel scene holds: our index and primitive tables and what
// the kernel itself has allocated for it (acceleration structure included).
size_t RayKernelBytes();
// With `camera`, makes and traces the camera ray of the context's pixel;
// otherwise traces RayOrigin along RayDir. True on a hit. The pass's value
// gives the camera and how surfaces are shaded.
bool TraceRay(const TPassInputs& in, TThreadContext& ctx, bool camera);
// Shadow query from the context's hit point (its hit triangle is the origin
// to skip, as for TraceRay) along `dir` up to `maxDistance`: true when a
// surface that stops light lies on the way. Surfaces that may let light
// through are passed over; `seeThrough` tells whether the way held any, in
// which case only a walk through the hits tells how much light arrives.
// `target`, a light triangle the query aims at, never blocks it either.
bool ShadowRayBlocked(const TPassInputs& in, const TThreadContext& ctx, const TVec3& dir, float maxDistance,
                      bool& seeThrough, const TTriangle* target = nullptr);
void EmbreeInit();
void EmbreeFinal();

// The text the user gets when the kernel cannot start.
std::string RayKernelStartMessage(int code);
// Tests: the next BuildRayScene behaves as if the kernel failed to start with
// this error code (0: start normally).
void SimulateRayKernelStartError(int code);
// The configuration text the next kernel device starts with (empty: the
// kernel's own choice). The kernel's traversal differs in the last bits of a
// hit between instruction sets, so a test that compares a render to the bit
// pins one ("isa=sse2"), which every x86-64 machine runs alike.
void SetRayKernelConfig(std::string config);
// The kernel's error callback (any thread): the message reaches the user once
// through the main-window seam.
void RayKernelError(void* userPtr, RTCError code, const char* text);

} // namespace cx
