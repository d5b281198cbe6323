// The one choice among a surface's lobes, as each integrator makes it: how
// often each lobe is taken (counts against their probabilities), where the
// rays go (reflection, refraction by Snell's law, the glossy spread), how the
// grain-free camera sample splits within its budget, and where the chain ends
// as a diffuse surface. Fixed seeds; the levels of tests/common/Statistics.h.
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "render/Scatter.h"
#include "render/TraceMath.h"
#include "tests/common/Statistics.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {
namespace {

constexpr double kScatterAlpha = 0.01;
constexpr int kDraws = 60000;

class ScatterTest : public TinyScene
{
  protected:
    void SetUp() override
    {
        TinyScene::SetUp();
        m = AddMaterial("surface");
        Square(0, 10, m);
    }

    // A ray at `degrees` from the normal meeting the floor's front at the
    // origin, as a camera ray of a pixel sees it.
    TThreadContext Hit(float degrees)
    {
        const float a = degrees * std::numbers::pi_v<float> / 180.0f;
        TThreadContext ctx = Start(Vec3(0, 1, 0), Vec3(std::sin(a), -std::cos(a), 0));
        ctx.HitTriangle = &scene.Triangles[0];
        ctx.HitPoint = Vec3(0, 0, 0);
        ctx.ShadeNormal = Vec3(0, 1, 0);
        ctx.GeomNormal = Vec3(0, 1, 0);
        ctx.HitCos = std::fabs(Dot(ctx.RayDir, ctx.ShadeNormal));
        return ctx;
    }

    // The rules of an integrator with the limits of a pass.
    TScatterRules Rules(TScatterMode mode)
    {
        TScatterRules r;
        r.Mode = mode;
        r.Limits = TBounceLimits{3, 25, 100};
        return r;
    }

    // What the surface finally does with a ray (the grain-free gathers on
    // the way are skipped); the chain draws its one number per hit.
    TScatter Final(TScatterRules rules, TThreadContext& ctx)
    {
        if (rules.Mode == TScatterMode::Chain) rules.Number = random->NextFloat();
        TSurfaceScatter surface(rules, ctx, *m, &branch);
        TScatter s = surface.Next();
        while (s.Way == TScatterWay::Gather)
            s = surface.Next();
        return s;
    }

