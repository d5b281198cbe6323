// Closed-form references of the path tracer's rarer turns (ClosedForms_test.cpp
// says how the frame works): background surfaces and the background
// picture where they do not show, lamps that do not shine, the ambient rays
// through a mirror and under bent normals, back faces below the ground, the
// environment's ground under a glass pane, and the portal estimate beside
// lamps, behind the point, blocked beyond the window or lit by the
// environment. Each case puts the turn where it decides the answer and works
// the answer out here.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "render/Integrator.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

// The mean of samples lane by lane against its value: a z-test at the
// frame's level, and a standard error of at most `largestError` (a tenth of
// the least difference a fault would make).
struct TMeanOf
{
    TLanes sum{}, squares{};
    int32_t n = 0;

    void Add(const TVec4& s)
    {
        for (size_t k = 0; k < 4; ++k) {
            sum[k] += s[static_cast<int>(k)];
            squares[k] += static_cast<double>(s[static_cast<int>(k)]) * s[static_cast<int>(k)];
        }
        ++n;
    }

    void Expect(const TLanes& expected, double largestError, const std::string& what) const
    {
        static const char* const lane[4] = {"red", "green", "blue", "coverage"};
        for (size_t k = 0; k < 4; ++k) {
            const double mean = sum[k] / n;
            const double error = std::sqrt(std::max(0.0, (squares[k] - n * mean * mean) / (n - 1)) / n);
            const double variance = error * error + std::pow(kArithmetic * expected[k], 2.0);
            const stats::TCheck z =
                stats::MeanZ(mean, variance, expected[k], kClosedFormLevel, kClosedFormChecks, 1e-6);
            EXPECT_TRUE(z) << what << ", " << lane[k] << ": " << z.detail;
            EXPECT_LE(std::sqrt(variance), largestError) << what << ", " << lane[k] << ": too few samples";
        }
    }
};

class RarerTurns : public ClosedForm
{
  protected:
    void TearDown() override
    {
        doc.WatermarkImage.reset();
        doc.WatermarkSource.reset();
        ClosedForm::TearDown();
    }

    // The background picture shown behind the view: one colour (stored as
    // bytes), fitted to the view by each render. Its linear colour.
    TLanes BackgroundPicture(uint32_t rgb)
    {
        auto picture = std::make_unique<TXKTSingleImage>(4, 4, TImageFormat::A8R8G8B8);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                picture->SetPixel32(x, y, 0xFF000000u | rgb);
        doc.WatermarkSource = std::move(picture);
        doc.Settings.WatermarkProp = 0;
        doc.WatermarkImage = std::make_unique<TXKTSingleImage>();
        doc.Settings.ShowWatermark = true;
        auto channel = [rgb](int shift) {
            return Linear(static_cast<float>((rgb >> shift) & 0xFF) / 255.0f);
        };
        return Lanes(channel(16), channel(8), channel(0), 1.0);
    }

    // A lamp material: emitting on its front, low power (35 shows 1).
    TMaterial* Lamp(const std::string& name, const TVec3& colour, float power)
    {
        TMaterial* m = AddMaterial(name, colour);
        m->Emitting = true;
        m->EmitterEnabled = true;
        m->EmitterPower = power;
        m->LowPower = true;
        m->EmittingFace = 0;
        return m;
    }

    static TLanes Scaled(const TLanes& a, double k, double w) { return {a[0] * k, a[1] * k, a[2] * k, w}; }
};

