#include "app/ui/AnimationActions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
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
#include "control/ActionStates.h"
#include "control/CameraAnimation.h"
#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderPass.h"
#include "control/SunSky.h"
#include "control/ViewControl.h"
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
#include "tests/common/TestFolder.h"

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
        window_ = std::make_unique<TfrmMain>(doc);
        window_->resize(420, 320);
        window_->show();
        ASSERT_TRUE(RunEventsUntil([&] { return window_->FirstShowDone(); }, 60000));
        StubPasses(doc, &StubSample);
        SlowPassMs = 0;
        RunState.MaxThreads = 2;
        UpdateViewGeometry(doc.Camera, 32, 24);
        doc.Settings.SamplesPerFrame = 2;
        NewCameraPath(doc, 20, 0.25f, true); // 5 frames
        for (const char* n : {"Front", "Garden"}) {
            TSkpScene k;
            k.Name = n;
            k.CameraOrigin = Vec3(float(doc.Scene.Scenes.size()) * 20, 5, 30);
            k.FOV = 35;
            doc.Scene.Scenes.push_back(k);
        }
        BuildAnimationFrames(doc);
    }
    void TearDown() override
    {
        window_.reset();
        EnginePasses(doc);
        ClearCameraPath(doc);
        ResetAnimationState();
        WindowTest::TearDown();
    }
    TAnimationActions& Anim() { return *window_->Animation(); }
    // Saves the animation to `file`, with `tick` run every few milliseconds
    // inside the export (its pass count from 0) until it returns true.
    void ExportWhile(const std::string& file, const std::function<bool()>& tick)
    {
        Anim().ChooseVideoFile = [file](const std::string&, const std::string&) {
            return std::optional<std::string>(file);
        };
        StubCalls = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, window_.get(), [&] {
            if (tick()) timer.stop();
        });
        timer.start(2);
        Anim().acSaveAnimExecute();
    }
    // The window's action of that text.
    QAction* ActionTexted(const QString& text) const
    {
        for (QAction* a : window_->findChildren<QAction*>())
            if (a->text() == text) return a;
        return nullptr;
    }
    // a model to animate: one triangle
    void AddAModel()
    {
        TScene& scene = doc.Scene;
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
    auto* frame = new TfrmAnimation(doc, window_.get());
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
    UpdateActionStates(doc);
    ASSERT_TRUE(frame->btnSaveAnim->isEnabled());

    // where the user sees it: the menu scrolled to the button
    window_->SettingsMenu()->ensureWidgetVisible(frame->btnPrevAnim);
    QApplication::processEvents();
    QTest::mouseClick(frame->btnPrevAnim, Qt::LeftButton);
    ASSERT_TRUE(AnimationStateActive(doc));
    EXPECT_FALSE(frame->btnSaveAnim->isEnabled());
    EXPECT_FALSE(Anim().acSaveAnim->isEnabled());
    EXPECT_NE(Anim().acSaveAnim->toolTip().toStdString().find("Wait until the animation"), std::string::npos)
        << Anim().acSaveAnim->toolTip().toStdString();
    ASSERT_TRUE(RunEventsUntil([&] { return !AnimationStateActive(doc); }, 60000));
    ASSERT_TRUE(RunEventsUntil([&] { return Anim().acSaveAnim->isEnabled(); }, 60000));
    EXPECT_TRUE(frame->btnSaveAnim->isEnabled());
    EXPECT_TRUE(frame->btnPrevAnim->isEnabled());
    EXPECT_EQ(frame->btnSaveAnim->toolTip(),
              "Save the animation to a video file. Each frames will first be rendered.");
    link::ClearScene(doc);
}

