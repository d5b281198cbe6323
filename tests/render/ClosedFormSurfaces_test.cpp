// Closed-form references of what the camera sees of surfaces that are not
// plainly lit (ClosedForms_test.cpp says how the frame works): background
// surfaces, cut-out texels, see-through and switched-off lamps. Each case
// is a wall in the constant environment L, seen upward, so that whatever
// passes the wall goes on into L; the answer mixes the wall's own light and
// L by the chances of its draws.
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "render/GrainFree.h"
#include "render/Integrator.h"
#include "render/LightPaths.h"
#include "scene/Surface.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

class SurfacesSeen : public ClosedForm
{
  protected:
    // The wall of material m in the plane z = -10, its texture coordinates
    // running from 0 to 1 across it; seen from (0, 100, 0) 22 degrees up.
    void WallOf(TMaterial* m)
    {
        const TVec3 corners[4] = {Vec3(-50, 50, -10), Vec3(50, 50, -10), Vec3(50, 150, -10),
                                  Vec3(-50, 150, -10)};
        const int32_t uv0 = static_cast<int32_t>(scene.TexCoords.size());
        for (const TVec3& c : corners)
            scene.TexCoords.push_back(TVec2{(c.x + 50) / 100, (c.y - 50) / 100});
        static constexpr int32_t kCorners[2][3] = {{0, 1, 2}, {0, 2, 3}}; // facing +z
        for (const auto& t : kCorners) {
            const int32_t i = AddTriangle(corners[t[0]], corners[t[1]], corners[t[2]], m, 0, m);
            for (int k = 0; k < 3; ++k) {
                scene.Triangles[i].FrontUV[k] = uv0 + t[k];
                scene.Triangles[i].BackUV[k] = uv0 + t[k];
            }
        }
        // (where the environment's light paths end: without a surface to end
        // on, a pass would try in vain for long)
        Square(-1000, 3000, AddMaterial("floor far below"));
        Build();
        Look(Vec3(3, 100, 0), -22.0f);
    }

    // a * x + b * y lane by lane, coverage w
    static TLanes Mix(double a, const TLanes& x, double b, const TLanes& y, double w)
    {
        return {a * x[0] + b * y[0], a * x[1] + b * y[1], a * x[2] + b * y[2], w};
    }
};

// Background surfaces show their colour unlit to the camera: the path
// tracer lets the environment through by the surface's transparency t or
// its texel's tau, the grain-free integrator by the texel's alone (a texel
// all clear passes the ray on whole).
TEST_F(SurfacesSeen, BackgroundSurfacesShowTheirColourOrWhatLiesBehind)
{
    doc.Settings.IlluminationFlags = IllumEnv;
    const TVec3 colour = Albedo(0.7f, 0.4f, 0.2f);
    const TLanes C = LinearOf(colour), env = L();

    Fresh();
    TMaterial* plain = AddMaterial("background", colour);
    plain->IsBgnd = true;
    plain->Transparency = 0.4f;
    WallOf(plain);
    ExpectBoth(600, 701, Mix(0.6, C, 0.4, env, 0.4), Lanes(C[0], C[1], C[2], 0.0),
               "background, transparency 0.4", 32);

    Fresh();
    TMaterial* textured = AddMaterial("textured background");
    textured->IsBgnd = true;
    OneTexel(textured, colour, 0.7f);
    WallOf(textured);
    const double tau = 1.0 - 0.7f;
    // (the rest, not passed, covers tau too: the texel's transparency)
    const TLanes mixed = Mix(1.0 - tau, C, tau, env, tau + tau * (1.0 - tau));
    ExpectBoth(600, 703, mixed, mixed, "background, texel transparency 0.3", 32);

    Fresh();
    TMaterial* clear = AddMaterial("clear background");
    clear->IsBgnd = true;
    OneTexel(clear, colour, 0.0f);
    WallOf(clear);
    ExpectBoth(20, 705, env, env, "background, a clear texel");
}

// A cut-out texel of transparency tau lets the camera's ray through by its
// chance; the rest is a diffuse wall lit by nothing: tau L, covering tau.
TEST_F(SurfacesSeen, CutOutTexelsLetTheRayThroughByTheirChance)
{
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.MaxPathDepth = 0;
    TMaterial* m = AddMaterial("leaf");
    OneTexel(m, Albedo(0.3f, 0.6f, 0.2f), 0.65f);
    WallOf(m);
    const double tau = 1.0 - 0.65f;
    const TLanes env = L();
    const TLanes expected = {tau * env[0], tau * env[1], tau * env[2], tau};
    ExpectBoth(500, 711, expected, expected, "cut-out texel", 32);
}

