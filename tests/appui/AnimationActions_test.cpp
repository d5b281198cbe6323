#include "app/ui/AnimationActions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "WindowTest.h"
#include "app/ui/MainWindow.h"
#include "app/ui/WindowCommands.h"
#include "control/CameraAnimation.h"
#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/Worker.h"
#include "editors/widgets/Animation.h"
#include "editors/widgets/SettingsMenu.h"
#include "online/ui/NetworkSettings.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Triangle.h"
#include "store/Registry.h"
#include "tests/common/AnimationFixtures.h"
#include "tests/common/AviChecks.h"
#include "tests/common/ModalAnswerer.h"
#include "tests/common/QtTestApp.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using namespace testing_anim;
using testing_qt::App;
using testing_qt::RunEventsUntil;

// Passes without a scene that take a little time, like a small render: the
// first pixel's sample of each pass takes it.
std::atomic<int> SlowPassMs{0};
std::atomic<int> StubCalls{0};
TVec4 StubSample(const TPassInputs&, TThreadContext& ctx, bool)
{
    if (ctx.PixelIndex == 0) {
        ++StubCalls;
        if (SlowPassMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(SlowPassMs.load()));
    }
    return TVec4{};
}

class AnimationWindow : public test::WindowTest
{
  protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        dir_ = configDir_.Path();
        window_ = std::make_unique<TfrmMain>(ProgramDocument);
        window_->resize(420, 320);
        window_->show();
        ASSERT_TRUE(RunEventsUntil([&] { return window_->FirstShowDone(); }, 60000));
        StubPasses(&StubSample);
        SlowPassMs = 0;
        RunState.MaxThreads = 2;
        UpdateViewGeometry(ProgramDocument.Camera, 32, 24);
        ProgramDocument.Settings.SamplesPerFrame = 2;
        NewCameraPath(20, 0.25f, true); // 5 frames
        for (const char* n : {"Front", "Garden"}) {
            TSkpScene k;
            k.Name = n;
            k.CameraOrigin = Vec3(float(ProgramDocument.Scene.Scenes.size()) * 20, 5, 30);
            k.FOV = 35;
            ProgramDocument.Scene.Scenes.push_back(k);
        }
        BuildAnimationFrames(ProgramDocument);
    }
    void TearDown() override
    {
        window_.reset();
        EnginePasses();
        ClearCameraPath();
        ResetAnimationState();
        WindowTest::TearDown();
    }
    TAnimationActions& Anim() { return *window_->Animation(); }
    // a model to animate: one triangle
    static void AddAModel()
    {
        TScene& scene = ProgramDocument.Scene;
        const int32_t v = int32_t(scene.Vertices.size());
        scene.Vertices.push_back(Vec3(0, 0, 0));
        scene.Vertices.push_back(Vec3(40, 0, 0));
        scene.Vertices.push_back(Vec3(0, 40, 0));
        scene.Triangles.Add(TTriangle(scene, v, v + 1, v + 2, 0));
    }
    std::string dir_;
    std::unique_ptr<TfrmMain> window_;
};

TEST_F(AnimationWindow, TheFourActionsCarryTheirShortcutsAndFollowTheStates)
{
    struct Want
    {
        QAction* action;
        const char* key;
        const char* hint;
    };
    for (const Want& w :
         {Want{Anim().acPlayAnim, "F5", "Play animation"}, Want{Anim().acStopAnim, "F6", "Stop animation"},
          Want{Anim().acRecordAnim, "F7", "Record animation"},
          Want{Anim().acSaveAnim, "F8", "Save animation to video file"}}) {
        EXPECT_EQ(w.action->shortcut(), QKeySequence(w.key));
        // a disabled one says why after its hint
        EXPECT_TRUE(w.action->toolTip().startsWith(w.hint)) << w.action->toolTip().toStdString();
        EXPECT_TRUE(window_->actions().contains(w.action));
    }
    // an open animation frame's buttons follow the play action
    auto* frame = new TfrmAnimation(ProgramDocument, window_.get());
    TActionStates s;
    s.playAnim = s.saveAnim = true;
    window_->ApplyActionStates(s);
    EXPECT_TRUE(Anim().acPlayAnim->isEnabled());
    EXPECT_TRUE(Anim().acSaveAnim->isEnabled());
    EXPECT_FALSE(Anim().acStopAnim->isEnabled());
    EXPECT_FALSE(Anim().acRecordAnim->isEnabled());
    EXPECT_TRUE(frame->btnPrevAnim->isEnabled());
    EXPECT_TRUE(frame->btnSaveAnim->isEnabled());
    s.playAnim = s.saveAnim = false;
    window_->ApplyActionStates(s);
    EXPECT_FALSE(frame->btnPrevAnim->isEnabled());
    EXPECT_FALSE(frame->btnSaveAnim->isEnabled());
}

