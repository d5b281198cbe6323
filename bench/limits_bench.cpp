// What outside input that asks for too much costs before it is refused: a
// picture whose header claims 16000 x 16000 pixels (a texture of 746 KB once
// took 2 GB and 14 s before anything was said), and a settings file with one
// line of 50 MB (once minutes and 2.4 GB on "Loading settings"). Each reports
// its time and how far the process's peak memory grew.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchDocument.h"
#include "codecs/VecImage.h"
#include "control/HeadlessWindow.h"
#include "control/ModelLoad.h"
#include "control/ModelSettings.h"
#include "control/WindowPorts.h"
#include "runstate/RunState.h"
#include "scene/Helpers.h"
#include "tests/common/PictureHeaders.h"

#include <benchmark/benchmark.h>

using namespace cx;

namespace {

// The process's peak resident memory so far, in megabytes.
double PeakMegabytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// A PNG header of w x h with 746 KB of data after it: as large as the file
// that cost 2 GB.
std::vector<uint8_t> HugePng(uint32_t w, uint32_t h)
{
    const std::string file = test_support::PngHeaderOnly(w, h, 746 << 10);
    return std::vector<uint8_t>(file.begin(), file.end());
}

} // namespace

// A picture of 16000 x 16000 on a machine with 1 GB free: refused from its header.
static void BM_HugePictureRefused(benchmark::State& state)
{
    SetAvailableMemoryProvider([] { return int64_t(1) << 30; });
    const std::vector<uint8_t> png = HugePng(16000, 16000);
    const double before = PeakMegabytes();
    int64_t refused = 0;
    for (auto _ : state) {
        TXKTSingleImage picture;
        try {
            picture.LoadFromStream(std::span<const uint8_t>(png));
        } catch (const ImageError&) {
            ++refused;
        }
    }
    SetAvailableMemoryProvider(nullptr);
    state.counters["refused"] = double(refused) / double(state.iterations());
    state.counters["peak_growth_MB"] = PeakMegabytes() - before;
}
BENCHMARK(BM_HugePictureRefused)->Unit(benchmark::kMillisecond);

// A settings file of one 50 MB line between two good ones.
static void BM_SettingsFileWithAHugeLine(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    InstallHeadlessApp(doc);
    const std::string file = (std::filesystem::temp_directory_path() / "cx-limits-bench.cfg").string();
    {
        std::ofstream out(file, std::ios::binary);
        out << "Gamma = 1.5\r\nFogColor = r:0.5 g:" << std::string(50u << 20, '5')
            << " b:0\r\nExposure = 0.5\r\n";
    }
    const double before = PeakMegabytes();
    for (auto _ : state) {
        LoadSettingsOntoModel(doc, file, false);
        dynamic_cast<THeadlessMainWindow&>(MainWindow()).Clear();
    }
    std::filesystem::remove(file);
    state.counters["peak_growth_MB"] = PeakMegabytes() - before;
}
BENCHMARK(BM_SettingsFileWithAHugeLine)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
