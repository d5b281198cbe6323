// Small inline helpers shared by the integrators: four-lane colour products,
// the 2.2 power and the two luminance weights, with the precision each step
// of the light transport expects (products in single precision, powers,
// roots and luminance sums in double precision and stored as single).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "scene/XKTVectors.h"

namespace cx::trace {

// The engine's threshold "1e-4" is the single-precision 0.0001.
inline constexpr float kEps = 1e-4f;
// Refractive index of air (bits 0x3F800997).
inline constexpr float kAirIndex = 1.0002927f;
// See-through continuations start this far beyond the passed hit.
inline constexpr float kPassOffset = 0.015625f;
inline constexpr float kInf = std::numeric_limits<float>::infinity();

inline TVec3 V3(float x, float y, float z, float w = 0.0f) {
  TVec3 r;
  r.x = x;
  r.y = y;
  r.z = z;
  r.w = w;
  return r;
}

inline TVec4 V4(float x, float y, float z, float w) {
  TVec4 r;
  r.x = x;
  r.y = y;
  r.z = z;
  r.w = w;
  return r;
}

inline TVec4 Zero4() { return V4(0, 0, 0, 0); }
inline TVec4 One4() { return V4(1, 1, 1, 1); }

template <class A> inline TVec4 To4(const A& a) { return V4(a.x, a.y, a.z, a.w); }

// --- vector helpers on x, y, z ---
inline TVec3 MulAdd(const TVec3& p, const TVec3& d, float t) {
  return V3(p.x + d.x * t, p.y + d.y * t, p.z + d.z * t);
}
inline TVec3 Neg3(const TVec3& a) { return V3(-a.x, -a.y, -a.z); }
// Mirror direction about n: normalise(dir + 2 c n); a zero vector stays zero.
inline TVec3 Reflect(const TVec3& dir, const TVec3& n, float c) {
  return Normalize(V3(dir.x + 2.0f * c * n.x, dir.y + 2.0f * c * n.y, dir.z + 2.0f * c * n.z));
}
template <class A, class B> inline float Dot3(const A& a, const B& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// --- four-lane colour helpers ---
inline void Mul4(TVec4& a, const TVec4& b) {
  a.x *= b.x;
  a.y *= b.y;
  a.z *= b.z;
  a.w *= b.w;
}
inline void Mul4(TVec4& a, float s) {
  a.x *= s;
  a.y *= s;
  a.z *= s;
  a.w *= s;
}
inline TVec4 Times4(const TVec4& a, const TVec4& b) {
  return V4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w);
}
// R += T × X on all four lanes.
inline void AddMul4(TVec4& r, const TVec4& t, const TVec4& x) {
  r.x += t.x * x.x;
  r.y += t.y * x.y;
  r.z += t.z * x.z;
  r.w += t.w * x.w;
}
inline void AddMul4(TVec4& r, const TVec4& t, float s) {
  r.x += t.x * s;
  r.y += t.y * s;
  r.z += t.z * s;
  r.w += t.w * s;
}
// R.xyz += T.xyz × X.xyz; w untouched.
template <class X> inline void AddMulXYZ(TVec4& r, const TVec4& t, const X& x) {
  r.x += t.x * x.x;
  r.y += t.y * x.y;
  r.z += t.z * x.z;
}

// c^2.2 per channel: the power in double precision with the exponent 2.2 as
// a single; a channel of exactly 0 stays 0.
inline float Pow22Exact(float v) {
  if (v == 0.0f) return 0.0f;
  return static_cast<float>(std::pow(static_cast<double>(v), static_cast<double>(2.2f)));
}

// The powers of the 256 values k / 255 an 8-bit model colour holds, and of
// k x (1 / 255), the form an 8-bit texel is read in (the two differ in the
// last bit for half of all k), so the common cases need no pow call.
struct TPow22Table {
  float value[256];
  float texelValue[256];
  TPow22Table() {
    for (int k = 0; k < 256; ++k) {
      value[k] = Pow22Exact(static_cast<float>(k) / 255.0f);
      texelValue[k] = Pow22Exact(static_cast<float>(k) * (1.0f / 255.0f));
    }
  }
};
inline const TPow22Table& Pow22Table() {
  static const TPow22Table table;
  return table;
}

inline float Pow22(float v) {
  const float scaled = v * 255.0f;
  if (scaled >= 0.0f && scaled <= 255.0f) {
    const int k = static_cast<int>(scaled + 0.5f);
    const TPow22Table& table = Pow22Table();
    if (static_cast<float>(k) / 255.0f == v) return table.value[k];
    if (static_cast<float>(k) * (1.0f / 255.0f) == v) return table.texelValue[k];
  }
  // Material colours read from files repeat at every hit on them: a small
  // per-thread cache of the last values by their bits.
  struct Entry {
    uint32_t bits = 0;  // +0, whose power is 0
    float value = 0;
  };
  thread_local Entry cache[64];
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // a multiplicative hash: round values (0.5, 0.25, ...) have no low bits
  // set and would all share one slot under a shift-and-xor
  Entry& e = cache[(bits * 0x9E3779B1u) >> 26];
  if (e.bits == bits) return e.value;
  e.bits = bits;
  e.value = Pow22Exact(v);
  return e.value;
}
template <class A> inline TVec3 Pow22Vec(const A& c) {
  return V3(Pow22(c.x), Pow22(c.y), Pow22(c.z));
}

// c^2.2 of a setting colour that stays the same for a whole pass (sun,
// ground): the powers are taken again only when the colour changed, kept per
// thread so no thread waits for another.
struct TSettingPowCache {
  float x = -1, y = -1, z = -1;
  TVec3 v;
};
[[gnu::noinline]] inline void RefreshSettingPow22(TSettingPowCache& cache, const TVec3& c) {
  cache.v = Pow22Vec(c);
  cache.x = c.x;
  cache.y = c.y;
  cache.z = c.z;
}
// The check is all a call costs once the colour is known, and it is inlined
// where the colour is used.
template <int Slot> [[gnu::always_inline]] inline TVec3 SettingPow22(const TVec3& c) {
  thread_local TSettingPowCache cache;
  if (c.x != cache.x || c.y != cache.y || c.z != cache.z) [[unlikely]]
    RefreshSettingPow22(cache, c);
  return cache.v;
}

// Light-path power weight, in double precision, stored as single.
template <class A> inline float Luminance(const A& c) {
  return static_cast<float>(0.212671 * static_cast<double>(c.x) + 0.71516 * static_cast<double>(c.y) +
                            0.072169 * static_cast<double>(c.z));
}

inline float Clamp01(float v) {
  if (!(v > 0.0f)) return 0.0f;  // NaN and negatives
  return v < 1.0f ? v : 1.0f;
}

// Each of the four lanes becomes max(lane, 0).
inline void ClampNegative4(TVec4& v) {
  if (v.x < 0) v.x = 0;
  if (v.y < 0) v.y = 0;
  if (v.z < 0) v.z = 0;
  if (v.w < 0) v.w = 0;
}

inline bool Finite4(const TVec4& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

}  // namespace cx::trace