// Background surfaces show their colour unlit only to the camera's own ray
// and only while a channel that shows them (sky, ambient, environment) is on.
// A background sheet hangs between the camera and a floor of linear colour
// rho: with the sun alone the camera's ray passes it and the floor shows
// rho S (its shadow ray passes the sheet too); with the sky on as well the
// sheet shows its colour C. From under the sheet, the floor's bounce (by
// the sky of one colour K) passes the sheet: rho K 2/3.
TEST_F(RarerTurns, BackgroundSurfacesPassTheRaysThatDoNotShowThem)
{
    const TVec3 colour = Albedo(0.8f, 0.6f, 0.4f), sheetColour = Albedo(0.2f, 0.5f, 0.9f);
    Square(0, 1000, AddMaterial("floor", colour), false, 0.37f, 0.61f);
    TMaterial* sheet = AddMaterial("background", sheetColour);
    sheet->IsBgnd = true;
    Square(20, 200, sheet, false, 0.37f, 0.61f, 0, sheet);
    Build();
    const TLanes rho = LinearOf(colour);
    doc.Settings.DirectIllumination = true;
    Look(Vec3(3, 100, 4), 90.0f);
    doc.Settings.IlluminationFlags = IllumSun;
    ExpectReference(Render(30, 1201), Times(rho, OverheadSun(), 0.0), "the sun alone: the floor behind");
    doc.Settings.IlluminationFlags = IllumSun | IllumSky;
    ExpectReference(Render(4, 1202), LinearOf(sheetColour), "the sky on: the sheet's colour");

    const TVec3 K = Vec3(0.6f, 0.75f, 0.9f);
    UniformSky(doc, K);
    doc.Settings.DirectIllumination = false;
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.MaxPathDepth = 1;
    Look(Vec3(3, 10, 4), 90.0f);
    ExpectReference(Render(160, 1203), Times(rho, Lanes(K, 2.0 / 3.0, 0.0), 0.0),
                    "a bounce through the sheet");
}

// The background picture (one colour B) shows where the camera's own ray
// misses everything while it still covers the view: a mirror's reflection
// shows the sky K it meets (the mirror covers nothing), and the preview
// shows the picture for a miss, the sky once the picture is off.
TEST_F(RarerTurns, TheBackgroundPictureShowsOnlyBehindTheCamerasOwnMisses)
{
    const TVec3 K = Vec3(0.6f, 0.75f, 0.9f);
    UniformSky(doc, K);
    doc.Sun.SolarElevation = -20.0;
    ComputeSkyCoefficients(doc);
    TMaterial* mirror = AddMaterial("mirror");
    mirror->Reflection = 1.0f;
    // a mirror in the plane x - y = 400, facing the camera, that sends a
    // level ray along +x straight up
    Quad(Vec3(400, 0, -100), Vec3(500, 100, -100), Vec3(500, 100, 100), Vec3(400, 0, 100), Vec3(-1, 1, 0),
         mirror);
    Build();
    const TLanes B = BackgroundPicture(0x8040C0);
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.MaxPathDepth = 1;

    const TVec3 level = Look(Vec3(0, 50, 0), 0.0f, -90.0f);
    ASSERT_GT(level.x, 0.999f);
    ExpectReference(Render(4, 1211), Lanes(K, 1.0, 0.0), "a mirror's reflection of the sky");

    doc.Settings.PerformanceMode = true;
    Look(Vec3(0, 10, 0), -40.0f, 90.0f);
    ExpectReference(Render(2, 1213), B, "the preview's miss");
    doc.Settings.ShowWatermark = false;
    ExpectReference(Render(2, 1214), Lanes(K, 1.0, 1.0), "the preview's sky");
}

// A lens focused on the eye itself (a focus distance of 0, which the
// settings allow): every lens ray leaves the eye along the line from its
// point on the lens to the eye, in the lens' plane, whatever the pixel. The
// camera looks level and turned 45 degrees, so the lens' plane is upright
// and the rays' directions are spread evenly round it: half look ahead of
// the view and show the background picture B; a quarter look back and up
// and show the uniform sky K; a quarter look back and down and meet the
// sky's ground, of colour g sqrt(0.9 c + 0.1) at the cosine c, whose bounce
// brings 2/3 K (the picture, which shows only behind the camera's own ray,
// never behind a later one).
TEST_F(RarerTurns, ALensFocusedOnTheEyeShowsThePictureOnlyAhead)
{
    const TVec3 K = Vec3(0.6f, 0.75f, 0.9f);
    UniformSky(doc, K);
    doc.Sun.SolarElevation = -20.0;
    ComputeSkyCoefficients(doc);
    // (far off the rays' plane z = 0, it only sets the ground's height)
    Square(-100, 1, AddMaterial("far below"), false, 0.37f, 500.0f);
    Build();
    const TLanes B = BackgroundPicture(0x8040C0);
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.MaxPathDepth = 1;
    const TVec3 view = Look(Vec3(0, 0, 0), 0.0f, 45.0f);
    ASSERT_EQ(view.y, 0.0f);
    TCameraState& camera = doc.Camera;
    camera.EnableDOF = true;
    camera.ApertureSize = 0.05f;
    camera.LensSizeMult = 1.0f;
    camera.FocusDistance = 0.0f;
    // the mean of g sqrt(0.9 c + 0.1) over the quarter, c = sin(theta)
    const int steps = 4096;
    double mean = 0.0;
    for (int i = 0; i < steps; ++i)
        mean += std::sqrt(0.9 * std::sin((i + 0.5) * (kPi / 2) / steps) + 0.1) / steps;
    TLanes e{};
    for (size_t k = 0; k < 3; ++k) {
        const double g = Linear(doc.Settings.GroundColor[static_cast<int>(k)]);
        e[k] = 0.5 * B[k] + 0.25 * K[static_cast<int>(k)] +
               0.25 * g * mean * (2.0 / 3.0) * K[static_cast<int>(k)];
    }
    e[3] = 0.5 * B[3] + 0.25 + 0.25 * (2.0 / 3.0);
    ExpectReference(Render(2000, 1215), e, "a lens focused on the eye");
    camera.EnableDOF = false;
}

