// Keeping a render: the render data file of a 1920 x 1080 render written
// (the draw threads are held only while the buffers go to the file, so for
// no longer than this), read back and checked into the buffers; the same
// render data as bytes in memory (as a network update would carry them),
// and the Radiance HDR export of the render.
//
// Memory a process touches for the first time costs a page fault per page;
// on some virtual machines that is tens of microseconds a page, which is
// what the "ToMemory" figure mostly is.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <stdlib.h>
#include <unistd.h>

#include "bench/BenchDocument.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/ImageExport.h"
#include "control/MainWindowCore.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "maths/ThreadRandom.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "store/AtomicFile.h"

using namespace cx;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

std::string ScratchFolder()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/cx-renderdata-bench-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

// A render of 1920 x 1080 with 64 samples a pixel in the buffers.
void FullHdRender(TDocument& doc)
{
    TFilm& film = doc.Session().Film;
    static bool once = [] {
        char tmpl[] = "/tmp/cx-renderdata-bench-config-XXXXXX";
        setenv("CANDELORIX_CONFIG_DIR", mkdtemp(tmpl), 1);
        return true;
    }();
    (void)once;
    InstallHeadlessApp(doc);
    SetRenderSize(doc, kWidth, kHeight);
    PrepareRenderPass(doc);
    TThreadRandom r(7);
    for (size_t i = 0; i < film.AccumBuffer.size(); ++i) {
        film.AccumBuffer[i] = TVec4{64 * r.NextFloat(), 64 * r.NextFloat(), 64 * r.NextFloat(), 0};
        film.SampleCounts[i] = 64;
    }
    doc.State.PassCount = 64;
    MainState.ModelFileName = ScratchFolder() + "/bench.cmz";
}

} // namespace

// The render data as one buffer in memory.
static void BM_RenderDataToMemory(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TFilm& film = doc.Session().Film;
    FullHdRender(doc);
    for (auto _ : state) {
        std::unique_lock lock(film.RenderBufferLock);
        benchmark::DoNotOptimize(EncodeRenderBuffers(doc));
    }
}
BENCHMARK(BM_RenderDataToMemory)->Unit(benchmark::kMillisecond);

// The whole save as the autosave and "Save render data as..." do it.
static void BM_RenderDataWrite(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    FullHdRender(doc);
    const std::string path = ScratchFolder() + "/bench.cdz";
    for (auto _ : state)
        WriteRenderDataFile(doc, path);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_RenderDataWrite)->Unit(benchmark::kMillisecond);

// Read back: the file read, checked whole and put into the render buffers;
// with 1 into buffers that hold nothing yet (the first render data of a run),
// whose memory is new and touched for the first time.
static void BM_RenderDataRead(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TFilm& film = doc.Session().Film;
    FullHdRender(doc);
    const std::string path = ScratchFolder() + "/bench.cdz";
    WriteRenderDataFile(doc, path);
    RenderDataOpenFileName = path;
    const bool fresh = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (fresh) {
            SetRenderSize(doc, 1, 1);
            std::vector<TVec4>().swap(film.AccumBuffer);
            std::vector<int32_t>().swap(film.SampleCounts);
            std::vector<std::vector<TVec4>>().swap(film.RowBuffer);
            std::vector<int32_t>().swap(film.PixelOrder);
        } else {
            SetRenderSize(doc, kWidth / 2, kHeight / 2); // another render before each read
        }
        state.ResumeTiming();
        ReadRenderData(doc, true);
    }
}
BENCHMARK(BM_RenderDataRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_RadianceHdrExport(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    FullHdRender(doc);
    const std::string path = ScratchFolder() + "/bench.hdr";
    for (auto _ : state)
        WriteFileAtomic(path, EncodeRadianceHdr(doc, ExportRect(doc)));
}
BENCHMARK(BM_RadianceHdrExport)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(ScratchFolder());
    return 0;
}
