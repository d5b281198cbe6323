// Closed-form references of the surface queries' rarer inputs
// (ClosedForms_test.cpp says how the frame works): every colour as its
// grey, grass blades' own colours and their shadows, a face's relief seen
// from its back and of the other sign, a normal map that gives no bend, and
// a glossy jitter that would leave below the surface. Each case is a floor
// under the sun straight overhead or from the side (no sky), seen from
// above, whose light rho S cos is worked out here.
#include <cmath>
#include <list>
#include <string>

#include "codecs/VecImage.h"
#include "scene/Surface.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

class RarerSurfaces : public ClosedForm
{
  protected:
    void SetUp() override
    {
        ClosedForm::SetUp();
        S_ = {Linear(doc.Settings.SunColor.x), Linear(doc.Settings.SunColor.y),
              Linear(doc.Settings.SunColor.z), 0.0};
    }

    // A scene of its own again, lit by the sun alone at the elevation (from
    // the +x side; straight overhead at 90).
    void Fresh(double elevation = 90.0)
    {
        ResetScene();
        DirectLightOnly(IllumSun);
        doc.Sun.SolarElevation = elevation;
        doc.Sun.SolarAzimuth = 90.0;
        ComputeSkyCoefficients(doc);
    }

    // A normal map of one texel (R, G, B) on m, at the bump level.
    void NormalMap(TMaterial* m, const TVec3& texel, float bump)
    {
        pictures_.emplace_back(1, 1, TImageFormat::A32R32G32B32F);
        TXKTSingleImage& picture = pictures_.back();
        picture.SetPixelFP(0, 0, TColorFPRec{texel.z, texel.y, texel.x, 1});
        picture.UpdateSize();
        m->IsNormalMap = true;
        m->NormalMapImage = &picture;
        m->BumpLevel = bump;
    }

    // A floor of half size kHalf at height 0 whose side facing up has the
    // material `up`; its texture coordinates run along x (u) and z (v) on
    // that side and sit at one point (0.01, 0.01) on the other. With
    // `fromBelow` the triangles face down and `up` is their back material.
    // Smooth normals at the corners are the front's, or `tilted` when given;
    // the tangent frames are built on them.
    void Floor(TMaterial* up, bool fromBelow = false, const TVec3* tilted = nullptr)
    {
        const TVec3 corners[4] = {Vec3(-kHalf, 0, -kHalf), Vec3(kHalf, 0, -kHalf), Vec3(kHalf, 0, kHalf),
                                  Vec3(-kHalf, 0, kHalf)};
        const int32_t uv0 = static_cast<int32_t>(scene.TexCoords.size());
        for (const TVec3& c : corners)
            scene.TexCoords.push_back(TVec2{(c.x + kHalf) / (2 * kHalf), (c.z + kHalf) / (2 * kHalf)});
        scene.TexCoords.push_back(TVec2{0.01f, 0.01f});
        const int32_t still = uv0 + 4;
        static constexpr int32_t kUp[2][3] = {{0, 2, 1}, {0, 3, 2}};
        static constexpr int32_t kDown[2][3] = {{0, 1, 2}, {0, 2, 3}};
        TMaterial* plain = AddMaterial("underside");
        for (const auto& t : fromBelow ? kDown : kUp) {
            const int32_t i = fromBelow
                                  ? AddTriangle(corners[t[0]], corners[t[1]], corners[t[2]], plain, 0, up)
                                  : AddTriangle(corners[t[0]], corners[t[1]], corners[t[2]], up);
            for (int k = 0; k < 3; ++k) {
                (fromBelow ? scene.Triangles[i].BackUV : scene.Triangles[i].FrontUV)[k] = uv0 + t[k];
                (fromBelow ? scene.Triangles[i].FrontUV : scene.Triangles[i].BackUV)[k] = still;
            }
        }
        SmoothNormals(tilted ? *tilted : Vec3(0, fromBelow ? -1.0f : 1.0f, 0));
        ComputeTangents(scene);
    }

