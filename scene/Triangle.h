// Triangles of the scene (scene/Scene.h holds them with the per-corner
// attribute arrays they index), their owning list, edges and saved views.
//
// Positions are one contiguous array of 16-byte aligned TVec3 (x, y, z, w),
// which the ray kernel shares without a copy: nothing may grow a scene's
// Vertices while a ray scene built on it is alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maths/XKTVectors.h"

namespace cx {

class TMaterial;
class TLight;
struct TRenderSettings;
struct TScene;

class alignas(64) TTriangle
{
  public:
    TTriangle() = default;
    // A triangle on the existing entries a, b, c of the scene's Vertices with
    // the given front material; the back side gets the scene's
    // DefaultBackMaterial. Throws std::out_of_range when an index is outside
    // Vertices.
    TTriangle(const TScene& scene, int32_t a, int32_t b, int32_t c, TMaterial* front);

    // Two cache lines. What a ray hit reads comes first, in one line: the
    // face normal, the materials, the vertex-normal indices, the light link
    // and the instance kind; the colour and texture coordinates in the next.
    TVec3 Normal{}; // unit face normal; zero for a degenerate triangle
    TMaterial* FrontMaterial = nullptr;
    TMaterial* BackMaterial = nullptr;
    int32_t NormalIndex[3] = {-1, -1, -1};
    int32_t Index = 0;       // position in Triangles
    TLight* Light = nullptr; // light group holding this emitter or portal
    // 0 plain, 1 definition, 2 and 3 placed instance; any other kind a file
    // gives is kept as one of its own (see KindOf).
    int16_t InstanceKind = 0;
    // Set by the ray-kernel build: the interpolated vertex normal is the face
    // normal everywhere (no vertex normals, or all three equal to it).
    bool FlatShaded = false;
    bool HasFront = false;
    int32_t SectionIndex = 0; // innermost section-plane group, -1 none
    // Own colour; w < 0 makes it replace the material's colour and texture.
    TVec3 Color{1, 1, 1, 0};
    int32_t FrontUV[3] = {-1, -1, -1};
    int32_t BackUV[3] = {-1, -1, -1};
    int32_t VertexIndex[3] = {0, 0, 0};
    int32_t GroupId = 0;
    int32_t InstanceKey = 0;
    int32_t InstanceIndex = 0;

    // What follows from the three corners (in the scene's Vertices) is
    // computed from them when asked, as the constructor always did, so the
    // values are the same to the bit; a triangle whose corners are not all in
    // Vertices has zero edges and area.
    TVec3 Edge01(const TScene& scene) const; // corner 1 - corner 0
    TVec3 Edge02(const TScene& scene) const; // corner 2 - corner 0
    TVec3 Edge12(const TScene& scene) const; // corner 2 - corner 1
    TVec3 Min(const TScene& scene) const;    // bounding box of the three corners
    TVec3 Max(const TScene& scene) const;
    float Area(const TScene& scene) const;    // half the length of Edge01 x Edge02
    float InvArea(const TScene& scene) const; // InverseArea(Area())
    // 1 / area, or 1 when area is below 1e-6
    static float InverseArea(float area) { return area >= 1e-6f ? 1.0f / area : 1.0f; }

    // A kind from a file as it is kept: kinds beyond the 16-bit range become
    // the largest kind of their sign, which is no kind the scene knows either.
    static int16_t KindOf(int32_t kind)
    {
        return int16_t(kind > 32767 ? 32767 : kind < -32768 ? -32768 : kind);
    }
};
static_assert(sizeof(TTriangle) == 128 && offsetof(TTriangle, SectionIndex) + 4 == 64 &&
                  offsetof(TTriangle, Color) == 64,
              "two cache lines; the fields a hit reads share the first");

// The owning triangle list. The triangles lie one after the other in one
// address range reserved for the largest list, so an appended triangle never
// moves the others: a TTriangle* stays valid until that triangle is removed
// or the list cleared. Memory is taken from the range as the list grows (in
// large pages where the system offers them) and given back when it is cleared.
class TTriangleList
{
  public:
    TTriangleList() = default;
    ~TTriangleList();
    TTriangleList(const TTriangleList&) = delete;
    TTriangleList& operator=(const TTriangleList&) = delete;

    int32_t Count() const { return Count_; }
    bool Empty() const { return Count_ == 0; }
    TTriangle& operator[](int32_t i) { return Items_[i]; }
    const TTriangle& operator[](int32_t i) const { return Items_[i]; }
    // The first triangle; the others follow at a stride of sizeof(TTriangle).
    TTriangle* Data() { return Items_; }
    const TTriangle* Data() const { return Items_; }
    // Checked: throws std::out_of_range "List index (i) out of bounds".
    TTriangle& At(int32_t i);
    // Appends and returns the new triangle's index (Index is not set here).
    // Throws std::bad_alloc when no memory is left for it.
    int32_t Add(const TTriangle& t);
    TTriangle& Last() { return (*this)[Count_ - 1]; }
    // Makes memory ready for n triangles in all, so that appending up to
    // there takes no more (a reader that knows the count asks first).
    void Reserve(int32_t n);
    // Keeps the first n triangles.
    void Truncate(int32_t n);
    // Removes every triangle the predicate selects, keeps the order of the
    // rest and renumbers Index. Moves triangles: pointers to them go stale.
    void RemoveIf(const std::function<bool(const TTriangle&)>& pred);
    void Clear();

    template <class F> void ForEach(F&& f)
    {
        for (int32_t i = 0; i < Count_; ++i)
            f((*this)[i]);
    }

  private:
    void Commit(size_t triangles);
    void Release();

    TTriangle* Items_ = nullptr;
    int32_t Count_ = 0;
    size_t ReservedBytes_ = 0;
    size_t CommittedBytes_ = 0;
};

// One model edge or OBJ polyline segment.
struct TEdge
{
    TVec3 PointA{};
    TVec3 PointB{};
};

// A saved view of the model; also one frame of the camera path.
struct TSkpScene
{
    std::string Name;
    TVec3 CameraOrigin{};
    TVec3 CameraDirection{}; // degrees: x pitch, y yaw, z roll
    int32_t FrameCount = 0;
    bool HoldFrame = false;
    int32_t SceneNumber = 0;
    float FOV = 0;
    bool SunOn = false;
    int32_t AutoHideLevel = 0;
    bool SectionCuts = false;
    uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    uint16_t DST = 0;
    float Zone = 0;
    float Latitude = 0, Longitude = 0;
};

void GetTriangleVertices(const TScene& scene, const TTriangle& t, TVec3& p0, TVec3& p1, TVec3& p2);
// The scene's ViewportIndexLists: its plain (kind 0) triangles grouped by
// front and back texture index.
void BuildViewportIndexLists(TScene& scene);
// The settings' SceneBounds and SceneGroundBounds (the same box reaching
// down to y = 0) from every triangle's corners of the scene. Without
// triangles the box stays empty (Min +inf, Max -inf).
void ComputeSceneBounds(TRenderSettings& settings, const TScene& scene);

} // namespace cx
