// Closed-form references of the engine's features that shape the picture
// beyond the light transport (ClosedForms_test.cpp says how the frame
// works): the lens of depth of field, a lamp's beam and the cap of its
// light near it, the projections of the environment picture. Each case
// puts the feature where it decides the answer, on both sides of a cap or a
// cone's edge, and works the answer out here from the feature's own formula.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "render/Environment.h"
#include "render/GrainFree.h"
#include "render/Integrator.h"
#include "render/LightPaths.h"
#include "render/RenderSession.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

// A lamp material: emitting on its front, of the power, its beam and its
// angle.
TMaterial* Lamp(TMaterial* m, float power, bool lowPower, int32_t beam, float angle)
{
    m->Emitting = true;
    m->EmitterEnabled = true;
    m->EmitterPower = power;
    m->LowPower = lowPower;
    m->EmittingFace = 0;
    m->EmitterBeamKind = beam;
    SetBeamAngle(*m, angle);
    return m;
}

// The share of a disc of radius R, drawn uniformly, whose points lie beyond
// x along one axis (x from -R to R): the circular segment's area over the
// disc's.
double DiscBeyond(double x, double R)
{
    const double u = std::clamp(x / R, -1.0, 1.0);
    return (std::acos(u) - u * std::sqrt(1.0 - u * u)) / kPi;
}

// Depth of field. The camera looks straight down from the height H at a
// floor that is a lamp of power 35 (LowPower: it shows 1) where x > x0 and
// black elsewhere, focused at the distance F. A lens ray leaves the eye
// from a point of the lens drawn uniformly on a disc of radius
// R = aspect x lens size / aperture (its x along the scene's x) and aims at
// the focus point of the pixel's ray, F below the eye: it meets the floor at
// x = ox (1 - H / F). So the share of the floor's light the pixel sees is
// the disc's share beyond x0 / (1 - H / F); in focus (F = H) the lens does
// not blur, and the pixel sees what lies below the eye. The pixel's own
// spread (a twentieth of a degree at H) and the lens' along z are within
// the allowance.
TEST_F(ClosedForm, DepthOfFieldBlursByTheLensDiscOutOfFocus)
{
    const float H = 100, x0 = 5;
    TMaterial* lamp = AddMaterial("lit half");
    Lamp(lamp, 35.0f, true, 0, 180.0f);
    Quad(Vec3(x0, 0, -500), Vec3(500, 0, -500), Vec3(500, 0, 500), Vec3(x0, 0, 500), Vec3(0, 1, 0), lamp);
    Quad(Vec3(-500, 0, -500), Vec3(x0, 0, -500), Vec3(x0, 0, 500), Vec3(-500, 0, 500), Vec3(0, 1, 0),
         AddMaterial("dark half", Vec3(0, 0, 0)));
    Build();
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.MaxPathDepth = 0;
    const TVec3 d = Look(Vec3(0, H, 0.37f), 90.0f);
    ASSERT_LT(d.y, -0.9999f);
    TCameraState& camera = doc.Camera;
    camera.EnableDOF = true;
    camera.ApertureSize = 0.05f;
    camera.LensSizeMult = 1.0f;
    // (the headless render's view is square: an aspect of 1)
    const double R = 1.0 * camera.LensSizeMult / camera.ApertureSize;
    uint32_t seed = 301;
    for (const float F : {50.0f, 200.0f, 100.0f}) {
        camera.FocusDistance = F;
        const double scale = 1.0 - H / F;
        const double seen =
            scale == 0.0 ? 0.0 : (scale > 0 ? DiscBeyond(x0 / scale, R) : DiscBeyond(-x0 / scale, R));
        ExpectBoth(scale == 0.0 ? 20 : 1500, seed, Lanes(seen, seen, seen, 0.0), Lanes(seen, seen, seen, 0.0),
                   "focused at " + std::to_string(static_cast<int>(F)), 32);
        seed += 2;
    }
}

