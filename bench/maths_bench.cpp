// Throughput of the maths and random numbers the draw threads use per bounce.
#include "maths/ThreadRandom.h"
#include "maths/XKTVectors.h"

#include <benchmark/benchmark.h>

using namespace cx;

// DoNotOptimize keeps each unused draw from being removed, so every iteration pays for one
// NextFloat.
static void BM_NextFloat(benchmark::State& state)
{
    TThreadRandom r(12345);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.NextFloat());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextFloat);

static void BM_NextInt(benchmark::State& state)
{
    TThreadRandom r(12345);
    // The bound 1000 is fixed, so every iteration draws from the same range.
    for (auto _ : state)
        benchmark::DoNotOptimize(r.NextInt(1000));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextInt);

// A cosine-weighted direction about a normal: the typical per-bounce mix of
// random draws, cross products and normalisation.
static void BM_FrameAndNormalize(benchmark::State& state)
{
    TThreadRandom r(7);
    TVec3 n = Normalize(Vec3(0.3f, 0.8f, -0.5f));
    for (auto _ : state) {
        // The helper axis is Y when n is close to X, which keeps the cross product away from two
        // near-parallel vectors.
        const TVec3 t = Normalize(Cross(std::abs(n.x) > 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0), n));
        const TVec3 b = Cross(n, t);
        const float u = r.NextFloat(), v = r.NextFloat();
        // Using the square root of u for the radius and sqrt(1 - u) for the height gives a
        // cosine-weighted direction.
        const float s = std::sqrt(u), phi = 6.2831853f * v;
        const TVec3 d = Normalize(t * (s * std::cos(phi)) + b * (s * std::sin(phi)) + n * std::sqrt(1 - u));
        benchmark::DoNotOptimize(d);
        // Moving n each iteration keeps the frame from being a constant the compiler could hoist
        // out of the loop.
        n = Normalize(d + n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameAndNormalize);

static void BM_RotateAroundAxis(benchmark::State& state)
{
    TVec3 v = Vec3(0.2f, 0.4f, 0.9f);
    const TVec3 axis = Normalize(Vec3(1, 2, 3));
    for (auto _ : state) {
        // v is rotated in place by 0.01 each iteration, so every call gets a new input.
        RotateAroundAxis(v, v, axis, 0.01f);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RotateAroundAxis);

static void BM_ExtendBox(benchmark::State& state)
{
    TThreadRandom r(3);
    // The 65536 points are made outside the loop, and items are counted per point.
    std::vector<TVec3> points(1 << 16);
    for (auto& p : points)
        p = Vec3(r.NextFloat(), r.NextFloat(), r.NextFloat());
    for (auto _ : state) {
        TBoundingBox box;
        for (const auto& p : points)
            ExtendBox(box, p);
        UpdateBoxMetrics(box);
        benchmark::DoNotOptimize(box);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(points.size()));
}
BENCHMARK(BM_ExtendBox);

BENCHMARK_MAIN();
