// The render benchmark tool: a thin driver over the library, which also
// drives the core without the window.
//
//   render_bench [MODEL] [--info]
//   render_bench MODEL [--width W] [--height H] [--passes N] [--threads T]
//                [--seed N] [--out FILE] [--pfm FILE.pfm] [--save-data FILE.cdz]
//                [--resume FILE.cdz] [--grain-free] [--program]
//
// The model loads the way the worker loads it, with the model settings file
// beside it ("<model>.cfg") when there is one: its render size is taken
// unless --width and --height are given. An OBJ file is read in the model
// unit, and with the axes swapped or not, as the program would go on with
// it without asking: as the settings of the render data to resume name them,
// else as the model settings file does, else in inches as it stands.
//
// --info prints, as its last line, the counts of the scene and the sun's
// compass bearing and elevation (degrees) at the model's date, time, zone and
// place:
//   triangles=N materials=M textures=T lights=L instances=I scenes=S sun_azimuth=A sun_elevation=E
// Without arguments it reads the bundled sample model. A failed load prints
// its error text on stderr and exits non-zero.
//
// Rendering (any of --passes, --out, --pfm, --save-data, --resume): after
// the load it builds the ray-kernel scene, chooses the light channels as the
// program does for a new model (unless the settings file chose them; the
// path tracer, or grain-free rendering with --grain-free), and runs N
// progressive passes (default 0) on T draw threads (default: one per core
// the process may run on). Every draw comes from the seed (default 1): the
// draw threads' generators and the light sub-paths, so a run on one thread repeats to the
// bit and runs with other seeds are independent (on several threads which
// thread samples which pixel depends on timing). --resume first reads a
// render data file into the buffers (its size is the render size) and the
// passes add to it; with 0 passes the picture is the file's own. --out
// writes the picture through the image export, the format chosen by the
// extension (.png .jpg .bmp .tga, or .hdr for the linear radiance); --pfm
// writes the linear accumulated radiance (sum / samples); --save-data writes
// the render data file after the passes, and beside it the render's own
// settings ("FILE.cdz.cfg") as the program saves them, so that the program
// opens the render in the unit and with the axes it was made with (where
// they cannot be written, an older file of that name is removed, as it
// belongs to another render, and stderr says so). A picture asked for without
// --passes and without --resume renders 16 passes. --program runs the passes
// as the program does, through its pass controller: the window's pixel
// order, draw threads started for each pass at idle priority, the end of
// each pass on the main loop; the next pass starts as soon as the last one
// has ended (the program's idle timer adds its own wait). Its seconds are
// the wall time of all passes, gaps between them included; it starts afresh
// (no --resume). Before any pass it refuses, with a message naming both
// files, an output that is a file the run reads (the model, its settings, a
// picture, the render data it goes on from; --save-data may replace that
// render data), and a picture of a type it cannot write.
// The last line is
//   passes=N width=W height=H threads=T seconds=S paths_per_s=P rays_per_s=R
// with S the tracing time (without load and build), P = W x H x N / S and R
// the rays cast through TraceRay per second.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "HeadlessModel.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/HeadlessRender.h"
#include "control/HeadlessWindow.h"
#include "control/Illumination.h"
#include "control/ImageExport.h"
#include "control/MainLifeCycle.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "control/ZoomExtents.h"
#include "formats/ModelReader.h"
#include "render/LightPaths.h"
#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/Helpers.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "store/AtomicFile.h"
#include "store/FileOps.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;

