#include "scene/CameraState.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/KeyValue.h"
#include "scene/ModelUnit.h"
#include "scene/Triangle.h"

namespace cx {

namespace {

constexpr double Pi = std::numbers::pi;

} // namespace

// The world images of the camera's three axes for the view angles.
void RotatedAxes(const TVec3& angles, TVec3& x, TVec3& y, TVec3& z)
{
    const TVec3 a{angles.x, angles.y, angles.z, 0};
    x = TVec3{1, 0, 0, 0};
    y = TVec3{0, 1, 0, 0};
    z = TVec3{0, 0, 1, 0};
    RotateEuler(x, a, 0);
    RotateEuler(y, a, 0);
    RotateEuler(z, a, 0);
}

// World vector of a camera-space vector, and the reverse.
// The Euler rotation is linear: each thread keeps the images of the three
// axes for the last angles it saw, so a camera ray costs a matrix product
// instead of three quaternion rotations with their sines and cosines.
TVec3 CameraToWorld(const TVec3& v, const TVec3& angles)
{
    struct Cache
    {
        bool valid = false;
        float ax = 0, ay = 0, az = 0;
        TVec3 x, y, z;
    };
    thread_local Cache cache;
    if (!cache.valid || cache.ax != angles.x || cache.ay != angles.y || cache.az != angles.z) {
        RotatedAxes(angles, cache.x, cache.y, cache.z);
        cache.ax = angles.x;
        cache.ay = angles.y;
        cache.az = angles.z;
        cache.valid = true;
    }
    TVec3 r = cache.x * v.x + cache.y * v.y + cache.z * v.z;
    r.w = v.w;
    return r;
}
TVec3 WorldToCamera(TVec3 v, const TVec3& angles)
{
    RotateEuler(v, -angles, 5);
    return v;
}

namespace {

// The camera as it starts: the list's values.
const TCameraState& CameraStart()
{
    static const TCameraState start;
    return start;
}

} // namespace

void ResetLensSettings(TCameraState& camera)
{
    const TCameraState& start = CameraStart();
    camera.FOV = start.FOV;
    camera.FocalDistance = start.FocalDistance;
    camera.DistanceBetweenEyes = start.DistanceBetweenEyes;
    camera.EnableDOF = start.EnableDOF;
    camera.FocusDistance = start.FocusDistance;
    camera.ApertureSize = start.ApertureSize;
    camera.LensSizeMult = start.LensSizeMult;
    camera.TwoPointPerspective = start.TwoPointPerspective;
    camera.ParallelProjection = start.ParallelProjection;
}

void CameraInit(TDocument& doc)
{
    doc.Camera = TCameraState{};
    doc.AnimFrames.clear();
}

void CameraFinal(TDocument& doc)
{
    doc.AnimFrames.clear();
    doc.AnimFrames.shrink_to_fit();
}

bool FitRenderSizeToBudget(int32_t& width, int32_t& height)
{
    const int32_t w0 = width, h0 = height;
    width = std::clamp(width, 1, MaxRenderSide);
    height = std::clamp(height, 1, MaxRenderSide);
    if (int64_t(width) * height > MaxRenderPixels) {
        // the same shape, as large as the budget allows
        const double k = std::sqrt(double(MaxRenderPixels) / (double(width) * double(height)));
        width = std::max(1, int32_t(double(width) * k));
        height = std::max(1, int32_t(double(height) * k));
        while (int64_t(width) * height > MaxRenderPixels)
            (width >= height ? width : height) -= 1;
    }
    return width != w0 || height != h0;
}

namespace {

// The products with the focal distance, of this size and of one four times
// as large; the field of view changes them as well.
void ComputeFocalProducts(TCameraState& c)
{
    const float w = float(c.ViewWidth), h = float(c.ViewHeight);
    c.ProjectionScaleX = w * c.FocalDistance * c.ViewAspectInv;
    c.ProjectionScaleY = h * c.FocalDistance;
    TViewGeometryExtra& x = c.ViewGeometryExtra;
    x.WidthFocal = w * c.FocalDistance;
    x.HeightFocalAspectInv = h * c.FocalDistance * c.ViewAspectInv;
    x.Width4Focal = float(x.Width4) * c.FocalDistance;
    x.Height4Focal = float(x.Height4) * c.FocalDistance;
    x.Width4FocalAspectInv = float(x.Width4) * c.FocalDistance * c.ViewAspectInv;
    x.Height4FocalAspectInv = float(x.Height4) * c.FocalDistance * c.ViewAspectInv;
}

} // namespace

void UpdateViewGeometry(TCameraState& c, int32_t width, int32_t height)
{
    // nothing may size the buffers beyond what the program can hold
    FitRenderSizeToBudget(width, height);
    c.ViewWidth = width;
    c.ViewHeight = height;
    const float w = float(width), h = float(height);
    c.ViewAspect = float(double(width) / double(height));
    c.ViewAspectInv = 1.0f / c.ViewAspect;
    c.ViewWidthInv = 1.0f / w;
    c.ViewHeightInv = 1.0f / h;
    c.ViewWidthInvSafe = w > 0.0001f ? c.ViewWidthInv : 1.0f;
    c.ViewHeightInvSafe = h > 0.0001f ? c.ViewHeightInv : 1.0f;
    c.ViewLandscape = width > height;
    c.ViewHalfWidth = w * 0.5f;
    c.ViewHalfHeight = h * 0.5f;
    TViewGeometryExtra& x = c.ViewGeometryExtra;
    x.Width4 = 4 * width;
    x.Height4 = 4 * height;
    x.Width4Inv = 1.0f / float(x.Width4);
    x.Height4Inv = 1.0f / float(x.Height4);
    x.Width2 = 2.0f * w;
    x.Height2 = 2.0f * h;
    ComputeFocalProducts(c);
}

bool HoldCameraPosition(TVec3& eye, const TVec3& current)
{
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
        float& v = eye[i];
        if (std::isnan(v)) {
            const float c = current[i];
            v = std::isfinite(c) ? std::clamp(c, -MaxCameraCoordinate, MaxCameraCoordinate) : 0.0f;
            inside = false;
        } else if (std::fabs(v) > MaxCameraCoordinate) {
            v = std::copysign(MaxCameraCoordinate, v);
            inside = false;
        }
    }
    return inside;
}

