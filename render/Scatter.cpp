// The choice among the lobes of a surface, for every integrator.
#include "render/Scatter.h"

#include <algorithm>
#include <cmath>

#include "render/TraceMath.h"
#include "scene/Material.h"

namespace cx {

using namespace trace;

namespace {

// A boundary between two media of indices this close is no boundary: the ray
// leaves into air. Each integrator has its own test, and its pictures with
// it: the path tracer's and the grain-free integrator's differ by the
// precision of their 1e-4, the chain compares six decimals.
constexpr double kPathTracerSameIndex = static_cast<double>(kEps);
constexpr double kGrainFreeSameIndex = 0.0001;
constexpr int32_t kChainSameIndexDecimals = 6;

inline bool SameIndex(float a, float b, double tolerance)
{
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) < tolerance;
}

inline void ReflectAtHit(TThreadContext& ctx)
{
    ctx.RayDir = Reflect(ctx.RayDir, ctx.ShadeNormal, ctx.HitCos);
    ctx.RayOrigin = ctx.HitPoint;
}

inline TScatter Taken(TLobe lobe, TScatterWay way, float weight = 1.0f, float rest = 1.0f)
{
    TScatter s;
    s.Lobe = lobe;
    s.Way = way;
    s.Weight = weight;
    s.Rest = rest;
    return s;
}

// The path tracer's boundary: reflected (by a draw below the Fresnel
// reflectance, or totally) or refracted into the material, whose index is
// taken for air when it equals the medium's.
TFresnelResult PathTracerBoundary(TThreadContext& ctx, const TMaterial& m)
{
    const float ni = ctx.MediumIOR;
    float nt = m.Refraction;
    if (SameIndex(nt, ni, kPathTracerSameIndex)) nt = kAirIndex;
    const float eta = ni / nt;
    const float c = ctx.HitCos;
    const float k = 1.0f - (1.0f - c * c) * eta * eta;
    const bool total = k < 0.0f;
    const float cT = total ? 0.0f : static_cast<float>(std::sqrt(static_cast<double>(k)));
    if (total || ctx.Random->NextFloat() < FresnelAverage(ni, nt, c, cT)) {
        ReflectAtHit(ctx);
        return total ? TFresnelResult::TotallyReflected : TFresnelResult::Reflected;
    }
    ctx.MediumIOR = nt;
    ctx.RayDir = TransmittedDirection(ctx.RayDir, ctx.ShadeNormal, eta, c, cT);
    ctx.RayOrigin = ctx.HitPoint;
    return eta > 1.0f ? TFresnelResult::RefractedToThinner : TFresnelResult::RefractedToDenser;
}

} // namespace

float TSurfaceScatter::Draw()
{
    return ctx_.Random->NextFloat();
}

bool TSurfaceScatter::TakeSplit()
{
    int32_t* left = rules_.SplitsLeft;
    if (!left || *left <= 0) return false;
    --*left;
    return true;
}

TScatter TSurfaceScatter::Choose()
{
    TScatter s;
    for (;;) {
        bool decided = false;
        switch (stage_) {
        case TStage::Coat:
            decided = Coat(s);
            break;
        case TStage::Mirror:
            decided = Mirror(s);
            break;
        case TStage::Glass:
            decided = Glass(s);
            break;
        case TStage::GlassBoundary:
            decided = GlassBoundary(s);
            break;
        case TStage::Transmission:
            decided = Transmission(s);
            break;
        case TStage::TransmissionPass:
            decided = TransmissionPass(s);
            break;
        case TStage::Done:
            return Taken(TLobe::Diffuse, TScatterWay::Diffuse);
        }
        if (decided) return s;
    }
}