namespace {

// Loads the model into the document's scene as the worker's load task does, with the model settings
// file beside it; an OBJ file in the unit and with the axes of the render
// data to resume (`resume`, may be empty) or of its settings. Returns false
// (with the text on stderr) when the load fails or stops.
bool LoadWithSettings(TDocument& doc, const std::string& model, const std::string& resume)
{
    const bool obj = HasExtension(model, ".obj");
    const std::string settings = ChangeFileExt(model, ".cfg");
    TUnitAndAxes rendered;
    if (obj) {
        rendered =
            resume.empty() ? SettingsFileUnitAndAxes(settings) : RenderDataUnitAndAxes(resume, settings);
        doc.ModelUnit = rendered.Unit.value_or(muInch);
    }
    return cxbench::LoadLikeWorker(
        doc, model,
        [&] {
            MainState.ModelFileName = model;
            MainState.SettingsFileName = settings;
            // an OBJ model's geometry is read in the model's unit: its settings
            // file keeps to it
            doc.State.ModelUnitFixed = obj;
            // the worker's own settings step: the new model's lights, section
            // cuts and shadows, then its settings file
            LoadModelIni(doc);
        },
        [&] {
            if (!obj) return;
            doc.Settings.SwapYZ = rendered.SwapYZ.value_or(false);
            if (doc.Settings.SwapYZ) link::SwapSceneYZ(doc);
        });
}

void PrintInfo(const TDocument& doc)
{
    const TScene& scene = doc.Scene;
    std::printf("triangles=%d materials=%d textures=%zu lights=%d instances=%d scenes=%zu sun_azimuth=%.4f "
                "sun_elevation=%.4f\n",
                scene.Triangles.Count(), scene.Materials.Count(), scene.Textures.size(),
                scene.Lights.LightCount, scene.Instances.Count, scene.Scenes.size(), doc.Sun.SolarAzimuth,
                doc.Sun.SolarElevation);
}

const char kUsage[] = "usage: render_bench [MODEL] [--info]\n"
                      "       render_bench MODEL [--width W] [--height H] [--passes N] [--threads T]\n"
                      "                    [--seed N] [--out FILE] [--pfm FILE.pfm] [--save-data FILE.cdz]\n"
                      "                    [--resume FILE.cdz] [--grain-free] [--program]\n"
                      "  --info            print the scene's counts and the sun's position\n"
                      "  --width, --height render size (default: the model settings file's, else 640 x 480)\n"
                      "  --passes N        progressive passes to render (default 0)\n"
                      "  --threads T       draw threads (default: one per usable core)\n"
                      "  --seed N          the seed of every draw (default 1)\n"
                      "  --out FILE        the picture, format by extension: .png .jpg .bmp .tga .hdr\n"
                      "  --pfm FILE.pfm    the linear accumulated radiance as a float picture\n"
                      "  --save-data FILE  the render data file (.cdz) after the passes, and its\n"
                      "                    settings beside it (FILE.cfg)\n"
                      "  --resume FILE     a render data file read into the buffers before the passes\n"
                      "  --grain-free      grain-free rendering instead of the path tracer\n"
                      "  --program         the passes through the program's pass controller\n";

bool ParseInt(const char* text, int32_t& value)
{
    const std::string_view t(text);
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

constexpr int32_t DefaultOutputPasses = 16;

struct RenderOptions
{
    int32_t width = 640;
    int32_t height = 480;
    bool sizeGiven = false;
    int32_t passes = 0;
    int32_t threads = 0;
    uint32_t seed = 1;
    std::string out;
    std::string pfm;
    std::string saveData;
    std::string resume;
    bool grainFree = false;
    bool program = false;
    bool Renders() const
    {
        return passes > 0 || !out.empty() || !pfm.empty() || !saveData.empty() || !resume.empty();
    }
};

// The picture through the image export: the format by the file's extension.
void WritePicture(TDocument& doc, const std::string& fileName)
{
    const TImageRect rect = ExportRect(doc);
    if (HasExtension(fileName, ".hdr")) {
        WriteFileAtomic(fileName, EncodeRadianceHdr(doc, rect));
        return;
    }
    if (!TXKTSingleImage::IsSaveFormatSupported(fileName))
        throw std::runtime_error("render_bench: no image format for " + fileName);
    ExportPicture(doc, rect, false, false).SaveToFile(fileName);
}

// Why the outputs asked for cannot be written, before any pass is rendered:
// a picture of no type a writer knows, or an output that is a file the run
// reads (the model, its settings, a picture, the render data it goes on
// from; --save-data may replace the render data it goes on from). Empty
// when they can.
std::string RefusedOutputs(const RenderOptions& o)
{
    if (!o.out.empty() && !HasExtension(o.out, ".hdr") && !TXKTSingleImage::IsSaveFormatSupported(o.out))
        return "render_bench: no image format for " + o.out;
    // the files the load read are the run's inputs already (the file door
    // keeps them); the render data it goes on from is read after this
    if (!o.resume.empty())
        for (const std::string& p : {o.resume, RenderSettingsFile(o.resume)})
            NoteRunInputFile(p, "the render data file");
    if (!o.saveData.empty()) {
        const TMayReplace own("the render data file");
        for (const std::string& p : {o.saveData, RenderSettingsFile(o.saveData)})
            if (std::string why = OutputReplacesInput(p); !why.empty()) return "render_bench: " + why;
    }
    for (const std::string& p : {o.out, o.pfm})
        if (std::string why = OutputReplacesInput(p); !why.empty()) return "render_bench: " + why;
    return std::string();
}

// The passes through the program's pass controller, as the window runs them.
THeadlessRenderResult RenderLikeTheProgram(TDocument& doc, const RenderOptions& o, int32_t width,
                                           int32_t height)
{
    THeadlessRenderResult r;
    UpdateViewGeometry(doc.Camera, width, height);
    // one per core this process may run on, as the window counts them
    RunState.MaxThreads = o.threads > 0 ? o.threads : GetProcessorCount();
    r.threads = RunState.MaxThreads;
    doc.Session().CreateThreads(RunState.MaxThreads, o.seed);
    SeedPixelShuffle(o.seed);
    RunState.ContinueRendering = true;
    doc.State.RestartPending = 1;
    const TFilm& film = doc.Session().Film;
    const uint64_t raysBefore = film.TracedRays.load();
    const auto start = std::chrono::steady_clock::now();
    while (doc.State.PassCount.load() < o.passes) {
        StartPass(doc);
        if (!HeadlessMainLoop().RunUntil(
                [] { return RunState.DrawThreadsRunning.load() == 0 && LiveDrawThreads() == 0; },
                std::chrono::milliseconds(3600 * 1000)))
            break;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RunState.ContinueRendering = false;
    StopRenderingAndWait(doc);
    r.rays = film.TracedRays.load() - raysBefore;
    r.dropped = film.DroppedSamples.load();
    r.pixels = uint64_t(width) * uint64_t(height) * uint64_t(std::max(0, doc.State.PassCount.load()));
    return r;
}

// Renders the loaded model; returns the process exit code.
int RenderModel(TDocument& doc, const RenderOptions& o)
{
    TRenderSession& session = doc.Session();
    TFilm& film = session.Film;
    int32_t width = o.width, height = o.height;
    bool resumed = false;
    if (!o.resume.empty()) {
        try {
            const TReadingAs reading("the render data file");
            TRenderData d =
                DecodeRenderData(ReadWholeFileLimited(o.resume, 30 + 28 * uint64_t(MaxRenderDataPixels)),
                                 HasExtension(o.resume, ".cvz"));
            width = d.Width;
            height = d.Height;
            if (const std::string stopped = StoppedSaveText(o.resume); !stopped.empty())
                std::fprintf(stderr, "render_bench: %s\n", stopped.c_str());
            film.AccumBuffer = std::move(d.Sums);
            film.SampleCounts = std::move(d.Counts);
            doc.State.PassCount = d.PassCount;
            PhotonPassTotal = d.PhotonPassTotal;
            resumed = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "render_bench: %s: %s\n", o.resume.c_str(), e.what());
            return 1;
        }
    } else {
        doc.State.PassCount = 0;
    }

    if (!cxbench::PrepareToRender(doc, width, height, o.grainFree, link::AutoIlluminateOnLoad)) return 1;

    const THeadlessRenderResult r = o.program && !resumed ? RenderLikeTheProgram(doc, o, width, height)
                                                          : RenderPassesHeadless(doc, width, height, o.passes,
                                                                                 o.threads, o.seed, resumed);
    try {
        if (!o.out.empty()) {
            WritePicture(doc, o.out);
            std::fprintf(stderr, "render_bench: wrote %s\n", o.out.c_str());
        }
        if (!o.pfm.empty()) {
            SaveAccumulatedRadiance(film, o.pfm);
            std::fprintf(stderr, "render_bench: wrote %s\n", o.pfm.c_str());
        }
        if (!o.saveData.empty()) {
            // with the render's settings beside it, as the window saves them
            WriteRenderDataFile(doc, o.saveData);
            std::fprintf(stderr, "render_bench: wrote %s and %s\n", o.saveData.c_str(),
                         RenderSettingsFile(o.saveData).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double s = r.seconds > 0 ? r.seconds : 1e-9;
    std::printf("lighting=%s dropped_samples=%llu light_paths_ms=%.3f\n", FormatIllumination(doc).c_str(),
                static_cast<unsigned long long>(r.dropped), session.LightVertices.LastMs);
    std::printf("passes=%d width=%d height=%d threads=%d seconds=%.3f paths_per_s=%.0f rays_per_s=%.0f\n",
                o.passes, width, height, r.threads, r.seconds, double(r.pixels) / s, double(r.rays) / s);
    session.Rays.Free();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string model;
    bool info = false;
    RenderOptions render;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--info") == 0)
            info = true;
        else if (std::strcmp(argv[i], "--grain-free") == 0)
            render.grainFree = true;
        else if (std::strcmp(argv[i], "--program") == 0)
            render.program = true;
        else if (hasValue &&
                 (std::strcmp(argv[i], "--width") == 0 || std::strcmp(argv[i], "--height") == 0 ||
                  std::strcmp(argv[i], "--passes") == 0 || std::strcmp(argv[i], "--threads") == 0)) {
            int32_t& v = argv[i][2] == 'w'   ? render.width
                         : argv[i][2] == 'h' ? render.height
                         : argv[i][2] == 'p' ? render.passes
                                             : render.threads;
            if (!ParseInt(argv[i + 1], v) || v < 0 || v > 100000) {
                std::fprintf(stderr, "render_bench: bad value %s for %s\n", argv[i + 1], argv[i]);
                return 2;
            }
            if (argv[i][2] == 'w' || argv[i][2] == 'h') render.sizeGiven = true;
            ++i;
        } else if (hasValue && std::strcmp(argv[i], "--seed") == 0) {
            const std::string_view t(argv[i + 1]);
            const auto r = std::from_chars(t.data(), t.data() + t.size(), render.seed);
            if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
                std::fprintf(stderr, "render_bench: bad value %s for --seed\n", argv[i + 1]);
                return 2;
            }
            ++i;
        } else if (hasValue && std::strcmp(argv[i], "--out") == 0)
            render.out = argv[++i];
        else if (hasValue && std::strcmp(argv[i], "--pfm") == 0)
            render.pfm = argv[++i];
        else if (hasValue && std::strcmp(argv[i], "--save-data") == 0)
            render.saveData = argv[++i];
        else if (hasValue && std::strcmp(argv[i], "--resume") == 0)
            render.resume = argv[++i];
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "render_bench: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else
            model = argv[i];
    }
    if (model.empty()) {
        model = CX_SAMPLE_MODEL;
        info = true;
    }
    // Messages of the load go to stderr instead of a dialog; the window's own
    // routines (render size) without its widgets.
    // the tool's own document, handed on by call
    const std::unique_ptr<TDocument> document = MakeShownDocument();
    TDocument& doc = *document;
    if (render.program)
        InstallHeadlessApp(doc);
    else
        InstallMainWindow(&CoreMainWindowOf(doc));
    HeadlessWorkerReports().SetEchoToStderr(true);
    if (auto* w = dynamic_cast<THeadlessMainWindow*>(&MainWindow())) w->SetEchoToStderr(true);
    // what a save tells (a picture that had other names) is said at once
    SaveNoteSink().store([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });

    // the window's start values, the settings store's among them
    TakeStartValues(doc);
    const TCameraState& camera = doc.Camera;
    // the render size as the load finds it: a side the settings file does
    // not give (or gives a value it refuses) keeps it
    if (render.width > 0 && render.height > 0) UpdateViewGeometry(doc.Camera, render.width, render.height);
    const int32_t sizeBefore[2] = {camera.ViewWidth, camera.ViewHeight};
    if (!LoadWithSettings(doc, model, render.resume)) return 1;
    if (info) PrintInfo(doc);
    // the size the settings file gave, unless the command line gives one
    if (!render.sizeGiven && (camera.ViewWidth != sizeBefore[0] || camera.ViewHeight != sizeBefore[1])) {
        render.width = camera.ViewWidth;
        render.height = camera.ViewHeight;
    }
    // a picture asked for without a pass count gets a short render rather
    // than no samples at all; a resumed render's own picture needs none
    if (render.passes == 0 && render.resume.empty() && (!render.out.empty() || !render.pfm.empty()))
        render.passes = DefaultOutputPasses;
    if (render.Renders()) {
        if (render.width < 1 || render.height < 1) {
            std::fprintf(stderr, "render_bench: the picture needs a width and a height of at least 1\n");
            return 2;
        }
        if (const std::string why = RefusedOutputs(render); !why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        return RenderModel(doc, render);
    }
    return 0;
}
