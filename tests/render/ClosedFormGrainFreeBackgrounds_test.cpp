// The grain-free integrator's backgrounds and its rarer surfaces against
// values worked out here: the background picture behind a ray that looks
// back past the camera, the ground under the sun alone, lamps switched off
// or outside their channel, a stack of see-through lamps deeper than a
// pass's refractions, and a mirror's reflection that a bent shading normal
// sends below the surface. Single samples where the value is fixed (no
// draw decides it), passes of the pixel loop where light vertices do.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "render/GrainFree.h"
#include "tests/common/PassValue.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

class GrainFreeBackground : public ClosedForm
{
  protected:
    // One sample of the ray from origin along dir (not a camera sample: the
    // ray is the test's own), standing for the pixel `pixel`.
    TVec4 Sample(TVec3 origin, TVec3 dir, int32_t pixel = 0)
    {
        TThreadContext ctx = Start(origin, dir);
        ctx.PixelIndex = pixel;
        return GrainFreeRadiance(Inputs(), ctx, false);
    }
    TRenderedMean RenderGrainFree(int32_t passes, uint32_t seed)
    {
        doc.Settings.FasterShadows = true;
        const TRenderedMean r = Render(passes, seed);
        doc.Settings.FasterShadows = false;
        return r;
    }
    // A speck far off, so that the scene has bounds and rays miss it.
    void Speck(TVec3 at)
    {
        AddTriangle(at, at + Vec3(0.01f, 0, 0), at + Vec3(0, 0, 0.01f), AddMaterial("speck"));
    }
};

void ExpectLanes(const TVec4& got, const TLanes& want, double tolerance, const std::string& what)
{
    static const char* const lane[4] = {"red", "green", "blue", "coverage"};
    for (int k = 0; k < 4; ++k) {
        const double e = want[static_cast<size_t>(k)];
        EXPECT_NEAR(got[k], e, tolerance * std::max(1.0, std::fabs(e))) << what << ", " << lane[k];
    }
}

// The background picture stands behind the scene, ahead of the camera: a
// ray that leaves the scene heading into the view (its direction against
// the camera frame's forward axis, which points back out of the view) shows
// the texel of its pixel (column = pixel mod width, row = pixel / width),
// raised to 2.2, whichever way it leaves, up or down, and fully covered;
// one that heads back out of the view sees the sky (the ground below), and
// without the picture shown (or with none to show) every ray does. A mirror floor sends a ray that
// looks down into the view on up into it: the texel, times the mirror's
// colour; a mirror wall facing the camera sends it back: the sky, times it.
TEST_F(GrainFreeBackground, TheBackgroundPictureShowsAheadOfTheCamera)
{
    Speck(Vec3(5000, -100, 5000));
    Build();
    const TVec3 K = Vec3(0.6f, 0.75f, 0.9f);
    UniformSky(doc, K);
    doc.Settings.IlluminationFlags = IllumSky;
    const TVec3 view = Look(Vec3(0, 0, 0), 0.0f);
    ASSERT_LT(view.z, -0.9999f);
    ASSERT_LT(Dot(view, doc.Camera.CameraForward), -0.9999f) << "the forward axis points out of the view";
    constexpr int W = 4, H = 3;
    auto texel = [](int x, int y) { return Vec3(0.1f + 0.2f * x, 0.9f - 0.25f * y, 0.3f + 0.1f * (x + y)); };
    doc.WatermarkImage = std::make_unique<TXKTSingleImage>(ColourGrid(W, H, texel));
    const TLanes sky = Lanes(K, 1.0, 1.0);
    const TLanes G = LinearOf(doc.Settings.GroundColor);
    auto picture = [&](int32_t pixel) {
        TLanes t = LinearOf(texel(pixel % W, pixel / W));
        t[3] = 1.0;
        return t;
    };
    struct TCase
    {
        const char* what;
        TVec3 dir;
        int32_t pixel;
        bool shown;
    };
    const TCase cases[] = {
        {"ahead and up", Vec3(0.3f, 0.5f, -1.0f), 0, true},
        {"ahead and down", Vec3(-0.2f, -0.6f, -1.0f), 6, true},
        {"ahead, level", Vec3(0.7f, 0.0f, -0.2f), 11, true},
        {"back and up", Vec3(0.3f, 0.5f, 1.0f), 5, true},
        {"back and down", Vec3(0.1f, -0.6f, 1.0f), 7, true},
        {"ahead, the picture not shown", Vec3(0.3f, 0.5f, -1.0f), 1, false},
    };
    for (const TCase& c : cases) {
        doc.Settings.ShowWatermark = c.shown;
        const TVec3 d = Normalize(c.dir);
        TLanes want;
        if (c.shown && Dot(d, view) > 0.0f) {
            want = picture(c.pixel);
        } else if (d.y >= 0.0f) {
            want = sky;
        } else {
            // the ground seen: its colour times sqrt(0.9 cos + 0.1)
            const double s = std::sqrt(0.9 * static_cast<double>(-d.y) + 0.1);
            want = Lanes(G[0] * s, G[1] * s, G[2] * s, 1.0);
        }
        ExpectLanes(Sample(Vec3(0, 0, 0), d, c.pixel), want, 1e-5, c.what);
    }
    // shown without a picture: the sky
    doc.Settings.ShowWatermark = true;
    *doc.WatermarkImage = TXKTSingleImage();
    ExpectLanes(Sample(Vec3(0, 0, 0), Normalize(Vec3(0.3f, 0.5f, -1.0f)), 2), sky, 1e-5,
                "ahead, the picture shown but empty");
    doc.WatermarkImage = std::make_unique<TXKTSingleImage>(ColourGrid(W, H, texel));

    // mirrors of colour rho: a floor below the camera, a wall in front of it
    ResetScene();
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f);
    TMaterial* mirror = AddMaterial("mirror", colour);
    mirror->Reflection = 1.0f;
    Square(-20, 1000, mirror, false, 0.37f, 0.61f);
    Wall(-3000, 0, 0, 100, mirror);
    Speck(Vec3(5000, -100, 5000));
    Build();
    const TLanes rho = LinearOf(colour);
    doc.Settings.ShowWatermark = true;
    ExpectLanes(Sample(Vec3(0, 0, 0), Normalize(Vec3(0.1f, -0.3f, -1.0f)), 9), Times(rho, picture(9), 0.0),
                1e-5, "the floor's reflection, ahead");
    ExpectLanes(Sample(Vec3(0, 0, 0), Normalize(Vec3(0.01f, 0.02f, -1.0f)), 9), Times(rho, sky, 0.0), 1e-5,
                "the wall's reflection, back");
    doc.Settings.ShowWatermark = false;
    ExpectLanes(Sample(Vec3(0, 0, 0), Normalize(Vec3(0.1f, -0.3f, -1.0f)), 9), Times(rho, sky, 0.0), 1e-5,
                "the floor's reflection, the picture not shown");
}