// A glossy coat reflects the Fresnel share of a dielectric of the coat's
// index. The path tracer splits it off on camera paths, a gate draw below
// the shininess deciding every coat after the first; the chain takes it
// when its number falls below both; the grain-free integrator splits its
// camera sample's coat and draws below the share elsewhere.
bool TSurfaceScatter::Coat(TScatter& s)
{
    stage_ = TStage::Mirror;
    TThreadContext& ctx = ctx_;
    const float shininess = m_.Shininess;
    switch (rules_.Mode) {
    case TScatterMode::PathTracer:
        if (!(ctx.PrimaryRay && shininess > kEps && ctx.CoatDepth <= kCoatDepth &&
              (ctx.CoatDepth == 0 || Draw() < shininess)))
            return false;
        break;
    case TScatterMode::Chain:
        if (!(shininess > kEps && rules_.Number <= shininess && ctx.CoatDepth <= kCoatDepth)) return false;
        break;
    case TScatterMode::GrainFree:
        if (!(shininess > kEps && ctx.CoatDepth < rules_.Limits.Shine)) return false;
        break;
    case TScatterMode::Occlusion:
        return false;
    }
    const float m1 = kAirIndex;
    const float m2 = CoatIndex(shininess);
    const float r = m1 / m2;
    const float c = ctx.HitCos;
    // (positive: the coat's index exceeds air's, so r < 1)
    const float k = 1.0f - (1.0f - c * c) * r * r;
    if (!(k > kEps)) return false;
    const float cT = static_cast<float>(std::sqrt(static_cast<double>(k)));
    const float F = FresnelAverage(m1, m2, c, cT);
    const TVec3 d = Reflect(ctx.RayDir, ctx.ShadeNormal, c);
    const auto follow = [&] {
        ctx.CoatDepth += 1;
        ctx.RayDir = d;
        ctx.RayOrigin = ctx.HitPoint;
        s = Taken(TLobe::Coat, TScatterWay::Follow);
        stage_ = TStage::Done;
        return true;
    };
    switch (rules_.Mode) {
    case TScatterMode::PathTracer: {
        if (!(F > kEps) || !(Dot(d, ctx.GeomNormal) > kEps)) return false;
        TThreadContext& branch = NewBranch();
        branch.RayDir = d;
        branch.RayOrigin = ctx.HitPoint;
        branch.CoatDepth += 1;
        s = Taken(TLobe::Coat, TScatterWay::Split, F, 1.0f - F);
        return true;
    }
    case TScatterMode::Chain:
        if (!(rules_.Number < F && Dot(d, ctx.GeomNormal) > kEps)) return false;
        return follow();
    case TScatterMode::Occlusion:
        return false;
    case TScatterMode::GrainFree:
        break;
    }
    {
        // (above 0: the coat's index exceeds air's)
        const float R = std::min(F, 1.0f);
        if (!rules_.CameraSample) return Draw() < R && follow();
        // all of it reflected (met edge-on): a whole coat, counted as any
        if (R >= 1.0f) return follow();
        if (!TakeSplit()) return Draw() < R && follow();
        // the coat's reflection sees no further mirror, glass or transparency
        TThreadContext& branch = NewBranch();
        branch.CoatDepth += 1;
        branch.RayDir = d;
        branch.RayOrigin = ctx.HitPoint;
        branch.MirrorDepth = rules_.Limits.Reflect;
        branch.RefractDepth = rules_.Limits.Refract;
        s = Taken(TLobe::Coat, TScatterWay::Split, R, 1.0f - R);
        return true;
    }
}

