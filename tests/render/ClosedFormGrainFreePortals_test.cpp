// The grain-free integrator's light through portals, and the checks of how
// its gathered chains meet their vertices, against values worked out here
// from the light vertices of each pass or of the test's own making: a
// portal vertex lights a floor by the sky seen through its window, weighed
// by the window's area over the squared distance, held to the share of one
// portal among the scene's; an escaped chain is weighed by its vertex's kind;
// a lamp's vertex lights only the side its path left, and nothing through a
// chain that meets the lamp at a grazing cosine or ends on another lamp; an
// indirect vertex is a point light only when it faces the point and the
// chain ends on its triangle steeply enough; the environment's ground is
// shadowed by what stands between it and the sky's vertices.
#include <cmath>
#include <string>
#include <vector>

#include "render/GrainFree.h"
#include "tests/common/PassValue.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

class GrainFreePortals : public ClosedForm
{
  protected:
    void SetUp() override
    {
        ClosedForm::SetUp();
        doc.Settings.FasterShadows = true;
    }
    TVec4 Sample(TVec3 origin, TVec3 dir)
    {
        TThreadContext ctx = Start(origin, dir);
        return GrainFreeRadiance(Inputs(), ctx, false);
    }
    // The triangle a ray from `from` toward `to` meets first.
    TTriangle* TriangleToward(TVec3 from, TVec3 to)
    {
        TThreadContext probe = Start(from + Vec3(0, 1e-3f, 0), Normalize(to - from));
        EXPECT_TRUE(TraceRay(Inputs(), probe, false));
        return probe.HitTriangle;
    }
    TStaticPhoton32& AddVertex(std::vector<TStaticPhoton32>& list, int32_t& count)
    {
        if (list.size() <= static_cast<size_t>(count)) list.resize(static_cast<size_t>(count) + 1);
        TStaticPhoton32& v = list[static_cast<size_t>(count++)];
        v = TStaticPhoton32{};
        return v;
    }
    TStaticPhoton32& AddDirect(int32_t kind, TVec3 start)
    {
        TStaticPhoton32& v = AddVertex(session.LightVertices.Direct, session.LightVertices.DirectCount);
        v.Kind = kind;
        v.StartPoint = start;
        return v;
    }
    void NoVertices()
    {
        session.LightVertices.DirectCount = 0;
        session.LightVertices.IndirectCount = 0;
    }
};

