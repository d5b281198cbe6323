// Every projection of the environment picture against its definition, over
// directions all round the sphere and a picture fine enough that a small
// change of a projection moves most directions to another texel: the
// integrators' lookup (EnvironmentRadiance, the projection by the map's
// type) and the light paths' (EnvironmentColor, by the picture's shape),
// each direction's texel worked out here in double precision.
//
// The definitions, with v the direction turned into the picture's frame:
//  - skydome: s = sqrt(v.y + 1), u = v.x / 2s + 1/2, t = v.z / 2s + 1/2;
//  - mirror ball: s = sqrt(2 (v.z + 1)), u = v.x / 2s + 1/2, t = v.y / 2s + 1/2;
//  - cylinder, addressed as rows = W / 2 rows: u = atan2(v.z, v.x) / 2 pi,
//    t = atan2(v.y, |(v.x, v.z)| rows / W) / 2 pi + 1/2;
//  - latitude-longitude: u = atan2(v.z, v.x) / 2 pi + 1/2, t = acos(-v.y) / pi;
// and the texel of (u, t): column trunc(W u) mod W, row rows - 1 -
// (trunc(rows t) mod rows), each remainder taken with the dividend's sign
// and raised by W or rows when negative; a row beyond the picture is the
// ground.
//
// The frame: the Euler turn of a vector by the angles (x, y, z) in degrees
// turns it about the world's axes, X by -x, Y by y, Z by z (right-handed),
// in the order 0 (X, Y, Z), 2 (Y, X, Z) or 5 (Z, Y, X).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "control/PassValue.h"
#include "render/DirectLight.h"
#include "render/Environment.h"
#include "render/RenderSession.h"
#include "render/ThreadContext.h"
#include "scene/Global.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

constexpr double kPi = 3.14159265358979323846;

using D3 = std::array<double, 3>;

D3 AboutAxis(const D3& v, const D3& k, double degrees)
{
    const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    const double dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    const D3 cross = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    D3 r;
    for (int i = 0; i < 3; ++i)
        r[size_t(i)] = v[size_t(i)] * c + cross[size_t(i)] * s + k[size_t(i)] * dot * (1 - c);
    return r;
}

D3 Euler(D3 v, const D3& angles, int order)
{
    const auto x = [&] { v = AboutAxis(v, {1, 0, 0}, -angles[0]); };
    const auto y = [&] { v = AboutAxis(v, {0, 1, 0}, angles[1]); };
    const auto z = [&] { v = AboutAxis(v, {0, 0, 1}, angles[2]); };
    if (order == 0) {
        x();
        y();
        z();
    } else if (order == 2) {
        y();
        x();
        z();
    } else {
        z();
        y();
        x();
    }
    return v;
}

D3 Normalised(const D3& v)
{
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

enum Projection { kLatLong = 0, kSkydome = 1, kMirrorBall = 2, kCylinder = 3 };

// The texel the definition gives, and whether the direction lies clear of
// a texel's edge and of the places where a projection's coordinates turn
// ill-conditioned (a pole, a mirror ball's rim), where single precision
// may land a texel away.
struct TDefined
{
    bool ground = false, clear = true;
    int col = 0, row = 0;
};

TDefined Defined(Projection p, const D3& v, int W, int H)
{
    TDefined d;
    double u, t;
    int rows = H;
    const double across = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    if (p == kSkydome) {
        const double s = std::sqrt(v[1] + 1.0);
        d.clear = s > 0.2;
        u = 0.5 * v[0] / s + 0.5;
        t = 0.5 * v[2] / s + 0.5;
    } else if (p == kMirrorBall) {
        const double s = std::sqrt(2.0 * (v[2] + 1.0));
        d.clear = s > 0.2;
        u = 0.5 * v[0] / s + 0.5;
        t = 0.5 * v[1] / s + 0.5;
    } else if (p == kCylinder) {
        rows = W / 2;
        d.clear = across > 0.1;
        u = std::atan2(v[2], v[0]) / (2 * kPi);
        t = std::atan2(v[1], across * rows / W) / (2 * kPi) + 0.5;
    } else {
        d.clear = across > 0.1;
        u = std::atan2(v[2], v[0]) / (2 * kPi) + 0.5;
        t = std::acos(-v[1]) / kPi;
    }
    const double cu = W * u, ct = rows * t;
    d.clear = d.clear && std::fabs(cu - std::round(cu)) > 3e-3 && std::fabs(ct - std::round(ct)) > 3e-3;
    d.col = int(std::trunc(cu)) % W;
    if (d.col < 0) d.col += W;
    d.row = rows - 1 - int(std::trunc(ct)) % rows;
    if (d.row < 0) d.row += rows;
    d.ground = d.row >= H;
    return d;
}

// Texel (x, y) has red x mod 256, green y, blue x div 256.
TXKTSingleImage TexelCoded(int w, int h)
{
    TXKTSingleImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetPixel32(x, y,
                           0xFF000000u | uint32_t(x % 256) << 16 | uint32_t(y) << 8 | uint32_t(x / 256));
    img.UpdateSize();
    return img;
}

// Directions all round the sphere, evenly spread (a Fibonacci lattice).
std::vector<D3> Sphere(int n)
{
    std::vector<D3> out;
    const double golden = kPi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double y = 1.0 - 2.0 * (i + 0.5) / n, r = std::sqrt(1.0 - y * y), a = golden * i;
        out.push_back({r * std::cos(a), y, r * std::sin(a)});
    }
    return out;
}