// Lamps seen. One of transparency t (power 35, low power: it shows its
// linear colour E): the path tracer passes the camera's ray by t on through
// it, tinted by E, else shows E: E ((1 - t) + t L), covering nothing; the
// grain-free integrator adds what lies behind times t to E (1 - t),
// covering t. One wholly see-through: the path tracer still tints by E,
// the grain-free integrator passes the ray on. A lamp switched off is a
// surface lit by the sun overhead (no sky): the path tracer lights its
// linear colour; the grain-free integrator its colour as stored, times its
// power up to 1, by the sun's vertex (4/3).
TEST_F(SurfacesSeen, SeeThroughAndSwitchedOffLamps)
{
    const TVec3 colour = Albedo(0.9f, 0.6f, 0.3f);
    const TLanes E = LinearOf(colour), env = L();
    auto lamp = [&](const char* name, float transparency) {
        TMaterial* m = AddLamp(name, colour, true);
        m->EmittingFace = 2;
        m->Transparency = transparency;
        return m;
    };
    doc.Settings.IlluminationFlags = IllumEnv | IllumLights;
    doc.Settings.MaxPathDepth = 0;
    Fresh();
    WallOf(lamp("see-through lamp", 0.35f));
    const double t = 0.35f;
    TLanes pt{}, gf{};
    for (size_t k = 0; k < 3; ++k) {
        pt[k] = E[k] * ((1.0 - t) + t * env[k]);
        gf[k] = E[k] * (1.0 - t) + t * env[k];
    }
    gf[3] = t;
    ExpectBoth(400, 721, pt, gf, "lamp of transparency 0.35");

    Fresh();
    WallOf(lamp("clear lamp", 1.0f));
    ExpectBoth(20, 723, Mix(1.0, {E[0] * env[0], E[1] * env[1], E[2] * env[2], 0}, 0.0, env, 0.0), env,
               "a wholly see-through lamp");

    Fresh();
    TMaterial* off = lamp("switched off", 0.0f);
    off->EmitterEnabled = false;
    off->EmitterPower = 0.6f;
    WallOf(off);
    Look(Vec3(3, 100, 0), 0.0f);
    doc.Settings.IlluminationFlags = IllumSun | IllumLights;
    doc.Settings.DirectIllumination = true;
    UniformSky(doc, Vec3(0, 0, 0));
    // the sun straight overhead grazes the wall: tilt it toward the sun
    doc.Sun.SolarElevation = 30.0;
    doc.Sun.SolarAzimuth = 180.0;
    ComputeSkyCoefficients(doc);
    const TLanes toSun = SunFrameToScene({0, 0, 1, 0}, {180.0, 30.0});
    ASSERT_GT(toSun[2], 0.8);
    const double S[3] = {Linear(doc.Settings.SunColor.x), Linear(doc.Settings.SunColor.y),
                         Linear(doc.Settings.SunColor.z)};
    TLanes lit{}, storedLit{};
    for (size_t k = 0; k < 3; ++k) {
        lit[k] = E[k] * S[k] * toSun[2];
        storedLit[k] = colour[static_cast<int>(k)] * 0.6f * S[k] * toSun[2] * 4.0 / 3.0;
    }
    doc.Settings.FasterShadows = false;
    ExpectReference(Render(50, 725), lit, "a switched-off lamp, path tracer");
    doc.Settings.FasterShadows = true;
    ExpectReference(Render(1000, 726), storedLit, "a switched-off lamp, grain-free", kSharpness, 5e-4);
    doc.Settings.FasterShadows = false;
}

