// Direct light estimators and the colours of escaped rays.
#include "render/DirectLight.h"

#include <algorithm>
#include <cmath>

#include "codecs/VecImage.h"
#include "render/Environment.h"
#include "render/LightChannels.h"
#include "render/PassInputs.h"
#include "render/PlantedBias.h"
#include "render/Scatter.h"
#include "render/SkyModel.h"
#include "render/ThreadContext.h"
#include "render/TraceCall.h"
#include "render/TraceMath.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Scene.h"
#include "scene/Surface.h"
#include "scene/Triangle.h"

namespace cx {

using namespace trace;

namespace {

inline TVec3 SurfaceColor(const TPassInputs& in, TThreadContext& ctx)
{
    TVec3 col;
    TextureColorAtHit(*in.Scene, *ctx.HitTriangle, col, ctx, in.Surface);
    return col;
}

// How a shadow walk treats what it passes on its way to a light: what
// differs between the walk toward a light triangle and the sun's.
struct TShadowWalk
{
    // The light triangle walked to, where the light arrives; null for the
    // sun, whose light arrives where the walk leaves the scene.
    const TTriangle* Target = nullptr;
    // Glossy surfaces passed let through only what they do not spread.
    bool Glossy = false;
    // See-through emitters filter the light as other panes do.
    bool EmittersFilter = false;
    // The walk goes on from a background surface where it met it (from just
    // beyond when it met it at once) and from kThinPassOffset beyond a
    // cut-out texel; else always from kPassOffset beyond.
    bool NearOrigins = false;
};

constexpr TShadowWalk kSunShadowWalk{
    .Target = nullptr, .Glossy = true, .EmittersFilter = true, .NearOrigins = true};

// Walks the shadow ray of w (its origin and direction) from hit to hit
// through see-through surfaces: true when the light arrives, false when
// something stops it (or the walk is cut short). F collects what the passed
// surfaces let through, g the share the glossy ones keep, dist the length
// passed before the last segment.
bool WalkShadow(const TPassInputs& in, TThreadContext& w, const TShadowWalk& walk, TVec3& F, float& g,
                float& dist)
{
    for (int32_t pass = 0; pass <= kMaxShadowPasses; ++pass) {
        if (Stopping(w)) return false;
        if (!Trace(in, w, false)) return walk.Target == nullptr;
        // (the light list and the kernel both name a triangle by its one
        // record; a placed copy of a template's light is another surface)
        if (walk.Target && w.HitTriangle == walk.Target && !in.Rays->PlacedCopy(w.HitInstance)) return true;
        const TMaterial* mh = HitMaterial(*w.HitTriangle, w);
        const TVec3 col = SurfaceColor(in, w);
        if (walk.Glossy && mh->Glossiness > kEps) g *= 1.0f - mh->Glossiness;
        if (mh->IsBgnd) {
            // passes unfiltered
            w.RayOrigin = walk.NearOrigins && !(w.HitDistance < kEps)
                              ? w.HitPoint
                              : MulAddXYZ(w.HitPoint, w.RayDir, kPassOffset);
        } else if (w.TexelTransparency > kEps) {
            F = F * w.TexelTransparency;
            w.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, walk.NearOrigins ? kThinPassOffset : kPassOffset);
        } else if (mh->Transparency > kEps) {
            if (walk.EmittersFilter || !mh->Emitting) {
                const float t = mh->Transparency;
                F = Vec3(F.x * Pow22(col.x) * t, F.y * Pow22(col.y) * t, F.z * Pow22(col.z) * t);
            }
            w.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kPassOffset);
        } else {
            return false;
        }
        dist += w.HitDistance;
    }
    return false;
}