// A lamp straight above a floor of linear colour rho, facing down: a
// floor point at the angle theta off the lamp's axis, at the distance D, and
// e = 1 - cos(theta) (0 on the axis, 1 at grazing).
struct TLampSight
{
    double theta, D, c, e;
};
TLampSight SightOf(double heightInches, double thetaDegrees)
{
    const double t = thetaDegrees * kPi / 180.0;
    return {t, heightInches / std::cos(t), std::cos(t), 1.0 - std::cos(t)};
}

// The fall-off near a lamp, capped: 1 / D^2 (D in metres) up to 1 for a
// low-power lamp, up to 35 for another.
double FallOff(double inches, bool lowPower)
{
    const double m = inches / kInchesPerMetre;
    return std::min(1.0 / (m * m), lowPower ? 1.0 : 35.0);
}

// The path tracer's beam weight b of a lamp of the kind and the cone
// k = 1 - cos(angle / 2) at e, from its formulas: a laser lights its axis
// alone (e up to 0.001); every other kind lights e < k only, a beam of none
// by 1 - e, a smooth spread by (1 - e / s) / s, a spot by
// (1 - e / s) / (e + 1/3)^s, s = sqrt(k), and a kind of none of these
// by s.
double BeamWeightOf(int32_t kind, double k, double e)
{
    if (kind == 2) return e > 0.001 ? 0.0 : 1.0;
    if (!(e < k)) return 0.0;
    const double s = std::sqrt(k);
    if (kind == 3) return 1.0 - e;
    if (kind == 1) return (1.0 - e / s) / std::pow(e + 1.0 / 3.0, s);
    if (kind == 0) return (1.0 - e / s) / s;
    return s;
}

// The chance that a light path of the grain-free integrator, whose spread k
// is drawn by its beam (a smooth spread sqrt(u r k), a spot sqrt(r k) u, u
// uniform, r the half angle over 90 degrees; a laser 1.745329e-6; none and
// any other kind k),
// covers e: its vertex lights the points of e <= spread.
double SpreadCovers(int32_t kind, double r, double k, double e)
{
    switch (kind) {
    case 0:
        return std::clamp(1.0 - e * e / (r * k), 0.0, 1.0);
    case 1:
        return std::clamp(1.0 - e / std::sqrt(r * k), 0.0, 1.0);
    case 2:
        return e <= 1.745329e-6 ? 1.0 : 0.0;
    default:
        return e <= k ? 1.0 : 0.0;
    }
}

class LampBeam : public ClosedForm
{
  protected:
    // A lamp of the power, kind and angle, a tiny square facing down at
    // (3, height, 4) over the floor. Its cone k = 1 - cos(angle / 2) and
    // half angle over 90 degrees r are worked out here from the angle, not
    // read back from the material, so that the material's own taking of its
    // angle is under test too.
    TMaterial* PlaceLamp(float height, float power, bool lowPower, int32_t kind, float angle)
    {
        cone_ = 1.0 - std::cos(angle / 2.0 * kPi / 180.0);
        halfRatio_ = angle / 2.0 / 90.0;
        ResetScene();
        floor_ = AddMaterial("floor", colour_);
        Square(0, 5000, floor_, false, 0.37f, 0.61f);
        TMaterial* lamp = Lamp(AddMaterial("lamp"), power, lowPower, kind, angle);
        Square(height, 0.01f, lamp, true, 3, 4, 7);
        Build();
        EXPECT_EQ(scene.Lights.LightCount, 1);
        doc.Settings.IlluminationFlags = IllumLights;
        doc.Settings.DirectIllumination = true;
        doc.Settings.MaxPathDepth = 0;
        return lamp;
    }

    // The camera's height over the floor point: below the lamp.
    static float Eye(float height) { return std::min(10.0f, 0.5f * height); }

    // The floor point at theta off the axis, seen from straight above it.
    TVec3 FloorPoint(float height, double theta) const
    {
        return Vec3(3.0f + static_cast<float>(height * std::tan(theta * kPi / 180.0)), 0, 4.0f);
    }