// Shadow rays through what lets light through, by the path tracer's
// estimators. A floor of linear colour rho under the sun straight overhead
// (no sky) and panes above it, the camera between: the sun's light
// rho S arrives times what the panes let through: a pane of transparency t
// and colour K by K t (K linear), and a glossy one also by 1 - its
// glossiness; a cut-out texel by its transparency tau; a background surface
// whole. A walk of more than 256 panes gives up: 250 clear panes let the
// sun through, 270 none. A lamp at 1 m (low power) lights the floor by
// rho / 1^2 through the same pane times K t, and through a see-through pane
// that emits itself (switched off) unfiltered, which the sun's walk filters.
TEST_F(SurfacesSeen, ShadowRaysPassWhatLetsLightThrough)
{
    const TVec3 floorColour = Albedo(0.6f, 0.7f, 0.8f), paneColour = Albedo(0.9f, 0.5f, 0.7f);
    const TLanes rho = LinearOf(floorColour), K = LinearOf(paneColour);
    const double S[3] = {Linear(doc.Settings.SunColor.x), Linear(doc.Settings.SunColor.y),
                         Linear(doc.Settings.SunColor.z)};
    // a scene of the floor and the panes made by `panes`, lit as `flags` say
    auto setUp = [&](int32_t flags, const std::function<void()>& panes) {
        Fresh();
        Square(0, 1000, AddMaterial("floor", floorColour), false, 0.37f, 0.61f);
        panes();
        Build();
        DirectLightOnly(flags);
        Look(Vec3(3, 10, 4), 90.0f);
    };
    auto pane = [&](const char* name, float transparency, float glossiness = 0.0f) {
        TMaterial* m = AddMaterial(name, paneColour);
        m->Transparency = transparency;
        m->Glossiness = glossiness;
        return m;
    };
    auto sunLit = [&](double f) {
        return Lanes(rho[0] * S[0] * f, rho[1] * S[1] * f, rho[2] * S[2] * f, 0.0);
    };
    auto filtered = [&](double f) {
        return Lanes(rho[0] * S[0] * K[0] * f, rho[1] * S[1] * K[1] * f, rho[2] * S[2] * K[2] * f, 0.0);
    };
    uint32_t seed = 751;
    auto expect = [&](const TLanes& expected, const std::string& what) {
        ExpectReference(Render(20, seed), expected, what);
        seed += 1;
    };

    setUp(IllumSun, [&] { Square(50, 1000, pane("pane", 0.6f), true); });
    expect(filtered(0.6), "the sun through a pane");
    setUp(IllumSun, [&] { Square(50, 1000, pane("glossy pane", 0.6f, 0.3f), true); });
    expect(filtered(0.6 * 0.7), "the sun through a glossy pane");
    setUp(IllumSun, [&] {
        TMaterial* leaf = AddMaterial("leaf");
        OneTexel(leaf, paneColour, 0.6f);
        Square(50, 1000, leaf, true);
        // (texture coordinates for the pane's corners)
        const int32_t uv0 = static_cast<int32_t>(scene.TexCoords.size());
        scene.TexCoords.push_back(TVec2{0.5f, 0.5f});
        for (int32_t i = scene.Triangles.Count() - 2; i < scene.Triangles.Count(); ++i)
            for (int k = 0; k < 3; ++k)
                scene.Triangles[i].FrontUV[k] = scene.Triangles[i].BackUV[k] = uv0;
    });
    expect(sunLit(1.0 - 0.6f), "the sun through cut-out texels");
    setUp(IllumSun, [&] {
        TMaterial* background = AddMaterial("background", paneColour);
        background->IsBgnd = true;
        Square(50, 1000, background, true);
    });
    expect(sunLit(1.0), "the sun through a background surface");
    for (const int count : {250, 270}) {
        setUp(IllumSun, [&] {
            TMaterial* clear = pane("clear pane", 1.0f);
            clear->Color = clear->TrueColor = Vec3(1, 1, 1);
            for (int i = 0; i < count; ++i)
                Square(20.0f + 0.1f * static_cast<float>(i), 1000, clear, true);
        });
        expect(sunLit(count <= 256 ? 1.0 : 0.0), "the sun through " + std::to_string(count) + " clear panes");
    }
    auto offLamp = [&] {
        TMaterial* m = pane("switched-off lamp pane", 0.6f);
        m->Emitting = true;
        m->EmitterEnabled = false;
        m->EmitterPower = 35.0f;
        return m;
    };
    setUp(IllumSun, [&] { Square(50, 1000, offLamp(), true, 0, 0, 9); });
    expect(filtered(0.6), "the sun through a see-through lamp");

    const float metre = kInchesPerMetre;
    auto lamp = [&] {
        TMaterial* m = AddLamp();
        Square(metre, 0.01f, m, true, 3, 4, 7);
    };
    setUp(IllumLights, [&] {
        lamp();
        Square(0.5f * metre, 1000, pane("pane", 0.6f), true);
    });
    expect(Lanes(rho[0] * K[0] * 0.6, rho[1] * K[1] * 0.6, rho[2] * K[2] * 0.6, 0.0),
           "a lamp through a pane");
    setUp(IllumLights, [&] {
        lamp();
        Square(0.5f * metre, 1000, offLamp(), true, 0, 0, 9);
    });
    expect(Lanes(rho[0], rho[1], rho[2], 0.0), "a lamp through a see-through lamp");
}