// The shadow ray from the context's hit point towards p on the light
// triangle `tri` (direction omega): false when something stops the light.
// One occlusion query up to just short of p settles most samples; only a
// way through see-through surfaces is walked. On success F holds what the
// passed surfaces let through, dist the length before the last segment and
// last that segment's length. `at`, when given, starts as a copy of ctx and
// ends standing on the light as the walk leaves it.
bool ReachLight(const TPassInputs& in, const TThreadContext& ctx, TTriangle* tri, const TVec3& p,
                const TVec3& omega, TVec3& F, float& dist, float& last, TThreadContext* at = nullptr)
{
    const float L = Length(p - ctx.HitPoint);
    bool seeThrough = false;
    if (ShadowBlocked(in, ctx, omega, L * (1.0f - 1e-5f), seeThrough, tri)) return false;
    if (!seeThrough) {
        last = L;
        if (at) {
            // a free way ends on the light, where the walk would have stopped
            at->RayOrigin = ctx.HitPoint;
            at->RayDir = omega;
            at->HitTriangle = tri;
            at->HitInstance = NoRayInstance;
            at->HitDistance = L;
            at->HitPoint = MulAddXYZ(ctx.HitPoint, omega, L);
        }
        return true;
    }
    TThreadContext local;
    if (!at) {
        local = ctx;
        at = &local;
    }
    TThreadContext& w = *at;
    w.RayOrigin = ctx.HitPoint;
    w.RayDir = omega;
    float g = 1.0f;
    if (!WalkShadow(in, w, TShadowWalk{.Target = tri}, F, g, dist)) return false;
    last = w.HitDistance;
    return true;
}

} // namespace

// A point drawn uniformly on a triangle: r1, then r2, folded into the
// triangle when their sum exceeds 1.
TVec3 SamplePointOnTriangle(const TScene& scene, TThreadContext& ctx, const TTriangle& tri)
{
    float r1 = Draw(ctx);
    float r2 = Draw(ctx);
    if (r1 + r2 > 1.0f) {
        r1 = 1.0f - r1;
        r2 = 1.0f - r2;
    }
    return TrianglePointSeen(scene, tri, r1, r2);
}

// The light triangle a group's estimator samples: one drawn at random.
TTriangle* PickLightTriangle(TThreadContext& ctx, const TLight& group)
{
    const int32_t ti = ctx.Random->NextInt(group.TriangleCount);
    return group
        .LightTriangles[std::clamp<int32_t>(ti, 0, static_cast<int32_t>(group.LightTriangles.size()) - 1)];
}

TVec4 SkyRadiance(const TPassInputs& in, const TVec3& direction, float alpha)
{
    const TVec4 s = SkyModelRadiance(in.Sky, direction);
    const float k = in.Settings.SkyIntensity;
    return plant::Scaled(Vec4(s.x * k, s.y * k, s.z * k, alpha), plant::kSky);
}

TVec4 SkyWithSun(const TPassInputs& in, const TVec3& direction, float alpha, TThreadContext& ctx)
{
    const TVec3 s = SampleSunDirection(in.Sun, ctx.RayOrigin, ctx);
    // a sun below the horizon leaves the sky its own colour
    const float k = SunAboveHorizon(s) ? Clamp01(Dot(s, direction)) : 0.0f;
    const TVec4 sky = SkyRadiance(in, direction, alpha);
    const TVec3 sun = SettingPow22<0>(in.Settings.SunColor);
    return Vec4(sun.x * k + sky.x * (1.0f - k), sun.y * k + sky.y * (1.0f - k),
                sun.z * k + sky.z * (1.0f - k), alpha);
}