// F7 says that the camera is recorded, where the render's state is said,
// as long as it records, passes drawn or not; F6 ends it.
TEST_F(AnimationWindow, RecordingSaysSoWhileItRecords)
{
    AddAModel();
    UpdateActionStates(doc);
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
        RedrawPreview(doc);
        ASSERT_TRUE(RunEventsUntil(
            [&] { return StubCalls.load() > calls && RunState.DrawThreadsRunning.load() == 0; }, 60000));
        QApplication::processEvents();
        EXPECT_EQ(status->text().toStdString(), recording) << i;
    }
    QTest::keyClick(window_.get(), Qt::Key_F6);
    ASSERT_TRUE(RunEventsUntil([] { return !AnimationClockRunning(); }, 60000));
    EXPECT_EQ(status->text().toStdString(), "Ready");
    EXPECT_FALSE(MainState.CameraPathRunning.load());
    link::ClearScene(doc);
}

TEST_F(AnimationWindow, PlayingShowsTheKeysInTheHintBar)
{
    QStatusBar* hints = window_->findChild<QStatusBar*>("StatusBar1");
    ASSERT_NE(hints, nullptr);
    doc.Scene.SceneTransitionTime = 2; // 40 frames: long enough to look at
    BuildAnimationFrames(doc);
    acPlayAnimExecute(doc);
    EXPECT_TRUE(Anim().acStopAnim->isEnabled());
    EXPECT_FALSE(Anim().acPlayAnim->isEnabled());
    ASSERT_TRUE(RunEventsUntil([&] { return hints->currentMessage() == " Front --> Garden"; }, 60000));
    Anim().acStopAnim->trigger();
    ASSERT_TRUE(RunEventsUntil([] { return !AnimationClockRunning(); }, 60000));
    EXPECT_EQ(hints->currentMessage(), "");
    EXPECT_FALSE(doc.State.HoldPreviewRedraw.load());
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
// running render is asked about, before anything stops: No leaves the export
// running to its last frame. Exit answered Yes stops it and completes the
// file with the frames so far; only then comes the settings question, whose
// Cancel keeps the window and whose No closes it.
TEST_F(AnimationWindow, CommandsThatWouldEndTheExportAskFirst)
{
    SlowPassMs = 10;
    doc.Scene.SceneTransitionTime = 2; // 40 frames of two slow passes each
    BuildAnimationFrames(doc);
    const int frames = doc.State.AnimFrameCount.load();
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
    std::ofstream(dir_ + "/other.cmz") << "[Candelorix v4.00+]\n# not rendered\n!EOF\n";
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
        bool stops;  // the export stops short
        bool closes; // and the window closes
    };
    const Case cases[] = {
        {"open by its key",
         [&] { QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {openQuestion},
         false,
         false},
        {"open",
         [&] { open->trigger(); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {openQuestion},
         false,
         false},
        // another model's settings would move the camera and the size mid-export
        {"load settings",
         [&] { loadSettings->trigger(); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {"Video export is going, load settings anyway?"},
         false,
         false},
        {"drop",
         [&] { commands->FilesDropped({other}); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {openQuestion},
         false,
         false},
        // whatever it changes: a slave, a master, none (once only a slave asked)
        {"network slave",
         [&] {
             NetworkSettingsDialog()->rbSlave->setChecked(true);
             NetworkSettingsDialog()->edSharedFolder->setText(QString::fromStdString(dir_));
             NetworkSettingsDialog()->Apply();
         },
         QMessageBox::No,
         QMessageBox::Cancel,
         {"Video export is going, apply the network settings anyway?"},
         false,
         false},
        {"network master",
         [&] {
             NetworkSettingsDialog()->rbMaster->setChecked(true);
             NetworkSettingsDialog()->edSharedFolder->setText(QString::fromStdString(dir_));
             NetworkSettingsDialog()->Apply();
         },
         QMessageBox::No,
         QMessageBox::Cancel,
         {"Video export is going, apply the network settings anyway?"},
         false,
         false},
        // a version check's answer is a dialog only: the export goes on
        {"version check",
         [&] { PostTask(doc, {wkNoNewVerDlg}); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {"You have the latest version."},
         false,
         false},
        {"exit-no",
         [&] { window_->close(); },
         QMessageBox::No,
         QMessageBox::Cancel,
         {exitQuestion},
         false,
         false},
        {"exit-cancel",
         [&] { window_->close(); },
         QMessageBox::Yes,
         QMessageBox::Cancel,
         {exitQuestion, settingsQuestion},
         true,
         false},
        {"exit-yes",
         [&] { window_->close(); },
         QMessageBox::Yes,
         QMessageBox::No,
         {exitQuestion, settingsQuestion},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.State.SettingsChanged = true;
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
        // the command comes once a few frames are rendered, however slow the machine is
        ExportWhile(file, [&] {
            if (StubCalls < 8) return false;
            c.command();
            return true;
        });
        EXPECT_FALSE(MainState.VideoExportRunning.load());
        ASSERT_TRUE(fs::exists(file));
        const auto probe = testing_avi::Probe(file);
        EXPECT_EQ(probe.count("error"), 0u);
        const int written = std::stoi(probe.at("nb_read_frames"));
        // the settings question comes after the export's end
        if (c.stops) {
            ASSERT_TRUE(RunEventsUntil([&] { return asked.size() == c.asked.size(); }, 60000));
        }
        EXPECT_EQ(asked, c.asked);
        if (c.stops) {
            EXPECT_LT(written, frames);
            EXPECT_GT(written, 0);
        } else {
            EXPECT_EQ(written, frames);
            EXPECT_EQ(MainState.LoadedModelPath, "");
        }
        if (c.closes)
            ASSERT_TRUE(RunEventsUntil([&] { return !window_->isVisible(); }, 60000));
        else
            EXPECT_TRUE(window_->isVisible());
    }
    doc.State.SettingsChanged = false;
    MainState.SettingsFileName.clear();
}

// The lines of saved settings that are not the user's: "" when all are.
std::string LinesNotTheUsers(const std::string& saved, const std::string& users)
{
    std::string out;
    size_t at = 0;
    while (at < saved.size()) {
        const size_t end = saved.find('\n', at);
        const std::string line =
            saved.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        if (users.find(line) == std::string::npos) out += line;
        at = end == std::string::npos ? saved.size() : end + 1;
    }
    return out;
}

// What is saved while a video export runs is what the user had, not the
// export's frame: its camera, field of view, sun, section cuts and a size
// rounded to even sides. Exit answered Yes asks about the changed settings
// only once the export has given them back, and its Yes saves them; an
// autosave interval chosen mid-export saves them after the export; the
// render data's autosave waits for a pass of the user's own.
TEST_F(AnimationWindow, SavesDuringAnExportKeepWhatTheUserHad)
{
    SlowPassMs = 10;
    doc.Scene.SceneTransitionTime = 2; // 40 frames
    doc.Scene.Scenes[1].SunOn = true;  // frames towards it move the sun
    doc.Scene.Scenes[1].Year = 2014;
    doc.Scene.Scenes[1].Month = 6;
    doc.Scene.Scenes[1].Day = 21;
    doc.Scene.Scenes[1].Hour = 7;
    doc.Scene.Scenes[1].SectionCuts = true;
    doc.Scene.Scenes[1].FOV = 70;
    BuildAnimationFrames(doc);
    MainState.SettingsFileName = dir_ + "/anim.cfg";
    MainState.ModelFileName = dir_ + "/anim.obj";
    const std::string renderData = dir_ + "/anim.cdz.cfg";
    QAction* fiveMinutes = ActionTexted("5 minutes");
    ASSERT_NE(fiveMinutes, nullptr);

    struct Case
    {
        const char* name;
        std::function<void()> command; // during the export
        bool autosave;                 // the render data's autosave is due
    };
    const Case cases[] = {
        {"autosave interval chosen", [&] { fiveMinutes->trigger(); }, false},
        {"render data autosave", [] {}, true},
        {"exit", [&] { window_->close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(MainState.SettingsFileName);
        std::filesystem::remove(renderData);
        // the user's view: an odd size, a camera, a field of view and a sun
        // of their own, no section cuts
        UpdateViewGeometry(doc.Camera, 33, 25);
        doc.Camera.FOV = 50;
        ApplyFieldOfView(doc.Camera);
        SetCamera(doc, Vec3(3, 2, 30), Vec3(5, 40, 0));
        doc.Camera.SectionCuts = false;
        doc.Sun.Month = 11;
        doc.Sun.Day = 3;
        doc.Sun.Hour = 15;
        ComputeSunPosition(doc);
        UpdateSunSkyColors(doc);
        std::vector<std::string> lines;
        SaveModelSettings(doc, lines);
        const std::string users = JoinSettingsLines(lines);
        doc.State.SettingsChanged = true;
        MainState.AutoSaveEnabled = c.autosave;
        MainState.AutoSaveInterval = 600;
        MainState.AutoSaveCountdown = 0;

        bool exporting = false;
        std::string shownAtQuestion;
        test::TAnswerer answer;
        answer.On([&](QWidget* w) {
            auto* b = qobject_cast<QMessageBox*>(w);
            if (!b) return false;
            if (b->text() == "Your model settings have changed. Save now?") {
                exporting = MainState.VideoExportRunning.load();
                std::vector<std::string> now;
                SaveModelSettings(doc, now);
                shownAtQuestion = JoinSettingsLines(now);
            }
            b->button(b->standardButtons().testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)
                ->click();
            return true;
        });
        // the command comes while a frame of the export is drawn
        ExportWhile(dir_ + "/" + c.name + ".avi", [&] {
            if (StubCalls < 8 || RunState.DrawThreadsRunning.load() == 0) return false;
            c.command();
            return true;
        });
        EXPECT_FALSE(MainState.VideoExportRunning.load());
        // nothing of a frame reached the render data
        EXPECT_FALSE(std::filesystem::exists(renderData));
        if (c.autosave) {
            ASSERT_TRUE(RunEventsUntil([&] { return std::filesystem::exists(renderData); }, 60000));
            // whose render it is and how long it rendered
            const std::string own = LinesNotTheUsers(test_support::ReadAll(renderData), users);
            const std::string model = "RenderedModel = " + MainState.ModelFileName + "\r\n";
            EXPECT_EQ(own.substr(0, model.size()), model);
            EXPECT_TRUE(own.substr(std::min(own.size(), model.size())).starts_with("RenderTime = ")) << own;
        } else {
            ASSERT_TRUE(
                RunEventsUntil([&] { return std::filesystem::exists(MainState.SettingsFileName); }, 60000));
            EXPECT_EQ(LinesNotTheUsers(test_support::ReadAll(MainState.SettingsFileName), users), "");
        }
        if (std::string(c.name) == "exit") {
            EXPECT_FALSE(exporting) << "asked while the export ran";
            EXPECT_EQ(LinesNotTheUsers(shownAtQuestion, users), "");
            ASSERT_TRUE(RunEventsUntil([&] { return !window_->isVisible(); }, 60000));
        }
    }
    MainState.AutoSaveEnabled = false;
    doc.State.SettingsChanged = false;
    MainState.SettingsFileName.clear();
    MainState.ModelFileName.clear();
}

// Every control that the rules name is the window's, follows its row, and
// when refused says the row's reason: in its tooltip and its status tip, on
// the status line under the view when it is clicked, and there too when its
// key is pressed (during a video export: Render, the picture's save, F5, F7
// and F8 among them; F8 while paused). Once they did nothing and said
// nothing, and Pause, the camera buttons and Scenes were greyed without a
// reason.
TEST_F(AnimationWindow, EveryControlTheRulesRefuseSaysWhy)
{
    AddAModel();
    QStatusBar* line = window_->findChild<QStatusBar*>("StatusBar1");
    ASSERT_NE(line, nullptr);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    struct Said
    {
        std::string what, said, want;
    };
    std::vector<Said> said;
    int refusedRows = 0;
    // Checks every row's control, clicks every refused one and presses
    // every refused key, under the states that hold now.
    auto checkAll = [&](const std::string& state) {
        UpdateActionStates(doc);
        const TActionStates& s = LastActionStates();
        for (const TActionStateRow& r : ActionStateRows()) {
            if (!r.windowControl) continue;
            const QString name = QString::fromUtf8(r.control.data(), qsizetype(r.control.size()));
            QList<QObject*> named;
            for (QObject* o : window_->findChildren<QObject*>(name))
                if (!o->isWidgetType() || qobject_cast<QMenu*>(o) ||
                    static_cast<QWidget*>(o)->window() == window_.get())
                    named << o;
            ASSERT_EQ(named.size(), 1) << "no one control of the window is named " << name.toStdString();
            QObject* control = named.front();
            if (auto* menu = qobject_cast<QMenu*>(control)) control = menu->menuAction();
            const bool enabled = control->property("enabled").toBool();
            const std::string why = s.WhyDisabled(r.control);
            const std::string what = state + ": " + std::string(r.control);
            EXPECT_EQ(enabled, ActionStateOf(s, r.control)) << what;
            if (enabled) continue;
            ++refusedRows;
            EXPECT_FALSE(why.empty()) << what;
            EXPECT_TRUE(control->property("toolTip").toString().contains(QString::fromStdString(why)))
                << what;
            EXPECT_TRUE(control->property("statusTip").toString().contains(QString::fromStdString(why)))
                << what;
            // a click on it (its tool button; a settings header inside the menu)
            QWidget* target = qobject_cast<QWidget*>(control);
            if (auto* a = qobject_cast<QAction*>(control))
                for (QObject* o : a->associatedObjects())
                    if (auto* b = qobject_cast<QToolButton*>(o);
                        b && b->isVisible() && b->defaultAction() == a)
                        target = b;
            if (target && r.control == "ScrollBox5") target = target->findChild<QWidget*>("Header1");
            if (target && target->isVisible()) {
                line->clearMessage();
                QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
                said.push_back({what + " clicked", line->currentMessage().toStdString(), why});
            }
            // and its key
            if (auto* a = qobject_cast<QAction*>(control); a && !a->shortcut().isEmpty()) {
                line->clearMessage();
                const QKeyCombination k = a->shortcut()[0];
                QTest::keyClick(window_.get(), k.key(), k.keyboardModifiers());
                said.push_back({what + " " + a->shortcut().toString().toStdString(),
                                line->currentMessage().toStdString(), why});
            }
        }
        // a press in the view, whose navigation the rules refuse
        if (!s.NavigationEnabled) {
            line->clearMessage();
            QTest::mousePress(window_->SoftwareView(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
            QTest::mouseRelease(window_->SoftwareView(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
            said.push_back({state + ": a press in the view", line->currentMessage().toStdString(),
                            s.WhyDisabled("NavigationEnabled")});
        }
    };

    // during a video export, from inside it
    SlowPassMs = 10;
    doc.Scene.SceneTransitionTime = 2;
    BuildAnimationFrames(doc);
    bool checked = false;
    ExportWhile(dir_ + "/refusals.avi", [&] {
        if (StubCalls < 4) return false;
        checked = true;
        checkAll("exporting");
        Anim().acStopAnim->trigger();
        return true;
    });
    ASSERT_TRUE(checked);
    const std::vector<std::string> exportKeys = {"Ctrl+R", "Ctrl+S", "F5", "F7", "F8"};
    for (const std::string& key : exportKeys)
        EXPECT_TRUE(
            std::any_of(said.begin(), said.end(), [&](const Said& x) { return x.what.ends_with(" " + key); }))
            << key << " was not refused during the export";

    // paused: F8 among the rest
    acQuickRenderExecute(doc);
    ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() > 0; }, 60000));
    Anim().acStopAnim->setEnabled(false);
    window_->findChild<QAction*>("acPause")->trigger();
    ASSERT_TRUE(UserPaused.load());
    checkAll("paused");
    EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                            [](const Said& x) { return x.what == "paused: acSaveAnim F8"; }));
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0; }, 60000));

    EXPECT_GT(refusedRows, 20);
    for (const Said& x : said)
        EXPECT_EQ(x.said, x.want) << x.what;
    link::ClearScene(doc);
}

// A paused render keeps the camera its picture shows. Every way the camera
// moves (the toolbar's camera buttons and their keys, Scenes, a drag and the
// wheel in the view) is refused and says to press Pause (once they moved
// the camera unseen, the picture stayed, and pressing Pause again jumped to
// all the moves at once); the picture does not change, nothing is kept to
// land later, and Render ("Start/Resume render") goes on with the render as
// Pause pressed again does.
TEST_F(AnimationWindow, APausedRenderKeepsItsCameraAndRenderGoesOn)
{
    AddAModel();
    QStatusBar* line = window_->findChild<QStatusBar*>("StatusBar1");
    QAction* render = window_->findChild<QAction*>("acQuickRender");
    QAction* pause = window_->findChild<QAction*>("acPause");
    ASSERT_TRUE(line && render && pause);
    PushCameraHistory(doc);
    SetCamera(doc, doc.Camera.CameraOrigin + Vec3(3, 0, 0), doc.Camera.CameraDirection);
    PushCameraHistory(doc);
    SlowPassMs = 5;
    // (the move's own pass first)
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            UpdateActionStates(doc);
            return RunState.DrawThreadsRunning.load() == 0 && render->isEnabled();
        },
        60000));
    render->trigger();
    ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() > 0; }, 60000));
    // while it renders, Render's hint and why it waits read as two sentences
    UpdateActionStates(doc);
    EXPECT_EQ(render->statusTip(), "Start/Resume render. A render is running: press Stop to end it first.");
    pause->trigger();
    ASSERT_TRUE(UserPaused.load());
    ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0; }, 60000));
    UpdateActionStates(doc);
    const TVec3 eye = doc.Camera.CameraOrigin, angles = doc.Camera.CameraDirection;
    const QImage before = window_->SoftwareView()->grab().toImage();
    const std::string why = LastActionStates().WhyDisabled("NavigationEnabled");
    EXPECT_NE(why.find("press Pause"), std::string::npos) << why;

    for (const char* name : {"acPrevCam", "acZoomExt", "acDropCamera", "acScenes", "acRecordAnim"}) {
        QAction* a = window_->findChild<QAction*>(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_FALSE(a->isEnabled()) << name;
        EXPECT_TRUE(a->toolTip().contains("press Pause")) << name << ": " << a->toolTip().toStdString();
        a->trigger(); // a disabled action does nothing, whatever triggers it
    }
    // a drag and the wheel in the view say why on the status line
    QWidget* view = window_->SoftwareView();
    line->clearMessage();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    QTest::mouseMove(view, QPoint(20, 12));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    EXPECT_EQ(line->currentMessage().toStdString(), why);
    line->clearMessage();
    QWheelEvent wheel(QPointF(8, 8), view->mapToGlobal(QPointF(8, 8)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_EQ(line->currentMessage().toStdString(), why);
    RunEventsUntil([] { return false; }, 100);
    auto still = [&] {
        const TVec3& o = doc.Camera.CameraOrigin;
        const TVec3& d = doc.Camera.CameraDirection;
        return o.x == eye.x && o.y == eye.y && o.z == eye.z && d.x == angles.x && d.y == angles.y &&
               d.z == angles.z;
    };
    EXPECT_TRUE(still());
    EXPECT_EQ(window_->SoftwareView()->grab().toImage(), before);

    // Render goes on where the pause held it, from the same camera
    ASSERT_TRUE(render->isEnabled()) << render->toolTip().toStdString();
    const int32_t passes = doc.State.PassCount.load();
    render->trigger();
    EXPECT_FALSE(UserPaused.load());
    EXPECT_FALSE(pause->isChecked());
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() > passes; }, 60000));
    EXPECT_TRUE(still());
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0; }, 60000));
    SlowPassMs = 0;
    link::ClearScene(doc);
}

