/*
 * Builds triangles on the scene's vertex indices and works out their edges, box and area on demand
 * from the scene's Vertices, with a check that each corner index is in range. TTriangleList
 * reserves one large address range with mmap and makes it writable in 2 MiB steps as triangles are
 * appended, so triangles never move when the list grows. The scene operations group plain
 * triangles by texture pair for the viewport and compute the scene's bounding boxes.
 */
#include "scene/Triangle.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "scene/Global.h"
#include "scene/LargeArrays.h"
#include "scene/Material.h"
#include "scene/Scene.h"

namespace cx {

namespace {

// Shared by the constructor and At; for example, an index of -1 gives "List index (-1) out of
// bounds".
[[noreturn]] void ListIndexError(int64_t i)
{
    throw std::out_of_range("List index (" + std::to_string(i) + ") out of bounds");
}

} // namespace

// ---- TTriangle ---------------------------------------------------------------

TTriangle::TTriangle(const TScene& scene, int32_t a, int32_t b, int32_t c, TMaterial* front)
{
    // Held as 64-bit so that comparing an int32 index with the vertex count cannot truncate the
    // count.
    const int64_t n = int64_t(scene.Vertices.size());
    for (int32_t i : {a, b, c})
        if (i < 0 || i >= n) ListIndexError(i);
    FrontMaterial = front;
    BackMaterial = scene.DefaultBackMaterial;
    Light = nullptr;
    HasFront = front != nullptr;
    // A w of 0 leaves the material's colour and texture in use; only a negative w replaces them.
    Color = TVec3{1, 1, 1, 0};
    InstanceKind = 0;

    VertexIndex[0] = a;
    VertexIndex[1] = b;
    VertexIndex[2] = c;
    // Edge01 and Edge02 check the corners again; these checks pass because the indices were
    // checked above.
    Normal = Normalize(Cross(Edge01(scene), Edge02(scene)));

    // -1 marks the absence of a texture coordinate or a vertex normal for that corner.
    for (int i = 0; i < 3; ++i)
        FrontUV[i] = BackUV[i] = NormalIndex[i] = -1;
}

namespace {

// The three corners, or false when one is not in Vertices.
inline bool Corners(const TVec3Array& vertices, const TTriangle& t, const TVec3*& p0, const TVec3*& p1,
                    const TVec3*& p2)
{
    const size_t n = vertices.size();
    const int32_t* v = t.VertexIndex;
    if (v[0] < 0 || v[1] < 0 || v[2] < 0 || size_t(v[0]) >= n || size_t(v[1]) >= n || size_t(v[2]) >= n)
        return false;
    p0 = &vertices[size_t(v[0])];
    p1 = &vertices[size_t(v[1])];
    p2 = &vertices[size_t(v[2])];
    return true;
}

inline TVec3 Difference(const TVec3& to, const TVec3& from)
{
    return Vec3(to.x - from.x, to.y - from.y, to.z - from.z);
}

} // namespace

TVec3 TTriangle::Edge01(const TScene& scene) const
{
    const TVec3 *p0, *p1, *p2;
    // A triangle with a corner outside Vertices gets a zero edge instead of a read out of range.
    return Corners(scene.Vertices, *this, p0, p1, p2) ? Difference(*p1, *p0) : TVec3{};
}

TVec3 TTriangle::Edge02(const TScene& scene) const
{
    const TVec3 *p0, *p1, *p2;
    return Corners(scene.Vertices, *this, p0, p1, p2) ? Difference(*p2, *p0) : TVec3{};
}

TVec3 TTriangle::Edge12(const TScene& scene) const
{
    const TVec3 *p0, *p1, *p2;
    return Corners(scene.Vertices, *this, p0, p1, p2) ? Difference(*p2, *p1) : TVec3{};
}

namespace {

TMinMaxBox BoxOf(const TVec3Array& vertices, const TTriangle& t)
{
    const TVec3 *p0, *p1, *p2;
    TMinMaxBox box;
    // With a bad corner, the box is returned as default constructed.
    if (Corners(vertices, t, p0, p1, p2))
        for (const TVec3* p : {p0, p1, p2})
            ExtendBox(box, *p);
    return box;
}

} // namespace

TVec3 TTriangle::Min(const TScene& scene) const
{
    return BoxOf(scene.Vertices, *this).Min;
}

TVec3 TTriangle::Max(const TScene& scene) const
{
    return BoxOf(scene.Vertices, *this).Max;
}

float TTriangle::Area(const TScene& scene) const
{
    const TVec3 *p0, *p1, *p2;
    if (!Corners(scene.Vertices, *this, p0, p1, p2)) return 0.0f;
    // For example, the corners (0,0,0), (1,0,0) and (0,1,0) give a cross product of (0,0,1), of
    // length 1, so the area is 0.5 and InvArea is 2.
    return Length(Cross(Difference(*p1, *p0), Difference(*p2, *p0))) / 2.0f;
}

float TTriangle::InvArea(const TScene& scene) const
{
    // For an area below 1e-6 this gives 1 instead of a huge or infinite value.
    return InverseArea(Area(scene));
}

// ---- TTriangleList -----------------------------------------------------------

namespace {

static_assert(std::is_trivially_copyable_v<TTriangle> && std::is_trivially_destructible_v<TTriangle>,
              "triangles are moved as bytes and dropped without destructors");

// The largest list: as many triangles as an index can count.
constexpr size_t MaxListBytes = size_t(std::numeric_limits<int32_t>::max()) * sizeof(TTriangle);
// Memory is made ready in steps of large pages.
constexpr size_t CommitStep = size_t(2) << 20;

size_t RoundUp(size_t n, size_t step)
{
    // For example, 3 MiB with a 2 MiB step rounds up to 4 MiB.
    return (n + step - 1) / step * step;
}

} // namespace

TTriangleList::~TTriangleList()
{
    Release();
}

TTriangle& TTriangleList::At(int32_t i)
{
    if (i < 0 || i >= Count_) ListIndexError(i);
    return (*this)[i];
}

void TTriangleList::Release()
{
    // Unmapping the whole reserved range also frees every committed page in it.
    if (Items_) ::munmap(Items_, ReservedBytes_);
    Items_ = nullptr;
    ReservedBytes_ = CommittedBytes_ = 0;
    Count_ = 0;
}

void TTriangleList::Commit(size_t triangles)
{
    const size_t bytes = triangles * sizeof(TTriangle);
    if (bytes <= CommittedBytes_) return;
    if (!Items_) {
        // Address space only: nothing is backed until it is made writable.
        // Where the whole range cannot be had, the largest that can.
        for (size_t want = RoundUp(MaxListBytes, CommitStep); want >= CommitStep; want /= 2) {
            void* p = ::mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p != MAP_FAILED) {
                Items_ = static_cast<TTriangle*>(p);
                ReservedBytes_ = want;
                break;
            }
        }
        if (!Items_) throw std::bad_alloc();
    }
    // grow by an eighth at least, so that a long list takes few steps
    size_t target =
        std::max(RoundUp(bytes, CommitStep),
                 std::min(ReservedBytes_, RoundUp(CommittedBytes_ + CommittedBytes_ / 8, CommitStep)));
    if (target > ReservedBytes_) target = ReservedBytes_;
    // A fallback reservation smaller than the full range can run out here, even though Count_ is
    // below INT32_MAX.
    if (bytes > target) throw std::bad_alloc();
    char* from = reinterpret_cast<char*>(Items_) + CommittedBytes_;
    const size_t length = target - CommittedBytes_;
    // The pages become usable; with MAP_NORESERVE they get memory only when first touched.
    if (::mprotect(from, length, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    // Large pages: a thousandth of the page faults for a large model. Only
    // advice; without it the range works the same.
    AdviseLargePages(from, length);
    CommittedBytes_ = target;
}

int32_t TTriangleList::Add(const TTriangle& t)
{
    // Checked before Count_ + 1 is formed, so the count cannot overflow.
    if (Count_ == std::numeric_limits<int32_t>::max()) throw std::length_error("Too many triangles");
    Commit(size_t(Count_) + 1);
    // A byte copy into fresh memory, which the static_assert on TTriangle allows.
    std::memcpy(static_cast<void*>(&Items_[Count_]), &t, sizeof(TTriangle));
    // Returns the old count, which is the new triangle's position.
    return Count_++;
}

void TTriangleList::Reserve(int32_t n)
{
    // Only makes memory ready; Count_ is unchanged, and an n no larger than Count_ does nothing.
    if (n > Count_) Commit(size_t(n));
}

void TTriangleList::Truncate(int32_t n)
{
    if (n < 0) n = 0;
    if (n >= Count_) return;
    Count_ = n;
    // Hand back the memory of a large cut; the range stays ready for use.
    const size_t keep = RoundUp(size_t(n) * sizeof(TTriangle), CommitStep);
    // Pages are given back only when at least 8 MiB lies beyond what is kept. For example, with 20
    // MiB committed and a 1 MiB cut, 2 + 8 <= 20, so the last 18 MiB are passed on;
    // CommittedBytes_ is left unchanged.
    if (keep + 4 * CommitStep <= CommittedBytes_)
        ReleasePages(reinterpret_cast<char*>(Items_) + keep, CommittedBytes_ - keep);
}

void TTriangleList::RemoveIf(const std::function<bool(const TTriangle&)>& pred)
{
    int32_t keep = 0;
    for (int32_t i = 0; i < Count_; ++i) {
        TTriangle& t = (*this)[i];
        if (pred(t)) continue;
        // A stable compaction: keep <= i, so a triangle is only copied to an earlier slot, one
        // that has already been read.
        if (keep != i) (*this)[keep] = t;
        (*this)[keep].Index = keep;
        ++keep;
    }
    Truncate(keep);
}

void TTriangleList::Clear()
{
    // Drops the reservation too; the next Add or Reserve maps a new range.
    Release();
}

// ---- scene operations ----------------------------------------------------------

void GetTriangleVertices(const TScene& scene, const TTriangle& t, TVec3& p0, TVec3& p1, TVec3& p2)
{
    // Unlike Corners, there is no index check here.
    p0 = scene.Vertices[std::size_t(t.VertexIndex[0])];
    p1 = scene.Vertices[std::size_t(t.VertexIndex[1])];
    p2 = scene.Vertices[std::size_t(t.VertexIndex[2])];
}

void BuildViewportIndexLists(TScene& scene)
{
    auto& lists = scene.ViewportIndexLists;
    lists.clear();
    // A side without a material counts as texture index -1.
    auto texIndex = [](const TMaterial* m) { return m ? m->TextureIndex : -1; };
    // Each list holds one (front, back) texture pair, so the first matching
    // list is the one with that key.
    std::map<std::pair<int32_t, int32_t>, std::size_t> listOf;
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        const TTriangle& t = scene.Triangles[i];
        if (t.InstanceKind != 0) continue;
        const auto key = std::make_pair(texIndex(t.FrontMaterial), texIndex(t.BackMaterial));
        const auto it = listOf.find(key);
        if (it != listOf.end()) {
            // The lists appear in the order each key is first met, and the indices within a list
            // are ascending.
            lists[it->second].push_back(i);
        } else {
            listOf.emplace(key, lists.size());
            lists.push_back({i});
        }
    }
}

void ComputeSceneBounds(TRenderSettings& settings, const TScene& scene)
{
    TMinMaxBox box;
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        const TTriangle& t = scene.Triangles[i];
        for (int k = 0; k < 3; ++k)
            ExtendBox(box, scene.Vertices[std::size_t(t.VertexIndex[k])]);
    }
    settings.SceneBounds = TBoundingBox{};
    settings.SceneBounds.Min = box.Min;
    settings.SceneBounds.Max = box.Max;
    UpdateBoxMetrics(settings.SceneBounds);
    settings.SceneGroundBounds = settings.SceneBounds;
    // Min.y is set to 0 whether the model lies above or below the ground plane.
    settings.SceneGroundBounds.Min.y = 0;
    UpdateBoxMetrics(settings.SceneGroundBounds);
}

} // namespace cx
