#include "control/Worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <stdlib.h>
#include <sys/stat.h>
#include <vector>

#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/WindowPorts.h"
#include "maths/XKTVectors.h"
#include "render/LightPaths.h"
#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Triangle.h"
#include "tests/common/ScriptedWorkerSteps.h"
#include "tests/common/StubIntegrator.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

std::mutex RanLock;
std::vector<TWorker> Ran;

class WorkerQueue : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        configFolder_.emplace("cx-worker-test");
        configDir_ = configFolder_->Path();
        InstallHeadlessApp(doc);
        Ran.clear();
        test_support::ResetWorkerSteps();
        test_support::ScriptWorkerSteps().beforeStep = [](TWorker code) {
            std::lock_guard<std::mutex> g(RanLock);
            Ran.push_back(code);
        };
    }
    void TearDown() override
    {
        WaitForWorker();
        test_support::ResetWorkerSteps();
        configFolder_.reset();
    }
    std::optional<test_support::TTestFolder> configFolder_; // also the settings store's
    std::string configDir_;
    static bool WaitForWorker()
    {
        return HeadlessMainLoop().RunUntil([] { return WorkThread.load() == nullptr; });
    }
    static std::vector<TWorker> RanCodes()
    {
        std::lock_guard<std::mutex> g(RanLock);
        return Ran;
    }
    static THeadlessMainWindow& Window() { return dynamic_cast<THeadlessMainWindow&>(MainWindow()); }
};

TEST(CommandLine, TaskSequencePerKindOfFile)
{
    using V = std::vector<TWorker>;
    const V cdz = {wkLoadObj, wkBuildKDTree, wkSetupScene, wkShowIllum, wkReady, wkDisplayScene};
    const V objAuto = {wkLoadObj, wkBuildKDTree, wkSetupScene, wkShowIllum, wkDrawModel, wkReady, wkRender};
    const V modelAuto = {wkLoadObj, wkBuildKDTree, wkSetupScene, wkShowIllum, wkReady, wkRender};
    const V noAuto = {wkLoadObj, wkBuildKDTree, wkSetupScene, wkShowIllum, wkDrawModel, wkDrawMesh, wkReady};
    EXPECT_EQ(CommandLineTasks("/m/a.cdz", true), cdz);
    EXPECT_EQ(CommandLineTasks("/m/a.CDZ", false), cdz);
    EXPECT_EQ(CommandLineTasks("/m/a.obj", true), objAuto);
    EXPECT_EQ(CommandLineTasks("/m/a.OBJ", true), objAuto);
    EXPECT_EQ(CommandLineTasks("/m/a.cmz", true), modelAuto);
    EXPECT_EQ(CommandLineTasks("/m/a.obj.cmz", true), modelAuto);
    EXPECT_EQ(CommandLineTasks("/m/a.cmz", false), noAuto);
    EXPECT_EQ(CommandLineTasks("/m/a.obj", false), noAuto);
}

TEST_F(WorkerQueue, RunsCodesInOrderAndAppendsToTheRunningQueue)
{
    std::atomic<bool> release{false};
    test_support::ScriptWorkerSteps().beforeStep = [&](TWorker code) {
        {
            std::lock_guard<std::mutex> g(RanLock);
            Ran.push_back(code);
        }
        if (code == wkIlluminate)
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    PostTask(doc, {wkIlluminate, wkNewVersion});
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return !RanCodes().empty(); }));
    PostTask(doc, {wkNoNewVerDlg, wkGetVerErrDlg}); // joins the running worker's queue
    TWorkThread* first = WorkThread.load();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Queue(), (std::vector<TWorker>{wkNewVersion, wkNoNewVerDlg, wkGetVerErrDlg}));
    release = true;
    ASSERT_TRUE(WaitForWorker());
    EXPECT_EQ(RanCodes(), (std::vector<TWorker>{wkIlluminate, wkNewVersion, wkNoNewVerDlg, wkGetVerErrDlg}));
    EXPECT_EQ(CurrentTask.load(), wkNone);
}

