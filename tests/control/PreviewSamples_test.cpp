// The pass drawn after a camera move while no render runs previews the view;
// a render, a video frame and the window's sun follow the render's state only.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "control/CameraAnimation.h"
#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/Navigation.h"
#include "control/PassValue.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/SunSky.h"
#include "control/VideoExport.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "render/LightPaths.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/SunState.h"
#include "scene/Triangle.h"
#include "tests/common/AnimationFixtures.h"
#include "tests/common/ScriptedWorkerSteps.h"
#include "tests/common/StubIntegrator.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

// A ground and a block on it, far from the origin: the sun casts a shadow.
const char* const BlockModel = "v 90 0 -60\nv 130 0 -60\nv 130 0 -20\nv 90 0 -20\n"
                               "v 105 0 -45\nv 115 0 -45\nv 115 12 -45\nv 105 12 -45\n"
                               "v 105 0 -35\nv 115 0 -35\nv 115 12 -35\nv 105 12 -35\n"
                               "f 1 4 3\nf 1 3 2\n"
                               "f 5 6 7\nf 5 7 8\nf 9 11 10\nf 9 12 11\n"
                               "f 5 8 12\nf 5 12 9\nf 6 10 11\nf 6 11 7\nf 8 7 11\nf 8 11 12\n";

// The light sub-paths of the passes from a fixed sequence of seeds, so that
// two renders of one view can be compared to the bit.
uint32_t LightSeed = 0;
void SeededLightPaths(const TPassInputs& in, const TPassControl& control, uint32_t)
{
    ShootLightPathsSeeded(in, control, ThreadSeed(77, int32_t(LightSeed++)));
}

// Both generators of a render back at their start.
void SeedTheRender(TDocument& doc)
{
    CreateThreadContextsSeeded(doc, 1, 4242);
    LightSeed = 0;
}

// The buffers of a render.
struct TBuffers
{
    std::vector<TVec4> sums;
    std::vector<int32_t> counts;
};

TBuffers Buffers(TDocument& doc)
{
    const TFilm& film = doc.Session().Film;
    return {film.AccumBuffer, film.SampleCounts};
}

bool SameBytes(const std::vector<TVec4>& a, const std::vector<TVec4>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TVec4)) == 0;
}

// The window's settings frame, as far as the sun goes: the sun it shows
// after each reload.
class TSunFrameForm : public THeadlessMainForm
{
  public:
    explicit TSunFrameForm(const TDocument& doc) : doc_(doc) {}
    std::vector<std::pair<double, double>> shown;
    void RefreshAllFrames() override { shown.emplace_back(doc_.Sun.SolarElevation, doc_.Sun.SolarAzimuth); }

  private:
    const TDocument& doc_;
};