// Under the sun alone (no sky, no environment) a ray that leaves the scene
// downward meets a black ground: the sun's vertex, which lights the floor
// beside it by 4/3 of the sun's light, brings it nothing; the ground covers
// the background. With the sky on, the ground shows its colour.
TEST_F(GrainFreeBackground, TheGroundUnderTheSunAloneIsBlack)
{
    const TVec3 colour = Albedo(0.8f, 0.6f, 0.4f);
    Square(0, 100, AddMaterial("floor", colour), false, 0.37f, 0.61f);
    Speck(Vec3(0.5f, -50, 0.5f));
    Build();
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;
    testing::GenerateLightVerticesNow(doc, scene, session, 11);
    ASSERT_EQ(session.LightVertices.DirectCount, 1);
    ASSERT_EQ(session.LightVertices.Direct[0].Kind, hkSun);
    const TVec3 down = Normalize(Vec3(0.0f, -1.0f, 0.3f));
    // the floor beside it is lit by the same vertex
    const TVec4 floor = Sample(Vec3(3, 10, 4), Vec3(0, -1, 0));
    const TLanes lit = Times(LinearOf(colour), OverheadSun(), 0.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(floor[k], lit[static_cast<size_t>(k)] * 4.0 / 3.0, 0.01 * lit[static_cast<size_t>(k)]);
    // out beyond the floor, down to the ground
    ExpectLanes(Sample(Vec3(500, 10, 0), down), Lanes(0, 0, 0, 1), 0.0, "the ground under the sun alone");

    doc.Settings.IlluminationFlags = IllumSun | IllumSky;
    const TVec4 withSky = Sample(Vec3(500, 10, 0), down);
    EXPECT_GT(withSky.y, 0.0f) << "the sky's ground has its colour";
}

// A lamp's material that does not shine is a plain surface lit by the
// sun's vertex (4/3 of the sun's light): outside the Lights channel it has
// its colour raised to 2.2, like any surface; switched off, its colour as
// it is, times its power held to at most 1.
TEST_F(GrainFreeBackground, LampsSwitchedOffOrOutsideTheirChannel)
{
    const TVec3 colour = Vec3(0.8f, 0.6f, 0.4f);
    struct TCase
    {
        const char* what;
        int32_t flags;
        bool enabled;
        float power;
        TLanes shade; // what the floor's light is multiplied by
    };
    const TLanes raised = LinearOf(colour), plain = Lanes(colour, 1.0, 0.0), half = Lanes(colour, 0.5, 0.0);
    const TCase cases[] = {
        {"a lamp outside the Lights channel", IllumSun, true, 35.0f, raised},
        {"switched off, power 0.5", IllumSun | IllumLights, false, 0.5f, half},
        {"switched off, power 35", IllumSun | IllumLights, false, 35.0f, plain},
    };
    uint32_t seed = 201;
    for (const TCase& c : cases) {
        ResetScene();
        TMaterial* lamp = AddMaterial("lamp", colour);
        lamp->Emitting = true;
        lamp->EmitterEnabled = c.enabled;
        lamp->EmitterPower = c.power;
        lamp->LowPower = true;
        Square(0, 1000, lamp, false, 0.37f, 0.61f, 7);
        Build();
        doc.Settings.IlluminationFlags = c.flags;
        doc.Settings.DirectIllumination = true;
        doc.Settings.MaxPathDepth = 0;
        Look(Vec3(3, 100, 4), 90.0f);
        const TLanes sun = Times(c.shade, OverheadSun(), 0.0);
        ExpectReference(RenderGrainFree(50, seed++),
                        {sun[0] * 4.0 / 3.0, sun[1] * 4.0 / 3.0, sun[2] * 4.0 / 3.0, 0.0}, c.what);
    }
}

// A stack of see-through lamps, each of transparency t, seen from below
// through their emitting fronts: lamp k shows its colour c_k (raised to 2.2)
// times its radiance E_k and 1 - t, behind the t^(k-1) of the lamps before
// it, while the pass's 100 refractions allow; the 101st is met past them and
// shows whole: sum_{k<=100} t^(k-1) (1 - t) c_k E_k + t^100 c_101 E_101.
TEST_F(GrainFreeBackground, SeeThroughLampsPastTheRefractionsOfAPass)
{
    constexpr int kLamps = 101, kRefractions = 100;
    const float t = 0.99f;
    TMaterial* lamp = AddMaterial("lamp", Vec3(0.9f, 0.8f, 0.7f));
    TMaterial* last = AddMaterial("last lamp", Vec3(0.3f, 0.5f, 0.9f));
    for (TMaterial* m : {lamp, last}) {
        m->Emitting = true;
        m->EmitterEnabled = true;
        m->Transparency = t;
        m->LowPower = false;
    }
    lamp->EmitterPower = 2.0f;
    last->EmitterPower = 3.0f;
    for (int k = 1; k <= kLamps; ++k)
        Square(10.0f + 0.25f * k, 50, k == kLamps ? last : lamp, true, 0.37f, 0.61f, k);
    Build();
    doc.Settings.IlluminationFlags = IllumLights;
    const TLanes c = LinearOf(lamp->Color), cl = LinearOf(last->Color);
    TLanes want{};
    double before = 1.0; // t^(k-1)
    for (int k = 1; k <= kLamps; ++k) {
        const bool passes = k <= kRefractions;
        const TLanes& ck = k == kLamps ? cl : c;
        const double E = k == kLamps ? 3.0 : 2.0;
        for (size_t i = 0; i < 3; ++i)
            want[i] += before * (passes ? 1.0 - t : 1.0) * ck[i] * E;
        if (!passes) break;
        before *= t;
    }
    ASSERT_GT(before * cl[2] * 3.0, 0.1 * want[2]) << "the last lamp decides too little";
    ExpectLanes(Sample(Vec3(3, 0, 4), Vec3(0, 1, 0)), want, 1e-4, "101 see-through lamps");
}

// A mirror of reflection r and colour rho whose shading normal is bent by a
// from the floor's, toward +x. A ray going +x down at the elevation e meets
// it at the cosine sin(e - a) and reflects to the height
// -sin e + 2 sin(e - a) cos a: above the floor it brings the sky, r rho K;
// below it the reflection brings nothing (not the lamp that lies below),
// and the rest (1 - r) is lit by no light vertex (none is gathered here).
TEST_F(GrainFreeBackground, AReflectionBentBelowTheSurfaceBringsNothing)
{
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f);
    TMaterial* mirror = AddMaterial("bent mirror", colour);
    mirror->Reflection = 0.6f;
    Square(0, 1000, mirror, false, 0.37f, 0.61f);
    const double a = 30.0 * kPi / 180.0;
    const int32_t n = static_cast<int32_t>(scene.Normals.size());
    scene.Normals.push_back(Vec3(static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)), 0.0f));
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
        for (int32_t& k : scene.Triangles[i].NormalIndex)
            k = n;
    // a lamp below, facing up, which a reflection below would see
    TMaterial* lamp = AddMaterial("lamp");
    lamp->Emitting = true;
    Square(-10, 1000, lamp, false, 0.37f, 0.61f, 7);
    Build();
    const TVec3 K = Vec3(0.6f, 0.75f, 0.9f);
    UniformSky(doc, K);
    doc.Settings.IlluminationFlags = IllumSky | IllumLights;
    const TLanes rho = LinearOf(colour), sky = Lanes(K, 1.0, 1.0);
    for (const double degrees : {40.0, 50.0, 70.0}) {
        const double e = degrees * kPi / 180.0;
        const double height = -std::sin(e) + 2.0 * std::sin(e - a) * std::cos(a);
        const TVec3 d = Vec3(static_cast<float>(std::cos(e)), static_cast<float>(-std::sin(e)), 0.0f);
        TLanes want{};
        if (height > 0)
            for (size_t k = 0; k < 3; ++k)
                want[k] = mirror->Reflection * rho[k] * sky[k];
        const TVec4 got = Sample(Vec3(-10 * d.x, 10, 0.2f), d);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], want[static_cast<size_t>(k)], 1e-5)
                << degrees << " degrees, the reflection " << (height > 0 ? "above" : "below");
    }
}

} // namespace
} // namespace cx::testing
