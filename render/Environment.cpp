// Environment-map lookup for the light paths.
#include "render/Environment.h"

#include <algorithm>
#include <cmath>

#include "codecs/VecImage.h"
#include "render/PassInputs.h"
#include "render/ThreadContext.h"
#include "render/TraceMath.h"

namespace cx {

using namespace trace;

namespace {

// The direction turned into the picture's frame: by the camera unless the
// picture follows it, then by the picture's tilt and rotation R.
TVec3 IntoMapFrame(const TPassInputs& in, TVec3 d, bool latLong, float R)
{
    const TEnvironmentView& env = in.Environment;
    const TVec3& camera = in.Camera.CameraDirection;
    // A picture that follows the camera is turned only about the vertical: for the program's own
    // lat-long picture by an angle taken from the camera's y, otherwise by R.
    if (env.FollowCamera) {
        if (latLong && env.BuiltIn)
            RotateEuler(d, Vec3(0, -camera.y - 60.0f, 0), 0);
        else
            RotateEuler(d, Vec3(0, R, 0), 0);
    } else {
        // Otherwise the camera's turn is undone first, then the picture's tilt and R are applied.
        RotateEuler(d, Vec3(-camera.x, -camera.y, -camera.z), 5);
        RotateEuler(d, Vec3(env.Tilt, R, 0), 0);
    }
    return d;
}

} // namespace

void SkydomeCoords(const TVec3& d, float& u, float& v)
{
    // Reached only with d.y >= 0, so s is at least 1; straight up, d = (0,1,0) gives u = v = 0.5,
    // the picture's centre.
    const float s = static_cast<float>(std::sqrt(static_cast<double>(d.y + 1.0f)));
    u = 0.5f * d.x / s + 0.5f;
    v = 0.5f * d.z / s + 0.5f;
}

void MirrorBallCoords(const TVec3& d, float& u, float& v)
{
    // For example d = (0,0,1) gives s = 2 and u = v = 0.5; s is 0 only at d.z = -1.
    const float s = static_cast<float>(std::sqrt(2.0 * static_cast<double>(d.z + 1.0f)));
    if (s > 0.0f) {
        u = 0.5f * d.x / s + 0.5f;
        v = 0.5f * d.y / s + 0.5f;
    } else {
        // straight behind the ball: its rim
        u = 0.5f;
        v = 0.0f;
    }
}

void CylinderCoords(const TVec3& d, int32_t W, float& u, float& v, int32_t& rows)
{
    rows = std::max<int32_t>(W / 2, 1);
    // 0.15915494 is 1/(2π), so u runs from -0.5 to 0.5 and its negative half is wrapped by the
    // caller.
    u = std::atan2(d.z, d.x) * 0.15915494f;
    const float r = static_cast<float>(std::sqrt(static_cast<double>(d.x * d.x + d.z * d.z))) *
                    static_cast<float>(rows) / static_cast<float>(W);
    v = std::atan2(d.y, r) * 0.15915494f + 0.5f;
}

void LatLongCoords(const TVec3& d, float& u, float& v)
{
    // u = 0.5 + angle/(2π) lies in 0..1; v runs from 0 straight down to 1 straight up, and the
    // clamp keeps acos defined when rounding puts |d.y| past 1.
    u = std::atan2(d.z, d.x) * 0.15915494f + 0.5f;
    v = std::acos(std::clamp(-d.y, -1.0f, 1.0f)) * 0.31830987f;
}

void EnvironmentColor(const TPassInputs& in, TVec3& colour, const TVec3& direction, TThreadContext& ctx)
{
    const TEnvironmentView& env = in.Environment;
    const TXKTSingleImage& map = *env.Map;
    const int32_t W = map.Width();
    const int32_t H = map.Height();
    // The projection follows the picture's shape: square means mirror ball or skydome, wider than
    // 3:1 a cylinder, anything else lat-long.
    const bool square = W == H;
    const bool mirrorBall = square && !env.IsSkydome;
    const bool cylinder = !square && W > 3 * H;
    const bool latLong = !square && !cylinder;
    const TVec3 d = IntoMapFrame(in, direction, latLong, env.Rotation + (mirrorBall ? 180.0f : 0.0f));
    // Also keeps the modulo by W and rows below from dividing by zero.
    if (W <= 0 || H <= 0) {
        colour = Vec3(0, 0, 0);
        return;
    }
    if (square && d.y < 0.0f) {
        // The rotated direction can point below the horizon while the ray itself
        // does not; a hit behind the origin is no hit, so only report one ahead.
        const float t = (in.Settings.SceneGroundBounds.Min.y - ctx.RayOrigin.y) / ctx.RayDir.y;
        if (std::isfinite(t) && t > 0.0f) {
            ctx.HitKind = 1;
            ctx.GeomNormal = Vec3(0, 1, 0);
            ctx.HitDistance = t;
            ctx.HitPoint = MulAddXYZ(ctx.RayOrigin, ctx.RayDir, t);
        }
        // Returned as stored, neither raised to 2.2 nor scaled by EnvMapIntensity.
        colour = in.Settings.GroundColor;
        return;
    }
    int32_t rows = H;
    float u, v;
    if (mirrorBall)
        MirrorBallCoords(d, u, v);
    else if (square)
        SkydomeCoords(d, u, v);
    else if (cylinder)
        CylinderCoords(d, W, u, v, rows);
    else
        LatLongCoords(d, u, v);
    // Truncation and % keep the sign, so a negative u gives a negative x, wrapped below: W = 100,
    // u = -0.25 gives -25, then 75; y is flipped so that larger v reads higher rows.
    int32_t x = TruncToInt(static_cast<float>(W) * u) % W;
    int32_t y = (rows - 1) - (TruncToInt(static_cast<float>(rows) * v) % rows);
    if (x < 0) x += W;
    if (y < 0) y += rows;
    // A cylinder's rows (W / 2) exceed H, so directions far from the horizon fall past the picture
    // and show the ground.
    if (y >= H) {
        colour = in.Settings.GroundColor;
        return;
    }
    const TVec4 c4 = map.GetTexel(x, y);
    TVec3 c = Vec3(c4.x, c4.y, c4.z, c4.w);
    // The texel is taken into linear light unless the picture already is; alpha in w is neither
    // converted nor scaled.
    if (!env.GammaCorrected) c = Vec3(Pow22(c.x), Pow22(c.y), Pow22(c.z), c.w);
    const float k = in.Settings.EnvMapIntensity;
    colour = Vec3(c.x * k, c.y * k, c.z * k, c.w);
}

} // namespace cx