TEST_F(AnimationWindow, AfterADraftPreviewTheSaveButtonWorksAsF8Does)
{
    AddAModel();
    window_->SettingsMenu()->ClickHeader(stAnimation);
    auto* frame = qobject_cast<TfrmAnimation*>(window_->SettingsMenu()->OpenSettingsFrame());
    ASSERT_NE(frame, nullptr);
    UpdateActionStates(ProgramDocument);
    ASSERT_TRUE(frame->btnSaveAnim->isEnabled());

    // where the user sees it: the menu scrolled to the button
    window_->SettingsMenu()->ensureWidgetVisible(frame->btnPrevAnim);
    QApplication::processEvents();
    QTest::mouseClick(frame->btnPrevAnim, Qt::LeftButton);
    ASSERT_TRUE(AnimationStateActive(ProgramDocument));
    EXPECT_FALSE(frame->btnSaveAnim->isEnabled());
    EXPECT_FALSE(Anim().acSaveAnim->isEnabled());
    EXPECT_NE(Anim().acSaveAnim->toolTip().toStdString().find("Wait until the animation"), std::string::npos)
        << Anim().acSaveAnim->toolTip().toStdString();
    ASSERT_TRUE(RunEventsUntil([] { return !AnimationStateActive(ProgramDocument); }, 60000));
    ASSERT_TRUE(RunEventsUntil([&] { return Anim().acSaveAnim->isEnabled(); }, 60000));
    EXPECT_TRUE(frame->btnSaveAnim->isEnabled());
    EXPECT_TRUE(frame->btnPrevAnim->isEnabled());
    EXPECT_EQ(frame->btnSaveAnim->toolTip(),
              "Save the animation to a video file. Each frames will first be rendered.");
    link::ClearScene(ProgramDocument);
}

// F7 says that the camera is recorded, where the render's state is said,
// as long as it records, passes drawn or not; F6 ends it.
TEST_F(AnimationWindow, RecordingSaysSoWhileItRecords)
{
    AddAModel();
    UpdateActionStates(ProgramDocument);
    auto* status = window_->findChild<QLabel*>("lblStatus");
    ASSERT_NE(status, nullptr);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_TRUE(Anim().acRecordAnim->isEnabled());
    QTest::keyClick(window_.get(), Qt::Key_F7);
    ASSERT_TRUE(MainState.CameraPathRunning.load());
    const std::string recording = "Recording the camera (F6 stops)";
    EXPECT_EQ(status->text().toStdString(), recording);
    // the camera moves: each move's pass is drawn, and the recording is still said
    for (int i = 0; i < 3; ++i) {
        const int calls = StubCalls.load();
        RedrawPreview(ProgramDocument);
        ASSERT_TRUE(RunEventsUntil(
            [&] { return StubCalls.load() > calls && RunState.DrawThreadsRunning.load() == 0; }, 60000));
        QApplication::processEvents();
        EXPECT_EQ(status->text().toStdString(), recording) << i;
    }
    QTest::keyClick(window_.get(), Qt::Key_F6);
    ASSERT_TRUE(RunEventsUntil([] { return !AnimationClockRunning(); }, 60000));
    EXPECT_EQ(status->text().toStdString(), "Ready");
    EXPECT_FALSE(MainState.CameraPathRunning.load());
    link::ClearScene(ProgramDocument);
}

