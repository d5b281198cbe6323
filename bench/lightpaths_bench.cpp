// Time of a pass start's light-vertex shooting (it runs on the main thread
// before the draw threads start) in a closed room lit by the sun and sky
// through its open top and by N lamps under a ceiling strip, and the cost of
// one grain-free sample at a diffuse point of that room.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchDocument.h"
#include "control/Document.h"
#include "control/Illumination.h"
#include "control/PassValue.h"
#include "control/SunSky.h"
#include "maths/ThreadRandom.h"
#include "render/GrainFree.h"
#include "render/LightPaths.h"
#include "render/RayKernel.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Triangle.h"

using namespace cx;

namespace {

// Hands the new material to scene.Materials and stores the index Add returns in ListIndex, so the
// returned pointer is to a material the scene now holds. Color and TrueColor both start as colour.
TMaterial* AddMaterial(TScene& scene, const std::string& name, TVec3 colour)
{
    auto m = std::make_unique<TMaterial>(name);
    TMaterial* p = m.get();
    p->Color = p->TrueColor = colour;
    p->ListIndex = scene.Materials.Add(std::move(m));
    return p;
}

// Adds the quad a-b-c-d as two triangles, a-b-c and a-c-d, split along the diagonal a-c. Each
// triangle gets three newly appended vertices, with none shared, and uses m on both faces.
void Quad(TScene& scene, TVec3 a, TVec3 b, TVec3 c, TVec3 d, TMaterial* m, int32_t group = 0)
{
    const TVec3 p[6] = {a, b, c, a, c, d};
    for (int k = 0; k < 2; ++k) {
        // v is taken before the push_backs, so v, v + 1 and v + 2 are this triangle's three new
        // vertices.
        const int32_t v = int32_t(scene.Vertices.size());
        for (int j = 0; j < 3; ++j)
            scene.Vertices.push_back(p[3 * k + j]);
        TTriangle t(scene, v, v + 1, v + 2, m);
        t.GroupId = group;
        t.HasFront = true;
        t.BackMaterial = m;
        // Index can only be set after Add, because Add's return value is the triangle's position
        // in the list.
        const int32_t i = scene.Triangles.Add(t);
        scene.Triangles[i].Index = i;
    }
}

// A 10 m x 3 m x 10 m room (inches) with a wide opening in the ceiling, and
// `lamps` small downward lamps, each its own light group.
void BuildRoom(TDocument& doc, int32_t lamps)
{
    TScene& scene = doc.Scene;
    doc.Session().Rays.Free();
    scene.Lights.Clear();
    scene.Instances.Clear();
    scene.Reset();
    ResetMaterials(doc);
    CreateDefaultMaterials(scene);
    // W is half the width and H the height, in inches: 400 x 120 x 400 inches is about 10.2 m x
    // 3.05 m x 10.2 m.
    const float W = 200, H = 120;
    TMaterial* wall = AddMaterial(scene, "wall", Vec3(0.8f, 0.78f, 0.7f));
    // The floor comes first, then the four walls at z = -W, z = W, x = -W and x = W.
    Quad(scene, Vec3(-W, 0, -W), Vec3(-W, 0, W), Vec3(W, 0, W), Vec3(W, 0, -W), wall);
    Quad(scene, Vec3(-W, 0, -W), Vec3(W, 0, -W), Vec3(W, H, -W), Vec3(-W, H, -W), wall);
    Quad(scene, Vec3(-W, 0, W), Vec3(-W, H, W), Vec3(W, H, W), Vec3(W, 0, W), wall);
    Quad(scene, Vec3(-W, 0, -W), Vec3(-W, H, -W), Vec3(-W, H, W), Vec3(-W, 0, W), wall);
    Quad(scene, Vec3(W, 0, -W), Vec3(W, 0, W), Vec3(W, H, W), Vec3(W, H, -W), wall);
    // the ceiling covers half the room
    Quad(scene, Vec3(-W, H, -W), Vec3(W, H, -W), Vec3(W, H, 0), Vec3(-W, H, 0), wall);
    TMaterial* lamp = AddMaterial(scene, "lamp", Vec3(1, 0.9f, 0.8f));
    lamp->Emitting = true;
    lamp->EmittingFace = 2;
    for (int32_t i = 0; i < lamps; ++i) {
        // Lamps are laid on a 32 x 32 grid over the covered half (z < 0). For example, i = 33
        // gives x = -190 + 380 * 1/32 = -178.125 and z = -190 + 180 * 1/32 = -184.375. The largest
        // Arg, 1024, fills the grid exactly, and lamps past that would repeat positions.
        const float x = -W + 10 + (2 * W - 20) * float(i % 32) / 32.0f;
        const float z = -W + 10 + (W - 20) * float(i / 32 % 32) / 32.0f;
        const float y = H - 5;
        // The walls use group 0, so group i + 1 makes each lamp the only member of its light
        // group.
        Quad(scene, Vec3(x, y, z), Vec3(x + 4, y, z), Vec3(x + 4, y, z + 4), Vec3(x, y, z + 4), lamp, i + 1);
    }
    // Bounds, light list and ray scene are built only once all geometry is in place.
    ComputeSceneBounds(doc.Settings, scene);
    BuildLightList(scene);
    BuildSessionRayScene(doc, scene);
    doc.Settings.IlluminationFlags = IllumSun | IllumSky | IllumLights;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = RenderSettingsStart().MaxPathDepth;
    ApplyProgramStartValues(doc.Settings);
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarElevation = 50.0;
    doc.Sun.SolarAzimuth = 200.0;
    // The sky coefficients are computed after the sun's elevation and azimuth are set.
    ComputeSkyCoefficients(doc);
}

void BM_GenerateLightVertices(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    BuildRoom(doc, int32_t(state.range(0)));
    // The seed changes on every iteration, so each timed pass shoots a different set of paths.
    uint32_t seed = 1;
    double vertices = 0;
    TRenderSession& session = doc.Session();
    // The pass inputs are taken once. Each iteration shoots again into the same in.LightVertices,
    // whose counts are read right after.
    TPassInputs in = TakePassInputs(doc, doc.Scene, session);
    for (auto _ : state) {
        ShootLightPathsSeeded(in, session.Control, seed++);
        vertices += in.LightVertices->DirectCount + in.LightVertices->IndirectCount;
    }
    // The counter is the mean number of direct plus indirect light vertices per shot.
    state.counters["vertices"] = benchmark::Counter(vertices / double(state.iterations()));
    session.Rays.Free();
}
BENCHMARK(BM_GenerateLightVertices)->Arg(0)->Arg(16)->Arg(128)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_GrainFreeSample(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    BuildRoom(doc, int32_t(state.range(0)));
    TRenderSession& session = doc.Session();
    TPassInputs in = TakePassInputs(doc, doc.Scene, session);
    // A fixed seed gives every run of this benchmark the same light vertices to sample.
    ShootLightPathsSeeded(in, session.Control, 3);
    TThreadRandom random(5);
    for (auto _ : state) {
        // A fresh context each iteration keeps state from carrying over. The shared random
        // generator still gives each sample different draws.
        TThreadContext ctx{};
        ctx.Random = &random;
        // The ray starts at mid-height under the open half (z > 0) and points mostly downward, so
        // it reaches the diffuse floor.
        ctx.RayOrigin = Vec3(10, 60, 30);
        ctx.RayDir = Normalize(Vec3(0.2f, -1, 0.1f));
        ctx.MediumIOR = 1.0002927f;
        ctx.Alpha = 1;
        benchmark::DoNotOptimize(GrainFreeRadiance(in, ctx, false));
    }
    state.SetItemsProcessed(state.iterations());
    session.Rays.Free();
}
BENCHMARK(BM_GrainFreeSample)->Arg(0)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