// Codes posted from other threads while the worker takes codes or is
// finishing are neither lost nor run twice (the queue is guarded, and what
// comes in while a worker ends runs on the next one).
TEST_F(WorkerQueue, PostsFromSeveralThreadsRunEveryCodeOnce)
{
    const TWorker codes[4] = {wkNewVersion, wkNoNewVerDlg, wkGetVerErrDlg, wkReserved30};
    const int perThread = 150;
    std::atomic<int> posted{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                PostTask(doc, {codes[t]});
                ++posted;
                if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    // the main loop keeps running the workers' end handlers meanwhile
    ASSERT_TRUE(HeadlessMainLoop().RunUntil(
        [&] {
            return posted == 4 * perThread && RanCodes().size() == size_t(4 * perThread) &&
                   !WorkThread.load();
        },
        std::chrono::milliseconds(60000)));
    for (auto& p : posters)
        p.join();
    std::vector<TWorker> ran = RanCodes();
    for (TWorker c : codes)
        EXPECT_EQ(std::count(ran.begin(), ran.end(), c), perThread) << c;
}

TEST_F(WorkerQueue, AnErrorInAStepDropsTheRestAndIsShown)
{
    test_support::ScriptWorkerSteps().beforeStep = [](TWorker code) {
        {
            std::lock_guard<std::mutex> g(RanLock);
            Ran.push_back(code);
        }
        if (code == wkNoNewVerDlg) throw std::runtime_error("Something broke");
    };
    doc.State.KeepRenderBuffer = true;
    PostTask(doc, {wkNewVersion, wkNoNewVerDlg, wkGetVerErrDlg, wkWait});
    ASSERT_TRUE(WaitForWorker());
    EXPECT_EQ(RanCodes(), (std::vector<TWorker>{wkNewVersion, wkNoNewVerDlg}));
    auto dialogs = Window().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], "Something broke");
    EXPECT_FALSE(doc.State.KeepRenderBuffer.load());
    EXPECT_EQ(HeadlessMainForm().LastStatus(), "Ready");
    EXPECT_EQ(HeadlessMainForm().progressPosition, 0);
    EXPECT_EQ(CurrentTask.load(), wkNone);
}

TEST_F(WorkerQueue, StopEndsTheWorkerAfterTheStepAndClearsTheFlags)
{
    test_support::ScriptWorkerSteps().beforeStep = [&](TWorker code) {
        {
            std::lock_guard<std::mutex> g(RanLock);
            Ran.push_back(code);
        }
        if (code == wkNoNewVerDlg) doc.Session().Control.StopRequested = true;
    };
    PostTask(doc, {wkNewVersion, wkNoNewVerDlg, wkGetVerErrDlg});
    ASSERT_TRUE(WaitForWorker());
    EXPECT_EQ(RanCodes(), (std::vector<TWorker>{wkNewVersion, wkNoNewVerDlg}));
    EXPECT_FALSE(doc.Session().Control.StopRequested.load());
    EXPECT_FALSE(doc.Session().Control.AbortRequested.load());
    EXPECT_EQ(HeadlessMainForm().LastStatus(), "Ready"); // the ready step ran
    EXPECT_EQ(CurrentTask.load(), wkNone);
}

