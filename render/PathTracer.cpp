// The path tracer: one sample of one pixel, and the dielectric boundary.
#include <cmath>

#include "render/DirectLight.h"
#include "render/LightChannels.h"
#include "render/PassInputs.h"
#include "render/PlantedBias.h"
#include "render/Renderer.h"
#include "render/Scatter.h"
#include "render/SkyModel.h"
#include "render/ThreadContext.h"
#include "render/TraceCall.h"
#include "render/TraceMath.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/Surface.h"
#include "scene/Triangle.h"

namespace cx {

using namespace trace;

namespace {

// The surface colour at the hit, raised to 2.2, with the texel's
// transparency in w.
inline TVec4 HitColor(const TPassInputs& in, TThreadContext& ctx)
{
    TVec3 col;
    TextureColorAtHit(*in.Scene, *ctx.HitTriangle, col, ctx, in.Surface);
    if (plant::kTexture != 1.0f) {
        const TMaterial* m = HitMaterial(*ctx.HitTriangle, ctx);
        if (m && m->HasTexture && m->TextureImage) col = plant::Scaled(col, plant::kTexture);
    }
    return Vec4(Pow22(col.x), Pow22(col.y), Pow22(col.z), ctx.TexelTransparency);
}

} // namespace

void trace::ApplyFog(const TPassInputs& in, TVec4& r, const TVec3& fogPoint)
{
    const TRenderSettingsValue& s = in.Settings;
    if (!s.FogEnabled) return;
    const TVec3& eye = in.Camera.CameraOrigin;
    const double dx = static_cast<double>(fogPoint.x) - eye.x;
    const double dy = static_cast<double>(fogPoint.y) - eye.y;
    const double dz = static_cast<double>(fogPoint.z) - eye.z;
    const float dist = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
    float f;
    if (s.FogEndDist == s.FogStartDist)
        f = dist < s.FogEndDist ? 1.0f : 0.0f;
    else
        f = Clamp01((s.FogEndDist - dist) / (s.FogEndDist - s.FogStartDist));
    r.x = s.FogColor.x * (1.0f - f) + r.x * f;
    r.y = s.FogColor.y * (1.0f - f) + r.y * f;
    r.z = s.FogColor.z * (1.0f - f) + r.z * f;
}

namespace {

// One camera or coat path: the path's own context and what it carries from
// vertex to vertex, with the light settings read once per sample.
struct TPath
{
    TPath(const TPassInputs& inputs, TThreadContext& context) : in(inputs), ctx(context) {}
    const TPassInputs& in;
    TThreadContext& ctx;
    TVec4 T = Vec4(1, 1, 1, 1); // throughput
    TVec4 R{};                  // radiance gathered
    TVec3 fogPoint = Vec3(kInf, kInf, kInf);
    bool groundCatcher = false; // a camera ray going on from the environment's ground plane
    bool onGround = false;      // the vertex lies on the sky's ground
    int32_t depth = 0;          // diffuse bounces so far
    int32_t maxDepth = in.Settings.MaxPathDepth - plant::kDepthCut;
    int32_t flags = in.Settings.IlluminationFlags;
    bool envOn = (flags & IllumEnv) != 0;
    bool skyOn = (flags & IllumSky) != 0;
    bool sunOn = (flags & IllumSun) != 0;
    bool ambOn = (flags & IllumAmb) != 0;
    bool lightsOn = (flags & IllumLights) != 0;
    bool portalsOn = (flags & IllumPortals) != 0;
    bool eyeShadowOn = (flags & IllumEyeShadow) != 0;
    bool estimatorsRun = in.Settings.DirectIllumination || portalsOn;
    bool preview = in.Settings.PerformanceMode;
    TScatterRules rules;   // the path tracer's
    TScatterBranch branch; // the coat's reflection
};

// --- surface hits ---

// Preview shading, also what a pause request turns a hit into.
TPathStep PreviewHit(TPath& p, const TVec4& C)
{
    const float c = p.ctx.HitCos;
    p.R.x += p.T.x * C.x * c;
    p.R.y += p.T.y * C.y * c;
    p.R.z += p.T.z * C.z * c;
    return TPathStep::End;
}

// A background surface is shown unlit to the camera unless see-through.
TPathStep BackgroundHit(TPath& p, const TMaterial& M, const TVec4& C)
{
    TThreadContext& ctx = p.ctx;
    if (ctx.PrimaryRay && (p.flags & (IllumSky | IllumAmb | IllumEnv))) {
        const bool pass =
            (C.w > kEps && Draw(ctx) < C.w) || (M.Transparency > kEps && Draw(ctx) < M.Transparency);
        if (!pass) {
            p.R += p.T * C;
            return TPathStep::End;
        }
    }
    ctx.RayOrigin = ctx.HitPoint;
    return TPathStep::Next;
}

// Portals are invisible to the path.
TPathStep PortalHit(TPath& p)
{
    if (p.groundCatcher) return TPathStep::End;
    p.ctx.RayOrigin = p.ctx.HitPoint;
    return TPathStep::Next;
}

bool LitEmitterSide(const TPath& p, const TMaterial& M)
{
    const TThreadContext& ctx = p.ctx;
    return M.Emitting && M.EmitterPower > kEps && M.EmitterEnabled && EmitsToward(M, ctx.BackFace) &&
           p.lightsOn && ctx.HitTriangle->Light != nullptr;
}

TPathStep EmitterHit(TPath& p, const TMaterial& M, const TVec4& C)
{
    TThreadContext& ctx = p.ctx;
    if (p.groundCatcher) return TPathStep::End;
    if (ctx.PrimaryRay && M.Transparency > kEps && Draw(ctx) < M.Transparency) {
        p.T *= C;
        ctx.RayOrigin = ctx.HitPoint;
        return TPathStep::Next;
    }
    // The emitter estimator already counted this light at the vertex the path
    // comes from whenever it ran (direct illumination or the Portals channel);
    // adding the hit too would count it twice.
    if (!ctx.PrimaryRay && p.estimatorsRun) return TPathStep::End;
    p.R += (p.T * C) * EmittedRadiance(M);
    return TPathStep::End;
}

// The coat's share, split off on a camera path: what it reflects is traced
// apart and added, and the path goes on with the rest at the same surface.
// A path going on from the environment's ground only asks what hides the
// ground: the coat's reflection brings it nothing, as a mirror's or a
// pane's reflection there brings nothing.
void CoatReflection(TPath& p, TSurfaceScatter& surface, const TScatter& s)
{
    if (!p.groundCatcher) {
        TThreadContext& branch = surface.Branch();
        branch.Alpha = 0.0f;
        const TVec4 S = PathRadiance(p.in, branch, false);
        p.R += plant::Scaled((p.T * S) * s.Weight, plant::kCoat);
    }
    p.T *= s.Rest;
}

// The path goes on along the lobe its surface chose (the scatter has set
// the ray): a mirror or a reflection covers the background, what passes
// through takes the surface's colour.
TPathStep FollowLobe(TPath& p, const TScatter& s, TVec4& C)
{
    TThreadContext& ctx = p.ctx;
    if (s.Lobe == TLobe::Mirror) {
        if (p.groundCatcher) return TPathStep::End;
        ctx.Alpha = 0.0f;
        C.w = 0.0f;
        p.T *= plant::Scaled(C, plant::kMirror);
        return TPathStep::Next;
    }
    if (s.Lobe == TLobe::Glass &&
        (s.Boundary == TFresnelResult::Reflected || s.Boundary == TFresnelResult::TotallyReflected)) {
        if (!p.groundCatcher) ctx.Alpha = 0.0f;
        if (s.Boundary == TFresnelResult::Reflected) {
            if (plant::kGlass != 1.0f) p.T = plant::Scaled(p.T, plant::kGlass);
            return p.groundCatcher ? TPathStep::End : TPathStep::Next;
        }
    } else {
        C.w = Luminance(C) * ctx.Alpha;
    }
    p.T *= plant::Scaled(C, s.Lobe == TLobe::Glass ? plant::kGlass : plant::kTransmission);
    if (plant::kGlassExit != 1.0f)
        if (s.Lobe == TLobe::Glass && s.Boundary == TFresnelResult::RefractedToThinner)
            p.T = plant::Scaled(p.T, plant::kGlassExit);
    return TPathStep::Next;
}

// A surface hit, its cases in the order they claim the path; Go leaves a
// diffuse vertex of colour C.
TPathStep ShadeHit(TPath& p, const TMaterial& M, TVec4& C)
{
    TThreadContext& ctx = p.ctx;
    if (ctx.PrimaryRay) p.fogPoint = ctx.HitPoint;
    if (p.preview || ctx.Control->PauseRequested.load(std::memory_order_relaxed)) return PreviewHit(p, C);
    if (M.IsBgnd) return BackgroundHit(p, M, C);
    if (M.IsPortal) return PortalHit(p);
    if (LitEmitterSide(p, M)) return EmitterHit(p, M, C);
    if (C.w > kEps && Draw(ctx) < C.w) { // a transparent texel
        ctx.RayOrigin = MulAddXYZ(ctx.HitPoint, ctx.RayDir, kPassOffset);
        return TPathStep::Next;
    }
    TSurfaceScatter surface(p.rules, ctx, M, &p.branch);
    TScatter s = surface.Next();
    if (s.Way == TScatterWay::Split) { // the coat
        CoatReflection(p, surface, s);
        s = surface.Next();
    }
    if (s.Way == TScatterWay::Follow) return FollowLobe(p, s, C);
    if (s.Translucent) {
        C.w = 0.0f;
        C = plant::Scaled(C, plant::kTranslucency);
    }
    if (p.groundCatcher) {
        p.R.w += ctx.Alpha;
        return TPathStep::End;
    }
    ctx.Alpha = 0.0f;
    return TPathStep::Go;
}

// --- misses ---

// The preview ends at the first surface, so what misses is the camera's own
// ray: it covers the view and looks ahead of the camera.
TPathStep PreviewMiss(TPath& p)
{
    TThreadContext& ctx = p.ctx;
    const TVec3 dir = ctx.RayDir;
    TVec4 wm;
    if (p.envOn) {
        p.R += EnvironmentRadiance(p.in, ctx);
    } else if (p.in.Settings.ShowWatermark && WatermarkTexel(p.in, ctx.PixelIndex, 1.0f, wm)) {
        p.R += wm;
    } else if (dir.y >= 0.0f) {
        p.R += SkyRadiance(p.in, dir, ctx.Alpha);
    } else {
        ctx.HitCos = std::fabs(dir.y);
        const float g = p.in.Settings.SkyIntensity * ctx.HitCos;
        const TVec3 ground = SettingPow22<1>(p.in.Settings.GroundColor);
        p.R.x += ground.x * g;
        p.R.y += ground.y * g;
        p.R.z += ground.z * g;
    }
    return TPathStep::End;
}

TPathStep EnvironmentMiss(TPath& p)
{
    TThreadContext& ctx = p.ctx;
    const TVec3 dir = ctx.RayDir;
    if (p.groundCatcher) {
        p.R += p.T;
        return TPathStep::End;
    }
    const TVec4 e = EnvironmentRadiance(p.in, ctx);
    if (!(dir.y < 0.0f && ctx.PrimaryRay)) {
        p.R += p.T * e;
        return TPathStep::End;
    }
    if (p.eyeShadowOn) {
        p.R += e;
        return TPathStep::End;
    }
    // the camera ray goes on from the environment's ground plane, y = 0
    HitGroundPlane(ctx, 0.0f);
    ctx.RayOrigin = ctx.HitPoint;
    float unused;
    SampleDiffuseBounce(ctx, unused);
    p.groundCatcher = true;
    p.T *= e;
    return TPathStep::Next;
}

TPathStep SkyMiss(TPath& p)
{
    TThreadContext& ctx = p.ctx;
    // (ambient light ends every path at its first vertex: a sky met is the
    // camera's or a mirror's, and shows)
    if (!p.skyOn) return TPathStep::End;
    if (!ctx.PrimaryRay && p.sunOn)
        p.R += p.T * SkyWithSun(p.in, ctx.RayDir, ctx.Alpha, ctx);
    else
        p.R += p.T * SkyRadiance(p.in, ctx.RayDir, ctx.Alpha);
    return TPathStep::End;
}

// A ray that left the scene; Go leaves a diffuse vertex on the sky's ground
// of colour C.
TPathStep ShadeMiss(TPath& p, TVec4& C)
{
    TThreadContext& ctx = p.ctx;
    const TVec3 dir = ctx.RayDir;
    if (p.preview) return PreviewMiss(p);
    if (ctx.PrimaryRay)
        p.fogPoint =
            dir.y < 0.0f ? GroundPoint(ctx, p.in.Settings.SceneBounds.Min.y) : Vec3(kInf, kInf, kInf);
    if (p.envOn) return EnvironmentMiss(p);
    TVec4 wm;
    if (p.in.Settings.ShowWatermark && ctx.Alpha > 0.0f && ctx.PrimaryRay &&
        Dot(dir, p.in.Camera.CameraForward) < 0.0f && WatermarkTexel(p.in, ctx.PixelIndex, 1.0f, wm)) {
        p.R += p.T * wm;
        return TPathStep::End;
    }
    if (dir.y >= 0.0f) return SkyMiss(p);
    if (!p.skyOn) return TPathStep::End;
    C = GroundRadiance(p.in, ctx);
    p.onGround = true;
    return TPathStep::Go;
}

// --- the diffuse vertex ---

void AddEstimate(TPath& p, const TVec4& s)
{
    if (!p.ctx.LightFound) return;
    AddMulXYZ(p.R, p.T, s);
    p.R.w += p.T.w;
}

// Next-event estimates of the sun, the emitters and the portals.
void DirectLight(TPath& p)
{
    TThreadContext& ctx = p.ctx;
    if (p.sunOn) AddEstimate(p, SunLight(p.in, ctx));
    if (p.lightsOn) AddEstimate(p, EmitterLight(p.in, ctx));
    if (p.portalsOn && (p.skyOn || p.envOn)) AddEstimate(p, PortalLight(p.in, ctx));
}

// Russian roulette after the first bounce, then a cosine-weighted bounce.
// A vertex may give back more than it receives (the sky's ground under a
// sky intensity above 1): it always survives, and a path divided by more
// than its chance would come out too dark.
TPathStep DiffuseContinuation(TPath& p, const TVec4& C)
{
    TThreadContext& ctx = p.ctx;
    if (p.depth >= p.maxDepth) return TPathStep::End;
    if (p.depth > 0) {
        const float survive = Clamp01(Luminance(C));
        const float r = Draw(ctx);
        if (r > survive || !(survive > 0.0f)) return TPathStep::End;
        p.T = plant::Scaled(p.T / survive, plant::kTermination);
    }
    float c;
    if (!SampleDiffuseBounce(ctx, c)) return TPathStep::End;
    p.T *= c;
    if (!p.onGround) p.T.w = 0.0f;
    ctx.RayOrigin = ctx.HitPoint;
    if (p.maxDepth <= p.depth) return TPathStep::End;
    ++p.depth;
    return TPathStep::Next;
}

TPathStep DiffuseVertex(TPath& p, const TVec4& C, bool sceneHit)
{
    TThreadContext& ctx = p.ctx;
    p.T *= plant::Scaled(C, plant::kDiffuse);
    if (p.estimatorsRun) DirectLight(p);
    ctx.PrimaryRay = false;
    if (p.eyeShadowOn) {
        float e = static_cast<float>(static_cast<double>(ctx.HitCos * p.in.Settings.AmbientIntMult) * 0.1);
        if (p.flags == (IllumEyeShadow | IllumEnv)) e *= 10.0f;
        p.R += p.T * e;
        return TPathStep::End;
    }
    if (p.ambOn) {
        if (sceneHit) AddMulXYZ(p.R, p.T, AmbientOcclusion(p.in, ctx));
        return TPathStep::End;
    }
    return DiffuseContinuation(p, C);
}

// One segment: trace, then the hit's or the miss's steps, then the diffuse
// vertex they leave.
TPathStep TraceSegment(TPath& p, bool cameraRay)
{
    TThreadContext& ctx = p.ctx;
    bool hit = Trace(p.in, ctx, cameraRay);
    TVec4 C{};
    const TMaterial* M = nullptr;
    if (hit) {
        M = HitMaterial(*ctx.HitTriangle, ctx);
        C = HitColor(p.in, ctx);
        if (ctx.BackFace && p.in.Settings.CullUndergroundBackFaces && ctx.HitPoint.y < 0.0f && p.envOn)
            hit = false;
    }
    const TPathStep s = hit ? ShadeHit(p, *M, C) : ShadeMiss(p, C);
    if (s != TPathStep::Go) return s;
    return DiffuseVertex(p, C, hit);
}

} // namespace

TVec4 PathRadiance(const TPassInputs& in, TThreadContext& caller, bool cameraSample)
{
    TThreadContext ctx = caller; // private copy; shares the caller's generator
    if (Stopping(ctx)) return TVec4{};
    TPath p(in, ctx);
    ctx.HitDistance = kInf;
    const int32_t callerBounce = caller.BounceLevel;
    bool firstTrace = true;
    if (p.maxDepth >= 0) {
        for (int32_t n = 1;; ++n) {
            ctx.BounceLevel = callerBounce + p.depth;
            if (Stopping(ctx) || n > 100 || ctx.HitDistance < kEps) break;
            const TPathStep s = TraceSegment(p, firstTrace && cameraSample);
            firstTrace = false;
            if (s != TPathStep::Next) break;
        }
    }
    ApplyFog(in, p.R, p.fogPoint);
    return p.R;
}

} // namespace cx
