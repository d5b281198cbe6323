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
#include "render/RayKernel.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/ModelReader.h"
#include "scene/Triangle.h"

namespace cx {

void SetCamera(const TVec3& eye, const TVec3& angles)
{
    SetCameraPose(ProgramDocument, eye, angles);
    ShowCameraInFrame();
    if (!RunState.HoldPreviewRedraw) MainWindow().RedrawPreview();
}

void ShowCameraInFrame()
{
    // Widget work belongs to the main window's thread: the seam posts it there.
    if (!EditorHooks().CameraFrameShown()) return;
    // the frame shows each angle within -180..180 (the same rotation)
    for (int i = 0; i < 3; ++i)
        ProgramDocument.Camera.CameraDirection[i] = WrapAngle180(ProgramDocument.Camera.CameraDirection[i]);
    EditorHooks().CameraFrameLoadSettings();
}

bool CheckCameraPosition(TVec3& eye, const std::string& source, const std::string& given)
{
    const std::string message =
        HeldCameraPositionMessage(eye, ProgramDocument.Camera.CameraOrigin, ModelUnit.load(), source, given);
    if (message.empty()) return true;
    WorkerReports().ShowMessage(message);
    return false;
}

void CameraRayDirection(TVec3& d, float x, float y, bool ignoreTwoPoint)
{
    CameraRayDirection(ProgramDocument.Camera, d, x, y, ignoreTwoPoint);
}

void ComputeStereoEyes(TVec3& eye1, TVec3& angles1, TVec3& eye2, TVec3& angles2)
{
    ComputeStereoEyes(ProgramDocument.Camera, eye1, angles1, eye2, angles2);
}

void WorldToScreen(const TVec3& p, float& x, float& y)
{
    TVec3 v = WorldToCamera(ProgramDocument.Camera.CameraOrigin - p, ProgramDocument.Camera.CameraDirection);
    v = TVec3{-v.x, -v.y, v.z, v.w};
    const float k = std::fabs(1.0f / v.z);
    x = v.x * k * ProgramDocument.Camera.ProjectionScaleX + ProgramDocument.Camera.ViewHalfWidth;
    y = -v.y * k * ProgramDocument.Camera.ProjectionScaleY + ProgramDocument.Camera.ViewHalfHeight;
}

void ComputeHorizonLevel()
{
    ProgramDocument.Camera.HorizonLevel = 1.0f;
    for (int32_t r = 0; r < ProgramDocument.Camera.ViewHeight; ++r) {
        TVec3 d;
        CameraRayDirection(d, ProgramDocument.Camera.ViewHalfWidth, float(r), false);
        if (d.y < 0) break;
        ProgramDocument.Camera.HorizonLevel =
            -(float(r) / float(ProgramDocument.Camera.ViewHeight) * 2.0f - 1.0f);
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
    m[9] = float(-std::tan(double(ProgramDocument.Camera.CameraDirection.x) * std::numbers::pi / 180.0));
    return m;
}

TGLMatrix GLPerspectiveMatrix(float aspect, float nearPlane, float farPlane)
{
    const float c =
        float(1.0 / std::tan(double(ProgramDocument.Camera.FOV) * std::numbers::pi / 180.0 * 0.5));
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
    m[0] = ProgramDocument.Camera.ViewAspectInv;
    m[5] = 1;
    m[10] = -2 / (farPlane - nearPlane);
    m[15] = Length(ProgramDocument.Settings.SceneBounds.Center - eye) * 0.5f /
            ProgramDocument.Camera.FocalDistance;
    return m;
}

int32_t AddAnimFrame()
{
    if (RunState.AnimFrameCount < 0) RunState.AnimFrameCount = 0;
    if (AnimFrames.size() < size_t(RunState.AnimFrameCount) + 1)
        AnimFrames.resize(size_t(RunState.AnimFrameCount) + 1);
    TSkpScene& f = AnimFrames[size_t(RunState.AnimFrameCount)];
    f.CameraOrigin = ProgramDocument.Camera.CameraOrigin;
    f.CameraDirection = ProgramDocument.Camera.CameraDirection;
    f.FOV = ProgramDocument.Camera.FOV;
    f.AutoHideLevel = ProgramDocument.Settings.AutoHideLevel;
    f.SectionCuts = ProgramDocument.Camera.SectionCuts;
    f.SunOn = false;
    RunState.AnimFrameCount = RunState.AnimFrameCount + 1;
    return RunState.AnimFrameCount;
}

bool GoToAnimFrame(int32_t i)
{
    if (i < 0 || i >= RunState.AnimFrameCount || size_t(i) >= AnimFrames.size()) return false;
    const TSkpScene f = AnimFrames[size_t(i)];
    ProgramDocument.Settings.AutoHideLevel = f.AutoHideLevel;
    ProgramDocument.Camera.SectionCuts = f.SectionCuts;
    SetCamera(f.CameraOrigin, f.CameraDirection);
    ProgramDocument.Camera.FOV = f.FOV;
    ApplyFieldOfView(ProgramDocument.Camera);
    TakeSavedViewSun(f);
    return true;
}

bool SavedViewMovesSun(const TSkpScene& v)
{
    if (!v.SunOn) return false;
    return ProgramDocument.Sun.Year != v.Year || ProgramDocument.Sun.Month != v.Month ||
           ProgramDocument.Sun.Day != v.Day || ProgramDocument.Sun.Hour != v.Hour ||
           ProgramDocument.Sun.Minute != v.Minute || ProgramDocument.Sun.Second != v.Second ||
           ProgramDocument.Sun.PM || ProgramDocument.Sun.Zone != v.Zone ||
           ProgramDocument.Sun.Latitude != double(v.Latitude) ||
           ProgramDocument.Sun.Longitude != double(v.Longitude);
}

void TakeSavedViewSun(const TSkpScene& v)
{
    RunState.SunChanged = false;
    // a view without the sun leaves the sky as it is
    if (!v.SunOn) return;
    RunState.SkyDirty = SavedViewMovesSun(v);
    if (!RunState.SkyDirty) return;
    ProgramDocument.Sun.Year = v.Year;
    ProgramDocument.Sun.Month = v.Month;
    ProgramDocument.Sun.Day = v.Day;
    ProgramDocument.Sun.Hour = v.Hour;
    ProgramDocument.Sun.Minute = v.Minute;
    ProgramDocument.Sun.Second = v.Second;
    ProgramDocument.Sun.Zone = v.Zone;
    ProgramDocument.Sun.Latitude = v.Latitude;
    ProgramDocument.Sun.Longitude = v.Longitude;
    ProgramDocument.Sun.PM = false;
    ProgramDocument.Settings.DirectSunAngles = false;
    ComputeSunPosition(ProgramDocument);
    UpdateSunSkyColors(ProgramDocument);
    RunState.SunChanged = true;
}

void ComputeDepthRange(const TScene& scene, TRenderSession& session)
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
    ProgramDocument.Camera.FarDepth = -std::numeric_limits<float>::infinity();
    // the stereo eyes of the rays follow the depth found so far
    TPassInputs in = TakePassInputs(ProgramDocument, scene, session);
    for (int32_t y = 0; y < ProgramDocument.Camera.ViewHeight; ++y)
        for (int32_t x = 0; x < ProgramDocument.Camera.ViewWidth; ++x) {
            local.PixelIndex = y * ProgramDocument.Camera.ViewWidth + x;
            if (TraceRay(in, local, true))
                ProgramDocument.Camera.FarDepth = in.Camera.FarDepth =
                    std::max(ProgramDocument.Camera.FarDepth, local.HitDistance);
        }
}

} // namespace cx
