// Closed-form references of the lobes' ends (ClosedForms_test.cpp says how
// the frame works): where a lobe's limit or the end of its share decides
// what the camera sees. Coats that face coats and mirrors that face mirrors
// are seen once with the last reflection inside the limit and once with it
// beyond; glass that is only partly see-through, or not at all, shares the
// light by its draws; a prism reflects totally inside; a mirror's leaning
// shading normal sends the reflection below the surface; the ambient rays
// pass cut-out texels and, up to their limit, see-through sheets.
#include <cmath>
#include <functional>
#include <list>
#include <string>

#include "codecs/VecImage.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

class LobeEnds : public ClosedForm
{
  protected:
    // A scene of two walls of the material `make` makes facing each other
    // in the planes z = -10 and z = 0, from y = -50 up to `top`; the
    // camera between them at (0, 0, -5) looks up 80 degrees toward -z. Its
    // ray meets the walls at 80 degrees from their normal, rising
    // 10 tan 80 = 56.7 from one to the next: at y = 28.4, 85.1, 141.8 and so
    // on, then leaves over the top. Returns the cosine at the walls.
    double FacingWalls(const std::function<TMaterial*()>& make, float top)
    {
        Fresh();
        TMaterial* m = make();
        for (const float z : {-10.0f, 0.0f})
            Quad(Vec3(-100, -50, z), Vec3(100, -50, z), Vec3(100, top, z), Vec3(-100, top, z),
                 Vec3(0, 0, z < 0 ? 1.0f : -1.0f), m, m);
        // (where the environment's light paths end)
        Square(-1000, 3000, AddMaterial("floor far below"));
        Build();
        const TVec3 d = Look(Vec3(0, 0, -5), -80.0f);
        EXPECT_NEAR(d.y, std::sin(80.0 * kPi / 180.0), 1e-4);
        return -d.z;
    }
    // The number of walls the ray meets below `top`.
    static int WallsMet(float top)
    {
        const double rise = 10.0 * std::tan(80.0 * kPi / 180.0);
        return static_cast<int>(std::floor((top - rise / 2) / rise)) + 1;
    }

    static TLanes Scaled(const TLanes& a, double k, double w) { return {a[0] * k, a[1] * k, a[2] * k, w}; }
};

// Coats on black between the facing walls, in the constant environment L;
// F the coat's reflectance at the walls. The path tracer splits the coat off
// at the first wall, and at the next ones takes it by a draw below the
// shininess s while the path has taken at most two: three walls bring
// s^2 F^3 L, a fourth ends the path dark. The grain-free integrator, with at
// most one coat a path (MaxShineDepth 1), splits the first and takes no
// second: one wall brings F L (and covers the background by F), two nothing.
TEST_F(LobeEnds, CoatsFacingCoatsStopAtTheirLimit)
{
    const double s = 0.95;
    auto coat = [&] {
        TMaterial* m = AddMaterial("lacquer on black", Vec3(0, 0, 0));
        m->Shininess = static_cast<float>(s);
        return m;
    };
    const double F = Fresnel(kAir, trace::CoatIndex(static_cast<float>(s)), std::cos(80.0 * kPi / 180.0));
    doc.Settings.IlluminationFlags = IllumEnv;
    for (const float top : {170.0f, 220.0f}) {
        EXPECT_NEAR(FacingWalls(coat, top), std::cos(80.0 * kPi / 180.0), 1e-4);
        const int walls = WallsMet(top);
        ASSERT_EQ(walls, top < 200 ? 3 : 4);
        const double k = walls == 3 ? s * s * F * F * F : 0.0;
        ExpectReference(Render(walls == 3 ? 200 : 4, 201 + walls), Lanes(kEnv, k, 0.0),
                        std::to_string(walls) + " coats, path tracer");
    }
    doc.Settings.MaxShineDepth = 1;
    doc.Settings.FasterShadows = true;
    for (const float top : {50.0f, 110.0f}) {
        FacingWalls(coat, top);
        const int walls = WallsMet(top);
        ASSERT_EQ(walls, top < 100 ? 1 : 2);
        const double k = walls == 1 ? F : 0.0;
        ExpectReference(Render(4, 211 + walls), Lanes(kEnv, k, k),
                        std::to_string(walls) + " coats, grain-free");
    }
    doc.Settings.FasterShadows = false;
}

