// Grass benchmark: a lawn of 200 triangles (an OBJ floor of 100 x 100 feet)
// with a grass material grows about a million blade triangles; prints the
// blades and triangles per second of GrowGrass.
//
//   grass_bench [--blades N] [--sections S]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchDocument.h"
#include "control/Document.h"
#include "control/ModelLoad.h"
#include "control/WindowPorts.h"
#include "formats/ModelReader.h"
#include "formats/ObjMtl.h"
#include "runstate/RunState.h"
#include "scene/Grass.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Triangle.h"

namespace fs = std::filesystem;
using namespace cx;

int main(int argc, char** argv)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TScene& scene = doc.Scene;
    TPassControl& control = doc.Session().Control;
    // A total for the whole lawn; it is turned into a density at g.BladesPerSqFt.
    double blades = 1000000;
    int sections = 1;
    // Unknown arguments, and a flag without a value after it, are silently ignored.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--blades") == 0 && i + 1 < argc)
            blades = std::max(1.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--sections") == 0 && i + 1 < argc)
            sections = std::max(1, std::atoi(argv[++i]));
    }
    // The temporary directory holds lawn.obj and also serves as the config directory, and the
    // whole directory is removed at the end.
    fs::path dir = fs::temp_directory_path() / ("cx_grass_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("CANDELORIX_CONFIG_DIR", dir.c_str(), 1);
    {
        using std::to_string;
        std::string text;
        // 11 x 11 vertices on the y = 0 plane, 120 apart, written as 10 x 10 quad faces. With
        // inches as the model unit, the lawn is 1200 inches (100 feet) on a side.
        const int n = 10; // 10 x 10 squares of 120 inches
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                text += "v " + to_string(i * 120) + " 0 " + to_string(j * 120) + "\n";
        text += "usemtl lawn\n";
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // OBJ indices start at 1, and a is the vertex at (i, j). For i = j = 0 the face is
                // "f 1 12 13 2".
                const int a = j * (n + 1) + i + 1;
                text += "f " + to_string(a) + ' ' + to_string(a + n + 1) + ' ' + to_string(a + n + 2) + ' ' +
                        to_string(a + 1) + "\n";
            }
        std::ofstream(dir / "lawn.obj", std::ios::binary) << text;
    }
    InstallObjMtlReader();
    HeadlessWorkerReports().SetEchoToStderr(true);
    // Set before the load so that the 120-unit spacing is read as inches.
    doc.ModelUnit = muInch;
    LoadModelToRender(doc, (dir / "lawn.obj").string());
    TMaterial* lawn = FindMaterial(scene.Materials, "lawn");
    if (!lawn) {
        std::fprintf(stderr, "grass_bench: no lawn material\n");
        return 1;
    }
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
        scene.Triangles[i].BackMaterial = scene.DefaultBackMaterial;
    // The area of the whole lawn in square inches, 1200 x 1200 = 1,440,000.
    lawn->FaceArea = 1200.0f * 1200.0f;
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    TGrassSettings& g = *lawn->GrassSettings;
    // With the default of 1,000,000 blades this gives 1,000,000 / 1,440,000, about 0.694.
    g.BladesPerSqFt = float(blades / (1200.0 * 1200.0));
    g.Sections = sections;
    g.TiltMin = 0;
    g.TiltMax = 25;
    g.GravityMinX = -15;
    g.GravityMaxX = 15;
    g.TipCutOff = 20;

    auto t0 = std::chrono::steady_clock::now();
    // PlanGrass runs as an argument inside the timed interval, so the figure covers both planning
    // and growing.
    GrowGrass(doc.Settings, scene, control, PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed));
    auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    // Grown triangles are those added after the model's own. If none were added, the program exits
    // with 1.
    const int32_t made = scene.Triangles.Count() - scene.ModelTriangleCount;
    std::printf(
        "grass: %.0f blades of %d sections, %d triangles in %.3f s: %.0f blades/s, %.0f triangles/s\n",
        blades, sections, made, seconds, blades / seconds, made / seconds);
    fs::remove_all(dir);
    return made > 0 ? 0 : 1;
}