// The grain-free integrator's view down onto the environment's ground: a
// camera ray below the horizon meets the ground plane at the scene's lowest
// height and shows the environment L there, shaded by an occlusion
// estimate from the pass's environment vertex: when the way from the
// ground point toward where that vertex's light path started rises and
// meets the scene at the distance r, min(r, diagonal) / diagonal, else 1.
// Worked out here per pass from the vertex and the scene's one wall, over
// the passes.
TEST_F(SurfacesSeen, TheGrainFreeGroundOfTheEnvironmentIsShadedByItsOcclusion)
{
    const float cx = 3, cy = 4, h = 50;
    Wall(0, cx, cy, h, AddMaterial("wall"));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 0;
    doc.Settings.FasterShadows = true;
    const double floorY = cy - h;
    // the scene's box is the wall's: 2h x 2h x 0
    const double diagonal = std::sqrt(2.0) * 2.0 * h;
    const TVec3 eye = Vec3(0, 0, 20), down = Normalize(Vec3(0, -1, 1));
    const TLanes ground = {0, floorY, eye.z - floorY, 0};
    const TLanes env = L();
    TPassInputs in = Inputs();
    const TIntegrator integrator = ChooseIntegrator(in.Settings);
    TSampleDiffs samples;
    int32_t occluded = 0;
    constexpr int32_t kPasses = 30000;
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        integrator.ShootLightPaths(in, session.Control, 7710u + static_cast<uint32_t>(pass));
        const TLightVertices& v = *in.LightVertices;
        ASSERT_EQ(v.DirectCount, 1);
        const TVec3 start = v.Direct[0].StartPoint;
        TLanes d = {start.x - ground[0], start.y - ground[1], start.z - ground[2], 0};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        d = {d[0] / len, d[1] / len, d[2] / len, 0};
        double f = 1.0;
        if (d[1] >= 1e-4 && d[2] < 0) {
            // the wall's plane z = 0, within its square
            const double t = -ground[2] / d[2], x = ground[0] + t * d[0], y = ground[1] + t * d[1];
            if (x > cx - h && x < cx + h && y > cy - h && y < cy + h) {
                f = std::min(diagonal, t) / diagonal;
                ++occluded;
            }
        }
        TThreadContext ctx = Start(eye, down);
        samples.Add(GrainFreeRadiance(in, ctx, false), Lanes(env[0] * f, env[1] * f, env[2] * f, f), true);
    }
    doc.Settings.FasterShadows = false;
    ASSERT_GT(occluded, kPasses / 10) << "too few vertices behind the wall";
    samples.Expect("the environment's ground, occluded");
}

// The preview (performance mode) shades what the camera's ray meets without
// light paths: a miss shows the environment when it is on, else the sky
// above the horizon, or below it the ground colour G times the sky's
// intensity k and the ray's cosine with the vertical.
TEST_F(SurfacesSeen, ThePreviewShowsTheSkyTheGroundAndTheEnvironmentItMisses)
{
    Square(-1000, 1, AddMaterial("far below"), false, 5000, 0);
    Build();
    doc.Settings.PerformanceMode = true;
    doc.Settings.SkyIntensity = 1.5f;
    UniformSky(doc, Vec3(0.6f, 0.75f, 0.9f));
    const TLanes G = LinearOf(doc.Settings.GroundColor);
    doc.Settings.IlluminationFlags = IllumSky;
    const TVec3 up = Look(Vec3(0, 10, 0), -40.0f);
    ASSERT_GT(up.y, 0.5f);
    ExpectReference(Render(4, 771), Lanes(0.6 * 1.5, 0.75 * 1.5, 0.9 * 1.5, 1.0), "the preview's sky");
    const TVec3 d = Look(Vec3(0, 10, 0), 35.0f);
    const double c = std::fabs(static_cast<double>(d.y)) * 1.5;
    ExpectReference(Render(4, 772), Lanes(G[0] * c, G[1] * c, G[2] * c, 0.0), "the preview's ground");
    doc.Settings.IlluminationFlags = IllumEnv;
    ExpectReference(Render(4, 773), L(), "the preview's environment");
}