    TMaterial* m = nullptr;
    TScatterBranch branch;
};

// A surface with a mirror, a translucent see-through part and a diffuse
// rest. The path tracer draws once per choice; the chain's one number
// couples them, so a lobe takes the number's range the lobes before it left;
// the grain-free integrator (off its camera sample) and the ambient rays
// draw like the path tracer but have no translucency.
TEST_F(ScatterTest, EachIntegratorTakesTheLobesWithTheirProbabilities)
{
    m->Reflection = 0.3f;
    m->Transparency = 0.5f;
    m->Glossiness = 0.4f;
    using W = TScatterWay;
    using L = TLobe;
    struct TOutcome
    {
        L lobe;
        W way;
        bool translucent;
        double p;
    };
    const struct
    {
        TScatterMode mode;
        std::vector<TOutcome> outcomes;
    } cases[] = {
        {TScatterMode::PathTracer,
         {{L::Mirror, W::Follow, false, 0.3},
          {L::Transmission, W::Follow, false, 0.7 * 0.5 * 0.6},
          {L::Transmission, W::Diffuse, true, 0.7 * 0.5 * 0.4},
          {L::Diffuse, W::Diffuse, false, 0.35}}},
        {TScatterMode::Chain,
         {{L::Mirror, W::Follow, false, 0.3},
          {L::Transmission, W::Follow, false, 0.2},
          {L::Diffuse, W::Diffuse, false, 0.5}}},
        {TScatterMode::GrainFree,
         {{L::Mirror, W::Follow, false, 0.3},
          {L::Transmission, W::Follow, false, 0.35},
          {L::Diffuse, W::Diffuse, false, 0.35}}},
        {TScatterMode::Occlusion,
         {{L::Mirror, W::Follow, false, 0.3},
          {L::Transmission, W::Follow, false, 0.35},
          {L::Diffuse, W::Diffuse, false, 0.35}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        std::vector<uint64_t> counts(c.outcomes.size(), 0);
        std::vector<double> p;
        for (const TOutcome& o : c.outcomes)
            p.push_back(o.p);
        for (int i = 0; i < kDraws; ++i) {
            TThreadContext ctx = Hit(30);
            const TScatter s = Final(Rules(c.mode), ctx);
            size_t k = 0;
            while (k < c.outcomes.size() && !(c.outcomes[k].lobe == s.Lobe && c.outcomes[k].way == s.Way &&
                                              c.outcomes[k].translucent == s.Translucent))
                ++k;
            ASSERT_LT(k, c.outcomes.size()) << "an unexpected outcome";
            ++counts[k];
        }
        const auto r = stats::ChiSquareDiscrete(counts, p, kScatterAlpha, 4);
        EXPECT_TRUE(r) << r.detail;
    }
}

// Glass at 60 degrees: the path tracer and the chain reflect with the
// Fresnel reflectance R, the grain-free integrator (when it may not split)
// with its split's weight sqrt(R); a refracted ray bends by Snell's law into
// the glass's index, a reflected one mirrors about the normal.
TEST_F(ScatterTest, GlassReflectsByFresnelAndRefractsBySnell)
{
    m->Transparency = 1.0f;
    m->Refraction = 1.5f;
    const TThreadContext probe = Hit(60);
    const float c = probe.HitCos;
    const float eta = trace::kAirIndex / 1.5f;
    const float cT = static_cast<float>(std::sqrt(1.0 - (1.0 - double(c) * c) * eta * eta));
    const double R = trace::FresnelAverage(trace::kAirIndex, 1.5f, c, cT);
    ASSERT_GT(R, 0.05);
    ASSERT_LT(R, 0.2);
    const TVec3 mirrored = Reflect(probe.RayDir, probe.ShadeNormal, c);
    const double sinIn = std::sqrt(1.0 - double(c) * c);
    const struct
    {
        TScatterMode mode;
        double reflect;
    } cases[] = {
        {TScatterMode::PathTracer, R}, {TScatterMode::Chain, R}, {TScatterMode::GrainFree, std::sqrt(R)}};
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.mode));
        std::vector<uint64_t> counts(2, 0);
        for (int i = 0; i < kDraws; ++i) {
            TThreadContext ctx = Hit(60);
            const TScatter s = Final(Rules(k.mode), ctx);
            ASSERT_EQ(s.Lobe, TLobe::Glass);
            ASSERT_EQ(s.Way, TScatterWay::Follow);
            EXPECT_EQ(ctx.RayOrigin, ctx.HitPoint);
            if (ctx.RayDir.y > 0) {
                ++counts[0];
                EXPECT_EQ(ctx.RayDir, mirrored);
                EXPECT_EQ(ctx.MediumIOR, trace::kAirIndex);
            } else {
                ++counts[1];
                const double sinOut = std::sqrt(1.0 - double(ctx.RayDir.y) * ctx.RayDir.y);
                EXPECT_NEAR(sinOut, sinIn * eta, 1e-5);
                EXPECT_GT(ctx.RayDir.x, 0.0f) << "on through the surface";
                EXPECT_EQ(ctx.MediumIOR, 1.5f);
            }
        }
        const auto r = stats::ChiSquareDiscrete(counts, {k.reflect, 1.0 - k.reflect}, kScatterAlpha, 3);
        EXPECT_TRUE(r) << r.detail;
    }
}

