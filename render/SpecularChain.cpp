// Specular chain walker.
#include "render/SpecularChain.h"

#include <cmath>

#include "render/DirectLight.h"
#include "render/LightChannels.h"
#include "render/LightPaths.h"
#include "render/PassInputs.h"
#include "render/PlantedBias.h"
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

inline TVec4 WithW1(const TVec4& c)
{
    return Vec4(c.x, c.y, c.z, 1.0f);
}

// What a step of the chain leaves to its loop.
enum class TLink {
    Next,    // the ray is set up for the next segment
    Ended,   // ended on a surface or an emitter (true)
    Escaped, // ended without a surface: the sky, the sun, nothing (false)
    Go,      // not this step's case
};

// One chain: its context, what it collects, and the light settings.
struct TChain
{
    const TPassInputs& in;
    TThreadContext& ctx;
    TVec4& filter;
    TVec4& colour;
    bool gather;
    int32_t k0; // the kind of light the chain belongs to
    int32_t flags = in.Settings.IlluminationFlags;
    bool skyOrEnv = (flags & (IllumSky | IllumEnv)) != 0;
    bool envOn = (flags & IllumEnv) != 0;
    bool sunOn = (flags & IllumSun) != 0;
    bool lightsOn = (flags & IllumLights) != 0;
    TScatterRules rules{TScatterMode::Chain, BounceLimitsOf(in.Settings)};
};

// The surface a chain met: its material, colour (texel transparency in w)
// and the one draw that decides each of its cases.
struct TChainHit
{
    const TMaterial& M;
    TVec4 S;
    float e;
};

// What a ray that left the scene met: the ground plane below the horizon
// (when there is sky), the sun (a sun chain), the sky, or nothing.
void ClassifyMiss(TChain& ch)
{
    TThreadContext& ctx = ch.ctx;
    ctx.SurfaceMaterial = nullptr;
    ctx.HitKind = hkNothing;
    const TVec3 dir = ctx.RayDir;
    if (dir.y < 0.0f) {
        HitGroundPlane(ctx, ch.in.Settings.SceneBounds.Min.y);
        ctx.HitCos = std::fabs(dir.y);
        if (ch.skyOrEnv) ctx.HitKind = hkGround;
    } else if (ch.sunOn && ch.k0 == hkSun) {
        ctx.HitKind = hkSun;
    } else if (ch.skyOrEnv) {
        ctx.HitKind = hkEscaped;
    }
}

// The light of what a missing ray met; a gathering chain bounces on off the
// ground plane.
TLink ChainMiss(TChain& ch)
{
    TThreadContext& ctx = ch.ctx;
    ClassifyMiss(ch);
    const TVec3 dir = ctx.RayDir;
    switch (ctx.HitKind) {
    case hkSun: {
        const TVec3 c = plant::Scaled(SettingPow22<0>(ch.in.Settings.SunColor) * ch.in.Settings.SunIntensity,
                                      plant::kSun);
        const float l = 0.3f * Luminance(SkyRadiance(ch.in, dir, 1.0f));
        ch.colour *= Vec4(c.x + c.x * l, c.y + c.y * l, c.z + c.z * l, 1.0f);
        return TLink::Escaped;
    }
    case hkEscaped:
        if (ch.envOn)
            ch.colour *= WithW1(EnvironmentRadiance(ch.in, ctx));
        else if (ch.sunOn)
            ch.colour *= SkyWithSun(ch.in, dir, 1.0f, ctx);
        else
            ch.colour *= WithW1(SkyRadiance(ch.in, dir, 1.0f));
        return TLink::Escaped;
    case hkGround: {
        if (!ch.gather) return TLink::Escaped;
        if (ch.envOn) {
            ch.colour *= WithW1(EnvironmentRadiance(ch.in, ctx));
        } else {
            const TVec3 g = plant::Scaled(SettingPow22<1>(ch.in.Settings.GroundColor), plant::kGroundBounce);
            ch.colour *= Vec4(g.x, g.y, g.z, 1.0f);
        }
        RandomHemisphereDirection(ctx.RayDir, ctx.ShadeNormal, ctx);
        ctx.RayOrigin = ctx.HitPoint;
        return TLink::Next;
    }
    default:
        return TLink::Escaped;
    }
}

// Goes on past the hit along the same direction.
TLink PassOn(TThreadContext& ctx)
{
    ctx.RayOrigin = MulAddXYZ(ctx.HitPoint, ctx.RayDir, kPassOffset);
    ctx.ChainDistance += ctx.HitDistance;
    return TLink::Next;
}

// Goes on from the hit in the ray's (new) direction.
TLink GoOnFromHit(TThreadContext& ctx)
{
    ctx.RayOrigin = ctx.HitPoint;
    ctx.ChainDistance += ctx.HitDistance;
    return TLink::Next;
}

