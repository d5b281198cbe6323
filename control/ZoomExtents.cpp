// Zoom extents: the eye is placed from the model's box in the camera's axes,
// then (refine) stepped along the view axis and sideways until the projected
// model fits the image.

#include "control/ZoomExtents.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

#include "control/CameraView.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Scene.h"

namespace cx {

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

ZoomExtentsClock RefineClock = &SystemTick;

// The rotation from world to camera axes as three rows (RotateEuler with the
// negated angles, order 5, is linear), and its inverse as columns.
struct Rotation
{
    TVec3 toCamera[3]; // columns: images of the world axes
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
TVec3 TurnCentre(const TDocument& doc)
{
    const TVec3& c = doc.Settings.SceneBounds.Center;
    if (std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) return TVec3{c.x, c.y, c.z, 0};
    return TVec3{};
}

bool PastDeadline(uint32_t start)
{
    return static_cast<uint32_t>(RefineClock() - start) >= RefineMilliseconds;
}

class Zoom
{
  public:
    Zoom(TDocument& doc, const TScene& scene)
        : doc_(doc), scene_(scene), rot_(doc.Camera.CameraDirection), centre_(TurnCentre(doc))
    {
    }

    // Projects every corner: the projected rectangle, the camera-aligned box
    // and the centring offsets. A corner at or behind the eye makes the
    // rectangle unbounded, so that no step moves closer.
    void Measure()
    {
        TZoomExtentsState& z = state_;
        ++z.Measurements;
        constexpr float inf = std::numeric_limits<float>::infinity();
        const TVec3 eye = rot_.ToCamera(doc_.Camera.CameraOrigin);
        const TVec3 shift = centre_ - rot_.ToCamera(centre_);
        const int32_t n = scene_.Triangles.Count();
        // large models are measured in slices on several threads: the
        // refining form measures after every step
        const int32_t slices =
            n < 65536 ? 1 : int32_t(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 16u));
        std::vector<Partial> parts{std::size_t(slices)};
        auto work = [&](int32_t s) {
            const int32_t from = int32_t(int64_t(n) * s / slices),
                          to = int32_t(int64_t(n) * (s + 1) / slices);
            MeasureSlice(from, to, eye, shift, parts[std::size_t(s)]);
        };
        if (slices == 1) {
            work(0);
        } else {
            std::vector<std::thread> threads;
            threads.reserve(std::size_t(slices - 1));
            int32_t s = 1;
            try {
                for (; s < slices; ++s)
                    threads.emplace_back(work, s);
            } catch (const std::system_error&) {
                // no thread to be had: the rest here
                for (; s < slices; ++s)
                    work(s);
            }
            work(0);
            for (std::thread& t : threads)
                t.join();
        }
        z.MinX = z.MinY = inf;
        z.MaxX = z.MaxY = -inf;
        z.AlignedBox = TBoundingBox{};
        behind_ = false;
        for (const Partial& p : parts) {
            z.MinX = std::min(z.MinX, p.minX);
            z.MaxX = std::max(z.MaxX, p.maxX);
            z.MinY = std::min(z.MinY, p.minY);
            z.MaxY = std::max(z.MaxY, p.maxY);
            if (p.any) {
                ExtendBox(z.AlignedBox, p.box.Min);
                ExtendBox(z.AlignedBox, p.box.Max);
            }
            behind_ = behind_ || p.behind;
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
        z.OffsetX = (float(doc_.Camera.ViewWidth) - z.Width) * 0.5f - z.MinX;
        z.OffsetY = (float(doc_.Camera.ViewHeight) - z.Height) * 0.5f - z.MinY;
    }

    struct Partial
    {
        float minX = std::numeric_limits<float>::infinity(), maxX = -std::numeric_limits<float>::infinity();
        float minY = std::numeric_limits<float>::infinity(), maxY = -std::numeric_limits<float>::infinity();
        TMinMaxBox box;
        bool any = false;
        bool behind = false;
    };