TEST_F(WorkerQueue, CancelledOpenDialogRunsNothingElse)
{
    MainState.ModelFileGiven = false;
    HeadlessMainForm().chosenFile.reset();
    PostTask(doc, {wkLoadObj, wkBuildKDTree, wkSetupScene, wkReady});
    ASSERT_TRUE(WaitForWorker());
    EXPECT_EQ(RanCodes(), (std::vector<TWorker>{wkLoadObj}));
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// A file that is no model is refused before anything of the open model
// goes: its name, settings file, faces and the render going on stay (such a
// file once threw them away and left the window empty).
TEST_F(WorkerQueue, AFileThatIsNoModelIsRefusedBeforeTheOpenModelGoes)
{
    const std::string sample = std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
    MainState.ModelFileName = sample;
    MainState.ModelFileGiven = true;
    PostTask(doc, CommandLineTasks(sample, false));
    ASSERT_TRUE(WaitForWorker());
    const size_t faces = doc.Scene.Triangles.Count();
    ASSERT_GT(faces, 0u);
    const std::string settings = MainState.SettingsFileName;
    struct Case
    {
        const char* name;
        const char* content; // nullptr: no such file
        const char* says;
    } cases[] = {
        {"missing.cmz", nullptr, "Unable to find file...\r\n"},
        {"empty.cmz", "", "The model file \"empty.cmz\" is empty: it holds no model."},
        {"notes.cmz", "Shopping list\r\nmilk\r\n", "This is not a Candelorix model file"},
        {"picture.cmz", "\x89PNG\r\n\x1a\n\x01\x02IHDR", "This is not a Candelorix model file"},
        {"empty.obj", "", "The model file \"empty.obj\" is empty: it holds no model."},
        {"notes.obj", "just words\n", "This is not an OBJ model file"},
        // render data is judged by its model: notes.cmz beside it
        {"notes.cdz", "", "This is not a Candelorix model file"},
        // a folder named like a model is there: not "Unable to find file"
        {"folder.cmz", "/",
         "This is a folder, not a model file: open a model file inside it or beside it.\r\n"},
        {"fifo.cmz", "|", "This is no file that can hold a model.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = configDir_ + "/" + c.name;
        if (c.content && std::string(c.content) == "/")
            std::filesystem::create_directory(path);
        else if (c.content && std::string(c.content) == "|")
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (c.content)
            std::ofstream(path, std::ios::binary) << c.content;
        Window().Clear();
        Ran.clear();
        RunState.ContinueRendering = true; // the open model's render goes on
        MainState.ModelFileName = path;
        MainState.ModelFileGiven = true;
        PostTask(doc, CommandLineTasks(path, false));
        ASSERT_TRUE(WaitForWorker());
        EXPECT_EQ(RanCodes(), (std::vector<TWorker>{wkLoadObj}));
        const auto dialogs = Window().Snapshot().dialogs;
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].rfind(c.says, 0), 0u) << dialogs[0];
        EXPECT_EQ(doc.Scene.Triangles.Count(), faces);
        EXPECT_TRUE(doc.Session().Rays.Built());
        EXPECT_EQ(MainState.ModelFileName, sample);
        EXPECT_EQ(MainState.LoadedModelPath, sample);
        EXPECT_EQ(MainState.SettingsFileName, settings);
        EXPECT_TRUE(RunState.ContinueRendering.load());
        EXPECT_FALSE(doc.Session().Control.StopRequested.load());
        RunState.ContinueRendering = false;
    }
    MainState.ModelFileGiven = false;
}

// A file that loads without a face says what it is: a model file or an OBJ
// file that holds none, or a file that is no model file at all (a text file
// named ".cmz" once said only that it held no faces).
TEST_F(WorkerQueue, AFileWithoutFacesSaysWhetherItIsAModelFileAtAll)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* says;
    } cases[] = {
        {"notes.cmz", "Shopping list\r\nmilk\r\n",
         "This is not a Candelorix model file: it does not begin with"},
        {"empty.cmz", "[Candelorix v4.00+]\r\n\r\n# view width = 960\r\n!EOF\r\n",
         "The file holds no faces to render:"},
        {"notes.obj", "just words\n", "This is not an OBJ model file: it holds no vertex or face lines."},
        {"points.obj", "v 0 0 0\nv 1 0 0\n", "The file holds no faces to render:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = configDir_ + "/" + c.name;
        std::ofstream(path) << c.text;
        Window().Clear();
        MainState.ModelFileName = path;
        MainState.ModelFileGiven = true;
        Window().SetDialogResult(mrOk);
        PostTask(doc, {wkLoadObj, wkBuildKDTree, wkReady});
        ASSERT_TRUE(WaitForWorker());
        const auto dialogs = Window().Snapshot().dialogs;
        ASSERT_FALSE(dialogs.empty());
        EXPECT_EQ(dialogs.back().rfind(c.says, 0), 0u) << dialogs.back();
        EXPECT_NE(dialogs.back().find(path), std::string::npos) << dialogs.back();
    }
    MainState.ModelFileName.clear();
    MainState.ModelFileGiven = false;
}

TEST_F(WorkerQueue, LoadsTheSampleWithTheCommandLineSequence)
{
    const std::string sample = std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
    ASSERT_TRUE(std::filesystem::exists(sample));
    MainState.ModelFileName = sample;
    MainState.ModelFileGiven = true;
    PostTask(doc, CommandLineTasks(sample, true));
    ASSERT_TRUE(WaitForWorker());
    EXPECT_EQ(RanCodes(), CommandLineTasks(sample, true));
    EXPECT_FALSE(doc.Scene.Triangles.Empty());
    EXPECT_TRUE(doc.Session().Rays.Built());
    EXPECT_EQ(MainState.SettingsFileName, std::string(CX_SOURCE_DIR) + "/samples/sample.cfg");
    EXPECT_EQ(HeadlessMainForm().caption, "sample - Candelorix");
    EXPECT_TRUE(RunState.ContinueRendering.load()); // the render step started the render
    EXPECT_EQ(CurrentTask.load(), wkNone);
    StopRenderingAndWait(doc);
}

