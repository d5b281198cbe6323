#include "control/RenderSize.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "tests/common/AnimationFixtures.h"
#include "tests/common/FixedPassGate.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

// A sample that holds its pass until the pass is asked to end: the pass is
// still drawing when the layout asks it to end, however long the main
// thread takes to get there.
TVec4 SampleHeldUntilAsked(const TPassInputs&, TThreadContext& ctx, bool)
{
    if (ctx.PixelIndex == 0)
        while (!ctx.Control->PassStopping())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    return TVec4{};
}

class RenderSize : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        InstallPassGate(&test_support::ClosedPassGate()); // sizes only: no pass starts
        UpdateViewGeometry(doc.Camera, 640, 480);
        SizeRule = srSetViewport;
        doc.Settings.ShowWatermark = false;
    }
    void TearDown() override { InstallPassGate(nullptr); }
    static THeadlessMainForm& Form() { return HeadlessMainForm(); }
};

TEST_F(RenderSize, SameSizeDoesNothing)
{
    doc.State.PassCount = 9;
    doc.State.RestartPending = 0;
    doc.State.KeepRenderBuffer = true;
    SetRenderSize(doc, 640, 480);
    EXPECT_EQ(doc.State.PassCount.load(), 9);
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_TRUE(doc.State.KeepRenderBuffer.load());
}