    // The path tracer's light at the floor point: rho (P / 35) cos a b.
    void ExpectPathTracer(const TMaterial& lamp, float height, double theta, uint32_t seed, double a,
                          const std::string& what)
    {
        const TLampSight s = SightOf(height, theta);
        const double f = lamp.EmitterPower / 35.0 * s.c * a * BeamWeightOf(lamp.EmitterBeamKind, cone_, s.e);
        const TLanes rho = LinearOf(colour_);
        const TVec3 p = FloorPoint(height, theta);
        Look(Vec3(p.x, Eye(height), p.z), 90.0f);
        doc.Settings.FasterShadows = false;
        ExpectReference(Render(20, seed), Lanes(rho[0] * f, rho[1] * f, rho[2] * f, 0.0),
                        what + ", path tracer");
    }

    // The grain-free integrator's light at the floor point, pass by pass:
    // the pass's emitter vertex lights it by rho (P / 35) cos a cos' (cos'
    // the lamp's cosine toward it, the same here) when its spread covers
    // the point's e, else not at all; over the passes, the share of vertices
    // that cover it is the beam's chance.
    void ExpectGrainFree(const TMaterial& lamp, float height, double theta, uint32_t seed, double a,
                         const std::string& what)
    {
        doc.Settings.FasterShadows = true;
        const TLampSight s = SightOf(height, theta);
        const TLanes rho = LinearOf(colour_);
        const TVec3 p = FloorPoint(height, theta);
        TPassInputs in = Inputs();
        const TIntegrator integrator = ChooseIntegrator(in.Settings);
        constexpr int32_t kPasses = 20000;
        TSampleDiffs samples;
        int32_t covering = 0, stored = 0;
        for (int32_t pass = 0; pass < kPasses; ++pass) {
            integrator.ShootLightPaths(in, session.Control, seed + static_cast<uint32_t>(pass));
            const TLightVertices& v = *in.LightVertices;
            TLanes expected{};
            if (v.DirectCount == 1 && v.Direct[0].Kind == hkEmitter) {
                ++stored;
                if (s.e <= v.Direct[0].StartPoint.w) {
                    ++covering;
                    const double f = lamp.EmitterPower / 35.0 * s.c * a * s.c;
                    expected = Lanes(rho[0] * f, rho[1] * f, rho[2] * f, 0.0);
                }
            }
            TThreadContext ctx = Start(Vec3(p.x, Eye(height), p.z), Vec3(0, -1, 0));
            samples.Add(GrainFreeRadiance(in, ctx, false), expected, true);
        }
        doc.Settings.FasterShadows = false;
        EXPECT_EQ(stored, kPasses) << what << ": a pass stored no emitter vertex";
        samples.Expect(what + ", grain-free");
        const double chance = SpreadCovers(lamp.EmitterBeamKind, halfRatio_, cone_, s.e);
        const double n = std::max(stored, 1);
        const stats::TCheck share = stats::MeanZ(covering / n, chance * (1.0 - chance) / n, chance,
                                                 kClosedFormLevel, kClosedFormChecks, 1e-9);
        EXPECT_TRUE(share) << what << ": the share of passes whose beam covers the point, " << share.detail;
    }