TEST_F(AnimationWindow, PlayingShowsTheKeysInTheHintBar)
{
    QStatusBar* hints = window_->findChild<QStatusBar*>("StatusBar1");
    ASSERT_NE(hints, nullptr);
    ProgramDocument.Scene.SceneTransitionTime = 2; // 40 frames: long enough to look at
    BuildAnimationFrames(ProgramDocument);
    acPlayAnimExecute(ProgramDocument);
    EXPECT_TRUE(Anim().acStopAnim->isEnabled());
    EXPECT_FALSE(Anim().acPlayAnim->isEnabled());
    ASSERT_TRUE(RunEventsUntil([&] { return hints->currentMessage() == " Front --> Garden"; }, 60000));
    Anim().acStopAnim->trigger();
    ASSERT_TRUE(RunEventsUntil([] { return !AnimationClockRunning(); }, 60000));
    EXPECT_EQ(hints->currentMessage(), "");
    EXPECT_FALSE(ProgramDocument.State.HoldPreviewRedraw.load());
}

TEST_F(AnimationWindow, SavingAsksForTheFileInTheModelsFolderAndWritesTheVideo)
{
    MainState.ModelFileName = dir_ + "/House.cmz";
    std::vector<std::pair<std::string, std::string>> asked;
    std::string answer = dir_ + "/first.avi";
    Anim().ChooseVideoFile = [&](const std::string& folder, const std::string& name) {
        asked.emplace_back(folder, name);
        return std::optional<std::string>(answer);
    };
    // the frame's progress is shown while the export renders, and goes with it
    auto* frameProgress = window_->findChild<QLabel*>("lblFrameProgress");
    ASSERT_NE(frameProgress, nullptr);
    bool progressShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (MainState.VideoExportRunning && frameProgress->text().startsWith("This frame:"))
            progressShown = true;
    });
    watch.start(1);
    SlowPassMs = 5;
    Anim().acSaveAnimExecute();
    watch.stop();
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(frameProgress->text(), "");
    EXPECT_FALSE(MainState.VideoExportRunning.load());
    testing_avi::ExpectPlayable(answer, 5, 32, 24);

    answer = dir_ + "/second.avi";
    Anim().acSaveAnimExecute();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(dir_, std::string("House")));
    EXPECT_EQ(asked[1], std::make_pair(dir_, std::string("first.avi")));
    EXPECT_TRUE(fs::exists(answer));

    // cancelled: nothing is written
    const auto files = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    Anim().ChooseVideoFile = [](const std::string&, const std::string&) {
        return std::optional<std::string>();
    };
    Anim().acSaveAnimExecute();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), files);
    MainState.ModelFileName.clear();
}

