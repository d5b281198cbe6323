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

#include "scene/ThreadContext.h"
#include "scene/XKTVectors.h"

namespace cx {

class TMaterial;

enum class TLobe : uint8_t { Coat, Mirror, Glass, Transmission, Diffuse };

enum class TScatterMode : uint8_t { PathTracer, GrainFree, Chain, Occlusion };

// How an integrator chooses, and the limits of its pass.
struct TScatterRules
{
    TScatterMode Mode = TScatterMode::PathTracer;
    int32_t MaxShineDepth = 0, MaxReflectDepth = 0, MaxRefractDepth = 0;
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
    // set up in `branch`), the rest stays at the surface: ask again. For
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

// A ray's hit on a surface of material M, asked lobe by lobe. The context
// is the integrator's own (its ray, hit, medium, counters and generator);
// the scatter changes it as the chosen lobe says.
class TSurfaceScatter
{
  public:
    TSurfaceScatter(const TScatterRules& rules, TThreadContext& ctx, const TMaterial& m)
        : rules_(rules), ctx_(ctx), m_(m)
    {
    }

    // The next event at the hit. `branch` receives the context of a split's
    // or a gather's branch (the integrators that split pass one).
    TScatter Next(TThreadContext* branch = nullptr);

  private:
    enum class TStage : uint8_t { Coat, Mirror, Glass, GlassBoundary, Transmission, TransmissionPass, Done };

    bool Coat(TScatter& s, TThreadContext* branch);
    bool Mirror(TScatter& s, TThreadContext* branch);
    bool Glass(TScatter& s, TThreadContext* branch);
    bool GlassBoundary(TScatter& s, TThreadContext* branch);
    bool Transmission(TScatter& s, TThreadContext* branch);
    bool TransmissionPass(TScatter& s, TThreadContext* branch);

    float Draw();
    bool TakeSplit();

    const TScatterRules& rules_;
    TThreadContext& ctx_;
    const TMaterial& m_;
    TStage stage_ = TStage::Coat;
};

// The path tracer's dielectric boundary of a refracting material: changes
// the context's ray, MediumIOR and, unless keepAlpha, its Alpha when
// reflected.
TFresnelResult FresnelBounce(TThreadContext& ctx, const TMaterial& m, bool keepAlpha);

} // namespace cx