// A lamp shines only with the Lights channel on and a power above 0: else
// it is a diffuse surface of its colour C, seen from below in the constant
// environment L and lit by its bounce: C L 2/3. A shining low-power lamp of
// power 35 shows C.
TEST_F(RarerTurns, LampsWithoutPowerOrChannelAreDiffuseSurfaces)
{
    const TVec3 colour = Albedo(0.9f, 0.7f, 0.5f);
    TMaterial* lamp = Lamp("lamp", colour, 0.0f);
    Square(50, 100, lamp, true, 0.37f, 0.61f, 7);
    Build();
    ASSERT_EQ(scene.Lights.LightCount, 1);
    doc.Settings.MaxPathDepth = 1;
    Look(Vec3(3, 0, 4), -90.0f);
    const TLanes C = LinearOf(colour);
    const TLanes unlit = Times(C, Scaled(L(), 2.0 / 3.0, 0.0), 0.0);
    doc.Settings.IlluminationFlags = IllumEnv | IllumLights;
    ExpectReference(Render(160, 1221), unlit, "a lamp of power 0");
    lamp->EmitterPower = 35.0f;
    doc.Settings.IlluminationFlags = IllumEnv;
    ExpectReference(Render(160, 1222), unlit, "a lamp with the Lights channel off");
    doc.Settings.IlluminationFlags = IllumEnv | IllumLights;
    ExpectReference(Render(4, 1223), Lanes(C[0], C[1], C[2], 0.0), "a lamp that shines");
}

