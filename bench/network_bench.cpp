// Network rendering: what merging a slave's update costs the master, and
// whether a master with two slaves on one machine keeps up with one process
// that has all the threads.
//
//   network_bench [--scale-only | --merge-only]
//
// The merge is measured with the benchmark library (a 1920 x 1080 update,
// read, checked and added to the buffers, the picture developed); the goal
// is under 100 ms. The scale run starts the program headless: once as a
// master alone with T threads, then as a master and two slaves with T/3
// threads each, then as a master with T threads whose one slave cannot be
// reached, on the bundled sample, and prints
//   single_paths_per_s=A together_paths_per_s=B ratio=B/A
//   unreachable_paths_per_s=U unreachable_ratio=U/A threads=T
// the goals being a ratio of at least 0.8, and an unreachable ratio near 1
// (a master does not wait for a slave it cannot reach).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDocument.h"
#include "control/Document.h"
#include "online/net/NetUpdate.h"
#include "scene/CameraState.h"
#include "tests/common/ChildProcess.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> SlaveUpdateBytes(int32_t passes)
{
    const size_t n = size_t(kWidth) * kHeight;
    std::vector<uint8_t> out(8 + 20 * n);
    std::memcpy(out.data(), &passes, 4);
    const int32_t count = int32_t(n);
    std::memcpy(out.data() + 4, &count, 4);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(0.0f, 4.0f);
    uint8_t* p = out.data() + 8;
    for (size_t i = 0; i < n; ++i, p += 20) {
        const TVec4 sum{value(random), value(random), value(random), float(passes)};
        std::memcpy(p, &sum, 16);
        std::memcpy(p + 16, &passes, 4);
    }
    return out;
}

void BM_MergeUpdate1080p(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TFilm& film = doc.Session().Film;
    doc.Camera.ViewWidth = kWidth;
    doc.Camera.ViewHeight = kHeight;
    film.AccumBuffer.assign(size_t(kWidth) * kHeight, TVec4{1, 1, 1, 1});
    film.SampleCounts.assign(size_t(kWidth) * kHeight, 1);
    film.DisplayImage = TXKTSingleImage::CreateFromParams(kWidth, kHeight, 88);
    const std::vector<uint8_t> bytes = SlaveUpdateBytes(4);
    for (auto _ : state) {
        const TRenderUpdate update = DecodeRenderUpdate(bytes, false);
        if (!MergeRenderUpdate(doc, update)) state.SkipWithError("the update did not fit");
        // the counts must not grow without bound over the iterations
        state.PauseTiming();
        std::fill(film.SampleCounts.begin(), film.SampleCounts.end(), 1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeUpdate1080p)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The paths per second of a master's result line (0 when there is none).
double PathsPerSecond(const std::optional<std::string>& line)
{
    std::smatch m;
    if (!line || !std::regex_search(*line, m, std::regex("paths_per_s=([0-9.]+)"))) return 0;
    return std::stod(m[1]);
}

int RunScale()
{
    using cx::test_child::TChild;
    const fs::path base = fs::temp_directory_path() / ("cx_network_bench_" + std::to_string(::getpid()));
    fs::create_directories(base / "config");
    fs::create_directories(base / "share");
    ::setenv("CANDELORIX_CONFIG_DIR", (base / "config").c_str(), 1);
    const std::string share = (base / "share").string();
    const int threads =
        std::max(3, int(std::min(12u, std::max(3u, std::thread::hardware_concurrency()))) / 3 * 3);
    const std::string w = "480", h = "270";
    constexpr int kPasses = 24;

    // one process, all the threads
    TChild single(CX_PROGRAM,
                  {"--headless", "--network", "master", "--passes", std::to_string(kPasses), "--width", w,
                   "--height", h, "--threads", std::to_string(threads), "--share", share, CX_SAMPLE_MODEL});
    const auto alone = single.ReadLine(600);
    single.Wait(60);

    // the same with a slave that cannot be reached: nothing to wait for, so
    // the rate is that of its own render
    TChild unreachable(CX_PROGRAM, {"--headless", "--network", "master", "--hosts", "127.0.0.1:1", "--passes",
                                    std::to_string(kPasses), "--width", w, "--height", h, "--threads",
                                    std::to_string(threads), "--share", share, CX_SAMPLE_MODEL});
    const auto withoutSlave = unreachable.ReadLine(600);
    unreachable.Wait(60);

    // a master and two slaves, the threads split evenly
    const std::string third = std::to_string(threads / 3);
    std::vector<std::unique_ptr<TChild>> slaves;
    std::string hosts;
    for (int i = 0; i < 2; ++i) {
        slaves.push_back(std::make_unique<TChild>(
            CX_PROGRAM, std::vector<std::string>{"--headless", "--network", "slave", "--port", "0", "--share",
                                                 share, "--threads", third, "--once"}));
        const auto line = slaves.back()->ReadLine(30);
        std::smatch m;
        if (!line || !std::regex_search(*line, m, std::regex(":([0-9]+)$"))) {
            std::fprintf(stderr, "network_bench: a slave did not listen\n");
            fs::remove_all(base);
            return 1;
        }
        if (!hosts.empty()) hosts += ',';
        hosts += "127.0.0.1:" + m[1].str();
    }
    TChild master(CX_PROGRAM, {"--headless", "--network", "master", "--hosts", hosts, "--passes",
                               std::to_string(kPasses / 3), "--width", w, "--height", h, "--threads", third,
                               "--share", share, CX_SAMPLE_MODEL});
    const auto together = master.ReadLine(600);
    master.Wait(60);
    for (auto& s : slaves)
        s->Wait(30);
    fs::remove_all(base);

    const double a = PathsPerSecond(alone), b = PathsPerSecond(together), u = PathsPerSecond(withoutSlave);
    std::printf("alone:       %s\ntogether:    %s\nunreachable: %s\n", alone ? alone->c_str() : "(nothing)",
                together ? together->c_str() : "(nothing)",
                withoutSlave ? withoutSlave->c_str() : "(nothing)");
    std::printf("single_paths_per_s=%.0f together_paths_per_s=%.0f ratio=%.3f unreachable_paths_per_s=%.0f "
                "unreachable_ratio=%.3f threads=%d\n",
                a, b, a > 0 ? b / a : 0.0, u, a > 0 ? u / a : 0.0, threads);
    return a > 0 && b > 0 && u > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool merge = true, scale = true;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scale-only") == 0)
            merge = false;
        else if (std::strcmp(argv[i], "--merge-only") == 0)
            scale = false;
        else
            rest.push_back(argv[i]);
    }
    if (merge) {
        int n = int(rest.size());
        benchmark::Initialize(&n, rest.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return scale ? RunScale() : 0;
}