// A mirror reflects its reflection share. The path tracer and the ambient
// rays draw below it (the path tracer drops a reflection below the surface
// and goes on with the next lobe); the chain compares its number and ends as
// a diffuse surface past its limit or below the surface; the grain-free
// integrator splits while it may, and draws at surfaces a coat led to.
bool TSurfaceScatter::Mirror(TScatter& s)
{
    stage_ = TStage::Glass;
    TThreadContext& ctx = ctx_;
    const float reflection = m_.Reflection;
    const auto follow = [&] {
        ctx.MirrorDepth += 1;
        ctx.RayOrigin = ctx.HitPoint;
        s = Taken(TLobe::Mirror, TScatterWay::Follow);
        stage_ = TStage::Done;
        return true;
    };
    switch (rules_.Mode) {
    case TScatterMode::PathTracer: {
        if (!(reflection > kEps && ctx.MirrorDepth < kPathTracerMirrorDepth && Draw() < reflection))
            return false;
        const TVec3 d = Reflect(ctx.RayDir, ctx.ShadeNormal, ctx.HitCos);
        if (!(Dot(d, ctx.GeomNormal) > kEps)) return false;
        ctx.RayDir = d;
        return follow();
    }
    case TScatterMode::Occlusion:
        if (!(reflection > kEps && ctx.MirrorDepth <= kOcclusionPasses && Draw() < reflection)) return false;
        ctx.RayDir = Reflect(ctx.RayDir, ctx.ShadeNormal, ctx.HitCos);
        return follow();
    case TScatterMode::Chain:
        if (!(reflection > kEps && rules_.Number <= reflection)) return false;
        stage_ = TStage::Done;
        s = Taken(TLobe::Mirror, TScatterWay::Diffuse);
        if (ctx.MirrorDepth > rules_.Limits.Reflect) return true; // past its limit
        ctx.RayDir = Reflect(ctx.RayDir, ctx.ShadeNormal, ctx.HitCos);
        if (Dot(ctx.RayDir, ctx.GeomNormal) > kEps) return follow();
        // below the surface: the chain took the mirror's colour and ends there
        ctx.MirrorDepth += 1;
        s.ReflectedBelow = true;
        return true;
    case TScatterMode::GrainFree:
        break;
    }
    if (!(reflection > kEps && ctx.MirrorDepth < rules_.Limits.Reflect)) return false;
    const bool coated = m_.Shininess > kEps;
    if ((!rules_.CameraSample && ctx.CoatDepth > 0) || !TakeSplit()) {
        if (!(Draw() < reflection)) return false;
        if (coated) ctx.CoatDepth = rules_.Limits.Shine;
        ctx.RayDir = Reflect(ctx.RayDir, ctx.ShadeNormal, ctx.HitCos);
        return follow();
    }
    TThreadContext& branch = NewBranch();
    if (coated) branch.CoatDepth = rules_.Limits.Shine;
    ReflectAtHit(branch);
    branch.MirrorDepth += 1;
    s = Taken(TLobe::Mirror, TScatterWay::Split, reflection, 1.0f - reflection);
    return true;
}

// Glass reflects or refracts by the Fresnel reflectance at its boundary.
// The path tracer enters it by a draw below the transparency (near the
// camera only) and draws the boundary; the chain enters it by its number,
// takes the index of the side entered and ends as a diffuse surface past its
// limit; the grain-free integrator first gathers the opaque share of a pane
// met first, then splits the boundary once per ray while it may.
bool TSurfaceScatter::Glass(TScatter& s)
{
    stage_ = TStage::Transmission;
    TThreadContext& ctx = ctx_;
    const TMaterial& m = m_;
    switch (rules_.Mode) {
    case TScatterMode::PathTracer:
        // (a camera path before its first diffuse vertex is at bounce 0)
        if (!(ctx.BounceLevel <= 1 && m.Refraction > kEps && m.Transparency > kEps &&
              Draw() < m.Transparency))
            return false;
        s = Taken(TLobe::Glass, TScatterWay::Follow);
        s.Boundary = PathTracerBoundary(ctx, m);
        stage_ = TStage::Done;
        return true;
    case TScatterMode::GrainFree:
        if (!(m.Refraction > kEps && m.Transparency > kEps && ctx.RefractDepth < rules_.Limits.Refract))
            return false;
        stage_ = TStage::GlassBoundary;
        if (!(m.Transparency < kAlmostOne && ctx.RefractDepth == 0)) return false;
        NewBranch();
        s = Taken(TLobe::Glass, TScatterWay::Gather, 1.0f - m.Transparency, m.Transparency);
        return true;
    case TScatterMode::Occlusion:
        return false;
    case TScatterMode::Chain:
        break;
    }
    if (!(m.Refraction > kEps)) return false;
    stage_ = TStage::Done;
    s = Taken(TLobe::Glass, TScatterWay::Diffuse);
    if (ctx.RefractDepth > rules_.Limits.Refract || m.Transparency < rules_.Number) return true;
    ctx.RefractDepth += 1;
    const float from = ctx.MediumIOR;
    // (m is the material of the side met)
    float to = m.Refraction;
    if (SameAtDecimals(to, from, kChainSameIndexDecimals)) to = kAirIndex;
    const float r = from / to;
    const float c = ctx.HitCos;
    const TVec3 rr = Reflect(ctx.RayDir, ctx.ShadeNormal, c);
    const float k = 1.0f - (1.0f - c * c) * r * r;
    bool refracted = false;
    TVec3 t;
    if (!(k < 0.0f)) {
        const float cT = static_cast<float>(std::sqrt(static_cast<double>(k)));
        t = TransmittedDirection(ctx.RayDir, ctx.ShadeNormal, r, c, cT);
        refracted = rules_.Number > FresnelAverage(from, to, c, cT);
    }
    ctx.MediumIOR = refracted ? to : from;
    ctx.RayDir = refracted ? t : rr;
    ctx.RayOrigin = ctx.HitPoint;
    s.Way = TScatterWay::Follow;
    return true;
}