// Mirrors of colour C between the facing walls: the path tracer follows 20
// mirrors of a path and no more, so 20 walls bring C^20 L and a 21st ends
// the path on a diffuse surface that nothing lights.
TEST_F(LobeEnds, TheTwentyFirstMirrorEndsThePath)
{
    const TVec3 colour = Albedo(0.99f, 0.98f, 0.97f);
    auto mirror = [&] {
        TMaterial* m = AddMaterial("mirror", colour);
        m->Reflection = 1.0f;
        return m;
    };
    const TLanes C = LinearOf(colour);
    doc.Settings.IlluminationFlags = IllumEnv;
    for (const float top : {1134.0f, 1190.0f}) {
        FacingWalls(mirror, top);
        const int walls = WallsMet(top);
        ASSERT_EQ(walls, top < 1160 ? 20 : 21);
        TLanes e = Lanes(0, 0, 0, 0);
        if (walls == 20)
            for (size_t k = 0; k < 3; ++k)
                e[k] = std::pow(C[k], 20.0) * L()[k];
        ExpectReference(Render(4, 221 + walls), e, std::to_string(walls) + " mirrors");
    }
}

// Glass of colour C and transparency t, as a wall seen 22 degrees upward in
// the constant environment L (no bounce). The path tracer enters the glass
// by a draw below t, then reflects (F: L) or refracts (C L); else it passes
// straight through the transparency by a second draw below t (C L); else the
// surface is diffuse and unlit. The background shows through what was passed
// and not reflected, covered by the luminance of C. Opaque glass (t = 0) is
// a diffuse surface alone.
TEST_F(LobeEnds, GlassThatIsPartlyOrNotSeeThrough)
{
    const TVec3 tint = Albedo(0.8f, 0.6f, 0.4f);
    TMaterial* partly = AddMaterial("partly see-through glass", tint);
    partly->Transparency = 0.5f;
    partly->Refraction = 1.5f;
    TMaterial* opaque = AddMaterial("opaque glass", tint);
    opaque->Refraction = 1.5f;
    Wall(-10, 0, 100, 50, partly);
    Wall(-10, 200, 100, 50, opaque);
    Square(-1000, 3000, AddMaterial("floor far below"));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    const TVec3 d = Look(Vec3(3, 100, 0), -22.0f);
    const double c = -d.z, t = 0.5;
    const double F = Fresnel(kAir, 1.5f, c);
    const TLanes C = LinearOf(tint), env = L();
    const double lum = LuminanceOf(C);
    TLanes e{};
    for (size_t k = 0; k < 3; ++k)
        e[k] = t * (F * env[k] + (1.0 - F) * C[k] * env[k]) + (1.0 - t) * t * C[k] * env[k];
    e[3] = t * (1.0 - F) * lum + (1.0 - t) * t * lum;
    ExpectReference(Render(600, 231), e, "partly see-through glass");
    Look(Vec3(203, 100, 0), -22.0f);
    ExpectReference(Render(4, 232), Lanes(0, 0, 0, 0), "opaque glass");
}

