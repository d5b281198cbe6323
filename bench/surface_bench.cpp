// Surface queries as the draw threads make them per hit (plain, texture
// relief, normal map, colour), and the load's texture-coordinate and tangent
// work on a large scene with many materials: per material over all
// triangles, against the batch that indexes each material's faces once.
#include "bench/BenchDocument.h"
#include "codecs/VecImage.h"
#include "control/Document.h"
#include "maths/ThreadRandom.h"
#include "scene/Material.h"
#include "scene/Surface.h"
#include "scene/TexCoords.h"
#include "scene/Triangle.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

using namespace cx;

namespace {

// Every pixel gets its top byte set and random low 24 bits from a fixed seed of 7, so each run
// fills the same opaque picture.
TXKTSingleImage NoisePicture(int w, int h)
{
    TXKTSingleImage im(w, h);
    TThreadRandom r(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            im.SetPixel32(x, y, 0xFF000000u | (r.NextUInt32() & 0xFFFFFFu));
    return im;
}

// A grid of n triangles (pairs of a square) in the y = 0 plane with normals
// and texture coordinates, spread over `materials` materials.
void BuildGrid(TDocument& doc, TScene& scene, int32_t n, int32_t materials)
{
    scene.Reset();
    ResetMaterials(doc);
    CreateDefaultMaterials(scene);
    for (int32_t m = 0; m < materials; ++m) {
        std::string name = "m";
        name += std::to_string(m);
        auto mat = std::make_unique<TMaterial>(name);
        TMaterial* p = mat.get();
        p->ListIndex = scene.Materials.Add(std::move(mat));
        p->FromModel = true;
    }
    // Each square holds two triangles, so a row has 1 + floor(sqrt(n / 2)) squares; for n = 2048
    // that is 1024 squares in rows of 33.
    const int32_t side = 1 + int32_t(std::sqrt(double(n / 2)));
    scene.Vertices.reserve(size_t(3 * n));
    for (int32_t i = 0; i < n; ++i) {
        // Triangle i lies in square i / 2: its column gives x and its row, counted negatively,
        // gives z.
        const float x = float((i / 2) % side), z = -float((i / 2) / side);
        // Even and odd triangles split the square along its diagonal and share the corner c; for i
        // = 3 with side 33 the corners are (2,0,0), (2,0,-1) and (1,0,-1).
        const TVec3 a = (i & 1) ? Vec3(x + 1, 0, z) : Vec3(x, 0, z);
        const TVec3 b = (i & 1) ? Vec3(x + 1, 0, z - 1) : Vec3(x + 1, 0, z);
        const TVec3 c = Vec3(x, 0, z - 1);
        // No vertex is shared: each triangle appends three of its own, starting at v.
        const int32_t v = int32_t(scene.Vertices.size());
        scene.Vertices.push_back(a);
        scene.Vertices.push_back(b);
        scene.Vertices.push_back(c);
        // The grid's materials are taken from index 2 on, as the loops over them later in this
        // file also start at 2.
        TTriangle t(scene, v, v + 1, v + 2, scene.Materials[2 + i % materials]);
        for (int k = 0; k < 3; ++k) {
            t.NormalIndex[k] = v + k;
            // Texture coordinates run twice the vertex count, so a triangle's front and back take
            // six slots from 2v; for v = 3 they are 6-8 and 9-11.
            t.FrontUV[k] = 2 * v + k;
            t.BackUV[k] = 2 * v + 3 + k;
        }
        t.Index = scene.Triangles.Add(t);
    }
    // Filled only after the loop, when the vertex count is known: every normal points up and every
    // coordinate is the same point.
    scene.Normals.assign(scene.Vertices.size(), Vec3(0, 1, 0));
    scene.TexCoords.assign(2 * scene.Vertices.size(), TVec2{0.25f, 0.5f});
    scene.OriginalTexCoords = scene.TexCoords;
    scene.NoNormals = false;
}

// Members are set up in declaration order before the constructor body runs, so both noise pictures
// exist when the material is pointed at them. The material keeps their addresses, so a HitScene
// must outlive every query on its scene.
struct HitScene
{
    TScene& scene;
    TXKTSingleImage texture = NoisePicture(512, 512);
    TXKTSingleImage normalMap = NoisePicture(512, 512);
    TThreadRandom random{3};
    TSurfaceInteraction hit;
    TMaterial* m = nullptr;

    HitScene(TDocument& doc, int kind) : scene(doc.Scene)
    {
        // One material only, so every triangle uses Materials[2].
        BuildGrid(doc, scene, 2048, 1);
        m = scene.Materials[2];
        m->TextureImage = &texture;
        m->TextureWidth = m->TextureHeight = 512;
        m->HasTexture = true;
        // Kind 0 has no relief, 1 relief from the texture, and 2 relief through the normal map.
        m->BumpLevel = kind >= 1 ? 1.0f : 0.0f;
        m->IsNormalMap = kind == 2;
        m->NormalMapImage = kind == 2 ? &normalMap : nullptr;
        // Run after the material is set up, so the tangents see its final settings.
        ComputeTangents(scene);
    }
};

// kind 0 smooth normal, 1 texture relief, 2 normal map
void BM_ShadingNormal(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    HitScene s(doc, int(state.range(0)));
    const TScene& scene = s.scene;
    TThreadRandom r(11);
    TVec3 n;
    for (auto _ : state) {
        // The fixed seed repeats the same sequence of triangles on every run.
        const TTriangle& t = scene.Triangles[r.NextInt(scene.Triangles.Count())];
        // U and V each stay below 0.5, so their sum stays below 1.
        s.hit.HitU = r.NextFloat() * 0.5f;
        s.hit.HitV = r.NextFloat() * 0.5f;
        ShadingNormal(scene, t, n, s.hit, s.random, TSurfaceOptions{});
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShadingNormal)->Arg(0)->Arg(1)->Arg(2);

void BM_TextureColorAtHit(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TScene& scene = doc.Scene;
    // Kind 0: the texture without relief.
    HitScene s(doc, 0);
    TThreadRandom r(12);
    TVec3 c;
    for (auto _ : state) {
        const TTriangle& t = scene.Triangles[r.NextInt(scene.Triangles.Count())];
        s.hit.HitU = r.NextFloat() * 0.5f;
        s.hit.HitV = r.NextFloat() * 0.5f;
        TextureColorAtHit(scene, t, c, s.hit, TSurfaceOptions{});
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextureColorAtHit);

// Planar coordinates and texture transforms for every material of a scene of
// 400,000 triangles and 200 materials, as a load does them; the tangent
// frames once at the end. Arg 1 runs inside the batches.
void BM_LoadCoordinates(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TScene& scene = doc.Scene;
    const bool batched = state.range(0) != 0;
    BuildGrid(doc, scene, 400000, 200);
    for (auto _ : state) {
        // Read before and after each iteration, so the counter holds the builds of that iteration
        // alone.
        const int64_t builds = TangentBuildCount();
        {
            TangentBatch tangents;
            std::unique_ptr<TexCoordBatch> coordinates;
            // Without Arg 1 the pointer stays null and no coordinate batch exists.
            if (batched) coordinates = std::make_unique<TexCoordBatch>();
            ComputeMaterialExtents(scene);
            for (int32_t i = 2; i < scene.Materials.Count(); ++i)
                RecreateUVs(scene, *scene.Materials[i], true, doc.ModelUnit.load());
        }
        // Overwritten each iteration, so the last iteration's count is the one reported.
        state.counters["tangent_builds"] = double(TangentBuildCount() - builds);
    }
    state.counters["materials"] = 200;
}
// Exactly two iterations, over the one grid built before the loop.
BENCHMARK(BM_LoadCoordinates)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ComputeTangents(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TScene& scene = doc.Scene;
    BuildGrid(doc, scene, int32_t(state.range(0)), 4);
    for (auto _ : state)
        ComputeTangents(scene);
    // Items are triangles: the count per pass times the number of passes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ComputeTangents)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