class EnvironmentProjections : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        scene.Environment.GammaCorrected = true;
        scene.Environment.FileName = "map.hdr";
        doc.Settings.EnvMapIntensity = 1.0f;
        doc.Settings.GroundColor = Vec3(0.9f, 0.1f, 0.3f);
        doc.Settings.SceneGroundBounds.Min.y = -1e6f;
        doc.Camera.CameraDirection = Vec3(-17.5f, 41.3f, 6.2f);
    }
    // The picture's size for a projection: fine, and of the shape the light
    // paths take for it.
    static std::array<int, 2> SizeOf(Projection p)
    {
        if (p == kCylinder) return {1024, 64};
        if (p == kLatLong) return {512, 256};
        return {256, 256};
    }
    void Picture(Projection p, float rotation, float tilt, bool follow)
    {
        const auto [W, H] = SizeOf(p);
        scene.Environment.Map = TexelCoded(W, H);
        scene.Environment.Type = p;
        scene.Environment.IsSkydome = p == kSkydome;
        scene.Environment.Rotation = rotation;
        scene.Environment.Tilt = tilt;
        scene.Environment.FollowCamera = follow;
    }
    // The direction turned into the picture's frame, as the integrators turn
    // it for the map's type and as the light paths turn it for the
    // picture's shape.
    D3 IntegratorsFrame(Projection p, const D3& d) const
    {
        const TEnvironmentMapState& e = scene.Environment;
        const TVec3& c = doc.Camera.CameraDirection;
        const D3 back = {-c.x, -c.y, -c.z};
        if (p == kLatLong) {
            const D3 v = e.FollowCamera ? d : Euler(d, {0, -c.y, 0}, 0);
            return Euler(v, {0, e.Rotation - 90.0, 0}, 0);
        }
        const double R = e.Rotation + (p == kMirrorBall ? 180.0 : 0.0);
        if (e.FollowCamera) return Euler(d, {0, R, 0}, p == kMirrorBall ? 2 : 0);
        return Euler(Euler(d, back, 5), {e.Tilt, R, 0}, 0);
    }
    D3 LightPathsFrame(Projection p, const D3& d) const
    {
        const TEnvironmentMapState& e = scene.Environment;
        const TVec3& c = doc.Camera.CameraDirection;
        const double R = e.Rotation + (p == kMirrorBall ? 180.0 : 0.0);
        if (e.FollowCamera) {
            if (p == kLatLong && e.FileName.empty()) return Euler(d, {0, -c.y - 60.0, 0}, 0);
            return Euler(d, {0, R, 0}, 0);
        }
        return Euler(Euler(d, {-c.x, -c.y, -c.z}, 5), {e.Tilt, R, 0}, 0);
    }

    // Decodes a colour read from a TexelCoded picture: its texel, or false for
    // the ground's colour.
    bool Decoded(float r, float g, float b, int& x, int& y) const
    {
        const TVec3& G = doc.Settings.GroundColor;
        if (r == G.x && g == G.y && b == G.z) return false;
        x = int(std::lround(r * 255)) + 256 * int(std::lround(b * 255));
        y = int(std::lround(g * 255));
        return true;
    }

    // Each direction's texel against the definition's, by both lookups (the
    // first few that differ told, every one counted); returns how many
    // directions met the ground.
    int ExpectDefinedTexels(Projection p, const std::string& what)
    {
        const auto [W, H] = SizeOf(p);
        const TPassInputs in = TakePassInputs(doc, scene, session);
        int clear = 0, total = 0, grounds = 0, wrong = 0;
        auto expect = [&](const TDefined& want, bool texel, int x, int y, const char* lookup, const D3& d) {
            if (!want.clear || (want.ground ? !texel : texel && x == want.col && y == want.row)) return;
            if (++wrong <= 5)
                ADD_FAILURE()
                    << what << ", " << lookup << ", at " << d[0] << ", " << d[1] << ", " << d[2] << ": "
                    << (texel ? "texel " + std::to_string(x) + ", " + std::to_string(y) : "the ground")
                    << " for "
                    << (want.ground ? "the ground"
                                    : "texel " + std::to_string(want.col) + ", " + std::to_string(want.row));
        };
        for (const D3& sphere : Sphere(4000)) {
            if (std::fabs(sphere[1]) < 1e-4) continue; // the horizon's sign is the engine's
            ++total;
            // (worked out from the direction as the engine gets it)
            const TVec3 dir = Vec3(float(sphere[0]), float(sphere[1]), float(sphere[2]));
            const D3 d = {dir.x, dir.y, dir.z};
            // the integrators: a skydome and a cylinder have nothing below
            // the horizon
            TDefined want = Defined(p, Normalised(IntegratorsFrame(p, d)), W, H);
            if ((p == kSkydome || p == kCylinder) && d[1] < 0) want = TDefined{true, true, 0, 0};
            TThreadContext ctx{};
            ctx.Alpha = 0.75f;
            ctx.RayDir = dir;
            const TVec4 radiance = EnvironmentRadiance(in, ctx);
            // (the ground's colour comes with no coverage, a texel with the ray's)
            int x = -1, y = -1;
            const bool texel = radiance.w != 0.0f && Decoded(radiance.x, radiance.y, radiance.z, x, y);
            expect(want, texel, x, y, "integrators", d);
            // the light paths: a square picture's ground lies below its
            // rotated horizon
            const D3 turned = LightPathsFrame(p, d);
            TDefined seen = Defined(p, Normalised(turned), W, H);
            if ((p == kSkydome || p == kMirrorBall) && turned[1] < 0) seen = TDefined{true, true, 0, 0};
            if ((p == kSkydome || p == kMirrorBall) && std::fabs(turned[1]) < 1e-4) seen.clear = false;
            ctx.RayOrigin = Vec3(0, 0, 0);
            TVec3 colour;
            EnvironmentColor(in, colour, dir, ctx);
            const bool shown = Decoded(colour.x, colour.y, colour.z, x, y);
            expect(seen, shown, x, y, "light paths", d);
            clear += want.clear && seen.clear;
            grounds += want.ground || seen.ground;
        }
        EXPECT_EQ(wrong, 0) << what << ": directions that show another texel";
        EXPECT_GT(clear, total * 9 / 10) << what;
        return grounds;
    }

    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    TRenderSession session;
};

