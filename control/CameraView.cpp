/*
 * Computes and updates a document's camera: setting the pose and refreshing the camera frame and
 * preview, projecting world points to image coordinates, finding the horizon row, building the
 * preview's row-major matrices, recording and replaying animation frames, taking a saved view's
 * sun, and measuring the far depth by tracing every pixel. GoToAnimFrame replays a frame by
 * restoring the hide level and section cuts, calling SetCamera for the pose, then applying the
 * field of view and the frame's sun. ComputeDepthRange draws its seed from one generator shared by
 * all calls, guarded by a mutex.
 */
#include "control/CameraView.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <random>

#include "control/PassValue.h"
#include "control/SunSky.h"
#include "control/ViewSun.h"
#include "control/WindowPorts.h"
#include "formats/ModelReader.h"
#include "render/RayKernel.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Triangle.h"

namespace cx {

void SetCamera(TDocument& doc, const TVec3& eye, const TVec3& angles)
{
    SetCameraPose(doc, eye, angles);
    ShowCameraInFrame(doc);
    // Callers that change the camera in bulk set HoldPreviewRedraw to skip this redraw.
    if (!doc.State.HoldPreviewRedraw) MainWindow().RedrawPreview();
}

void ShowCameraInFrame(TDocument& doc)
{
    // Widget work belongs to the main window's thread: the seam posts it there.
    if (!EditorHooks().CameraFrameShown()) return;
    // the frame shows each angle within -180..180 (the same rotation)
    for (int i = 0; i < 3; ++i)
        doc.Camera.CameraDirection[i] = WrapAngle180(doc.Camera.CameraDirection[i]);
    EditorHooks().CameraFrameLoadSettings();
}

bool CheckCameraPosition(const TDocument& doc, TVec3& eye, const std::string& source,
                         const std::string& given)
{
    const std::string message =
        HeldCameraPositionMessage(eye, doc.Camera.CameraOrigin, doc.ModelUnit.load(), source, given);
    if (message.empty()) return true;
    WorkerReports().ShowMessage(message);
    return false;
}

void CameraRayDirection(const TDocument& doc, TVec3& d, float x, float y, bool ignoreTwoPoint)
{
    CameraRayDirection(doc.Camera, d, x, y, ignoreTwoPoint);
}

void ComputeStereoEyes(const TDocument& doc, TVec3& eye1, TVec3& angles1, TVec3& eye2, TVec3& angles2)
{
    ComputeStereoEyes(doc.Camera, eye1, angles1, eye2, angles2);
}

void WorldToScreen(const TDocument& doc, const TVec3& p, float& x, float& y)
{
    // The camera-space vector runs from p to the origin; x and y are negated and divided by |z|.
    // Example: flipped v = (1, 2, 4) gives k = 0.25, x = 0.25·ProjectionScaleX + ViewHalfWidth and
    // y = −0.5·ProjectionScaleY + ViewHalfHeight, so a larger v.y gives a smaller y.
    TVec3 v = WorldToCamera(doc.Camera.CameraOrigin - p, doc.Camera.CameraDirection);
    v = TVec3{-v.x, -v.y, v.z, v.w};
    const float k = std::fabs(1.0f / v.z);
    x = v.x * k * doc.Camera.ProjectionScaleX + doc.Camera.ViewHalfWidth;
    y = -v.y * k * doc.Camera.ProjectionScaleY + doc.Camera.ViewHalfHeight;
}

void ComputeHorizonLevel(TDocument& doc)
{
    doc.Camera.HorizonLevel = 1.0f;
    // Walks down the centre column from row 0 and stops at the first downward ray. Each upward row
    // r sets the level to 1 − 2r/ViewHeight: with height 100 and row 49 the last upward one, the
    // level is 0.02. If row 0 already points down, the level stays 1.
    for (int32_t r = 0; r < doc.Camera.ViewHeight; ++r) {
        TVec3 d;
        CameraRayDirection(doc, d, doc.Camera.ViewHalfWidth, float(r), false);
        if (d.y < 0) break;
        doc.Camera.HorizonLevel = -(float(r) / float(doc.Camera.ViewHeight) * 2.0f - 1.0f);
    }
}

TGLMatrix GLTranslationMatrix(const TVec3& v)
{
    TGLMatrix m{};
    // Identity with −v in the last column (indices 3, 7, 11 in row-major order), so it moves v to
    // the origin.
    m[0] = m[5] = m[10] = m[15] = 1;
    m[3] = -v.x;
    m[7] = -v.y;
    m[11] = -v.z;
    return m;
}

TGLMatrix GLLookAtMatrix(const TVec3& f)
{
    // Rows are side, up and forward; side comes from the world up (0, 1, 0) crossed with f.
    const TVec3 s = Normalize(Cross(TVec3{0, 1, 0, 0}, f));
    const TVec3 u = Cross(f, s);
    TGLMatrix m{};
    m[0] = s.x, m[1] = s.y, m[2] = s.z;
    m[4] = u.x, m[5] = u.y, m[6] = u.z;
    m[8] = f.x, m[9] = f.y, m[10] = f.z;
    m[15] = 1;
    return m;
}

TGLMatrix GLPitchShearMatrix(const TDocument& doc)
{
    TGLMatrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    // Element (2, 1) adds −tan(pitch)·y to z; a pitch of 45° gives −1.
    m[9] = float(-std::tan(double(doc.Camera.CameraDirection.x) * std::numbers::pi / 180.0));
    return m;
}

TGLMatrix GLPerspectiveMatrix(const TDocument& doc, float aspect, float nearPlane, float farPlane)
{
    // c is the cotangent of half the field of view; FOV 90 gives c = 1.
    const float c = float(1.0 / std::tan(double(doc.Camera.FOV) * std::numbers::pi / 180.0 * 0.5));
    TGLMatrix m{};
    m[0] = c / aspect;
    m[5] = c;
    m[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
    m[11] = 2 * farPlane * nearPlane / (nearPlane - farPlane);
    m[14] = -1;
    return m;
}

TGLMatrix GLParallelMatrix(const TDocument& doc, const TVec3& eye, float nearPlane, float farPlane)
{
    TGLMatrix m{};
    m[0] = doc.Camera.ViewAspectInv;
    m[5] = 1;
    m[10] = -2 / (farPlane - nearPlane);
    // The w scale is half the eye's distance from the scene-bounds centre, divided by the focal
    // distance.
    m[15] = Length(doc.Settings.SceneBounds.Center - eye) * 0.5f / doc.Camera.FocalDistance;
    return m;
}

int32_t AddAnimFrame(TDocument& doc)
{
    // A negative count counts as zero. The vector only grows, so entries past the count are
    // reused, and the returned value is the new count.
    if (doc.State.AnimFrameCount < 0) doc.State.AnimFrameCount = 0;
    if (doc.AnimFrames.size() < size_t(doc.State.AnimFrameCount) + 1)
        doc.AnimFrames.resize(size_t(doc.State.AnimFrameCount) + 1);
    TSkpScene& f = doc.AnimFrames[size_t(doc.State.AnimFrameCount)];
    f.CameraOrigin = doc.Camera.CameraOrigin;
    f.CameraDirection = doc.Camera.CameraDirection;
    f.FOV = doc.Camera.FOV;
    f.AutoHideLevel = doc.Settings.AutoHideLevel;
    f.SectionCuts = doc.Camera.SectionCuts;
    // A recorded frame has SunOn false, so replaying it through TakeSavedViewSun leaves the sky
    // unchanged.
    f.SunOn = false;
    doc.State.AnimFrameCount = doc.State.AnimFrameCount + 1;
    return doc.State.AnimFrameCount;
}

bool GoToAnimFrame(TDocument& doc, int32_t i)
{
    // The index must be below both the count and the vector's size.
    if (i < 0 || i >= doc.State.AnimFrameCount || size_t(i) >= doc.AnimFrames.size()) return false;
    const TSkpScene f = doc.AnimFrames[size_t(i)];
    doc.Settings.AutoHideLevel = f.AutoHideLevel;
    doc.Camera.SectionCuts = f.SectionCuts;
    SetCamera(doc, f.CameraOrigin, f.CameraDirection);
    doc.Camera.FOV = f.FOV;
    ApplyFieldOfView(doc.Camera);
    TakeSavedViewSun(doc, f);
    return true;
}

bool SavedViewMovesSun(const TDocument& doc, const TSkpScene& v)
{
    if (!v.SunOn) return false;
    // A set PM flag always counts as a change, because taking a view clears it.
    return doc.Sun.Year != v.Year || doc.Sun.Month != v.Month || doc.Sun.Day != v.Day ||
           doc.Sun.Hour != v.Hour || doc.Sun.Minute != v.Minute || doc.Sun.Second != v.Second || doc.Sun.PM ||
           doc.Sun.Zone != v.Zone || doc.Sun.Latitude != double(v.Latitude) ||
           doc.Sun.Longitude != double(v.Longitude);
}

void TakeSavedViewSun(TDocument& doc, const TSkpScene& v)
{
    // SunChanged is cleared on every call and is set only when the view's sun values are taken.
    doc.State.SunChanged = false;
    // a view without the sun leaves the sky as it is
    if (!v.SunOn) return;
    doc.State.SkyDirty = SavedViewMovesSun(doc, v);
    if (!doc.State.SkyDirty) return;
    doc.Sun.Year = v.Year;
    doc.Sun.Month = v.Month;
    doc.Sun.Day = v.Day;
    doc.Sun.Hour = v.Hour;
    doc.Sun.Minute = v.Minute;
    doc.Sun.Second = v.Second;
    doc.Sun.Zone = v.Zone;
    doc.Sun.Latitude = v.Latitude;
    doc.Sun.Longitude = v.Longitude;
    doc.Sun.PM = false;
    doc.Settings.DirectSunAngles = false;
    ComputeSunPosition(doc);
    UpdateSunSkyColors(doc);
    doc.State.SunChanged = true;
}

void ComputeDepthRange(TDocument& doc, const TScene& scene, TRenderSession& session)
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
    // FarDepth starts at −infinity and stays there when no pixel's ray hits.
    doc.Camera.FarDepth = -std::numeric_limits<float>::infinity();
    // the stereo eyes of the rays follow the depth found so far
    TPassInputs in = TakePassInputs(doc, scene, session);
    for (int32_t y = 0; y < doc.Camera.ViewHeight; ++y)
        for (int32_t x = 0; x < doc.Camera.ViewWidth; ++x) {
            local.PixelIndex = y * doc.Camera.ViewWidth + x;
            // Writing into in.Camera as well lets the rays traced later in this loop use the depth
            // found so far.
            if (TraceRay(in, local, true))
                doc.Camera.FarDepth = in.Camera.FarDepth = std::max(doc.Camera.FarDepth, local.HitDistance);
        }
}

} // namespace cx
