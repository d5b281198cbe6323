// Resizing the window as a user drags its edge, maximises and restores it,
// on a real X server (where the toolkit animates its tool bar while it lays
// the window out): in every state of the program and under every size rule,
// the program goes on, and once the window rests the render size is what the
// rule says. A model whose settings ask for a rule opens at that size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/AnimationActions.h"
#include "app/ui/MainWindow.h"
#include "app/ui/WindowCommands.h"
#include "control/ActionStates.h"
#include "control/CameraAnimation.h"
#include "control/CameraPath.h"
#include "control/Document.h"
#include "control/DropCommands.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/Worker.h"
#include "editors/widgets/dlfModelUnit.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "store/Registry.h"
#include "tests/common/AnimationFixtures.h"
#include "tests/common/ModalAnswerer.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "tests/gl/GLTestSupport.h"

namespace cx {
namespace {

using testing_qt::RunEventsUntil;

// The window's edge dragged to four sizes, then maximised and restored.
void ResizeBurstOf(QMainWindow& window, int rounds)
{
    const QSize sizes[] = {{300, 200}, {1400, 900}, {400, 300}, {1280, 800}};
    for (int r = 0; r < rounds; ++r) {
        for (const QSize& s : sizes) {
            window.resize(s);
            QApplication::processEvents();
        }
        window.showMaximized();
        QApplication::processEvents();
        window.showNormal();
        QApplication::processEvents();
    }
}

QSize ViewAreaOf(TfrmMain& window)
{
    auto* area = window.findChild<QScrollArea*>("ScrollBox4");
    return area ? area->viewport()->size() : QSize();
}

// The rules as the size menu ticks them ("Set Viewport..." without its
// dialog: the size stays as set).
void TickRule(TDocument& doc, TSizeRule rule)
{
    switch (rule) {
    case srFitWindow:
        acVPFitWindowExecute(doc);
        break;
    case srAutoSize:
        acVPAutoSizeExecute(doc);
        break;
    case srSetViewport:
        SizeRule = srSetViewport;
        MainForm().SetSizeRuleChecked(srSetViewport);
        break;
    default:
        acVPPercentExecute(doc, rule);
        break;
    }
}

class WindowResizeTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        CX_REQUIRE_GL();
        gltest::StartWindowTest(doc);
        RegWriteBool("AutoStartRender", false);
        answer_ = std::make_unique<test::TAnswerer>();
        answer_->KeepBoxes(boxes_);
        // the model goes to a folder of the test's: nothing lands beside the bundled one
        model_ = folder_.Path() + "/sample.cmz";
        std::filesystem::copy_file(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz", model_);
        std::filesystem::copy(std::string(CX_SOURCE_DIR) + "/samples/sample_textures",
                              folder_.Path() + "/sample_textures");
    }
    void TearDown() override
    {
        window_.reset();
        testing_anim::ClearCameraPath(doc);
        ResetAnimationState();
        gltest::RemoveConfigDir();
    }
    // The sample with the settings comment of a size rule (none: "").
    std::string ModelAsking(const std::string& exportResolution)
    {
        if (exportResolution.empty()) return model_;
        std::ifstream in(model_);
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        const size_t at = s.find('\n', s.find("# view height = 600"));
        EXPECT_NE(at, std::string::npos);
        s.insert(at + 1, "# Export Resolution = " + exportResolution + "\r\n");
        const std::string name = folder_.Path() + "/asks-" + exportResolution + ".cmz";
        std::ofstream(name) << s;
        return name;
    }
    void Open(const std::string& file)
    {
        window_ = std::make_unique<TfrmMain>(doc);
        window_->resize(640, 480);
        window_->SetCommandLineFile(file);
        window_->show();
        ASSERT_TRUE(RunEventsUntil(
            [] { return MainState.LoadedModelPath.size() > 0 && WorkThread.load() == nullptr; }, 120000));
    }
    // Whether the render size is the rule's once the window rests.
    ::testing::AssertionResult SizeFollowsRule(TSizeRule rule, QSize fixed)
    {
        const bool follows = rule == srAutoSize;
        const QSize want = follows ? ViewAreaOf(*window_) : fixed;
        if (!RunEventsUntil(
                [&] {
                    return doc.Camera.ViewWidth == want.width() && doc.Camera.ViewHeight == want.height();
                },
                30000))
            return ::testing::AssertionFailure() << doc.Camera.ViewWidth << " x " << doc.Camera.ViewHeight
                                                 << " instead of " << want.width() << " x " << want.height();
        return ::testing::AssertionSuccess();
    }
    test_support::TTempFolder folder_{"cx-resize"};
    std::string model_;
    std::unique_ptr<TfrmMain> window_;
    std::unique_ptr<test::TAnswerer> answer_;
    std::vector<std::string> boxes_;
};

// A burst of resizes in each state under each rule: nothing ends the program,
// the size follows the window under "Auto Size" only, and no message comes.
// (A layout that waited for a pass inside the toolkit's own layout of the
// window processed the events that re-entered it: a crash in the tool bar's
// animation within one or two rounds under "Auto Size" while rendering.)
TEST_F(WindowResizeTest, ABurstOfResizesInEveryStateUnderEveryRuleEndsNothing)
{
    Open(model_);
    struct State
    {
        const char* name;
        std::function<void(const std::function<void()>& burst)> during;
    };
    const State states[] = {
        {"rendering",
         [&](const auto& burst) {
             acQuickRenderExecute(doc);
             burst();
             acStopExecute(doc);
         }},
        {"paused",
         [&](const auto& burst) {
             acQuickRenderExecute(doc);
             ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() > 0; }, 30000));
             acPauseExecute(doc);
             burst();
             acStopExecute(doc);
         }},
        {"exporting a video",
         [this](const auto& burst) {
             testing_anim::NewCameraPath(doc, 20, 1.0f, true);
             TSkpScene a, b;
             a.CameraOrigin = doc.Camera.CameraOrigin;
             a.CameraDirection = doc.Camera.CameraDirection;
             a.FOV = doc.Camera.FOV;
             b = a;
             b.CameraDirection.y += 20;
             doc.Scene.Scenes = {a, b};
             BuildAnimationFrames(doc);
             doc.Settings.SamplesPerFrame = 1;
             bool done = false;
             QTimer::singleShot(50, window_.get(), [&] {
                 burst();
                 acStopAnimExecute(doc);
                 done = true;
             });
             window_->Animation()->ChooseVideoFile = [this](const std::string&, const std::string&) {
                 return std::optional<std::string>(folder_.Path() + "/burst.avi");
             };
             window_->Animation()->acSaveAnimExecute();
             ASSERT_TRUE(RunEventsUntil([&] { return done; }, 60000));
         }},
        {"loading",
         [this](const auto& burst) {
             bool done = false;
             QTimer watch;
             QObject::connect(&watch, &QTimer::timeout, [&] {
                 if (done || CurrentTask.load() == wkNone) return;
                 done = true;
                 burst();
             });
             watch.start(1);
             window_->SetCommandLineFile(model_);
             OpenGivenFile(doc, model_, CommandLineTasks(model_, false));
             ASSERT_TRUE(RunEventsUntil([] { return WorkThread.load() == nullptr; }, 120000));
             EXPECT_TRUE(done) << "the burst came after the load";
         }},
    };
    const TSizeRule rules[] = {srSetViewport, srFitWindow, srAutoSize, srVP200, srVP150,
                               srVP125,       srVP100,     srVP75,     srVP50,  srVP25};
    for (const TSizeRule rule : rules)
        for (const State& state : states) {
            SCOPED_TRACE(std::string(state.name) + ", rule " + std::to_string(int(rule)));
            window_->showNormal();
            window_->resize(640, 480);
            QApplication::processEvents();
            // small percentages of a small base: the passes are short
            MainState.ModelViewWidth = 160;
            MainState.ModelViewHeight = 100;
            TickRule(doc, rule);
            ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0; }, 30000));
            const QSize fixed(doc.Camera.ViewWidth, doc.Camera.ViewHeight);
            state.during([this] { ResizeBurstOf(*window_, 1); });
            ASSERT_TRUE(RunEventsUntil(
                [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); },
                60000));
            // (a load gives the model's own size: the next test)
            if (std::string(state.name) != "loading") {
                EXPECT_TRUE(SizeFollowsRule(rule == srFitWindow ? srSetViewport : rule, fixed));
            }
            EXPECT_TRUE(boxes_.empty()) << boxes_.front();
            boxes_.clear();
        }
}

