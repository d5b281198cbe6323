// Texel fetches and triangle reads as the draw threads do them per hit, and
// the decode of a texture-sized picture.
#include "bench/BenchDocument.h"
#include "codecs/VecImage.h"
#include "control/Document.h"
#include "maths/ThreadRandom.h"
#include "scene/Triangle.h"

#include <benchmark/benchmark.h>

using namespace cx;

// Colours come from SetPixelFP, so the same code fills both the 8-bit and the float formats; the
// seed of 99 makes every picture alike.
static TXKTSingleImage MakePicture(int w, int h, TImageFormat f)
{
    TXKTSingleImage im(w, h, f);
    TThreadRandom r(99);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            TColorFPRec c;
            c.R = r.NextFloat();
            c.G = r.NextFloat();
            c.B = r.NextFloat();
            c.A = 1;
            im.SetPixelFP(x, y, c);
        }
    return im;
}

// Random wrapped fetches over a 1024 x 1024 texture (8-bit and float).
static void BM_GetTexel(benchmark::State& state)
{
    // Arg 0 is 8-bit, Arg 1 float.
    const auto fmt = state.range(0) ? TImageFormat::A32R32G32B32F : TImageFormat::A8R8G8B8;
    const TXKTSingleImage im = MakePicture(1024, 1024, fmt);
    TThreadRandom r(1);
    for (auto _ : state) {
        // Coordinates range from -2048 to 2047, four times the picture's side, so most fetches
        // fall outside it and go through the wrap.
        const int x = int(r.NextInt(4096)) - 2048, y = int(r.NextInt(4096)) - 2048;
        benchmark::DoNotOptimize(im.GetTexel(x, y));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetTexel)->Arg(0)->Arg(1);

// Random reads of a triangle's normal and its three corners.
static void BM_TriangleCorners(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TScene& scene = doc.Scene;
    scene.Reset();
    // 262,144 triangles, each with three vertices of its own, 786,432 vertices in all.
    const int n = 1 << 18;
    TThreadRandom r(5);
    for (int i = 0; i < 3 * n; ++i)
        scene.Vertices.push_back(Vec3(r.NextFloat(), r.NextFloat(), r.NextFloat()));
    for (int i = 0; i < n; ++i)
        scene.Triangles.Add(TTriangle(scene, 3 * i, 3 * i + 1, 3 * i + 2, nullptr));
    for (auto _ : state) {
        // The random index makes the reads jump across memory instead of walking it in order.
        const TTriangle& t = scene.Triangles[int32_t(r.NextInt(n))];
        TVec3 a, b, c;
        GetTriangleVertices(scene, t, a, b, c);
        // The dot product uses the normal and all three corners, so none of the four reads can be
        // dropped.
        benchmark::DoNotOptimize(Dot(t.Normal, a + b + c));
    }
    state.SetItemsProcessed(state.iterations());
    scene.Reset();
}
BENCHMARK(BM_TriangleCorners);

// Decoding a 1024 x 1024 PNG and JPEG from memory.
static void BM_Decode(benchmark::State& state)
{
    // Encoded once before the loop; Arg 0 gives PNG, Arg 1 JPEG.
    const auto bytes =
        MakePicture(1024, 1024, TImageFormat::A8R8G8B8).SaveToMemory(state.range(0) ? "jpg" : "png");
    for (auto _ : state) {
        TXKTSingleImage im;
        im.LoadFromStream(std::span<const std::uint8_t>(bytes));
        benchmark::DoNotOptimize(im.Bits());
    }
    // Counted as the decoded pixels, 1024 x 1024 x 4 = 4,194,304 bytes per iteration, not as the
    // file's size.
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
