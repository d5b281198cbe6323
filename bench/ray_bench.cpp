// Ray-casting throughput: TraceRay (the engine's single-ray cast with its
// origin filter, hit fields and shading normal) against the raw kernel call
// on the same scene, with random incoherent rays, on one thread and on all.
//
//   ray_bench [MODEL] [--room TRIANGLES] [--seconds S] [--threads T] [--casts N]
//
// With --casts it casts N rays of each kind once on one thread and times
// nothing: for counting instructions (valgrind --tool=callgrind), which is
// steady where a loaded machine's seconds are not.
// Without a model it uses the bundled sample. Three lines per thread count:
//   threads=T trace_rays_per_s=A raw_rays_per_s=B ratio=C
// rays from points inside the scene's box (no origin to skip), C = A / B;
//   threads=T bounce_rays_per_s=A raw_filtered_rays_per_s=B bounce_ratio=C
// rays leaving a point of a surface, as a path's bounces do, against the
// kernel with the least filter that skips their origin;
//   threads=T shadow_rays_per_s=A raw_occluded_rays_per_s=B shadow_ratio=C
// shadow queries (ShadowRayBlocked) from such points toward others, against
// the kernel's occlusion query with that least filter. The filters of a
// scene without placed copies of templates skip the copies' checks, so
// there the bounce and shadow ratios show what the engine's own work costs.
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
#include <utility>
#include <vector>

#include "bench/BenchDocument.h"
#include "control/Document.h"
#include "control/EngineLink.h"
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
    TTriangle* from = nullptr; // the surface it leaves
    float length = 0;          // shadow queries: how far it looks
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

// Rays leaving points of the scene's plain triangles: toward a random
// direction on the side of the triangle's normal, and with the distance to
// another such point for shadow queries.
std::vector<Ray> MakeSurfaceRays(TScene& scene, size_t count, uint32_t seed)
{
    std::vector<TTriangle*> plain;
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
        if (scene.Triangles[i].InstanceKind == 0 && Length(scene.Triangles[i].Normal) > 0.5f)
            plain.push_back(&scene.Triangles[i]);
    std::vector<Ray> rays;
    if (plain.empty()) return rays;
    TThreadRandom random(seed);
    auto point = [&](TTriangle* t) {
        float u = random.NextFloat(), v = random.NextFloat();
        if (u + v > 1) {
            u = 1 - u;
            v = 1 - v;
        }
        const TVec3& a = scene.Vertices[size_t(t->VertexIndex[0])];
        const TVec3& b = scene.Vertices[size_t(t->VertexIndex[1])];
        const TVec3& c = scene.Vertices[size_t(t->VertexIndex[2])];
        return a + (b - a) * u + (c - a) * v;
    };
    rays.resize(count);
    for (Ray& r : rays) {
        r.from = plain[size_t(random.NextInt(int32_t(plain.size())))];
        r.origin = point(r.from);
        const float z = 1 - 2 * random.NextFloat();
        const float phi = 6.2831855f * random.NextFloat();
        const float s = std::sqrt(std::max(0.0f, 1 - z * z));
        r.dir = TVec3{s * std::cos(phi), s * std::sin(phi), z};
        if (Dot(r.dir, r.from->Normal) < 0) r.dir = -r.dir;
        const TVec3 to = point(plain[size_t(random.NextInt(int32_t(plain.size())))]);
        const TVec3 d = to - r.origin;
        r.length = Length(d);
        if (r.length > 0) {
            r.dir = d * (1.0f / r.length);
            if (Dot(r.dir, r.from->Normal) < 0) r.length = 0; // behind: a bounce only
        }
    }
    return rays;
}

// The least origin filter: the candidate that is the ray's own triangle (by
// its number in the main mesh) is passed over.
struct TLeastContext
{
    RTCIntersectContext rtc;
    uint32_t origin;
};