// A camera ray of the path tracer below the environment's horizon goes on
// from the environment's ground plane (height 0): it takes the
// environment's light L there and bounces, cosine-weighted, back into the
// environment, where it shows L. A bounce that meets a portal, a mirror or
// a lamp instead ends dark, and one that meets a diffuse surface only
// covers: over a square above the ground point of form factor F, L (1 - F)
// covering 1 - F, or 1 for a diffuse square. And a back face below the
// ground's height is not met at all when underground back faces are culled:
// the ray goes on as if it missed it.
TEST_F(SurfacesSeen, ACameraRayBelowTheHorizonGoesOnFromTheEnvironmentsGround)
{
    const TLanes env = L();
    const float gx = 10, height = 2, half = 1;
    const std::vector<TLanes> corners = {{gx - half, height, -half, 0},
                                         {gx + half, height, -half, 0},
                                         {gx + half, height, half, 0},
                                         {gx - half, height, half, 0}};
    const double F = FormFactor({gx, 0, 0, 0}, {0, 1, 0, 0}, corners);
    ASSERT_GT(F, 0.05);
    struct Case
    {
        const char* name;
        bool covers;
    } cases[] = {{"portal", false}, {"mirror", false}, {"lamp", false}, {"diffuse", true}};
    uint32_t seed = 781;
    for (const Case& c : cases) {
        Fresh();
        TMaterial* m = AddMaterial(c.name);
        const std::string name = c.name;
        if (name == "portal") m->IsPortal = true;
        if (name == "mirror") m->Reflection = 1.0f;
        if (name == "lamp") {
            m->Emitting = true;
            m->EmitterEnabled = true;
            m->EmitterPower = 35.0f;
            m->LowPower = true;
            m->EmittingFace = 2;
        }
        Square(height, half, m, true, gx, 0, 5, m);
        Build();
        doc.Settings.IlluminationFlags = IllumEnv | IllumLights;
        doc.Settings.MaxPathDepth = 0;
        // down at 45 degrees onto (gx, 0, 0), under the square
        const TVec3 d = Look(Vec3(0, gx, 0), 45.0f, -90.0f);
        ASSERT_GT(d.x, 0.7f);
        const double w = (1.0 - F) + (c.covers ? F : 0.0);
        ExpectReference(Render(120, seed++, 32),
                        Lanes(env[0] * (1 - F), env[1] * (1 - F), env[2] * (1 - F), w),
                        std::string("a bounce off the environment's ground under a ") + c.name);
    }

    Fresh();
    Square(-5, 1000, AddMaterial("underground ceiling"), true);
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.MaxPathDepth = 0;
    Look(Vec3(3, 10, 4), 60.0f);
    doc.Settings.CullUndergroundBackFaces = true;
    ExpectReference(Render(20, 791), env, "an underground back face, culled");
    doc.Settings.CullUndergroundBackFaces = false;
    ExpectReference(Render(20, 792), Lanes(0, 0, 0, 0), "an underground back face, met");
}

