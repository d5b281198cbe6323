#include "render/Camera.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <random>

#include "render/RayKernel.h"
#include "render/SkyModel.h"
#include "render/ViewSun.h"
#include "scene/Global.h"
#include "scene/ModelReader.h"
#include "scene/Ports.h"
#include "scene/RunState.h"
#include "scene/ThreadContext.h"
#include "scene/Triangle.h"

namespace cx {

namespace {

constexpr double Pi = std::numbers::pi;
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
        f.slope = float(std::tan(double(angles.x) * Pi / 180.0));
        a.x = 0;
    }
    RotatedAxes(a, f.x, f.y, f.z);
    f.angles[0] = angles.x;
    f.angles[1] = angles.y;
    f.angles[2] = angles.z;
    f.twoPoint = twoPoint;
    f.mode = twoPoint ? 2 : 1;
}

inline TRayFrame& RayFrame(bool twoPoint)
{
    thread_local TRayFrame f;
    // by their bits: one comparison of eight bytes and one of four
    const TVec3& a = CameraDirection;
    const float key[3] = {a.x, a.y, a.z};
    if (std::memcmp(f.angles, key, sizeof key) != 0 || f.mode != (twoPoint ? 2 : 1)) [[unlikely]]
        RefreshRayFrame(f, a, twoPoint);
    return f;
}