    // The view straight down onto the floor at x.
    void LookDownAt(float x = 3.0f) { Look(Vec3(x, 10, 4), 90.0f); }

    // The sun's light on a floor of linear colour rho whose shading normal
    // leans toward +x as (nx, ny), the sun at `elevation` from +x.
    TLanes Lit(const TLanes& rho, double nx, double ny, double elevation) const
    {
        const double e = elevation * kPi / 180.0;
        const double c = (nx * std::cos(e) + ny * std::sin(e)) / std::sqrt(nx * nx + ny * ny);
        return Lanes(rho[0] * S_[0] * c, rho[1] * S_[1] * c, rho[2] * S_[2] * c, 0.0);
    }

    static TLanes Grey(double g) { return {g, g, g, 0.0}; }

    static constexpr float kHalf = 100;
    TLanes S_{};
};

// Every colour as its grey: the floor's stored colour c becomes its
// luminance (11 R + 16 G + 5 B) / 32 before it is made linear. A grass
// blade carries its own colour (the root's, stored with w < 0): neither its
// material's colour nor its texture counts, nor the texture's cut-out texels.
TEST_F(RarerSurfaces, GreyColoursAndGrassBladesShowTheirOwnColour)
{
    const TVec3 colour = Vec3(0.8f, 0.5f, 0.3f);
    Fresh();
    Floor(AddMaterial("floor", colour));
    Build();
    LookDownAt();
    doc.Settings.AllColorsAsWhite = true;
    const float grey = (11.0f * colour.x + 16.0f * colour.y + 5.0f * colour.z) * 0.03125f;
    ExpectReference(Render(20, 1101), Lit(Grey(Linear(grey)), 0, 1, 90), "every colour as its grey");
    doc.Settings.AllColorsAsWhite = false;
    ExpectReference(Render(20, 1102), Lit(LinearOf(colour), 0, 1, 90), "the colour itself");

    Fresh();
    TMaterial* lawn = AddMaterial("lawn", Vec3(0.2f, 0.9f, 0.2f));
    Texture(lawn, {{Vec3(0.1f, 0.3f, 0.9f), 0.3f}});
    Floor(lawn);
    const TVec3 root = Vec3(0.7f, 0.6f, 0.2f);
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        scene.Triangles[i].Color = root;
        scene.Triangles[i].Color.w = -1;
    }
    Build();
    LookDownAt();
    ExpectReference(Render(20, 1103), Lit(LinearOf(root), 0, 1, 90), "grass blades");
}

// Shadow queries of surfaces that look see-through but are not: a pane of
// grass blades on a material whose texture has cut-out texels, and a
// cut-out pane while textures are off, both stop the sun (over a floor lit
// rho S without them, through a cut-out pane by its transparency tau).
TEST_F(RarerSurfaces, BladesAndUntexturedLeavesCastWholeShadows)
{
    const TVec3 floorColour = Albedo(0.6f, 0.7f, 0.8f);
    const TLanes rho = LinearOf(floorColour);
    // the floor under a pane of cut-out texels (transparency 0.4) at height
    // 50, the pane's triangles grass blades when said
    auto setUp = [&](bool blades) {
        Fresh();
        Square(0, 1000, AddMaterial("floor", floorColour), false, 0.37f, 0.61f);
        TMaterial* leaf = AddMaterial("leaf");
        Texture(leaf, {{Vec3(0.9f, 0.5f, 0.7f), 0.6f}});
        const int32_t first = scene.Triangles.Count();
        Square(50, 1000, leaf, true);
        const int32_t uv = static_cast<int32_t>(scene.TexCoords.size());
        scene.TexCoords.push_back(TVec2{0.5f, 0.5f});
        for (int32_t i = first; i < scene.Triangles.Count(); ++i) {
            for (int k = 0; k < 3; ++k)
                scene.Triangles[i].FrontUV[k] = scene.Triangles[i].BackUV[k] = uv;
            if (blades) {
                scene.Triangles[i].Color = Vec3(0.3f, 0.8f, 0.3f);
                scene.Triangles[i].Color.w = -1;
            }
        }
        Build();
        Look(Vec3(3, 10, 4), 90.0f);
    };
    const double tau = 1.0 - 0.6f;
    setUp(false);
    ExpectReference(Render(20, 1111), Lit(Lanes(rho[0] * tau, rho[1] * tau, rho[2] * tau, 0), 0, 1, 90),
                    "the sun through cut-out texels");
    doc.Settings.UseTextures = false;
    ExpectReference(Render(20, 1112), Lanes(0, 0, 0, 0), "the sun on cut-out texels, textures off");
    doc.Settings.UseTextures = true;
    setUp(true);
    ExpectReference(Render(20, 1113), Lanes(0, 0, 0, 0), "the sun on grass blades of a cut-out material");
}

