// OBJ loading benchmark: writes a generated OBJ file of about a million
// triangles (a wavy grid with texture coordinates and normals, written as
// quads, and a material library without textures) into a temporary folder,
// or takes the given one, and loads it as the program's worker does: the
// load with its finishing steps, the ray-kernel scene, the scene set-up and
// the zoom extents of a new OBJ model, on one core unless told otherwise.
// Prints each step's time, the whole load's time, CPU time and page faults,
// and the process's peak memory.
//
//   obj_bench [--triangles N] [--file MODEL.obj] [--keep] [--all-cores] [--repeat N]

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

#include "LoadFigures.h"
#include "bench/BenchDocument.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/WindowPorts.h"
#include "control/ZoomExtents.h"
#include "formats/ModelReader.h"
#include "formats/ObjMtl.h"
#include "scene/Material.h"
#include "scene/Triangle.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

void Put(std::string& out, double v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
    out.append(buf, r.ptr);
}

void Put(std::string& out, int v)
{
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// An n x n grid of quads (2 n^2 triangles) in four materials.
void WriteObj(const fs::path& file, int n)
{
    std::ofstream(file.parent_path() / "bench.mtl")
        << "newmtl Grass\nKd 0.2 0.6 0.1\nnewmtl Stone\nKd 0.5 0.5 0.5\n"
           "newmtl Water\nKd 0.1 0.2 0.8\nd 0.8\nnewmtl Sand\nKd 0.9 0.8 0.5\n";
    std::ofstream out(file, std::ios::binary);
    std::string s;
    s.reserve(1 << 20);
    s += "# generated grid\nmtllib bench.mtl\no grid\n";
    const int m = n + 1;
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const double x = i * 10.0, z = j * 10.0, y = 20 * std::sin(i * 0.05) * std::cos(j * 0.07);
            s += "v ";
            Put(s, x);
            s += ' ';
            Put(s, y);
            s += ' ';
            Put(s, z);
            s += "\nvt ";
            Put(s, double(i) / n);
            s += ' ';
            Put(s, double(j) / n);
            s += "\nvn ";
            Put(s, -std::cos(i * 0.05) * std::cos(j * 0.07));
            s += " 1 ";
            Put(s, std::sin(i * 0.05) * std::sin(j * 0.07));
            s += '\n';
            if (s.size() > (1 << 20) - 256) {
                out << s;
                s.clear();
            }
        }
    static const char* const names[4] = {"Grass", "Stone", "Water", "Sand"};
    for (int j = 0; j < n; ++j) {
        if (j % (n / 4 + 1) == 0) {
            s += "usemtl ";
            s += names[(j / (n / 4 + 1)) % 4];
            s += '\n';
        }
        for (int i = 0; i < n; ++i) {
            const int a = j * m + i + 1, b = a + 1, c = a + m + 1, d = a + m;
            s += 'f';
            for (int k : {a, d, c, b}) {
                s += ' ';
                Put(s, k);
                s += '/';
                Put(s, k);
                s += '/';
                Put(s, k);
            }
            s += '\n';
            if (s.size() > (1 << 20) - 256) {
                out << s;
                s.clear();
            }
        }
    }
    out << s;
}

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TScene& scene = doc.Scene;
    int triangles = 1000000;
    bool keep = false;
    bool pin = true;
    int repeat = 1;
    std::string given;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--triangles") == 0 && i + 1 < argc)
            triangles = std::max(2, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc)
            given = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--all-cores") == 0)
            pin = false;
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
    }
    const int n = std::max(1, int(std::ceil(std::sqrt(triangles / 2.0))));

    fs::path dir = fs::temp_directory_path() / ("cx_obj_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("CANDELORIX_CONFIG_DIR", dir.c_str(), 1);
    fs::path file = given.empty() ? dir / "bench.obj" : fs::path(given);
    if (given.empty()) {
        auto t0 = std::chrono::steady_clock::now();
        WriteObj(file, n);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("wrote %d triangles, %.1f MB in %.2f s\n", 2 * n * n,
                    static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0),
                    std::chrono::duration<double>(t1 - t0).count());
    }
    const double mb = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);

    // The figure is for one core: the whole load runs on the CPU this thread
    // is on, the worker, the kernel's build threads and helper threads included.
    const bool pinned = pin && cxbench::PinToOneCore();
    InstallObjMtlReader();
    HeadlessWorkerReports().SetEchoToStderr(true);
    // Later loads in the same process reuse memory the system has handed out
    // before (the program loading its next model); the first is the figure.
    for (int r = 1; r < repeat; ++r) {
        const cxbench::LoadFigures again = cxbench::LoadLikeTheProgram(doc, file.string());
        std::printf("load %d of %d:\n", r, repeat);
        cxbench::PrintLoadFigures(doc, again, pinned);
    }
    const cxbench::LoadFigures f = cxbench::LoadLikeTheProgram(doc, file.string());
    const size_t loaded = static_cast<size_t>(scene.Triangles.Count());
    cxbench::PrintLoadFigures(doc, f, pinned);
    std::printf("load: %zu triangles in %.3f s: %.0f triangles/s, %.1f MB/s\n", loaded, f.seconds,
                loaded / f.seconds, mb / f.seconds);
    const bool full = loaded >= 1000000;
    std::printf(
        "goals for 1,000,000 triangles on one core: whole load under 1.5 s: %s; peak under 450 MB: %s\n",
        full && pinned ? (f.seconds < 1.5 ? "met" : "MISSED") : "(not measured)",
        full ? (f.peak < 450ll * 1048576 ? "met" : "MISSED") : "(not measured)");

    // the refining form of fitting the camera, from the viewport
    doc.Camera.CameraDirection = TVec3{25, 40, 0, 0};
    auto z0 = std::chrono::steady_clock::now();
    const TZoomExtentsState zoom = ZoomExtents(doc, scene, true);
    auto z1 = std::chrono::steady_clock::now();
    std::printf("zoom extents (refined): %.3f s, %d measurements\n",
                std::chrono::duration<double>(z1 - z0).count(), zoom.Measurements);

    if (!keep)
        fs::remove_all(dir);
    else if (given.empty())
        std::printf("kept %s\n", file.c_str());
    return f.ok && (!given.empty() || loaded == static_cast<size_t>(2 * n * n)) ? 0 : 1;
}