// A model whose settings ask for a size rule opens at that rule's size: the
// window's under "Fit to view" and "Auto Size" (once the model was opened at
// 1 x 1 until the window was first resized), a share of the model's view
// (960 x 600) under a percentage.
TEST_F(WindowResizeTest, AModelAskingForARuleOpensAtItsSize)
{
    struct Case
    {
        const char* asks;
        int width, height; // 0: the view area's
    } cases[] = {
        {"0", 0, 0}, {"1", 0, 0}, {"25", 240, 150}, {"50", 480, 300}, {"100", 960, 600}, {"200", 1920, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asks);
        Open(ModelAsking(c.asks));
        const QSize area = ViewAreaOf(*window_);
        const QSize want = c.width > 0 ? QSize(c.width, c.height) : area;
        EXPECT_TRUE(RunEventsUntil(
            [&] { return doc.Camera.ViewWidth == want.width() && doc.Camera.ViewHeight == want.height(); },
            30000))
            << doc.Camera.ViewWidth << " x " << doc.Camera.ViewHeight;
        EXPECT_EQ(window_->findChild<QWidget*>("BitBtn1")->property("text").toString().toStdString(),
                  std::to_string(want.width()) + "x" + std::to_string(want.height()));
        window_.reset();
    }
}

// The sizes the window takes in a burst, until `done` (at least one round).
void ResizeBurstsUntil(QMainWindow& window, const std::function<bool()>& done)
{
    for (int round = 0; round < 200; ++round) {
        ResizeBurstOf(window, 1);
        if (done()) return;
    }
}