    void MeasureSlice(int32_t from, int32_t to, const TVec3& eye, const TVec3& shift, Partial& p) const
    {
        for (int32_t i = from; i < to; ++i) {
            const TTriangle& t = scene_.Triangles[i];
            for (int k = 0; k < 3; ++k) {
                const TVec3 a = rot_.ToCamera(scene_.Vertices[std::size_t(t.VertexIndex[k])]);
                // as WorldToScreen: c = R^-1 (eye - p)
                const float cx = eye.x - a.x, cy = eye.y - a.y, cz = eye.z - a.z;
                if (!(cz > 0)) p.behind = true;
                const float s = std::fabs(1.0f / cz);
                const float x = -cx * s * doc_.Camera.ProjectionScaleX + doc_.Camera.ViewHalfWidth;
                const float y = cy * s * doc_.Camera.ProjectionScaleY + doc_.Camera.ViewHalfHeight;
                p.minX = std::min(p.minX, x);
                p.maxX = std::max(p.maxX, x);
                p.minY = std::min(p.minY, y);
                p.maxY = std::max(p.maxY, y);
                ExtendBox(p.box, a + shift);
                p.any = true;
            }
        }
    }

    bool BoxIsFinite() const
    {
        const TBoundingBox& b = state_.AlignedBox;
        return std::isfinite(b.Min.x) && std::isfinite(b.Max.x) && std::isfinite(b.Min.y) &&
               std::isfinite(b.Max.y) && std::isfinite(b.Min.z) && std::isfinite(b.Max.z);
    }

    // The eye in front of the box, far enough that the box's front face fits
    // the view in both directions.
    void Place()
    {
        const TBoundingBox& box = state_.AlignedBox;
        double tanV = std::tan(double(doc_.Camera.FOV) * std::numbers::pi / 180.0 * 0.5);
        if (!(tanV > 1e-6) || !std::isfinite(tanV))
            tanV = std::tan(double(StartFOV) * std::numbers::pi / 180.0 * 0.5);
        const double aspect = doc_.Camera.ViewWidth > 0 && doc_.Camera.ViewHeight > 0
                                  ? double(doc_.Camera.ViewWidth) / double(doc_.Camera.ViewHeight)
                                  : 1.0;
        const double tanH = tanV * aspect;
        double dist = std::max(double(box.HalfSize.x) / tanH, double(box.HalfSize.y) / tanV) + box.HalfSize.z;
        // a single point (or a degenerate box): stand off a little
        if (!(dist > 0)) dist = 1;
        const TVec3 centreWorld = centre_ + rot_.ToWorld(box.Center - centre_);
        const TVec3 e = rot_.ToWorld(TVec3{0, 0, float(dist), 0});
        SetOrigin(centreWorld + e);
    }

    // Moves along the view axis: positive is closer.
    void MoveCloser(float amount)
    {
        const TVec3 back = rot_.ToWorld(TVec3{0, 0, 1, 0});
        SetOrigin(doc_.Camera.CameraOrigin - back * amount);
        Measure();
    }

    // Shifts the eye sideways until the rectangle is centred within a pixel.
    // Each axis starts from the pixels-per-unit at the depth of the box's
    // centre and then learns the rectangle's actual response (secant steps),
    // so strong perspective close to the model does not make it swing. A
    // move that does not bring the rectangle nearer the centre is taken back
    // and tried at half length.
    void Centre(uint32_t start)
    {
        TZoomExtentsState& z = state_;
        if (behind_ || doc_.Camera.ProjectionScaleY <= 0) return;
        const TVec3 eye0 = rot_.ToCamera(doc_.Camera.CameraOrigin);
        const TVec3 mid = rot_.ToCamera(centre_ + rot_.ToWorld(z.AlignedBox.Center - centre_));
        const float depth = eye0.z - mid.z;
        if (!(depth > 0)) return;
        // pixels of offset per unit of sideways move
        float gx = doc_.Camera.ProjectionScaleY / depth, gy = -doc_.Camera.ProjectionScaleY / depth;
        for (int i = 0; i < MaxCentringMoves && (std::fabs(z.OffsetX) > 1 || std::fabs(z.OffsetY) > 1); ++i) {
            if (PastDeadline(start)) return;
            const float dx = -z.OffsetX / gx, dy = -z.OffsetY / gy;
            const TVec3 eye = rot_.ToCamera(doc_.Camera.CameraOrigin);
            const TVec3 o{eye.x + dx, eye.y + dy, eye.z, 0};
            if (!std::isfinite(o.x) || !std::isfinite(o.y)) return;
            const float ox = z.OffsetX, oy = z.OffsetY;
            const float before = std::max(std::fabs(ox), std::fabs(oy));
            const TVec3 old = doc_.Camera.CameraOrigin;
            SetOrigin(rot_.ToWorld(o));
            Measure();
            if (behind_ || !(std::max(std::fabs(z.OffsetX), std::fabs(z.OffsetY)) < before)) {
                SetOrigin(old);
                Measure();
                gx *= 2;
                gy *= 2;
                continue;
            }
            const float sx = (z.OffsetX - ox) / dx, sy = (z.OffsetY - oy) / dy;
            if (std::fabs(dx) > 0 && std::isfinite(sx) && sx * gx > 0 && std::fabs(z.OffsetX - ox) > 0.5f)
                gx = sx;
            if (std::fabs(dy) > 0 && std::isfinite(sy) && sy * gy > 0 && std::fabs(z.OffsetY - oy) > 0.5f)
                gy = sy;
        }
    }

