// Zoom extents: the eye is placed from the model's box in the camera's axes,
// then (refine) stepped along the view axis and sideways until the projected
// model fits the image.

#include "render/ZoomExtents.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

#include "render/Camera.h"
#include "render/Global.h"
#include "scene/Triangle.h"

namespace cx {

TZoomExtentsState ZoomExtentsState;

namespace {

constexpr uint32_t RefineMilliseconds = 8000;
// Sideways moves per centring; each converges by a large factor, so this is
// only a guard against a model that cannot be centred (eye inside it).
constexpr int MaxCentringMoves = 64;

uint32_t SystemTick()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

ZoomExtentsClock Clock = &SystemTick;

// The rotation from world to camera axes as three rows (RotateEuler with the
// negated angles, order 5, is linear), and its inverse as columns.
struct Rotation {
    TVec3 toCamera[3];  // columns: images of the world axes
    TVec3 toWorld[3];

    explicit Rotation(const TVec3& angles)
    {
        const TVec3 axes[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        const TVec3 negated{-angles.x, -angles.y, -angles.z, 0};
        for (int i = 0; i < 3; ++i) {
            toCamera[i] = axes[i];
            RotateEuler(toCamera[i], negated, 5);
            toWorld[i] = axes[i];
            RotateEuler(toWorld[i], angles, 0);
        }
    }
    static TVec3 Apply(const TVec3 (&cols)[3], const TVec3& v)
    {
        return TVec3{cols[0].x * v.x + cols[1].x * v.y + cols[2].x * v.z,
                     cols[0].y * v.x + cols[1].y * v.y + cols[2].y * v.z,
                     cols[0].z * v.x + cols[1].z * v.y + cols[2].z * v.z, 0};
    }
    TVec3 ToCamera(const TVec3& v) const { return Apply(toCamera, v); }
    TVec3 ToWorld(const TVec3& v) const { return Apply(toWorld, v); }
};

// Centre the camera-aligned box turns about: the scene's centre, or when the
// bounds were not computed, the origin (any fixed point serves).
TVec3 TurnCentre()
{
    const TVec3& c = SceneBounds.Center;
    if (std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z))
        return TVec3{c.x, c.y, c.z, 0};
    return TVec3{};
}

bool PastDeadline(uint32_t start)
{
    return static_cast<uint32_t>(Clock() - start) >= RefineMilliseconds;
}

class Zoom {
public:
    Zoom() : rot_(CameraDirection), centre_(TurnCentre()) {}

    // Projects every corner: the projected rectangle, the camera-aligned box
    // and the centring offsets. A corner at or behind the eye makes the
    // rectangle unbounded, so that no step moves closer.
    void Measure()
    {
        TZoomExtentsState& z = ZoomExtentsState;
        constexpr float inf = std::numeric_limits<float>::infinity();
        z.MinX = z.MinY = inf;
        z.MaxX = z.MaxY = -inf;
        z.AlignedBox = TBoundingBox{};
        const TVec3 eye = rot_.ToCamera(CameraOrigin);
        const TVec3 shift = centre_ - rot_.ToCamera(centre_);
        behind_ = false;
        const int32_t n = Triangles.Count();
        for (int32_t i = 0; i < n; ++i) {
            const TTriangle& t = Triangles[i];
            for (int k = 0; k < 3; ++k) {
                const TVec3 a = rot_.ToCamera(Vertices[std::size_t(t.VertexIndex[k])]);
                // as WorldToScreen: c = R^-1 (eye - p)
                const float cx = eye.x - a.x, cy = eye.y - a.y, cz = eye.z - a.z;
                if (!(cz > 0))
                    behind_ = true;
                const float s = std::fabs(1.0f / cz);
                const float x = -cx * s * ProjectionScaleX + ViewHalfWidth;
                const float y = cy * s * ProjectionScaleY + ViewHalfHeight;
                z.MinX = std::min(z.MinX, x);
                z.MaxX = std::max(z.MaxX, x);
                z.MinY = std::min(z.MinY, y);
                z.MaxY = std::max(z.MaxY, y);
                ExtendBox(z.AlignedBox, a + shift);
            }
        }
        UpdateBoxMetrics(z.AlignedBox);
        z.Step = z.AlignedBox.Diagonal / 100;
        if (behind_) {
            z.Width = z.Height = inf;
            z.OffsetX = z.OffsetY = 0;
            return;
        }
        z.Width = z.MaxX - z.MinX;
        z.Height = z.MaxY - z.MinY;
        z.OffsetX = (float(ViewWidth) - z.Width) * 0.5f - z.MinX;
        z.OffsetY = (float(ViewHeight) - z.Height) * 0.5f - z.MinY;
    }

    bool BoxIsFinite() const
    {
        const TBoundingBox& b = ZoomExtentsState.AlignedBox;
        return std::isfinite(b.Min.x) && std::isfinite(b.Max.x) && std::isfinite(b.Min.y) &&
               std::isfinite(b.Max.y) && std::isfinite(b.Min.z) && std::isfinite(b.Max.z);
    }

    // The eye in front of the box, far enough that the box's front face fits
    // the view in both directions.
    void Place()
    {
        const TBoundingBox& box = ZoomExtentsState.AlignedBox;
        double tanV = std::tan(double(FOV) * std::numbers::pi / 180.0 * 0.5);
        if (!(tanV > 1e-6) || !std::isfinite(tanV))
            tanV = std::tan(35.0 * std::numbers::pi / 180.0 * 0.5);
        const double aspect = ViewWidth > 0 && ViewHeight > 0 ? double(ViewWidth) / double(ViewHeight) : 1.0;
        const double tanH = tanV * aspect;
        double dist = std::max(double(box.HalfSize.x) / tanH, double(box.HalfSize.y) / tanV) + box.HalfSize.z;
        // a single point (or a degenerate box): stand off a little
        if (!(dist > 0))
            dist = 1;
        const TVec3 centreWorld = centre_ + rot_.ToWorld(box.Center - centre_);
        const TVec3 e = rot_.ToWorld(TVec3{0, 0, float(dist), 0});
        SetOrigin(centreWorld + e);
    }