// A right-angled prism of glass of colour C, lying along x: its vertical face
// z = 0, its top y = 20 and its slope y = -z. The camera meets the vertical
// face 10 degrees upward. The grain-free integrator splits there: the
// reflection (weight sqrt F) leaves into the environment L; the refracted
// ray (1 - sqrt F) meets the slope inside at 51.6 degrees, beyond the
// critical angle, reflects totally up to the top and leaves there whole (a
// ray splits once). Each surface met tints by C: C L (sqrt F + (1 - sqrt F)
// C^2).
TEST_F(LobeEnds, APrismReflectsTotallyInside)
{
    const TVec3 tint = Albedo(0.8f, 0.6f, 0.4f);
    TMaterial* glass = AddMaterial("prism", tint);
    glass->Transparency = 1.0f;
    glass->Refraction = 1.5f;
    const float X = 500;
    Quad(Vec3(-X, 0, 0), Vec3(X, 0, 0), Vec3(X, 20, 0), Vec3(-X, 20, 0), Vec3(0, 0, 1), glass, glass);
    Quad(Vec3(-X, 20, 0), Vec3(X, 20, 0), Vec3(X, 20, -20), Vec3(-X, 20, -20), Vec3(0, 1, 0), glass, glass);
    Quad(Vec3(-X, 0, 0), Vec3(X, 0, 0), Vec3(X, 20, -20), Vec3(-X, 20, -20), Vec3(0, -1, -1), glass, glass);
    Square(-1000, 3000, AddMaterial("floor far below"));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.FasterShadows = true;
    const double a = 10.0 * kPi / 180.0;
    const TVec3 d = Look(Vec3(3, static_cast<float>(10.0 - 10.0 * std::tan(a)), 10), -10.0f);
    ASSERT_NEAR(d.z, -std::cos(a), 1e-4);
    const double inside = std::asin(std::sin(a) * kAir / 1.5);
    ASSERT_GT(45.0 + inside * 180.0 / kPi, std::asin(kAir / 1.5) * 180.0 / kPi + 5.0)
        << "beyond the critical angle at the slope";
    const double root = std::sqrt(Fresnel(kAir, 1.5f, std::cos(a)));
    const TLanes C = LinearOf(tint), env = L();
    TLanes e{};
    for (size_t k = 0; k < 3; ++k)
        e[k] = C[k] * env[k] * (root + (1.0 - root) * C[k] * C[k]);
    ExpectReference(Render(8, 241), e, "the prism, grain-free");
    doc.Settings.FasterShadows = false;
}

// A floor of colour C whose shading normal leans 30 degrees away from the
// camera, under the sun straight overhead (the sky off): a mirror, or a
// coat (F its reflectance). Seen 40 degrees down, the reflection about the
// leaning normal leaves 20 degrees below the floor: the path tracer drops
// it, and the floor is diffuse, lit by the sun at the leaning normal's
// cosine, cos 30 C S. Seen 80 degrees down it leaves 20 degrees above, into
// a sky that is off: the mirror shows nothing, the coat the rest of its
// split, (1 - F) cos 30 C S.
TEST_F(LobeEnds, AReflectionBelowTheSurfaceIsDropped)
{
    const TVec3 colour = Albedo(0.9f, 0.7f, 0.5f);
    const double lean = 30.0 * kPi / 180.0;
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;
    const TLanes lit = Times(LinearOf(colour), OverheadSun(), 0.0);
    for (const bool coat : {false, true}) {
        ResetScene();
        TMaterial* m = AddMaterial(coat ? "coat" : "mirror", colour);
        (coat ? m->Shininess : m->Reflection) = 1.0f;
        Square(0, 500, m);
        SmoothNormals(Vec3(0, static_cast<float>(std::cos(lean)), static_cast<float>(-std::sin(lean))));
        Build();
        const std::string what = coat ? "coat" : "mirror";
        const TVec3 d = Look(Vec3(3, 10, 4), 40.0f);
        ASSERT_LT(d.z, -0.7f) << "looking toward -z, where the normal leans";
        ExpectReference(Render(4, 251), Scaled(lit, std::cos(lean), 0.0),
                        what + ", reflected below the floor");
        const TVec3 steep = Look(Vec3(3, 10, 4), 80.0f);
        // the cosine to the leaning normal
        const double c = -(steep.y * std::cos(lean) - steep.z * std::sin(lean));
        const double rest = coat ? 1.0 - Fresnel(kAir, trace::CoatIndex(1.0f), c) : 0.0;
        ExpectReference(Render(4, 252), Scaled(lit, rest * std::cos(lean), 0.0), what + ", reflected above");
    }
}