// What passes a glossy see-through surface is spread about the ray: with
// spread k, 1 - cos^2 of the angle to the ray is uniform on [0, k] and the
// turn about it uniform (the chain and the grain-free integrator). The path
// tracer instead turns a translucent surface round half of the time.
TEST_F(ScatterTest, TransmissionIsSpreadByTheGlossiness)
{
    m->Transparency = 1.0f;
    m->Glossiness = 0.35f;
    for (TScatterMode mode : {TScatterMode::Chain, TScatterMode::GrainFree}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::vector<std::pair<double, double>> samples;
        for (int i = 0; i < kDraws; ++i) {
            TThreadContext ctx = Hit(40);
            const TVec3 in = ctx.RayDir;
            const TScatter s = Final(Rules(mode), ctx);
            ASSERT_EQ(s.Lobe, TLobe::Transmission);
            ASSERT_EQ(s.Way, TScatterWay::Follow);
            const double cosine = Dot(ctx.RayDir, in);
            TVec3 u, v;
            BasisAbout(in, u, v);
            double turn =
                std::atan2(double(Dot(ctx.RayDir, v)), double(Dot(ctx.RayDir, u))) / (2 * std::numbers::pi);
            if (turn < 0) turn += 1;
            samples.emplace_back((1.0 - cosine * cosine) / m->Glossiness, turn);
            // it goes on beyond the surface
            EXPECT_LT(Dot(ctx.RayOrigin - ctx.HitPoint, ctx.RayDir), 0.02f);
            EXPECT_GT(Dot(ctx.RayOrigin - ctx.HitPoint, ctx.RayDir), 0.0f);
        }
        const auto r = stats::ChiSquare2D(
            samples, [](double, double) { return 1.0; }, {}, 8, 8, kScatterAlpha, 3);
        EXPECT_TRUE(r) << r.detail;
    }

    std::vector<uint64_t> sides(2, 0);
    for (int i = 0; i < kDraws / 4; ++i) {
        TThreadContext ctx = Hit(40);
        const TScatter s = Final(Rules(TScatterMode::PathTracer), ctx);
        if (s.Way == TScatterWay::Follow) continue; // straight through
        ASSERT_TRUE(s.Translucent);
        ++sides[ctx.ShadeNormal.y < 0 ? 1 : 0];
        EXPECT_EQ(ctx.ShadeNormal, ctx.GeomNormal);
    }
    const auto r = stats::ChiSquareDiscrete(sides, {0.5, 0.5}, kScatterAlpha, 3);
    EXPECT_TRUE(r) << r.detail;
}