TEST_F(RenderSize, NewSizeRestartsFromAnEmptyBuffer)
{
    doc.State.PassCount = 9;
    doc.State.KeepRenderBuffer = true;
    Form().areaWidth = 1000;
    Form().areaHeight = 700;
    SetRenderSize(doc, 300, 200);
    EXPECT_EQ(doc.Camera.ViewWidth, 300);
    EXPECT_EQ(doc.Camera.ViewHeight, 200);
    EXPECT_EQ(doc.State.PassCount.load(), 0);
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    EXPECT_FALSE(doc.State.KeepRenderBuffer.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // centred in the view area, caption updated
    EXPECT_EQ(Form().viewLeft, 350);
    EXPECT_EQ(Form().viewTop, 250);
    EXPECT_EQ(Form().sizeCaption, "300x200");
    // a size above the area sits at the corner; sizes below 1 become 1
    SetRenderSize(doc, 2000, 0);
    EXPECT_EQ(Form().viewLeft, 0);
    EXPECT_EQ(doc.Camera.ViewHeight, 1);
}

TEST_F(RenderSize, PercentagesOfTheModelViewTruncate)
{
    MainState.ModelViewWidth = 1000;
    MainState.ModelViewHeight = 563;
    acVPPercentExecute(doc, srVP150);
    EXPECT_EQ(doc.Camera.ViewWidth, 1500);
    EXPECT_EQ(doc.Camera.ViewHeight, 844);
    EXPECT_EQ(Form().sizeRule, srVP150);
    acVPPercentExecute(doc, srVP25);
    EXPECT_EQ(doc.Camera.ViewWidth, 250);
    EXPECT_EQ(doc.Camera.ViewHeight, 140);
}

TEST_F(RenderSize, FitOnceButAutoSizeFollows)
{
    Form().areaWidth = 801;
    Form().areaHeight = 600;
    acVPFitWindowExecute(doc);
    EXPECT_EQ(doc.Camera.ViewWidth, 801);
    EXPECT_EQ(doc.Camera.ViewHeight, 600);
    EXPECT_EQ(SizeRule, srSetViewport); // fitted once
    Form().areaWidth = 500;
    LayoutViews(doc);
    EXPECT_EQ(doc.Camera.ViewWidth, 801); // a later resize only centres
    acVPAutoSizeExecute(doc);
    EXPECT_EQ(doc.Camera.ViewWidth, 500);
    Form().areaWidth = 1001;
    doc.Settings.ShowWatermark = true; // an odd width loses a pixel with the background picture
    LayoutViews(doc);
    EXPECT_EQ(doc.Camera.ViewWidth, 1000);
    doc.Settings.ShowWatermark = false;
    // while the worker runs a task the size stays
    CurrentTask = wkLoadObj;
    Form().areaWidth = 700;
    LayoutViews(doc);
    EXPECT_EQ(doc.Camera.ViewWidth, 1000);
    CurrentTask = wkNone;
}

// A model without a view size once divided by zero when fitted to the
// window; an unknown base size fits the view area instead.
TEST_F(RenderSize, FitModelViewAndUnknownBaseSize)
{
    Form().areaWidth = 800;
    Form().areaHeight = 600;
    MainState.ModelViewWidth = 1600;
    MainState.ModelViewHeight = 900;
    ApplyViewSize(doc, -1);
    EXPECT_EQ(doc.Camera.ViewWidth, 800);
    EXPECT_EQ(doc.Camera.ViewHeight, 450);
    EXPECT_FALSE(RunState.RenderActive.load());
    MainState.ModelViewWidth = 0; // a model without a view size: no division by zero
    ApplyViewSize(doc, -1);
    EXPECT_EQ(doc.Camera.ViewWidth, 800);
    EXPECT_EQ(doc.Camera.ViewHeight, 600);
}

// Every value of the derived geometry, for 1000 x 563 at the start field of
// view (focal distance 0.5 / tan 17.5 degrees = 1.5857974), worked out by hand.
TEST_F(RenderSize, ViewGeometryIsComplete)
{
    doc.Camera.FOV = 35;
    ApplyFieldOfView(doc.Camera);
    SetRenderSize(doc, 1000, 563);
    ComputeViewGeometry(doc);
    const TViewGeometryExtra& x = doc.Camera.ViewGeometryExtra;
    auto near = [](double v, double expected) {
        EXPECT_NEAR(v, expected, std::fabs(expected) * 2e-6 + 1e-9);
    };
    near(doc.Camera.ViewWidthInv, 0.001);
    near(doc.Camera.ViewHeightInv, 1.0 / 563);
    near(doc.Camera.ViewWidthInvSafe, 0.001);
    near(doc.Camera.ViewHeightInvSafe, 1.0 / 563);
    EXPECT_TRUE(doc.Camera.ViewLandscape);
    near(doc.Camera.ViewAspect, 1.7761989);
    near(doc.Camera.ViewAspectInv, 0.563);
    near(doc.Camera.ViewHalfWidth, 500);
    near(doc.Camera.ViewHalfHeight, 281.5);
    near(x.WidthFocal, 1585.7974);
    near(doc.Camera.ProjectionScaleY, 892.80396); // H x focal
    near(doc.Camera.ProjectionScaleX, 892.80396); // W x focal x 1/aspect
    near(x.HeightFocalAspectInv, 502.64859);
    EXPECT_EQ(x.Width4, 4000);
    EXPECT_EQ(x.Height4, 2252);
    near(x.Width4Inv, 0.00025);
    near(x.Height4Inv, 1.0 / 2252);
    near(x.Width2, 2000);
    near(x.Height2, 1126);
    near(x.Width4Focal, 6343.1899);
    near(x.Height4Focal, 3571.2158);
    near(x.Width4FocalAspectInv, 3571.2158);
    near(x.Height4FocalAspectInv, 2010.5944);
    // a new field of view changes the focal products with it
    doc.Camera.FOV = 90;
    ApplyFieldOfView(doc.Camera);
    near(x.WidthFocal, 500);
    near(x.Height4Focal, 1126);
}

// A size beyond the render limits (from a percentage of a large host view,
// say) is held to them with a warning; nothing is allocated for the asked size.
TEST_F(RenderSize, SizesBeyondTheBudgetAreHeldToItWithAWarning)
{
    SetRenderSize(doc, 32768, 32768);
    EXPECT_EQ(doc.Camera.ViewWidth, 8192);
    EXPECT_EQ(doc.Camera.ViewHeight, 8192);
    auto dialogs = dynamic_cast<THeadlessMainWindow&>(MainWindow()).Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], RenderSizeLimitMessage(32768, 32768, 8192, 8192));
    EXPECT_EQ(dialogs[0], "A render of 32768 x 32768 pixels is larger than the render buffers can hold "
                          "(67,108,864 pixels, at most "
                          "65535 on a side).\r\nThe render size is 8192 x 8192 instead.");
    // the shape is kept; a side beyond the limit is cut to it
    SetRenderSize(doc, 200000, 100);
    EXPECT_EQ(doc.Camera.ViewWidth, 65535);
    EXPECT_EQ(doc.Camera.ViewHeight, 100);
    SetRenderSize(doc, 20000, 10000);
    EXPECT_LE(int64_t(doc.Camera.ViewWidth) * doc.Camera.ViewHeight, MaxRenderPixels);
    EXPECT_NEAR(double(doc.Camera.ViewWidth) / doc.Camera.ViewHeight, 2.0, 0.001);
    // sizes within the budget pass without a word
    dynamic_cast<THeadlessMainWindow&>(MainWindow()).Clear();
    SetRenderSize(doc, 7680, 4320);
    EXPECT_EQ(doc.Camera.ViewWidth, 7680);
    EXPECT_TRUE(dynamic_cast<THeadlessMainWindow&>(MainWindow()).Snapshot().dialogs.empty());
}

