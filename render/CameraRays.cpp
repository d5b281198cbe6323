// The camera rays of a pass: the ray of a pixel sample for every projection
// (perspective, two-point, parallel, stereo), with depth of field, the x-ray
// passage and section cuts, all from the camera of the pass's value.
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "render/Camera.h"
#include "render/PassInputs.h"
#include "render/RayKernel.h"
#include "render/ThreadContext.h"
#include "scene/Scene.h"

namespace cx {

namespace {

constexpr int32_t MaxSectionSteps = 4096;

// What every perspective camera ray of a view shares: the world images of
// the camera axes and, for two-point perspective, the slope that keeps
// verticals. Each thread keeps the frame of the last view angles and switch
// it saw, so the program or a test may change them between any two rays and
// no thread waits for another.
struct TRayFrame
{
    float angles[3] = {0, 0, 0}; // the key, by its bits
    uint8_t mode = 0;            // of the key: 0 none yet, 1 plain, 2 two-point
    bool twoPoint = false;
    TVec3 x, y, z;
    float slope = 0;
    // column and row of a pixel index without a division: the quotient of
    // q < 2^32 by w is the high half of q * (floor((2^64 - 1) / w) + 1)
    int32_t width = 0;
    uint64_t widthMagic = 0;
};

[[gnu::noinline]] void RefreshRayFrame(TRayFrame& f, const TVec3& angles, bool twoPoint)
{
    TVec3 a = angles;
    f.slope = 0;
    if (twoPoint) {
        f.slope = float(std::tan(double(angles.x) * std::numbers::pi / 180.0));
        a.x = 0;
    }
    RotatedAxes(a, f.x, f.y, f.z);
    f.angles[0] = angles.x;
    f.angles[1] = angles.y;
    f.angles[2] = angles.z;
    f.twoPoint = twoPoint;
    f.mode = twoPoint ? 2 : 1;
}

inline TRayFrame& RayFrame(const TCameraState& camera, bool twoPoint)
{
    thread_local TRayFrame f;
    // by their bits: one comparison of eight bytes and one of four
    const TVec3& a = camera.CameraDirection;
    const float key[3] = {a.x, a.y, a.z};
    if (std::memcmp(f.angles, key, sizeof key) != 0 || f.mode != (twoPoint ? 2 : 1)) [[unlikely]]
        RefreshRayFrame(f, a, twoPoint);
    return f;
}

// The direction of the perspective ray through (x, y): the same operations,
// in the same order, as the general rotation of a camera-space vector.
inline TVec3 FrameRayDirection(const TCameraState& c, const TRayFrame& f, float x, float y)
{
    TVec3 d{(x * c.ViewWidthInv - 0.5f) * c.ViewAspect, -(y * c.ViewHeightInv - 0.5f), -c.FocalDistance, 0};
    if (f.twoPoint) d.y = d.y + d.z * f.slope;
    TVec3 r = f.x * d.x + f.y * d.y + f.z * d.z;
    r.w = 0;
    return Normalize(r);
}

// Column and row of pixel index p of a view width w > 0.
inline void PixelOfIndex(TRayFrame& f, int32_t p, int32_t w, int32_t& x, int32_t& y)
{
    if (p < 0 || w <= 1) [[unlikely]] {
        x = p % w;
        y = p / w;
        return;
    }
    if (f.width != w) [[unlikely]] {
        f.width = w;
        f.widthMagic = UINT64_MAX / uint64_t(w) + 1;
    }
    y = int32_t((unsigned __int128)f.widthMagic * uint32_t(p) >> 64);
    x = p - y * w;
}

} // namespace

void CameraRayDirection(const TCameraState& c, TVec3& d, float x, float y, bool ignoreTwoPoint)
{
    if (!(ignoreTwoPoint && c.TwoPointPerspective)) {
        d = FrameRayDirection(c, RayFrame(c, c.TwoPointPerspective), x, y);
        return;
    }
    d = TVec3{(x * c.ViewWidthInv - 0.5f) * c.ViewAspect, -(y * c.ViewHeightInv - 0.5f), -c.FocalDistance, 0};
    TVec3 angles = c.CameraDirection;
    if (!ignoreTwoPoint && c.TwoPointPerspective) {
        d.y = d.y + d.z * float(std::tan(double(angles.x) * std::numbers::pi / 180.0));
        angles.x = 0;
    }
    d = Normalize(CameraToWorld(d, angles));
}

void ComputeStereoEyes(const TCameraState& c, TVec3& eye1, TVec3& angles1, TVec3& eye2, TVec3& angles2)
{
    const float h = c.DistanceBetweenEyes * 0.5f;
    // Before the first depth-range run (0) or when nothing was hit (-inf) the
    // eyes look parallel.
    const float far = c.FarDepth;
    float toe = 0;
    if (std::isfinite(far) && far > 0 && h != 0)
        toe = float(std::atan(double(h) / (double(far) * double(far))) * 180.0 / std::numbers::pi);
    const TVec3 o = WorldToCamera(c.CameraOrigin, c.CameraDirection);
    TVec3 a = o, b = o;
    a.x += h;
    b.x -= h;
    eye1 = CameraToWorld(a, c.CameraDirection);
    eye2 = CameraToWorld(b, c.CameraDirection);
    angles1 = c.CameraDirection + TVec3{0, toe, 0, 0};
    angles2 = c.CameraDirection - TVec3{0, toe, 0, 0};
}

bool IsSectionAncestor(const std::vector<TSectionPlanes>& planes, const TTriangle* triangle, int32_t g)
{
    const int32_t n = int32_t(planes.size());
    if (triangle == nullptr || g < 0 || g >= n) return false;
    if (triangle->SectionIndex < 0) return planes[size_t(g)].IsRoot;
    // Child links point to later planes; the step count bounds a broken chain.
    for (int32_t steps = 0; g >= 0 && g < n && steps <= n; ++steps) {
        if (g == triangle->SectionIndex) return true;
        g = planes[size_t(g)].ChildIndex;
    }
    return false;
}

namespace {

float PlaneValue(const TSectionPlanes& s, const TVec3& p)
{
    return s.Plane.x * p.x + s.Plane.y * p.y + s.Plane.z * p.z + s.Plane.w;
}

// Primary ray of pixel (x + jx, y + jy): origin and direction.
void PrimaryRay(const TPassInputs& in, TThreadContext& ctx, const TRayFrame& frame, int32_t x, int32_t y,
                float jx, float jy)
{
    const TCameraState& c = in.Camera;
    const bool stereo = in.Settings.Stereo;
    if (!stereo && !c.ParallelProjection) {
        ctx.RayOrigin = c.CameraOrigin;
        ctx.RayDir = FrameRayDirection(c, frame, float(x) + jx, float(y) + jy);
    } else if (!stereo) {
        TVec3 centre = in.Settings.SceneBounds.Center;
        centre.w = 0;
        const float s = Length(centre - c.CameraOrigin) / c.FocalDistance;
        TVec3 o = WorldToCamera(c.CameraOrigin, c.CameraDirection);
        o.x += ((float(x) + jx) * c.ViewWidthInv - 0.5f) * c.ViewAspect * s;
        o.y += -((float(y) + jy) * c.ViewHeightInv - 0.5f) * s;
        ctx.RayOrigin = CameraToWorld(o, c.CameraDirection);
        ctx.RayDir = Normalize(CameraToWorld(TVec3{0, 0, -1, 0}, c.CameraDirection));
    } else {
        TVec3 eye1, angles1, eye2, angles2;
        ComputeStereoEyes(c, eye1, angles1, eye2, angles2);
        TVec3 eye, angles;
        float u;
        if (float(x) < float(c.ViewWidth) * 0.5f) {
            eye = eye1;
            angles = angles1;
            u = float(c.ViewWidth / 4) + float(x) + jx;
        } else {
            eye = eye2;
            angles = angles2;
            u = float(c.ViewWidth / 4) + (float(x) - float(c.ViewWidth) * 0.5f) + jx;
        }
        TVec3 d{(u * c.ViewWidthInvSafe - 0.5f) * c.ViewAspect,
                -((float(y) + jy) * c.ViewHeightInvSafe - 0.5f), -c.FocalDistance, 0};
        if (c.TwoPointPerspective) {
            d.y += d.z * float(std::tan(double(c.CameraDirection.x) * std::numbers::pi / 180.0));
            angles.x = 0;
        }
        ctx.RayDir = Normalize(CameraToWorld(d, angles));
        ctx.RayOrigin = eye;
    }
}

} // namespace

bool MakeCameraRay(const TPassInputs& in, TThreadContext& ctx)
{
    const TCameraState& c = in.Camera;
    ctx.HitTriangle = nullptr;
    ctx.HitInstance = NoRayInstance;
    if (c.ViewWidth <= 0) {
        ctx.HitKind = hkEscaped;
        ctx.HitDistance = std::numeric_limits<float>::infinity();
        return false;
    }
    int32_t x, y;
    TRayFrame& frame = RayFrame(c, c.TwoPointPerspective);
    PixelOfIndex(frame, ctx.PixelIndex, c.ViewWidth, x, y);
    const float jx = ctx.Random->NextFloat() - 0.5f;
    const float jy = ctx.Random->NextFloat() - 0.5f;
    PrimaryRay(in, ctx, frame, x, y, jx, jy);

    // Depth of field: the lens ray starts beside the primary ray's own origin
    // (the eye, a stereo eye or the parallel-projection origin) and aims at its
    // focus point; it is built before the x-ray passage so that the passage
    // follows the lens ray.
    if (c.EnableDOF) {
        const TVec3 start = ctx.RayOrigin;
        const TVec3 f = start + ctx.RayDir * c.FocusDistance;
        const float r1 = ctx.Random->NextFloat();
        const float radius = (1000.0f / c.ApertureSize) * std::sqrt(r1);
        const float r2 = ctx.Random->NextFloat();
        const float s = c.ViewAspect * c.LensSizeMult * 0.001f;
        const TVec3 a = Normalize(TVec3{0, -s * c.CameraForward.z, s * c.CameraForward.y, 0});
        const float ang = 6.2831855f * r2;
        const TVec3 o = TVec3{s * std::cos(ang), 0, 0, 0} + a * (c.LensSizeMult * 0.001f * std::sin(ang));
        ctx.RayOrigin = start + o * radius;
        ctx.RayDir = Normalize(f - ctx.RayOrigin);
    }

    // X-ray passage: each surface passed becomes the origin of the next trace.
    for (int32_t i = 0; i < in.Settings.AutoHideLevel; ++i) {
        if (!TraceRay(in, ctx, false)) return false;
        ctx.RayOrigin = ctx.RayOrigin + ctx.RayDir * ctx.HitDistance;
    }

    if (!TraceRay(in, ctx, false)) return false;

    if (c.SectionCuts) {
        const std::vector<TSectionPlanes>& sections = in.Scene->SectionPlanes;
        const int32_t planes = int32_t(sections.size());
        for (int32_t i = 0; i < planes; ++i) {
            const TSectionPlanes& sp = sections[size_t(i)];
            const TVec3 n{sp.Plane.x, sp.Plane.y, sp.Plane.z, 0};
            if (!(IsSectionAncestor(sections, ctx.HitTriangle, i) && Dot(ctx.RayDir, n) >= 0 &&
                  PlaneValue(sp, ctx.HitPoint) <= 0.015625f))
                continue;
            // Far from the origin the step can fall below the float resolution
            // between coincident faces: a bounded number of steps, then a miss.
            int32_t steps = 0;
            do {
                if (++steps > MaxSectionSteps) {
                    ctx.HitTriangle = nullptr;
                    ctx.HitKind = hkEscaped;
                    return false;
                }
                ctx.RayOrigin = ctx.RayOrigin + ctx.RayDir * ctx.HitDistance + ctx.RayDir * 0.001f;
                if (!TraceRay(in, ctx, false)) return false;
            } while (IsSectionAncestor(sections, ctx.HitTriangle, i) &&
                     PlaneValue(sp, ctx.HitPoint) <= 0.015625f);
        }
    }
    return true;
}

} // namespace cx