double Length3(const TLanes& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// A floor of linear colour rho under a window (a portal of area A square
// metres, facing down, h above it) and a sky of one radiance K, Sky and
// Portals on. Each pass shoots the sky's vertex and the window's; the
// floor's point p gathers them along d, of cosine c = d.y:
//  - the sky's vertex, toward where its path started (none below the
//    horizon): rho K c 4/3, through the window or beside it;
//  - the window's, toward its start point s on the window: the chain passes
//    the window and meets the sky, rho K c min(A / m^2, 1), m = |s - p| in
//    metres, the window's share held to 1 (the one portal's).
// The window is 1 m^2 at 0.9 m, so its share is above 1 near the middle and
// below it at the corners: each pass's sample against those values of its own
// vertices.
TEST_F(GrainFreePortals, PortalVerticesLightTheFloorThroughTheirWindow)
{
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f);
    Square(0, 5000, AddMaterial("floor", colour), false, 0.37f, 0.61f);
    TMaterial* window = AddMaterial("window");
    window->IsPortal = true;
    const float half = 0.5f * kInchesPerMetre, height = 0.9f * kInchesPerMetre;
    Square(height, half, window, true, 0, 0, 4, window);
    Build();
    ASSERT_EQ(scene.Lights.PortalCount, 1);
    const double A = std::pow(2.0 * half / kInchesPerMetre, 2.0);
    ASSERT_NEAR(scene.Lights.Items[0].AreaM2, A, 1e-5);
    const TVec3 K = Vec3(0.6f, 0.75f, 0.9f);
    UniformSky(doc, K);
    doc.Settings.IlluminationFlags = IllumSky | IllumPortals;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 0;
    const TLanes rho = LinearOf(colour);
    const TLanes p = {3, 0, 4, 0};
    const TVec3 eye = Vec3(3, 10, 4);
    TPassInputs in = Inputs();
    const TIntegrator integrator = ChooseIntegrator(in.Settings);
    ASSERT_TRUE(integrator.ShootLightPaths);
    constexpr int32_t kPasses = 20000;
    int32_t sky = 0, capped = 0, uncapped = 0;
    TSampleDiffs floor;
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        integrator.ShootLightPaths(in, session.Control, 7100u + static_cast<uint32_t>(pass));
        const TLightVertices& v = *in.LightVertices;
        double light = 0;
        for (int32_t i = 0; i < v.DirectCount; ++i) {
            const TStaticPhoton32& x = v.Direct[static_cast<size_t>(i)];
            const TLanes d = {x.StartPoint.x - p[0], x.StartPoint.y - p[1], x.StartPoint.z - p[2], 0};
            const double len = Length3(d), c = d[1] / len;
            if (x.Kind == hkEscaped) {
                ++sky;
                if (c >= 1e-4) light += c * 4.0 / 3.0;
            } else {
                ASSERT_EQ(x.Kind, hkPortal);
                ASSERT_NEAR(x.StartPoint.y, height, 1e-3);
                const double m = len / kInchesPerMetre, share = A / (m * m);
                (share > 1.0 ? capped : uncapped) += 1;
                light += c * std::min(share, 1.0);
            }
        }
        floor.Add(Sample(eye, Vec3(0, -1, 0)), Times(rho, Lanes(K, light, 0.0), 0.0), true);
    }
    EXPECT_GT(sky, kPasses / 2);
    EXPECT_GT(capped, kPasses / 10) << "too few portal vertices whose share is held";
    EXPECT_GT(uncapped, kPasses / 10) << "too few portal vertices whose share is not held";
    floor.Expect("the floor under a window");
}

// Chains that leave the scene toward a direct vertex, made here at the
// floor's point p under a sky of one radiance K: the sky's vertex and the
// sun's (the Sun channel off: the chain meets the sky) weigh K by c 4/3; a
// portal's vertex on a window its chain passes weighs K by c min(A / m^2,
// 1 / N), m the distance to the window in metres and N the scene's portals;
// a lamp's vertex whose chain escapes (the lamp is not where its vertex
// started) brings nothing.
TEST_F(GrainFreePortals, EscapedChainsAreWeighedByTheirVertexKind)
{
    for (const int32_t portals : {1, 2}) {
        ResetScene();
        Square(0, 5000, AddMaterial("floor"), false, 0.37f, 0.61f);
        TMaterial* window = AddMaterial("window");
        window->IsPortal = true;
        Square(40, 30, window, true, 0, 0, 4, window);
        if (portals == 2) Square(40, 30, window, true, 3000, 0, 5, window);
        Build();
        ASSERT_EQ(scene.Lights.PortalCount, portals);
        const TVec3 K = Vec3(0.6f, 0.75f, 0.9f);
        UniformSky(doc, K);
        doc.Settings.IlluminationFlags = IllumSky | IllumPortals | IllumLights;
        doc.Settings.DirectIllumination = true;
        const TThreadContext at = HitFrom(Vec3(3, 10, 4), Vec3(0, -1, 0));
        const TVec3 p = at.HitPoint;
        const TVec4 T = Vec4(0.5f, 1.0f, 0.25f, 0.75f);
        struct TCase
        {
            const char* what;
            int32_t kind;
            TVec3 start;
            float area; // square metres
            bool lit;
        };
        const TCase cases[] = {
            {"sky", hkEscaped, Vec3(900, 700, -400), 0, true},
            {"sun", hkSun, Vec3(-300, 900, 200), 0, true},
            {"a portal's near the middle, its share large", hkPortal, Vec3(5, 40, 2), 2.0f, true},
            {"a portal's at a corner, its share small", hkPortal, Vec3(-25, 40, 28), 0.3f, true},
            {"a lamp's, its chain escaped", hkEmitter, Vec3(-300, 900, 200), 1.0f, false},
        };
        for (const TCase& c : cases) {
            NoVertices();
            TStaticPhoton32& v = AddDirect(c.kind, c.start);
            v.LightArea = c.area;
            const TVec3 d = Normalize(c.start - p);
            const double cosine = d.y;
            double g = 0;
            if (c.lit && c.kind == hkPortal) {
                const double m = Distance(c.start, p) / kInchesPerMetre;
                g = std::min(c.area / (m * m), 1.0 / portals) * cosine;
            } else if (c.lit) {
                g = cosine * 4.0 / 3.0;
            }
            const TVec4 got = GatherDirectLight(Inputs(), at, T);
            const std::string what = std::string(c.what) + ", " + std::to_string(portals) + " portals";
            EXPECT_NEAR(got.x, T.x * K.x * g, 1e-5) << what;
            EXPECT_NEAR(got.y, T.y * K.y * g, 1e-5) << what;
            EXPECT_NEAR(got.z, T.z * K.z * g, 1e-5) << what;
            EXPECT_EQ(got.w, T.w) << what;
        }
        // the two portal cases: one held to 1 / N, one not
        const double mNear = Distance(Vec3(5, 40, 2), p) / kInchesPerMetre;
        const double mCorner = Distance(Vec3(-25, 40, 28), p) / kInchesPerMetre;
        EXPECT_GT(2.0 / (mNear * mNear), 1.0 / portals);
        EXPECT_LT(0.3 / (mCorner * mCorner), 1.0 / portals);
    }
}