    // The spreads the lamp's light paths draw, over many passes, against
    // their distribution: a smooth spread's P(k <= x) = x^2 / (r k), a
    // spot's x / sqrt(r k) (r the half angle over 90 degrees); a laser's
    // and a beam of none's one value.
    void ExpectSpreads(const TMaterial& lamp, const std::string& what)
    {
        doc.Settings.FasterShadows = true;
        TPassInputs in = Inputs();
        const TIntegrator integrator = ChooseIntegrator(in.Settings);
        std::vector<double> spreads;
        for (uint32_t pass = 0; pass < 50000; ++pass) {
            integrator.ShootLightPaths(in, session.Control, 7000u + pass);
            const TLightVertices& v = *in.LightVertices;
            if (v.DirectCount == 1) spreads.push_back(v.Direct[0].StartPoint.w);
        }
        doc.Settings.FasterShadows = false;
        ASSERT_EQ(spreads.size(), 50000u) << what;
        const double rk = halfRatio_ * cone_;
        if (lamp.EmitterBeamKind == 0 || lamp.EmitterBeamKind == 1) {
            const bool smooth = lamp.EmitterBeamKind == 0;
            const stats::TCheck ks = stats::KolmogorovSmirnov(
                spreads,
                [rk, smooth](double x) {
                    return std::clamp(smooth ? x * x / rk : x / std::sqrt(rk), 0.0, 1.0);
                },
                kClosedFormLevel, kClosedFormChecks);
            EXPECT_TRUE(ks) << what << ": the spreads, " << ks.detail;
        } else {
            const double one = lamp.EmitterBeamKind == 2 ? 1.745329e-6 : cone_;
            for (const double k : spreads)
                ASSERT_NEAR(k, one, 1e-6 * one) << what;
        }
    }

    TVec3 colour_ = Albedo(0.5f, 0.7f, 0.9f);
    TMaterial* floor_ = nullptr;
    double cone_ = 1.0, halfRatio_ = 1.0;
};

// A lamp's beam, its coverage angle of 90 degrees: on the axis, inside the
// cone (20 and 35 degrees off it) and outside (60), for a smooth spread, a
// spot, a beam of none and a kind of none of these; a laser on its axis
// and beside it. The lamp hangs
// at 1.5 m, below its fall-off's cap, where each beam's weight shapes the
// light the formulas give (a laser's light does not fall off in the path
// tracer's estimator), and the spreads of its light paths follow their
// distributions.
TEST_F(LampBeam, EachBeamLightsItsConeByItsWeight)
{
    const float height = 1.5f * kInchesPerMetre;
    uint32_t seed = 401;
    const char* const names[5] = {"smooth spread", "spot", "laser", "none", "a kind of its own"};
    for (const int32_t kind : {0, 1, 3, 2, 4}) {
        const TMaterial* lamp = PlaceLamp(height, 35.0f, true, kind, 90.0f);
        ExpectSpreads(*lamp, names[kind]);
        const std::vector<double> angles =
            kind == 2 ? std::vector<double>{0.0, 20.0} : std::vector<double>{0.0, 20.0, 35.0, 60.0};
        for (const double theta : angles) {
            const TLampSight s = SightOf(height, theta);
            const std::string what =
                std::string(names[kind]) + " at " + std::to_string(static_cast<int>(theta));
            const double a = FallOff(s.D, true);
            ExpectPathTracer(*lamp, height, theta, seed, kind == 2 ? 1.0 : a, what);
            ExpectGrainFree(*lamp, height, theta, seed + 1000, a, what);
            seed += 2;
        }
    }
}

// The fall-off near a lamp and its cap, on both sides: a low-power lamp at
// 0.5 m reaches its cap of 1 (1 / D^2 would be 4), another at 0.1 m its cap
// of 35 (100) and at 0.5 m stays below it (4); both integrators, on the
// axis.
TEST_F(LampBeam, TheFallOffNearALampIsCappedByItsPower)
{
    struct Case
    {
        float metres;
        bool lowPower;
        double a;
    } cases[] = {{0.5f, true, 1.0}, {0.1f, false, 35.0}, {0.5f, false, 4.0}};
    uint32_t seed = 501;
    for (const Case& c : cases) {
        const float height = c.metres * kInchesPerMetre;
        const TMaterial* lamp = PlaceLamp(height, 35.0f, c.lowPower, 0, 180.0f);
        ASSERT_NEAR(FallOff(height, c.lowPower), c.a, 1e-4 * c.a);
        const std::string what = std::string(c.lowPower ? "low-power" : "full-power") + " lamp at " +
                                 std::to_string(c.metres) + " m";
        ExpectPathTracer(*lamp, height, 0.0, seed, c.a, what);
        ExpectGrainFree(*lamp, height, 0.0, seed + 1000, c.a, what);
        seed += 2;
    }
}

