// The grain-free integrator.
#include "render/GrainFree.h"

#include <algorithm>
#include <cmath>

#include "render/Background.h"
#include "render/Camera.h"
#include "render/DirectLight.h"
#include "render/Illumination.h"
#include "render/LightPaths.h"
#include "render/SpecularChain.h"
#include "render/TraceCall.h"
#include "render/TraceMath.h"
#include "scene/Global.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/RunState.h"
#include "scene/Surface.h"
#include "scene/ThreadContext.h"
#include "scene/Triangle.h"
#include "scene/VecImage.h"

namespace cx {

using namespace trace;

namespace {

// Inches to metres.
constexpr float kMetres = 0.0254f;
// Cosine limits of the indirect gather (compared in double).
constexpr double kSteep = 0.03;
constexpr float kAlmostOne = 0.9999f;
// Offset of the continuation through an emitter or a transparent surface.
constexpr float kThinOffset = 0.001f;
// Nesting of the recursive calls one sample may reach; the bounce counters
// normally end it long before (this only guards the stack).
constexpr int32_t kMaxNesting = 256;

// Per draw thread: the splits left to the current camera sample, and how
// deeply the calls of the sample are nested.
thread_local int32_t tlsSplitsLeft = kMaxGrainFreeSplits;
thread_local int32_t tlsNesting = 0;

struct NestingGuard {
  NestingGuard() {
    if (tlsNesting == 0) tlsSplitsLeft = kMaxGrainFreeSplits;
    ++tlsNesting;
  }
  ~NestingGuard() { --tlsNesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

inline bool TakeSplit() {
  if (tlsSplitsLeft <= 0) return false;
  --tlsSplitsLeft;
  return true;
}

inline bool Above(float v) { return v > kEps; }
inline bool Above(double v, double limit) { return v >= limit; }

inline float FresnelAverage(float m1, float m2, float c, float cT) {
  const float rs = (m1 * c - m2 * cT) / (m1 * c + m2 * cT);
  const float rp = (m1 * cT - m2 * c) / (m1 * cT + m2 * c);
  return 0.5f * (rs * rs + rp * rp);
}

inline void ReflectRay(TThreadContext& w) { w.RayDir = Reflect(w.RayDir, w.ShadeNormal, w.HitCos); }

inline void Add4(TVec4& r, const TVec4& a) {
  r.x += a.x;
  r.y += a.y;
  r.z += a.z;
  r.w += a.w;
}

// The gathers of a diffuse end, times T.
inline TVec4 Gathers(const TThreadContext& w, const TVec4& T) {
  TVec4 r = GatherIndirectLight(w, T);
  Add4(r, GatherDirectLight(w, T));
  return r;
}

inline bool SameTriangle(const TTriangle* a, int32_t ai, const TTriangle* b, int32_t bi) {
  return a == b && (ai == bi || ai == NoRayInstance || bi == NoRayInstance);
}

inline float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

}  // namespace

void IntersectGroundPlane(TThreadContext& ctx) {
  ctx.HitKind = hkNothing;
  const int32_t flags = IlluminationFlags;
  if ((flags & (IllumSun | IllumSky | IllumEnv)) == 0) return;
  if (ctx.RayDir.y < 0.0f) {
    ctx.HitKind = hkGround;
    ctx.HitDistance = (SceneBounds.Min.y - ctx.RayOrigin.y) / ctx.RayDir.y;
    ctx.HitPoint = MulAddXYZ(ctx.RayOrigin, ctx.RayDir, ctx.HitDistance);
    ctx.ShadeNormal = Vec3(0, 1, 0);
    ctx.GeomNormal = Vec3(0, 1, 0);
    ctx.BackFace = false;
    ctx.HitCos = std::fabs(ctx.RayDir.y);
  } else {
    ctx.HitKind = hkEscaped;
  }
}

TVec4 BackgroundRadiance(TThreadContext& ctx) {
  const int32_t flags = IlluminationFlags;
  const bool skyOrEnv = (flags & (IllumSky | IllumEnv)) != 0;
  if ((flags & IllumEnv) != 0) return EnvironmentRadiance(ctx);
  TVec4 picture;
  if (ShowWatermark && Dot(ctx.RayDir, CameraForward) < 0.0f && WatermarkTexel(ctx.PixelIndex, ctx.Alpha, picture)) return picture;
  if (ctx.RayDir.y < 0.0f) {
    if (!skyOrEnv) return Vec4(0, 0, 0, 1);
    const float s = static_cast<float>(std::sqrt(static_cast<double>(0.9f * ctx.HitCos + 0.1f)));
    return Vec4(Pow22(GroundColor.x) * s, Pow22(GroundColor.y) * s, Pow22(GroundColor.z) * s, ctx.Alpha);
  }
  // with only the sun on the sky is black, but still background
  if (!skyOrEnv) return Vec4(0, 0, 0, ctx.Alpha);
  return SkyRadiance(ctx.RayDir, ctx.Alpha);
}

// Sets the walker's copy up for a specular chain from the context's hit
// along d towards the stored light vertex v.
void AimChainAt(TThreadContext& w, const TThreadContext& ctx, const TVec3& d, TStaticPhoton32& v) {
  w.RayOrigin = ctx.HitPoint;
  w.RayDir = d;
  w.HitTriangle = ctx.HitTriangle;
  w.HitInstance = ctx.HitInstance;
  w.HitKind = v.Kind;
  w.TargetVertex = &v;
}

float OcclusionEstimate(const TThreadContext& ctx) {
  float f = 1.0f;
  const float diagonal = SceneBounds.Diagonal;
  if (!(diagonal > 0.0f) || !std::isfinite(diagonal)) return f;
  TThreadContext w = ctx;
  for (int32_t i = 0; i < DirectLightCount; ++i) {
    const TStaticPhoton32& v = DirectLightVertices[static_cast<size_t>(i)];
    if (v.Kind != hkEscaped && v.Kind != hkSun) continue;
    const TVec3 d = Normalize(Vec3(v.StartPoint.x, v.StartPoint.y, v.StartPoint.z) - ctx.HitPoint);
    if (!(Dot(d, ctx.ShadeNormal) >= kEps)) continue;
    w.RayOrigin = ctx.HitPoint;
    w.RayDir = d;
    w.HitTriangle = nullptr;
    w.HitInstance = NoRayInstance;
    if (Trace(w, false)) f *= std::min(diagonal, w.HitDistance) / diagonal;
  }
  return f;
}

TVec4 GatherIndirectLight(const TThreadContext& ctx, const TVec4& T) {
  TVec4 out = TVec4{};
  const int32_t depth = MaxPathDepth;
  if (depth <= 0) return out;
  TThreadContext w = ctx;
  for (int32_t i = 0; i < IndirectLightCount; ++i) {
    TStaticPhoton32& v = IndirectLightVertices[static_cast<size_t>(i)];
    if (SameTriangle(v.HitTriangle, v.HitInstance, ctx.HitTriangle, ctx.HitInstance)) continue;
    const TVec3 d = Normalize(v.Position - ctx.HitPoint);
    if (!Above(static_cast<double>(Dot(d, ctx.GeomNormal)), kSteep) ||
        !Above(static_cast<double>(Dot(d, ctx.ShadeNormal)), kSteep))
      continue;
    const float c1 = -Dot(d, v.ShadeNormal);
    if (!Above(static_cast<double>(c1), kSteep) || !Above(-static_cast<double>(Dot(d, v.GeomNormal)), kSteep))
      continue;
    AimChainAt(w, ctx, d, v);
    TVec4 filter, colour;
    const bool ok = TraceSpecularChain(w, filter, colour, false);
    // visibility is decided by the triangle the chain ends on
    if (!ok || !Above(static_cast<double>(w.HitCos), kSteep) || w.HitKind == hkNothing ||
        !SameTriangle(w.HitTriangle, w.HitInstance, v.HitTriangle, v.HitInstance))
      continue;
    float g = 1.0f;
    if (v.Kind == hkEmitter || v.Kind == hkPortal) {
      const float m = w.HitDistance * kMetres;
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
  return out;
}

TVec4 GatherDirectLight(const TThreadContext& ctx, const TVec4& T) {
  TVec4 out = TVec4{};
  if (!DirectIllumination) return out;
  const int32_t portals = Lights.PortalCount;
  TThreadContext w = ctx;
  for (int32_t i = 0; i < DirectLightCount; ++i) {
    TStaticPhoton32& v = DirectLightVertices[static_cast<size_t>(i)];
    TVec3 d = Normalize(Vec3(v.StartPoint.x, v.StartPoint.y, v.StartPoint.z) - ctx.HitPoint);
    float c = Dot(d, ctx.ShadeNormal);
    if (c < 0.0f) {
      // a sky sample behind the surface is mirrored about the vertical first
      if (v.Kind != hkEscaped) continue;
      TVec3 taken = Normalize(Vec3(-d.x, d.y, -d.z));
      if (!(Dot(taken, ctx.ShadeNormal) >= 0.0f))
        taken = Normalize(Vec3(d.x * Sign(ctx.GeomNormal.x), d.y * Sign(ctx.GeomNormal.y),
                             d.z * Sign(ctx.GeomNormal.z)));
      if (!(LengthSq(taken) >= 1e-4f)) continue;
      d = taken;
      c = Dot(d, ctx.ShadeNormal);
    }
    if (!(c >= kEps) || !(Dot(d, ctx.GeomNormal) >= kEps)) continue;
    AimChainAt(w, ctx, d, v);
    TVec4 filter, colour;
    const bool ok = TraceSpecularChain(w, filter, colour, true);
    if (w.HitKind == hkNothing) continue;
    if (!ok) {
      // escaped: the light is what the chain met out there
      float g;
      if (v.Kind == hkPortal) {
        const float m = w.HitDistance * kMetres;
        g = std::min(v.LightArea / (m * m), 1.0f / static_cast<float>(portals)) * c;
      } else if (v.Kind == hkSun || v.Kind == hkEscaped) {
        g = c * 1.3333334f;
      } else {
        continue;
      }
      out.x += T.x * colour.x * g;
      out.y += T.y * colour.y * g;
      out.z += T.z * colour.z * g;
      continue;
    }
    // ended on a surface: only the emitter the vertex sampled, inside its beam
    if (!(w.HitCos >= kEps) || !SameTriangle(w.HitTriangle, w.HitInstance, v.HitTriangle, v.HitInstance) ||
        !(Dot(w.GeomNormal, v.GeomNormal) > 0.0f) || !(1.0f - w.HitCos <= v.StartPoint.w))
      continue;
    const TMaterial* m = w.SurfaceMaterial;
    if (!m) continue;
    const float dm = w.HitDistance * kMetres;
    const float a = std::min(1.0f / (dm * dm), m->LowPower ? 1.0f : 35.0f);
    const float g = a * m->EmitterPower / 35.0f * w.HitCos * c;
    const TVec3 col = Pow22Vec(m->Color);
    out.x += T.x * filter.x * col.x * g;
    out.y += T.y * filter.y * col.y * g;
    out.z += T.z * filter.z * col.z * g;
  }
  out.w = T.w;
  return out;
}

TVec4 GrainFreeRadiance(TThreadContext& ctx, bool cameraSample) {
  NestingGuard nesting;
  TVec4 out = TVec4{};
  if (tlsNesting > kMaxNesting) return out;
  TThreadContext w = ctx;
  TVec4 T = Vec4(1, 1, 1, 1);
  if (cameraSample) {
    w.MediumIOR = kAirIndex;
    w.CoatDepth = 0;
    w.MirrorDepth = 0;
    w.RefractDepth = 0;
    w.GlassSplit = false;
    w.PrimaryRay = true;
    w.Alpha = 1.0f;
  }
  const int32_t flags = IlluminationFlags;
  const bool envOn = (flags & IllumEnv) != 0;
  const bool lightsOn = (flags & IllumLights) != 0;
  const bool anyOutdoor = (flags & (IllumSun | IllumSky | IllumEnv)) != 0;
  bool firstTrace = cameraSample;
  TVec3 fogPoint;

  for (int32_t step = 0;; ++step) {
    if (Stopping() || step >= kMaxGrainFreeSteps) return out;
    const bool hit = Trace(w, firstTrace);
    firstTrace = false;

    if (!hit) {
      fogPoint = Vec3(kInf, kInf, kInf);
      if (w.RayDir.y < 0.0f)
        fogPoint = MulAddXYZ(w.RayOrigin, w.RayDir, (SceneBounds.Min.y - w.RayOrigin.y) / w.RayDir.y);
      IntersectGroundPlane(w);
      if (w.HitKind != hkNothing) {
        T *= BackgroundRadiance(w);
        if (w.RayDir.y >= -kEps || ShowWatermark) {
          Add4(out, T);
        } else if (envOn) {
          out += T * OcclusionEstimate(w);
        } else if (anyOutdoor || lightsOn) {
          Add4(out, Gathers(w, T));
        }
      }
      ApplyFog(out, fogPoint);
      return out;
    }

    fogPoint = w.HitPoint;
    const TMaterial* M = HitMaterial(*w.HitTriangle, w);
    const TVec4 Tprev = T;
    {
      TVec3 col;
      TextureColorAtHit(*w.HitTriangle, col, w);
      T.x *= Pow22(col.x);
      T.y *= Pow22(col.y);
      T.z *= Pow22(col.z);
      T.w *= w.TexelTransparency;
    }

    // background surfaces show what lies behind them where their texels are clear
    if (M->IsBgnd) {
      if (w.TexelTransparency < kAlmostOne) {
        TThreadContext w2 = w;
        w2.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kPassOffset);
        out += GrainFreeRadiance(w2, false) * w.TexelTransparency;
        T *= 1.0f - w.TexelTransparency;
        Add4(out, T);
        return out;
      }
      w.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kPassOffset);
      continue;
    }
    if (M->IsPortal) {
      w.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kPassOffset);
      continue;
    }
    if (M->Emitting && lightsOn) {
      const bool emittingSide = M->EmittingFace == 2 || (M->EmittingFace == 0 && !w.BackFace) ||
                                (M->EmittingFace == 1 && w.BackFace);
      if (!M->EmitterEnabled) {
        // a switched-off lamp shows its colour
        const float p = std::min(M->EmitterPower, 1.0f);
        T = (Tprev * Vec4(M->Color.x * p, M->Color.y * p, M->Color.z * p, 0.0f));
      } else if (emittingSide) {
        if (M->Transparency > kAlmostOne) {
          T = Vec4(1, 1, 1, 1);
          w.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kThinOffset);
          continue;
        }
        // the see-through part, while the refraction count allows
        if (Above(M->Transparency) && w.RefractDepth < MaxRefractDepth) {
          TThreadContext w2 = w;
          w2.RefractDepth += 1;
          w2.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kThinOffset);
          out += GrainFreeRadiance(w2, false) * M->Transparency;
          T *= 1.0f - M->Transparency;
        }
        T *= M->EmitterPower * (M->LowPower ? 1.0f / 35.0f : 1.0f);
        Add4(out, T);
        Add4(out, Gathers(w, T));
        return out;
      }
    }