// Indirect vertices as point lights, made here on a wall that faces the
// floor's point p: a sky vertex brings its power times T; a lamp's or a
// portal's falls off with the distance in metres, 1 / m^2 held to at most 1,
// times the root of its cosine toward p; each scaled by e^(-0.1 depth)
// beyond the first bounce. A vertex brings nothing when it faces away from p
// (by its shading normal or by its face's), when its chain leaves the scene
// (nothing stands where it lies) or meets its wall at a cosine below 0.03.
TEST_F(GrainFreePortals, IndirectVerticesLightOnlyWhatTheyFaceSteeply)
{
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f);
    Square(0, 1000, AddMaterial("floor", colour), false, 0.37f, 0.61f);
    TMaterial* wall = AddMaterial("wall");
    const float X = 20, H = 100, Z = 1100;
    AddTriangle(Vec3(X, 0, -Z), Vec3(X, 0, Z), Vec3(X, H, -Z), wall);
    AddTriangle(Vec3(X, 0, Z), Vec3(X, H, Z), Vec3(X, H, -Z), wall);
    Build();
    ASSERT_LT(scene.Triangles[2].Normal.x, -0.99f);
    doc.Settings.IlluminationFlags = IllumSky;
    const TVec3 eye = Vec3(0.5f, 10, 0.3f);
    const TVec3 p = HitFrom(eye, Vec3(0, -1, 0)).HitPoint;
    const TLanes rho = LinearOf(colour);
    const TVec3 power = Vec3(0.5f, 0.25f, 0.125f), toP = Vec3(-1, 0, 0);
    struct TCase
    {
        const char* what;
        int32_t kind;
        TVec3 at;
        TVec3 shade, geom; // zero: toward p
        bool lit;
    };
    const TVec3 inTheOpen = Vec3(X, H + 50, 0.3f), grazing = Vec3(X, 40, 1000);
    const TCase cases[] = {
        {"a sky vertex", hkEscaped, Vec3(X, 30, 5), toP, toP, true},
        {"a lamp's within a metre", hkEmitter, Vec3(X, 10, 0.3f), toP, toP, true},
        {"a portal's beyond a metre", hkPortal, Vec3(X, 60, 0.3f), toP, toP, true},
        {"facing away", hkEscaped, Vec3(X, 30, 5), Vec3(1, 0, 0), Vec3(1, 0, 0), false},
        {"its face facing away", hkEscaped, Vec3(X, 30, 5), toP, Vec3(1, 0, 0), false},
        {"where nothing stands", hkEscaped, inTheOpen, toP, toP, false},
        {"met at a grazing cosine", hkEscaped, grazing, Vec3(0, 0, 0), Vec3(0, 0, 0), false},
    };
    // each vertex on the wall's triangle where it lies (the one beside it
    // for the vertex in the open)
    std::vector<TStaticPhoton32> vertices;
    std::vector<double> weights;
    for (const TCase& c : cases) {
        const TVec3 d = Normalize(c.at - p);
        const bool toward = LengthSq(c.shade) == 0.0f;
        TStaticPhoton32 v{};
        v.Kind = c.kind;
        v.Position = c.at;
        v.ShadeNormal = toward ? NegXYZ(d) : c.shade;
        v.GeomNormal = toward ? NegXYZ(d) : c.geom;
        v.Power = power;
        v.HitTriangle = TriangleToward(p, c.at.y > H ? Vec3(X, 30, 0.3f) : c.at);
        vertices.push_back(v);
        double g = 0;
        if (c.lit) {
            g = 1.0;
            if (c.kind != hkEscaped) {
                const double m = Distance(c.at, p) / kInchesPerMetre;
                g = std::min(1.0, 1.0 / (m * m)) * std::sqrt(-Dot(d, v.ShadeNormal));
            }
        }
        weights.push_back(g);
    }
    ASSERT_LT(Normalize(grazing - p).x, 0.03f);
    ASSERT_GT(1.0 / std::pow(Distance(cases[1].at, p) / kInchesPerMetre, 2.0), 1.0);
    ASSERT_LT(1.0 / std::pow(Distance(cases[2].at, p) / kInchesPerMetre, 2.0), 1.0);
    TLightVertices& lights = session.LightVertices;
    for (const int32_t depth : {1, 5}) {
        doc.Settings.MaxPathDepth = depth;
        const double scale = depth > 1 ? std::exp(-0.1 * depth) : 1.0;
        double sum = 0;
        for (size_t i = 0; i < vertices.size(); ++i) {
            lights.Indirect = {vertices[i]};
            lights.IndirectCount = 1;
            const double g = weights[i] * scale;
            sum += g;
            const TVec4 got = Sample(eye, Vec3(0, -1, 0));
            const std::string what = std::string(cases[i].what) + ", depth " + std::to_string(depth);
            EXPECT_NEAR(got.x, rho[0] * power.x * g, 1e-6) << what;
            EXPECT_NEAR(got.y, rho[1] * power.y * g, 1e-6) << what;
            EXPECT_NEAR(got.z, rho[2] * power.z * g, 1e-6) << what;
            EXPECT_EQ(got.w, 0.0f) << what;
        }
        lights.Indirect = vertices;
        lights.IndirectCount = static_cast<int32_t>(vertices.size());
        const TVec4 got = Sample(eye, Vec3(0, -1, 0));
        EXPECT_NEAR(got.x, rho[0] * power.x * sum, 1e-6) << "every vertex, depth " << depth;
        EXPECT_NEAR(got.z, rho[2] * power.z * sum, 1e-6) << "every vertex, depth " << depth;
    }
}