// A window resized while a layout waits for the running pass (the window's
// events are processed meanwhile, a resize among them): the layout it asks
// for follows the running one instead of running inside it, and the size is
// the last one the window had. (Run inside, the toolkit's own layout of the
// window was entered again and crashed.)
TEST_F(RenderSize, AResizeDuringALayoutFollowsItInsteadOfRunningInsideIt)
{
    testing_anim::StubPasses(doc, &SampleHeldUntilAsked);
    RunState.MaxThreads = 2;
    CreateThreadContexts(doc);
    SizeRule = srAutoSize;
    Form().areaWidth = 64;
    Form().areaHeight = 48;
    LayoutViews(doc);
    ASSERT_EQ(doc.Camera.ViewWidth, 64);
    StartPass(doc);
    ASSERT_GT(RunState.DrawThreadsRunning.load(), 0);
    int32_t nestedWidth = -1;
    bool nestedSawLayout = false;
    // the toolkit's resize event, handed over while the layout waits
    PostFor(doc, [&] {
        nestedSawLayout = LayoutRunning();
        Form().areaWidth = 40;
        Form().areaHeight = 30;
        LayoutViews(doc);
        nestedWidth = doc.Camera.ViewWidth;
    });
    Form().areaWidth = 50;
    Form().areaHeight = 36;
    LayoutViews(doc);
    EXPECT_TRUE(nestedSawLayout);
    EXPECT_EQ(nestedWidth, 64) << "the nested layout ran inside the first";
    EXPECT_FALSE(LayoutRunning());
    EXPECT_EQ(doc.Camera.ViewWidth, 40);
    EXPECT_EQ(doc.Camera.ViewHeight, 30);
    EXPECT_EQ(Form().sizeCaption, "40x30");
    StopRenderingAndWait(doc);
    testing_anim::EnginePasses(doc);
}