    // cut-out texel
    if (Above(w.TexelTransparency) && w.Random->NextFloat() < w.TexelTransparency) {
      T = Vec4(1, 1, 1, 1);
      w.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kPassOffset);
      continue;
    }

    // glossy coat
    if (Above(M->Shininess) && w.CoatDepth < MaxShineDepth) {
      const float m1 = kAirIndex;
      const float m2 = static_cast<float>(0.5 * static_cast<double>(M->Shininess) + 1.0002926);
      const float r = m1 / m2;
      const float c = w.HitCos;
      const float k = 1.0f - (1.0f - c * c) * r * r;
      if (k > kEps) {
        const float cT = static_cast<float>(std::sqrt(static_cast<double>(k)));
        const float R = std::min(FresnelAverage(m1, m2, c, cT), 1.0f);
        if (R > 0.0f) {
          if (!cameraSample) {
            if (w.Random->NextFloat() < R) {
              w.CoatDepth += 1;
              T = Tprev;
              ReflectRay(w);
              w.RayOrigin = w.HitPoint;
              continue;
            }
          } else if (R >= 1.0f) {
            T = Tprev;
            ReflectRay(w);
            w.RayOrigin = w.HitPoint;
            continue;
          } else if (TakeSplit()) {
            // the coat's reflection sees no further mirror, glass or transparency
            TThreadContext w2 = w;
            w2.CoatDepth += 1;
            ReflectRay(w2);
            w2.RayOrigin = w.HitPoint;
            w2.MirrorDepth = MaxReflectDepth;
            w2.RefractDepth = MaxRefractDepth;
            if (Dot(w2.RayDir, w2.GeomNormal) > kEps) {
              // what lies before the coat tints its reflection too
              const TVec4 reflected = GrainFreeRadiance(w2, false);
              out += (Tprev * reflected) * R;
            }
            T *= 1.0f - R;
          } else if (w.Random->NextFloat() < R) {
            w.CoatDepth += 1;
            T = Tprev;
            ReflectRay(w);
            w.RayOrigin = w.HitPoint;
            continue;
          }
        }
      }
    }