// Indirect vertices on placed copies: a template of one sheet (two-sided,
// of linear colour rho), placed as two identical objects 40 apart, one above
// the other, and in its own placement far aside. The kernel shows each
// copy through the template's same triangles, told apart by the copy. A sky
// vertex of power P on the upper copy's underside, straight above the
// lower copy's point p, lights p by rho P (at the first bounce): it stands
// on the same triangle as p but in another copy, so p is not its own
// triangle. The same vertex on the lower copy itself, under p, stands on
// p's own triangle there and brings nothing.
TEST_F(GrainFreePortals, AVertexOnOneCopyLightsTheSameTriangleOfAnother)
{
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f);
    TMaterial* sheet = AddMaterial("sheet", colour);
    const int32_t first = scene.Triangles.Count();
    Square(0, 50, sheet, false, 0, 0, 0, sheet);
    TemplateMembers(first, 7);
    scene.Instances.Templates = {TemplateAt(7, Vec3(1000, 0, 0), Vec3(50, 0, 50))};
    scene.Instances.Objects = {ObjectAt(0, Vec3(0, 0, 0)), ObjectAt(0, Vec3(0, 40, 0))};
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.MaxPathDepth = 1;
    NoVertices();
    const TVec3 eye = Vec3(0.5f, 10, 0.3f), down = Vec3(0, -1, 0);
    const TThreadContext at = HitFrom(eye, down);
    ASSERT_NEAR(at.HitPoint.y, 0.0f, 1e-4f);
    TThreadContext above = Start(at.HitPoint + Vec3(0, 1e-3f, 0), Vec3(0, 1, 0));
    ASSERT_TRUE(TraceRay(Inputs(), above, false));
    ASSERT_NEAR(above.HitPoint.y, 40.0f, 1e-3f);
    ASSERT_EQ(above.HitTriangle, at.HitTriangle); // one template triangle, two copies
    ASSERT_NE(above.HitInstance, at.HitInstance);

    const TLanes rho = LinearOf(colour);
    const TVec3 power = Vec3(0.5f, 0.25f, 0.125f);
    struct TCase
    {
        const char* what;
        const TThreadContext& on;
        bool lit;
    };
    const TCase cases[] = {{"on the copy above", above, true}, {"on the point's own copy", at, false}};
    for (const TCase& c : cases) {
        TStaticPhoton32 v{};
        v.Kind = hkEscaped;
        v.Position = Vec3(at.HitPoint.x, c.on.HitPoint.y, at.HitPoint.z);
        v.ShadeNormal = v.GeomNormal = Vec3(0, -1, 0);
        v.Power = power;
        v.HitTriangle = c.on.HitTriangle;
        v.HitInstance = c.on.HitInstance;
        session.LightVertices.Indirect = {v};
        session.LightVertices.IndirectCount = 1;
        const TVec4 got = Sample(eye, down);
        const double g = c.lit ? 1.0 : 0.0;
        EXPECT_NEAR(got.x, rho[0] * power.x * g, 1e-6) << c.what;
        EXPECT_NEAR(got.y, rho[1] * power.y * g, 1e-6) << c.what;
        EXPECT_NEAR(got.z, rho[2] * power.z * g, 1e-6) << c.what;
    }
}