class PreviewSamples : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        test_support::ResetWorkerSteps();
        testing_anim::EnginePasses(doc);
        test_support::UseEngineSamples(doc, &SeededLightPaths);
        RunState.MaxThreads = 1;
        Small(HeadlessMainForm());
    }
    // A view area of a few pixels: the passes a load or a move starts are short.
    static void Small(THeadlessMainForm& form)
    {
        form.areaWidth = 16;
        form.areaHeight = 12;
    }
    void TearDown() override
    {
        StopRenderingAndWait(doc);
        testing_anim::EnginePasses(doc);
        DiscardModel(doc);
        InstallMainForm(nullptr); // (the sun test's form is a member: alive until here)
        test_support::ResetWorkerSteps();
        testing_anim::ClearCameraPath(doc);
        ResetAnimationState();
        MainState.NavigationEnabled = false;
    }
    // Loads `name` (an OBJ model, its axes kept) with its settings file when
    // `settings` is not empty, the way the command line does.
    void Load(const std::string& name, const std::string& settings = std::string())
    {
        const std::string model = dir_ / (name + ".obj");
        {
            std::ofstream f(model);
            f << BlockModel;
        }
        if (!settings.empty()) {
            std::ofstream f(dir_ / (name + ".cfg"));
            f << settings;
        }
        dynamic_cast<THeadlessMainWindow&>(MainWindow()).SetDialogResult(mrNo);
        MainState.ModelFileName = model;
        MainState.ModelFileGiven = true;
        PostTask(doc, CommandLineTasks(model, false));
        ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return WorkThread.load() == nullptr; }));
        StopRenderingAndWait(doc);
        ASSERT_FALSE(doc.Scene.Triangles.Empty());
        SetRenderSize(doc, 16, 12);
        CreateThreadContextsSeeded(doc, 1, 99);
        RememberHome();
    }
    static bool WaitIdle()
    {
        return HeadlessMainLoop().RunUntil(
            [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; });
    }
    // "Render", its passes following each other on the idle timer as in the
    // window, until `passes` passes are in; then the render is stopped.
    bool RenderPasses(int32_t passes)
    {
        acQuickRenderExecute(doc);
        const bool done = HeadlessMainLoop().RunUntil([this, passes] {
            if (RunState.DrawThreadsRunning.load() != 0) return false;
            if (doc.State.PassCount.load() >= passes) return true;
            if (MainWindow().IdleTimerEnabled()) PassTimerTick(doc);
            return false;
        });
        StopRenderingAndWait(doc);
        return done;
    }
    // The loaded model's view (zoomed to its extents), and that view turned
    // a little about the model's centre, as a drag with Ctrl turns it.
    void RememberHome() { home_ = TCameraPose{doc.Camera.CameraOrigin, doc.Camera.CameraDirection}; }
    TCameraPose Moved() const
    {
        TVec3 c = doc.Settings.SceneBounds.Center;
        c.w = 0;
        return Orbit(home_, c, 40, 10, 0);
    }
    void StartAt() const
    {
        doc.State.HoldPreviewRedraw = true;
        SetCamera(doc, home_.Origin, home_.Angles);
        doc.State.HoldPreviewRedraw = false;
        ResetRenderBuffers(doc);
    }
    void TheSun()
    {
        doc.Settings.DirectSunAngles = true;
        doc.Sun.SolarElevation = 35;
        doc.Sun.SolarAzimuth = 140;
        doc.Settings.IlluminationFlags = doc.Settings.IlluminationFlags | 2;
        ComputeSunPosition(doc);
        UpdateSunSkyColors(doc);
    }
    cx::test_support::TTestFolder dir_{"cx-preview-test"};
    TCameraPose home_;
    TSunFrameForm sunForm_{doc};
};

// A render started after the preview of a camera move holds the render's own
// passes only: the same sums, to the bit, as the render of that view with no
// preview before it.
TEST_F(PreviewSamples, ARenderAfterTheCameraMovesHoldsNoPreviewSample)
{
    Load("block");
    SetRenderSize(doc, 24, 16);
    TheSun();
    MainState.NavigationEnabled = true;

    // moved with the mouse: the view previews itself in one pass
    StartAt();
    MoveCamera(doc, TCommand::Navigate, Moved());
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(doc.State.PassCount.load(), 1);
    ASSERT_EQ(doc.Session().Film.SampleCounts.front(), 1);
    SeedTheRender(doc);
    ASSERT_TRUE(RenderPasses(2));
    const TBuffers afterPreview = Buffers(doc);

    // the same view and render, the camera set with no preview
    StartAt();
    doc.State.HoldPreviewRedraw = true;
    SetCamera(doc, Moved().Origin, Moved().Angles);
    doc.State.HoldPreviewRedraw = false;
    ResetRenderBuffers(doc);
    ASSERT_EQ(doc.State.PassCount.load(), 0);
    SeedTheRender(doc);
    ASSERT_TRUE(RenderPasses(2));
    const TBuffers plain = Buffers(doc);

    ASSERT_EQ(afterPreview.counts.size(), size_t(24 * 16));
    EXPECT_EQ(afterPreview.counts, std::vector<int32_t>(24 * 16, 2));
    EXPECT_EQ(afterPreview.counts, plain.counts);
    EXPECT_TRUE(SameBytes(afterPreview.sums, plain.sums));
}