// A floor of colour rho under a small lamp 1 m above it (power 35,
// LowPower: rho / 1^2 below it, as ClosedForm.TheBackOfATwoSidedLamp
// renders it): a floor of glass that is not see-through is lit as that, by
// both integrators. The grain-free integrator passes a surface while it has
// passed fewer than 100 (a pass's MaxRefractDepth): seen 60 degrees down
// through a stack of 100 white clear sheets over the lamp, the floor, white,
// is lit as a surface whether it is a clear sheet or clear glass (1: a white
// floor under the lamp); with one sheet less it is passed to the black
// ground below.
TEST_F(LobeEnds, GlassOpaqueOrPastTheLimitIsLitAsASurface)
{
    const TVec3 colour = Albedo(0.5f, 0.7f, 0.9f);
    auto setUp = [&](const std::function<void()>& layers) {
        ResetScene();
        layers();
        TMaterial* lamp = AddLamp("two-sided lamp");
        lamp->EmittingFace = 2;
        Square(kInchesPerMetre, 0.01f, lamp, false, 3, 4, 7, lamp);
        Square(-100, 8000, AddMaterial("black ground", Vec3(0, 0, 0)));
        Build();
        doc.Settings.IlluminationFlags = IllumLights;
        doc.Settings.DirectIllumination = true;
        Look(Vec3(3, 20, 4), 90.0f);
    };
    // the floor's point under the lamp, seen from above the sheets
    auto throughSheets = [&] {
        const double a = 60.0 * kPi / 180.0;
        const TVec3 d = Look(Vec3(3, 60, static_cast<float>(4.0 + 60.0 / std::tan(a))), 60.0f);
        EXPECT_NEAR(d.z, -std::cos(a), 1e-4);
    };
    auto floorOf = [&](const TVec3& c, float transparency, float refraction) {
        TMaterial* floor = AddMaterial("floor", c);
        floor->Transparency = transparency;
        floor->Refraction = refraction;
        Square(0, 5000, floor, false, 0.37f, 0.61f, 0, floor);
    };
    setUp([&] { floorOf(colour, 0.0f, 1.5f); });
    const TLanes lit = LinearOf(colour);
    ExpectBoth(50, 281, lit, lit, "glass that is not see-through");

    doc.Settings.FasterShadows = true;
    const struct
    {
        int sheets;
        float refraction;
        double value;
        const char* what;
    } cases[] = {
        {100, 0.0f, 1.0, "a clear sheet past the limit"},
        {100, 1.5f, 1.0, "clear glass past the limit"},
        {99, 0.0f, 0.0, "a clear sheet within the limit"},
    };
    uint32_t seed = 283;
    for (const auto& c : cases) {
        setUp([&] {
            TMaterial* clear = AddMaterial("clear sheet");
            clear->Transparency = 1.0f;
            for (int i = 0; i < c.sheets; ++i)
                Square(45.0f + 0.1f * static_cast<float>(i), 5000, clear, false, 0.37f, 0.61f, 0, clear);
            floorOf(Vec3(1, 1, 1), 1.0f, c.refraction);
        });
        throughSheets();
        ExpectReference(Render(20, seed++), Lanes(c.value, c.value, c.value, 0.0),
                        std::string(c.what) + ", grain-free");
    }
    doc.Settings.FasterShadows = false;
}