// The ambient rays of a floor point under a white mirror ceiling of half
// size a at the height h, over a white floor, in each mode. A ray that
// meets the mirror goes down to the floor again, 2 h / c in all, c its
// cosine; one that misses escapes. Exterior mode (0) brings c for an
// escape and nothing for a hit, interior (1) min(length, diagonal) /
// diagonal times c for a hit (2 h / diagonal: the length stays below the
// diagonal here) and nothing for an escape, both (2) either. So with the
// mirror's form factor F = h^2 / pi int dA / r^4 and M = h^3 / pi int
// dA / r^5 (the cosine-weighted mean of c over the directions that meet
// it), exterior gives 2/3 - M, interior 2 h F / diagonal, both their sum.
// The ambient rays of a floor whose smoothed normals point against its
// face bring nothing; straightened, they see the open sky (exterior: 2/3).
TEST_F(RarerTurns, AmbientRaysThroughAMirrorAndUnderBentNormals)
{
    const float a = 10, h = 10, floorHalf = 25;
    const float px = 1, pz = 2;
    TMaterial* mirror = AddMaterial("mirror");
    mirror->Reflection = 1.0f;
    Square(h, a, mirror, true);
    Square(0, floorHalf, AddMaterial("floor"), false, 0.37f, 0.61f);
    Build();
    const double diagonal = doc.Settings.SceneBounds.Diagonal;
    ASSERT_NEAR(diagonal, std::sqrt(2.0 * std::pow(2.0 * floorHalf, 2) + h * h), 0.01);
    ASSERT_LT(2.0 * std::sqrt(h * h + 2.0 * std::pow(a + 3, 2)), diagonal) << "a length beyond the diagonal";
    constexpr int kSteps = 800;
    double F = 0, M = 0;
    for (int i = 0; i < kSteps; ++i)
        for (int j = 0; j < kSteps; ++j) {
            const double x = -a + 2 * a * (i + 0.5) / kSteps - px, z = -a + 2 * a * (j + 0.5) / kSteps - pz;
            const double r = std::sqrt(x * x + z * z + h * h);
            const double dA = 4.0 * a * a / (static_cast<double>(kSteps) * kSteps);
            F += h * h / kPi * dA / std::pow(r, 4);
            M += h * h * h / kPi * dA / std::pow(r, 5);
        }
    doc.Settings.IlluminationFlags = IllumAmb;
    const TThreadContext at = HitFrom(Vec3(px, 5, pz), Vec3(0, -1, 0));
    const double expected[3] = {2.0 / 3.0 - M, 2.0 * h * F / diagonal,
                                2.0 / 3.0 - M + 2.0 * h * F / diagonal};
    for (int32_t mode = 0; mode < 3; ++mode) {
        doc.Settings.AmbientMode = mode;
        const TPassInputs modeIn = Inputs();
        TMeanOf mean;
        for (int32_t i = 0; i < 40000; ++i) {
            TThreadContext ctx = at;
            mean.Add(AmbientOcclusion(modeIn, ctx));
        }
        // (a mirror's length counted in exterior mode would add F h / diagonal)
        mean.Expect(Lanes(expected[mode], expected[mode], expected[mode], 0.0), 0.1 * F * h / diagonal,
                    "ambient rays through a mirror, mode " + std::to_string(mode));
    }

    Fresh();
    Square(0, floorHalf, AddMaterial("floor"), false, 0.37f, 0.61f);
    const int32_t n = static_cast<int32_t>(scene.Normals.size());
    scene.Normals.push_back(Vec3(0, -1, 0));
    for (int32_t t = 0; t < scene.Triangles.Count(); ++t)
        for (int k = 0; k < 3; ++k)
            scene.Triangles[t].NormalIndex[k] = n;
    Build();
    doc.Settings.AmbientMode = 0;
    TThreadContext bent = HitFrom(Vec3(px, 5, pz), Vec3(0, -1, 0));
    ASSERT_LT(bent.ShadeNormal.y, -0.99f);
    const TPassInputs bentIn = Inputs();
    for (int32_t i = 0; i < 100; ++i) {
        TThreadContext ctx = bent;
        const TVec4 r = AmbientOcclusion(bentIn, ctx);
        ASSERT_EQ(r.x, 0.0f);
        ASSERT_EQ(r.w, 0.0f);
    }
    scene.Normals[static_cast<size_t>(n)] = Vec3(0, 1, 0);
    TThreadContext straight = HitFrom(Vec3(px, 5, pz), Vec3(0, -1, 0));
    const TPassInputs openIn = Inputs();
    TMeanOf open;
    for (int32_t i = 0; i < 20000; ++i) {
        TThreadContext ctx = straight;
        open.Add(AmbientOcclusion(openIn, ctx));
    }
    open.Expect(Lanes(2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 0.0), 0.01, "ambient rays under straightened normals");
}

// Ambient light adds the occlusion of scene surfaces only: the sky's ground
// seen from the camera with the sun, the sky and the ambient channel on
// shows the sun's light on it (G f S, G the ground's colour and
// f = sqrt(0.9 cos + 0.1) of the camera's ray; covering all) and no
// occlusion.
TEST_F(RarerTurns, AmbientLightLeavesTheSkysGroundUnoccluded)
{
    Square(-1000, 1, AddMaterial("far below"), false, 5000, 0);
    Build();
    doc.Settings.IlluminationFlags = IllumSky | IllumAmb | IllumSun;
    doc.Settings.DirectIllumination = true;
    const TVec3 d = Look(Vec3(0, 10, 0), 50.0f);
    const double f = std::sqrt(0.9 * std::fabs(static_cast<double>(d.y)) + 0.1);
    const TLanes G = LinearOf(doc.Settings.GroundColor);
    ExpectReference(Render(20, 1231), Times(Scaled(G, f, 0.0), OverheadSun(), 1.0),
                    "the sky's ground under the sun, ambient on");
}