    // The eye at depth t along the view axis (camera coordinates), centred,
    // starting sideways from `from` (an eye that was centred).
    void SetDepth(float t, uint32_t start, const TVec3& from)
    {
        TVec3 eye = rot_.ToCamera(from);
        eye.z = t;
        SetOrigin(rot_.ToWorld(eye));
        Measure();
        // far too big (the eye in or at the model): no sideways move mends that
        const TZoomExtentsState& z = state_;
        if (z.Width < 4.0f * float(doc_.Camera.ViewWidth) && z.Height < 4.0f * float(doc_.Camera.ViewHeight))
            Centre(start);
    }
    const TZoomExtentsState& State() const { return state_; }
    const TVec3& Eye() const { return doc_.Camera.CameraOrigin; }
    float Depth() const { return rot_.ToCamera(doc_.Camera.CameraOrigin).z; }
    // The same for the middle of the model's box.
    float CentreDepth() const
    {
        return rot_.ToCamera(centre_ + rot_.ToWorld(state_.AlignedBox.Center - centre_)).z;
    }

  private:
    void SetOrigin(const TVec3& p)
    {
        const float w = doc_.Camera.CameraOrigin.w;
        doc_.Camera.CameraOrigin = TVec3{p.x, p.y, p.z, w};
    }

    TDocument& doc_;
    const TScene& scene_;
    TZoomExtentsState state_;
    Rotation rot_;
    TVec3 centre_;
    bool behind_ = false;
};

// The search for the eye's depth at which the model's rectangle fits the
// view. The fit is monotonic in the distance: closer while both dimensions
// have room, farther while either overflows (the same rule in landscape and
// portrait views). The eye settles with one dimension within 4 pixels of the
// image, the other inside it, centred: found by stepping closer with growing
// steps, then narrowing the interval, each try centred first.
struct TFitSearch
{
    Zoom& zoom;
    uint32_t start;
    float vw, vh;
    float near = 0, far = 0, fNear = 0, fFar = 0, step = 0;
    // the last centred eye that fits: each try starts sideways from there, as
    // a try that overflowed may have left the eye well off the model
    TVec3 fitting{}, overflowing{};
    int dir = 0;