// A render that was stopped and goes on keeps its own passes: only a
// preview's samples are dropped.
TEST_F(PreviewSamples, ARenderThatGoesOnKeepsItsPasses)
{
    Load("block");
    SetRenderSize(doc, 12, 8);
    MainState.NavigationEnabled = true;
    StartAt();
    MoveCamera(doc, TCommand::Navigate, Moved());
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(RenderPasses(2));
    ASSERT_TRUE(RenderPasses(3));
    EXPECT_EQ(doc.State.PassCount.load(), 3);
    EXPECT_EQ(doc.Session().Film.SampleCounts, std::vector<int32_t>(12 * 8, 3));
}

// A video of one sample per frame, exported while the preview of a camera
// move is still drawing and a new development of it is asked for: the
// frame holds its own pass only.
TEST_F(PreviewSamples, AVideoFrameOfOneSampleHoldsNoPreviewSample)
{
    Load("block");
    SetRenderSize(doc, 16, 12);
    MainState.NavigationEnabled = true;
    StartAt();
    testing_anim::NewCameraPath(doc, 10, 0.5f, false);
    doc.State.HoldPreviewRedraw = true;
    SetCamera(doc, Moved().Origin, Moved().Angles);
    doc.State.HoldPreviewRedraw = false;
    AddAnimFrame(doc);
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 1);
    doc.Settings.SamplesPerFrame = 1;
    MoveCamera(doc, TCommand::Navigate, TCameraPose{Moved().Origin + Vec3(0, 5, 0), Moved().Angles});
    // the picture's development changes while the preview draws (its end
    // is handled when the export runs the window's messages)
    ASSERT_GT(RunState.DrawThreadsRunning.load(), 0);
    EditorHooks().PostProcessingApplyFrameSettings(doc);
    const TVideoExportResult r = ExportVideo(doc, dir_ / "one.avi");
    EXPECT_TRUE(r.completed) << r.error;
    EXPECT_EQ(r.frames, 1);
    EXPECT_EQ(doc.State.PassCount.load(), 1);
    EXPECT_EQ(doc.Session().Film.SampleCounts, std::vector<int32_t>(16 * 12, 1));
}

// The camera moves; the sun stays the sky model's, where the render has it.
TEST_F(PreviewSamples, ACameraMoveLeavesTheSunWhereTheRenderHasIt)
{
    Load("block");
    TheSun();
    const TVec3 direction = doc.Settings.SunDirection, position = doc.Settings.SunPosition;
    MainState.NavigationEnabled = true;
    MoveCamera(doc, TCommand::Navigate, Moved());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(doc.Camera.CameraOrigin.x, Moved().Origin.x);
    EXPECT_EQ(doc.Settings.SunDirection.x, direction.x);
    EXPECT_EQ(doc.Settings.SunDirection.y, direction.y);
    EXPECT_EQ(doc.Settings.SunDirection.z, direction.z);
    EXPECT_EQ(doc.Settings.SunPosition.x, position.x);
    EXPECT_EQ(doc.Settings.SunPosition.y, position.y);
    EXPECT_EQ(doc.Settings.SunPosition.z, position.z);
    // toward the sun as the render samples it
    TVec3 toSun{0, 0, 1, 0};
    SunLocalToWorld(toSun, doc.Sun);
    EXPECT_LT(Dot(doc.Settings.SunDirection, toSun), -0.99f);
}

// A second model with a sun of its own: the settings frame shows that sun
// as soon as the load computed it, before the scene is built and drawn.
TEST_F(PreviewSamples, ASecondModelShowsItsOwnSunWhileItLoads)
{
    TSunFrameForm& form = sunForm_;
    Small(form);
    InstallMainForm(&form);
    Load("first", "SolarElevation = 60\nSolarAzimuth = 100\n");
    ASSERT_FALSE(form.shown.empty());
    EXPECT_EQ(form.shown.back(), std::make_pair(60.0, 100.0));

    std::vector<std::pair<double, double>> shownAtGrass;
    test_support::ScriptWorkerSteps().runGrassGenerator = [&](bool) {
        shownAtGrass = form.shown;
        return false;
    };
    Load("second", "SolarElevation = 20\nSolarAzimuth = 250\n");
    ASSERT_FALSE(shownAtGrass.empty());
    EXPECT_EQ(shownAtGrass.back(), std::make_pair(20.0, 250.0));
    EXPECT_EQ(form.shown.back(), std::make_pair(20.0, 250.0));
}

} // namespace
} // namespace cx
