// The path tracer: one sample of one pixel, and the dielectric boundary.
#include <cmath>

#include "render/Background.h"
#include "render/Camera.h"
#include "render/DirectLight.h"
#include "render/Illumination.h"
#include "render/Renderer.h"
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

// The surface colour at the hit, raised to 2.2, with the texel's
// transparency in w.
inline TVec4 HitColor(TThreadContext& ctx) {
  TVec3 col;
  TextureColorAtHit(*ctx.HitTriangle, col, ctx);
  return Vec4(Pow22(col.x), Pow22(col.y), Pow22(col.z), ctx.TexelTransparency);
}

}  // namespace

void trace::ApplyFog(TVec4& r, const TVec3& fogPoint) {
  if (!FogEnabled) return;
  const double dx = static_cast<double>(fogPoint.x) - CameraOrigin.x;
  const double dy = static_cast<double>(fogPoint.y) - CameraOrigin.y;
  const double dz = static_cast<double>(fogPoint.z) - CameraOrigin.z;
  const float dist = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
  float f;
  if (FogEndDist == FogStartDist)
    f = dist < FogEndDist ? 1.0f : 0.0f;
  else
    f = Clamp01((FogEndDist - dist) / (FogEndDist - FogStartDist));
  r.x = FogColor.x * (1.0f - f) + r.x * f;
  r.y = FogColor.y * (1.0f - f) + r.y * f;
  r.z = FogColor.z * (1.0f - f) + r.z * f;
}

int32_t FresnelBounce(TThreadContext& ctx, const TMaterial& m, bool keepAlpha) {
  const float ni = ctx.MediumIOR;
  float nt = m.Refraction;
  if (std::fabs(static_cast<double>(nt) - static_cast<double>(ni)) < static_cast<double>(kEps)) nt = kAirIndex;
  const float eta = ni / nt;
  const float c = ctx.HitCos;
  const float k = 1.0f - (1.0f - c * c) * eta * eta;
  if (k < 0.0f) {
    ctx.RayDir = Reflect(ctx.RayDir, ctx.ShadeNormal, c);
    if (!keepAlpha) ctx.Alpha = 0.0f;
    ctx.RayOrigin = ctx.HitPoint;
    return 1;
  }
  const float cT = static_cast<float>(std::sqrt(static_cast<double>(k)));
  const float rs = (ni * c - nt * cT) / (ni * c + nt * cT);
  const float rp = (ni * cT - nt * c) / (ni * cT + nt * c);
  const float f = (rs * rs + rp * rp) * 0.5f;
  if (Draw(ctx) < f) {
    ctx.RayDir = Reflect(ctx.RayDir, ctx.ShadeNormal, c);
    if (!keepAlpha) ctx.Alpha = 0.0f;
    ctx.RayOrigin = ctx.HitPoint;
    return 0;
  }
  ctx.MediumIOR = nt;
  const float a = eta * c - cT;
  ctx.RayDir = Normalize(Vec3(eta * ctx.RayDir.x + a * ctx.ShadeNormal.x, eta * ctx.RayDir.y + a * ctx.ShadeNormal.y,
                             eta * ctx.RayDir.z + a * ctx.ShadeNormal.z));
  ctx.RayOrigin = ctx.HitPoint;
  return eta > 1.0f ? 3 : 2;
}