// Culling underground back faces needs the environment and a point below
// the ground: a ceiling's back face seen from above, below the ground
// (y < 0) with the environment off, or above it with the environment on,
// is met, and shows its colour rho lit by the sun overhead: rho S.
TEST_F(RarerTurns, BackFacesAreCulledOnlyUndergroundUnderTheEnvironment)
{
    const TVec3 colour = Albedo(0.7f, 0.5f, 0.8f);
    const TLanes rho = LinearOf(colour);
    doc.Settings.CullUndergroundBackFaces = true;
    doc.Settings.DirectIllumination = true;
    struct Case
    {
        const char* name;
        float height;
        int32_t flags;
    } cases[] = {{"below the ground, the environment off", -5.0f, IllumSun | IllumSky},
                 {"above the ground, the environment on", 5.0f, IllumSun | IllumEnv}};
    uint32_t seed = 1241;
    for (const Case& c : cases) {
        Fresh();
        TMaterial* m = AddMaterial("ceiling", colour);
        Square(c.height, 1000, m, true, 0.37f, 0.61f, 0, m);
        Build();
        doc.Settings.IlluminationFlags = c.flags;
        Look(Vec3(3, 10, 4), 90.0f);
        ExpectReference(Render(30, seed++), Times(rho, OverheadSun(), 0.0), c.name);
    }
}

// A camera ray below the environment's horizon goes on from its ground
// plane (L, covering 1) and bounces, cosine-weighted, up; under a clear
// glass pane of colour C (index 1.5) of half size a at the height h above
// that point, a bounce that meets the pane is reflected by the Fresnel
// share R and ends there dark, or enters it (C) and escapes into L. So the
// view shows L (1 - F) + C L T, covering 1 - F + lum(C) T, where
// F = h^2 / pi int dA / r^4 is the pane's form factor and
// T = h^2 / pi int (1 - R(h / r)) dA / r^4.
TEST_F(RarerTurns, TheEnvironmentsGroundUnderAGlassPane)
{
    const float gx = 10, h = 2, a = 1;
    TMaterial* glass = AddMaterial("glass", Albedo(0.8f, 0.6f, 0.4f));
    glass->Transparency = 1.0f;
    glass->Refraction = 1.5f;
    Square(h, a, glass, true, gx, 0, 5, glass);
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.MaxPathDepth = 0;
    const TVec3 d = Look(Vec3(0, gx, 0), 45.0f, -90.0f);
    ASSERT_GT(d.x, 0.7f);
    constexpr int kSteps = 800;
    double F = 0, T = 0;
    for (int i = 0; i < kSteps; ++i)
        for (int j = 0; j < kSteps; ++j) {
            const double x = -a + 2 * a * (i + 0.5) / kSteps, z = -a + 2 * a * (j + 0.5) / kSteps;
            const double r = std::sqrt(x * x + z * z + h * h);
            const double w =
                h * h / kPi * (4.0 * a * a / (static_cast<double>(kSteps) * kSteps)) / std::pow(r, 4);
            F += w;
            T += w * (1.0 - Fresnel(kAir, 1.5f, h / r));
        }
    const TLanes C = LinearOf(glass->Color), env = L();
    TLanes expected{};
    for (size_t k = 0; k < 3; ++k)
        expected[k] = env[k] * (1.0 - F) + C[k] * env[k] * T;
    expected[3] = 1.0 - F + LuminanceOf(C) * T;
    ExpectReference(Render(240, 1251, 32), expected, "the environment's ground under a glass pane");
}

