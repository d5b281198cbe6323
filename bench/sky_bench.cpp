// Cost of the daylight sky and the sun samples the draw threads take for
// every escaped ray and every sun sample: the tabled sky against the direct
// evaluation of the Perez function, and the sun-disc sample.
#include "bench/BenchDocument.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/SunSky.h"
#include "maths/ThreadRandom.h"
#include "render/ThreadContext.h"
#include "scene/Global.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace cx;

namespace {

void SetUpSky(TDocument& doc)
{
    ResetRenderSettings(doc);
    CameraInit(doc);
    SkyModelInit(doc);
    doc.Settings.IlluminationFlags = 2 | 4;
    doc.Settings.UsePhysicalSky = true;
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarAzimuth = 150;
    doc.Sun.SolarElevation = 35;
    ComputeSkyCoefficients(doc);
}

// upper-hemisphere directions, as escaped rays see the sky
std::vector<TVec3> SkyDirections()
{
    TThreadRandom r(5);
    std::vector<TVec3> dirs(4096);
    for (TVec3& d : dirs)
        d = Normalize(Vec3(r.NextFloat() * 2 - 1, r.NextFloat(), r.NextFloat() * 2 - 1));
    return dirs;
}

template <TVec4 (*Sky)(const TSkyModel&, const TVec3&)> void BM_Sky(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    SetUpSky(doc);
    const TSkyModel sky = CurrentSkyModel(doc);
    const std::vector<TVec3> dirs = SkyDirections();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sky(sky, dirs[i]));
        i = (i + 1) & (dirs.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sky<SkyModelRadiance>)->Name("BM_SkyModelRadiance");
BENCHMARK(BM_Sky<SkyModelRadianceExact>)->Name("BM_SkyModelRadianceExact");

// The same with each direction depending on the colour before it, as in a
// path where the next step waits for the sky: the latency of one look.
template <TVec4 (*Sky)(const TSkyModel&, const TVec3&)> void BM_SkyChained(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    SetUpSky(doc);
    const TSkyModel sky = CurrentSkyModel(doc);
    const std::vector<TVec3> dirs = SkyDirections();
    size_t i = 0;
    float carry = 0;
    for (auto _ : state) {
        TVec3 d = dirs[i];
        d.x += carry; // carry is 0, but the step has to wait for it
        const TVec4 c = Sky(sky, d);
        carry = (c.x + c.y + c.z) * 0.0f;
        i = (i + 1) & (dirs.size() - 1);
    }
    benchmark::DoNotOptimize(carry);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkyChained<SkyModelRadiance>)->Name("BM_SkyModelRadianceChained");
BENCHMARK(BM_SkyChained<SkyModelRadianceExact>)->Name("BM_SkyModelRadianceExactChained");

// the sun's glow: directions inside the sun's disc
void BM_SunGlow(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    SetUpSky(doc);
    TThreadRandom random(9);
    TThreadContext ctx{};
    ctx.Random = &random;
    std::vector<TVec3> dirs(4096);
    for (TVec3& d : dirs)
        d = SampleSunDirection(doc.Sun, Vec3(10, 20, 30), ctx);
    const TSkyModel sky = CurrentSkyModel(doc);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SkyModelRadiance(sky, dirs[i]));
        i = (i + 1) & (dirs.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SunGlow);

void BM_SampleSunDirection(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    SetUpSky(doc);
    TThreadRandom random(9);
    TThreadContext ctx{};
    ctx.Random = &random;
    const TVec3 p = Vec3(10, 20, 30);
    for (auto _ : state)
        benchmark::DoNotOptimize(SampleSunDirection(doc.Sun, p, ctx));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleSunDirection);

void BM_SunLocalToWorld(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    SetUpSky(doc);
    TVec3 v = Vec3(1500, -2000, 629145.56f);
    for (auto _ : state) {
        TVec3 d = v;
        SunLocalToWorld(d, doc.Sun);
        benchmark::DoNotOptimize(d);
        v.x += 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SunLocalToWorld);

} // namespace

BENCHMARK_MAIN();