// Each projection taken into the camera's frame (turned by its pitch,
// heading and roll) and tilted and turned as the settings say, and each
// following the camera, turned only by its rotation.
TEST_F(EnvironmentProjections, EveryDirectionShowsTheTexelItsProjectionDefines)
{
    struct Case
    {
        const char* name;
        Projection projection;
        float rotation, tilt;
        bool follow;
    } cases[] = {
        {"skydome", kSkydome, 33.0f, 11.0f, false},
        {"skydome, following", kSkydome, 210.0f, 0.0f, true},
        {"mirror ball", kMirrorBall, 57.0f, -8.0f, false},
        {"mirror ball, following", kMirrorBall, 123.0f, 0.0f, true},
        {"cylinder", kCylinder, 15.0f, 6.0f, false},
        {"cylinder, following", kCylinder, 290.0f, 0.0f, true},
        {"latitude-longitude", kLatLong, 103.7f, 0.0f, false},
        {"latitude-longitude, following", kLatLong, 250.0f, 0.0f, true},
    };
    for (const Case& c : cases) {
        Picture(c.projection, c.rotation, c.tilt, c.follow);
        const int grounds = ExpectDefinedTexels(c.projection, c.name);
        if (c.projection != kLatLong) {
            EXPECT_GT(grounds, 100) << c.name << ": no direction met the ground";
        }
    }
}

// The program's own latitude-longitude picture, following the camera, is
// turned by the camera's heading and 60 degrees for the light paths.
TEST_F(EnvironmentProjections, TheProgramsOwnPictureFollowsTheCamerasHeading)
{
    Picture(kLatLong, 40.0f, 0.0f, true);
    scene.Environment.FileName.clear();
    ExpectDefinedTexels(kLatLong, "the program's own picture");
}

} // namespace
} // namespace cx