// The portal estimate. A floor point P of linear colour rho under a small
// window (portal) of area A at the height H straight above, the sky of one
// colour K beyond it (the sun below the horizon lends it nothing): each
// sample takes a point Q of the window, at the distance D (metres) and the
// cosine c at P, and brings K min(A / D, 1 / n) c, n the portals' count,
// when the way on beyond Q is free. A roof above the window covers the ways
// on whose line from P meets it. A second window lies below P's plane: it is
// counted in n, but lies behind P and brings nothing. So the floor shows
// rho K E[min(A / D, 1 / n) c; free], worked out here over the window.
// The environment alone (L) lights the window the same way; a lamp beside
// the window (1 m up and 1 m aside, facing down) adds rho cos^2 / D^2 = rho
// / 4, and with the sky and the environment off the lamp's light alone
// shows, though the Portals channel is on. Each loop passes the other's
// groups by.
TEST_F(RarerTurns, PortalsBesideLampsBehindThePointAndBlockedBeyond)
{
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f);
    const float px = 3, pz = 4, H = 2 * kInchesPerMetre, half = 5;
    const float roofHeight = 1.5f * H, roofFrom = px + 6;
    Square(0, 1000, AddMaterial("floor", colour), false, 0.37f, 0.61f);
    TMaterial* window = AddMaterial("window");
    window->IsPortal = true;
    Square(H, half, window, true, px, pz, 3, window);
    TMaterial* below = AddMaterial("window below");
    below->IsPortal = true;
    Square(-20, half, below, false, px - 60, pz, 4, below);
    Quad(Vec3(roofFrom, roofHeight, pz - 50), Vec3(roofFrom + 50, roofHeight, pz - 50),
         Vec3(roofFrom + 50, roofHeight, pz + 50), Vec3(roofFrom, roofHeight, pz + 50), Vec3(0, -1, 0),
         AddMaterial("roof"));
    TMaterial* lamp = Lamp("lamp", Vec3(1, 1, 1), 35.0f);
    Square(kInchesPerMetre, 0.01f, lamp, true, px + kInchesPerMetre, pz, 7);
    Build();
    ASSERT_EQ(scene.Lights.PortalCount, 2);
    ASSERT_EQ(scene.Lights.LightsOnCount, 1);
    UniformSky(doc, Vec3(0.6f, 0.75f, 0.9f));
    doc.Sun.SolarElevation = -20.0;
    ComputeSkyCoefficients(doc);
    doc.Settings.MaxPathDepth = 0;

    // E[min(A / D, 1 / n) c; free] over the window's points, uniform
    const double A = (2.0 * half) * (2.0 * half) / (kInchesPerMetre * kInchesPerMetre);
    // the ways on beyond Q are free where Q.x < the roof's edge seen from P
    const double cut = px + (roofFrom - px) * H / roofHeight;
    ASSERT_LT(cut, px + half);
    constexpr int kSteps = 600;
    double share = 0;
    bool capped = false;
    for (int i = 0; i < kSteps; ++i)
        for (int j = 0; j < kSteps; ++j) {
            const double x = px - half + 2.0 * half * (i + 0.5) / kSteps;
            const double z = pz - half + 2.0 * half * (j + 0.5) / kSteps;
            if (x >= cut) continue;
            const double r = std::sqrt((x - px) * (x - px) + (z - pz) * (z - pz) + H * H);
            const double D = r / kInchesPerMetre;
            capped = capped || A / D > 0.5;
            share += std::min(A / D, 0.5) * (H / r) / (static_cast<double>(kSteps) * kSteps);
        }
    ASSERT_FALSE(capped) << "the window's share reaches 1 / n";
    const TLanes rho = LinearOf(colour), K = {0.6, 0.75, 0.9, 0.0}, env = L();
    struct Case
    {
        const char* name;
        int32_t flags;
        TLanes light;
        double lamp;
    } cases[] = {
        {"the sky through the window", IllumSky | IllumPortals, K, 0.0},
        {"the environment through the window", IllumEnv | IllumPortals, env, 0.0},
        {"the sky through the window and a lamp", IllumSky | IllumPortals | IllumLights, K, 0.25},
        {"a lamp, the sky and the environment off", IllumPortals | IllumLights, K, 0.25},
    };
    const TVec3 eye = Vec3(px, 10, pz);
    for (const Case& c : cases) {
        doc.Settings.IlluminationFlags = c.flags;
        const double s = (c.flags & (IllumSky | IllumEnv)) != 0 ? share : 0.0;
        const TLanes expected = {rho[0] * (c.light[0] * s + c.lamp), rho[1] * (c.light[1] * s + c.lamp),
                                 rho[2] * (c.light[2] * s + c.lamp), 0.0};
        const TPassInputs in = Inputs();
        TSampleDiffs samples;
        for (int32_t i = 0; i < 60000; ++i) {
            TThreadContext ctx = Start(eye, Vec3(0, -1, 0));
            ctx.Control = &NeverStops; // no pass runs
            samples.Add(PathRadiance(in, ctx, false), expected, true);
        }
        samples.Expect(c.name);
    }
}

} // namespace
} // namespace cx::testing