TEST_F(WorkerQueue, ObjFileAnsweredYesToSwapYZHasItsAxesSwapped)
{
    TScene& scene = doc.Scene;
    const std::string obj = configDir_ + "/tri.obj";
    {
        std::ofstream f(obj);
        f << "v 1 2 3\nv 4 5 6\nv 7 8 10\nf 1 2 3\n";
    }
    std::vector<TVec3> before;
    test_support::ScriptWorkerSteps().beforeStep = [&](TWorker code) {
        {
            std::lock_guard<std::mutex> g(RanLock);
            Ran.push_back(code);
        }
        if (code == wkDrawModel) before.assign(scene.Vertices.begin(), scene.Vertices.end());
    };
    Window().SetDialogResult(mrYes);
    MainState.ModelFileName = obj;
    MainState.ModelFileGiven = true;
    PostTask(doc, CommandLineTasks(obj, true));
    ASSERT_TRUE(WaitForWorker());
    StopRenderingAndWait(doc);
    EXPECT_EQ(RanCodes(), CommandLineTasks(obj, true));
    EXPECT_TRUE(doc.Settings.SwapYZ);
    ASSERT_EQ(before.size(), scene.Vertices.size());
    ASSERT_FALSE(before.empty());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_FLOAT_EQ(scene.Vertices[i].x, before[i].x);
        EXPECT_FLOAT_EQ(scene.Vertices[i].y, before[i].z);
        EXPECT_FLOAT_EQ(scene.Vertices[i].z, -before[i].y);
    }
    auto dialogs = Window().Snapshot().dialogs;
    EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), "Swap YZ?"), dialogs.end());
    EXPECT_TRUE(doc.Session().Rays.Built());
}