// The grain-free integrator at a pane's boundary: a total reflection, a
// reflection only, a split into both (the ray's first, while splits are
// left), a draw between them, or the refracted ray alone.
bool TSurfaceScatter::GlassBoundary(TScatter& s)
{
    stage_ = TStage::Done;
    TThreadContext& ctx = ctx_;
    const TMaterial& m = m_;
    const float from = ctx.MediumIOR;
    const float to = SameIndex(m.Refraction, from, kGrainFreeSameIndex) ? kAirIndex : m.Refraction;
    const float r = from / to;
    const float c = ctx.HitCos;
    const float k = 1.0f - (1.0f - c * c) * r * r;
    s = Taken(TLobe::Glass, TScatterWay::Follow);
    // every boundary met counts, whichever way the ray goes on (one met
    // edge-on, reflected whole, too)
    ctx.RefractDepth += 1;
    if (k < 0.0f) {
        s.Boundary = TFresnelResult::TotallyReflected;
        ReflectAtHit(ctx);
        return true;
    }
    const float cT = static_cast<float>(std::sqrt(static_cast<double>(k)));
    const float R = Clamp01(FresnelAverage(from, to, c, cT));
    if (R >= 1.0f) {
        ReflectAtHit(ctx);
        return true;
    }
    const TVec3 t = TransmittedDirection(ctx.RayDir, ctx.ShadeNormal, r, c, cT);
    const auto refract = [&] {
        ctx.MediumIOR = to;
        ctx.RayDir = t;
        ctx.RayOrigin = ctx.HitPoint;
    };
    if (!(R > 0.0f && !ctx.GlassSplit)) {
        refract();
        s.Boundary = r > 1.0f ? TFresnelResult::RefractedToThinner : TFresnelResult::RefractedToDenser;
        return true;
    }
    const float Rs = static_cast<float>(std::sqrt(static_cast<double>(R)));
    if (TakeSplit()) {
        TThreadContext& branch = NewBranch();
        ReflectAtHit(branch);
        refract();
        ctx.GlassSplit = true;
        s = Taken(TLobe::Glass, TScatterWay::Split, Rs, 1.0f - Rs);
        return true;
    }
    if (Draw() < Rs) {
        ReflectAtHit(ctx);
        return true;
    }
    refract();
    ctx.GlassSplit = true;
    s.Boundary = r > 1.0f ? TFresnelResult::RefractedToThinner : TFresnelResult::RefractedToDenser;
    return true;
}

