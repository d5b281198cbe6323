/*
 * Vector, box, rotation and colour helpers. Matrices are 3×3 row-major arrays indexed as m[3·row +
 * col]. Rotations are done with quaternions in double precision. RotateEuler keeps per-thread
 * half-angle sines and cosines of the last angles it was given. Colours convert between
 * temperature, RGB, RGBE and HSV.
 */
#include "maths/XKTVectors.h"

#include <cfloat>

namespace cx {

// ---------------------------------------------------------------------------
// Boxes

namespace {
float InverseAbove(float value)
{
    // Returns 0 instead of a huge or infinite value for a flat or empty box.
    return value > 1e-4f ? 1.0f / value : 0.0f;
}
} // namespace

void UpdateBoxMetrics(TBoundingBox& box)
{
    // For example, a 2×3×0 box gets SurfaceArea 12, Volume 0 and InvVolume 0, with InvSurfaceArea
    // 1/12.
    box.Size = Vec3(box.Max.x - box.Min.x, box.Max.y - box.Min.y, box.Max.z - box.Min.z);
    box.HalfSize = Vec3(box.Size.x * 0.5f, box.Size.y * 0.5f, box.Size.z * 0.5f);
    box.Center = Vec3(box.Min.x + box.HalfSize.x, box.Min.y + box.HalfSize.y, box.Min.z + box.HalfSize.z);
    box.Extent[0] = box.Max.x - box.Min.x;
    box.Extent[1] = box.Max.y - box.Min.y;
    box.Extent[2] = box.Max.z - box.Min.z;
    const float sx = box.Size.x, sy = box.Size.y, sz = box.Size.z;
    box.SurfaceArea = 2.0f * (sx * sy + sx * sz + sy * sz);
    box.InvSurfaceArea = InverseAbove(box.SurfaceArea);
    box.Volume = sx * sy * sz;
    box.InvVolume = InverseAbove(box.Volume);
    box.Diagonal = std::sqrt(box.Extent[0] * box.Extent[0] + box.Extent[1] * box.Extent[1] +
                             box.Extent[2] * box.Extent[2]);
    box.InvDiagonal = InverseAbove(box.Diagonal);
}

// ---------------------------------------------------------------------------
// Matrices

float Determinant3x3(const TMatrix3x3& m)
{
    // Cofactor expansion along the first row.
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool Inverse3x3(TMatrix3x3& r, const TMatrix3x3& m)
{
    const float det = Determinant3x3(m);
    // A singular or non-finite determinant yields the identity and false.
    if (det == 0.0f || !std::isfinite(det)) {
        r = TMatrix3x3::Identity();
        return false;
    }
    const float inv = 1.0f / det;
    TMatrix3x3 a;
    // Each entry is the adjugate's entry divided by the determinant.
    a[0] = (m[4] * m[8] - m[5] * m[7]) * inv;
    a[1] = (m[2] * m[7] - m[1] * m[8]) * inv;
    a[2] = (m[1] * m[5] - m[2] * m[4]) * inv;
    a[3] = (m[5] * m[6] - m[3] * m[8]) * inv;
    a[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
    a[5] = (m[2] * m[3] - m[0] * m[5]) * inv;
    a[6] = (m[3] * m[7] - m[4] * m[6]) * inv;
    a[7] = (m[1] * m[6] - m[0] * m[7]) * inv;
    a[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
    r = a;
    return true;
}

void Multiply3x3(TMatrix3x3& r, const TMatrix3x3& a, const TMatrix3x3& b)
{
    // Written through a temporary, so r may be the same object as a or b.
    TMatrix3x3 t;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            t[3 * row + col] =
                a[3 * row] * b[col] + a[3 * row + 1] * b[3 + col] + a[3 * row + 2] * b[6 + col];
    r = t;
}

void TransformVectorSwapYZ(TVec3& r, const TVec3& v, const TMatrix3x3& m)
{
    // The vector is mapped to (x, −z, y) and multiplied as a row vector by m. The result (u0, u1,
    // u2) is mapped back to (u0, u2, −u1); w is kept.
    const float t0 = v.x, t1 = -v.z, t2 = v.y;
    const float u0 = t0 * m[0] + t1 * m[3] + t2 * m[6];
    const float u1 = t0 * m[1] + t1 * m[4] + t2 * m[7];
    const float u2 = t0 * m[2] + t1 * m[5] + t2 * m[8];
    r = TVec3{u0, u2, -u1, v.w};
}

// ---------------------------------------------------------------------------
// Rotations, angles and directions

void RotateAroundAxisSinCos(TVec3& r, const TVec3& v, const TVec3& axis, double s, double c)
{
    // q = (c; s axis); p = q (0; v); result = vector part of p q*, q* = (c; -s axis).
    const double ux = s * axis.x, uy = s * axis.y, uz = s * axis.z;
    // s and c are the sine and cosine of half the turn. For a unit axis, the result is v turned by
    // twice that angle. For example, axis Z with s = c = √2/2 turns (1,0,0) to (0,1,0).
    const double vx = v.x, vy = v.y, vz = v.z;
    // p = q (0; v): scalar -u.v, vector c v + u x v
    const double pw = -(ux * vx + uy * vy + uz * vz);
    const double px = c * vx + (uy * vz - uz * vy);
    const double py = c * vy + (uz * vx - ux * vz);
    const double pz = c * vz + (ux * vy - uy * vx);
    // vector part of p q*: pw (-u) + c p + p x (-u)
    const double rx = -pw * ux + c * px - (py * uz - pz * uy);
    const double ry = -pw * uy + c * py - (pz * ux - px * uz);
    const double rz = -pw * uz + c * pz - (px * uy - py * ux);
    r = TVec3{float(rx), float(ry), float(rz), v.w};
}

void RotateAroundAxis(TVec3& r, const TVec3& v, const TVec3& axis, float angle)
{
    // The quaternion needs the half angle, so a turn of π/2 passes sin(π/4) and cos(π/4).
    const double half = double(angle) * 0.5;
    RotateAroundAxisSinCos(r, v, axis, std::sin(half), std::cos(half));
}

void RotateEuler(TVec3& v, const TVec3& angles, int order)
{
    // Orders 0 to 5 are XYZ, XZY, YXZ, YZX, ZXY and ZYX. Any other order leaves v unchanged.
    if (order < 0 || order > 5) return;
    // Every camera ray turns by the same camera angles: each thread keeps the
    // half-angle sines and cosines of the last angles it was given.
    struct Trig
    {
        // A NaN x never compares equal, so the first call on each thread always computes the
        // trigonometric values.
        float x = std::numeric_limits<float>::quiet_NaN(), y = 0, z = 0;
        double s[3] = {0, 0, 0}, c[3] = {1, 1, 1};
    };
    thread_local Trig t;
    if (!(t.x == angles.x) || !(t.y == angles.y) || !(t.z == angles.z)) {
        // The angles are in degrees, and the X angle is applied negated.
        const float a[3] = {float(-double(angles.x) * DegToRadFactor),
                            float(double(angles.y) * DegToRadFactor),
                            float(double(angles.z) * DegToRadFactor)};
        for (int i = 0; i < 3; ++i) {
            const double half = double(a[i]) * 0.5;
            t.s[i] = std::sin(half);
            t.c[i] = std::cos(half);
        }
        t.x = angles.x;
        t.y = angles.y;
        t.z = angles.z;
    }
    static const TVec3 X{1, 0, 0, 0}, Y{0, 1, 0, 0}, Z{0, 0, 1, 0};
    auto rx = [&] { RotateAroundAxisSinCos(v, v, X, t.s[0], t.c[0]); };
    auto ry = [&] { RotateAroundAxisSinCos(v, v, Y, t.s[1], t.c[1]); };
    auto rz = [&] { RotateAroundAxisSinCos(v, v, Z, t.s[2], t.c[2]); };
    switch (order) {
    case 0:
        rx();
        ry();
        rz();
        break;
    case 1:
        rx();
        rz();
        ry();
        break;
    case 2:
        ry();
        rx();
        rz();
        break;
    case 3:
        ry();
        rz();
        rx();
        break;
    case 4:
        rz();
        rx();
        ry();
        break;
    case 5:
        rz();
        ry();
        rx();
        break;
    }
}

float AngleFromUp(const TVec3& d)
{
    return std::acos(d.y);
}

void DirectionFromAngles(TVec3& d, const TVec3& angles)
{
    // The direction is +Z turned by the angles in XYZ order.
    TVec3 v{0, 0, 1, 0};
    RotateEuler(v, angles, 0);
    d = Normalize(v);
}

void AnglesFromDirection(TVec3& angles, const TVec3& d)
{
    // x is the pitch asin(y) and y is the yaw atan2(x, z), both in degrees, with no roll. For
    // example, (1,0,0) gives (0, 90, 0).
    angles = TVec3{float(std::asin(double(d.y)) * RadToDegFactor),
                   float(std::atan2(double(d.x), double(d.z)) * RadToDegFactor), 0, 0};
}

void SlerpDirection(TVec3& r, float fraction, const TVec3& a, const TVec3& b)
{
    const float d = Dot(a, b);
    float theta;
    // The dot product is clamped by cases. Equal directions give a turn of 0, and opposite ones
    // give π·fraction.
    if (d >= 1.0f)
        theta = 0.0f;
    else if (d <= -1.0f)
        theta = float(std::numbers::pi) * fraction;
    else
        theta = fraction * std::acos(d);
    // u is the unit part of b perpendicular to a, so a is turned within the plane of a and b.
    const TVec3 u = Normalize(Vec3(b.x - a.x * d, b.y - a.y * d, b.z - a.z * d));
    const float c = std::cos(theta), s = std::sin(theta);
    r = TVec3{a.x * c + u.x * s, a.y * c + u.y * s, a.z * c + u.z * s, 0};
}

// ---------------------------------------------------------------------------
// Comparison and colour

bool SameAtDecimals(double a, double b, int n)
{
    const double p = std::pow(10.0, n);
    // k is a whole number, so for n ≥ 1 the test holds only when |b − a|·10^n rounds to 0. For
    // example, n = 2 with a = 1.000 and b = 1.004 gives 0.4, which rounds to 0, so the result is
    // true.
    const double k = std::nearbyint(std::fabs(b - a) * p);
    return k <= 1.0 / p;
}

void KelvinToRGB(TVec3& colour, float kelvin)
{
    // The temperature is in hundreds of kelvin. For 6500 K, t = 65: r = 255, g ≈ 254.1 and b ≈
    // 250.0, which gives about (1, 0.996, 0.98).
    const double t = double(kelvin) / 100.0;
    double r, g, b;
    if (t < 66.0)
        r = 255.0;
    else
        r = 329.698727446 * std::pow(t - 60.0, -0.1332047592);
    if (t <= 66.0)
        g = 99.4708025861 * std::log(t) - 161.1195681661;
    else
        g = 288.1221695283 * std::pow(t - 60.0, -0.0755148492);
    if (t >= 66.0)
        b = 255.0;
    else if (t <= 19.0)
        b = 0.0;
    else
        b = 138.5177312231 * std::log(t - 10.0) - 305.0447927307;
    colour = TVec3{float(r / 255.0), float(g / 255.0), float(b / 255.0), 0};
}

void RGBToRGBE(uint8_t out[4], const TVec3& colour)
{
    double m = std::max(colour.x, std::max(colour.y, colour.z));
    // NaN fails this test as well: such a pixel is stored black
    if (!(m >= 1e-4)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    // Clamping to FLT_MAX keeps infinity out of frexp.
    if (m > FLT_MAX) m = FLT_MAX;
    int e = 0;
    // frexp gives m = f·2^e with f in [0.5, 1), so scale is 256/2^e. For m = 1: f = 0.5, e = 1,
    // the channel byte is 128 and the exponent byte is 129.
    const double f = std::frexp(m, &e);
    const double scale = f * 256.0 / m;
    auto byteOf = [](double v) { return uint8_t(std::clamp(TruncToInt(v), 0, 255)); };
    out[0] = byteOf(colour.x * scale);
    out[1] = byteOf(colour.y * scale);
    out[2] = byteOf(colour.z * scale);
    out[3] = uint8_t(std::clamp(e + 128, 0, 255));
}

void RGBToHSV(TVec3& hsv, const TVec3& rgb)
{
    const float mx = std::max(rgb.x, std::max(rgb.y, rgb.z));
    const float mn = std::min(rgb.x, std::min(rgb.y, rgb.z));
    const float delta = mx - mn;
    // A near-black colour returns all zero, so delta/mx is never divided by almost nothing.
    if (std::fabs(mx) <= 1e-4f) {
        hsv = TVec3{};
        return;
    }
    float h = 0.0f;
    if (delta != 0.0f) {
        if (mx == rgb.x)
            h = (rgb.y - rgb.z) / delta;
        else if (mx == rgb.y)
            h = 2.0f + (rgb.z - rgb.x) / delta;
        else
            h = 4.0f + (rgb.x - rgb.y) / delta;
        // Hue is in degrees, with negative sector values wrapped into [0, 360). Saturation is
        // delta/max and value is max.
        h *= 60.0f;
        if (h < 0.0f) h += 360.0f;
    }
    hsv = TVec3{h, delta / mx, mx, 0};
}

void HSVToRGB(TVec3& rgb, const TVec3& hsv)
{
    const float v = hsv.z, s = hsv.y;
    if (std::fabs(s) <= 1e-4f) {
        rgb = TVec3{v, v, v, 0};
        return;
    }
    const float h = hsv.x / 60.0f;
    // The sector is floor(h/60). The default case covers sector 5 and any sector outside 0 to 4.
    const int i = FloorToInt(h);
    const float f = h - float(i);
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    switch (i) {
    case 0:
        rgb = TVec3{v, t, p, 0};
        break;
    case 1:
        rgb = TVec3{q, v, p, 0};
        break;
    case 2:
        rgb = TVec3{p, v, t, 0};
        break;
    case 3:
        rgb = TVec3{p, q, v, 0};
        break;
    case 4:
        rgb = TVec3{t, p, v, 0};
        break;
    default:
        rgb = TVec3{v, p, q, 0};
        break;
    }
}

} // namespace cx