// The environment's ground seen from above: a ray that leaves the scene
// downward meets it, of the environment's radiance L (a constant picture),
// and is shadowed toward each of the pass's sky vertices: where the way from
// the ground's point q toward the vertex's start meets the scene at the
// distance t, by min(t, D) / D, D the scene's diagonal; every lane, the
// coverage too; a lamp's vertex shadows nothing. A wall 200 wide and 100
// high stands in the plane x = 0, a small lamp 50 behind it; one point of
// the ground lies 60 in front of it, the other 300, farther than the
// diagonal (229), where every shadow is held to 1.
TEST_F(GrainFreePortals, TheEnvironmentsGroundIsShadowedTowardTheSkysVertices)
{
    Quad(Vec3(0, 0, -100), Vec3(0, 0, 100), Vec3(0, 100, 100), Vec3(0, 100, -100), Vec3(-1, 0, 0),
         AddMaterial("wall"));
    // a small lamp behind the wall, facing it: its vertex shadows nothing
    TMaterial* lamp = AddMaterial("lamp");
    lamp->Emitting = true;
    AddTriangle(Vec3(50, 50, -1), Vec3(50, 50, 1), Vec3(50, 51, 0), lamp, 7);
    Build();
    ASSERT_LT(scene.Triangles[scene.Triangles.Count() - 1].Normal.x, -0.99f);
    const double D = std::sqrt(50.0 * 50.0 + 100.0 * 100.0 + 200.0 * 200.0);
    ASSERT_NEAR(doc.Settings.SceneBounds.Diagonal, D, 1e-3);
    doc.Settings.IlluminationFlags = IllumEnv | IllumLights;
    doc.Settings.MaxPathDepth = 0;
    TPassInputs in = Inputs();
    const TIntegrator integrator = ChooseIntegrator(in.Settings);
    ASSERT_TRUE(integrator.ShootLightPaths);
    // the ray from q along d meets the wall at t, or not (0)
    auto meetsWall = [](const TLanes& q, const TLanes& d) {
        if (!(d[0] > 0)) return 0.0;
        const double t = -q[0] / d[0], y = q[1] + t * d[1], z = q[2] + t * d[2];
        return y > 0 && y < 100 && z > -100 && z < 100 ? t : 0.0;
    };
    const double far = 300;
    const TLanes grounds[2] = {{-60, 0, 0, 0}, {-far, 0, 0, 0}};
    constexpr int32_t kPasses = 20000;
    int32_t shadowed = 0, held = 0, lamps = 0;
    TSampleDiffs ground;
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        integrator.ShootLightPaths(in, session.Control, 9300u + static_cast<uint32_t>(pass));
        const TLightVertices& v = *in.LightVertices;
        for (const TLanes& q : grounds) {
            double f = 1;
            for (int32_t i = 0; i < v.DirectCount; ++i) {
                const TStaticPhoton32& x = v.Direct[static_cast<size_t>(i)];
                if (x.Kind == hkEmitter) {
                    ++lamps;
                    continue;
                }
                ASSERT_EQ(x.Kind, hkEscaped);
                TLanes d = {x.StartPoint.x - q[0], x.StartPoint.y - q[1], x.StartPoint.z - q[2], 0};
                const double len = Length3(d);
                for (size_t k = 0; k < 3; ++k)
                    d[k] /= len;
                if (!(d[1] >= 1e-4)) continue;
                const double t = meetsWall(q, d);
                if (t > 0) {
                    (t > D ? held : shadowed) += 1;
                    f *= std::min(t, D) / D;
                }
            }
            const TLanes want = {L()[0] * f, L()[1] * f, L()[2] * f, f};
            ground.Add(Sample(Vec3(static_cast<float>(q[0]), 50, 0), Vec3(0, -1, 0)), want, true);
        }
    }
    EXPECT_GT(shadowed, kPasses / 50) << "too few vertices shadow the near point";
    EXPECT_GT(held, kPasses / 200) << "too few shadows of the far point held to 1";
    EXPECT_GT(lamps, kPasses / 2);
    ground.Expect("the environment's ground");
}