// The environment picture's projections, worked out here: the direction v
// turned into the picture's frame falls on (u, t) by the picture's type,
// and (u, t) on the texel of column trunc(W u) (wrapped) and row rows - 1 -
// trunc(rows t) (rows = H, or W / 2 for a cylinder):
//  - a skydome (1): s = sqrt(v.y + 1), u = v.x / 2s + 1/2, t = v.z / 2s + 1/2;
//  - a mirror ball (2): s = sqrt(2 (v.z + 1)), u = v.x / 2s + 1/2,
//    t = v.y / 2s + 1/2;
//  - a cylinder (3): u = atan2(v.z, v.x) / 2 pi, t = atan2(v.y, r) / 2 pi +
//    1/2 with r = |(v.x, v.z)| rows / W; a row beyond the picture is the
//    ground;
//  - latitude-longitude (0): u = atan2(v.z, v.x) / 2 pi + 1/2,
//    t = acos(-v.y) / pi.
// The frame: turned about the vertical by the rotation R (by R + 180 for a
// mirror ball, by R - 90 for latitude-longitude) when the picture follows
// the camera; else the direction is first taken into the camera's frame,
// where the middle of the view looks along -z (latitude-longitude takes
// only the camera's heading back). A skydome and a cylinder show the
// ground's colour below the horizon.
struct TProjected
{
    bool ground = false;
    int col = 0, row = 0;
    bool clear = true; // (u, t) lies well inside its texel
};

// v turned about the vertical by a degrees (right-handed).
TLanes TurnedAboutY(const TLanes& v, double degrees)
{
    const double a = degrees * kPi / 180.0;
    return {v[0] * std::cos(a) + v[2] * std::sin(a), v[1], v[2] * std::cos(a) - v[0] * std::sin(a), 0.0};
}

TProjected Project(int type, const TLanes& v, int W, int H)
{
    double u, t;
    int rows = H;
    if (type == 1) {
        const double s = std::sqrt(v[1] + 1.0);
        u = 0.5 * v[0] / s + 0.5;
        t = 0.5 * v[2] / s + 0.5;
    } else if (type == 2) {
        const double s = std::sqrt(2.0 * (v[2] + 1.0));
        u = 0.5 * v[0] / s + 0.5;
        t = 0.5 * v[1] / s + 0.5;
    } else if (type == 3) {
        rows = W / 2;
        u = std::atan2(v[2], v[0]) / (2.0 * kPi);
        const double r = std::sqrt(v[0] * v[0] + v[2] * v[2]) * rows / W;
        t = std::atan2(v[1], r) / (2.0 * kPi) + 0.5;
    } else {
        u = std::atan2(v[2], v[0]) / (2.0 * kPi) + 0.5;
        t = std::acos(-v[1]) / kPi;
    }
    TProjected p;
    const double fu = W * u - std::floor(W * u), ft = rows * t - std::floor(rows * t);
    p.clear = fu > 0.05 && fu < 0.95 && ft > 0.05 && ft < 0.95;
    // (the index truncates toward zero, then wraps: a negative u of a
    // cylinder lands a texel further than a floor would take it)
    p.col = static_cast<int>(std::trunc(W * u)) % W;
    if (p.col < 0) p.col += W;
    p.row = rows - 1 - static_cast<int>(std::trunc(rows * t)) % rows;
    p.ground = p.row >= H;
    return p;
}