TVec4 PathRadiance(TThreadContext& caller, bool cameraSample) {
  if (FasterShadows && !PerformanceMode && GrainFreeIntegrator) return GrainFreeIntegrator(caller, true);

  TThreadContext ctx = caller;  // private copy; shares the caller's generator
  if (Stopping()) return TVec4{};

  const int32_t flags = IlluminationFlags;
  const bool envOn = (flags & IllumEnv) != 0;
  const bool skyOn = (flags & IllumSky) != 0;
  const bool sunOn = (flags & IllumSun) != 0;
  const bool ambOn = (flags & IllumAmb) != 0;
  const bool lightsOn = (flags & IllumLights) != 0;
  const bool portalsOn = (flags & IllumPortals) != 0;
  const bool eyeShadowOn = (flags & IllumEyeShadow) != 0;
  const bool estimatorsRun = DirectIllumination || portalsOn;
  const bool perf = PerformanceMode;

  ctx.HitDistance = kInf;
  const int32_t maxDepth = MaxPathDepth;
  const int32_t callerBounce = caller.BounceLevel;
  TVec4 T = Vec4(1, 1, 1, 1);
  TVec4 R = TVec4{};
  TVec3 fogPoint = Vec3(kInf, kInf, kInf);
  bool groundCatcher = false;
  bool onGround = false;
  int32_t n = 0;
  int32_t d = 0;
  bool firstTrace = true;

  if (maxDepth >= 0) {
    for (;;) {
      // segment head
      ctx.BounceLevel = callerBounce + d;
      ++n;
      if (Stopping() || n > 100 || ctx.HitDistance < kEps) break;
      bool hit = Trace(ctx, firstTrace && cameraSample);
      firstTrace = false;

      TVec4 C = TVec4{};
      const TMaterial* M = nullptr;
      if (hit) {
        M = HitMaterial(*ctx.HitTriangle, ctx);
        C = HitColor(ctx);
        if (ctx.BackFace && CullUndergroundBackFaces && ctx.HitPoint.y < 0.0f && envOn) hit = false;
      }
      const bool sceneHit = hit;

      if (hit) {
        if (ctx.PrimaryRay) fogPoint = ctx.HitPoint;
        // preview shading, also what a pause request turns the hit into
        if (perf || PauseRequested.load(std::memory_order_relaxed)) {
          R.x += T.x * C.x * ctx.HitCos;
          R.y += T.y * C.y * ctx.HitCos;
          R.z += T.z * C.z * ctx.HitCos;
          break;
        }
        // background material: shown unlit to the camera unless see-through
        if (M->IsBgnd) {
          if (ctx.PrimaryRay && (flags & (IllumSky | IllumAmb | IllumEnv))) {
            const bool pass = (C.w > kEps && Draw(ctx) < C.w) || (M->Transparency > kEps && Draw(ctx) < M->Transparency);
            if (!pass) {
              R += T * C;
              break;
            }
          }
          ctx.RayOrigin = ctx.HitPoint;
          continue;
        }
        // portals are invisible to the path
        if (M->IsPortal) {
          if (groundCatcher) break;
          ctx.RayOrigin = ctx.HitPoint;
          continue;
        }
        // emitter
        if (M->Emitting && M->EmitterPower > kEps && M->EmitterEnabled &&
            (ctx.BackFace ? M->EmittingFace != 0 : M->EmittingFace != 1) && lightsOn &&
            ctx.HitTriangle->Light != nullptr) {
          if (groundCatcher) break;
          if (ctx.PrimaryRay && M->Transparency > kEps && Draw(ctx) < M->Transparency) {
            T *= C;
            ctx.RayOrigin = ctx.HitPoint;
            continue;
          }
          // The emitter estimator already counted this light at the vertex
          // the path comes from whenever it ran (direct illumination or the
          // Portals channel); adding the hit too would count it twice.
          if (!ctx.PrimaryRay && estimatorsRun) break;
          const float power = M->LowPower ? M->EmitterPower * 0.028571429f : M->EmitterPower;
          R += (T * C) * power;
          break;
        }
        // transparent texel
        if (C.w > kEps && Draw(ctx) < C.w) {
          ctx.RayOrigin = MulAddXYZ(ctx.HitPoint, ctx.RayDir, kPassOffset);
          continue;
        }
        // glossy coat, split by recursion
        if (ctx.PrimaryRay && M->Shininess > kEps && !perf && ctx.CoatDepth <= 2 &&
            (ctx.CoatDepth == 0 || Draw(ctx) < M->Shininess)) {
          ctx.IORFrom = kAirIndex;
          ctx.IORTo = static_cast<float>(static_cast<double>(M->Shininess) * 0.5 + 1.0002926);
          ctx.IORRatio = ctx.IORFrom / ctx.IORTo;
          const float c = ctx.HitCos, ni = ctx.IORFrom, nt = ctx.IORTo, eta = ctx.IORRatio;
          const float k = std::fabs(1.0f - (1.0f - c * c) * eta * eta);
          if (k > kEps) {
            const float cT = static_cast<float>(std::sqrt(static_cast<double>(k)));
            const float rs = (ni * c - nt * cT) / (ni * c + nt * cT);
            const float rp = (ni * cT - nt * c) / (ni * cT + nt * c);
            const float F = (rs * rs + rp * rp) * 0.5f;
            if (F > kEps) {
              const TVec3 savedOrigin = ctx.RayOrigin, savedDir = ctx.RayDir;
              ctx.RayDir = Reflect(ctx.RayDir, ctx.ShadeNormal, c);
              if (Dot(ctx.RayDir, ctx.GeomNormal) > kEps) {
                ctx.RayOrigin = ctx.HitPoint;
                const float savedAlpha = ctx.Alpha;
                if (!groundCatcher && !onGround) ctx.Alpha = 0.0f;
                ctx.CoatDepth += 1;
                const TVec4 S = PathRadiance(ctx, false);
                ctx.CoatDepth -= 1;
                R += (T * S) * F;
                T *= 1.0f - F;
                ctx.Alpha = savedAlpha;
              }
              ctx.RayOrigin = savedOrigin;
              ctx.RayDir = savedDir;
            }
          }
        }
        // mirror
        if (M->Reflection > kEps && ctx.MirrorDepth < 20 && Draw(ctx) < M->Reflection) {
          const TVec3 savedDir = ctx.RayDir;
          ctx.RayDir = Reflect(ctx.RayDir, ctx.ShadeNormal, ctx.HitCos);
          if (Dot(ctx.RayDir, ctx.GeomNormal) > kEps) {
            if (groundCatcher) break;
            ctx.RayOrigin = ctx.HitPoint;
            ctx.Alpha = 0.0f;
            C.w = 0.0f;
            T *= C;
            ctx.MirrorDepth += 1;
            continue;
          }
          ctx.RayDir = savedDir;
        }
        // refraction
        if ((ctx.BounceLevel <= 1 || ctx.PrimaryRay) && M->Refraction > kEps && M->Transparency > kEps &&
            Draw(ctx) < M->Transparency) {
          const int32_t r = FresnelBounce(ctx, *M, groundCatcher);
          if (r == 0) {
            if (groundCatcher) break;
            continue;
          }
          if (r != 1) C.w = Luminance(C) * ctx.Alpha;
          T *= C;
          continue;
        }
        // transmission, straight or translucent
        bool diffuse = true;
        if (M->Transparency > kEps && Draw(ctx) < M->Transparency) {
          if (M->Glossiness > kEps && Draw(ctx) < M->Glossiness) {
            if (Draw(ctx) < 0.5f) {
              ctx.ShadeNormal = NegXYZ(ctx.ShadeNormal);
              ctx.GeomNormal = NegXYZ(ctx.GeomNormal);
            }
            C.w = 0.0f;
          } else {
            C.w = Luminance(C) * ctx.Alpha;
            T *= C;
            ctx.RayOrigin = ctx.HitPoint;
            diffuse = false;
          }
        }
        if (!diffuse) continue;
        // diffuse
        if (groundCatcher) {
          R.w += ctx.Alpha;
          break;
        }
        ctx.Alpha = 0.0f;
      } else {
        // a miss
        const TVec3 dir = ctx.RayDir;
        if (perf) {
          TVec4 wm;
          if (envOn) {
            const TVec4 e = EnvironmentRadiance(ctx);
            R.x += e.x;
            R.y += e.y;
            R.z += e.z;
            R.w += e.w;
          } else if (ShowWatermark && ctx.Alpha > 0.0f && ctx.PrimaryRay && Dot(dir, CameraForward) < 0.0f &&
                     WatermarkTexel(ctx.PixelIndex, 1.0f, wm)) {
            R.x += wm.x;
            R.y += wm.y;
            R.z += wm.z;
            R.w += wm.w;
          } else if (dir.y >= 0.0f) {
            const TVec4 s = SkyRadiance(dir, ctx.Alpha);
            R.x += s.x;
            R.y += s.y;
            R.z += s.z;
            R.w += s.w;
          } else {
            ctx.HitCos = std::fabs(dir.y);
            const float g = SkyIntensity * ctx.HitCos;
            R.x += SettingPow22<1>(GroundColor).x * g;
            R.y += SettingPow22<1>(GroundColor).y * g;
            R.z += SettingPow22<1>(GroundColor).z * g;
          }
          break;
        }
        if (ctx.PrimaryRay) {
          if (dir.y < 0.0f) {
            const float t = (SceneBounds.Min.y - ctx.RayOrigin.y) / dir.y;
            fogPoint = MulAddXYZ(ctx.RayOrigin, dir, t);
          } else {
            fogPoint = Vec3(kInf, kInf, kInf);
          }
        }
        if (envOn) {
          if (groundCatcher) {
            R.x += T.x;
            R.y += T.y;
            R.z += T.z;
            R.w += T.w;
            break;
          }
          const TVec4 e = EnvironmentRadiance(ctx);
          if (dir.y < 0.0f && ctx.PrimaryRay) {
            if (eyeShadowOn) {
              R.x += e.x;
              R.y += e.y;
              R.z += e.z;
              R.w += e.w;
              break;
            }
            // the camera ray continues from the environment's ground plane
            ctx.HitDistance = -ctx.RayOrigin.y / dir.y;
            ctx.HitPoint = MulAddXYZ(ctx.RayOrigin, dir, ctx.HitDistance);
            ctx.ShadeNormal = Vec3(0, 1, 0);
            ctx.GeomNormal = Vec3(0, 1, 0);
            ctx.RayOrigin = ctx.HitPoint;
            float unused;
            SampleDiffuseBounce(ctx, unused);
            groundCatcher = true;
            T *= e;
            continue;
          }
          R += T * e;
          break;
        }
        TVec4 wm;
        if (ShowWatermark && ctx.Alpha > 0.0f && ctx.PrimaryRay && Dot(dir, CameraForward) < 0.0f &&
            WatermarkTexel(ctx.PixelIndex, 1.0f, wm)) {
          R += T * wm;
          break;
        }
        if (dir.y >= 0.0f) {
          if (!skyOn || (ambOn && d != 0)) break;
          if (!ctx.PrimaryRay && sunOn) {
            const TVec3 s = SampleSunDirection(ctx.RayOrigin, ctx);
            const float k = Clamp01(Dot(s, dir));
            const TVec4 sky = SkyRadiance(dir, ctx.Alpha);
            const TVec4 v = Vec4(SettingPow22<0>(SunColor).x * k + sky.x * (1.0f - k), SettingPow22<0>(SunColor).y * k + sky.y * (1.0f - k),
                               SettingPow22<0>(SunColor).z * k + sky.z * (1.0f - k), ctx.Alpha);
            R += T * v;
          } else {
            R += T * SkyRadiance(dir, ctx.Alpha);
          }
          break;
        }
        if (!skyOn) break;
        C = GroundRadiance(ctx);
        onGround = true;
      }

      // diffuse vertex
      T *= C;
      if (estimatorsRun) {
        if (sunOn) {
          const TVec4 s = SunLight(ctx);
          if (ctx.LightFound) {
            AddMulXYZ(R, T, s);
            R.w += T.w;
          }
        }
        if (lightsOn) {
          const TVec4 s = EmitterLight(ctx);
          if (ctx.LightFound) {
            AddMulXYZ(R, T, s);
            R.w += T.w;
          }
        }
        if (portalsOn && (skyOn || envOn)) {
          const TVec4 s = PortalLight(ctx);
          if (ctx.LightFound) {
            AddMulXYZ(R, T, s);
            R.w += T.w;
          }
        }
      }
      ctx.PrimaryRay = false;
      if (eyeShadowOn) {
        float e = static_cast<float>(static_cast<double>(ctx.HitCos * AmbientIntMult) * 0.1);
        if (flags == (IllumEyeShadow | IllumEnv)) e *= 10.0f;
        R += T * e;
        break;
      }
      if (ambOn) {
        if (sceneHit) {
          const TVec4 a = AmbientOcclusion(ctx);
          AddMulXYZ(R, T, a);
        }
        break;
      }
      if (d >= MaxPathDepth) break;
      if (d > 0) {
        const float p = Luminance(C);
        const float r = Draw(ctx);
        if (r > p || !(p > 0.0f)) break;
        T = T / p;
      }
      float c;
      if (!SampleDiffuseBounce(ctx, c)) break;
      T *= c;
      if (!onGround) T.w = 0.0f;
      ctx.RayOrigin = ctx.HitPoint;
      if (maxDepth > d) {
        ++d;
        continue;
      }
      break;
    }
  }

  ApplyFog(R, fogPoint);
  return R;
}

}  // namespace cx