    // Moves along the view axis: positive is closer.
    void MoveCloser(float amount)
    {
        const TVec3 back = rot_.ToWorld(TVec3{0, 0, 1, 0});
        SetOrigin(CameraOrigin - back * amount);
        Measure();
    }

    // Shifts the eye sideways until the rectangle is centred within a pixel.
    // A move that does not bring the rectangle nearer the centre (strong
    // perspective close to the model) is taken back and tried at half length.
    void Centre(uint32_t start)
    {
        TZoomExtentsState& z = ZoomExtentsState;
        float damping = 1;
        for (int i = 0; i < MaxCentringMoves && (std::fabs(z.OffsetX) > 1 || std::fabs(z.OffsetY) > 1); ++i) {
            if (PastDeadline(start) || behind_ || ProjectionScaleY <= 0)
                return;
            // model units per pixel at the depth of the box's centre
            const TVec3 eye = rot_.ToCamera(CameraOrigin);
            const TVec3 mid = rot_.ToCamera(centre_ + rot_.ToWorld(z.AlignedBox.Center - centre_));
            const float depth = eye.z - mid.z;
            if (!(depth > 0))
                return;
            const float scale = depth / ProjectionScaleY * damping;
            TVec3 o = eye;
            o.x -= z.OffsetX * scale;
            o.y += z.OffsetY * scale;
            if (!std::isfinite(o.x) || !std::isfinite(o.y))
                return;
            const float before = std::max(std::fabs(z.OffsetX), std::fabs(z.OffsetY));
            const TVec3 old = CameraOrigin;
            SetOrigin(rot_.ToWorld(o));
            Measure();
            if (behind_ || !(std::max(std::fabs(z.OffsetX), std::fabs(z.OffsetY)) < before)) {
                SetOrigin(old);
                Measure();
                damping *= 0.5f;
            }
        }
    }

    // The eye at depth t along the view axis (camera coordinates), centred.
    void SetDepth(float t, uint32_t start)
    {
        TVec3 eye = rot_.ToCamera(CameraOrigin);
        eye.z = t;
        SetOrigin(rot_.ToWorld(eye));
        Measure();
        Centre(start);
    }
    float Depth() const { return rot_.ToCamera(CameraOrigin).z; }

private:
    static void SetOrigin(const TVec3& p)
    {
        const float w = CameraOrigin.w;
        CameraOrigin = TVec3{p.x, p.y, p.z, w};
    }

    Rotation rot_;
    TVec3 centre_;
    bool behind_ = false;
};

}  // namespace

void SetZoomExtentsClock(ZoomExtentsClock clock) { Clock = clock ? clock : &SystemTick; }

void ZoomExtents(bool refine)
{
    if (Triangles.Empty())
        return;
    const TVec3 before = CameraOrigin;
    const uint32_t start = Clock();
    Zoom zoom;
    zoom.Measure();
    if (!zoom.BoxIsFinite())
        return;
    zoom.Place();
    if (!std::isfinite(CameraOrigin.x) || !std::isfinite(CameraOrigin.y) || !std::isfinite(CameraOrigin.z)) {
        CameraOrigin = before;
        return;
    }
    if (!refine || ViewWidth <= 0 || ViewHeight <= 0)
        return;

    TZoomExtentsState& z = ZoomExtentsState;
    zoom.Measure();
    const float vw = float(ViewWidth), vh = float(ViewHeight);
    // The fit is monotonic in the distance: closer while both dimensions have
    // room, farther while either overflows (the same rule in landscape and
    // portrait views). The eye settles with one dimension within 4 pixels of
    // the image, the other inside it, centred: found by stepping closer with
    // growing steps, then halving the interval, each try centred first.
    auto direction = [&] {
        if (z.Width <= vw - 4 && z.Height <= vh - 4)
            return 1;
        if (z.Width >= vw + 4 || z.Height >= vh + 4)
            return -1;
        return 0;
    };
    float far = zoom.Depth();
    zoom.SetDepth(far, start);
    int dir = direction();
    if (dir == 0)
        return;
    float step = std::max(z.Step, z.AlignedBox.Diagonal * 1e-3f);
    float near = far;
    if (dir < 0) {
        // overflowing already: out until it fits
        for (int i = 0; i < 64 && dir < 0 && !PastDeadline(start); ++i) {
            near = far;
            far += step;
            step *= 2;
            zoom.SetDepth(far, start);
            dir = direction();
        }
        if (dir == 0 || dir < 0)
            return;
    } else {
        for (int i = 0; i < 64 && dir > 0 && !PastDeadline(start); ++i) {
            far = near;
            near -= step;
            step *= 2;
            zoom.SetDepth(near, start);
            dir = direction();
        }
        if (dir == 0)
            return;
    }
    for (int i = 0; i < 64 && !PastDeadline(start); ++i) {
        const float mid = near + (far - near) * 0.5f;
        if (mid == near || mid == far)
            break;
        zoom.SetDepth(mid, start);
        dir = direction();
        if (dir == 0)
            return;
        (dir > 0 ? far : near) = mid;
    }
    // no depth inside the band (or out of time): the last one that fits
    zoom.SetDepth(far, start);
}

}  // namespace cx