TVec4 SunLight(const TPassInputs& in, TThreadContext& ctx)
{
    ctx.LightFound = false;
    const float u = Draw(ctx);
    const float v = Draw(ctx);
    const float r = static_cast<float>(2926.1997 * std::sqrt(static_cast<double>(u)));
    float cp, sp;
    CosSinOfTurn(v, cp, sp);
    TVec3 q = Vec3(r * cp - ctx.HitPoint.x, r * sp - ctx.HitPoint.y, 629145.56f - ctx.HitPoint.z);
    // the turn into the scene normalises: a turn keeps lengths
    TVec3 dir = q;
    if (plant::kSunLowered != 0.0) {
        TSunState lowered = in.Sun;
        lowered.SolarElevation -= plant::kSunLowered;
        SunLocalToWorld(dir, lowered);
    } else {
        SunLocalToWorld(dir, in.Sun);
    }
    if (!SunAboveHorizon(dir) || !(Dot(dir, ctx.GeomNormal) >= kEps)) return TVec4{};
    const float c = Dot(dir, ctx.ShadeNormal);
    if (!(c > kEps)) return TVec4{};

    if (Stopping(ctx)) return TVec4{};
    // One occlusion query settles most sun samples: blocked by something that
    // stops light, or a free way. Only a way through see-through surfaces
    // needs the walk from hit to hit that collects what they let through.
    bool seeThrough = false;
    if (ShadowBlocked(in, ctx, dir, kInf, seeThrough)) return TVec4{};
    TVec3 F = Vec3(1, 1, 1);
    float g = 1.0f;
    if (seeThrough) {
        TThreadContext w = ctx;
        w.RayOrigin = ctx.HitPoint;
        w.RayDir = dir;
        float dist = 0.0f;
        if (!WalkShadow(in, w, kSunShadowWalk, F, g, dist)) return TVec4{};
    }
    ctx.LightFound = true;
    const TVec3 s =
        plant::Scaled(SettingPow22<0>(in.Settings.SunColor) * in.Settings.SunIntensity, plant::kSun);
    const float glow = 0.3f * Luminance(SkyRadiance(in, dir, 1.0f));
    const float k = (1.0f + glow);
    return Vec4(s.x * k * F.x * c * g, s.y * k * F.y * c * g, s.z * k * F.z * c * g, ctx.Alpha);
}