std::string CameraRangeText(TModelUnit unit)
{
    // the lengths the user types and reads are in the model's unit
    return FormatNumberN(ConvertLengthExact(MaxCameraCoordinate, muInch, unit), 0) + " " +
           ModelUnitName(unit);
}

std::string HeldCameraPositionMessage(TVec3& eye, const TVec3& current, TModelUnit unit,
                                      const std::string& source, const std::string& given)
{
    const bool noNumber = std::isnan(eye.x) || std::isnan(eye.y) || std::isnan(eye.z);
    if (HoldCameraPosition(eye, current)) return std::string();
    const std::string where = "The camera position in " + source + (given.empty() ? "" : " (" + given + ")");
    return noNumber ? where + " is not a number; the camera was held where it was."
                    : where + " is out of the range that can be rendered (" + CameraRangeText(unit) +
                          " from the origin on each axis); it was held to that range.";
}

void SetCameraPose(TCameraState& camera, const TVec3& eye, const TVec3& angles)
{
    TVec3 held = eye;
    HoldCameraPosition(held, camera.CameraOrigin);
    camera.CameraOrigin = held;
    camera.CameraDirection = angles;

    const double rx = Pi / 180.0 * angles.x, ry = Pi / 180.0 * angles.y, rz = Pi / 180.0 * angles.z;
    const float sx = float(std::sin(rx)), cx_ = float(std::cos(rx));
    const float sy = float(std::sin(ry)), cy = float(std::cos(ry));
    const float sz = float(std::sin(rz)), cz = float(std::cos(rz));
    const TMatrix3x3 a{{1, 0, 0, 0, cx_, -sx, 0, sx, cx_}};
    const TMatrix3x3 b{{cz, 0, -sz, 0, 1, 0, sz, 0, cz}};
    const TMatrix3x3 c{{cy, sy, 0, -sy, cy, 0, 0, 0, 1}};
    TMatrix3x3 ab;
    Multiply3x3(ab, a, b);
    Multiply3x3(camera.CameraMatrix, ab, c);
    TVec3 f;
    TransformVectorSwapYZ(f, TVec3{0, 0, 1, 0}, camera.CameraMatrix);
    camera.CameraForward = Normalize(f);

    // The sun (SunDirection, SunPosition) stays the sky model's: a preview
    // sun of its own would light the preview from elsewhere than the render
    // and go into the settings file in place of the real one.
}

void SetCameraPose(TDocument& doc, const TVec3& eye, const TVec3& angles)
{
    doc.State.CameraChanged = true;
    SetCameraPose(doc.Camera, eye, angles);
}

void ApplyFieldOfView(TCameraView& view)
{
    // A field of view of 0 (or no number) from a file would give an infinite
    // focal distance and move the eye to infinity for good.
    if (!std::isfinite(view.FOV)) view.FOV = CameraStart().FOV;
    view.FOV = std::clamp(view.FOV, MinFOV, MaxFOV);
    const float old = view.FocalDistance;
    view.FocalDistance = float(0.5 / std::tan(double(view.FOV) * Pi / 180.0 * 0.5));
    const float change = view.FocalDistance - old;
    if (std::fabs(change) > 0.0001f) {
        TVec3 o = WorldToCamera(view.Origin, view.Direction);
        o.z += change;
        const float w = view.Origin.w;
        view.Origin = CameraToWorld(o, view.Direction);
        view.Origin.w = w;
    }
}

void ApplyFieldOfView(TCameraState& c)
{
    TCameraView view{c.CameraOrigin, c.CameraDirection, c.FOV, c.FocalDistance};
    ApplyFieldOfView(view);
    c.FOV = view.FOV;
    c.FocalDistance = view.FocalDistance;
    c.CameraOrigin = view.Origin;
    ComputeFocalProducts(c);
}

} // namespace cx