// The ambient rays of the exterior mode from a floor of colour rho under a
// wide sheet at height 10: a ray that escapes brings its cosine, one that
// ends on a surface nothing; the cosine-weighted directions' mean cosine is
// 2/3. A sheet of cut-out texels of transparency tau lets a ray through by a
// draw below tau: rho tau 2/3. A stack of clear sheets lets a ray through up
// to 201 of them (the ambient rays' limit): 201 bring rho 2/3, 202 nothing.
TEST_F(LobeEnds, AmbientRaysPassCutOutTexelsAndClearSheetsUpToTheirLimit)
{
    const TVec3 colour = Albedo(0.7f, 0.5f, 0.3f);
    const TLanes rho = LinearOf(colour);
    // (the squares' shared diagonals, where a ray may slip between their
    // triangles, lie far off the rays' way)
    const float cx = 5e4f, cz = -3e4f;
    auto setUp = [&](const std::function<void()>& sheets) {
        ResetScene();
        Square(0, 1e5f, AddMaterial("floor", colour), false, cx, cz);
        sheets();
        Build();
        doc.Settings.IlluminationFlags = IllumAmb;
        doc.Settings.AmbientMode = 0;
        Look(Vec3(3, 5, 4), 90.0f);
    };
    setUp([&] {
        TMaterial* leaf = AddMaterial("leaf");
        Square(10, 1e5f, leaf, true, cx, cz, 0, leaf);
        OneTexel(leaf, Vec3(0.5f, 0.5f, 0.5f), 0.4f, 2);
    });
    ExpectReference(Render(1300, 261), Scaled(rho, 0.6 * 2.0 / 3.0, 0.0), "a sheet of cut-out texels");

    for (const int count : {201, 202}) {
        setUp([&] {
            TMaterial* clear = AddMaterial("clear");
            clear->Transparency = 1.0f;
            for (int i = 0; i < count; ++i)
                Square(10.0f + 0.1f * static_cast<float>(i), 1e5f, clear, true, cx, cz, 0, clear);
        });
        // (a ray passes every sheet: few samples tell 2/3 from 0)
        ExpectReference(Render(count == 201 ? 20 : 2, 262 + count, 8),
                        Scaled(rho, count == 201 ? 2.0 / 3.0 : 0.0, 0.0),
                        std::to_string(count) + " clear sheets", 0.02);
    }
}

// The ambient rays of the interior mode measure the length they travel,
// min(dist, diagonal) / diagonal times the cosine c of their start, and
// reflect off up to 201 mirrors. Over the floor, a sheet at height 1 lets
// them through from below (its back is clear) and is a mirror above; a
// mirror ceiling at 2 faces it. Every ray (but the few within a thousandth
// of the horizon, which leave at the sides) passes the sheet after 1 / c and
// goes to and fro 1 / c a time until the 202nd mirror ends it, having
// travelled 203 / c: each brings rho 203 / diagonal, whatever its direction.
TEST_F(LobeEnds, AmbientRaysEndAtTheirLastMirror)
{
    const TVec3 colour = Albedo(0.7f, 0.5f, 0.3f);
    const float H = 1e5f;
    // (the squares' shared diagonals, where a ray may slip between their
    // triangles, lie far off the rays' way)
    const float cx = 5e4f, cz = -3e4f;
    Square(0, H, AddMaterial("floor", colour), false, cx, cz);
    TMaterial* mirror = AddMaterial("mirror");
    mirror->Reflection = 1.0f;
    TMaterial* clear = AddMaterial("clear");
    clear->Transparency = 1.0f;
    Square(1, H, mirror, false, cx, cz, 0, clear);
    Square(2, H, mirror, true, cx, cz);
    Build();
    doc.Settings.IlluminationFlags = IllumAmb;
    doc.Settings.AmbientMode = 1;
    Look(Vec3(3, 0.5f, 4), 90.0f);
    const double diagonal = std::sqrt(2.0 * (2.0 * H) * (2.0 * H) + 2.0 * 2.0);
    ExpectReference(Render(2, 291, 8), Scaled(LinearOf(colour), 203.0 / diagonal, 0.0),
                    "ambient rays between mirrors");
}