// A lamp that shines on both sides, of colour c and power 35 (full power:
// its fall-off held at 35), 1 m over the floor's point p, its front facing
// down. A vertex of a path that left its front, made here at s on the lamp,
// lights p by c (35 / 35) min(1 / m^2, 35) cos cos', m = |s - p| in metres,
// both cosines those of the way from p to s (the lamp is level); a vertex
// of a path that left its back brings p nothing: the chain meets the lamp's
// front; nor does one whose chain ends on another lamp in its way.
TEST_F(GrainFreePortals, ALampsVertexLightsOnlyTheSideItsPathLeft)
{
    const TVec3 colour = Vec3(0.9f, 0.7f, 0.5f);
    const TVec3 s = Vec3(10, kInchesPerMetre, 5);
    const TLanes c = LinearOf(colour);
    const TVec4 T = Vec4(1, 1, 1, 1);
    for (const bool blocked : {false, true}) {
        ResetScene();
        Square(0, 1000, AddMaterial("floor"), false, 0.37f, 0.61f);
        TMaterial* lamp = AddMaterial("lamp", colour);
        lamp->Emitting = true;
        lamp->EmittingFace = 2;
        lamp->LowPower = false;
        lamp->EmitterPower = 35.0f;
        Square(kInchesPerMetre, 30, lamp, true, 0, 0, 7, lamp);
        const TVec3 p = Vec3(0.2f, 0, 0.1f), mid = Vec3(5.1f, kInchesPerMetre / 2, 2.55f);
        if (blocked) Square(mid.y, 2, lamp, true, mid.x, mid.z, 8, lamp);
        Build();
        doc.Settings.IlluminationFlags = IllumLights;
        doc.Settings.DirectIllumination = true;
        const TThreadContext at = HitFrom(Vec3(p.x, 10, p.z), Vec3(0, -1, 0));
        ASSERT_LT(Distance(at.HitPoint, p), 1e-4f);
        const TVec3 d = Normalize(s - p);
        const double m = Distance(s, p) / kInchesPerMetre, g = std::min(1.0 / (m * m), 35.0) * d.y * d.y;
        TTriangle* const onLamp = TriangleToward(s - Vec3(0, 0.5f, 0), s);
        for (const bool front : {true, false}) {
            NoVertices();
            TStaticPhoton32& v = AddDirect(hkEmitter, s);
            v.StartPoint.w = 1.0f; // the whole hemisphere
            v.HitTriangle = onLamp;
            v.GeomNormal = v.ShadeNormal = front ? Vec3(0, -1, 0) : Vec3(0, 1, 0);
            const TVec4 got = GatherDirectLight(Inputs(), at, T);
            const double k = front && !blocked ? g : 0.0;
            const std::string what =
                std::string(front ? "front" : "back") + (blocked ? ", behind another lamp" : "");
            EXPECT_NEAR(got.x, c[0] * k, 1e-5) << what;
            EXPECT_NEAR(got.y, c[1] * k, 1e-5) << what;
            EXPECT_NEAR(got.z, c[2] * k, 1e-5) << what;
        }
    }
}