namespace {

// The cosine at the light toward the shaded point, made negative for the
// emitting side; false when that side faces away. The point lies on the
// light's front side where the cosine is negative, on its back where it is
// positive.
bool EmittingSideCosine(const TMaterial& m, float cl, float& out)
{
    const bool front = EmitsToward(m, false), back = EmitsToward(m, true);
    if (front && back) {
        out = -std::fabs(cl);
        return true;
    }
    if (front && cl < 0.0f) {
        out = cl;
        return true;
    }
    if (back && cl > 0.0f) {
        out = -cl;
        return true;
    }
    return false;
}

// The beam's weight at e, 0 on the light's axis and 1 at grazing; 0 outside
// the beam.
float BeamWeight(const TMaterial& m, float e)
{
    const float k = m.ProjConeFactor;
    if (m.EmitterBeamKind == 2) return static_cast<double>(e) > 0.001 ? 0.0f : 1.0f;
    if (!(e < k)) return 0.0f;
    if (m.EmitterBeamKind == 3) return 1.0f - e;
    const float s = static_cast<float>(std::sqrt(static_cast<double>(k)));
    if (m.EmitterBeamKind == 1)
        return static_cast<float>((1.0 - static_cast<double>(e / s)) /
                                  std::pow(static_cast<double>(e) + 1.0 / 3.0, static_cast<double>(s)));
    if (m.EmitterBeamKind == 0) return (1.0f - e / s) / s;
    return s;
}

// One sample of an emitter group, added to result; false when it gives no light.
bool AddEmitterSample(const TPassInputs& in, TThreadContext& ctx, const TLight& group, TVec4& result)
{
    TVec3 F = Vec3(1, 1, 1);
    float dist = 0.0f;
    TTriangle* const tri = PickLightTriangle(ctx, group);
    const TMaterial* m = tri->FrontMaterial;
    if (!m->EmitterEnabled || m->IsPortal) return false;
    const TVec3 p = SamplePointOnTriangle(*in.Scene, ctx, *tri);
    TVec3 n;
    ShadingNormalAtPoint(*in.Scene, *tri, n, p);
    const TVec3 omega = Normalize(p - ctx.HitPoint);
    const float c = Dot(omega, ctx.ShadeNormal);
    if (!(c >= kEps)) return false;
    float cl;
    if (!EmittingSideCosine(*m, Dot(omega, n), cl)) return false;
    // 0 on the light's axis, 1 at grazing. Points straight in front of the
    // sample are lit too (rounding can take e just below 0 there).
    float e = cl + 1.0f;
    if (e < 0.0f) e = 0.0f;
    const float b = BeamWeight(*m, e);
    if (!(b >= kEps)) return false;
    float last;
    if (!ReachLight(in, ctx, tri, p, omega, F, dist, last)) return false;
    float a = 1.0f;
    if (m->EmitterBeamKind != 2) {
        const float D = InchesToMetres(dist + last);
        // (the rise is held at 1 beyond the first bounce)
        const float cap = ctx.BounceLevel < 1 ? NearLampCap(*m) : 1.0f;
        a = std::min(1.0f / (D * D), cap);
    }
    float f = plant::Scaled(m->EmitterPower * c * a * b * kEmitterPowerScale, plant::kEmitters);
    if (plant::kLampBack != 1.0f)
        if (EmitsToward(*m, false) && EmitsToward(*m, true) && Dot(omega, n) > 0.0f) f *= plant::kLampBack;
    result.x += F.x * Pow22(m->Color.x) * f;
    result.y += F.y * Pow22(m->Color.y) * f;
    result.z += F.z * Pow22(m->Color.z) * f;
    return true;
}

// The light that reaches a portal from outside along w's ray: until the ray
// escapes to the sky or the environment, bouncing off the ground plane on
// the way; W collects it. False when none arrives.
bool LightBeyondPortal(const TPassInputs& in, TThreadContext& w, TVec4& W, float& c)
{
    const int32_t flags = in.Settings.IlluminationFlags;
    const bool skyOn = (flags & IllumSky) != 0;
    const bool envOn = (flags & IllumEnv) != 0;
    for (int32_t step = 0; step <= kMaxShadowPasses; ++step) {
        if (Stopping(w)) return false;
        w.RayOrigin = w.HitPoint;
        if (Trace(in, w, false)) return false;
        if (!skyOn) {
            if (!envOn) return false;
            W *= EnvironmentRadiance(in, w);
            return true;
        }
        if (w.RayDir.y >= 0.0f) {
            MulXYZ(W, SkyWithSun(in, w.RayDir, 1.0f, w));
            return true;
        }
        MulXYZ(W, plant::Scaled(ToVec4(SettingPow22<1>(in.Settings.GroundColor)), plant::kGroundBounce));
        HitGroundPlane(w, in.Settings.SceneBounds.Min.y);
        if (!SampleDiffuseBounce(w, c)) return false;
    }
    return false;
}

// One sample of a portal group, added to result; false when it gives no light.
bool AddPortalSample(const TPassInputs& in, TThreadContext& ctx, const TLight& group, TVec4& result)
{
    TVec3 F = Vec3(1, 1, 1);
    TVec4 W = Vec4(1, 1, 1, 1);
    float dist = 0.0f;
    TTriangle* const tri = PickLightTriangle(ctx, group);
    const TMaterial* m = tri->FrontMaterial;
    if (!m->IsPortal) return false;
    const TVec3 p = SamplePointOnTriangle(*in.Scene, ctx, *tri);
    const TVec3 omega = Normalize(p - ctx.HitPoint);
    float c = Dot(omega, ctx.ShadeNormal);
    if (!(c >= kEps)) return false;
    // No test against the portal's own normal: skipping 1 + cos below 1e-4,
    // as for the emitters, would leave a dark spot straight in front of it.
    TThreadContext w = ctx;
    float last;
    if (!ReachLight(in, ctx, tri, p, omega, F, dist, last, &w)) return false;
    const float D = dist + last;
    if (!LightBeyondPortal(in, w, W, c)) return false;
    const double a = std::min(static_cast<double>(group.AreaM2) / (static_cast<double>(D) * kMetresPerInch),
                              1.0 / static_cast<double>(std::max<int32_t>(in.Scene->Lights.PortalCount, 1)));
    result.x += static_cast<float>(F.x * W.x * a * c);
    result.y += static_cast<float>(F.y * W.y * a * c);
    result.z += static_cast<float>(F.z * W.z * a * c);
    return true;
}

} // namespace

TVec4 EmitterLight(const TPassInputs& in, TThreadContext& ctx)
{
    TVec4 result = TVec4{};
    ctx.LightFound = false;
    const TLights& lights = in.Scene->Lights;
    if (lights.LightsOnCount == 0) return result;
    const int32_t groups = lights.LightCount;
    for (int32_t gi = 0; gi < groups && gi < static_cast<int32_t>(lights.Items.size()); ++gi) {
        if (Stopping(ctx)) break;
        const TLight& group = lights.Items[gi];
        if (group.TriangleCount <= 0 || group.LightTriangles.empty()) continue;
        if (AddEmitterSample(in, ctx, group, result)) ctx.LightFound = true;
    }
    return result;
}

