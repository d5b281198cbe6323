// Small inline helpers shared by the integrators: their thresholds, the 2.2
// power and the luminance weight, with the precision each step of the light
// transport expects (products in single precision, powers, roots and
// luminance sums in double precision and stored as single). The vectors and
// their arithmetic are maths/XKTVectors.h's.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "maths/XKTVectors.h"

namespace cx::trace {

// The engine's threshold "1e-4" is the single-precision 0.0001.
inline constexpr float kEps = 1e-4f;
// Refractive index of air (bits 0x3F800997).
inline constexpr float kAirIndex = 1.0002927f;
// See-through continuations start this far beyond the passed hit; the
// grain-free integrator's through emitters and transparent surfaces this far.
inline constexpr float kPassOffset = 0.015625f;
inline constexpr float kThinPassOffset = 0.001f;
// A share above this counts as whole (the grain-free integrator's
// transparencies).
inline constexpr float kAlmostOne = 0.9999f;
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// What one named step of an integrator leaves to the integrator's loop.
enum class TPathStep {
    Next, // the ray is set up for the next segment: trace it
    End,  // the sample is complete
    Go,   // not this step's case, or the path goes on to the next step
};

// The mean of the s- and p-polarised reflectances at a boundary from index
// m1 to m2, for the cosines c of incidence and cT of transmission.
inline float FresnelAverage(float m1, float m2, float c, float cT)
{
    const float rs = (m1 * c - m2 * cT) / (m1 * c + m2 * cT);
    const float rp = (m1 * cT - m2 * c) / (m1 * cT + m2 * c);
    return 0.5f * (rs * rs + rp * rp);
}

// The refractive index of a glossy coat of the given shininess.
inline float CoatIndex(float shininess)
{
    return static_cast<float>(0.5 * static_cast<double>(shininess) + 1.0002926);
}

// The transmitted direction of dir through a boundary with unit normal n, for
// the index ratio eta and the cosines c of incidence and cT of transmission.
inline TVec3 TransmittedDirection(const TVec3& dir, const TVec3& n, float eta, float c, float cT)
{
    const float a = eta * c - cT;
    return Normalize(Vec3(eta * dir.x + a * n.x, eta * dir.y + a * n.y, eta * dir.z + a * n.z));
}

// c^2.2 per channel: the power in double precision with the exponent 2.2 as
// a single; a channel of exactly 0 stays 0.
inline float Pow22Exact(float v)
{
    if (v == 0.0f) return 0.0f;
    return static_cast<float>(std::pow(static_cast<double>(v), static_cast<double>(2.2f)));
}

// The powers of the 256 values k / 255 an 8-bit model colour holds, and of
// k x (1 / 255), the form an 8-bit texel is read in (the two differ in the
// last bit for half of all k), so the common cases need no pow call.
struct TPow22Table
{
    float value[256];
    float texelValue[256];
    TPow22Table()
    {
        for (int k = 0; k < 256; ++k) {
            value[k] = Pow22Exact(static_cast<float>(k) / 255.0f);
            texelValue[k] = Pow22Exact(static_cast<float>(k) * (1.0f / 255.0f));
        }
    }
};
inline const TPow22Table& Pow22Table()
{
    static const TPow22Table table;
    return table;
}

inline float Pow22(float v)
{
    const float scaled = v * 255.0f;
    if (scaled >= 0.0f && scaled <= 255.0f) {
        const int k = static_cast<int>(scaled + 0.5f);
        const TPow22Table& table = Pow22Table();
        if (static_cast<float>(k) / 255.0f == v) return table.value[k];
        if (static_cast<float>(k) * (1.0f / 255.0f) == v) return table.texelValue[k];
    }
    // Material colours read from files repeat at every hit on them: a small
    // per-thread cache of the last values by their bits.
    struct Entry
    {
        uint32_t bits = 0; // +0, whose power is 0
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
template <class A> inline TVec3 Pow22Vec(const A& c)
{
    return Vec3(Pow22(c.x), Pow22(c.y), Pow22(c.z));
}

// c^2.2 of a setting colour that stays the same for a whole pass (sun,
// ground): the powers are taken again only when the colour changed, kept per
// thread so no thread waits for another.
struct TSettingPowCache
{
    float x = -1, y = -1, z = -1;
    TVec3 v;
};
[[gnu::noinline]] inline void RefreshSettingPow22(TSettingPowCache& cache, const TVec3& c)
{
    cache.v = Pow22Vec(c);
    cache.x = c.x;
    cache.y = c.y;
    cache.z = c.z;
}
// The check is all a call costs once the colour is known, and it is inlined
// where the colour is used.
template <int Slot> [[gnu::always_inline]] inline TVec3 SettingPow22(const TVec3& c)
{
    thread_local TSettingPowCache cache;
    if (c.x != cache.x || c.y != cache.y || c.z != cache.z) [[unlikely]]
        RefreshSettingPow22(cache, c);
    return cache.v;
}

// Light-path power weight, in double precision, stored as single.
template <class A> inline float Luminance(const A& c)
{
    return static_cast<float>(0.212671 * static_cast<double>(c.x) + 0.71516 * static_cast<double>(c.y) +
                              0.072169 * static_cast<double>(c.z));
}

inline float Clamp01(float v)
{
    if (!(v > 0.0f)) return 0.0f; // NaN and negatives
    return v < 1.0f ? v : 1.0f;
}

} // namespace cx::trace