// The grain-free camera sample splits the coat and the mirror off while it
// has splits left (the share goes the branch's way, the rest stays), and
// draws once they are spent; a pane splits a ray only once.
TEST_F(ScatterTest, GrainFreeSplitsWithinItsBudget)
{
    m->Shininess = 0.6f;
    m->Reflection = 0.45f;
    TScatterRules rules = Rules(TScatterMode::GrainFree);
    rules.CameraSample = true;
    int32_t splits = 2;
    rules.SplitsLeft = &splits;
    TThreadContext ctx = Hit(0);
    const TVec3 in = ctx.RayDir;
    TSurfaceScatter surface(rules, ctx, *m, &branch);
    const TScatter coat = surface.Next();
    ASSERT_EQ(coat.Lobe, TLobe::Coat);
    ASSERT_EQ(coat.Way, TScatterWay::Split);
    EXPECT_FLOAT_EQ(coat.Weight, trace::FresnelAverage(trace::kAirIndex, trace::CoatIndex(0.6f), 1.0f, 1.0f));
    EXPECT_FLOAT_EQ(coat.Rest, 1.0f - coat.Weight);
    EXPECT_EQ(surface.Branch().RayDir, Vec3(0, 1, 0));
    EXPECT_EQ(surface.Branch().CoatDepth, 1);
    EXPECT_EQ(surface.Branch().MirrorDepth, 25) << "the coat's reflection meets no further mirror";
    EXPECT_EQ(ctx.RayDir, in) << "the rest stays at the surface";
    const TScatter mirror = surface.Next();
    ASSERT_EQ(mirror.Lobe, TLobe::Mirror);
    ASSERT_EQ(mirror.Way, TScatterWay::Split);
    EXPECT_EQ(mirror.Weight, 0.45f);
    EXPECT_EQ(surface.Branch().MirrorDepth, 1);
    EXPECT_EQ(surface.Branch().CoatDepth, 3) << "a coated mirror's reflection takes no coat";
    EXPECT_EQ(splits, 0);
    EXPECT_EQ(surface.Next().Way, TScatterWay::Diffuse);

    // spent: the next surface draws
    std::vector<uint64_t> counts(3, 0);
    for (int i = 0; i < kDraws / 2; ++i) {
        TThreadContext again = Hit(0);
        TSurfaceScatter anew(rules, again, *m, &branch);
        const TScatter s = anew.Next();
        ASSERT_NE(s.Way, TScatterWay::Split);
        ++counts[s.Lobe == TLobe::Coat ? 0 : s.Lobe == TLobe::Mirror ? 1 : 2];
    }
    const double R = coat.Weight;
    const auto r = stats::ChiSquareDiscrete(counts, {R, (1 - R) * 0.45, (1 - R) * 0.55}, kScatterAlpha, 1);
    EXPECT_TRUE(r) << r.detail;

    // glass: split once into the refracted walker and the reflected branch
    m->Shininess = 0;
    m->Reflection = 0;
    m->Transparency = 1.0f;
    m->Refraction = 1.5f;
    splits = 5;
    TThreadContext pane = Hit(30);
    TSurfaceScatter glass(rules, pane, *m, &branch);
    const TScatter s = glass.Next();
    ASSERT_EQ(s.Way, TScatterWay::Split);
    EXPECT_GT(glass.Branch().RayDir.y, 0.0f);
    EXPECT_LT(pane.RayDir.y, 0.0f);
    EXPECT_TRUE(pane.GlassSplit);
    EXPECT_EQ(pane.MediumIOR, 1.5f);
    const float c30 = std::cos(std::numbers::pi_v<float> / 6), eta = trace::kAirIndex / 1.5f;
    const float cT = std::sqrt(1.0f - (1.0f - c30 * c30) * eta * eta);
    EXPECT_NEAR(s.Weight, std::sqrt(trace::FresnelAverage(trace::kAirIndex, 1.5f, c30, cT)), 1e-5f);
    EXPECT_FLOAT_EQ(s.Rest, 1.0f - s.Weight);
    pane.RayDir = Hit(30).RayDir;
    pane.MediumIOR = trace::kAirIndex;
    TSurfaceScatter again(rules, pane, *m, &branch);
    EXPECT_EQ(again.Next().Way, TScatterWay::Follow) << "a ray splits at glass once";
    EXPECT_EQ(splits, 4);
}

// The chain ends as a diffuse surface at a mirror past its limit, or at one
// whose reflection turns below the surface (then having taken its colour).
TEST_F(ScatterTest, ChainEndsAsDiffusePastItsLimitOrBelowTheSurface)
{
    m->Reflection = 1.0f;
    TScatterRules rules = Rules(TScatterMode::Chain);
    rules.Limits.Reflect = 4;
    rules.Number = 0.5f;
    TThreadContext ctx = Hit(30);
    ctx.MirrorDepth = 4;
    TScatter s = TSurfaceScatter(rules, ctx, *m).Next();
    EXPECT_EQ(s.Lobe, TLobe::Mirror);
    EXPECT_EQ(s.Way, TScatterWay::Follow);
    EXPECT_EQ(ctx.MirrorDepth, 5);
    s = TSurfaceScatter(rules, ctx, *m).Next();
    EXPECT_EQ(s.Way, TScatterWay::Diffuse);
    EXPECT_FALSE(s.ReflectedBelow);
    EXPECT_EQ(ctx.MirrorDepth, 5);

    // a shading normal bent so far that the reflection points below the face
    TThreadContext tilted = Hit(80);
    tilted.ShadeNormal = Normalize(Vec3(1, 0.05f, 0));
    tilted.HitCos = std::fabs(Dot(tilted.RayDir, tilted.ShadeNormal));
    s = TSurfaceScatter(rules, tilted, *m).Next();
    EXPECT_EQ(s.Way, TScatterWay::Diffuse);
    EXPECT_TRUE(s.ReflectedBelow);
    EXPECT_EQ(tilted.MirrorDepth, 1);
}

} // namespace
} // namespace cx::testing
