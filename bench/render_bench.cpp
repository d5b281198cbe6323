// The render benchmark tool: a thin driver over the library.
//
//   render_bench [MODEL] [--info]
//
// --info loads the model the way the worker does after a load and prints, as
// its last line, the counts of the scene:
//   triangles=N materials=M textures=T lights=L instances=I scenes=S
// Without arguments it reads the bundled sample model. A failed load prints
// its error text on stderr and exits non-zero.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "render/SunSky.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ObjLoader.h"
#include "scene/Ports.h"
#include "scene/RunState.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;

namespace {

// Loads the model as the worker's load task does. Returns false (with the
// text on stderr) when the load fails or stops.
bool LoadLikeWorker(const std::string& model)
{
    StopRequested = false;
    AbortRequested = false;
    try {
        LoadModel(model);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    if (StopRequested) {
        std::fprintf(stderr, "Loading %s stopped\n", model.c_str());
        return false;
    }
    // The worker's steps after a load (the model settings file and grass
    // belong to the program and come in with it).
    ComputeSunPosition();
    UpdateSunSkyColors();
    ComputeSceneBounds();
    BuildLightList();
    BuildInstances();
    return true;
}

void PrintInfo()
{
    std::printf("triangles=%d materials=%d textures=%zu lights=%d instances=%d scenes=%zu\n",
                Triangles.Count(), Materials.Count(), Textures.size(), Lights.LightCount, InstanceCount,
                Scenes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    std::string model;
    bool info = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--info") == 0)
            info = true;
        else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "render_bench: unknown option %s\n", argv[i]);
            return 2;
        } else
            model = argv[i];
    }
    if (model.empty()) {
        model = CX_SAMPLE_MODEL;
        info = true;
    }
    // Messages of the load go to stderr instead of a dialog.
    HeadlessWorkerReports().SetEchoToStderr(true);

    if (!LoadLikeWorker(model))
        return 1;
    if (info)
        PrintInfo();
    return 0;
}