// A ramp facing up and toward +z whose shading normal is straight up, met by
// a level ray along -z: the ray meets it exactly edge-on to its shading
// normal (a cosine of 0), where a dielectric reflects all (Fresnel's share
// is 1) and the reflection goes on along the ray. The grain-free integrator
// (a ray of its own, not the camera's) takes a coat there and goes on into
// the constant environment L; a coat so thin (shininess 1.0002e-4) that
// its refracted cosine vanishes there is no coat, and the black base under
// it shows; a pane of glass of colour C reflects whole and goes on, tinted:
// C L.
TEST_F(LobeEnds, EdgeOnCoatsAndPanes)
{
    const TVec3 tint = Albedo(0.8f, 0.6f, 0.4f);
    const struct
    {
        const char* what;
        float shininess, refraction;
        TVec3 colour;
        TLanes value;
    } cases[] = {
        {"a coat", 0.5f, 0.0f, Vec3(0, 0, 0), L()},
        {"a coat too thin", 1.0002e-4f, 0.0f, Vec3(0, 0, 0), Lanes(0, 0, 0, 0)},
        {"a pane", 0.0f, 1.5f, tint, Times(LinearOf(tint), L(), 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        TMaterial* m = AddMaterial(c.what, c.colour);
        m->Shininess = c.shininess;
        m->Refraction = c.refraction;
        m->Transparency = c.refraction > 0 ? 1.0f : 0.0f;
        Quad(Vec3(-50, -50, 50), Vec3(50, -50, 50), Vec3(50, 50, -50), Vec3(-50, 50, -50), Vec3(0, 1, 1), m,
             m);
        SmoothNormals(Vec3(0, 1, 0));
        Build();
        doc.Settings.IlluminationFlags = IllumEnv;
        doc.Settings.FasterShadows = true;
        TThreadContext ctx = HitFrom(Vec3(0.3f, 0.2f, 100), Vec3(0, 0, -1));
        ASSERT_EQ(ctx.HitCos, 0.0f) << "edge-on to the shading normal";
        ctx = Start(Vec3(0.3f, 0.2f, 100), Vec3(0, 0, -1));
        const TVec4 r = GrainFreeRadiance(Inputs(), ctx, false);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r[k], c.value[static_cast<size_t>(k)], 1e-6) << "lane " << k;
        doc.Settings.FasterShadows = false;
    }
}

// The edge-on ramp of the last test, lacquered black, now seen by the
// camera in parallel projection (every camera ray runs along -z, exactly
// edge-on to the ramp's shading normal), with a second lacquered black wall
// 60 behind it that leans the same way: the ray that the ramp reflects
// whole goes on along -z and meets the wall at 45 degrees, whose reflection
// rises into the constant environment L. A reflection taken whole is a coat
// like any other: with one coat a path (MaxShineDepth 1) the wall's coat is
// past the limit and its black base shows; with two, the wall splits off
// its share F L (and covers the background by F), F the coat's reflectance
// at 45 degrees.
TEST_F(LobeEnds, ACameraRaysEdgeOnCoatCountsAsOne)
{
    const double s = 0.5;
    const double F = Fresnel(kAir, trace::CoatIndex(static_cast<float>(s)), std::sqrt(0.5));
    for (const int32_t limit : {1, 2}) {
        SCOPED_TRACE("coats a path: " + std::to_string(limit));
        Fresh();
        TMaterial* m = AddMaterial("lacquer on black", Vec3(0, 0, 0));
        m->Shininess = static_cast<float>(s);
        Quad(Vec3(-50, -50, 50), Vec3(50, -50, 50), Vec3(50, 50, -50), Vec3(-50, 50, -50), Vec3(0, 1, 1), m,
             m);
        SmoothNormals(Vec3(0, 1, 0));
        // (the wall keeps its face normal)
        Quad(Vec3(-50, -20, -40), Vec3(50, -20, -40), Vec3(50, 20, -80), Vec3(-50, 20, -80), Vec3(0, 1, 1), m,
             m);
        Build();
        doc.Settings.IlluminationFlags = IllumEnv;
        doc.Settings.FasterShadows = true;
        doc.Settings.MaxShineDepth = limit;
        doc.Camera.ParallelProjection = true;
        const TVec3 d = Look(Vec3(0.3f, 0.2f, 100), 0.0f);
        ASSERT_TRUE(d.x == 0.0f && d.y == 0.0f && d.z == -1.0f) << "every camera ray runs along -z";
        TThreadContext ctx = HitFrom(Vec3(0.3f, 0.2f, 100), d);
        ASSERT_EQ(ctx.HitCos, 0.0f) << "edge-on to the shading normal";
        ctx = HitFrom(Vec3(0.3f, 0.2f, -30), d);
        ASSERT_NEAR(ctx.HitCos, std::sqrt(0.5), 1e-6) << "the wall at 45 degrees";
        const double k = limit == 1 ? 0.0 : F;
        ExpectReference(Render(4, 491 + static_cast<uint32_t>(limit)), Lanes(kEnv, k, k),
                        "an edge-on coat and a coat " + std::string(limit == 1 ? "past" : "within") +
                            " the limit, grain-free");
        doc.Camera.ParallelProjection = false;
        doc.Settings.FasterShadows = false;
    }
}

// The edge-on ramp of the last tests as clear glass (index 1.5, white): a
// level ray along -z reflects whole there and goes on, then meets a pane of
// air's index and colour C head-on, then a lamp of colour 0.5 facing it
// (LowPower: seen as 0.5^2.2). A boundary reflected whole is a boundary like
// any other: with two a path (MaxRefractDepth 2) the ray passes the pane and
// shows the lamp tinted, C 0.5^2.2; with one the pane is past the limit and
// lit as a surface, from its side away from the lamp: black. By the
// grain-free integrator (a ray of its own, its pass's limit set to 1 or 2).
TEST_F(LobeEnds, AnEdgeOnPaneCountsAsABoundary)
{
    const TVec3 tint = Albedo(0.8f, 0.6f, 0.4f);
    const double seen = std::pow(0.5, 2.2);
    for (const int32_t limit : {1, 2}) {
        SCOPED_TRACE("boundaries a path: " + std::to_string(limit));
        Fresh();
        TMaterial* glass = AddMaterial("glass");
        glass->Refraction = 1.5f;
        glass->Transparency = 1.0f;
        Quad(Vec3(-50, -50, 50), Vec3(50, -50, 50), Vec3(50, 50, -50), Vec3(-50, 50, -50), Vec3(0, 1, 1),
             glass, glass);
        SmoothNormals(Vec3(0, 1, 0));
        // (the pane and the lamp keep their face normals)
        TMaterial* pane = AddMaterial("pane of air's index", tint);
        pane->Refraction = kAir;
        pane->Transparency = 1.0f;
        Wall(-80, 0, 0, 50, pane);
        Wall(-150, 0, 0, 50, AddLamp("lamp", Vec3(0.5f, 0.5f, 0.5f)));
        Build();
        doc.Settings.IlluminationFlags = IllumLights;
        doc.Settings.FasterShadows = true;
        doc.Settings.MaxPathDepth = 0;
        const TVec3 eye = Vec3(0.3f, 0.2f, 100), ahead = Vec3(0, 0, -1);
        ASSERT_EQ(HitFrom(eye, ahead).HitCos, 0.0f) << "edge-on to the shading normal";
        // (a pass takes 100 boundaries: the limit is set on its value here)
        TPassInputs in = Inputs();
        in.Settings.MaxRefractDepth = limit;
        TThreadContext ctx = Start(eye, ahead);
        const TVec4 r = GrainFreeRadiance(in, ctx, false);
        const TLanes C = LinearOf(tint);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r[k], limit == 1 ? 0.0 : C[static_cast<size_t>(k)] * seen, 1e-6) << "lane " << k;
        doc.Settings.FasterShadows = false;
    }
}

// A pane of glass of colour C whose index is air's, met head-on from below
// by the grain-free integrator (a ray of its own) in the constant
// environment L: there is no boundary and nothing is reflected (Fresnel's
// share is 0), so the ray passes whole, tinted: C L.
TEST_F(LobeEnds, APaneOfAirsIndexPassesWhole)
{
    const TVec3 tint = Albedo(0.8f, 0.6f, 0.4f);
    TMaterial* pane = AddMaterial("pane of air's index", tint);
    pane->Transparency = 1.0f;
    pane->Refraction = kAir;
    Square(20, 50, pane, true, 0.3f, 0.2f, 0, pane);
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.FasterShadows = true;
    TThreadContext ctx = HitFrom(Vec3(0, 0, 0), Vec3(0, 1, 0));
    ASSERT_EQ(ctx.HitCos, 1.0f) << "head-on";
    ctx = Start(Vec3(0, 0, 0), Vec3(0, 1, 0));
    const TVec4 r = GrainFreeRadiance(Inputs(), ctx, false);
    const TLanes e = Times(LinearOf(tint), L(), 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(r[k], e[static_cast<size_t>(k)], 1e-6) << "lane " << k;
    doc.Settings.FasterShadows = false;
}

} // namespace
} // namespace cx::testing