// A lamp on a wall (full power 35, white, facing -x) and the floor's point
// p a tenth of an inch in front of it. A vertex at s on the lamp lights p by
// min(1 / m^2, 35) cos cos', m = |s - p| in metres, cos = d.x the cosine the
// chain meets the lamp at and cos' = d.y the floor's, d the way from p to s;
// a chain that meets the lamp at a cosine below 1e-4 brings nothing at all.
TEST_F(GrainFreePortals, ALampMetAtAGrazingCosineBringsNothing)
{
    Square(0, 5000, AddMaterial("floor"), false, 0.37f, 0.61f);
    TMaterial* lamp = AddMaterial("lamp");
    lamp->Emitting = true;
    lamp->LowPower = false;
    lamp->EmitterPower = 35.0f;
    Quad(Vec3(20, 0, -3000), Vec3(20, 0, 3000), Vec3(20, 200, 3000), Vec3(20, 200, -3000), Vec3(-1, 0, 0),
         lamp);
    Build();
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;
    const TThreadContext at = HitFrom(Vec3(19.9f, 10, 0), Vec3(0, -1, 0));
    const TVec3 p = at.HitPoint;
    for (const TVec3 s : {Vec3(20, 30, 5), Vec3(20, 100, 2000)}) {
        NoVertices();
        TStaticPhoton32& v = AddDirect(hkEmitter, s);
        v.StartPoint.w = 1.0f;
        v.HitTriangle = TriangleToward(s - Vec3(0.5f, 0, 0), s);
        v.GeomNormal = v.ShadeNormal = Vec3(-1, 0, 0);
        const TVec3 d = Normalize(s - p);
        const double m = Distance(s, p) / kInchesPerMetre;
        const TVec4 got = GatherDirectLight(Inputs(), at, Vec4(1, 1, 1, 1));
        if (d.x < 1e-4f) {
            EXPECT_EQ(got.x, 0.0f) << "met at the cosine " << d.x;
        } else {
            EXPECT_NEAR(got.x, std::min(1.0 / (m * m), 35.0) * d.x * d.y, 1e-6)
                << "met at the cosine " << d.x;
        }
    }
}

} // namespace
} // namespace cx::testing