// The status line shows the hint of the control under the mouse as its
// state changes: Render's reason goes once it is enabled again (it stayed).
TEST_F(AnimationWindow, TheStatusLineFollowsTheControlUnderTheMouse)
{
    AddAModel();
    QStatusBar* line = window_->findChild<QStatusBar*>("StatusBar1");
    QAction* render = window_->findChild<QAction*>("acQuickRender");
    ASSERT_TRUE(line && render);
    QToolButton* button = nullptr;
    for (QObject* o : render->associatedObjects())
        if (auto* b = qobject_cast<QToolButton*>(o)) button = b;
    ASSERT_NE(button, nullptr);
    CurrentTask = wkLoadObj;
    UpdateActionStates(doc);
    ASSERT_FALSE(render->isEnabled());
    // the toolkit drops a move to where the pointer last was (a click of an
    // earlier test in the process may have left it on this button): two
    // points on the button, so that the pointer comes to it whatever came before
    QTest::mouseMove(button, QPoint(1, 1));
    QTest::mouseMove(button);
    ASSERT_TRUE(RunEventsUntil(
        [&] { return line->currentMessage().contains("Wait until the model has loaded"); }, 10000))
        << line->currentMessage().toStdString();
    CurrentTask = wkNone;
    UpdateActionStates(doc);
    ASSERT_TRUE(render->isEnabled());
    EXPECT_TRUE(RunEventsUntil([&] { return !line->currentMessage().contains("Wait until"); }, 10000))
        << line->currentMessage().toStdString();
    // and back
    CurrentTask = wkLoadObj;
    UpdateActionStates(doc);
    EXPECT_TRUE(RunEventsUntil(
        [&] { return line->currentMessage().contains("Wait until the model has loaded"); }, 10000))
        << line->currentMessage().toStdString();
    CurrentTask = wkNone;
    UpdateActionStates(doc);
    link::ClearScene(doc);
}