// Relief read in the frame of the side that is hit, and its rarer bends. A
// floor whose upward side is the triangles' back, its texture coordinates
// on that side running along x (u) and z (v) and at one point on the front,
// under the sun at 50 degrees from +x: the back's frame bends the normal as
// the front's would (SurfacesSeen.ReliefBendsTheShadingNormalTheSunIsTakenWith
// says how): a normal map of one texel (0.7, 0.5, 0.9) to (0.4 b, 0, 0.8);
// a grey ramp along u whose texels step by d to (8 d, 0, 1 / b), the texel
// seen read through the back's coordinates. A bump level of the other sign
// bends the other way, (-8 d, 0, 1 / |b|). A normal map that is asked for
// but has no picture, or whose bend leaves below the surface (a texel
// (0.5, 0.5, 0) points the normal down), leaves the normal as it was.
TEST_F(RarerSurfaces, ReliefOnBackFacesOfEitherSignOrNone)
{
    constexpr double kElevation = 50.0;
    const float bump = 1.5f;
    const TVec3 colour = Albedo(0.6f, 0.7f, 0.8f);
    const TLanes rho = LinearOf(colour);
    uint32_t seed = 1121;
    auto expect = [&](const TLanes& expected, const std::string& what) {
        Build();
        ExpectReference(Render(20, seed++), expected, what);
    };

    Fresh(kElevation);
    TMaterial* mapped = AddMaterial("normal mapped back", colour);
    Texture(mapped, {{colour, 1.0f}});
    NormalMap(mapped, Vec3(0.7f, 0.5f, 0.9f), bump);
    Floor(mapped, true);
    LookDownAt();
    expect(Lit(rho, 0.4 * bump, 0.8, kElevation), "a normal map on the back");

    // a grey ramp of 8 texels along u, seen in the middle of texel 4
    constexpr int kRamp = 8;
    const double d = 0.05;
    auto ramp = [&](const char* name, float level, bool fromBelow) {
        Fresh(kElevation);
        TMaterial* m = AddMaterial(name);
        std::vector<std::pair<TVec3, float>> texels;
        for (int x = 0; x < kRamp; ++x) {
            const float g = static_cast<float>(0.2 + d * x);
            texels.push_back({Vec3(g, g, g), 1.0f});
        }
        Texture(m, texels);
        m->BumpLevel = level;
        Floor(m, fromBelow);
        LookDownAt(static_cast<float>((4.5 / kRamp) * 2 * kHalf - kHalf));
    };
    const double grey = Linear(static_cast<float>(0.2 + d * 4));
    ramp("bumped back", bump, true);
    expect(Lit(Grey(grey), 8 * d, 1.0 / bump, kElevation), "a bump texture on the back");
    ramp("bumped the other way", -bump, false);
    expect(Lit(Grey(grey), -8 * d, 1.0 / bump, kElevation), "a bump level of the other sign");

    Fresh(kElevation);
    TMaterial* missing = AddMaterial("normal map without picture", colour);
    Texture(missing, {{colour, 1.0f}});
    missing->IsNormalMap = true;
    missing->BumpLevel = bump;
    Floor(missing);
    LookDownAt();
    expect(Lit(rho, 0, 1, kElevation), "a normal map without its picture");

    Fresh(kElevation);
    TMaterial* under = AddMaterial("normal map bending below", colour);
    Texture(under, {{colour, 1.0f}});
    NormalMap(under, Vec3(0.5f, 0.5f, 0.0f), bump);
    Floor(under);
    LookDownAt();
    expect(Lit(rho, 0, 1, kElevation), "a normal map bending below the surface");
}