    // mirror
    if (Above(M->Reflection) && w.MirrorDepth < MaxReflectDepth) {
      if ((!cameraSample && w.CoatDepth > 0) || !TakeSplit()) {
        if (w.Random->NextFloat() < M->Reflection) {
          if (Above(M->Shininess)) w.CoatDepth = MaxShineDepth;
          ReflectRay(w);
          w.RayOrigin = w.HitPoint;
          w.MirrorDepth += 1;
          continue;
        }
      } else {
        TThreadContext w2 = w;
        if (Above(M->Shininess)) w2.CoatDepth = MaxShineDepth;
        ReflectRay(w2);
        w2.RayOrigin = w.HitPoint;
        w2.MirrorDepth += 1;
        if (Dot(w2.RayDir, w2.GeomNormal) > kEps) out += (T * GrainFreeRadiance(w2, false)) * M->Reflection;
        T *= 1.0f - M->Reflection;
      }
    }

    // glass
    if (Above(M->Refraction) && Above(M->Transparency) && w.RefractDepth < MaxRefractDepth) {
      if (M->Transparency < kAlmostOne && w.RefractDepth == 0) {
        out += Gathers(w, T) * (1.0f - M->Transparency);
        T *= M->Transparency;
      }
      w.IORFrom = w.MediumIOR;
      w.IORTo = std::fabs(static_cast<double>(M->Refraction) - static_cast<double>(w.MediumIOR)) < 0.0001
                    ? kAirIndex
                    : M->Refraction;
      const float r = w.IORFrom / w.IORTo;
      w.IORRatio = r;
      const float c = w.HitCos;
      const float k = 1.0f - (1.0f - c * c) * r * r;
      if (k < 0.0f) {
        // total internal reflection
        w.RefractDepth += 1;
        ReflectRay(w);
        w.RayOrigin = w.HitPoint;
        continue;
      }
      const float cT = static_cast<float>(std::sqrt(static_cast<double>(k)));
      const float R = Clamp01(FresnelAverage(w.IORFrom, w.IORTo, c, cT));
      if (R >= 1.0f) {
        ReflectRay(w);
        w.RayOrigin = w.HitPoint;
        continue;
      }
      const float a = r * c - cT;
      const TVec3 t = Normalize(Vec3(r * w.RayDir.x + a * w.ShadeNormal.x, r * w.RayDir.y + a * w.ShadeNormal.y,
                                   r * w.RayDir.z + a * w.ShadeNormal.z));
      if (R > 0.0f && !w.GlassSplit) {
        w.RefractDepth += 1;
        const float Rs = static_cast<float>(std::sqrt(static_cast<double>(R)));
        if (TakeSplit()) {
          TThreadContext w2 = w;
          ReflectRay(w2);
          w2.RayOrigin = w.HitPoint;
          w.MediumIOR = w.IORTo;
          w.RayDir = t;
          w.RayOrigin = w.HitPoint;
          w.GlassSplit = true;
          const TVec4 refracted = GrainFreeRadiance(w, false);
          const TVec4 reflected = GrainFreeRadiance(w2, false);
          out += (T * refracted) * (1.0f - Rs);
          out += (T * reflected) * Rs;
          return out;
        }
        // out of splits: one of the two, with the split's weights
        if (w.Random->NextFloat() < Rs) {
          ReflectRay(w);
        } else {
          w.MediumIOR = w.IORTo;
          w.RayDir = t;
          w.GlassSplit = true;
        }
        w.RayOrigin = w.HitPoint;
        continue;
      }
      w.RefractDepth += 1;
      w.MediumIOR = w.IORTo;
      w.RayDir = t;
      w.RayOrigin = w.HitPoint;
      continue;
    }