// Ends the chain on the surface hit, coloured by it.
TLink DiffuseEnd(TChain& ch, const TChainHit& h)
{
    ch.ctx.HitKind = hkSurface;
    ch.ctx.HitDistance += ch.ctx.ChainDistance;
    ch.colour *= h.S;
    return TLink::Ended;
}

// Both products take the colour of a surface the chain passes.
void Tint(TChain& ch, const TChainHit& h)
{
    ch.filter *= h.S;
    ch.colour *= h.S;
}

// A chain aimed at a portal light vertex (not gathering) turns at a portal
// onto the reverse of the direction its light path started in. Vertices
// whose path recorded no start direction would give a zero direction; their
// portals let the chain pass like any other.
TLink PortalTurn(TChain& ch, const TChainHit& h)
{
    TThreadContext& ctx = ch.ctx;
    if (ch.gather || !h.M.IsPortal || !ctx.TargetVertex || ctx.TargetVertex->Kind != hkPortal)
        return TLink::Go;
    const TVec3& sd = ctx.TargetVertex->StartDirection;
    if (sd.x == 0.0f && sd.y == 0.0f && sd.z == 0.0f) return TLink::Go;
    ctx.RayDir = Vec3(-sd.x, -sd.y, -sd.z);
    return GoOnFromHit(ctx);
}

// An emitter seen from its emitting side ends the chain, unless the chain
// passes through its see-through part.
TLink EmitterLink(TChain& ch, const TChainHit& h)
{
    const TMaterial& M = h.M;
    TThreadContext& ctx = ch.ctx;
    if (!(M.Emitting && M.EmitterEnabled && ch.lightsOn && EmitsToward(M, ctx.BackFace))) return TLink::Go;
    if (ch.k0 != hkEmitter && M.Transparency > kEps && h.e < M.Transparency) {
        Tint(ch, h);
        return GoOnFromHit(ctx);
    }
    ctx.HitKind = hkEmitter;
    ctx.HitDistance += ctx.ChainDistance;
    ch.colour *= h.S * EmittedRadiance(M);
    return TLink::Ended;
}

// A surface hit, its cases in the order they claim the chain.
TLink ChainHit(TChain& ch)
{
    TThreadContext& ctx = ch.ctx;
    const TMaterial* M = HitMaterial(*ctx.HitTriangle, ctx);
    ctx.SurfaceMaterial = const_cast<TMaterial*>(M);
    TVec3 col;
    TextureColorAtHit(*ch.in.Scene, *ctx.HitTriangle, col, ctx, ch.in.Surface);
    const TChainHit h{*M, Vec4(Pow22(col.x), Pow22(col.y), Pow22(col.z), ctx.TexelTransparency),
                      ctx.Random->NextFloat()};
    if (const TLink l = PortalTurn(ch, h); l != TLink::Go) return l;
    // cut-out texel, then portal and background surfaces
    if (ctx.TexelTransparency > kEps && h.e <= ctx.TexelTransparency) return PassOn(ctx);
    if (M->IsPortal || M->IsBgnd) return PassOn(ctx);
    if (const TLink l = EmitterLink(ch, h); l != TLink::Go) return l;
    // the material's lobes, decided by the hit's one number
    ch.rules.Number = h.e;
    TSurfaceScatter surface(ch.rules, ctx, *M);
    const TScatter s = surface.Next();
    if (s.Way == TScatterWay::Follow) {
        // a coat's reflection adds no colour and no distance
        if (s.Lobe == TLobe::Coat) return TLink::Next;
        Tint(ch, h);
        ctx.ChainDistance += ctx.HitDistance;
        return TLink::Next;
    }
    if (s.ReflectedBelow) Tint(ch, h);
    return DiffuseEnd(ch, h);
}

} // namespace

bool TraceSpecularChain(const TPassInputs& in, TThreadContext& ctx, TVec4& filter, TVec4& colour, bool gather)
{
    filter = Vec4(1, 1, 1, 1);
    colour = Vec4(1, 1, 1, 1);
    ctx.ChainDistance = 0.0f;
    ctx.MediumIOR = kAirIndex;
    ctx.HitDistance = kInf;
    ctx.MirrorDepth = 1;
    ctx.RefractDepth = 1;
    ctx.CoatDepth = 1;
    TChain ch{in, ctx, filter, colour, gather, ctx.HitKind};
    for (int32_t step = 0;; ++step) {
        TLink l;
        // Also a pause with interrupt ends the chain, so it never holds up a pause.
        if (ctx.Control->Abandoned()) {
            l = TLink::Escaped;
        } else if (step >= kMaxChainSteps) {
            ctx.HitKind = hkNothing;
            colour = TVec4{};
            l = TLink::Escaped;
        } else {
            l = Trace(in, ctx, false) ? ChainHit(ch) : ChainMiss(ch);
        }
        if (l == TLink::Ended) return true;
        if (l == TLink::Escaped) {
            ctx.HitDistance = ctx.ChainDistance;
            return false;
        }
    }
}

} // namespace cx