// "Fit to view" and "Auto Size" leave the render size to the worker's task
// and to a video export while they run, and follow the window once they have
// ended; the size the worker itself asks for (a model's settings) is given
// at once, while the worker waits.
TEST_F(RenderSize, FitAndAutoSizeWaitForATaskOrAnExportAndFollowAfter)
{
    struct Case
    {
        const char* name;
        std::function<void(bool)> busy;
    } cases[] = {
        {"a task", [](bool on) { CurrentTask = on ? wkLoadObj : wkNone; }},
        {"a video export", [](bool on) { MainState.VideoExportRunning = on; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateViewGeometry(doc.Camera, 1, 1);
        SizeRule = srSetViewport;
        c.busy(true);
        Form().areaWidth = 300;
        Form().areaHeight = 200;
        // the model asks for "Auto Size" while it loads
        ApplyViewSize(doc, 1);
        EXPECT_EQ(doc.Camera.ViewWidth, 300);
        EXPECT_EQ(doc.Camera.ViewHeight, 200);
        EXPECT_EQ(SizeRule, srAutoSize);
        // the window is resized meanwhile: the size waits
        Form().areaWidth = 420;
        Form().areaHeight = 310;
        LayoutViews(doc);
        EXPECT_EQ(doc.Camera.ViewWidth, 300);
        EXPECT_EQ(Form().viewLeft, 60); // centred meanwhile
        LayoutViewsIfDue(doc);
        EXPECT_EQ(doc.Camera.ViewWidth, 300);
        c.busy(false);
        LayoutViewsIfDue(doc);
        EXPECT_EQ(doc.Camera.ViewWidth, 420);
        EXPECT_EQ(doc.Camera.ViewHeight, 310);
        EXPECT_EQ(Form().sizeCaption, "420x310");
    }
    UpdateViewGeometry(doc.Camera, 1, 1);
    CurrentTask = wkLoadObj;
    ApplyViewSize(doc, 0);
    CurrentTask = wkNone;
    EXPECT_EQ(doc.Camera.ViewWidth, 420);
    EXPECT_EQ(SizeRule, srSetViewport);
}

// A load's question ("Swap YZ?") holds the worker still until it is
// answered. A size the window gave while the load ran (the end of a resize
// storm) is taken behind the question as soon as its window runs, and a
// resize while it is open is taken at once (the picture kept the storm's
// momentary size until the answer came). A question that no step of the
// worker's waits on, and a window that was open before the step began, let
// nothing through while the worker works.
TEST_F(RenderSize, ALoadsQuestionLetsThePictureFollowTheWindow)
{
    struct TAnsweringWindow : THeadlessMainWindow
    {
        TDocument* doc = nullptr;
        int32_t before = 0; // the answer windows open before the step began
        int32_t own = 1;    // the step's own window (0: it runs the window's events under the others)
        std::vector<std::string> sizes; // the render size at each moment of the question
        void Note(const char* when)
        {
            sizes.push_back(std::string(when) + " " + std::to_string(doc->Camera.ViewWidth) + "x" +
                            std::to_string(doc->Camera.ViewHeight));
        }
        TModalResult DoShowMessageDialog(const std::string&, TMsgDlgType, TMsgDlgButtons) override
        {
            // the storm's last size comes while the step is on its way to ask
            HeadlessMainForm().areaWidth = 972;
            HeadlessMainForm().areaHeight = 607;
            LayoutViews(*doc);
            Note("asking");
            // the box shows (the window counts it), and its loop runs
            AnswerWindowsChanged(*doc, before + own);
            HeadlessMainLoop().RunPending();
            Note("shown");
            HeadlessMainForm().areaWidth = 1000;
            HeadlessMainForm().areaHeight = 700;
            LayoutViews(*doc);
            Note("resized");
            AnswerWindowsChanged(*doc, before);
            return mrNo;
        }
    } window;
    window.doc = &doc;
    InstallMainWindow(&window);
    SizeRule = srAutoSize;
    MainState.RenderDataPending = false;
    doc.State.ZoomExtentsOnLoad = false;
    auto load = [&] {
        window.sizes.clear();
        UpdateViewGeometry(doc.Camera, 392, 245);
        MainState.ModelFileName = "/models/part.obj";
        PostTask(doc, {wkDrawModel});
        return HeadlessMainLoop().RunUntil([] { return WorkThread.load() == nullptr; });
    };
    ASSERT_TRUE(load());
    EXPECT_EQ(window.sizes,
              (std::vector<std::string>{"asking 392x245", "shown 972x607", "resized 1000x700"}));

    // a step that runs the window's events under a window of the user's,
    // open before the step began, asks nothing: the worker may be changing
    // the scene under it
    window.before = 1;
    window.own = 0;
    SetAnswerWindowsOpen(1);
    ASSERT_TRUE(load());
    SetAnswerWindowsOpen(0);
    EXPECT_EQ(window.sizes, (std::vector<std::string>{"asking 392x245", "shown 392x245", "resized 392x245"}));

    // a question from no step of the worker's while the worker works
    window.before = 0;
    window.own = 1;
    window.sizes.clear();
    UpdateViewGeometry(doc.Camera, 392, 245);
    CurrentTask = wkBuildKDTree;
    window.ShowMessageDialog("Another question", mtConfirmation, mbYes | mbNo);
    CurrentTask = wkNone;
    EXPECT_EQ(window.sizes, (std::vector<std::string>{"asking 392x245", "shown 392x245", "resized 392x245"}));
    RemoveMainWindow(&window);
    MainState.ModelFileName.clear();
    SizeRule = srSetViewport;
}

TEST(StatusBar, PanelWidths)
{
    EXPECT_EQ(StatusPanelWidths(1000, 5, 150), (std::vector<int32_t>{200, 200, 200, 100, 150}));
    EXPECT_EQ(StatusPanelWidths(999, 5, 150), (std::vector<int32_t>{199, 199, 199, 99, 150}));
}

} // namespace
} // namespace cx