// The direction of the perspective ray through (x, y): the same operations,
// in the same order, as the general rotation of a camera-space vector.
inline TVec3 FrameRayDirection(const TRayFrame& f, float x, float y)
{
    TVec3 d{(x * ViewWidthInv - 0.5f) * ViewAspect, -(y * ViewHeightInv - 0.5f), -FocalDistance, 0};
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

void CameraRayDirection(TVec3& d, float x, float y, bool ignoreTwoPoint)
{
    if (!(ignoreTwoPoint && TwoPointPerspective)) {
        d = FrameRayDirection(RayFrame(TwoPointPerspective), x, y);
        return;
    }
    d = TVec3{(x * ViewWidthInv - 0.5f) * ViewAspect, -(y * ViewHeightInv - 0.5f), -FocalDistance, 0};
    TVec3 angles = CameraDirection;
    if (!ignoreTwoPoint && TwoPointPerspective) {
        d.y = d.y + d.z * float(std::tan(double(angles.x) * Pi / 180.0));
        angles.x = 0;
    }
    d = Normalize(CameraToWorld(d, angles));
}

void WorldToScreen(const TVec3& p, float& x, float& y)
{
    TVec3 v = WorldToCamera(CameraOrigin - p, CameraDirection);
    v = TVec3{-v.x, -v.y, v.z, v.w};
    const float k = std::fabs(1.0f / v.z);
    x = v.x * k * ProjectionScaleX + ViewHalfWidth;
    y = -v.y * k * ProjectionScaleY + ViewHalfHeight;
}

void ComputeStereoEyes(TVec3& eye1, TVec3& angles1, TVec3& eye2, TVec3& angles2)
{
    const float h = DistanceBetweenEyes * 0.5f;
    // Before the first depth-range run (0) or when nothing was hit (-inf) the
    // eyes look parallel.
    float toe = 0;
    if (std::isfinite(FarDepth) && FarDepth > 0 && h != 0)
        toe = float(std::atan(double(h) / (double(FarDepth) * double(FarDepth))) * 180.0 / Pi);
    const TVec3 o = WorldToCamera(CameraOrigin, CameraDirection);
    TVec3 a = o, b = o;
    a.x += h;
    b.x -= h;
    eye1 = CameraToWorld(a, CameraDirection);
    eye2 = CameraToWorld(b, CameraDirection);
    angles1 = CameraDirection + TVec3{0, toe, 0, 0};
    angles2 = CameraDirection - TVec3{0, toe, 0, 0};
}

void ComputeHorizonLevel()
{
    HorizonLevel = 1.0f;
    for (int32_t r = 0; r < ViewHeight; ++r) {
        TVec3 d;
        CameraRayDirection(d, ViewHalfWidth, float(r), false);
        if (d.y < 0) break;
        HorizonLevel = -(float(r) / float(ViewHeight) * 2.0f - 1.0f);
    }
}

TGLMatrix GLTranslationMatrix(const TVec3& v)
{
    TGLMatrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    m[3] = -v.x;
    m[7] = -v.y;
    m[11] = -v.z;
    return m;
}

TGLMatrix GLLookAtMatrix(const TVec3& f)
{
    const TVec3 s = Normalize(Cross(TVec3{0, 1, 0, 0}, f));
    const TVec3 u = Cross(f, s);
    TGLMatrix m{};
    m[0] = s.x, m[1] = s.y, m[2] = s.z;
    m[4] = u.x, m[5] = u.y, m[6] = u.z;
    m[8] = f.x, m[9] = f.y, m[10] = f.z;
    m[15] = 1;
    return m;
}

TGLMatrix GLPitchShearMatrix()
{
    TGLMatrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    m[9] = float(-std::tan(double(CameraDirection.x) * Pi / 180.0));
    return m;
}

TGLMatrix GLPerspectiveMatrix(float aspect, float nearPlane, float farPlane)
{
    const float c = float(1.0 / std::tan(double(FOV) * Pi / 180.0 * 0.5));
    TGLMatrix m{};
    m[0] = c / aspect;
    m[5] = c;
    m[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
    m[11] = 2 * farPlane * nearPlane / (nearPlane - farPlane);
    m[14] = -1;
    return m;
}

TGLMatrix GLParallelMatrix(const TVec3& eye, float nearPlane, float farPlane)
{
    TGLMatrix m{};
    m[0] = ViewAspectInv;
    m[5] = 1;
    m[10] = -2 / (farPlane - nearPlane);
    m[15] = Length(SceneBounds.Center - eye) * 0.5f / FocalDistance;
    return m;
}

int32_t AddAnimFrame()
{
    if (AnimFrameCount < 0) AnimFrameCount = 0;
    if (AnimFrames.size() < size_t(AnimFrameCount) + 1) AnimFrames.resize(size_t(AnimFrameCount) + 1);
    TSkpScene& f = AnimFrames[size_t(AnimFrameCount)];
    f.CameraOrigin = CameraOrigin;
    f.CameraDirection = CameraDirection;
    f.FOV = FOV;
    f.AutoHideLevel = AutoHideLevel;
    f.SectionCuts = SectionCuts;
    f.SunOn = false;
    AnimFrameCount = AnimFrameCount + 1;
    return AnimFrameCount;
}

bool GoToAnimFrame(int32_t i)
{
    if (i < 0 || i >= AnimFrameCount || size_t(i) >= AnimFrames.size()) return false;
    const TSkpScene f = AnimFrames[size_t(i)];
    AutoHideLevel = f.AutoHideLevel;
    SectionCuts = f.SectionCuts;
    SetCamera(f.CameraOrigin, f.CameraDirection);
    FOV = f.FOV;
    ApplyFieldOfView();
    TakeSavedViewSun(f);
    return true;
}

bool SavedViewMovesSun(const TSkpScene& v)
{
    if (!v.SunOn) return false;
    return Year != v.Year || Month != v.Month || Day != v.Day || Hour != v.Hour || Minute != v.Minute ||
           Second != v.Second || PM || Zone != v.Zone || Latitude != double(v.Latitude) ||
           Longitude != double(v.Longitude);
}

void TakeSavedViewSun(const TSkpScene& v)
{
    SunChanged = false;
    // a view without the sun leaves the sky as it is
    if (!v.SunOn) return;
    SkyDirty = SavedViewMovesSun(v);
    if (!SkyDirty) return;
    Year = v.Year;
    Month = v.Month;
    Day = v.Day;
    Hour = v.Hour;
    Minute = v.Minute;
    Second = v.Second;
    Zone = v.Zone;
    Latitude = v.Latitude;
    Longitude = v.Longitude;
    PM = false;
    DirectSunAngles = false;
    ComputeSunPosition();
    UpdateSunSkyColors();
    SunChanged = true;
}

// ---------------------------------------------------------------------------
// Camera rays

bool IsSectionAncestor(const TTriangle* triangle, int32_t g)
{
    const int32_t n = int32_t(SectionPlanes.size());
    if (triangle == nullptr || g < 0 || g >= n) return false;
    if (triangle->SectionIndex < 0) return SectionPlanes[size_t(g)].IsRoot;
    // Child links point to later planes; the step count bounds a broken chain.
    for (int32_t steps = 0; g >= 0 && g < n && steps <= n; ++steps) {
        if (g == triangle->SectionIndex) return true;
        g = SectionPlanes[size_t(g)].ChildIndex;
    }
    return false;
}

namespace {

float PlaneValue(const TSectionPlanes& s, const TVec3& p)
{
    return s.Plane.x * p.x + s.Plane.y * p.y + s.Plane.z * p.z + s.Plane.w;
}

// Primary ray of pixel (x + jx, y + jy): origin and direction.
void PrimaryRay(TThreadContext& ctx, const TRayFrame& frame, int32_t x, int32_t y, float jx, float jy)
{
    if (!Stereo && !ParallelProjection) {
        ctx.RayOrigin = CameraOrigin;
        ctx.RayDir = FrameRayDirection(frame, float(x) + jx, float(y) + jy);
    } else if (!Stereo) {
        TVec3 centre = SceneBounds.Center;
        centre.w = 0;
        const float s = Length(centre - CameraOrigin) / FocalDistance;
        TVec3 o = WorldToCamera(CameraOrigin, CameraDirection);
        o.x += ((float(x) + jx) * ViewWidthInv - 0.5f) * ViewAspect * s;
        o.y += -((float(y) + jy) * ViewHeightInv - 0.5f) * s;
        ctx.RayOrigin = CameraToWorld(o, CameraDirection);
        ctx.RayDir = Normalize(CameraToWorld(TVec3{0, 0, -1, 0}, CameraDirection));
    } else {
        TVec3 eye1, angles1, eye2, angles2;
        ComputeStereoEyes(eye1, angles1, eye2, angles2);
        TVec3 eye, angles;
        float u;
        if (float(x) < float(ViewWidth) * 0.5f) {
            eye = eye1;
            angles = angles1;
            u = float(ViewWidth / 4) + float(x) + jx;
        } else {
            eye = eye2;
            angles = angles2;
            u = float(ViewWidth / 4) + (float(x) - float(ViewWidth) * 0.5f) + jx;
        }
        TVec3 d{(u * ViewWidthInvSafe - 0.5f) * ViewAspect, -((float(y) + jy) * ViewHeightInvSafe - 0.5f),
                -FocalDistance, 0};
        if (TwoPointPerspective) {
            d.y += d.z * float(std::tan(double(CameraDirection.x) * Pi / 180.0));
            angles.x = 0;
        }
        ctx.RayDir = Normalize(CameraToWorld(d, angles));
        ctx.RayOrigin = eye;
    }
}

} // namespace

bool MakeCameraRay(TThreadContext& ctx)
{
    ctx.HitTriangle = nullptr;
    ctx.HitInstance = NoRayInstance;
    if (ViewWidth <= 0) {
        ctx.HitKind = hkEscaped;
        ctx.HitDistance = std::numeric_limits<float>::infinity();
        return false;
    }
    int32_t x, y;
    TRayFrame& frame = RayFrame(TwoPointPerspective);
    PixelOfIndex(frame, ctx.PixelIndex, ViewWidth, x, y);
    const float jx = ctx.Random->NextFloat() - 0.5f;
    const float jy = ctx.Random->NextFloat() - 0.5f;
    PrimaryRay(ctx, frame, x, y, jx, jy);

    // Depth of field: the lens ray starts beside the primary ray's own origin
    // (the eye, a stereo eye or the parallel-projection origin) and aims at its
    // focus point; it is built before the x-ray passage so that the passage
    // follows the lens ray.
    if (EnableDOF) {
        const TVec3 start = ctx.RayOrigin;
        const TVec3 f = start + ctx.RayDir * FocusDistance;
        const float r1 = ctx.Random->NextFloat();
        const float radius = (1000.0f / ApertureSize) * std::sqrt(r1);
        const float r2 = ctx.Random->NextFloat();
        const float s = ViewAspect * LensSizeMult * 0.001f;
        const TVec3 a = Normalize(TVec3{0, -s * CameraForward.z, s * CameraForward.y, 0});
        const float ang = 6.2831855f * r2;
        const TVec3 o = TVec3{s * std::cos(ang), 0, 0, 0} + a * (LensSizeMult * 0.001f * std::sin(ang));
        ctx.RayOrigin = start + o * radius;
        ctx.RayDir = Normalize(f - ctx.RayOrigin);
    }

    // X-ray passage: each surface passed becomes the origin of the next trace.
    for (int32_t i = 0; i < AutoHideLevel; ++i) {
        if (!TraceRay(ctx, false)) return false;
        ctx.RayOrigin = ctx.RayOrigin + ctx.RayDir * ctx.HitDistance;
    }

    if (!TraceRay(ctx, false)) return false;

    if (SectionCuts) {
        const int32_t planes = int32_t(SectionPlanes.size());
        for (int32_t i = 0; i < planes; ++i) {
            const TSectionPlanes& sp = SectionPlanes[size_t(i)];
            const TVec3 n{sp.Plane.x, sp.Plane.y, sp.Plane.z, 0};
            if (!(IsSectionAncestor(ctx.HitTriangle, i) && Dot(ctx.RayDir, n) >= 0 &&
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
                if (!TraceRay(ctx, false)) return false;
            } while (IsSectionAncestor(ctx.HitTriangle, i) && PlaneValue(sp, ctx.HitPoint) <= 0.015625f);
        }
    }
    return true;
}

void ComputeDepthRange()
{
    static std::mutex seedLock;
    static std::mt19937 seeds{std::random_device{}()};
    uint32_t seed;
    {
        std::lock_guard<std::mutex> lock(seedLock);
        seed = std::uniform_int_distribution<uint32_t>(0, 2147483646u)(seeds);
    }
    TThreadRandom random(seed);
    TThreadContext local{};
    local.Random = &random;
    FarDepth = -std::numeric_limits<float>::infinity();
    for (int32_t y = 0; y < ViewHeight; ++y)
        for (int32_t x = 0; x < ViewWidth; ++x) {
            local.PixelIndex = y * ViewWidth + x;
            if (TraceRay(local, true)) FarDepth = std::max(FarDepth, local.HitDistance);
        }
}

} // namespace cx
