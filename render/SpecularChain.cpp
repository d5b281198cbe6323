// Specular chain walker.
#include "render/SpecularChain.h"

#include <cmath>

#include "render/DirectLight.h"
#include "render/Illumination.h"
#include "render/LightPaths.h"
#include "render/SunSky.h"
#include "render/TraceCall.h"
#include "render/TraceMath.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/RunState.h"
#include "scene/Surface.h"
#include "scene/ThreadContext.h"
#include "scene/Triangle.h"

namespace cx {

using namespace trace;

namespace {

inline TVec4 WithW1(const TVec4& c) { return Vec4(c.x, c.y, c.z, 1.0f); }

inline float FresnelAverage(float m1, float m2, float c, float cT) {
  const float rs = (m1 * c - m2 * cT) / (m1 * c + m2 * cT);
  const float rp = (m1 * cT - m2 * c) / (m1 * cT + m2 * c);
  return 0.5f * (rs * rs + rp * rp);
}

}  // namespace

bool TraceSpecularChain(TThreadContext& ctx, TVec4& filter, TVec4& colour, bool gather) {
  filter = Vec4(1, 1, 1, 1);
  colour = Vec4(1, 1, 1, 1);
  ctx.ChainDistance = 0.0f;
  ctx.MediumIOR = kAirIndex;
  ctx.HitDistance = kInf;
  ctx.MirrorDepth = 1;
  ctx.RefractDepth = 1;
  ctx.CoatDepth = 1;
  const int32_t k0 = ctx.HitKind;
  const int32_t flags = IlluminationFlags;
  const bool skyOrEnv = (flags & (IllumSky | IllumEnv)) != 0;
  const bool envOn = (flags & IllumEnv) != 0;
  const bool sunOn = (flags & IllumSun) != 0;
  const bool lightsOn = (flags & IllumLights) != 0;

  auto endFalse = [&]() {
    ctx.HitDistance = ctx.ChainDistance;
    return false;
  };

  for (int32_t step = 0;; ++step) {
    // Also a pause with interrupt ends the chain, so it never holds up a pause.
    if (AbortRequested.load(std::memory_order_relaxed) || InterruptPass.load(std::memory_order_relaxed))
      return endFalse();
    if (step >= kMaxChainSteps) {
      ctx.HitKind = 4;
      colour = TVec4{};
      return endFalse();
    }
    if (!Trace(ctx, false)) {
      ctx.SurfaceMaterial = nullptr;
      ctx.HitKind = 4;
      const TVec3 dir = ctx.RayDir;
      if (dir.y < 0.0f) {
        const float t = (SceneBounds.Min.y - ctx.RayOrigin.y) / dir.y;
        ctx.HitPoint = MulAddXYZ(ctx.RayOrigin, dir, t);
        ctx.ShadeNormal = Vec3(0, 1, 0);
        ctx.GeomNormal = Vec3(0, 1, 0);
        ctx.BackFace = false;
        ctx.HitCos = std::fabs(dir.y);
        if (skyOrEnv) ctx.HitKind = 1;
      } else if (sunOn && k0 == 3) {
        ctx.HitKind = 3;
      } else if (skyOrEnv) {
        ctx.HitKind = 2;
      }
      switch (ctx.HitKind) {
        case 3: {
          const TVec3 c = SettingPow22<0>(SunColor) * SunIntensity;
          const float l = 0.3f * Luminance(SkyRadiance(dir, 1.0f));
          colour *= Vec4(c.x + c.x * l, c.y + c.y * l, c.z + c.z * l, 1.0f);
          return endFalse();
        }
        case 2:
          if (envOn) {
            colour *= WithW1(EnvironmentRadiance(ctx));
          } else if (sunOn) {
            const TVec3 s = SampleSunDirection(ctx.RayOrigin, ctx);
            const float k = Clamp01(Dot(s, dir));
            const TVec4 sky = SkyRadiance(dir, 1.0f);
            colour *= Vec4(SettingPow22<0>(SunColor).x * k + sky.x * (1.0f - k), SettingPow22<0>(SunColor).y * k + sky.y * (1.0f - k),
                            SettingPow22<0>(SunColor).z * k + sky.z * (1.0f - k), 1.0f);
          } else {
            colour *= WithW1(SkyRadiance(dir, 1.0f));
          }
          return endFalse();
        case 1:
          if (!gather) return endFalse();
          if (envOn)
            colour *= WithW1(EnvironmentRadiance(ctx));
          else
            colour *= Vec4(SettingPow22<1>(GroundColor).x, SettingPow22<1>(GroundColor).y, SettingPow22<1>(GroundColor).z, 1.0f);
          RandomHemisphereDirection(ctx.RayDir, ctx.ShadeNormal, ctx);
          ctx.RayOrigin = ctx.HitPoint;
          continue;
        default:
          return endFalse();
      }
    }

    const TMaterial* M = HitMaterial(*ctx.HitTriangle, ctx);
    ctx.SurfaceMaterial = const_cast<TMaterial*>(M);
    TVec3 col;
    TextureColorAtHit(*ctx.HitTriangle, col, ctx);
    const TVec4 S = Vec4(Pow22(col.x), Pow22(col.y), Pow22(col.z), ctx.TexelTransparency);
    const float e = ctx.Random->NextFloat();

    auto passOn = [&]() {
      ctx.RayOrigin = MulAddXYZ(ctx.HitPoint, ctx.RayDir, kPassOffset);
      ctx.ChainDistance += ctx.HitDistance;
    };
    auto diffuseEnd = [&]() {
      ctx.HitKind = 0;
      ctx.HitDistance += ctx.ChainDistance;
      colour *= S;
      return true;
    };

    // A chain aimed at a portal light vertex (not gathering) turns at a
    // portal onto the reverse of the direction its light path started in.
    // Vertices whose path recorded no start direction would give a zero
    // direction; their portals let the chain pass like any other below.
    if (!gather && M->IsPortal && ctx.TargetVertex && ctx.TargetVertex->Kind == hkPortal) {
      const TVec3& sd = ctx.TargetVertex->StartDirection;
      if (sd.x != 0.0f || sd.y != 0.0f || sd.z != 0.0f) {
        ctx.RayDir = Vec3(-sd.x, -sd.y, -sd.z);
        ctx.RayOrigin = ctx.HitPoint;
        ctx.ChainDistance += ctx.HitDistance;
        continue;
      }
    }
    // cut-out texel, then portal and background surfaces
    if (ctx.TexelTransparency > kEps && e <= ctx.TexelTransparency) {
      passOn();
      continue;
    }
    if (M->IsPortal || M->IsBgnd) {
      passOn();
      continue;
    }
    // emitter seen from its emitting side
    if (M->Emitting && M->EmitterEnabled && lightsOn &&
        (M->EmittingFace == 2 || (M->EmittingFace == 0 && !ctx.BackFace) || (M->EmittingFace == 1 && ctx.BackFace))) {
      if (k0 != 6 && M->Transparency > kEps && e < M->Transparency) {
        filter *= S;
        colour *= S;
        ctx.RayOrigin = ctx.HitPoint;
        ctx.ChainDistance += ctx.HitDistance;
        continue;
      }
      ctx.HitKind = 6;
      ctx.HitDistance += ctx.ChainDistance;
      colour *= S * (M->EmitterPower * (M->LowPower ? 1.0f : 35.0f) / 35.0f);
      return true;
    }
    // glossy coat
    if (M->Shininess > kEps && e <= M->Shininess && ctx.CoatDepth <= 2) {
      const float m1 = kAirIndex;
      const float m2 = static_cast<float>(0.5 * static_cast<double>(M->Shininess) + 1.0002926);
      const float r = m1 / m2;
      ctx.IORFrom = m1;
      ctx.IORTo = m2;
      ctx.IORRatio = r;
      const float c = ctx.HitCos;
      const float k = std::fabs(1.0f - (1.0f - c * c) * r * r);
      if (k > kEps) {
        const float cT = static_cast<float>(std::sqrt(static_cast<double>(k)));
        const float R = FresnelAverage(m1, m2, c, cT);
        const TVec3 d = Reflect(ctx.RayDir, ctx.ShadeNormal, c);
        if (e < R && Dot(d, ctx.GeomNormal) > kEps) {
          ctx.RayDir = d;
          ctx.RayOrigin = ctx.HitPoint;
          ctx.CoatDepth += 1;
          continue;
        }
      }
    }
    // mirror
    if (M->Reflection > kEps && e <= M->Reflection) {
      if (ctx.MirrorDepth > MaxReflectDepth) return diffuseEnd();
      filter *= S;
      colour *= S;
      ctx.MirrorDepth += 1;
      ctx.RayDir = Reflect(ctx.RayDir, ctx.ShadeNormal, ctx.HitCos);
      if (Dot(ctx.RayDir, ctx.GeomNormal) > kEps) {
        ctx.RayOrigin = ctx.HitPoint;
        ctx.ChainDistance += ctx.HitDistance;
        continue;
      }
      return diffuseEnd();
    }
    // glass
    if (M->Refraction > kEps) {
      if (ctx.RefractDepth > MaxRefractDepth || M->Transparency < e) return diffuseEnd();
      ctx.RefractDepth += 1;
      ctx.IORFrom = ctx.MediumIOR;
      const TMaterial* side = ctx.BackFace ? ctx.HitTriangle->BackMaterial : ctx.HitTriangle->FrontMaterial;
      ctx.IORTo = side ? side->Refraction : M->Refraction;
      if (SameAtDecimals(ctx.IORTo, ctx.IORFrom, 6)) ctx.IORTo = kAirIndex;
      ctx.MediumIOR = ctx.IORTo;
      const float r = ctx.IORFrom / ctx.IORTo;
      ctx.IORRatio = r;
      const float c = ctx.HitCos;
      const TVec3 rr = Reflect(ctx.RayDir, ctx.ShadeNormal, c);
      const float k = 1.0f - (1.0f - c * c) * r * r;
      filter *= S;
      colour *= S;
      if (k < 0.0f) {
        ctx.MediumIOR = ctx.IORFrom;
        ctx.RayDir = rr;
      } else {
        const float cT = static_cast<float>(std::sqrt(static_cast<double>(k)));
        const float a = r * c - cT;
        const TVec3 t = Normalize(Vec3(r * ctx.RayDir.x + a * ctx.ShadeNormal.x, r * ctx.RayDir.y + a * ctx.ShadeNormal.y,
                                     r * ctx.RayDir.z + a * ctx.ShadeNormal.z));
        const float R = FresnelAverage(ctx.IORFrom, ctx.IORTo, c, cT);
        if (e > R) {
          ctx.MediumIOR = ctx.IORTo;
          ctx.RayDir = t;
        } else {
          ctx.MediumIOR = ctx.IORFrom;
          ctx.RayDir = rr;
        }
      }
      ctx.RayOrigin = ctx.HitPoint;
      ctx.ChainDistance += ctx.HitDistance;
      continue;
    }
    // plain transparency
    if (M->Transparency > kEps && ctx.RefractDepth < MaxRefractDepth && e < M->Transparency) {
      ctx.RefractDepth += 1;
      if (M->Glossiness > kEps) {
        const TVec3 d = ctx.RayDir;
        RandomCosineDirection(ctx.RayDir, d, M->Glossiness, ctx);
      }
      filter *= S;
      colour *= S;
      passOn();
      continue;
    }
    return diffuseEnd();
  }
}

}  // namespace cx