void LeastOriginFilter(const RTCFilterFunctionNArguments* args)
{
    const auto* c = reinterpret_cast<const TLeastContext*>(args->context);
    for (unsigned i = 0; i < args->N; ++i)
        if (args->valid[i] == -1 && RTCHitN_primID(args->hit, args->N, i) == c->origin) args->valid[i] = 0;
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
    long long casts = 0;
    int allThreads = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--room" && i + 1 < argc)
            room = std::atoll(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--casts" && i + 1 < argc)
            casts = std::max(0LL, std::atoll(argv[++i]));
        else if (a == "--threads" && i + 1 < argc)
            allThreads = std::max(1, std::atoi(argv[++i]));
        else if (!a.empty() && a[0] != '-')
            model = a;
        else {
            std::fprintf(
                stderr,
                "usage: ray_bench [MODEL] [--room TRIANGLES] [--seconds S] [--threads T] [--casts N]\n");
            return 2;
        }
    }
    if (model.empty() && room == 0) model = CX_SAMPLE_MODEL;

    try {
        InitRenderUnits(doc);
        HeadlessWorkerReports().SetEchoToStderr(true);
        if (room > 0) {
            GenerateRoom(scene, room);
        } else {
            control.StopRequested = false;
            const TModelRead read = link::LoadModel(doc, model);
            if (!read.Error.empty()) throw std::runtime_error(read.Error);
            if (control.StopRequested) throw std::runtime_error("Loading " + model + " stopped");
            ComputeSunPosition(doc);
            UpdateSunSkyColors(doc);
        }
        ComputeSceneBounds(doc.Settings, scene);
        BuildLightList(scene);
        BuildInstances(scene);
        BuildSessionRayScene(doc, scene);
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

    std::vector<std::vector<Ray>> surfaceRays;
    for (int t = 0; t < allThreads; ++t)
        surfaceRays.push_back(MakeSurfaceRays(scene, size_t(1) << 16, uint32_t(177 + t)));
    // (the least filter finds the ray's triangle by its number in the main
    // mesh: where that mesh is not the whole list, the number is the record's)
    const bool plainNumbers = session.Rays.MeshTriangles()[0].empty();
    auto bounce = [&in](TThreadContext& ctx, const Ray& r) {
        ctx.RayOrigin = r.origin;
        ctx.RayDir = r.dir;
        ctx.HitTriangle = r.from;
        ctx.HitInstance = NoRayInstance;
        TraceRay(in, ctx, false);
    };
    auto rawBounce = [kernelScene](TThreadContext&, const Ray& r) {
        TLeastContext c;
        rtcInitIntersectContext(&c.rtc);
        c.rtc.filter = LeastOriginFilter;
        c.origin = uint32_t(r.from->Index);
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
        rtcIntersect1(kernelScene, &c.rtc, &rh);
        if (rh.hit.geomID == 0xFFFFFFFEu) std::abort();
    };
    auto shadow = [&in](TThreadContext& ctx, const Ray& r) {
        if (!(r.length > 0)) return;
        ctx.HitPoint = r.origin;
        ctx.HitTriangle = r.from;
        ctx.HitInstance = NoRayInstance;
        bool seeThrough = false;
        // keep the answer alive
        static thread_local volatile bool answer;
        answer = ShadowRayBlocked(in, ctx, r.dir, r.length * 0.999f, seeThrough);
        (void)answer;
    };
    auto rawShadow = [kernelScene](TThreadContext&, const Ray& r) {
        if (!(r.length > 0)) return;
        TLeastContext c;
        rtcInitIntersectContext(&c.rtc);
        c.rtc.filter = LeastOriginFilter;
        c.origin = uint32_t(r.from->Index);
        RTCRay ray;
        ray.org_x = r.origin.x;
        ray.org_y = r.origin.y;
        ray.org_z = r.origin.z;
        ray.tnear = 0;
        ray.dir_x = r.dir.x;
        ray.dir_y = r.dir.y;
        ray.dir_z = r.dir.z;
        ray.time = 0;
        ray.tfar = r.length * 0.999f;
        ray.mask = 0xFFFFFFFFu;
        ray.id = 0;
        ray.flags = 0;
        rtcOccluded1(kernelScene, &c.rtc, &ray);
        static thread_local volatile bool answer;
        answer = ray.tfar < 0;
        (void)answer;
    };

    if (casts > 0) {
        TThreadRandom random(1000);
        TThreadContext ctx{};
        ctx.Random = &random;
        auto each = [&](const std::vector<Ray>& set, auto cast) {
            for (long long i = 0; i < casts && !set.empty(); ++i)
                cast(ctx, set[size_t(i) % set.size()]);
        };
        each(rays[0], trace);
        each(rays[0], raw);
        if (plainNumbers) {
            each(surfaceRays[0], bounce);
            each(surfaceRays[0], rawBounce);
            each(surfaceRays[0], shadow);
            each(surfaceRays[0], rawShadow);
        }
        std::printf("casts=%lld\n", casts);
        session.Rays.Free();
        FinalRenderUnits(doc);
        return 0;
    }

    auto best = [&](int threads, const std::vector<std::vector<Ray>>& set, auto engine, auto kernel) {
        double bestEngine = 0, bestKernel = 0;
        for (int round = 0; round < 3; ++round) {
            bestKernel = std::max(bestKernel, Measure(threads, seconds / 3, set, kernel));
            bestEngine = std::max(bestEngine, Measure(threads, seconds / 3, set, engine));
        }
        return std::pair{bestEngine, bestKernel};
    };
    auto run = [&](int threads) {
        const auto [t, r] = best(threads, rays, trace, raw);
        std::printf("threads=%d trace_rays_per_s=%.0f raw_rays_per_s=%.0f ratio=%.3f\n", threads, t, r,
                    t / r);
        if (plainNumbers && !surfaceRays[0].empty()) {
            const auto [b, rb] = best(threads, surfaceRays, bounce, rawBounce);
            std::printf("threads=%d bounce_rays_per_s=%.0f raw_filtered_rays_per_s=%.0f bounce_ratio=%.3f\n",
                        threads, b, rb, b / rb);
            const auto [sh, rs] = best(threads, surfaceRays, shadow, rawShadow);
            std::printf("threads=%d shadow_rays_per_s=%.0f raw_occluded_rays_per_s=%.0f shadow_ratio=%.3f\n",
                        threads, sh, rs, sh / rs);
        }
        std::fflush(stdout);
    };
    run(1);
    run(allThreads);
    session.Rays.Free();
    FinalRenderUnits(doc);
    return 0;
}