// Transmission, straight through or translucent. The path tracer enters it
// by a draw below the transparency, and a translucent surface (a draw below
// the glossiness) is turned round half of the time and lit as a diffuse one;
// the chain passes it by its number, spread about the ray by the
// glossiness; the ambient rays pass see-through texels and surfaces; the
// grain-free integrator first gathers the light behind a translucent
// surface, then passes it (whole, split or drawn), spread like the chain.
bool TSurfaceScatter::Transmission(TScatter& s)
{
    stage_ = TStage::Done;
    TThreadContext& ctx = ctx_;
    const TMaterial& m = m_;
    switch (rules_.Mode) {
    case TScatterMode::PathTracer:
        if (!(m.Transparency > kEps && Draw() < m.Transparency)) return false;
        if (m.Glossiness > kEps && Draw() < m.Glossiness) {
            if (Draw() < 0.5f) {
                ctx.ShadeNormal = NegXYZ(ctx.ShadeNormal);
                ctx.GeomNormal = NegXYZ(ctx.GeomNormal);
            }
            s = Taken(TLobe::Transmission, TScatterWay::Diffuse);
            s.Translucent = true;
            return true;
        }
        ctx.RayOrigin = ctx.HitPoint;
        s = Taken(TLobe::Transmission, TScatterWay::Follow);
        return true;
    case TScatterMode::Occlusion:
        if (!((ctx.TexelTransparency > kEps && Draw() < ctx.TexelTransparency) ||
              (m.Transparency > kEps && ctx.RefractDepth <= kOcclusionPasses && Draw() < m.Transparency)))
            return false;
        ctx.RefractDepth += 1;
        ctx.RayOrigin = ctx.HitPoint;
        s = Taken(TLobe::Transmission, TScatterWay::Follow);
        return true;
    case TScatterMode::Chain:
        if (!(m.Transparency > kEps && ctx.RefractDepth < rules_.Limits.Refract &&
              rules_.Number < m.Transparency))
            return false;
        ctx.RefractDepth += 1;
        if (m.Glossiness > kEps) {
            const TVec3 d = ctx.RayDir;
            RandomCosineDirection(ctx.RayDir, d, m.Glossiness, ctx);
        }
        ctx.RayOrigin = MulAddXYZ(ctx.HitPoint, ctx.RayDir, kPassOffset);
        s = Taken(TLobe::Transmission, TScatterWay::Follow);
        return true;
    case TScatterMode::GrainFree:
        break;
    }
    if (!(m.Transparency > kEps && ctx.RefractDepth < rules_.Limits.Refract)) return false;
    stage_ = TStage::TransmissionPass;
    if (!(m.Glossiness > kEps)) return false;
    TThreadContext& branch = NewBranch();
    branch.ShadeNormal = NegXYZ(ctx.ShadeNormal);
    branch.GeomNormal = NegXYZ(ctx.GeomNormal);
    s = Taken(TLobe::Transmission, TScatterWay::Gather);
    s.Translucent = true;
    return true;
}

// The grain-free integrator's pass through a see-through surface.
bool TSurfaceScatter::TransmissionPass(TScatter& s)
{
    stage_ = TStage::Done;
    TThreadContext& ctx = ctx_;
    const TMaterial& m = m_;
    if (m.Glossiness > kEps) {
        const TVec3 d = ctx.RayDir;
        RandomCosineDirection(ctx.RayDir, d, m.Glossiness, ctx);
    }
    const auto pass = [&] {
        ctx.RefractDepth += 1;
        ctx.RayOrigin = MulAddXYZ(ctx.HitPoint, ctx.RayDir, kThinPassOffset);
        s = Taken(TLobe::Transmission, TScatterWay::Follow);
        return true;
    };
    if (m.Transparency > kAlmostOne) return pass();
    if (TakeSplit()) {
        TThreadContext& branch = NewBranch();
        branch.RefractDepth += 1;
        branch.RayOrigin = MulAddXYZ(branch.HitPoint, branch.RayDir, kThinPassOffset);
        s = Taken(TLobe::Transmission, TScatterWay::Split, m.Transparency, 1.0f - m.Transparency);
        return true;
    }
    return Draw() < m.Transparency && pass();
}

TFresnelResult FresnelBounce(TThreadContext& ctx, const TMaterial& m, bool keepAlpha)
{
    const TFresnelResult r = PathTracerBoundary(ctx, m);
    if (!keepAlpha && (r == TFresnelResult::Reflected || r == TFresnelResult::TotallyReflected))
        ctx.Alpha = 0.0f;
    return r;
}

} // namespace cx
