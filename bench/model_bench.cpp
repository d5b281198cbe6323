// Model file loading benchmark: writes a generated model file of about a
// million triangles (with materials and textures) into a temporary folder and
// loads it as the program's worker does (the load with its finishing steps,
// the ray-kernel scene and the scene set-up), on one core unless told
// otherwise. Prints each step's time, the whole load's time, CPU time and
// page faults, and the peak memory of the process against the scene store.
//
//   model_bench [--faces N] [--keep] [--all-cores]

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LoadFigures.h"
#include "bench/BenchDocument.h"
#include "codecs/VecImage.h"
#include "control/Document.h"
#include "control/WindowPorts.h"
#include "formats/ModelReader.h"
#include "runstate/RunState.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

// Appends v in general form with 6 significant digits. 32 characters are enough for any double
// printed that way.
void Put(std::string& out, double v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

void PutInt(std::string& out, int v)
{
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A rolling landscape cut into triangles, with per-corner normals and
// texture coordinates, 24 materials of which 4 are textured.
void WriteModel(const fs::path& file, int faces)
{
    const int materials = 24;
    // Textures go in a folder named after the model, e.g. bench_textures beside bench.cmz. The
    // material lines refer to them by that relative name.
    fs::create_directories(file.parent_path() / (file.stem().string() + "_textures"));
    for (int t = 0; t < 4; ++t) {
        TXKTSingleImage img(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                img.SetPixel32(x, y, 0xFF000000u | ((x * 4u) << 16) | ((y * 4u) << 8) | (t * 60u));
        img.SaveToFile(
            (file.parent_path() / (file.stem().string() + "_textures") / ("tex" + std::to_string(t) + ".png"))
                .string());
    }

    std::ofstream out(file, std::ios::binary);
    std::string text;
    text.reserve(1 << 22);
    text += "[Candelorix v4.00+]\r\n\r\n# Generated for the load benchmark\r\n\r\n";
    text += "# File units = inches to meters\r\n# Camera FOV = 35\r\n";
    text += "# Camera eye = x:-500 y:-500 z:300\r\n# Camera dir = x:1 y:1 z:-0.5\r\n\r\n";
    // For 1,000,000 faces, sqrt(500000) is 707.1, so side = 708 and the grid holds 708 * 708 * 2 =
    // 1,002,528 triangles. The loops stop as soon as written reaches faces.
    const int side = 1 + static_cast<int>(std::sqrt(faces / 2.0));
    int written = 0;
    int group = 0;
    for (int row = 0; row < side && written < faces; ++row) {
        // A new group starts every 64 rows.
        if (row % 64 == 0) {
            text += "g ";
            PutInt(text, group++);
            text += " patch\r\n";
        }
        for (int col = 0; col < side && written < faces; ++col) {
            for (int half = 0; half < 2 && written < faces; ++half, ++written) {
                // half 0: (0,0) (1,0) (1,1); half 1: (0,0) (1,1) (0,1)
                const int cx0[3] = {0, 1, half ? 0 : 1};
                const int cz0[3] = {0, half ? 1 : 0, 1};
                text += "f ";
                for (int c = 0; c < 3; ++c) {
                    // Cells are 12.5 wide and centred on the origin, so x and z run from -side *
                    // 6.25 to side * 6.25.
                    double x = (col + cx0[c]) * 12.5 - side * 6.25;
                    double z = (row + cz0[c]) * 12.5 - side * 6.25;
                    double y = 20.0 * std::sin(x * 0.013) * std::cos(z * 0.011) + 0.001 * (col % 7);
                    // The normal's slopes follow the sine and cosine terms of y and are normalised
                    // before writing.
                    double nx = -0.26 * std::cos(x * 0.013) * std::cos(z * 0.011);
                    double nz = 0.22 * std::sin(x * 0.013) * std::sin(z * 0.011);
                    double ny = 1.0;
                    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
                    Put(text, x), text += '/', Put(text, y), text += '/', Put(text, z), text += ' ';
                    Put(text, nx / len), text += '/', Put(text, ny / len), text += '/', Put(text, nz / len),
                        text += ' ';
                    Put(text, x / 48.0), text += '/', Put(text, z / 48.0), text += "/1 ";
                    text += "0/0/1 ";
                }
                // The material number runs from 1 to 24 and changes every 97 faces.
                PutInt(text, 1 + (written / 97) % materials);
                text += "/0\r\n";
            }
            // The text is written out before it passes the 4 MiB reserved at the start, so it is
            // not reallocated.
            if (text.size() > (1 << 22) - 4096) {
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                text.clear();
            }
        }
    }
    text += "\r\n\r\n";
    for (int m = 0; m < materials; ++m) {
        text += "[Material Begin]\r\n  Name Material ";
        PutInt(text, m);
        text += "\r\n  Kd ";
        Put(text, 0.2 + 0.03 * m), text += ' ', Put(text, 0.5), text += ' ', Put(text, 0.9 - 0.03 * m);
        text += "\r\n";
        // Materials 0, 6, 12 and 18 get textures tex0 to tex3, through m / 6.
        if (m % 6 == 0) {
            text += "  map_Kd " + file.stem().string() + "_textures\\tex";
            PutInt(text, m / 6);
            text += ".png\r\n";
        }
        text += "[end]\r\n\r\n";
    }
    text += "!EOF\r\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    int faces = 1000000;
    bool keep = false;
    bool pin = true;
    for (int i = 1; i < argc; ++i) {
        // --faces takes a value, and a missing, invalid or non-positive value becomes at least 1.
        if (std::strcmp(argv[i], "--faces") == 0 && i + 1 < argc)
            faces = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--all-cores") == 0)
            pin = false;
    }

    fs::path dir = fs::temp_directory_path() / ("cx_model_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("CANDELORIX_CONFIG_DIR", dir.c_str(), 1);
    fs::path file = dir / "bench.cmz";
    auto t0 = std::chrono::steady_clock::now();
    WriteModel(file, faces);
    auto t1 = std::chrono::steady_clock::now();
    const double mb = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    std::printf("wrote %d faces, %.1f MB in %.2f s\n", faces, mb,
                std::chrono::duration<double>(t1 - t0).count());

    // The figure is for one core: the whole load runs on the CPU this thread
    // is on, helper threads of the finishing step and the kernel's build included.
    const bool pinned = pin && cxbench::PinToOneCore();
    HeadlessWorkerReports().SetEchoToStderr(true);
    const cxbench::LoadFigures f = cxbench::LoadLikeTheProgram(doc, file.string());
    const size_t triangles = static_cast<size_t>(doc.Scene.Triangles.Count());
    cxbench::PrintLoadFigures(doc, f, pinned);
    std::printf("load: %zu triangles in %.3f s: %.0f triangles/s, %.1f MB/s\n", triangles, f.seconds,
                triangles / f.seconds, mb / f.seconds);
    const double store = static_cast<double>(cxbench::SceneStoreBytes(doc.Scene));
    // The ratio is peak memory growth over the scene store's size, and it is 0 when the store is
    // empty.
    std::printf("memory: peak %.1f MB over the start, scene store %.1f MB, ratio %.2f (goal < 4)\n",
                (f.peak - f.rssBefore) / 1048576.0, store / 1048576.0,
                store > 0 ? (f.peak - f.rssBefore) / store : 0.0);
    // The 2 s goal is judged only with at least a million faces on one pinned core.
    std::printf("goal: under 2 s for 1,000,000 triangles: %s\n",
                faces >= 1000000 && pinned ? (f.seconds < 2.0 ? "met" : "MISSED") : "(not measured)");

    if (!keep)
        fs::remove_all(dir);
    else
        std::printf("kept %s\n", file.c_str());
    // Exits with 0 only when the load succeeded and produced exactly one triangle per written
    // face.
    return f.ok && triangles == static_cast<size_t>(faces) ? 0 : 1;
}