// A model opened while the window is resized takes the size the window
// rests at, under each rule its settings ask for: the window's under "Fit to
// view" and "Auto Size", its own view (960 x 600) fitted into the window
// without one (once it kept the size of the instant its size step ran,
// 132 x 82, or the view area less its scroll bars). The settings column
// keeps the width it had, and an OBJ model's "Swap YZ?" is asked, opened or
// dropped.
TEST_F(WindowResizeTest, ALoadDuringAResizeTakesASettledSize)
{
    Open(model_);
    QWidget* dock = window_->findChild<QWidget*>("SettingsDock");
    ASSERT_NE(dock, nullptr);
    struct Case
    {
        const char* asks; // "": the model's own view fitted into the window
        bool fitted;
    } cases[] = {{"", true}, {"0", false}, {"1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("asks \"") + c.asks + "\"");
        window_->showNormal();
        window_->resize(900, 640);
        ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0; }, 30000));
        const int column = dock->width();
        const std::string model = ModelAsking(c.asks);
        OpenGivenFile(doc, model, CommandLineTasks(model, false));
        ResizeBurstsUntil(*window_,
                          [] { return WorkThread.load() == nullptr && CurrentTask.load() == wkNone; });
        // the user's drag goes on a little after the load, and ends here
        window_->resize(1000, 700);
        ASSERT_EQ(MainState.LoadedModelPath, model);
        auto want = [&] {
            const QSize area = window_->findChild<QScrollArea*>("ScrollBox4")->maximumViewportSize();
            if (!c.fitted) return area;
            const double scale = std::min(area.width() / 960.0, area.height() / 600.0);
            return QSize(int(960 * scale), int(600 * scale));
        };
        EXPECT_TRUE(RunEventsUntil(
            [&] {
                return QSize(doc.Camera.ViewWidth, doc.Camera.ViewHeight) == want() &&
                       ViewAreaOf(*window_) ==
                           window_->findChild<QScrollArea*>("ScrollBox4")->maximumViewportSize();
            },
            30000))
            << doc.Camera.ViewWidth << " x " << doc.Camera.ViewHeight << " instead of " << want().width()
            << " x " << want().height();
        EXPECT_TRUE(RunEventsUntil([&] { return dock->width() == column; }, 10000))
            << dock->width() << " instead of " << column;
        EXPECT_TRUE(boxes_.empty()) << boxes_.front();
        boxes_.clear();
    }
    // an OBJ model dropped meanwhile asks its questions
    answer_->On([](QWidget* w) {
        auto* d = qobject_cast<TfrmModelUnit*>(w);
        if (!d) return false;
        d->OkButton->click();
        return true;
    });
    const std::string chair = folder_.Path() + "/chair.obj";
    std::ofstream(chair) << "v 0 0 0\nv 40 0 0\nv 0 40 0\nv 40 40 0\nf 1 2 3\nf 2 4 3\n";
    window_->findChild<TWindowCommands*>()->FilesDropped({chair});
    ResizeBurstsUntil(*window_, [] { return WorkThread.load() == nullptr && CurrentTask.load() == wkNone; });
    EXPECT_EQ(MainState.LoadedModelPath, chair);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Swap YZ?"});
}

} // namespace
} // namespace cx