class EnvironmentKinds : public ClosedForm
{
  protected:
    // A picture of W x H texels of their own colours, as the scene's
    // environment of the type.
    void Picture(int type, int W, int H, float rotation, bool follow, bool gammaCorrected)
    {
        W_ = W;
        H_ = H;
        scene.Environment.Map = ColourGrid(W, H, [this](int x, int y) { return ColourOf(x, y); });
        scene.Environment.Type = type;
        scene.Environment.Rotation = rotation;
        scene.Environment.Tilt = 0;
        scene.Environment.FollowCamera = follow;
        scene.Environment.GammaCorrected = gammaCorrected;
    }
    TVec3 ColourOf(int col, int row) const
    {
        return Vec3(0.05f + 0.9f * static_cast<float>(col) / static_cast<float>(W_),
                    0.05f + 0.9f * static_cast<float>(row) / static_cast<float>(H_), 0.5f);
    }
    // What a camera ray shows of the projected texel, or of the ground.
    TLanes Shown(const TProjected& p) const
    {
        if (p.ground) {
            const TLanes g = LinearOf(doc.Settings.GroundColor);
            return Lanes(g[0], g[1], g[2], 0.0);
        }
        const TVec3 c = ColourOf(p.col, p.row);
        if (scene.Environment.GammaCorrected) return Lanes(c.x, c.y, c.z, 1.0);
        return Lanes(Linear(c.x), Linear(c.y), Linear(c.z), 1.0);
    }
    int W_ = 1, H_ = 1;
};

// Each projection, following the camera and taken into its frame: the
// view's texels against the projection worked out here, by both
// integrators; the ground of a skydome and of a cylinder, below the horizon
// and on a cylinder's rows beyond the picture; a picture whose colours are
// not yet linear.
TEST_F(EnvironmentKinds, EachProjectionShowsTheTexelItsFormulaPicks)
{
    Square(-1000, 1, AddMaterial("far below"));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    uint32_t seed = 601;
    int checked = 0, grounds = 0;
    struct Case
    {
        const char* name;
        int type, W, H;
        float rotation;
        bool follow, gammaCorrected;
    } cases[] = {
        {"skydome", 1, 5, 5, 30.0f, false, true},
        {"skydome, following", 1, 5, 5, 40.0f, true, true},
        {"mirror ball", 2, 5, 5, 30.0f, false, true},
        {"mirror ball, following", 2, 5, 5, 70.0f, true, true},
        {"cylinder, following", 3, 24, 4, 15.0f, true, true},
        {"latitude-longitude, following", 0, 36, 18, 103.7f, true, false},
    };
    for (const Case& c : cases) {
        Picture(c.type, c.W, c.H, c.rotation, c.follow, c.gammaCorrected);
        int views = 0;
        for (const auto& view : {std::array<float, 2>{-35.3f, 21.7f}, std::array<float, 2>{-20.9f, 131.3f},
                                 std::array<float, 2>{-64.1f, -58.6f}}) {
            const TVec3 d = Look(Vec3(0, 0, 0), view[0], view[1]);
            TLanes v = {d.x, d.y, d.z, 0.0};
            if (!c.follow) v = {0.0, 0.0, -1.0, 0.0}; // the middle of the view, in its frame
            const double turn =
                c.type == 2 ? c.rotation + 180.0 : (c.type == 0 ? c.rotation - 90.0 : c.rotation);
            v = TurnedAboutY(v, turn);
            const TProjected p = Project(c.type, v, c.W, c.H);
            if (!p.clear && !p.ground) continue;
            const TLanes expected = Shown(p);
            ExpectBoth(4, seed, expected, expected,
                       std::string(c.name) + " at " + std::to_string(view[0]) + ", " +
                           std::to_string(view[1]) + (p.ground ? " (ground)" : ""));
            seed += 2;
            ++views;
            grounds += p.ground ? 1 : 0;
        }
        EXPECT_GE(views, 1) << c.name;
        checked += views;
    }
    EXPECT_GE(checked, 12);
    EXPECT_GE(grounds, 1) << "no view of a cylinder's rows beyond its picture";
}

