// The video export's cost per frame besides the render: JPEG encoding of a
// 1920 x 1080 picture and appending it to the AVI file. The goal is under
// 20 ms a frame for both together.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "codecs/VecImage.h"
#include "formats/MjpegAviWriter.h"

namespace {

using cx::TAVICreator;
using cx::TXKTSingleImage;

// A picture like a render: smooth shading, with path-tracing grain of the
// given strength (0 none, 24 an early pass).
TXKTSingleImage RenderLike(int w, int h, int grain)
{
    TXKTSingleImage im(w, h);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-grain, grain);
    uint8_t* p = im.Bits();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            const int base = (x * 255 / w + y * 255 / h) / 2;
            const int n = grain ? noise(rng) : 0;
            p[0] = uint8_t(std::clamp(base / 2 + 60 + n, 0, 255));
            p[1] = uint8_t(std::clamp(base + n, 0, 255));
            p[2] = uint8_t(std::clamp(255 - base + n, 0, 255));
            p[3] = 255;
        }
    im.JpegQuality = 90;
    return im;
}

std::string TempVideo()
{
    return "/tmp/cx-avi-bench-" + std::to_string(getpid()) + ".avi";
}

void EncodeAndAdd(benchmark::State& state)
{
    const TXKTSingleImage im = RenderLike(1920, 1080, int(state.range(0)));
    const std::string file = TempVideo();
    TAVICreator avi;
    if (!avi.Create(file, 1920, 1080, 50, 90)) {
        state.SkipWithError("cannot create the video file");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> jpeg = im.SaveToMemory("jpg");
        bytes = jpeg.size();
        if (!avi.AddFrame(jpeg)) {
            // the 1 GiB limit: start a new file and go on
            avi.Close(false);
            avi.Create(file, 1920, 1080, 50, 90);
            avi.AddFrame(jpeg);
        }
    }
    avi.Close(true);
    state.counters["frame_kB"] = double(bytes) / 1024.0;
    state.SetLabel("JPEG q90 + append, 1920x1080");
}
BENCHMARK(EncodeAndAdd)->Arg(0)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void AddOnly(benchmark::State& state)
{
    const std::vector<uint8_t> jpeg = RenderLike(1920, 1080, 8).SaveToMemory("jpg");
    const std::string file = TempVideo();
    TAVICreator avi;
    if (!avi.Create(file, 1920, 1080, 50, 90)) {
        state.SkipWithError("cannot create the video file");
        return;
    }
    for (auto _ : state) {
        if (!avi.AddFrame(jpeg)) {
            avi.Close(false);
            avi.Create(file, 1920, 1080, 50, 90);
            avi.AddFrame(jpeg);
        }
    }
    avi.Close(true);
    state.counters["frame_kB"] = double(jpeg.size()) / 1024.0;
    state.SetLabel("append only");
}
BENCHMARK(AddOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