TVec4 PortalLight(const TPassInputs& in, TThreadContext& ctx)
{
    TVec4 result = TVec4{};
    ctx.LightFound = false;
    const TLights& lights = in.Scene->Lights;
    if (lights.LightCount == 0) return result;
    const int32_t groups = lights.LightCount;
    for (int32_t gi = 0; gi < groups && gi < static_cast<int32_t>(lights.Items.size()); ++gi) {
        if (Stopping(ctx)) break;
        const TLight& group = lights.Items[gi];
        if (group.TriangleCount <= 0 || group.LightTriangles.empty()) continue;
        if (AddPortalSample(in, ctx, group, result)) ctx.LightFound = true;
    }
    return result;
}

namespace {

// The ray's direction turned into the environment picture's frame for its
// type (1 skydome, 2 mirror ball, 3 cylinder, other latitude-longitude).
TVec3 IntoEnvironmentFrame(const TPassInputs& in, TVec3 v, int32_t type)
{
    const TEnvironmentView& env = in.Environment;
    const TVec3& camera = in.Camera.CameraDirection;
    const TVec3 camNeg = Vec3(-camera.x, -camera.y, -camera.z);
    if (type == 1 || type == 3) {
        if (!env.FollowCamera) {
            RotateEuler(v, camNeg, 5);
            RotateEuler(v, Vec3(env.Tilt, env.Rotation, 0), 0);
        } else {
            RotateEuler(v, Vec3(0, env.Rotation, 0), 0);
        }
        return type == 1 ? v : Normalize(v);
    }
    if (type == 2) {
        if (!env.FollowCamera) {
            RotateEuler(v, camNeg, 5);
            RotateEuler(v, Vec3(env.Tilt, env.Rotation + 180.0f, 0), 0);
        } else {
            RotateEuler(v, Vec3(0, env.Rotation + 180.0f, 0), 2);
        }
        return Normalize(v);
    }
    if (!env.FollowCamera) RotateEuler(v, Vec3(0, -camera.y, 0), 0);
    float turn = env.Rotation - 90.0f;
    if (plant::kEnvironmentTurned != 0.0f) turn = env.Rotation + plant::kEnvironmentTurned - 90.0f;
    RotateEuler(v, Vec3(0, turn, 0), 0);
    return Normalize(v);
}

} // namespace

TVec4 EnvironmentRadiance(const TPassInputs& in, TThreadContext& ctx)
{
    const TVec3 groundColour = SettingPow22<1>(in.Settings.GroundColor);
    const TVec4 ground = Vec4(groundColour.x, groundColour.y, groundColour.z, 0.0f);
    const TEnvironmentView& env = in.Environment;
    const TXKTSingleImage& map = *env.Map;
    const int32_t type = env.Type;
    const int32_t W = map.Width();
    const int32_t H = map.Height();
    if (W <= 0 || H <= 0) return Vec4(0, 0, 0, ctx.Alpha);
    // a skydome or a cylinder has nothing below its horizon
    if ((type == 1 || type == 3) && ctx.RayDir.y < 0.0f) return ground;
    const TVec3 v = IntoEnvironmentFrame(in, ctx.RayDir, type);
    float u = 0.0f, t = 0.0f;
    int32_t rows = H; // rows the picture is addressed with
    if (type == 1)
        SkydomeCoords(v, u, t);
    else if (type == 3)
        CylinderCoords(v, W, u, t, rows);
    else if (type == 2)
        MirrorBallCoords(v, u, t);
    else
        LatLongCoords(v, u, t);
    int32_t col = TruncToInt(static_cast<float>(W) * u) % W;
    int32_t row = rows - 1 - (TruncToInt(static_cast<float>(rows) * t) % rows);
    while (col < 0)
        col += W;
    while (row < 0)
        row += rows;
    if (row >= H) return ground;
    TVec4 c = map.GetTexelRGBA(col % W, row % H);
    if (!env.GammaCorrected) {
        c.x = Pow22(c.x);
        c.y = Pow22(c.y);
        c.z = Pow22(c.z);
    }
    const float k = in.Settings.EnvMapIntensity;
    return plant::Scaled(Vec4(c.x * k, c.y * k, c.z * k, ctx.Alpha), plant::kEnvironment);
}