// Relief. A floor whose texture coordinates run along x (u) and z (v),
// lit by the sun (no sky) at the elevation E from the +x side, seen from
// above: its shading normal, bent by the relief, is what the sun's cosine
// is taken with, rho S cos, rho the linear colour of the texel seen. A
// normal map of one texel c bends the normal to (2 c - 1) in the frame of
// the tangent (+x, where u grows), the bitangent and the normal, its first
// two parts scaled by the bump level b; a bump texture bends it by its
// luminance's slope across the texels: the Sobel difference gx of the
// luminances (11 R + 16 G + 5 B) / 32 of the texels about the point,
// g = (gx, 0, 1 / b) normalised, taken in the same frame. A grey ramp along
// u whose texels step by d: gx = 8 d. (The floor's mapping is mirrored on
// its face, u along x and v along z under a normal up: its frame is made as
// any other's.)
TEST_F(SurfacesSeen, ReliefBendsTheShadingNormalTheSunIsTakenWith)
{
    const double S[3] = {Linear(doc.Settings.SunColor.x), Linear(doc.Settings.SunColor.y),
                         Linear(doc.Settings.SunColor.z)};
    constexpr double kElevation = 50.0;
    const double sunX = std::cos(kElevation * kPi / 180.0), sunY = std::sin(kElevation * kPi / 180.0);
    const TLanes toSun = SunFrameToScene({0, 0, 1, 0}, {90.0, kElevation});
    ASSERT_NEAR(toSun[0], sunX, 1e-6) << "the sun toward +x";
    ASSERT_NEAR(toSun[1], sunY, 1e-6);
    const float half = 100;
    // the floor of material m, its tangent frames made, under the sun
    auto floorOf = [&](TMaterial* m) {
        const TVec3 corners[4] = {Vec3(-half, 0, -half), Vec3(half, 0, -half), Vec3(half, 0, half),
                                  Vec3(-half, 0, half)};
        const int32_t uv0 = static_cast<int32_t>(scene.TexCoords.size());
        for (const TVec3& c : corners)
            scene.TexCoords.push_back(TVec2{(c.x + half) / (2 * half), (c.z + half) / (2 * half)});
        static constexpr int32_t kCorners[2][3] = {{0, 2, 1}, {0, 3, 2}}; // facing up
        for (const auto& t : kCorners) {
            const int32_t i = AddTriangle(corners[t[0]], corners[t[1]], corners[t[2]], m);
            for (int k = 0; k < 3; ++k)
                scene.Triangles[i].FrontUV[k] = uv0 + t[k];
        }
        // smooth normals at the corners, straight up: the tangent frames
        // are built on them
        SmoothNormals(Vec3(0, 1, 0));
        ComputeTangents(scene);
        Build();
        DirectLightOnly(IllumSun);
        doc.Sun.SolarElevation = kElevation;
        doc.Sun.SolarAzimuth = 90.0;
        ComputeSkyCoefficients(doc);
    };
    // the sun's light on a texel of linear grey or colour rho whose normal
    // leans toward +x as (nx, ny)
    auto lit = [&](const TLanes& rho, double nx, double ny) {
        const double c = (nx * sunX + ny * sunY) / std::sqrt(nx * nx + ny * ny);
        return Lanes(rho[0] * S[0] * c, rho[1] * S[1] * c, rho[2] * S[2] * c, 0.0);
    };

    const float bump = 1.5f;
    const TVec3 colour = Albedo(0.6f, 0.7f, 0.8f);
    Fresh();
    TMaterial* mapped = AddMaterial("normal mapped", colour);
    OneTexel(mapped, colour, 1.0f);
    pictures_.emplace_back(1, 1, TImageFormat::A32R32G32B32F);
    TXKTSingleImage& normals = pictures_.back();
    // (R, G, B) = (0.7, 0.5, 0.9): (0.4 b, 0, 0.8) in the tangent frame
    normals.SetPixelFP(0, 0, TColorFPRec{0.9f, 0.5f, 0.7f, 1});
    normals.UpdateSize();
    mapped->IsNormalMap = true;
    mapped->NormalMapImage = &normals;
    mapped->BumpLevel = bump;
    floorOf(mapped);
    Look(Vec3(3, 10, 4), 90.0f);
    ExpectReference(Render(20, 801), lit(LinearOf(colour), 0.4 * bump, 0.8), "a normal map");

    Fresh();
    TMaterial* bumped = AddMaterial("bumped");
    constexpr int kRamp = 8;
    pictures_.emplace_back(kRamp, 1, TImageFormat::A32R32G32B32F);
    TXKTSingleImage& ramp = pictures_.back();
    const double d = 0.05;
    for (int x = 0; x < kRamp; ++x) {
        const float g = static_cast<float>(0.2 + d * x);
        ramp.SetPixelFP(x, 0, TColorFPRec{g, g, g, 1});
    }
    ramp.UpdateSize();
    bumped->TextureImage = &ramp;
    bumped->TextureWidth = kRamp;
    bumped->TextureHeight = 1;
    bumped->HasTexture = true;
    bumped->BumpLevel = bump;
    floorOf(bumped);
    // the middle of texel 4: u = 4.5 / 8
    Look(Vec3(static_cast<float>((4.5 / kRamp) * 2 * half - half), 10, 4), 90.0f);
    const double grey = Linear(static_cast<float>(0.2 + d * 4));
    ExpectReference(Render(20, 803), lit({grey, grey, grey, 0.0}, 8 * d, 1.0 / bump), "a bump texture");
}

} // namespace
} // namespace cx::testing
