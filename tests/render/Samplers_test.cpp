// The engine's samplers against the densities they are meant to have: the
// point on a light triangle and the pick of one, the cosine-weighted (and
// narrowed) directions, the direction of sky and environment light paths,
// and where and in which direction emitter light paths start. Fixed seeds;
// the levels are those of tests/common/Statistics.h.
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "control/Document.h"
#include "render/DirectLight.h"
#include "render/LightPaths.h"
#include "tests/common/Statistics.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {
namespace {

using Samples2D = std::vector<std::pair<double, double>>;
constexpr double kAlpha = 0.01;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The turn [0, 1) of a direction about the normal n, in the frame the
// samplers build on (BasisAbout).
double TurnAbout(const TVec3& d, const TVec3& n)
{
    TVec3 u, v;
    BasisAbout(n, u, v);
    const double t = std::atan2(static_cast<double>(Dot(d, v)), static_cast<double>(Dot(d, u))) / kTwoPi;
    return t < 0 ? t + 1.0 : t;
}

class SamplerTest : public TinyScene
{
};

// A point on a long, slanted triangle, written as p0 + a e1 + b e2: (a, b)
// must be uniform on the half square a + b <= 1 (density 2).
TEST_F(SamplerTest, PointOnTriangleIsUniform)
{
    TMaterial* m = AddMaterial("lamp");
    const TVec3 p0 = Vec3(1, 2, 3), p1 = Vec3(9, 2.5f, 3.5f), p2 = Vec3(2, 6, -1);
    const int32_t t = AddTriangle(p0, p1, p2, m);
    const TVec3 e1 = p1 - p0, e2 = p2 - p0;
    // the dual basis of (e1, e2) in their plane
    const double g11 = Dot(e1, e1), g12 = Dot(e1, e2), g22 = Dot(e2, e2), det = g11 * g22 - g12 * g12;
    TThreadContext ctx = Start(Vec3(0, 0, 0), Vec3(0, 1, 0));
    Samples2D samples;
    for (int i = 0; i < 100000; ++i) {
        const TVec3 q = SamplePointOnTriangle(scene, ctx, scene.Triangles[t]) - p0;
        const double d1 = Dot(q, e1), d2 = Dot(q, e2);
        samples.emplace_back((g22 * d1 - g12 * d2) / det, (g11 * d2 - g12 * d1) / det);
    }
    const auto r = stats::ChiSquare2D(
        samples, [](double a, double b) { return a + b <= 1.0 ? 2.0 : 0.0; }, {}, 10, 10, kAlpha, 1, 64);
    EXPECT_TRUE(r) << r.detail;
}

// Every light triangle of a group is picked equally often; with fewer
// triangles listed than counted, the missing ones fall to the last listed.
TEST_F(SamplerTest, LightTrianglePickIsUniform)
{
    std::vector<TTriangle> store(7);
    TLight group;
    for (TTriangle& t : store)
        group.LightTriangles.push_back(&t);
    TThreadContext ctx = Start(Vec3(0, 0, 0), Vec3(0, 1, 0));
    const struct
    {
        int32_t count;
        std::vector<double> p;
    } cases[] = {
        {7, std::vector<double>(7, 1.0 / 7)},
        {9, {1.0 / 9, 1.0 / 9, 1.0 / 9, 1.0 / 9, 1.0 / 9, 1.0 / 9, 3.0 / 9}},
    };
    for (const auto& c : cases) {
        group.TriangleCount = c.count;
        std::vector<uint64_t> counts(store.size(), 0);
        for (int i = 0; i < 70000; ++i)
            ++counts[static_cast<size_t>(PickLightTriangle(ctx, group) - store.data())];
        const auto r = stats::ChiSquareDiscrete(counts, c.p, kAlpha, 2);
        EXPECT_TRUE(r) << "count " << c.count << ": " << r.detail;
    }
}

// RandomCosineDirection with spread k: cos^2 of the angle to the normal is
// uniform on [1 - k, 1], the turn about it uniform; over (cos, turn) the
// density is 2 cos / k above cos = sqrt(1 - k).
TEST_F(SamplerTest, CosineDirectionsFollowTheirDensity)
{
    const TVec3 n = Normalize(Vec3(0.3f, -0.5f, 0.8f));
    TThreadContext ctx = Start(Vec3(0, 0, 0), Vec3(0, 1, 0));
    const double spreads[] = {1.0, 0.5, 0.05};
    constexpr int kChecks = 2 * 3;
    for (const double k : spreads) {
        Samples2D samples;
        std::vector<double> cos2;
        for (int i = 0; i < 100000; ++i) {
            TVec3 d;
            RandomCosineDirection(d, n, static_cast<float>(k), ctx);
            const double c = Dot(d, n);
            samples.emplace_back(c, TurnAbout(d, n));
            cos2.push_back(c * c);
        }
        const double lowest = std::sqrt(1.0 - k);
        const auto chi = stats::ChiSquare2D(
            samples, [&](double c, double) { return c >= lowest ? 2.0 * c / k : 0.0; },
            {lowest, 1.0, 0.0, 1.0}, 12, 12, kAlpha, kChecks);
        EXPECT_TRUE(chi) << "spread " << k << ": " << chi.detail;
        const auto ks = stats::KolmogorovSmirnov(
            cos2, [&](double x) { return std::clamp((x - (1.0 - k)) / k, 0.0, 1.0); }, kAlpha, kChecks);
        EXPECT_TRUE(ks) << "spread " << k << ": " << ks.detail;
    }
}

// The direction of sky and environment light paths: a point of the cube
// [-1, 1]^3 normalised. Over (y, turn about y) its density is 2 pi times
// the solid-angle density 1 / (24 max(|x|, |y|, |z|)^3).
TEST_F(SamplerTest, SkyPathDirectionsFollowTheCubeDensity)
{
    TThreadContext ctx = Start(Vec3(0, 0, 0), Vec3(0, 1, 0));
    Samples2D samples;
    for (int i = 0; i < 200000; ++i) {
        const TVec3 d = RandomCubeDirection(ctx);
        double t = std::atan2(static_cast<double>(d.z), static_cast<double>(d.x)) / kTwoPi;
        samples.emplace_back(d.y, t < 0 ? t + 1.0 : t);
    }
    const auto density = [](double y, double t) {
        const double s = std::sqrt(std::max(0.0, 1.0 - y * y));
        const double m = std::max(
            {std::fabs(s * std::cos(kTwoPi * t)), std::fabs(y), std::fabs(s * std::sin(kTwoPi * t))});
        return kTwoPi / (24.0 * m * m * m);
    };
    const auto r = stats::ChiSquare2D(samples, density, {-1.0, 1.0, 0.0, 1.0}, 16, 16, kAlpha, 1, 32);
    EXPECT_TRUE(r) << r.detail;
}

// Emitter light paths start uniformly on the lamp and leave it
// cosine-weighted about its normal (beam kind None, cone factor 1); the
// same lamp as two equal triangles, so a uniform pick is uniform in area.
TEST_F(SamplerTest, EmitterLightPathsStartUniformlyAndLeaveCosineWeighted)
{
    TMaterial* floor = AddMaterial("floor", Vec3(0.5f, 0.5f, 0.5f));
    Square(0, 1.0e5f, floor, false, 0.37f, 0.61f);
    TMaterial* lamp = AddMaterial("lamp");
    lamp->Emitting = true;
    lamp->EmitterBeamKind = 3;
    lamp->EmittingFace = 0;
    Square(10.0f, 0.5f, lamp, true, 0.1f, 0.2f, 7);
    Build();
    ASSERT_EQ(scene.Lights.LightCount, 1);
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.MaxPathDepth = 0;
    session.LightVertices.Clear();
    TThreadContext ctx = Start(Vec3(0, 0, 0), Vec3(0, 1, 0));
    TPassInputs in = TakePassInputs(doc, scene, session);
    for (int i = 0; i < 40000; ++i)
        ShootLightPaths(in, ctx);
    ASSERT_GT(session.LightVertices.DirectCount, 39000);
    Samples2D where, leaving;
    std::vector<double> cos2;
    const TVec3 down = Vec3(0, -1, 0);
    for (int32_t i = 0; i < session.LightVertices.DirectCount; ++i) {
        const TStaticPhoton32& v = session.LightVertices.Direct[static_cast<size_t>(i)];
        where.emplace_back(v.Position.x, v.Position.z);
        const double c = Dot(v.StartDirection, down);
        leaving.emplace_back(c, TurnAbout(v.StartDirection, down));
        cos2.push_back(c * c);
    }
    constexpr int kChecks = 3;
    const auto area = stats::ChiSquare2D(
        where, [](double, double) { return 1.0; }, {-0.4, 0.6, -0.3, 0.7}, 10, 10, kAlpha, kChecks);
    EXPECT_TRUE(area) << area.detail;
    const auto cosine = stats::ChiSquare2D(
        leaving, [](double c, double) { return 2.0 * c; }, {}, 12, 12, kAlpha, kChecks);
    EXPECT_TRUE(cosine) << cosine.detail;
    const auto ks = stats::KolmogorovSmirnov(
        cos2, [](double x) { return std::clamp(x, 0.0, 1.0); }, kAlpha, kChecks);
    EXPECT_TRUE(ks) << ks.detail;
}

// The helper itself: a wrong density must fail (a sampler of the right one
// checked against a slightly tilted one), a shifted mean must fail.
TEST(StatisticsHelper, RejectsWhatIsWrong)
{
    TThreadRandom random(7);
    Samples2D samples;
    std::vector<double> xs;
    for (int i = 0; i < 100000; ++i) {
        const double x = random.NextFloat(), y = random.NextFloat();
        samples.emplace_back(x, y);
        xs.push_back(x);
    }
    EXPECT_TRUE(stats::ChiSquare2D(
        samples, [](double, double) { return 1.0; }, {}, 10, 10, kAlpha, 1));
    EXPECT_FALSE(stats::ChiSquare2D(
        samples, [](double x, double) { return 0.95 + 0.1 * x; }, {}, 10, 10, kAlpha, 1));
    EXPECT_TRUE(stats::KolmogorovSmirnov(
        xs, [](double x) { return x; }, kAlpha, 1));
    EXPECT_FALSE(stats::KolmogorovSmirnov(
        xs, [](double x) { return x * (0.95 + 0.05 * x); }, kAlpha, 1));
    EXPECT_TRUE(stats::MeanZTest(xs, 0.5, kAlpha, 1));
    EXPECT_FALSE(stats::MeanZTest(xs, 0.505, kAlpha, 1));
    // the p-values themselves at known points
    EXPECT_NEAR(stats::ChiSquarePValue(3.841459, 1), 0.05, 1e-6);
    EXPECT_NEAR(stats::ChiSquarePValue(124.3421, 100), 0.05, 1e-5);
    EXPECT_NEAR(stats::KolmogorovTail(1.358099), 0.05, 1e-5);
    EXPECT_NEAR(stats::CorrectedLevel(0.01, 10), 0.0010045, 1e-6);
}

} // namespace
} // namespace cx::testing