// A file that does not load, or loads without a face, once left the window at
// "Rendering..." (or "Initializing") with no pass ever starting; it now ends
// in the idle state with its message and Render disabled.
TEST_F(WorkerQueue, FailedOrEmptyLoadsEndIdleWithTheirMessage)
{
    const std::string sample = std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
    std::string text;
    {
        std::ifstream in(sample, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    struct Case
    {
        const char* name;
        std::string content;
    };
    // (files that are no model at all are refused before the load: above)
    const Case cases[] = {
        {"truncated.cmz", text.substr(0, text.find("[Material Begin]") + 200)},
        {"noface.obj", "v 0 0 0\nv 1 0 0\nf 7 8 9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = configDir_ + "/" + c.name;
        {
            std::ofstream f(path, std::ios::binary);
            f << c.content;
        }
        Window().Clear();
        RunState.ContinueRendering = true; // a render of an earlier model went on
        MainState.ModelFileName = path;
        MainState.ModelFileGiven = true;
        PostTask(doc, CommandLineTasks(path, true));
        ASSERT_TRUE(WaitForWorker());
        // a few turns of the main loop with its idle timer: nothing starts
        // (counted turns, not a time: as many on a busy machine)
        for (int turn = 0; turn < 20; ++turn) {
            HeadlessMainLoop().RunPending();
            if (MainWindow().IdleTimerEnabled()) PassTimerTick(doc);
        }
        auto dialogs = Window().Snapshot().dialogs;
        // the load's message (a truncated model may report its textures too)
        ASSERT_FALSE(dialogs.empty());
        EXPECT_FALSE(dialogs.back().empty());
        EXPECT_TRUE(doc.Scene.Triangles.Empty());
        EXPECT_EQ(HeadlessMainForm().LastStatus(), "Ready");
        EXPECT_FALSE(RunState.ContinueRendering.load());
        EXPECT_FALSE(MainWindow().IdleTimerEnabled());
        EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
        EXPECT_FALSE(HeadlessMainForm().states.acQuickRender);
        EXPECT_TRUE(HeadlessMainForm().states.acOpenOBJ);
        EXPECT_EQ(CurrentTask.load(), wkNone);
    }
}

// A model file cut short before its end line once opened as if whole (with
// whatever was read, or nothing), without a word: the window now tells why.
TEST_F(WorkerQueue, ModelFileCutShortIsToldInTheWindow)
{
    const std::string sample = std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
    std::string text;
    {
        std::ifstream in(sample, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t end = text.rfind("!EOF");
    ASSERT_NE(end, std::string::npos);
    const std::string path = configDir_ + "/cut.cmz";
    {
        std::ofstream f(path, std::ios::binary);
        f << text.substr(0, end);
    }
    MainState.ModelFileName = path;
    MainState.ModelFileGiven = true;
    PostTask(doc, CommandLineTasks(path, true));
    ASSERT_TRUE(WaitForWorker());
    const auto dialogs = Window().Snapshot().dialogs;
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().rfind("The model file ends early: \"cut.cmz\"", 0), 0u) << dialogs.back();
    EXPECT_TRUE(doc.Scene.Triangles.Empty());
    EXPECT_FALSE(doc.Session().Rays.Built());
    EXPECT_EQ(HeadlessMainForm().LastStatus(), "Ready");
}

// The model's path reaches the scene with every load: pictures the load finds
// by another machine's path, or writes out of definitions, go by its folder.
TEST_F(WorkerQueue, EveryLoadGivesTheSceneTheModelsPath)
{
    const std::string sample = std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
    MainState.ModelFileName = sample;
    MainState.ModelFileGiven = true;
    PostTask(doc, {wkLoadObj});
    ASSERT_TRUE(WaitForWorker());
    EXPECT_EQ(doc.Scene.ModelFile, sample);
}

// Opening an OBJ file while a render runs and answering "Swap YZ?" with Yes
// once kept the pass rendered before the swap: the picture became a double
// exposure, kept after Stop and Render too. The draw body here adds the
// first vertex's y to every pixel, so each pixel's average shows whether any
// sample came from the geometry before the swap.
TEST_F(WorkerQueue, SwappingYZRestartsTheAccumulation)
{
    TScene& scene = doc.Scene;
    const std::string obj = configDir_ + "/tilted.obj";
    {
        std::ofstream f(obj);
        f << "v 0 5 -3\nv 4 5 -3\nv 0 9 -3\nf 1 2 3\n";
    }
    // (the geometry changes only while no pass runs, so a pass reads it
    // freely; samples are not negative, so the marker is the size of y)
    test_support::UseStubIntegrator(doc, [](const TPassInputs& in, TThreadContext&, bool) {
        const TScene& scene = *in.Scene;
        const float marker = scene.Vertices.empty() ? 0.0f : std::fabs(scene.Vertices[0].y);
        return TVec4{marker, 0, 0, 0};
    });
    Window().SetDialogResult(mrYes);
    RunState.ContinueRendering = true; // a render goes on while the file is opened
    MainState.ModelFileName = obj;
    MainState.ModelFileGiven = true;
    PostTask(doc, {wkLoadObj, wkBuildKDTree, wkSetupScene, wkDrawModel, wkDrawMesh, wkReady});
    // the idle timer runs meanwhile, as in the window: passes go on between the steps
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([&] {
        if (MainWindow().IdleTimerEnabled() && RunState.DrawThreadsRunning.load() == 0) PassTimerTick(doc);
        return WorkThread.load() == nullptr;
    }));
    ASSERT_TRUE(doc.Settings.SwapYZ);
    ASSERT_EQ(scene.Vertices[0].y, -3.0f); // the swapped model
    // the render that went on ended with the open: the new model waits for Render
    EXPECT_FALSE(RunState.ContinueRendering.load());
    acQuickRenderExecute(doc);
    // the main loop with its idle timer, which starts the passes that follow
    auto settle = [&](int32_t passes) {
        return HeadlessMainLoop().RunUntil([this, passes] {
            if (doc.State.PassCount.load() >= passes && RunState.DrawThreadsRunning.load() == 0) return true;
            if (MainWindow().IdleTimerEnabled() && RunState.DrawThreadsRunning.load() == 0)
                PassTimerTick(doc);
            return false;
        });
    };
    auto everySampleSwapped = [&] {
        const TFilm& film = doc.Session().Film;
        for (size_t i = 0; i < film.SampleCounts.size(); ++i)
            if (film.SampleCounts[i] <= 0 || film.AccumBuffer[i].x != float(film.SampleCounts[i]) * 3.0f)
                return false;
        return !film.SampleCounts.empty();
    };
    ASSERT_TRUE(settle(2));
    acStopExecute(doc);
    ASSERT_TRUE(HeadlessMainLoop().RunUntil(
        [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; }));
    EXPECT_TRUE(everySampleSwapped());
    // Stop, then Render: the passes go on over the swapped model's samples only
    acQuickRenderExecute(doc);
    const int32_t before = doc.State.PassCount.load();
    ASSERT_TRUE(settle(before + 2));
    StopRenderingAndWait(doc);
    EXPECT_TRUE(everySampleSwapped());
    test_support::UseEngineIntegrator(doc);
}

// The light sub-paths of a tracing pass are shot on the main thread as the
// pass starts: the moment to see which worker step a pass starts during.
std::atomic<int> PassesStartedInSceneSteps{0};
void LightPathsNotingTheStep(const TPassInputs& in, const TPassControl& control, uint32_t seed)
{
    if (IsSceneStep(TWorker(CurrentTask.load()))) ++PassesStartedInSceneSteps;
    ShootLightPathsSeeded(in, control, seed);
}

// A render slave that holds a model and gets a job for another one: the
// job's load reset the render size, whose redraw started a preview pass on
// the old model just before the load freed it and its ray-kernel scene under
// the pass's draw threads.
TEST_F(WorkerQueue, ANewNetworkJobStartsNoPassOnTheModelItReplaces)
{
    const std::string sample = std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
    MainState.ModelFileName = sample;
    MainState.ModelFileGiven = true;
    PostTask(doc, CommandLineTasks(sample, false));
    ASSERT_TRUE(WaitForWorker());
    SetRenderSize(doc, 64, 48); // its redraw draws a preview pass
    ASSERT_TRUE(HeadlessMainLoop().RunUntil(
        [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; }));
    ASSERT_TRUE(doc.Session().Rays.Built());

    PassesStartedInSceneSteps = 0;
    test_support::UseEngineSamples(doc, &LightPathsNotingTheStep);
    // what the slave posts for a job of another model
    MainState.LoadedModelPath = sample;
    PostTask(doc, {wkLoadNetObj, wkBuildKDTree, wkSetupScene, wkRender});
    const bool done = WaitForWorker();
    StopRenderingAndWait(doc);
    test_support::UseEngineIntegrator(doc);
    ASSERT_TRUE(done);
    EXPECT_EQ(PassesStartedInSceneSteps.load(), 0);
    // the job's model is loaded
    EXPECT_FALSE(doc.Scene.Triangles.Empty());
    EXPECT_TRUE(doc.Session().Rays.Built());
    DiscardModel(doc); // the next test finds no model, as it would at start
}

// A worker waiting for the main thread once kept a closing program waiting
// for it in turn; closing releases it.
TEST_F(WorkerQueue, ClosingReleasesAWorkerWaitingForTheMainThread)
{
    PostTask(doc, {wkWait, wkNewVersion});
    // the main thread does not run the worker's synchronised steps: the
    // worker waits for the first one until the program closes
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!HeadlessMainLoop().ThreadWaiting() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(HeadlessMainLoop().ThreadWaiting());
    StopWorkerAndWait(doc);
    EXPECT_EQ(WorkThread.load(), nullptr);
    HeadlessMainLoop().Adopt(); // open again for the next test's steps
}

// Work posted for a document runs only while it lives: a document may go (a
// test's, a job's) while a redraw or a menu update posted for it waits, and
// the main loop later runs it on what is gone.
TEST(PostForADocument, RunsOnlyWhileTheDocumentLives)
{
    InstallMainThread(nullptr);
    HeadlessMainLoop().RunPending();
    std::vector<std::string> ran;
    auto kept = MakeDocument();
    auto gone = MakeDocument();
    PostFor(*gone, [&, &doc = *gone] { ran.push_back(doc.Shown ? "gone, shown" : "gone"); });
    PostFor(*kept, [&, &doc = *kept] { ran.push_back(doc.Shown ? "kept, shown" : "kept"); });
    MainThread().Post([&] { ran.push_back("no document"); });
    gone.reset();
    EXPECT_EQ(HeadlessMainLoop().RunPending(), 3);
    EXPECT_EQ(ran, (std::vector<std::string>{"kept", "no document"}));
}

} // namespace
} // namespace cx