bool WatermarkTexel(const TPassInputs& in, int32_t pixelIndex, float alpha, TVec4& out)
{
    const TXKTSingleImage* picture = in.Watermark;
    if (!picture) return false;
    const int32_t w = picture->Width();
    const int32_t h = picture->Height();
    if (w <= 0 || h <= 0 || pixelIndex < 0) return false;
    const int32_t x = pixelIndex % w;
    const int32_t y = pixelIndex / w;
    if (y >= h) return false;
    const TVec4 t = picture->GetTexel(x, y);
    out = plant::Scaled(Vec4(Pow22(t.x), Pow22(t.y), Pow22(t.z), alpha), plant::kBackground);
    return true;
}

TVec4 GroundRadiance(const TPassInputs& in, TThreadContext& ctx)
{
    const TVec3 ground = SettingPow22<1>(in.Settings.GroundColor);
    if (ctx.BounceLevel == 0) {
        HitGroundPlane(ctx, in.Settings.SceneBounds.Min.y);
        if (ctx.PrimaryRay) {
            ctx.HitCos = std::fabs(Dot(ctx.RayDir, ctx.ShadeNormal));
            const float f = static_cast<float>(std::sqrt(0.9 * static_cast<double>(ctx.HitCos) + 0.1));
            return plant::Scaled(Vec4(ground.x * f, ground.y * f, ground.z * f, ctx.Alpha),
                                 plant::kGroundSeen);
        }
    }
    const float k = in.Settings.SkyIntensity;
    return plant::Scaled(Vec4(ground.x * k, ground.y * k, ground.z * k, 0.0f), plant::kGroundBounce);
}

TVec4 AmbientOcclusion(const TPassInputs& in, TThreadContext& ctx)
{
    if (!(Dot(ctx.ShadeNormal, ctx.GeomNormal) > 0.0f)) return TVec4{};
    TThreadContext w = ctx;
    TVec3 F = Vec3(1, 1, 1);
    float dist = 0.0f;
    float c;
    if (!SampleDiffuseBounce(w, c)) return TVec4{};
    w.RayOrigin = w.HitPoint;
    // the ray's counters count the mirrors and see-through surfaces it passes
    w.MirrorDepth = 0;
    w.RefractDepth = 0;
    const TScatterRules rules{TScatterMode::Occlusion, TBounceLimits{}};
    const int32_t mode = in.Settings.AmbientMode;
    const bool inner = mode == 1 || mode == 2;
    const float diag = in.Settings.SceneBounds.Diagonal;
    for (int32_t step = 0;; ++step) {
        if (Stopping(w)) return TVec4{};
        // (at most kOcclusionPasses + 1 mirrors and as many see-through
        // surfaces, then the shadow passes)
        if (step > 2 * (kOcclusionPasses + 1) + kMaxShadowPasses) return TVec4{};
        if (!Trace(in, w, false)) {
            if (mode != 1) dist += diag;
            break;
        }
        const TMaterial* mh = HitMaterial(*w.HitTriangle, w);
        const TVec3 col = SurfaceColor(in, w);
        // a mirror reflects the ray, a see-through texel or surface passes it
        TSurfaceScatter surface(rules, w, *mh);
        if (surface.Next().Way == TScatterWay::Follow) {
            if (inner) dist += w.HitDistance;
            continue;
        }
        F = Vec3(F.x * col.x, F.y * col.y, F.z * col.z);
        if (inner) dist += w.HitDistance;
        break;
    }
    // Occlusion regardless of the light sources: as bright under lamps as
    // under the sun, by the ambient brightness alone.
    const float value = std::min(plant::Scaled(dist, plant::kOcclusionDistance), diag) *
                        in.Settings.SceneBounds.InvDiagonal * c * in.Settings.AmbientIntMult;
    return Vec4(F.x * value, F.y * value, F.z * value, 0.0f);
}

} // namespace cx
