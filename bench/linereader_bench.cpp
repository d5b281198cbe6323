// Line reader throughput: TBufferedStreamReader (32 MiB buffer, LF, stripped,
// trailing CR removed, as the model reader uses it) against std::getline into
// a std::string on the same generated file of model-like lines.
//
// Usage: linereader_bench [megabytes=200]

#include "formats/BufferedStreamReader.h"
#include "runstate/PassControl.h"
#include "scene/Helpers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace cx;
namespace fs = std::filesystem;

namespace {

// Appends pseudo-random lines until at least megabytes MiB are written, so the file can overshoot
// by up to one line.
std::string MakeFile(const fs::path& path, int64_t megabytes)
{
    std::ofstream out(path, std::ios::binary);
    const int64_t target = megabytes * 1024 * 1024;
    int64_t written = 0;
    uint32_t seed = 1;
    std::string line;
    while (written < target) {
        // This is a linear congruential step. The top two bits of seed pick one of the four line
        // kinds.
        seed = seed * 1664525u + 1013904223u;
        switch (seed >> 30) {
        case 0: // a face line with three corners
            // Only the face line's length changes, through seed % 100000.
            line = "f 12/0.9187/0.25/1 " + std::to_string(seed % 100000) +
                   ".5/3.25/-7.125/0.5/0.5 "
                   "2.75/9.5/1.125/0.25/0.75 1.5/2.5/3.5/0/1 0.0/1.0/0.0 1\r\n";
            break;
        case 1:
            line = "# Sun Direction = x:0.5 y:0.7071 z:-0.5\r\n";
            break;
        case 2:
            line = "usemtl material_" + std::to_string(seed % 977) + "\r\n";
            break;
        default:
            line = "e 1.25/2.5/3.75 4.5/5.25/6.125\r\n";
            break;
        }
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        written += static_cast<int64_t>(line.size());
    }
    return path.string();
}

// bytes counts line text without the LF and CR, so the two readers can be compared exactly.
struct Result
{
    double seconds;
    int64_t lines;
    int64_t bytes;
};

Result RunReader(const std::string& path, bool checkMemory = false)
{
    auto t0 = std::chrono::steady_clock::now();
    TBufferedStreamReader reader(new TFileStream(path, TFileStream::fmOpenRead), true, 33554432);
    reader.SetPosition(0);
    // Lines split on LF. The CR of each CRLF is dropped below, the same way RunGetline does it.
    reader.SetLineDelimiter("\n");
    std::string text;
    int64_t lines = 0, bytes = 0;
    // the monitor's stop flags are the bench's own: it stops on the answer
    TPassControl control;
    // Reading ends when ReadLine returns a negative value.
    while (reader.ReadLine(text, true) >= 0) {
        // Only the with-check run tests memory. If memory is low it stops early, and lines then
        // comes out smaller.
        if (checkMemory && MemoryIsLow(control)) break;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        ++lines;
        bytes += static_cast<int64_t>(text.size());
    }
    // The time includes opening the file and filling the first buffer.
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {s, lines, bytes};
}

Result RunGetline(const std::string& path)
{
    auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    std::string text;
    int64_t lines = 0, bytes = 0;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        ++lines;
        bytes += static_cast<int64_t>(text.size());
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {s, lines, bytes};
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric, zero or negative argument falls back to 200.
    int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
    if (megabytes <= 0) megabytes = 200;
    // The process id in the folder name keeps concurrent runs from writing the same file.
    fs::path dir = fs::temp_directory_path() / ("cx_linereader_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string path = MakeFile(dir / "lines.cmz", megabytes);
    double fileMB = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);

    // warm the page cache once, then take the best of three runs each
    RunGetline(path);
    // Both start at 1e30 seconds, so the first real run always replaces them.
    Result best[2] = {{1e30, 0, 0}, {1e30, 0, 0}};
    // The reader and getline alternate within each round, so both see the page cache in a similar
    // state.
    for (int round = 0; round < 3; ++round) {
        Result r = RunReader(path);
        if (r.seconds < best[0].seconds) best[0] = r;
        Result g = RunGetline(path);
        if (g.seconds < best[1].seconds) best[1] = g;
    }
    // the model reader checks memory before every line
    Result withCheck = RunReader(path, true);
    fs::remove_all(dir);

    const char* names[2] = {"TBufferedStreamReader", "std::getline"};
    for (int i = 0; i < 2; ++i)
        std::printf("%-22s %10.0f lines/s %8.1f MB/s  (%lld lines, %.3f s)\n", names[i],
                    static_cast<double>(best[i].lines) / best[i].seconds, fileMB / best[i].seconds,
                    static_cast<long long>(best[i].lines), best[i].seconds);
    // Throughput is only meaningful if both readers saw the same lines and bytes; otherwise the
    // program exits with 1 before printing the ratio.
    if (best[0].lines != best[1].lines || best[0].bytes != best[1].bytes) {
        std::printf("MISMATCH: the readers disagree on the lines\n");
        return 1;
    }
    // This is getline's time over the reader's time, so a value above 1 means the reader is
    // faster.
    std::printf("ratio (reader speed / getline speed): %.2f\n", best[1].seconds / best[0].seconds);
    // The cost per check is the with-check run's extra time over the best reader run, divided by
    // its lines. Timing noise can make it negative.
    std::printf("reader + CheckMemory per line: %.0f lines/s (%.1f ns per check)\n",
                static_cast<double>(withCheck.lines) / withCheck.seconds,
                (withCheck.seconds - best[0].seconds) * 1e9 / static_cast<double>(withCheck.lines));
    return 0;
}
