// Ray-casting throughput: TraceRay (the engine's single-ray cast with its
// origin filter, hit fields and shading normal) against the raw kernel call
// on the same scene, with random incoherent rays, on one thread and on all.
//
//   ray_bench [MODEL] [--room TRIANGLES] [--seconds S] [--threads T]
//
// Without a model it uses the bundled sample. The last line is
//   threads=T trace_rays_per_s=A raw_rays_per_s=B ratio=C
// for all threads (C = A / B).
#include <embree3/rtcore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDocument.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/ModelLoad.h"
#include "control/PassValue.h"
#include "control/RenderUnits.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "formats/ModelReader.h"
#include "maths/ThreadRandom.h"
#include "render/RayKernel.h"
#include "render/ThreadContext.h"
#include "runstate/PassControl.h"
#include "scene/Global.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Triangle.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;

namespace {

struct Ray
{
    TVec3 origin;
    TVec3 dir;
};

// A closed room of tessellated walls with boxes standing in it: about
// `target` triangles, the kind of interior the engine renders most.
void GenerateRoom(TScene& scene, int64_t target)
{
    scene.Reset();
    scene.Instances.Clear();
    if (scene.Materials.Empty()) CreateDefaultMaterials(scene);
    TMaterial* material = scene.DefaultFrontMaterial;
    auto quad = [&](TVec3 a, TVec3 b, TVec3 c, TVec3 d) {
        for (auto tri : {std::array<TVec3, 3>{a, b, c}, std::array<TVec3, 3>{a, c, d}}) {
            const int32_t first = int32_t(scene.Vertices.size());
            for (const TVec3& p : tri)
                scene.Vertices.push_back(p);
            const int32_t i = scene.Triangles.Add(TTriangle(scene, first, first + 1, first + 2, material));
            scene.Triangles[i].Index = i;
        }
    };
    // walls: 6 faces of n x n cells, 2 triangles each; boxes: 12 triangles each
    const int n = std::max(2, int(std::sqrt(double(target) * 0.5 / 12.0)));
    const float size = 400;
    auto face = [&](int axis, float at, bool flip) {
        const float step = size / float(n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                auto p = [&](int u, int v) {
                    TVec3 q{};
                    q[axis] = at;
                    q[(axis + 1) % 3] = float(i + u) * step;
                    q[(axis + 2) % 3] = float(j + v) * step;
                    return q;
                };
                if (flip)
                    quad(p(0, 0), p(0, 1), p(1, 1), p(1, 0));
                else
                    quad(p(0, 0), p(1, 0), p(1, 1), p(0, 1));
            }
    };
    for (int axis = 0; axis < 3; ++axis) {
        face(axis, 0, false);
        face(axis, size, true);
    }
    TThreadRandom random(4242);
    while (int64_t(scene.Triangles.Count()) + 12 <= target) {
        const TVec3 lo{20 + random.NextFloat() * 340, random.NextFloat() * 300,
                       20 + random.NextFloat() * 340};
        const TVec3 hi =
            lo + TVec3{2 + random.NextFloat() * 30, 2 + random.NextFloat() * 60, 2 + random.NextFloat() * 30};
        auto c = [&](int k) {
            return TVec3{(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z};
        };
        quad(c(0), c(1), c(3), c(2));
        quad(c(4), c(6), c(7), c(5));
        quad(c(0), c(4), c(5), c(1));
        quad(c(2), c(3), c(7), c(6));
        quad(c(0), c(2), c(6), c(4));
        quad(c(1), c(5), c(7), c(3));
    }
    scene.ModelTriangleCount = scene.Triangles.Count();
    scene.ModelVertexCount = int32_t(scene.Vertices.size());
}

std::vector<Ray> MakeRays(const TDocument& doc, size_t count, uint32_t seed)
{
    TThreadRandom random(seed);
    std::vector<Ray> rays(count);
    const TBoundingBox& b = doc.Settings.SceneBounds;
    for (Ray& r : rays) {
        r.origin = TVec3{b.Min.x + random.NextFloat() * b.Size.x, b.Min.y + random.NextFloat() * b.Size.y,
                         b.Min.z + random.NextFloat() * b.Size.z};
        // uniform on the sphere
        const float z = 1 - 2 * random.NextFloat();
        const float phi = 6.2831855f * random.NextFloat();
        const float s = std::sqrt(std::max(0.0f, 1 - z * z));
        r.dir = TVec3{s * std::cos(phi), s * std::sin(phi), z};
    }
    return rays;
}

// Casts rays on `threads` threads for about `seconds`; rays per second.
template <class Cast>
double Measure(int threads, double seconds, const std::vector<std::vector<Ray>>& rays, Cast cast)
{
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<int64_t> counts(size_t(threads), 0);
    std::vector<std::thread> pool;
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            TThreadRandom random(uint32_t(1000 + t));
            TThreadContext ctx{};
            ctx.Random = &random;
            const auto& mine = rays[size_t(t)];
            ready++;
            while (!go)
                std::this_thread::yield();
            int64_t n = 0;
            size_t i = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 1024; ++k) {
                    cast(ctx, mine[i]);
                    if (++i == mine.size()) i = 0;
                }
                n += 1024;
            }
            counts[size_t(t)] = n;
        });
    while (ready < threads)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : pool)
        th.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t total = 0;
    for (int64_t c : counts)
        total += c;
    return double(total) / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TScene& scene = doc.Scene;
    TRenderSession& session = doc.Session();
    TPassControl& control = session.Control;
    std::string model;
    int64_t room = 0;
    double seconds = 1.0;
    int allThreads = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--room" && i + 1 < argc)
            room = std::atoll(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
            allThreads = std::max(1, std::atoi(argv[++i]));
        else if (!a.empty() && a[0] != '-')
            model = a;
        else {
            std::fprintf(stderr, "usage: ray_bench [MODEL] [--room TRIANGLES] [--seconds S] [--threads T]\n");
            return 2;
        }
    }
    if (model.empty() && room == 0) model = CX_SAMPLE_MODEL;

    try {
        InitRenderUnits(doc);
        HeadlessWorkerReports().SetEchoToStderr(true);
        if (room > 0) {
            GenerateRoom(scene, room);
            ComputeSceneBounds(doc.Settings, scene);
            BuildLightList(scene);
            BuildInstances(scene);
            BuildSessionRayScene(doc, scene);
        } else {
            // the program's load, which builds the ray-kernel scene
            const TModelLoadResult read = LoadModelToRender(doc, model);
            if (!read.Error.empty()) throw std::runtime_error(read.Error);
            if (control.StopRequested) throw std::runtime_error("Loading " + model + " stopped");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!session.Rays.Built()) {
        std::fprintf(stderr, "no ray-kernel scene\n");
        return 1;
    }
    std::printf("triangles=%d ray_triangles=%d instances=%zu\n", scene.Triangles.Count(),
                session.Rays.TriangleCount(), scene.Instances.Objects.size());

    std::vector<std::vector<Ray>> rays;
    for (int t = 0; t < allThreads; ++t)
        rays.push_back(MakeRays(doc, size_t(1) << 16, uint32_t(77 + t)));

    const TPassInputs in = TakePassInputs(doc, scene, session);
    auto trace = [&in](TThreadContext& ctx, const Ray& r) {
        ctx.RayOrigin = r.origin;
        ctx.RayDir = r.dir;
        ctx.HitTriangle = nullptr;
        TraceRay(in, ctx, false);
    };
    const RTCScene kernelScene = session.Rays.Handle();
    auto raw = [kernelScene](TThreadContext&, const Ray& r) {
        RTCIntersectContext c;
        rtcInitIntersectContext(&c);
        RTCRayHit rh;
        rh.ray.org_x = r.origin.x;
        rh.ray.org_y = r.origin.y;
        rh.ray.org_z = r.origin.z;
        rh.ray.tnear = 0;
        rh.ray.dir_x = r.dir.x;
        rh.ray.dir_y = r.dir.y;
        rh.ray.dir_z = r.dir.z;
        rh.ray.time = 0;
        rh.ray.tfar = INFINITY;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.ray.id = 0;
        rh.ray.flags = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(kernelScene, &c, &rh);
        // keep the result alive
        if (rh.hit.geomID == 0xFFFFFFFEu) std::abort();
    };

    auto run = [&](int threads) {
        double bestTrace = 0, bestRaw = 0;
        for (int round = 0; round < 3; ++round) {
            bestRaw = std::max(bestRaw, Measure(threads, seconds / 3, rays, raw));
            bestTrace = std::max(bestTrace, Measure(threads, seconds / 3, rays, trace));
        }
        std::printf("threads=%d trace_rays_per_s=%.0f raw_rays_per_s=%.0f ratio=%.3f\n", threads, bestTrace,
                    bestRaw, bestTrace / bestRaw);
        std::fflush(stdout);
    };
    run(1);
    run(allThreads);
    session.Rays.Free();
    FinalRenderUnits(doc);
    return 0;
}
