// What a surface does with a ray that hits it: the one place where the
// choice among a glossy coat, a mirror, glass, transmission (straight or
// translucent) and diffuse scattering is made, with the thresholds, the
// depth limits, the Fresnel shares, the new directions and the random draws
// in their fixed order. Every integrator asks it: the path tracer, the
// grain-free integrator, the specular chain walker and the ambient rays.
//
// The lobes are tried in the order coat, mirror, glass, transmission; the
// first one whose gate passes decides, and diffuse scattering is what is
// left. Where the integrators choose differently the rules' mode says so:
//  - the path tracer draws a number for each choice, splits the coat off on
//    camera paths (the coat's share is traced apart and the rest goes on at
//    the same surface) and turns translucent surfaces round at random;
//  - the grain-free integrator splits its camera sample where the others
//    draw (within a budget of splits), gathers the opaque share of a pane
//    and the light behind a translucent one, and spreads what it transmits;
//  - the chain walker decides every choice by the hit's one number, and a
//    lobe past its limit ends the chain as a diffuse surface;
//  - an ambient ray takes mirrors and see-through surfaces only.
// Cut-out texels, background, portal and emitter surfaces are the
// integrators' own business before they ask.
#pragma once

#include <cstdint>
#include <optional>

#include "maths/XKTVectors.h"
#include "render/ThreadContext.h"
#include "render/TraceMath.h"
#include "scene/Material.h"

namespace cx {

enum class TLobe : uint8_t { Coat, Mirror, Glass, Transmission, Diffuse };

enum class TScatterMode : uint8_t { PathTracer, GrainFree, Chain, Occlusion };

// The bounce limits of a pass (its settings' MaxShineDepth, MaxReflectDepth
// and MaxRefractDepth): the grain-free integrator and the chain keep to them.
struct TBounceLimits
{
    int32_t Shine = 0;
    int32_t Reflect = 0;
    int32_t Refract = 0;
};
template <class Settings> TBounceLimits BounceLimitsOf(const Settings& s)
{
    return TBounceLimits{s.MaxShineDepth, s.MaxReflectDepth, s.MaxRefractDepth};
}

// The limits of their own that the path tracer, the chain and the ambient
// rays keep to.
// The path tracer follows this many mirrors of a path at most.
inline constexpr int32_t kPathTracerMirrorDepth = 20;
// The path tracer and the chain take a coat while they have taken at most
// this many.
inline constexpr int32_t kCoatDepth = 2;
// The ambient rays pass this many mirrors and see-through surfaces at most.
inline constexpr int32_t kOcclusionPasses = 200;

// How an integrator chooses, and the limits of its pass.
struct TScatterRules
{
    TScatterMode Mode = TScatterMode::PathTracer;
    TBounceLimits Limits;
    // grain-free: the call of the camera sample itself, and the splits its
    // calls have left (drawn instead when none are left)
    bool CameraSample = false;
    int32_t* SplitsLeft = nullptr;
    // chain: the one number of the hit
    float Number = 0;
};

// What was chosen, and what the integrator does with it.
enum class TScatterWay : uint8_t {
    // The ray goes on from the surface: the context's ray is set to the new
    // origin and direction (and its medium and counters with them).
    Follow,
    // The share `Weight` of the light goes the branch's way (its context
    // set up in Branch()), the rest stays at the surface: ask again. For
    // glass the rest goes on through the pane instead (the context's ray is
    // set to it) and the surface is done.
    Split,
    // The surface is lit here for the share `Weight` (the branch holds the
    // normals to light it with), then ask again.
    Gather,
    // The surface scatters diffusely: the integrator lights it.
    Diffuse,
};

// What the path tracer's glass did at the boundary.
enum class TFresnelResult {
    Reflected,          // by the Fresnel draw
    TotallyReflected,   // beyond the critical angle
    RefractedToDenser,  // index ratio at most 1
    RefractedToThinner, // index ratio above 1
};

struct TScatter
{
    TLobe Lobe = TLobe::Diffuse;
    TScatterWay Way = TScatterWay::Diffuse;
    // A split's or a gather's share, and what stays with the surface (the
    // throughput is multiplied by it).
    float Weight = 1.0f;
    float Rest = 1.0f;
    TFresnelResult Boundary = TFresnelResult::Reflected; // what glass did
    // transmission turned diffuse (path tracer) or lit from behind (grain-free)
    bool Translucent = false;
    // the chain's mirror reflected below the surface and ends there
    bool ReflectedBelow = false;
};

// Where a split's or a gather's branch is made: the integrators that split
// keep one for their path (made only when a branch is needed).
using TScatterBranch = std::optional<TThreadContext>;

// A ray's hit on a surface of material M, asked lobe by lobe. The context
// is the integrator's own (its ray, hit, medium, counters and generator);
// the scatter changes it as the chosen lobe says. The integrators that split
// or gather (the path tracer, the grain-free integrator) give it a place for
// the branch.
class TSurfaceScatter
{
  public:
    TSurfaceScatter(const TScatterRules& rules, TThreadContext& ctx, const TMaterial& m,
                    TScatterBranch* branch = nullptr)
        : rules_(rules), ctx_(ctx), m_(m), branch_(branch)
    {
    }

    // The next event at the hit.
    TScatter Next()
    {
        // most surfaces have no lobe to choose: they are diffuse at once
        if (stage_ == TStage::Coat && !HasLobes()) [[likely]] {
            stage_ = TStage::Done;
            return TScatter{};
        }
        return Choose();
    }
    // The context of the last split's or gather's branch.
    TThreadContext& Branch() { return **branch_; }

  private:
    enum class TStage : uint8_t { Coat, Mirror, Glass, GlassBoundary, Transmission, TransmissionPass, Done };

    // Whether a lobe's gate may pass (a see-through texel counts for the
    // ambient rays): without one nothing is drawn and the surface is diffuse.
    bool HasLobes() const
    {
        constexpr float e = trace::kEps;
        return m_.Shininess > e || m_.Reflection > e || m_.Refraction > e || m_.Transparency > e ||
               (rules_.Mode == TScatterMode::Occlusion && ctx_.TexelTransparency > e);
    }
    TScatter Choose();

    bool Coat(TScatter& s);
    bool Mirror(TScatter& s);
    bool Glass(TScatter& s);
    bool GlassBoundary(TScatter& s);
    bool Transmission(TScatter& s);
    bool TransmissionPass(TScatter& s);
    // A branch starts as a copy of the context as it stands.
    TThreadContext& NewBranch() { return branch_->emplace(ctx_); }

    float Draw();
    bool TakeSplit();

    const TScatterRules& rules_;
    TThreadContext& ctx_;
    const TMaterial& m_;
    TStage stage_ = TStage::Coat;
    TScatterBranch* branch_;
};

// The path tracer's dielectric boundary of a refracting material: changes
// the context's ray, MediumIOR and, unless keepAlpha, its Alpha when
// reflected.
TFresnelResult FresnelBounce(TThreadContext& ctx, const TMaterial& m, bool keepAlpha);

} // namespace cx