// The light paths' lookup of the environment picture goes by the picture's
// shape: a square one is a skydome (when said so) or a mirror ball, one
// more than three times as wide as high a cylinder, any other
// latitude-longitude, each by its formula above, turned by the rotation R
// (R + 180 for a mirror ball; the program's own latitude-longitude picture
// by the camera's heading and 60 degrees instead) when the picture follows
// the camera, else taken into the camera's frame (the camera here looks
// along -z unturned) and turned by R. Below a square picture's horizon the
// ray meets the ground plane at the height 0, where it reports its hit;
// that and a cylinder's rows beyond the picture give the ground's colour as
// stored. A picture whose colours are not linear yet is made linear, and
// the colour is scaled by the environment's intensity.
TEST_F(EnvironmentKinds, LightPathsLookUpThePictureByItsShape)
{
    Square(-10, 1, AddMaterial("below"));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.EnvMapIntensity = 1.5f;
    Look(Vec3(0, 0, 0), 0.0f, 0.0f);
    struct Case
    {
        const char* name;
        int type, W, H;
        bool skydome, follow, builtIn, gammaCorrected;
        float rotation;
    } cases[] = {
        {"skydome", 1, 6, 6, true, false, false, true, 30.0f},
        {"mirror ball", 2, 6, 6, false, true, false, false, 25.0f},
        {"cylinder", 3, 24, 4, false, true, false, true, 15.0f},
        {"latitude-longitude", 0, 36, 18, false, false, false, false, 103.7f},
        {"the program's own picture", 0, 36, 18, false, true, true, true, 50.0f},
    };
    int checked = 0, grounds = 0;
    for (const Case& c : cases) {
        Picture(c.type, c.W, c.H, c.rotation, c.follow, c.gammaCorrected);
        scene.Environment.IsSkydome = c.skydome;
        scene.Environment.FileName = c.builtIn ? "" : "picture.hdr";
        TPassInputs in = Inputs();
        const double heading = in.Camera.CameraDirection.y;
        const double turn = c.builtIn ? -heading - 60.0
                                      : (c.type == 2 ? c.rotation + 180.0 : static_cast<double>(c.rotation));
        for (int i = 0; i < 24; ++i) {
            // directions all round, up and down
            const double a = 2.0 * kPi * (i + 0.37) / 24.0, e = (i % 6 - 2.3) * 0.35;
            const TLanes dir = {std::cos(e) * std::cos(a), std::sin(e), std::cos(e) * std::sin(a), 0.0};
            const TLanes v = TurnedAboutY(dir, turn);
            const TVec3 d =
                Vec3(static_cast<float>(dir[0]), static_cast<float>(dir[1]), static_cast<float>(dir[2]));
            TThreadContext ctx = Start(Vec3(0, 5, 0), d);
            TVec3 colour;
            EnvironmentColor(in, colour, d, ctx);
            const std::string what = std::string(c.name) + ", direction " + std::to_string(i);
            const TVec3& G = doc.Settings.GroundColor;
            if ((c.type == 1 || c.type == 2) && v[1] < 0.0) {
                EXPECT_EQ(colour, G) << what;
                EXPECT_EQ(ctx.HitKind, 1) << what;
                EXPECT_NEAR(ctx.HitDistance, -5.0 / dir[1], 1e-3) << what;
                EXPECT_NEAR(ctx.HitPoint.y, 0.0f, 1e-3f) << what;
                ++grounds;
                continue;
            }
            const TProjected p = Project(c.type, v, c.W, c.H);
            if (!p.clear && !p.ground) continue;
            ++checked;
            if (p.ground) {
                EXPECT_EQ(colour, G) << what;
                ++grounds;
                continue;
            }
            const TLanes shown = Shown(p);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(colour[k], 1.5 * shown[static_cast<size_t>(k)], 1e-5) << what << ", lane " << k;
        }
    }
    EXPECT_GE(checked, 60);
    EXPECT_GE(grounds, 10);
}

} // namespace
} // namespace cx::testing
