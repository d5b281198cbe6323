// A fixed-seed, single-thread render of the bundled sample against the one
// kept in tests/data/fixed-seed/CASE.film (tests/render/FixedSeedFilm.h),
// stage by stage. It guards changes to the integrators that must not change
// what they compute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FixedSeedCompare.h"
#include "FixedSeedFilm.h"
#include "SampleCases.h"
#include "control/HeadlessRender.h"
#include "control/PassValue.h"
#include "render/FilmLimits.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Scene.h"

namespace cx {
namespace {

constexpr uint32_t kFilmSeed = 20261214u;
constexpr int32_t kFilmWidth = 40, kFilmHeight = 30, kFilmPasses = 4;

std::string ReferencePath(const std::string& name)
{
    return std::string(CX_TEST_DATA) + "/fixed-seed/" + name + ".film";
}

// Sums over what the scene's build made and the sun and sky derived from it.
std::vector<std::pair<std::string, double>> SceneDigest(const TDocument& doc, TScene& scene)
{
    std::vector<std::pair<std::string, double>> d;
    auto add = [&d](const std::string& name, double v) { d.emplace_back(name, v); };
    auto addVec = [&add](const std::string& name, const TVec3& v) {
        add(name + ".x", v.x);
        add(name + ".y", v.y);
        add(name + ".z", v.z);
    };
    auto sums = [&add](const std::string& name, const TVec3Array& a) {
        double s[3] = {}, q = 0;
        for (const TVec3& v : a) {
            s[0] += v.x;
            s[1] += v.y;
            s[2] += v.z;
            q += double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
        }
        add(name + ".count", double(a.size()));
        add(name + ".sum.x", s[0]);
        add(name + ".sum.y", s[1]);
        add(name + ".sum.z", s[2]);
        add(name + ".squares", q);
    };
    sums("vertices", scene.Vertices);
    sums("normals", scene.Normals);
    sums("tangents", scene.FrontTangents);
    double uv[2] = {};
    for (const TVec2& t : scene.TexCoords) {
        uv[0] += t.u;
        uv[1] += t.v;
    }
    add("texcoords.u", uv[0]);
    add("texcoords.v", uv[1]);
    double area = 0, normal[3] = {};
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        const TTriangle& t = scene.Triangles[i];
        area += t.Area(scene);
        normal[0] += t.Normal.x;
        normal[1] += t.Normal.y;
        normal[2] += t.Normal.z;
    }
    add("triangles.count", scene.Triangles.Count());
    add("triangles.area", area);
    add("triangles.normal.x", normal[0]);
    add("triangles.normal.y", normal[1]);
    add("triangles.normal.z", normal[2]);
    double colour[3] = {}, lobes = 0;
    for (const auto& m : scene.Materials) {
        if (!m) continue;
        colour[0] += m->Color.x;
        colour[1] += m->Color.y;
        colour[2] += m->Color.z;
        lobes += m->Transparency + m->Reflection + m->Refraction + m->Shininess + m->Glossiness +
                 m->EmitterPower * (m->Emitting ? 1 : 0);
    }
    add("materials.count", double(scene.Materials.Count()));
    add("materials.color.r", colour[0]);
    add("materials.color.g", colour[1]);
    add("materials.color.b", colour[2]);
    add("materials.lobes", lobes);
    double power = 0, lightArea = 0;
    for (const TLight& l : scene.Lights.Items) {
        power += l.Power;
        lightArea += l.Area;
    }
    add("lights.count", double(scene.Lights.Items.size()));
    add("lights.emitters", double(scene.Lights.Emitters.size()));
    add("lights.power", power);
    add("lights.area", lightArea);
    addVec("sun.direction", doc.Settings.SunDirection);
    addVec("sun.color", doc.Settings.SunColor);
    addVec("sky.color", doc.Settings.SkyColor);
    addVec("horizon.color", doc.Settings.HorizonColor);
    addVec("ground.color", doc.Settings.GroundColor);
    return d;
}

// The largest coordinate of the scene's vertices, in inches.
double SceneSize(const TScene& scene)
{
    double size = 1;
    for (const TVec3& v : scene.Vertices)
        size = std::max({size, double(std::fabs(v.x)), double(std::fabs(v.y)), double(std::fabs(v.z))});
    return size;
}

// How many random numbers took `from` to `to` (-1: more than any sample
// draws, or another sequence).
int64_t DrawsBetween(const TThreadRandom& from, const TThreadRandom& to)
{
    constexpr int64_t kMostDraws = 1 << 22;
    TThreadRandom r = from;
    for (int64_t n = 0; n <= kMostDraws; ++n) {
        if (r.StateIndex == to.StateIndex && r.SeedValue == to.SeedValue && r.LastSeed == to.LastSeed &&
            r.MT == to.MT)
            return n;
        r.NextUInt32();
    }
    return -1;
}

// The pixels of a single-thread pass in the order it takes them: the
// positions counted down from the last (render/Renderer.h).
std::vector<int32_t> PassOrder(const TFilm& film)
{
    std::vector<int32_t> order(film.PixelOrder.rbegin(), film.PixelOrder.rend());
    return order;
}

// A tracing pass of one pixel, with the generator as it stands.
void SamplePixel(const TPassInputs& in, TRenderSession& session, int32_t p)
{
    TFilm& film = session.Film;
    const std::vector<int32_t> order = std::exchange(film.PixelOrder, {p});
    film.PixelCountdown.store(PixelCountdownStart(1));
    session.DrawThread(in, 0);
    film.PixelOrder = order;
}

// What a render of the case gives, pixel by pixel. With a reference `ref`,
// each stage starts from the reference's input to it: every pass from its
// film before the pass and its light sub-paths, every pixel from its
// generator as that pixel starts, the development from its last film.
testing::TFixedSeedRecord RenderStages(TDocument& doc, TScene& scene, TRenderSession& session,
                                       const testing::TFixedSeedRecord* ref)
{
    testing::TFixedSeedRecord got;
    got.scene = SceneDigest(doc, scene);
    THeadlessRender render(doc, session, scene, kFilmWidth, kFilmHeight, 1, kFilmSeed);
    TFilm& film = session.Film;
    TThreadRandom& generator = *session.Threads[0].Random;
    const std::vector<int32_t> order = PassOrder(film);
    for (int32_t k = 0; k < kFilmPasses; ++k) {
        const testing::TFixedSeedPass* r = ref ? &ref->passes.at(size_t(k)) : nullptr;
        if (r) {
            if (k > 0) {
                film.AccumBuffer = ref->passes[size_t(k - 1)].sums;
                film.SampleCounts = ref->passes[size_t(k - 1)].counts;
            }
            r->generator.Into(generator);
        }
        testing::TFixedSeedPass pass;
        pass.generator = testing::TFixedSeedGenerator::Of(generator);
        TPassInputs in = TakePassInputs(doc, scene, session);
        session.BeginPass(in, false, HeadlessLightSeed(kFilmSeed, k));
        TLightVertices& lv = session.LightVertices;
        pass.direct = testing::FixedSeedVertices(lv.Direct, lv.DirectCount);
        pass.indirect = testing::FixedSeedVertices(lv.Indirect, lv.IndirectCount);
        if (r) {
            testing::FixedSeedVerticesInto(r->direct, lv.Direct, lv.DirectCount, scene.Triangles);
            testing::FixedSeedVerticesInto(r->indirect, lv.Indirect, lv.IndirectCount, scene.Triangles);
        }
        pass.draws.assign(order.size(), 0);
        // the reference's generator as each pixel starts
        TThreadRandom refGenerator = generator;
        for (const int32_t p : order) {
            if (r) generator = refGenerator;
            const TThreadRandom before = generator;
            SamplePixel(in, session, p);
            const int64_t n = DrawsBetween(before, generator);
            pass.draws[size_t(p)] = n < 0 ? UINT32_MAX : uint32_t(n);
            if (r)
                for (uint32_t i = 0; i < r->draws.at(size_t(p)); ++i)
                    refGenerator.NextUInt32();
        }
        CountPass(doc.State.PassCount);
        pass.sums = film.AccumBuffer;
        pass.counts = film.SampleCounts;
        got.passes.push_back(std::move(pass));
    }
    if (ref) {
        film.AccumBuffer = ref->passes.back().sums;
        film.SampleCounts = ref->passes.back().counts;
    }
    TPassInputs in = TakePassInputs(doc, scene, session);
    session.RunPass(in, 1, true, 0);
    const auto* bits = reinterpret_cast<const uint32_t*>(film.DisplayImage.Bits());
    got.developed.assign(bits, bits + size_t(kFilmWidth) * kFilmHeight);
    return got;
}

// The render of the case as the render tool draws it, on one thread, pass
// after pass.
std::vector<testing::TFixedSeedPass> RenderWholePasses(TDocument& doc, TScene& scene, TRenderSession& session)
{
    THeadlessRender render(doc, session, scene, kFilmWidth, kFilmHeight, 1, kFilmSeed);
    std::vector<testing::TFixedSeedPass> passes;
    for (int32_t k = 0; k < kFilmPasses; ++k) {
        render.Run(1);
        testing::TFixedSeedPass pass;
        pass.sums = session.Film.AccumBuffer;
        pass.counts = session.Film.SampleCounts;
        passes.push_back(std::move(pass));
    }
    return passes;
}

// How many pixels of a pass may take another turn on another machine, and
// how many may differ with the same random numbers: a few in every case; in
// the cases that dress the sample with every lobe, many more. There the
// lawn becomes a refracting sheet that lies in the plane of the sky's ground
// (its height is the scene's lowest point), so a ray refracted down through
// it meets the ground at a distance of the order of the last bits of its
// hit, and whether it does decides the rest of its path. Measured with the
// kernel's every instruction set and two emulated processors (at most 11 and
// 17 pixels a pass in EveryLobe, 228 and 8 in EveryLobeGrainFree).
testing::TFixedSeedBounds CaseBounds(const std::string& name, const TScene& scene)
{
    testing::TFixedSeedBounds bounds;
    bounds.sceneSize = SceneSize(scene);
    if (name == "EveryLobe") {
        bounds.turnedPixels = 25;
        bounds.differingPixels = 40;
    } else if (name == "EveryLobeGrainFree") {
        bounds.turnedPixels = 400;
        bounds.differingPixels = 20;
    }
    return bounds;
}

class FixedSeedRender : public testing::TSampleCaseTest
{
};

// `make fixed-seed-references` records the references again
// (CX_FIXED_SEED_RECORD set): after a change meant to change the pictures.
TEST_P(FixedSeedRender, EveryStageMatchesItsReference)
{
    const testing::TSampleCase& c = GetParam();
    testing::SetUpSampleCase(doc, scene, session, c);
    if (HasFatalFailure()) return;
    const std::string path = ReferencePath(c.name);
    if (std::getenv("CX_FIXED_SEED_RECORD")) {
        const testing::TFixedSeedRecord rec = RenderStages(doc, scene, session, nullptr);
        // pixel by pixel, the passes must be the ones the render tool draws
        const std::vector<testing::TFixedSeedPass> whole = RenderWholePasses(doc, scene, session);
        for (size_t k = 0; k < whole.size(); ++k) {
            ASSERT_EQ(std::memcmp(whole[k].sums.data(), rec.passes[k].sums.data(),
                                  whole[k].sums.size() * sizeof(TVec4)),
                      0)
                << "pass " << k + 1 << " drawn pixel by pixel is not the pass drawn whole";
            ASSERT_EQ(whole[k].counts, rec.passes[k].counts);
        }
        testing::SaveFixedSeedRecord(rec, path);
        return;
    }
    const testing::TFixedSeedRecord ref = testing::LoadFixedSeedRecord(path);
    const testing::TFixedSeedRecord got = RenderStages(doc, scene, session, &ref);
    const testing::TFixedSeedVerdict verdict =
        testing::CompareFixedSeed(got, ref, kFilmWidth, CaseBounds(c.name, scene));
    if (verdict.FirstDiverged())
        ADD_FAILURE() << c.name << ", against " << path << ":\n" << verdict.Report();
    else if (std::getenv("CX_FIXED_SEED_VERBOSE"))
        std::printf("%s:\n%s", c.name, verdict.Report().c_str());
}

INSTANTIATE_TEST_SUITE_P(Sample, FixedSeedRender, ::testing::ValuesIn(testing::SampleCases()),
                         testing::SampleCaseName);

} // namespace
} // namespace cx