    int Direction() const
    {
        const TZoomExtentsState& z = zoom.State();
        if (z.Width <= vw - 4 && z.Height <= vh - 4) return 1;
        if (z.Width >= vw + 4 || z.Height >= vh + 4) return -1;
        return 0;
    }
    // how much too big the rectangle is: > 0 overflowing, < 0 room left
    float Excess() const
    {
        const TZoomExtentsState& z = zoom.State();
        const float f = std::max(z.Width / vw, z.Height / vh) - 1;
        return std::isfinite(f) ? f : std::numeric_limits<float>::max();
    }
    // as if the picture scaled with the distance to the box's centre
    float FirstStep() const
    {
        const TZoomExtentsState& z = zoom.State();
        float s = std::max(z.Step, z.AlignedBox.Diagonal * 1e-3f);
        const float toCentre = far - zoom.CentreDepth();
        if (toCentre > 0 && std::isfinite(fFar) && fFar > -1)
            s = std::max(s, std::fabs(toCentre * (1 - 1 / (fFar + 1))));
        return s;
    }
    // Overflowing already: out with growing steps until it fits; false when
    // it never does (or time ran out).
    bool StepOut()
    {
        for (int i = 0; i < 64 && dir < 0 && !PastDeadline(start); ++i) {
            near = far;
            fNear = fFar;
            far += step;
            step *= 2;
            zoom.SetDepth(far, start, overflowing);
            dir = Direction();
            fFar = Excess();
            (dir > 0 ? fitting : overflowing) = zoom.Eye();
        }
        return dir > 0;
    }
    // Room left: in with growing steps until it overflows; false when it
    // settled on the way.
    bool StepIn()
    {
        for (int i = 0; i < 64 && dir > 0 && !PastDeadline(start); ++i) {
            far = near;
            fFar = fNear;
            near -= step;
            step *= 2;
            zoom.SetDepth(near, start, fitting);
            dir = Direction();
            fNear = Excess();
            if (dir > 0) fitting = zoom.Eye();
        }
        return dir != 0;
    }
    // False position between a depth that overflows and one that fits, with
    // the stale end's value halved (Illinois) so that both ends move; false
    // when it settled.
    bool Narrow()
    {
        int side = 0;
        for (int i = 0; i < 64 && !PastDeadline(start); ++i) {
            const float t = NextTry();
            if (t <= near || t >= far) break;
            zoom.SetDepth(t, start, fitting);
            dir = Direction();
            if (dir == 0) return false;
            const float f = Excess();
            if (dir > 0) {
                far = t;
                fFar = f;
                fitting = zoom.Eye();
                if (side > 0 && fNear < std::numeric_limits<float>::max()) fNear *= 0.5f;
                side = 1;
            } else {
                near = t;
                fNear = f;
                if (side < 0) fFar *= 0.5f;
                side = -1;
            }
        }
        return true;
    }
    // The false-position guess when it lies well inside the interval, else
    // the middle.
    float NextTry() const
    {
        float t = near + (far - near) * 0.5f;
        if (fNear < std::numeric_limits<float>::max() && fFar < 0 && fNear > 0) {
            const float guess = far - fFar * (far - near) / (fFar - fNear);
            const float margin = (far - near) * 0.01f;
            if (std::isfinite(guess) && guess > near + margin && guess < far - margin) t = guess;
        }
        return t;
    }
};

} // namespace

void SetZoomExtentsClock(ZoomExtentsClock clock)
{
    RefineClock = clock ? clock : &SystemTick;
}

TZoomExtentsState ZoomExtents(TDocument& doc, const TScene& scene, bool refine)
{
    if (scene.Triangles.Empty()) return {};
    const TVec3 before = doc.Camera.CameraOrigin;
    const uint32_t start = RefineClock();
    Zoom zoom(doc, scene);
    zoom.Measure();
    if (!zoom.BoxIsFinite()) return zoom.State();
    zoom.Place();
    if (!std::isfinite(doc.Camera.CameraOrigin.x) || !std::isfinite(doc.Camera.CameraOrigin.y) ||
        !std::isfinite(doc.Camera.CameraOrigin.z)) {
        doc.Camera.CameraOrigin = before;
        return zoom.State();
    }
    if (!refine || doc.Camera.ViewWidth <= 0 || doc.Camera.ViewHeight <= 0) return zoom.State();

    zoom.Measure();
    TFitSearch s{zoom, start, float(doc.Camera.ViewWidth), float(doc.Camera.ViewHeight)};
    s.far = zoom.Depth();
    zoom.SetDepth(s.far, start, doc.Camera.CameraOrigin);
    s.fitting = doc.Camera.CameraOrigin;
    s.overflowing = doc.Camera.CameraOrigin;
    s.dir = s.Direction();
    if (s.dir == 0) return zoom.State();
    s.fFar = s.Excess();
    s.fNear = s.fFar;
    s.near = s.far;
    s.step = s.FirstStep();
    if (!(s.dir < 0 ? s.StepOut() : s.StepIn())) return zoom.State();
    if (!s.Narrow()) return zoom.State();
    // no depth inside the band (or out of time): the last one that fits
    zoom.SetDepth(s.far, start, s.fitting);
    return zoom.State();
}

} // namespace cx
