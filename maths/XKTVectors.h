// Small value types of the renderer (vectors, texture coordinates, integer
// triples, 3x3 matrices, cubic coefficients, boxes) and the maths shared by the
// scene, the engine, the main window and the editors.
//
// Lane rules of TVec3/TVec4:
//  - sum, difference, scalar product and quotient and the component-wise
//    product act on all four lanes (w of two w = 0 vectors stays 0);
//  - dot, cross, length and normalisation measure x, y, z only; cross builds w = 0;
//  - a vector divided by a scalar that is exactly 0 is the zero vector, and
//    normalising a vector of length exactly 0 gives all four lanes 0.
// Floats never trap here: infinities and NaN propagate (no -ffast-math).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

namespace cx {

// ---------------------------------------------------------------------------
// Float to integer. A plain cast of NaN or of a value outside the target range
// is undefined behaviour; everything that turns a float into an integer goes
// through these.

// Truncation toward zero; NaN gives 0, values beyond the range clamp to it.
inline int32_t TruncToInt(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

inline int64_t TruncToInt64(double v)
{
    if (!(v == v)) return 0;
    // 2^63 is exactly representable; anything at or above it clamps.
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Round to the nearest integer, halves to even (2.5 -> 2, 3.5 -> 4), with the
// same NaN and range guard as TruncToInt.
inline int32_t RoundToInt(double v)
{
    return TruncToInt(std::nearbyint(v));
}

inline int64_t RoundToInt64(double v)
{
    return TruncToInt64(std::nearbyint(v));
}

// Truncation toward minus infinity (floor), guarded.
inline int32_t FloorToInt(double v)
{
    return TruncToInt(std::floor(v));
}

// Degrees <-> radians; the factors are taken in double precision.
inline constexpr double DegToRadFactor = std::numbers::pi / 180.0;
inline constexpr double RadToDegFactor = 180.0 / std::numbers::pi;

// ---------------------------------------------------------------------------
// Types

struct alignas(16) TVec3
{
    float x = 0, y = 0, z = 0, w = 0;

    // lane by index: 0 x, 1 y, 2 z, anything else w
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

struct alignas(16) TVec4
{
    float x = 0, y = 0, z = 0, w = 0;

    // lane by index: 0 x, 1 y, 2 z, anything else w
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

// The scene's position arrays are handed to the ray kernel as they are.
static_assert(sizeof(TVec3) == 16 && alignof(TVec3) == 16 && std::is_trivially_copyable_v<TVec3>);
static_assert(sizeof(TVec4) == 16 && alignof(TVec4) == 16 && std::is_trivially_copyable_v<TVec4>);

struct TVec2
{
    float u = 0, v = 0;
};

struct TInt3
{
    int32_t x = 0, y = 0, z = 0;
};

// Nine values in row order: element (row r, column c) is m[3r + c].
struct TMatrix3x3
{
    float m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
    float& At(int r, int c) { return m[3 * r + c]; }
    float At(int r, int c) const { return m[3 * r + c]; }

    static TMatrix3x3 Identity() { return {{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }
};

using TVec3Array = std::vector<TVec3>;
using TVec4Array = std::vector<TVec4>;

// Coefficients of the cubic a + b t + c t^2 + d t^3 (one camera-path segment).
struct TVec4Vec3
{
    TVec3 a, b, c, d;
};
using TVec4Vec3Array = std::vector<TVec4Vec3>;

// A plain Min/Max pair; also the head of TBoundingBox, so ExtendBox and
// PointInBox take either.
struct TMinMaxBox
{
    TVec3 Min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
              std::numeric_limits<float>::infinity(), 0};
    TVec3 Max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity(), 0};
};

// An axis-aligned box and its derived values. A default-constructed box holds
// no point (Min +inf, Max -inf); its derived values are computed by
// UpdateBoxMetrics.
struct TBoundingBox : TMinMaxBox
{
    TVec3 Size;
    TVec3 HalfSize;
    TVec3 Center;
    float Extent[3] = {0, 0, 0};
    float SurfaceArea = 0;
    float InvSurfaceArea = 0;
    float Volume = 0;
    float InvVolume = 0;
    float Diagonal = 0;
    float InvDiagonal = 0;
};

// ---------------------------------------------------------------------------
// Construction and lane-wise arithmetic (inline: the engine's hot loops use these)

inline constexpr TVec3 Vec3(float x, float y, float z, float w = 0)
{
    return TVec3{x, y, z, w};
}
inline constexpr TVec4 Vec4(float x, float y, float z, float w = 0)
{
    return TVec4{x, y, z, w};
}
inline constexpr TVec4 ToVec4(const TVec3& v)
{
    return TVec4{v.x, v.y, v.z, v.w};
}
inline constexpr TVec3 ToVec3(const TVec4& v)
{
    return TVec3{v.x, v.y, v.z, v.w};
}

#define CX_VEC4LANE_OPS(T)                                                                                   \
    inline constexpr T operator+(const T& a, const T& b)                                                     \
    {                                                                                                        \
        return T{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};                                                \
    }                                                                                                        \
    inline constexpr T operator-(const T& a, const T& b)                                                     \
    {                                                                                                        \
        return T{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};                                                \
    }                                                                                                        \
    inline constexpr T operator-(const T& a)                                                                 \
    {                                                                                                        \
        return T{-a.x, -a.y, -a.z, -a.w};                                                                    \
    }                                                                                                        \
    inline constexpr T operator*(const T& a, float s)                                                        \
    {                                                                                                        \
        return T{a.x * s, a.y * s, a.z * s, a.w * s};                                                        \
    }                                                                                                        \
    inline constexpr T operator*(float s, const T& a)                                                        \
    {                                                                                                        \
        return T{a.x * s, a.y * s, a.z * s, a.w * s};                                                        \
    }                                                                                                        \
    /* component-wise product */                                                                             \
    inline constexpr T operator*(const T& a, const T& b)                                                     \
    {                                                                                                        \
        return T{a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};                                                \
    }                                                                                                        \
    /* a quotient by exactly 0 is the zero vector */                                                         \
    inline constexpr T operator/(const T& a, float s)                                                        \
    {                                                                                                        \
        if (s == 0.0f) return T{};                                                                           \
        return T{a.x / s, a.y / s, a.z / s, a.w / s};                                                        \
    }                                                                                                        \
    inline constexpr T& operator+=(T& a, const T& b)                                                         \
    {                                                                                                        \
        return a = a + b;                                                                                    \
    }                                                                                                        \
    inline constexpr T& operator-=(T& a, const T& b)                                                         \
    {                                                                                                        \
        return a = a - b;                                                                                    \
    }                                                                                                        \
    inline constexpr T& operator*=(T& a, float s)                                                            \
    {                                                                                                        \
        return a = a * s;                                                                                    \
    }                                                                                                        \
    inline constexpr T& operator*=(T& a, const T& b)                                                         \
    {                                                                                                        \
        return a = a * b;                                                                                    \
    }                                                                                                        \
    inline constexpr T& operator/=(T& a, float s)                                                            \
    {                                                                                                        \
        return a = a / s;                                                                                    \
    }                                                                                                        \
    inline constexpr bool operator==(const T& a, const T& b)                                                 \
    {                                                                                                        \
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;                                         \
    }

CX_VEC4LANE_OPS(TVec3)
CX_VEC4LANE_OPS(TVec4)
#undef CX_VEC4LANE_OPS

inline constexpr TVec2 operator+(const TVec2& a, const TVec2& b)
{
    return {a.u + b.u, a.v + b.v};
}
inline constexpr TVec2 operator-(const TVec2& a, const TVec2& b)
{
    return {a.u - b.u, a.v - b.v};
}
inline constexpr TVec2 operator*(const TVec2& a, float s)
{
    return {a.u * s, a.v * s};
}
inline constexpr bool operator==(const TVec2& a, const TVec2& b)
{
    return a.u == b.u && a.v == b.v;
}
inline constexpr bool operator==(const TInt3& a, const TInt3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Named part-lane helpers, so a step that touches only x, y, z says so.
inline void AddXYZ(TVec4& r, const TVec4& a)
{
    r.x += a.x;
    r.y += a.y;
    r.z += a.z;
}
inline void AddXYZ(TVec3& r, const TVec3& a)
{
    r.x += a.x;
    r.y += a.y;
    r.z += a.z;
}
inline void MulXYZ(TVec4& r, const TVec4& a)
{
    r.x *= a.x;
    r.y *= a.y;
    r.z *= a.z;
}
inline void MulXYZ(TVec3& r, const TVec3& a)
{
    r.x *= a.x;
    r.y *= a.y;
    r.z *= a.z;
}
inline void ScaleXYZ(TVec4& r, float s)
{
    r.x *= s;
    r.y *= s;
    r.z *= s;
}
inline void ScaleXYZ(TVec3& r, float s)
{
    r.x *= s;
    r.y *= s;
    r.z *= s;
}
// r.xyz += t.xyz x.xyz (lane by lane); w untouched.
inline void AddMulXYZ(TVec4& r, const TVec4& t, const TVec4& x)
{
    r.x += t.x * x.x;
    r.y += t.y * x.y;
    r.z += t.z * x.z;
}
// (-x, -y, -z, 0)
inline TVec3 NegXYZ(const TVec3& a)
{
    return TVec3{-a.x, -a.y, -a.z, 0};
}
// p + d t on x, y, z, w 0: the point a ray from p along d reaches at t.
inline TVec3 MulAddXYZ(const TVec3& p, const TVec3& d, float t)
{
    return TVec3{p.x + d.x * t, p.y + d.y * t, p.z + d.z * t, 0};
}
inline bool AllFinite(const TVec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// ---------------------------------------------------------------------------
// Geometry on x, y, z

inline constexpr float Dot(const TVec3& a, const TVec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline constexpr TVec3 Cross(const TVec3& a, const TVec3& b)
{
    return TVec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}

// cos and sin of the turn 2 pi v, v in [0, 1]: the quarter turn nearest to
// it exactly, the rest (at most an eighth of a turn) by its Taylor series.
// The samplers draw a turn and need both; this is several times cheaper than
// the library's sincos and as accurate in single precision.
inline void CosSinOfTurn(float v, float& c, float& s)
{
    const float q = 4.0f * v;
    // adding 1.5 * 2^23 rounds q (in [0, 4]) to an integer and leaves it in
    // the low bits: no conversion to an integer on the way
    const float shifted = q + 12582912.0f;
    const uint32_t k = std::bit_cast<uint32_t>(shifted) & 7u;
    const float x = (q - (shifted - 12582912.0f)) * 1.57079637f;
    const float x2 = x * x;
    const float sx =
        x * (1.0f + x2 * (-1.0f / 6 + x2 * (1.0f / 120 + x2 * (-1.0f / 5040 + x2 * (1.0f / 362880)))));
    const float cx =
        1.0f +
        x2 * (-0.5f + x2 * (1.0f / 24 + x2 * (-1.0f / 720 + x2 * (1.0f / 40320 + x2 * (-1.0f / 3628800)))));
    constexpr float CosSign[4] = {1, -1, -1, 1};
    constexpr float SinSign[4] = {1, 1, -1, -1};
    const bool odd = (k & 1u) != 0;
    c = (odd ? sx : cx) * CosSign[k & 3u];
    s = (odd ? cx : sx) * SinSign[k & 3u];
}

inline float LengthSq(const TVec3& v)
{
    return v.x * v.x + v.y * v.y + v.z * v.z;
}
inline float Length(const TVec3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
inline float Distance(const TVec3& a, const TVec3& b)
{
    return Length(a - b);
}

// Unit vector of v; length exactly 0 gives the zero vector (all four lanes).
inline TVec3 Normalize(const TVec3& v)
{
    float len = Length(v);
    return v / len;
}

inline void NormalizeInPlace(TVec3& v)
{
    v = Normalize(v);
}

// The mirror direction of dir about the unit normal n, given c = -dir . n:
// normalise(dir + 2 c n); a zero vector stays zero.
inline TVec3 Reflect(const TVec3& dir, const TVec3& n, float c)
{
    return Normalize(TVec3{dir.x + 2.0f * c * n.x, dir.y + 2.0f * c * n.y, dir.z + 2.0f * c * n.z, 0});
}

inline TVec3 MinVec(const TVec3& a, const TVec3& b)
{
    return TVec3{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), 0};
}
inline TVec3 MaxVec(const TVec3& a, const TVec3& b)
{
    return TVec3{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z), 0};
}

// a + (b - a) t on all lanes.
inline TVec3 Lerp(const TVec3& a, const TVec3& b, float t)
{
    return a + (b - a) * t;
}

inline float MaxComponent(const TVec3& v)
{
    return std::max(v.x, std::max(v.y, v.z));
}

// ---------------------------------------------------------------------------
// Small named vector helpers

// Sets x for index 0, y for 1, z for 2; any other index changes nothing.
inline void SetVecComponent(TVec3& v, int index, float value)
{
    switch (index) {
    case 0:
        v.x = value;
        break;
    case 1:
        v.y = value;
        break;
    case 2:
        v.z = value;
        break;
    default:
        break;
    }
}

// v = (x, y, z, 0)
inline void SetVec3(TVec3& v, float x, float y, float z)
{
    v = TVec3{x, y, z, 0};
}

// r = (v.x, v.y, v.z, 0)
inline void AssignVec3(const TVec3& v, TVec3& r)
{
    r = TVec3{v.x, v.y, v.z, 0};
}

// copies x, y, z; r.w keeps its value
inline void CopyXYZ(TVec3& r, const TVec3& v)
{
    r.x = v.x;
    r.y = v.y;
    r.z = v.z;
}

// Every lane below zero becomes 0 (NaN lanes stay as they are).
inline void ClampNegativeToZero(TVec3& v)
{
    if (v.x < 0) v.x = 0;
    if (v.y < 0) v.y = 0;
    if (v.z < 0) v.z = 0;
    if (v.w < 0) v.w = 0;
}

// A Windows colour value (red in bits 0-7, green 8-15, blue 16-23) to 0..1
// channels; w is left as it was.
inline void ColorToVec3(TVec3& v, uint32_t colour)
{
    v.x = float(colour & 0xFF) / 255.0f;
    v.y = float((colour >> 8) & 0xFF) / 255.0f;
    v.z = float((colour >> 16) & 0xFF) / 255.0f;
}

// Integer triple to floats; w unchanged.
inline void Int3ToVec3(TVec3& v, const TInt3& i)
{
    v.x = float(i.x);
    v.y = float(i.y);
    v.z = float(i.z);
}

// Each of x, y, z to the nearest integer, halves to even (guarded).
inline void Vec3ToInt3(TInt3& i, const TVec3& v)
{
    i.x = RoundToInt(v.x);
    i.y = RoundToInt(v.y);
    i.z = RoundToInt(v.z);
}

// r = ((d t + c) t + b) t + a for x, y, z; r.w is left as it was.
inline void CubicVec3(const TVec4Vec3& k, TVec3& r, float t)
{
    r.x = ((k.d.x * t + k.c.x) * t + k.b.x) * t + k.a.x;
    r.y = ((k.d.y * t + k.c.y) * t + k.b.y) * t + k.a.y;
    r.z = ((k.d.z * t + k.c.z) * t + k.b.z) * t + k.a.z;
}

// ---------------------------------------------------------------------------
// Boxes

// Sets the box to hold no point: Min +inf, Max -inf.
inline void ClearBox(TMinMaxBox& box)
{
    box = TMinMaxBox{};
}

inline void ExtendBox(TMinMaxBox& box, const TVec3& p)
{
    box.Min.x = std::min(box.Min.x, p.x);
    box.Min.y = std::min(box.Min.y, p.y);
    box.Min.z = std::min(box.Min.z, p.z);
    box.Max.x = std::max(box.Max.x, p.x);
    box.Max.y = std::max(box.Max.y, p.y);
    box.Max.z = std::max(box.Max.z, p.z);
}

// Bounds included.
inline bool PointInBox(const TMinMaxBox& box, const TVec3& p)
{
    return p.x >= box.Min.x && p.x <= box.Max.x && p.y >= box.Min.y && p.y <= box.Max.y && p.z >= box.Min.z &&
           p.z <= box.Max.z;
}

void UpdateBoxMetrics(TBoundingBox& box);

inline void ExtendBoxAndUpdate(TBoundingBox& box, const TVec3& p)
{
    ExtendBox(box, p);
    UpdateBoxMetrics(box);
}

// ---------------------------------------------------------------------------
// Matrices

// Determinant by cofactor expansion along the first row.
float Determinant3x3(const TMatrix3x3& m);
// R = adjugate(M) / det M. A singular matrix (determinant 0 or not finite)
// gives the identity and false.
bool Inverse3x3(TMatrix3x3& r, const TMatrix3x3& m);
// R = A x B; R may be A or B.
void Multiply3x3(TMatrix3x3& r, const TMatrix3x3& a, const TMatrix3x3& b);
inline void CopyMatrix3x3(TMatrix3x3& r, const TMatrix3x3& m)
{
    r = m;
}
// Applies a matrix given in the model file's z-up frame to a y-up scene vector:
// t = (v.x, -v.z, v.y), u = t M (row vector), r = (u.x, u.z, -u.y); r.w = v.w.
void TransformVectorSwapYZ(TVec3& r, const TVec3& v, const TMatrix3x3& m);

// ---------------------------------------------------------------------------
// Rotations, angles and directions

// r = v rotated about the unit axis by angle radians (right-hand rule), as the
// vector part of q v q*; r.w = v.w. The axis is not normalised.
void RotateAroundAxis(TVec3& r, const TVec3& v, const TVec3& axis, float angle);
// The same with the half angle's sine and cosine given (callers that turn
// many vectors by one angle).
void RotateAroundAxisSinCos(TVec3& r, const TVec3& v, const TVec3& axis, double s, double c);
// Rotates v in place by the Euler angles (degrees, x negated) about the world
// axes in the order 0 XYZ, 1 XZY, 2 YXZ, 3 YZX, 4 ZXY, 5 ZYX; any other order
// leaves v unchanged.
void RotateEuler(TVec3& v, const TVec3& angles, int order);
// arccos(d.y) in radians.
float AngleFromUp(const TVec3& d);
// (0, 0, 1) rotated by the angles (order 0) and normalised.
void DirectionFromAngles(TVec3& d, const TVec3& angles);
// (arcsin(d.y), atan2(d.x, d.z), 0, 0) in degrees: pitch, yaw.
void AnglesFromDirection(TVec3& angles, const TVec3& d);
// Spherical interpolation between unit directions a and b.
void SlerpDirection(TVec3& r, float fraction, const TVec3& a, const TVec3& b);

// ---------------------------------------------------------------------------
// Comparison and colour

// True when |b - a| x 10^n rounds (halves to even) to 0; callers pass n 2..6.
bool SameAtDecimals(double a, double b, int n);

// Black-body colour for a temperature in kelvin, channels 0..1 (not clamped).
void KelvinToRGB(TVec3& colour, float kelvin);
// c = (Y, x, y) -> linear RGB (not clamped); y must not be 0. Inline: the
// sky colour of every escaped ray and sun sample goes through it.
inline void XyYToRGB(TVec3& rgb, const TVec3& c)
{
    const float Y = c.x, x = c.y, y = c.z;
    const float X = Y / y * x;
    const float Z = Y / y * (1.0f - x - y);
    rgb = TVec3{3.241f * X - 1.5374f * Y - 0.4986f * Z, -0.9692f * X + 1.876f * Y + 0.0416f * Z,
                0.0556f * X - 0.204f * Y + 1.057f * Z, 0};
}
// Radiance shared-exponent encoding of a non-negative colour.
void RGBToRGBE(uint8_t out[4], const TVec3& colour);
// (hue degrees [0, 360), saturation, value, 0); a grey has hue 0.
void RGBToHSV(TVec3& hsv, const TVec3& rgb);
// (hue degrees, saturation, value) -> (r, g, b, 0)
void HSVToRGB(TVec3& rgb, const TVec3& hsv);

} // namespace cx
