// The grain-free integrator.
#include "render/GrainFree.h"

#include <algorithm>
#include <cmath>

#include "codecs/VecImage.h"
#include "render/DirectLight.h"
#include "render/LightChannels.h"
#include "render/LightPaths.h"
#include "render/PassInputs.h"
#include "render/PlantedBias.h"
#include "render/Scatter.h"
#include "render/SpecularChain.h"
#include "render/ThreadContext.h"
#include "render/TraceCall.h"
#include "render/TraceMath.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Scene.h"
#include "scene/Surface.h"
#include "scene/Triangle.h"

namespace cx {

using namespace trace;

namespace {

// Cosine limits of the indirect gather (compared in double).
constexpr double kSteep = 0.03;
// Nesting of the recursive calls one sample may reach; the bounce counters
// normally end it long before (this only guards the stack).
constexpr int32_t kMaxNesting = 256;

// What the calls of one sample share: the splits left to it, and how deeply
// they are nested.
struct TGrainFreeSample
{
    int32_t splitsLeft = kMaxGrainFreeSplits;
    int32_t nesting = 0;
};

struct NestingGuard
{
    explicit NestingGuard(TGrainFreeSample& s) : sample(s) { ++sample.nesting; }
    ~NestingGuard() { --sample.nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    TGrainFreeSample& sample;
};

TVec4 SampleRadiance(const TPassInputs& in, TThreadContext& ctx, bool cameraSample, TGrainFreeSample& sample);

inline bool Above(float v)
{
    return v > kEps;
}
inline bool Above(double v, double limit)
{
    return v >= limit;
}

// The gathers of a diffuse end, times T.
inline TVec4 Gathers(const TPassInputs& in, const TThreadContext& w, const TVec4& T)
{
    TVec4 r = GatherIndirectLight(in, w, T);
    r += GatherDirectLight(in, w, T);
    return plant::Scaled(r, plant::kGrainFreeGathering);
}

// Whether the hit a (in the kernel instance ai) stands on the triangle b in
// the placement bi. The second may be a light's sample, which names no
// instance: it stands where its template itself is placed (or in the main
// mesh), never in a placed copy of it.
inline bool SameTriangle(const TPassInputs& in, const TTriangle* a, int32_t ai, const TTriangle* b,
                         int32_t bi)
{
    if (a != b || ai == bi) return a == b;
    return bi == NoRayInstance && !in.Rays->PlacedCopy(ai);
}

inline float Sign(float v)
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

} // namespace

void IntersectGroundPlane(const TPassInputs& in, TThreadContext& ctx)
{
    ctx.HitKind = hkNothing;
    const int32_t flags = in.Settings.IlluminationFlags;
    if ((flags & (IllumSun | IllumSky | IllumEnv)) == 0) return;
    if (ctx.RayDir.y < 0.0f) {
        ctx.HitKind = hkGround;
        HitGroundPlane(ctx, in.Settings.SceneBounds.Min.y);
        ctx.HitCos = std::fabs(ctx.RayDir.y);
    } else {
        ctx.HitKind = hkEscaped;
    }
}

TVec4 BackgroundRadiance(const TPassInputs& in, TThreadContext& ctx)
{
    const int32_t flags = in.Settings.IlluminationFlags;
    const bool skyOrEnv = (flags & (IllumSky | IllumEnv)) != 0;
    if ((flags & IllumEnv) != 0) return EnvironmentRadiance(in, ctx);
    TVec4 picture;
    if (in.Settings.ShowWatermark && Dot(ctx.RayDir, in.Camera.CameraForward) < 0.0f &&
        WatermarkTexel(in, ctx.PixelIndex, ctx.Alpha, picture))
        return picture;
    if (ctx.RayDir.y < 0.0f) {
        if (!skyOrEnv) return Vec4(0, 0, 0, 1);
        const float s = static_cast<float>(std::sqrt(static_cast<double>(0.9f * ctx.HitCos + 0.1f)));
        const TVec3& g = in.Settings.GroundColor;
        return Vec4(Pow22(g.x) * s, Pow22(g.y) * s, Pow22(g.z) * s, ctx.Alpha);
    }
    // with only the sun on the sky is black, but still background
    if (!skyOrEnv) return Vec4(0, 0, 0, ctx.Alpha);
    return SkyRadiance(in, ctx.RayDir, ctx.Alpha);
}

// Sets the walker's copy up for a specular chain from the context's hit
// along d towards the stored light vertex v.
void AimChainAt(TThreadContext& w, const TThreadContext& ctx, const TVec3& d, TStaticPhoton32& v)
{
    w.RayOrigin = ctx.HitPoint;
    w.RayDir = d;
    w.HitTriangle = ctx.HitTriangle;
    w.HitInstance = ctx.HitInstance;
    w.HitKind = v.Kind;
    w.TargetVertex = &v;
}

float OcclusionEstimate(const TPassInputs& in, const TThreadContext& ctx)
{
    float f = 1.0f;
    const float diagonal = in.Settings.SceneBounds.Diagonal;
    if (!(diagonal > 0.0f) || !std::isfinite(diagonal)) return f;
    TThreadContext w = ctx;
    const TLightVertices& vertices = *in.LightVertices;
    for (int32_t i = 0; i < vertices.DirectCount; ++i) {
        const TStaticPhoton32& v = vertices.Direct[static_cast<size_t>(i)];
        if (v.Kind != hkEscaped && v.Kind != hkSun) continue;
        const TVec3 d = Normalize(Vec3(v.StartPoint.x, v.StartPoint.y, v.StartPoint.z) - ctx.HitPoint);
        if (!(Dot(d, ctx.ShadeNormal) >= kEps)) continue;
        w.RayOrigin = ctx.HitPoint;
        w.RayDir = d;
        w.HitTriangle = nullptr;
        w.HitInstance = NoRayInstance;
        if (Trace(in, w, false)) f *= std::min(diagonal, w.HitDistance) / diagonal;
    }
    return f;
}

TVec4 GatherIndirectLight(const TPassInputs& in, const TThreadContext& ctx, const TVec4& T)
{
    TVec4 out = TVec4{};
    const int32_t depth = in.Settings.MaxPathDepth;
    if (depth <= 0) return out;
    TThreadContext w = ctx;
    TLightVertices& vertices = *in.LightVertices;
    for (int32_t i = 0; i < vertices.IndirectCount; ++i) {
        TStaticPhoton32& v = vertices.Indirect[static_cast<size_t>(i)];
        if (SameTriangle(in, ctx.HitTriangle, ctx.HitInstance, v.HitTriangle, v.HitInstance)) continue;
        const TVec3 d = Normalize(v.Position - ctx.HitPoint);
        if (!Above(static_cast<double>(Dot(d, ctx.GeomNormal)), kSteep) ||
            !Above(static_cast<double>(Dot(d, ctx.ShadeNormal)), kSteep))
            continue;
        const float c1 = -Dot(d, v.ShadeNormal);
        if (!Above(static_cast<double>(c1), kSteep) ||
            !Above(-static_cast<double>(Dot(d, v.GeomNormal)), kSteep))
            continue;
        AimChainAt(w, ctx, d, v);
        TVec4 filter, colour;
        const bool ok = TraceSpecularChain(in, w, filter, colour, false);
        // visibility is decided by the triangle the chain ends on (a chain that
        // ends on one has met a surface or an emitter)
        if (!ok || !Above(static_cast<double>(w.HitCos), kSteep) ||
            !SameTriangle(in, w.HitTriangle, w.HitInstance, v.HitTriangle, v.HitInstance))
            continue;
        float g = 1.0f;
        if (v.Kind == hkEmitter || v.Kind == hkPortal) {
            const float m = InchesToMetres(w.HitDistance);
            g = std::min(1.0f, 1.0f / (m * m)) * static_cast<float>(std::sqrt(static_cast<double>(c1)));
        }
        out.x += v.Power.x * filter.x * T.x * g;
        out.y += v.Power.y * filter.y * T.y * g;
        out.z += v.Power.z * filter.z * T.z * g;
    }
    if (depth > 1) {
        const float scale = static_cast<float>(1.0 / std::pow(std::exp(static_cast<double>(depth)), 0.1));
        out.x *= scale;
        out.y *= scale;
        out.z *= scale;
    }
    out.w = T.w;
    return plant::Scaled(out, plant::kGrainFreeIndirect);
}

namespace {

// The direction toward a direct light vertex, and its cosine at the surface:
// a sky sample behind the surface is mirrored about the vertical first (or
// into the surface's side by its normal's signs). False when none serves.
bool DirectionToVertex(const TThreadContext& ctx, const TStaticPhoton32& v, TVec3& d, float& c)
{
    d = Normalize(Vec3(v.StartPoint.x, v.StartPoint.y, v.StartPoint.z) - ctx.HitPoint);
    c = Dot(d, ctx.ShadeNormal);
    if (c < 0.0f) {
        if (v.Kind != hkEscaped) return false;
        TVec3 taken = Normalize(Vec3(-d.x, d.y, -d.z));
        if (!(Dot(taken, ctx.ShadeNormal) >= 0.0f))
            taken = Normalize(Vec3(d.x * Sign(ctx.GeomNormal.x), d.y * Sign(ctx.GeomNormal.y),
                                   d.z * Sign(ctx.GeomNormal.z)));
        // (a zero `taken` normalises to NaN, which the cosine's test below refuses)
        d = taken;
        c = Dot(d, ctx.ShadeNormal);
    }
    return c >= kEps && Dot(d, ctx.GeomNormal) >= kEps;
}

// The weight of the light a chain that escaped met (portal, sun or sky
// vertices); false for any other vertex.
bool EscapedLightWeight(const TPassInputs& in, const TThreadContext& w, const TStaticPhoton32& v, float c,
                        float& g)
{
    if (v.Kind == hkPortal) {
        const float m = InchesToMetres(w.HitDistance);
        g = std::min(v.LightArea / (m * m), 1.0f / static_cast<float>(in.Scene->Lights.PortalCount)) * c;
        return true;
    }
    if (v.Kind == hkSun || v.Kind == hkEscaped) {
        g = c * 1.3333334f;
        return true;
    }
    return false;
}

// The colour and weight of the emitter a chain ended on: only the one the
// vertex sampled, inside its beam; false otherwise.
bool EmitterEndWeight(const TPassInputs& in, const TThreadContext& w, const TStaticPhoton32& v, float c,
                      TVec3& col, float& g)
{
    if (!(w.HitCos >= kEps) ||
        !SameTriangle(in, w.HitTriangle, w.HitInstance, v.HitTriangle, v.HitInstance) ||
        !(Dot(w.GeomNormal, v.GeomNormal) > 0.0f) || !(1.0f - w.HitCos <= v.StartPoint.w))
        return false;
    // (a chain that ended on a surface holds its material)
    const TMaterial& m = *w.SurfaceMaterial;
    const float dm = InchesToMetres(w.HitDistance);
    const float a = std::min(1.0f / (dm * dm), NearLampCap(m));
    g = plant::Scaled(a * m.EmitterPower / kEmitterPowerUnit * w.HitCos * c, plant::kEmitters);
    col = Pow22Vec(m.Color);
    return true;
}

} // namespace

TVec4 GatherDirectLight(const TPassInputs& in, const TThreadContext& ctx, const TVec4& T)
{
    TVec4 out = TVec4{};
    if (!in.Settings.DirectIllumination) return out;
    TThreadContext w = ctx;
    TLightVertices& vertices = *in.LightVertices;
    for (int32_t i = 0; i < vertices.DirectCount; ++i) {
        TStaticPhoton32& v = vertices.Direct[static_cast<size_t>(i)];
        TVec3 d;
        float c;
        if (!DirectionToVertex(ctx, v, d, c)) continue;
        AimChainAt(w, ctx, d, v);
        TVec4 filter, colour;
        const bool ok = TraceSpecularChain(in, w, filter, colour, true);
        if (w.HitKind == hkNothing) continue;
        if (!ok) {
            // escaped: the light is what the chain met out there
            float g;
            if (!EscapedLightWeight(in, w, v, c, g)) continue;
            out.x += T.x * colour.x * g;
            out.y += T.y * colour.y * g;
            out.z += T.z * colour.z * g;
            continue;
        }
        TVec3 col;
        float g;
        if (!EmitterEndWeight(in, w, v, c, col, g)) continue;
        out.x += T.x * filter.x * col.x * g;
        out.y += T.y * filter.y * col.y * g;
        out.z += T.z * filter.z * col.z * g;
    }
    out.w = T.w;
    return out;
}

namespace {

// One grain-free sample: the walker's own context and what it carries.
struct TGrainFreePath
{
    TGrainFreePath(const TPassInputs& inputs, const TThreadContext& ctx, bool camera, TGrainFreeSample& s)
        : in(inputs), w(ctx), cameraSample(camera), sample(s)
    {
    }
    const TPassInputs& in;
    TThreadContext w;
    bool cameraSample;
    TGrainFreeSample& sample;
    TVec4 T = Vec4(1, 1, 1, 1); // throughput, tinted by the surface hit last
    TVec4 Tprev;                // the throughput before that tint
    TVec4 out{};                // radiance gathered
    TVec3 fogPoint;
    int32_t flags = in.Settings.IlluminationFlags;
    bool envOn = (flags & IllumEnv) != 0;
    bool lightsOn = (flags & IllumLights) != 0;
    TScatterRules rules{TScatterMode::GrainFree, BounceLimitsOf(in.Settings), cameraSample,
                        &sample.splitsLeft};
    TScatterBranch branch; // a split's or a gather's
};

// Starts the walker's next segment kPassOffset (or `offset`) beyond its hit.
void PassThrough(TThreadContext& w, float offset = kPassOffset)
{
    w.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, offset);
}

// A ray that left the scene: the background, the occlusion estimate on the
// environment's ground, or the gathers on the sky's ground.
TPathStep GrainFreeMiss(TGrainFreePath& p)
{
    TThreadContext& w = p.w;
    p.fogPoint = Vec3(kInf, kInf, kInf);
    if (w.RayDir.y < 0.0f) p.fogPoint = GroundPoint(w, p.in.Settings.SceneBounds.Min.y);
    IntersectGroundPlane(p.in, w);
    if (w.HitKind != hkNothing) {
        p.T *= BackgroundRadiance(p.in, w);
        if (w.RayDir.y >= -kEps || p.in.Settings.ShowWatermark) {
            p.out += p.T;
        } else if (p.envOn) {
            p.out += p.T * OcclusionEstimate(p.in, w);
        } else {
            // (the ground is met only with the sun, the sky or the environment on)
            p.out += Gathers(p.in, w, plant::Scaled(p.T, plant::kGroundBounce));
        }
    }
    ApplyFog(p.in, p.out, p.fogPoint);
    return TPathStep::End;
}

// Background surfaces show what lies behind them where their texels are clear.
TPathStep BackgroundSurface(TGrainFreePath& p)
{
    TThreadContext& w = p.w;
    if (w.TexelTransparency < kAlmostOne) {
        TThreadContext w2 = w;
        PassThrough(w2);
        p.out += SampleRadiance(p.in, w2, false, p.sample) * w.TexelTransparency;
        p.T *= 1.0f - w.TexelTransparency;
        p.out += p.T;
        return TPathStep::End;
    }
    // a clear texel lets what lies behind through untinted by its colour, as
    // the share of one almost clear does
    p.T = p.Tprev;
    PassThrough(w);
    return TPathStep::Next;
}

// An emitter seen from its emitting side: its light and what it lets
// through; a switched-off lamp shows its colour and is shaded on.
TPathStep EmitterSurface(TGrainFreePath& p, const TMaterial& M)
{
    TThreadContext& w = p.w;
    if (!M.EmitterEnabled) {
        const float s = std::min(M.EmitterPower, 1.0f);
        p.T = p.Tprev * Vec4(M.Color.x * s, M.Color.y * s, M.Color.z * s, 0.0f);
        return TPathStep::Go;
    }
    if (!EmitsToward(M, w.BackFace)) return TPathStep::Go;
    if (M.Transparency > kAlmostOne) {
        p.T = Vec4(1, 1, 1, 1);
        PassThrough(w, kThinPassOffset);
        return TPathStep::Next;
    }
    // the see-through part, while the refraction count allows
    if (Above(M.Transparency) && w.RefractDepth < p.in.Settings.MaxRefractDepth) {
        TThreadContext w2 = w;
        w2.RefractDepth += 1;
        PassThrough(w2, kThinPassOffset);
        p.out += SampleRadiance(p.in, w2, false, p.sample) * M.Transparency;
        p.T *= 1.0f - M.Transparency;
    }
    p.T *= EmittedRadiance(M);
    p.out += p.T;
    p.out += Gathers(p.in, w, p.T);
    return TPathStep::End;
}

// The planted bias of a lobe's light (render/PlantedBias.h).
inline float PlantedLobe(TLobe lobe)
{
    switch (lobe) {
    case TLobe::Coat:
        return plant::kGrainFreeCoat;
    case TLobe::Mirror:
        return plant::kGrainFreeMirror;
    case TLobe::Glass:
        return plant::kGrainFreeGlass;
    case TLobe::Transmission:
        return plant::kGrainFreeTransmission;
    case TLobe::Diffuse:
        break;
    }
    return 1.0f;
}

// A split's branch traced apart: the coat's reflection is tinted by what
// lies before the coat, the others by the surface too; a reflection below
// the surface brings nothing.
void TraceBranch(TGrainFreePath& p, TThreadContext& b, const TScatter& s)
{
    const bool reflection = s.Lobe == TLobe::Coat || s.Lobe == TLobe::Mirror;
    if (!reflection || Dot(b.RayDir, b.GeomNormal) > kEps) {
        const TVec4 light = SampleRadiance(p.in, b, false, p.sample);
        p.out +=
            plant::Scaled(((s.Lobe == TLobe::Coat ? p.Tprev : p.T) * light) * s.Weight, PlantedLobe(s.Lobe));
    }
    p.T *= s.Rest;
}

// The surface's lobes in their order: splits traced apart and shares lit
// here, until the walker goes on or the surface scatters diffusely and is
// lit from the light vertices.
TPathStep ScatterAt(TGrainFreePath& p, const TMaterial& M)
{
    TThreadContext& w = p.w;
    TSurfaceScatter surface(p.rules, w, M, &p.branch);
    for (;;) {
        const TScatter s = surface.Next();
        switch (s.Way) {
        case TScatterWay::Follow:
            // the coat's reflection is taken as a whole path (weight 1)
            if (s.Lobe == TLobe::Coat) p.T = p.Tprev;
            if (plant::kAny) p.T = plant::Scaled(p.T, PlantedLobe(s.Lobe));
            if (plant::kGrainFreeGlassExit != 1.0f)
                if (s.Lobe == TLobe::Glass && s.Boundary == TFresnelResult::RefractedToThinner)
                    p.T = plant::Scaled(p.T, plant::kGrainFreeGlassExit);
            return TPathStep::Next;
        case TScatterWay::Split:
            if (s.Lobe == TLobe::Glass) {
                // the walker goes on through the pane, the branch reflected
                const TVec4 through = SampleRadiance(p.in, w, false, p.sample);
                const TVec4 back = SampleRadiance(p.in, surface.Branch(), false, p.sample);
                p.out += plant::Scaled((p.T * through) * s.Rest, plant::kGrainFreeGlass);
                p.out += plant::Scaled((p.T * back) * s.Weight, plant::kGrainFreeGlass);
                return TPathStep::End;
            }
            TraceBranch(p, surface.Branch(), s);
            break;
        case TScatterWay::Gather: {
            // the opaque share of a pane, or the light behind a translucent surface
            const float planted = s.Translucent ? plant::kGrainFreeTranslucency : 1.0f;
            p.out += plant::Scaled(Gathers(p.in, surface.Branch(), p.T) * s.Weight, planted);
            p.T *= s.Rest;
            break;
        }
        case TScatterWay::Diffuse:
        default: // (a scatter goes one of the four ways)
            p.out += Gathers(p.in, w, p.T);
            ApplyFog(p.in, p.out, p.fogPoint);
            return TPathStep::End;
        }
    }
}

// A surface hit: tint by its colour, then its cases in the order they claim
// the walker, and the gathers at a diffuse end.
TPathStep GrainFreeHit(TGrainFreePath& p)
{
    TThreadContext& w = p.w;
    p.fogPoint = w.HitPoint;
    const TMaterial& M = *HitMaterial(*w.HitTriangle, w);
    p.Tprev = p.T;
    TVec3 col;
    TextureColorAtHit(*p.in.Scene, *w.HitTriangle, col, w, p.in.Surface);
    p.T.x *= Pow22(col.x);
    p.T.y *= Pow22(col.y);
    p.T.z *= Pow22(col.z);
    p.T.w *= w.TexelTransparency;
    if (M.IsBgnd) return BackgroundSurface(p);
    if (M.IsPortal) {
        PassThrough(w);
        return TPathStep::Next;
    }
    if (M.Emitting && p.lightsOn)
        if (const TPathStep s = EmitterSurface(p, M); s != TPathStep::Go) return s;
    if (Above(w.TexelTransparency) && w.Random->NextFloat() < w.TexelTransparency) { // cut-out texel
        p.T = Vec4(1, 1, 1, 1);
        PassThrough(w);
        return TPathStep::Next;
    }
    return ScatterAt(p, M);
}

TVec4 SampleRadiance(const TPassInputs& in, TThreadContext& ctx, bool cameraSample, TGrainFreeSample& sample)
{
    NestingGuard nesting(sample);
    if (sample.nesting > kMaxNesting) return TVec4{};
    TGrainFreePath p(in, ctx, cameraSample, sample);
    if (cameraSample) {
        TThreadContext& w = p.w;
        w.MediumIOR = kAirIndex;
        w.CoatDepth = 0;
        w.MirrorDepth = 0;
        w.RefractDepth = 0;
        w.GlassSplit = false;
        w.PrimaryRay = true;
        w.Alpha = 1.0f;
    }
    bool firstTrace = cameraSample;
    for (int32_t step = 0;; ++step) {
        if (Stopping(p.w) || step >= kMaxGrainFreeSteps) return p.out;
        const bool hit = Trace(in, p.w, firstTrace);
        firstTrace = false;
        if ((hit ? GrainFreeHit(p) : GrainFreeMiss(p)) == TPathStep::End) return p.out;
    }
}

} // namespace

TVec4 GrainFreeRadiance(const TPassInputs& in, TThreadContext& ctx, bool cameraSample)
{
    TGrainFreeSample sample;
    return SampleRadiance(in, ctx, cameraSample, sample);
}

} // namespace cx