    // plain transparency (translucent when glossy)
    if (Above(M->Transparency) && w.RefractDepth < MaxRefractDepth) {
      if (Above(M->Glossiness)) {
        TThreadContext w2 = w;
        w2.ShadeNormal = NegXYZ(w.ShadeNormal);
        w2.GeomNormal = NegXYZ(w.GeomNormal);
        Add4(out, Gathers(w2, T));
        const TVec3 d = w.RayDir;
        RandomCosineDirection(w.RayDir, d, M->Glossiness, w);
      }
      if (M->Transparency > kAlmostOne) {
        w.RefractDepth += 1;
        w.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kThinOffset);
        continue;
      }
      if (TakeSplit()) {
        TThreadContext w2 = w;
        w2.RefractDepth += 1;
        w2.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kThinOffset);
        out += (T * GrainFreeRadiance(w2, false)) * M->Transparency;
        T *= 1.0f - M->Transparency;
      } else if (w.Random->NextFloat() < M->Transparency) {
        w.RefractDepth += 1;
        w.RayOrigin = MulAddXYZ(w.HitPoint, w.RayDir, kThinOffset);
        continue;
      }
    }

    // diffuse end
    Add4(out, Gathers(w, T));
    ApplyFog(out, fogPoint);
    return out;
  }
}

}  // namespace cx