// Every command that would end a running video export asks first, as a
// running render is asked about, before anything stops: No, or Cancel at the
// settings question after Exit's Yes, leaves the export running to its last
// frame; Exit answered Yes and No stops it, completes the file with the
// frames so far and closes the window once the export has ended.
TEST_F(AnimationWindow, CommandsThatWouldEndTheExportAskFirst)
{
    SlowPassMs = 10;
    ProgramDocument.Scene.SceneTransitionTime = 2; // 40 frames of two slow passes each
    BuildAnimationFrames(ProgramDocument);
    const int frames = ProgramDocument.State.AnimFrameCount.load();
    ASSERT_GT(frames, 20);
    MainState.SettingsFileName = dir_ + "/anim.cfg";
    // (the keys of the window's commands reach the active window: the key
    // comes first, before a question takes the focus)
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QAction* open = window_->findChild<QAction*>("acOpenOBJ");
    ASSERT_NE(open, nullptr);
    QAction* loadSettings = window_->findChild<QAction*>("acLoadSettingsFrom");
    ASSERT_NE(loadSettings, nullptr);
    auto* commands = window_->findChild<TWindowCommands*>();
    ASSERT_NE(commands, nullptr);
    std::ofstream(dir_ + "/other.cmz") << "# not rendered\n";
    const std::string other = dir_ + "/other.cmz";

    const std::string exitQuestion = "Video export is going, exit anyway?";
    const std::string openQuestion = "Video export is going, open anyway?";
    const std::string settingsQuestion = "Your model settings have changed. Save now?";
    struct Case
    {
        const char* name;
        std::function<void()> command;
        QMessageBox::StandardButton exportAnswer, settingsAnswer;
        std::vector<std::string> asked;
        bool ends; // the export stops short and the window closes
    };
    const Case cases[] = {
        {"open by its key",
         [&] { QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {openQuestion},
         false},
        {"open", [&] { open->trigger(); }, QMessageBox::No, QMessageBox::Cancel, {openQuestion}, false},
        // another model's settings would move the camera and the size mid-export
        {"load settings",
         [&] { loadSettings->trigger(); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {"Video export is going, load settings anyway?"},
         false},
        {"drop",
         [&] { commands->FilesDropped({other}); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {openQuestion},
         false},
        {"network",
         [&] {
             NetworkSettingsDialog()->rbSlave->setChecked(true);
             NetworkSettingsDialog()->Apply();
         },
         QMessageBox::No,
         QMessageBox::Cancel,
         {"Video export is going, start network rendering anyway?"},
         false},
        // a version check's answer is a dialog only: the export goes on
        {"version check",
         [&] { PostTask(ProgramDocument, {wkNoNewVerDlg}); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {"You have the latest version."},
         false},
        {"exit-no", [&] { window_->close(); }, QMessageBox::No, QMessageBox::Cancel, {exitQuestion}, false},
        {"exit-cancel",
         [&] { window_->close(); },
         QMessageBox::Yes,
         QMessageBox::Cancel,
         {exitQuestion, settingsQuestion},
         false},
        {"exit-yes",
         [&] { window_->close(); },
         QMessageBox::Yes,
         QMessageBox::No,
         {exitQuestion, settingsQuestion},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDocument.State.SettingsChanged = true;
        std::vector<std::string> asked;
        test::TAnswerer answer;
        answer.On([&](QWidget* w) {
            auto* b = qobject_cast<QMessageBox*>(w);
            if (!b) return false;
            const std::string text = b->text().toStdString();
            asked.push_back(text);
            if (text.starts_with("Video export is going"))
                b->button(c.exportAnswer)->click();
            else if (text == settingsQuestion)
                b->button(c.settingsAnswer)->click();
            else
                b->button(b->standardButtons().testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No)
                    ->click();
            return true;
        });
        const std::string file = dir_ + "/" + c.name + ".avi";
        Anim().ChooseVideoFile = [&](const std::string&, const std::string&) {
            return std::optional<std::string>(file);
        };
        // the command comes once a few frames are rendered, however slow the machine is
        StubCalls = 0;
        QTimer trigger;
        QObject::connect(&trigger, &QTimer::timeout, window_.get(), [&] {
            if (StubCalls >= 8) {
                trigger.stop();
                c.command();
            }
        });
        trigger.start(10);
        Anim().acSaveAnimExecute();
        EXPECT_FALSE(MainState.VideoExportRunning.load());
        EXPECT_EQ(asked, c.asked);
        ASSERT_TRUE(fs::exists(file));
        const auto probe = testing_avi::Probe(file);
        EXPECT_EQ(probe.count("error"), 0u);
        const int written = std::stoi(probe.at("nb_read_frames"));
        if (c.ends) {
            EXPECT_LT(written, frames);
            EXPECT_GT(written, 0);
            // the close waits for the export's end, then asks nothing more
            ASSERT_TRUE(RunEventsUntil([&] { return !window_->isVisible(); }, 60000));
            EXPECT_EQ(asked, c.asked);
        } else {
            EXPECT_EQ(written, frames);
            EXPECT_TRUE(window_->isVisible());
            EXPECT_EQ(MainState.LoadedModelPath, "");
        }
    }
    ProgramDocument.State.SettingsChanged = false;
    MainState.SettingsFileName.clear();
}

} // namespace
} // namespace cx
