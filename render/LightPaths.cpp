// Light sub-paths for the grain-free integrator.
#include "render/LightPaths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "maths/ThreadRandom.h"
#include "render/DirectLight.h"
#include "render/Environment.h"
#include "render/LightChannels.h"
#include "render/PassInputs.h"
#include "render/PlantedBias.h"
#include "render/SkyModel.h"
#include "render/SpecularChain.h"
#include "render/ThreadContext.h"
#include "render/TraceCall.h"
#include "render/TraceMath.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/Surface.h"
#include "scene/Triangle.h"

namespace cx {

using namespace trace;

void TLightVertices::Clear()
{
    Direct.clear();
    Indirect.clear();
    DirectCount = 0;
    IndirectCount = 0;
    LastMs = 0;
}

namespace {

// Sun paths start this far (inches) from their aim toward the sun, sky and
// environment paths this far back along their direction.
constexpr float kSunStartDistance = 629145.56f;
constexpr float kSkyStartDistance = 196850.39f;
// Arriving or leaving segments must meet a surface at least this steeply.
constexpr double kSteep = 0.03;
// Intensity gate: the single-precision setting widened to double.
constexpr double kMinIntensity = 0.009;

inline bool Bright(float intensity)
{
    return static_cast<double>(intensity) >= kMinIntensity;
}

TStaticPhoton32& Append(std::vector<TStaticPhoton32>& list, int32_t& count)
{
    if (count >= static_cast<int32_t>(list.size())) list.resize(static_cast<size_t>(count) + 1024);
    TStaticPhoton32& v = list[static_cast<size_t>(count)];
    v = TStaticPhoton32{};
    ++count;
    return v;
}

// A point of the cube centred on the scene whose side is the scene's diagonal.
TVec3 RandomScenePoint(const TPassInputs& in, TThreadContext& ctx)
{
    const TBoundingBox& bounds = in.Settings.SceneBounds;
    const float L = bounds.Diagonal * 0.5f;
    const float u = ctx.Random->NextFloat();
    const float v = ctx.Random->NextFloat();
    const float w = ctx.Random->NextFloat();
    const TVec3& c = bounds.Center;
    return Vec3(c.x + L * (2.0f * u - 1.0f), c.y + L * (2.0f * v - 1.0f), c.z + L * (2.0f * w - 1.0f));
}

// A uniform point of the triangle (u, v folded back into the triangle).
TVec3 RandomTrianglePoint(const TPassInputs& in, TThreadContext& ctx, const TTriangle& t)
{
    float r1 = ctx.Random->NextFloat();
    float r2 = ctx.Random->NextFloat();
    if (r1 + r2 > 1.0f) {
        r1 = 1.0f - r1;
        r2 = 1.0f - r2;
    }
    return TrianglePointSeen(*in.Scene, t, r1, r2);
}

inline bool Finite3(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Puts the light context at the start of a new path.
void StartPath(TThreadContext& ctx, int32_t kind, TTriangle* triangle, TMaterial* material)
{
    ctx.LightPathIndex = 0;
    ctx.HitKind = kind;
    ctx.HitTriangle = triangle;
    ctx.HitInstance = NoRayInstance;
    ctx.LightMaterial = material;
}

// Repeats `attempt` until it says it is done (it stored a path, or there is
// none to shoot), the pass is stopped, or the attempt bound is reached.
template <class F> void RepeatUntilStored(const TThreadContext& ctx, F&& attempt)
{
    const auto start = std::chrono::steady_clock::now();
    for (int32_t n = 0; n < kMaxLightAttempts; ++n) {
        if (Stopping(ctx)) return;
        if ((n & 63) == 63 &&
            std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kMaxLightAttemptMs))
            return;
        if (attempt()) return;
    }
}

void ShootSun(const TPassInputs& in, TThreadContext& ctx)
{
    RepeatUntilStored(ctx, [&] {
        const TVec3 p = RandomScenePoint(in, ctx);
        const TVec3 s = SampleSunDirection(in.Sun, p, ctx);
        // A sun below the horizon lights nothing, as the direct estimator has
        // it: no sun path in this pass (trying again would give a sun that
        // straddles the horizon its whole light).
        if (!SunAboveHorizon(s)) return true;
        ctx.RayDir = NegXYZ(s);
        ctx.RayOrigin = MulAddXYZ(p, s, kSunStartDistance);
        StartPath(ctx, hkSun, nullptr, nullptr);
        const TVec3 c = Pow22Vec(in.Settings.SunColor) * in.Settings.SunIntensity;
        const float k = 0.3f * Luminance(SkyRadiance(in, s, 1.0f));
        ctx.Power = c + c * k;
        return TraceLightPath(in, ctx);
    });
}

void ShootSkyOrEnvironment(const TPassInputs& in, TThreadContext& ctx, bool sky)
{
    RepeatUntilStored(ctx, [&] {
        ctx.RayDir = RandomCubeDirection(ctx);
        const TVec3 p = RandomScenePoint(in, ctx);
        ctx.RayOrigin = MulAddXYZ(p, ctx.RayDir, -kSkyStartDistance);
        const TVec3 from = NegXYZ(ctx.RayDir);
        if (sky) {
            // (the sky below the horizon is the horizon's colour, never NaN)
            const TVec4 c = SkyRadiance(in, from, 1.0f);
            ctx.Power = Vec3(c.x, c.y, c.z);
        } else {
            // the lookup may report a ground hit in the context it is given
            TThreadContext scratch = ctx;
            TVec3 c;
            EnvironmentColor(in, c, from, scratch);
            ctx.Power = Vec3(c.x, c.y, c.z) * in.Settings.EnvMapIntensity;
        }
        StartPath(ctx, hkEscaped, nullptr, nullptr);
        return TraceLightPath(in, ctx);
    });
}

void ShootPortal(const TPassInputs& in, TThreadContext& ctx, const TLight& group)
{
    ctx.BackFace = false;
    const int32_t count =
        std::min<int32_t>(group.TriangleCount, static_cast<int32_t>(group.LightTriangles.size()));
    if (count <= 0) return;
    TTriangle* tri = group.LightTriangles[static_cast<size_t>(ctx.Random->NextInt(count))];
    ctx.HitTriangle = tri;
    ctx.HitInstance = NoRayInstance;
    const TVec3 p = RandomTrianglePoint(in, ctx, *tri);
    ctx.RayOrigin = p;
    ctx.HitPoint = p;
    TVec3 n;
    ShadingNormalAtPoint(*in.Scene, *tri, n, p);
    ctx.ShadeNormal = n;
    ctx.GeomNormal = n;
    // look for an open view of the sky through the portal
    for (int32_t attempt = 0; attempt < 4; ++attempt) {
        if (ctx.Control->AbortRequested.load(std::memory_order_relaxed)) return;
        RandomHemisphereDirection(ctx.RayDir, NegXYZ(n), ctx);
        TThreadContext probe = ctx;
        probe.HitKind = hkEscaped;
        probe.TargetVertex = nullptr;
        TVec4 filter, colour;
        if (TraceSpecularChain(in, probe, filter, colour, true)) continue; // blocked
        if (probe.HitKind == hkNothing || !AllFinite(colour)) return;      // no light out there
        ctx.Power = Vec3(colour.x, colour.y, colour.z);
        ctx.RayDir = NegXYZ(ctx.RayDir);
        StartPath(ctx, hkPortal, tri, tri->FrontMaterial);
        TraceLightPath(in, ctx);
        return;
    }
}

inline bool EmitsBack(const TMaterial* m)
{
    return m && m->Emitting && EmitsToward(*m, true);
}
inline bool EmitsFront(const TMaterial* m)
{
    return m && m->Emitting && EmitsToward(*m, false);
}

// The material of the side an emitter path leaves from; null when that
// side does not emit.
TMaterial* EmittingSide(const TTriangle& tri, bool backSide)
{
    if (backSide) {
        TMaterial* m = EmitsBack(tri.BackMaterial) ? tri.BackMaterial : tri.FrontMaterial;
        return EmitsBack(m) ? m : nullptr;
    }
    TMaterial* m = EmitsFront(tri.FrontMaterial) ? tri.FrontMaterial : tri.BackMaterial;
    return EmitsFront(m) ? m : nullptr;
}

// The spread of an emitter path's cone of directions for its beam kind
// (drawn for a smooth spread and a spot), within the hemisphere.
float BeamSpread(TThreadContext& ctx, const TMaterial& m)
{
    const float cone = m.ProjConeFactor;
    float k;
    switch (m.EmitterBeamKind) {
    case 0:
        k = static_cast<float>(std::sqrt(
            static_cast<double>(std::max(ctx.Random->NextFloat() * m.ProjHalfAngleRatio * cone, 0.0f))));
        break;
    case 1:
        k = static_cast<float>(std::sqrt(static_cast<double>(std::max(m.ProjHalfAngleRatio * cone, 0.0f)))) *
            ctx.Random->NextFloat();
        break;
    case 2:
        k = 1.745329e-6f;
        break;
    default:
        k = cone;
        break;
    }
    // a spread beyond the hemisphere has no directions
    return std::clamp(k, 0.0f, 1.0f);
}

void ShootEmitter(const TPassInputs& in, TThreadContext& ctx, const TLight& group, bool backSide)
{
    const int32_t count =
        std::min<int32_t>(group.TriangleCount, static_cast<int32_t>(group.LightTriangles.size()));
    if (count <= 0) return;
    // drawn before the checks: a skipped group still uses its number
    TTriangle* tri = group.LightTriangles[static_cast<size_t>(ctx.Random->NextInt(count))];
    ctx.HitTriangle = tri;
    ctx.HitInstance = NoRayInstance;
    TMaterial* m = EmittingSide(*tri, backSide);
    if (!m) return;
    ctx.BackFace = backSide;
    if (!m->EmitterEnabled || m->IsPortal) return;
    const TVec3 p = RandomTrianglePoint(in, ctx, *tri);
    ctx.RayOrigin = p;
    ctx.HitPoint = p;
    TVec3 n;
    ShadingNormalAtPoint(*in.Scene, *tri, n, p);
    if (backSide) n = NegXYZ(n);
    ctx.ShadeNormal = n;
    ctx.GeomNormal = n;
    const float cone = m->ProjConeFactor;
    const float root = static_cast<float>(std::sqrt(static_cast<double>(std::max(cone, 0.0f))));
    ctx.Power = Pow22Vec(m->Color) * (root * m->EmitterPower / kEmitterPowerUnit);
    const float k = BeamSpread(ctx, *m);
    RandomCosineDirection(ctx.RayDir, n, k, ctx);
    ctx.RayOrigin.w = k;
    StartPath(ctx, hkEmitter, tri, m);
    TraceLightPath(in, ctx);
}

} // namespace

void ShootLightPathsSeeded(const TPassInputs& in, const TPassControl& control, uint32_t seed)
{
    const auto start = std::chrono::steady_clock::now();
    TThreadRandom random(seed);
    TThreadContext ctx{};
    ctx.Random = &random;
    ctx.Control = &control;
    TLightVertices& out = *in.LightVertices;
    out.DirectCount = 0;
    out.IndirectCount = 0;
    ShootLightPaths(in, ctx);
    out.LastMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TVec3 RandomCubeDirection(TThreadContext& ctx)
{
    const float u = ctx.Random->NextFloat();
    const float v = ctx.Random->NextFloat();
    const float w = ctx.Random->NextFloat();
    const TVec3 d = Normalize(Vec3(2.0f * u - 1.0f, 2.0f * v - 1.0f, 2.0f * w - 1.0f));
    return Finite3(d) ? d : Vec3(0, 0, 0);
}

TStaticPhoton32& StoreDirectLightVertex(const TPassInputs& in, TThreadContext& ctx, const TVec3& power,
                                        const TVec3& startPoint)
{
    TLightVertices& out = *in.LightVertices;
    TStaticPhoton32& v = Append(out.Direct, out.DirectCount);
    v.Power = power;
    v.Position = ctx.HitPoint;
    v.ShadeNormal = ctx.ShadeNormal;
    v.GeomNormal = ctx.GeomNormal;
    v.Direction = ctx.RayDir;
    v.StartPoint = startPoint;
    v.HitTriangle = ctx.HitTriangle;
    v.HitInstance = ctx.HitInstance;
    v.Kind = ctx.HitKind;
    return v;
}

bool TraceLightPath(const TPassInputs& in, TThreadContext& ctx)
{
    TThreadContext w = ctx;
    bool result = false;
    for (;;) {
        if (w.Control->AbortRequested.load(std::memory_order_relaxed)) break;
        w.HitKind = ctx.HitKind;
        w.TargetVertex = nullptr;
        TVec4 filter, colour;
        if (!TraceSpecularChain(in, w, filter, colour, false)) break; // escaped, or the ground plane
        if (!(-static_cast<double>(Dot(w.RayDir, w.GeomNormal)) > kSteep)) break;
        result = true;
        w.Power = Vec3(w.Power.x * filter.x, w.Power.y * filter.y, w.Power.z * filter.z);
        if (w.LightPathIndex == 0) {
            TStaticPhoton32& d = StoreDirectLightVertex(in, ctx, w.Power, ctx.RayOrigin);
            d.Kind = ctx.HitKind;
            d.HitTriangle = ctx.HitTriangle;
            d.StartDirection = ctx.RayDir;
            d.GeomNormal = ctx.GeomNormal;
            d.ShadeNormal = ctx.ShadeNormal;
            if ((ctx.HitKind == hkPortal || ctx.HitKind == hkEmitter) && ctx.HitTriangle &&
                ctx.HitTriangle->Light)
                d.LightArea = ctx.HitTriangle->Light->AreaM2;
        }
        if (w.LightPathIndex >= in.Settings.MaxPathDepth - plant::kLightPathDepthCut) break;
        w.Power = Vec3(w.Power.x * colour.x, w.Power.y * colour.y, w.Power.z * colour.z);
        TStaticPhoton32& v = Append(in.LightVertices->Indirect, in.LightVertices->IndirectCount);
        v.Kind = ctx.HitKind;
        v.Power = w.Power;
        v.Position = w.HitPoint;
        v.ShadeNormal = w.ShadeNormal;
        v.GeomNormal = w.GeomNormal;
        v.Direction = w.RayDir;
        v.HitTriangle = w.HitTriangle;
        v.HitInstance = w.HitInstance;
        v.BackFace = w.BackFace;
        w.LightPathIndex += 1;
        if (w.LightPathIndex >= in.Settings.MaxPathDepth - plant::kLightPathDepthCut) break;
        // Russian roulette on the surface's reflectance; a black surface ends the
        // path (a zero weight would divide by zero)
        const float p = Luminance(colour);
        if (!(p > 0.0f) || w.Random->NextFloat() > p) break;
        w.Power = plant::Scaled(w.Power / p, plant::kLightPathTermination);
        RandomHemisphereDirection(w.RayDir, w.ShadeNormal, w);
        if (!(static_cast<double>(Dot(w.RayDir, w.ShadeNormal)) > kSteep &&
              static_cast<double>(Dot(w.RayDir, w.GeomNormal)) > kSteep))
            break;
        w.RayOrigin = w.HitPoint;
    }
    return result;
}

void ShootLightPaths(const TPassInputs& in, TThreadContext& ctx)
{
    const TRenderSettingsValue& s = in.Settings;
    // without scene bounds there is no cube to aim at and no surface to reach
    if (!std::isfinite(s.SceneBounds.Diagonal) || !Finite3(s.SceneBounds.Center)) return;
    const int32_t flags = s.IlluminationFlags;
    const bool skyOn = (flags & IllumSky) != 0;
    const bool envOn = (flags & IllumEnv) != 0;

    if ((flags & IllumSun) != 0 && Bright(s.SunIntensity)) ShootSun(in, ctx);

    if (skyOn && Bright(s.SkyIntensity))
        ShootSkyOrEnvironment(in, ctx, true);
    else if (envOn && Bright(s.EnvMapIntensity))
        ShootSkyOrEnvironment(in, ctx, false);

    const TLights& lights = in.Scene->Lights;
    const int32_t groups = std::min<int32_t>(lights.LightCount, static_cast<int32_t>(lights.Items.size()));
    if ((flags & IllumPortals) != 0 && (skyOn || envOn)) {
        for (int32_t i = 0; i < groups; ++i) {
            if (Stopping(ctx)) return;
            const TLight& g = lights.Items[static_cast<size_t>(i)];
            // a group is a portal group by its first triangle's front material
            if (g.LightTriangles.empty() || !g.LightTriangles[0]->FrontMaterial ||
                !g.LightTriangles[0]->FrontMaterial->IsPortal)
                continue;
            ShootPortal(in, ctx, g);
        }
    }

    if ((flags & IllumLights) != 0) {
        for (int32_t sweep = 0; sweep < 2; ++sweep) {
            for (int32_t j = 0; j < groups; ++j) {
                if (Stopping(ctx)) return;
                ShootEmitter(in, ctx, lights.Items[static_cast<size_t>(j)], sweep == 0);
            }
        }
    }
}

} // namespace cx