// Relief on a lamp's sample point. A small lamp 1 m above a floor of linear
// colour rho, facing down (low power, its beam 1 - e with e = 1 + the
// cosine at the lamp: it lights the floor straight below by rho / 1^2 times
// the cosine between its bent normal and the way down). Its texture
// coordinates run along x (u) and z (v): a normal map of one texel
// (0.7, 0.5, 0.9) at the bump level 1.5 bends its normal to (0.6, 0, 0.8)
// in its frame, a cosine of 0.8; a grey ramp along u whose texels step by d
// tilts it, at the bump level b, by the luminance's step to the texel
// before, to (-d b, 0, 1) normalised: a cosine of 1 / sqrt(1 + (d b)^2). A
// normal map without its picture bends nothing, nor does relief on a lamp
// whose texture coordinates sit at one point (it has no tangents).
TEST_F(RarerSurfaces, ReliefBendsALampsBeam)
{
    const TVec3 floorColour = Albedo(0.6f, 0.7f, 0.8f);
    const TLanes rho = LinearOf(floorColour);
    const float metre = kInchesPerMetre, h = 0.01f;
    constexpr int kRamp = 8;
    const double d = 0.1;
    const float bump = 5.0f;
    // the floor and the lamp of material m over (3, 4), its texture
    // coordinates spread over texel 4 of the ramp, or at one point
    auto setUp = [&](TMaterial* m, bool spread) {
        m->Emitting = true;
        m->EmitterEnabled = true;
        m->EmitterPower = 35.0f;
        m->LowPower = true;
        Square(0, 1000, AddMaterial("floor", floorColour), false, 0.37f, 0.61f);
        const int32_t first = scene.Triangles.Count();
        Square(metre, h, m, true, 3, 4, 7);
        for (int32_t i = first; i < scene.Triangles.Count(); ++i)
            for (int k = 0; k < 3; ++k) {
                const TVec3& p = scene.Vertices[static_cast<size_t>(scene.Triangles[i].VertexIndex[k])];
                scene.Triangles[i].FrontUV[k] = static_cast<int32_t>(scene.TexCoords.size());
                const float s = spread ? 3.0f : 0.0f;
                scene.TexCoords.push_back(TVec2{4.5f / kRamp + s * (p.x - 3), 0.5f + s * (p.z - 4)});
            }
        scene.NoNormals = false;
        scene.Normals.resize(scene.Vertices.size());
        for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
            for (int k = 0; k < 3; ++k) {
                const int32_t v = scene.Triangles[i].VertexIndex[k];
                scene.Normals[static_cast<size_t>(v)] = scene.Triangles[i].Normal;
                scene.Triangles[i].NormalIndex[k] = v;
            }
        ComputeTangents(scene);
        Build();
        doc.Settings.IlluminationFlags = IllumLights;
        LookDownAt();
    };
    auto lit = [&](double c) { return Lanes(rho[0] * c, rho[1] * c, rho[2] * c, 0.0); };
    auto grey = [&](TMaterial* m) {
        std::vector<std::pair<TVec3, float>> texels;
        for (int x = 0; x < kRamp; ++x) {
            const float g = static_cast<float>(0.1 + d * x);
            texels.push_back({Vec3(g, g, g), 1.0f});
        }
        Texture(m, texels);
        m->BumpLevel = bump;
    };
    uint32_t seed = 1141;
    auto expect = [&](const TLanes& expected, const std::string& what) {
        ExpectReference(Render(20, seed++), expected, what);
    };

    Fresh();
    TMaterial* mapped = AddMaterial("normal mapped lamp");
    Texture(mapped, {{Vec3(1, 1, 1), 1.0f}});
    NormalMap(mapped, Vec3(0.7f, 0.5f, 0.9f), 1.5f);
    setUp(mapped, true);
    expect(lit(0.8), "a normal-mapped lamp");

    Fresh();
    TMaterial* bumped = AddMaterial("bumped lamp");
    grey(bumped);
    setUp(bumped, true);
    const double db = d * bump;
    expect(lit(1.0 / std::sqrt(1.0 + db * db)), "a bumped lamp");

    Fresh();
    TMaterial* missing = AddMaterial("lamp with a normal map without picture");
    grey(missing);
    missing->IsNormalMap = true;
    setUp(missing, true);
    expect(lit(1.0), "a lamp's normal map without its picture");

    Fresh();
    TMaterial* still = AddMaterial("bumped lamp without tangents");
    grey(still);
    setUp(still, false);
    expect(lit(1.0), "a bumped lamp without tangents");
}

