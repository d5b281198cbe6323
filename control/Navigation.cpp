/*
 * Turns mouse input over the view into camera, sun and render-region changes. The held buttons and
 * keys pick a drag mode, and the mode gives the cursor and the hint shown. A drag's pixel deltas
 * then move a starting camera pose by looking around, orbiting a pivot or panning at a depth. The
 * wheel steps the eye along the picked ray or the forward axis, a pixel gives the sun's elevation
 * and azimuth, and a drag draws a region clipped to the view. Most functions return a new value
 * worked out from the start values they are given, so a drag works from its start pose at every
 * move.
 */
#include "control/Navigation.h"

#include <algorithm>
#include <cmath>

#include "scene/CameraState.h"

namespace cx {

namespace {

constexpr double RadToDeg = 180.0 / 3.14159265358979323846;

} // namespace

// Only these exact combinations match; any further bit held besides them gives Hover.
TDragMode DragModeOf(uint32_t shift)
{
    switch (shift) {
    case ssLeft:
        return TDragMode::Look;
    case ssShift | ssLeft:
        return TDragMode::OrbitOrigin;
    case ssCtrl | ssLeft:
        return TDragMode::OrbitCentre;
    case ssShift | ssCtrl | ssLeft:
    case ssMiddle:
        return TDragMode::OrbitPicked;
    case ssRight:
    case ssShift | ssMiddle:
        return TDragMode::Pan;
    default:
        return TDragMode::Hover;
    }
}

// An orbit at the clicked point falls back to the model's centre when the press hit nothing.
TDragMode EffectiveDragMode(TDragMode mode, bool picked)
{
    return mode == TDragMode::OrbitPicked && !picked ? TDragMode::OrbitCentre : mode;
}

TViewCursor DragCursor(TDragMode mode)
{
    switch (mode) {
    case TDragMode::Look:
        return vcLook;
    case TDragMode::OrbitOrigin:
    case TDragMode::OrbitCentre:
    case TDragMode::OrbitPicked:
        return vcOrbit;
    case TDragMode::Pan:
        return vcPan;
    default:
        return vcDefault;
    }
}

std::string DragHint(TDragMode mode)
{
    switch (mode) {
    case TDragMode::Look:
        return " Look around (use Shift or Ctrl to orbit)";
    case TDragMode::OrbitOrigin:
        return " Orbit at origin (0,0,0)";
    case TDragMode::OrbitCentre:
        return " Orbit at center of model";
    case TDragMode::OrbitPicked:
        return " Orbit at clicked point";
    case TDragMode::Pan:
        return " Pan (use mouse wheel to zoom)";
    default:
        return std::string();
    }
}

TPressLook PressLook(uint32_t shift, uint32_t button)
{
    // a press shows the look of the drag it starts, except that the orbits
    // with Shift or Ctrl show the look-around until the mouse moves
    TDragMode mode = TDragMode::Hover;
    // The held buttons must be exactly the pressed one, so a second button pressed during a drag
    // (e.g. shift ssLeft|ssRight, button ssRight) shows the default cursor and an empty hint.
    if (shift == ssRight && button == ssRight)
        mode = TDragMode::Pan;
    else if (shift == ssMiddle && button == ssMiddle)
        mode = TDragMode::OrbitPicked;
    else if (button == ssLeft &&
             (shift == ssLeft || shift == (ssShift | ssLeft) || shift == (ssCtrl | ssLeft)))
        mode = TDragMode::Look;
    return {DragCursor(mode), DragHint(mode)};
}

TVec3 DragTurn(float dx, float dy, uint32_t axisLock)
{
    // Vertical movement turns the first angle and horizontal movement the second. Bit 1 of
    // axisLock holds the first and bit 2 the second, so axisLock 3 gives no turn at all.
    const float a = (axisLock & 1) ? 0.0f : NavigationSpeed * dy;
    const float b = (axisLock & 2) ? 0.0f : NavigationSpeed * dx;
    return Vec3(a, b, 0);
}

TCameraPose LookAround(const TCameraPose& start, float dx, float dy, uint32_t axisLock)
{
    TCameraPose r = start;
    r.Angles = start.Angles + DragTurn(dx, dy, axisLock);
    r.Angles.w = 0;
    return r;
}

TCameraPose Orbit(const TCameraPose& start, const TVec3& pivot, float dx, float dy, uint32_t axisLock)
{
    TCameraPose r;
    r.Angles = start.Angles + DragTurn(dx, dy, axisLock);
    r.Angles.w = 0;
    TVec3 rel = start.Origin - pivot;
    rel.w = 0;
    // The eye's offset from the pivot goes into camera space with the start angles and back to
    // world with the new ones. It keeps its camera-relative coordinates, so the pivot stays where
    // it was on screen.
    r.Origin = CameraToWorld(WorldToCamera(rel, start.Angles), r.Angles) + pivot;
    r.Origin.w = 0;
    return r;
}

double PanDepth(const TVec3& forward, const TVec3& pickedRayDirection, const TVec3& pickedPoint,
                const TVec3& startOrigin)
{
    const double ex = double(pickedPoint.x) - startOrigin.x;
    const double ey = double(pickedPoint.y) - startOrigin.y;
    const double ez = double(pickedPoint.z) - startOrigin.z;
    // The distance to the picked point times |cos| of the ray's angle to forward is its depth
    // along the view axis, e.g. a point 10 away on a ray 60° off axis gives 5.
    return std::fabs(double(Dot(forward, pickedRayDirection))) * std::sqrt(ex * ex + ey * ey + ez * ez);
}

TCameraPose Pan(const TCameraPose& start, double depth, float dx, float dy, const TViewShape& view)
{
    TCameraPose r = start;
    // The world shift per pixel grows with depth, e.g. depth 5, dx 100 and sx 1000 move 0.5 in
    // camera x. A zero or NaN scale returns the start pose unchanged.
    const double sx = double(view.Width) * view.FocalDistance * view.AspectInv;
    const double sy = double(view.Height) * view.FocalDistance;
    if (!(sx > 0) || !(sy > 0)) return r;
    TVec3 e = WorldToCamera(start.Origin, start.Angles);
    e.x += float(depth * dx / sx);
    e.y += float(depth * dy / sy);
    e.w = 0;
    r.Origin = CameraToWorld(e, start.Angles);
    r.Origin.w = 0;
    return r;
}

float WheelFactor(uint32_t shift)
{
    const bool s = shift & ssShift, c = shift & ssCtrl;
    if (s && c) return 20.0f;
    if (s) return 10.0f;
    if (c) return 0.1f;
    return 1.0f;
}

TVec3 WheelEye(const TVec3& eye, const TVec3& forward, bool hit, const TVec3& rayDirection, double t,
               int32_t w, float factor)
{
    // sideways or pixel-only scrolling reports no vertical delta: no step
    if (w == 0) return eye;
    TVec3 r;
    // A hit steps max(|w|, t)/w × factor along the ray: w 120 and t 500 give about 4.17, while t
    // 50 gives 1. Without a hit the eye moves w × factor against forward.
    if (hit && std::isfinite(t))
        r = eye + rayDirection * float(std::max(double(std::abs(w)), t) / w * factor);
    else
        r = eye + forward * (-float(w) * factor);
    r.w = 0;
    return r;
}

TSunPlacement SunFromPixel(float x, float y, const TVec3& angles, const TSunPickView& view)
{
    TSunPlacement s;
    if (view.Width <= 0 || view.Height <= 0) return s;
    // The x offset from the centre is scaled by the aspect, y is flipped because pixel rows go
    // down, and the direction looks along -z at the focal distance.
    TVec3 d = Vec3(view.Aspect * (x / float(view.Width) - 0.5f), -(y / float(view.Height) - 0.5f),
                   -view.FocalDistance);
    TVec3 a = angles;
    if (view.TwoPointPerspective) {
        // In two-point perspective the tilt becomes a vertical offset divided by FOV, and the
        // pitch is then cleared.
        if (view.FOV != 0) d.y -= a.x / view.FOV;
        a.x = 0;
    }
    a.w = 0;
    d = Normalize(CameraToWorld(d, a));
    // rounding can leave the length a hair above 1
    const double up = std::clamp(double(d.y), -1.0, 1.0);
    // Straight up gives 90 and the horizon 0. For the azimuth, -z gives 0 and +x gives 90.
    s.Elevation = 90.0 - std::acos(up) * RadToDeg;
    s.Azimuth = 90.0 - std::atan2(-double(d.z), double(d.x)) * RadToDeg;
    return s;
}

bool RegionKept(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // Both spans must exceed 8 pixels, e.g. left 10 and right 18 give 8, which is not kept.
    return right - left > 8 && bottom - top > 8;
}

TRegionRect RegionFromDrag(int32_t startX, int32_t startY, int32_t x, int32_t y, int32_t viewWidth,
                           int32_t viewHeight)
{
    TRegionRect r;
    // Sorting the corners lets a drag go in any direction, and each edge is then clipped to the
    // view.
    r.Left = std::max(0, std::min(startX, x));
    r.Top = std::max(0, std::min(startY, y));
    r.Right = std::min(viewWidth - 1, std::max(startX, x));
    r.Bottom = std::min(viewHeight - 1, std::max(startY, y));
    r.Kept = RegionKept(r.Left, r.Top, r.Right, r.Bottom);
    return r;
}

std::string RegionHoverHint(int32_t x, int32_t y)
{
    return "X=" + std::to_string(x) + "  Y=" + std::to_string(y) + "  (click and drag to draw rectangle)";
}

std::string RegionDragHint(const TRegionRect& r)
{
    // Width and height count both edge pixels, hence the +1.
    return "X=" + std::to_string(r.Left) + "  Y=" + std::to_string(r.Top) +
           "  Width=" + std::to_string(r.Right - r.Left + 1) +
           "  Height=" + std::to_string(r.Bottom - r.Top + 1);
}

void ClampToView(int32_t& x, int32_t& y, int32_t viewWidth, int32_t viewHeight)
{
    // The max with 0 keeps the upper bound from going negative for an empty view, since std::clamp
    // requires lo <= hi.
    x = std::clamp(x, 0, std::max(viewWidth - 1, 0));
    y = std::clamp(y, 0, std::max(viewHeight - 1, 0));
}

} // namespace cx