// A window that waits for an answer opened during a video export (a
// refused drop's message, an "open anyway?" question, Network Settings...)
// holds the export: the status says so while it is open (it said
// "Rendering..." as the video stopped growing), and "Rendering..." again
// once it is answered and the export goes on.
TEST_F(AnimationWindow, AWindowThatWaitsForAnAnswerSaysItHoldsTheExport)
{
    SlowPassMs = 10;
    doc.Scene.SceneTransitionTime = 2;
    BuildAnimationFrames(doc);
    auto* status = window_->findChild<QLabel*>("lblStatus");
    auto* commands = window_->findChild<TWindowCommands*>();
    ASSERT_TRUE(status && commands);
    QAction* networkSettings = ActionTexted("Network Settings...");
    ASSERT_NE(networkSettings, nullptr);
    struct Case
    {
        const char* name;
        std::function<void()> command;
    };
    const Case cases[] = {
        {"a refused drop", [&] { commands->FilesDropped({dir_ + "/notes.txt"}); }},
        {"open anyway?", [&] { window_->findChild<QAction*>("acOpenOBJ")->trigger(); }},
        {"Network Settings...", [&] { networkSettings->trigger(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> whileOpen;
        bool answered = false, goesOn = false;
        test::TAnswerer answer;
        answer.On([&](QWidget* w) {
            if (!w->isModal() || !w->isVisible()) return false;
            whileOpen.push_back(status->text().toStdString());
            answered = true;
            if (auto* b = qobject_cast<QMessageBox*>(w))
                b->button(b->standardButtons().testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok)
                    ->click();
            else if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
            return true;
        });
        bool triggered = false;
        ExportWhile(dir_ + "/held.avi", [&] {
            if (!triggered && StubCalls >= 4) {
                triggered = true;
                c.command();
            }
            if (answered && MainState.VideoExportRunning && status->text() == "Rendering...") goesOn = true;
            return false;
        });
        ASSERT_TRUE(triggered);
        EXPECT_EQ(whileOpen, std::vector<std::string>{"Video export waits for your answer"});
        EXPECT_TRUE(goesOn) << "the status said the export went on";
        EXPECT_EQ(testing_avi::Probe(dir_ + "/held.avi").at("nb_read_frames"),
                  std::to_string(doc.State.AnimFrameCount.load()));
    }
}

} // namespace
} // namespace cx