// The mean of the sun's cosine with a glossy floor's shading normal, the sun
// straight overhead: the normal n, tilted by a from the vertical, is
// jittered to d (cos^2 of the angle to n uniform on [1 - g, 1], the turn
// uniform), so that d.y = ct cos a + st sin a cos(phi); a d at or below
// the surface (d.y <= 1e-4) keeps n, whose cosine is cos a. The turn is
// integrated here in closed form, the tilt by the midpoint rule.
double GlossyCosine(double g, double a)
{
    constexpr int kSteps = 200000;
    constexpr double kLow = 1e-4;
    double sum = 0;
    for (int i = 0; i < kSteps; ++i) {
        const double r1 = g * (i + 0.5) / kSteps;
        const double ct = std::sqrt(1.0 - r1), st = std::sqrt(r1);
        const double A = ct * std::cos(a), B = st * std::sin(a);
        // the turns with A + B cos(phi) > kLow: |phi| < phi1
        const double phi1 = B > 0 ? std::acos(std::clamp((kLow - A) / B, -1.0, 1.0)) : (A > kLow ? kPi : 0.0);
        sum += (phi1 * A + B * std::sin(phi1)) / kPi + std::cos(a) * (1.0 - phi1 / kPi);
    }
    return sum / kSteps;
}

// A glossy floor whose smooth normals lean 60 degrees from its face, at the
// greatest glossiness: a good share of the jittered normals leave below the
// surface and keep the smooth one. A scene without normals jitters about
// the face's own normal instead, whatever normals its triangles name: the
// mean cosine of the jitter.
TEST_F(RarerSurfaces, AGlossyJitterBelowTheSurfaceKeepsTheSmoothNormal)
{
    const TVec3 colour = Albedo(0.6f, 0.7f, 0.8f);
    const TLanes rho = LinearOf(colour);
    const double a = 60.0 * kPi / 180.0, g = 1.0;
    const TVec3 tilted = Vec3(static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)), 0);
    Fresh();
    TMaterial* glossy = AddMaterial("glossy", colour);
    glossy->Glossiness = static_cast<float>(g);
    Floor(glossy, false, &tilted);
    Build();
    LookDownAt();
    const double below = GlossyCosine(g, a);
    ASSERT_LT(below, GlossyCosine(g, 0.0) - 0.05) << "the tilt makes no difference";
    auto lit = [&](double c) {
        return Lanes(rho[0] * S_[0] * c, rho[1] * S_[1] * c, rho[2] * S_[2] * c, 0.0);
    };
    ExpectReference(Render(500, 1131), lit(below), "a glossy jitter about a tilted normal");
    scene.NoNormals = true;
    ExpectReference(Render(500, 1132), lit(GlossyCosine(g, 0.0)), "a glossy jitter without normals");
}

} // namespace
} // namespace cx::testing
