/*
 * Tests of the main window's File menu, each run on a real TfrmMain window over the shared doc,
 * MainState and RunState. They cover the menu's order and enabled states, the auto-save submenu,
 * saving the display image in the type its extension names, and saving and loading render data
 * with its .cdz.cfg sidecar. They also check that reopened render data keeps its unit, Swap YZ and
 * settings, and that OBJ files ask for a unit and load their settings. Modal dialogs and boxes are
 * answered by a TAnswerer set up before the action that raises them. RunEventsUntil spins the
 * event loop until the worker and draw threads are idle or a timeout passes.
 */
#include "app/ui/FileActions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "WindowTest.h"
#include "app/ui/MainWindow.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/ImageExport.h"
#include "control/MainWindowCore.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/Worker.h"
#include "editors/widgets/About.h"
#include "editors/widgets/LoadSettingOptions.h"
#include "editors/widgets/dlfModelUnit.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/ModelUnit.h"
#include "scene/Triangle.h"
#include "store/Registry.h"
#include "tests/common/ModalAnswerer.h"

namespace cx {
namespace {

using testing_qt::App;

using testing_qt::RunEventsUntil;

using test::TAnswerer;

class FileActionsTest : public test::WindowTest
{
  protected:
    // The base SetUp runs first, and only then is AutoStartRender written as false. Every test
    // starts its renders itself, through acQuickRender or acQuickRenderExecute.
    void SetUp() override
    {
        WindowTest::SetUp();
        RegWriteBool("AutoStartRender", false);
    }
    // Looks an action up by its exact objectName. Callers dereference the result directly, so the
    // named action must exist in the window.
    static QAction* Action(QWidget& w, const char* name) { return w.findChild<QAction*>(name); }
    // The windows on screen, for a wait that did not end.
    static std::string VisibleWindows()
    {
        // Builds "class objectName; " for each visible top-level widget. It is used only in
        // failure messages, to show which dialog was still open when a wait timed out.
        std::string open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                open +=
                    w->metaObject()->className() + std::string(" ") + w->objectName().toStdString() + "; ";
        return open;
    }
    static QMenu* FileMenu(QMainWindow& w)
    {
        // Matches the plain title "File". The function returns nullptr if no top-level menu has
        // that text, and the first test asserts against that.
        for (QAction* a : w.menuBar()->actions())
            if (a->text() == "File") return a->menu();
        return nullptr;
    }
    std::string Copy(const std::string& from, const std::string& name) const
    {
        const std::string to = dir_ + "/" + name;
        // overwrite_existing lets a name be copied again over an earlier copy. The destination
        // path in dir_ is returned for the test to open.
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }
    // Both conditions must hold together: no worker thread pointer is set and the current task is
    // wkNone.
    static bool Idle() { return WorkThread.load() == nullptr && CurrentTask.load() == wkNone; }
    // A window that opens `file` as a new start of the program opens it.
    std::unique_ptr<TfrmMain> OpenAsANewStart(const std::string& file)
    {
        // Main state and SettingsChanged are cleared before the window is built, so the window
        // starts like a fresh program without the previous test's model path or a pending save
        // question.
        ResetMainState();
        doc.State.SettingsChanged = false;
        auto window = std::make_unique<TfrmMain>(doc);
        window->resize(360, 280);
        // The start file is set before show(), the same order every test here uses.
        window->SetCommandLineFile(file);
        window->show();
        return window;
    }
    bool Stopped()
    {
        // Requests a stop, then waits up to 60 s for idle, zero draw threads and the idle timer
        // off. It returns whether all three were reached, and callers assert the result.
        acStopExecute(doc);
        return RunEventsUntil(
            [] {
                return Idle() && RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled();
            },
            60000);
    }
    // A small render of a few passes, stopped; its pass count.
    int32_t RenderAndStop(QWidget& window)
    {
        // 24 x 16 keeps each pass small. Since the helper returns a value, it uses EXPECT rather
        // than ASSERT, and callers check HasFailure() afterwards.
        SetRenderSize(doc, 24, 16);
        EXPECT_TRUE(RunEventsUntil([&] { return Action(window, "acQuickRender")->isEnabled(); }, 60000));
        Action(window, "acQuickRender")->trigger();
        EXPECT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 2; }, 60000));
        EXPECT_TRUE(Stopped());
        // This count at the stop is later compared with the count after reopening, to show that
        // the render went on.
        return doc.State.PassCount.load();
    }
    // A 40 x 40 square flat in the file's z as an OBJ model, opened afresh,
    // its unit proposed as inches.
    std::string SquareObj(const std::string& name) const
    {
        // The current model is discarded first, so the square is the only model present.
        DiscardModel(doc);
        const std::string obj = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned. The two faces split the square along its diagonal.
        std::ofstream(obj) << "v 0 0 0\nv 40 0 0\nv 0 40 0\nv 40 40 0\nf 1 2 3\nf 2 4 3\n";
        RegWriteInteger("ModelUnitOBJ", 0);
        return obj;
    }
    // Every file a test writes or opens lives in the base fixture's config directory.
    const std::string dir_ = configDir_.Path();
};

TEST_F(FileActionsTest, MenusHoldTheItemsInTheirOrder)
{
    // The window is never shown: the menus already exist once it is constructed.
    TfrmMain window(doc);
    QMenu* file = FileMenu(window);
    ASSERT_NE(file, nullptr);
    QStringList items;
    for (QAction* a : file->actions())
        items << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(items, QStringList({"Open CMZ or OBJ File...", "Update Sketchup model", "-",
                                  "Save Model Settings", "Load settings from...", "-", "Save image as...",
                                  "Save render data as...", "Load render data...", "Auto save every...", "-",
                                  "Open in Sketchup", "-", "Exit"}));
    // nothing to save yet
    EXPECT_FALSE(Action(window, "acSaveImage")->isEnabled());
    EXPECT_FALSE(Action(window, "acSaveRender")->isEnabled());
    EXPECT_FALSE(Action(window, "acSaveSettings")->isEnabled());

    // "Auto save every...": twelve intervals, a separator, "Use as default"
    auto* actions = window.findChild<TFileActions*>();
    ASSERT_NE(actions, nullptr);
    // The submenu is found by its text's index in the list just built, so this lookup follows the
    // order checked above.
    QAction* autoSave = file->actions()[items.indexOf("Auto save every...")];
    ASSERT_NE(autoSave->menu(), nullptr);
    const QList<QAction*> autoSaveItems = autoSave->menu()->actions();
    ASSERT_EQ(autoSaveItems.size(), 14);
    // Item 0 is the "off" choice and is checked at first. "Use as default" stays disabled until an
    // interval is chosen.
    QAction* asDefault = autoSaveItems[13];
    EXPECT_EQ(autoSaveItems[2]->text(), "10 minutes");
    EXPECT_TRUE(autoSaveItems[0]->isChecked());
    EXPECT_FALSE(asDefault->isEnabled());
    // "10 minutes" becomes 600 seconds. The value is stored in AutoSaveInterval and loaded into
    // the countdown, and it checks the parent item and enables "Use as default".
    autoSaveItems[2]->trigger();
    EXPECT_EQ(RegReadInteger("AutoSaveInterval", 0), 600);
    EXPECT_TRUE(autoSave->isChecked());
    EXPECT_TRUE(asDefault->isEnabled());
    EXPECT_EQ(MainState.AutoSaveCountdown.load(), 600);
    // Choosing item 0 again unchecks the parent item and clears AutoSaveEnabled.
    autoSaveItems[0]->trigger();
    EXPECT_FALSE(autoSave->isChecked());
    EXPECT_FALSE(MainState.AutoSaveEnabled.load());

    // the About box from the "Other" menu
    Action(window, "acAbout")->trigger();
    // frmAbout is a member of TFileActions, found above through findChild.
    EXPECT_TRUE(actions->frmAbout->isVisible());
    actions->frmAbout->close();
}

TEST_F(FileActionsTest, SavesTheImageThroughTheMenuAction)
{
    TFilm& film = doc.Session().Film;
    TfrmMain window(doc);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
    MainState.ModelFileName = dir_ + "/scene.cmz";
    // a finished render of 6 x 4 pixels
    SetRenderSize(doc, 6, 4);
    // This is called after SetRenderSize. The display image is then replaced by a hand-made 6 x 4
    // image whose pixels are known.
    PrepareRenderPass(doc);
    film.DisplayImage = TXKTSingleImage(6, 4);
    // Alpha is 0x20, red x*40, green y*60 and blue 0x80. For example, pixel (5,3) is 0x20C8B480:
    // red 200 = 0xC8, green 180 = 0xB4.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            film.DisplayImage.SetPixel32(
                x, y, 0x20000000u | uint32_t(x * 40) << 16 | uint32_t(y * 60) << 8 | 0x80u);
    // Three passes plus UpdateActionStates make acSaveImage enabled, which the next lines assert.
    doc.State.PassCount = 3;
    UpdateActionStates(doc);
    QAction* save = Action(window, "acSaveImage");
    ASSERT_TRUE(save->isEnabled());

    // asked counts how often the transparency box appears across all three saves.
    int asked = 0;
    {
        // Each answerer lives only inside its block, so its answers end before the next save.
        TAnswerer answer;
        answer.File("SavePictureDialog1", dir_ + "/picture.png");
        answer.Box("Save with transparent background?", QMessageBox::No, &asked);
        save->trigger();
    }
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(std::filesystem::exists(dir_ + "/picture.png"));
    TXKTSingleImage written = TXKTSingleImage::CreateFromFile(dir_ + "/picture.png", doc.Session().Control);
    ASSERT_EQ(written.Width(), 6);
    ASSERT_EQ(written.Height(), 4);
    // With No to transparency, only alpha differs: pixel (5,3) is read back as 0xFFC8B480.
    EXPECT_EQ(written.GetPixel32(5, 3), film.DisplayImage.GetPixel32(5, 3) | 0xFF000000u);
    // PauseDepth back at 0 after each save shows that any pause taken for the dialog was fully
    // released.
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // A name typed with ".hdr" while the dialog keeps its first type ("Portable
    // Network Graphics") is a Radiance HDR file, with no question about a
    // transparent background.
    {
        TAnswerer hdr;
        hdr.File("SavePictureDialog1", dir_ + "/linear.hdr");
        hdr.Box("Save with transparent background?", QMessageBox::Yes, &asked);
        save->trigger();
    }
    // asked is still 1, so the HDR save raised no box.
    EXPECT_EQ(asked, 1);
    std::ifstream in(dir_ + "/linear.hdr", std::ios::binary);
    std::string head(6, '\0');
    in.read(head.data(), 6);
    EXPECT_EQ(head, "#?RGBE");
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // a type no writer knows is named before any question, and nothing is written
    {
        TAnswerer unknown;
        unknown.File("SavePictureDialog1", dir_ + "/picture.xyz");
        std::vector<std::string> boxes;
        unknown.KeepBoxes(boxes);
        save->trigger();
        // Exactly one box appears, the unknown-type message, and it also names ".png" as a known
        // type.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].starts_with("The image type \".xyz\" is not known")) << boxes[0];
        EXPECT_NE(boxes[0].find(".png"), std::string::npos) << boxes[0];
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/picture.xyz"));
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(FileActionsTest, RenderDataSavedAndLoadedThroughTheMenus)
{
    TFilm& film = doc.Session().Film;
    const std::string model = Copy(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz", "room.cmz");
    // The textures are copied beside the model copy so the sample loads with them.
    std::filesystem::copy(std::string(CX_SOURCE_DIR) + "/samples/sample_textures", dir_ + "/sample_textures");
    auto window = std::make_unique<TfrmMain>(doc);
    window->resize(360, 280);
    window->SetCommandLineFile(model);
    window->show();
    // The failure message comes from a lambda called at once. It joins the open windows, the task,
    // the triangle count, the draw thread count, the idle timer and the worker pointer.
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            return Idle() && !doc.Scene.Triangles.Empty() && RunState.DrawThreadsRunning == 0 &&
                   !MainWindow().IdleTimerEnabled();
        },
        30000))
        << [&] {
               return VisibleWindows() + " task " + std::to_string(CurrentTask.load()) + " tri " +
                      std::to_string(doc.Scene.Triangles.Count()) + " draw " +
                      std::to_string(RunState.DrawThreadsRunning.load()) + " idle " +
                      std::to_string(MainWindow().IdleTimerEnabled()) + " wt " +
                      std::to_string(WorkThread.load() != nullptr);
           }();
    SetRenderSize(doc, 48, 32);
    acQuickRenderExecute(doc);
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 2; }, 120000));
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
    const int32_t passes = doc.State.PassCount.load();
    // These counts are copied after the stop, for comparison with the counts after the reload.
    const std::vector<int32_t> counts = film.SampleCounts;
    const std::vector<TVec4> sums = film.AccumBuffer;
    UpdateActionStates(doc);
    ASSERT_TRUE(Action(*window, "acSaveRender")->isEnabled());

    TAnswerer answer;
    answer.File("SaveDialog1", dir_ + "/kept.cdz");
    answer.File("OpenDialog1", dir_ + "/kept.cdz");
    std::vector<std::string> boxes;
    answer.KeepBoxes(boxes);
    Action(*window, "acSaveRender")->trigger();
    // Saving runs as a worker task, so the test waits both for idle and for the file to exist.
    ASSERT_TRUE(RunEventsUntil([&] { return Idle() && std::filesystem::exists(dir_ + "/kept.cdz"); }, 60000));
    // The expected size is 30 + 20 * 48 * 32 = 30750 bytes, so the file grows by 20 bytes for each
    // pixel of the 48 x 32 render.
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/kept.cdz"), 30u + 20u * 48u * 32u);
    // the render's own settings say whose render it is
    {
        std::ifstream own(dir_ + "/kept.cdz.cfg");
        const std::string text((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
        // The sidecar is named after the .cdz file with ".cfg" added. Its lines end in CRLF, and
        // RenderedModel holds the full path of the model copy.
        EXPECT_NE(text.find("RenderedModel = " + model + "\r\n"), std::string::npos);
    }

    // another render size meanwhile; then the file brings the render back
    SetRenderSize(doc, 20, 10);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
    UpdateActionStates(doc);
    ASSERT_TRUE(Action(*window, "acLoadRender")->isEnabled());
    Action(*window, "acLoadRender")->trigger();
    // the ready step continues the loaded render: every further pass adds
    // one sample to what the file held
    ASSERT_TRUE(RunEventsUntil([&] { return Idle() && doc.State.PassCount.load() > passes; }, 60000))
        << doc.State.PassCount.load() << " " << (boxes.empty() ? std::string() : boxes[0]);
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
    // more is the number of passes run after the reload.
    const int32_t more = doc.State.PassCount.load() - passes;
    EXPECT_GE(more, 1);
    EXPECT_EQ(doc.Camera.ViewWidth, 48);
    EXPECT_EQ(doc.Camera.ViewHeight, 32);
    ASSERT_EQ(film.SampleCounts.size(), counts.size());
    for (size_t i = 0; i < counts.size(); ++i)
        ASSERT_EQ(film.SampleCounts[i], counts[i] + more) << i;
    // The window is destroyed here, while the answerer and boxes are still alive.
    window.reset();
}

// The natural order: an OBJ model rendered, its render data saved, then
// Exit and Yes to save the settings. Opened again, the render data goes on in
// the unit it was rendered in, without the unit question and without the age
// warning about settings that hold what the render was made with; settings
// changed since then are still worth the warning.
TEST_F(FileActionsTest, ReopenedRenderDataKeepsItsUnitAndAsksNothingNeedless)
{
    const std::string obj = SquareObj("chair.obj");
    TAnswerer answer;
    int unitQuestions = 0;
    // The first unit question gets Feet and any later one gets Meter. An unwanted question would
    // both raise unitQuestions and leave ModelUnit at muMeter.
    answer.On([&](QWidget* w) {
        auto* d = qobject_cast<TfrmModelUnit*>(w);
        if (!d) return false;
        ++unitQuestions;
        d->SetChosen(unitQuestions == 1 ? int(muFeet) : int(muMeter));
        d->OkButton->click();
        return true;
    });
    answer.Box("Swap YZ?", QMessageBox::No);
    answer.File("SaveDialog1", dir_ + "/chair.cdz");
    std::vector<std::string> boxes;
    answer.KeepBoxes(boxes);

    auto window = OpenAsANewStart(obj);
    ASSERT_TRUE(RunEventsUntil(
        [&] { return Idle() && MainState.LoadedModelPath == obj && !doc.Scene.Triangles.Empty(); }, 60000));
    ASSERT_EQ(unitQuestions, 1);
    ASSERT_EQ(doc.ModelUnit.load(), muFeet);
    // 40 feet is 480 inches, so the scene bounds here are held in inches.
    ASSERT_NEAR(doc.Settings.SceneBounds.Size.x, 40 * 12, 0.01);
    const int32_t passes = RenderAndStop(*window);
    ASSERT_FALSE(HasFailure());
    // Setting SettingsChanged makes the Exit below ask to save the settings.
    doc.State.SettingsChanged = true; // a setting the user changed before the render
    UpdateActionStates(doc);
    Action(*window, "acSaveRender")->trigger();
    ASSERT_TRUE(
        RunEventsUntil([&] { return Idle() && std::filesystem::exists(dir_ + "/chair.cdz"); }, 20000));
    // Exit, and Yes to save the settings
    boxes.clear();
    // Closing must raise exactly this one box. Answered, it writes chair.cfg.
    window->close();
    ASSERT_EQ(boxes, std::vector<std::string>{"Your model settings have changed. Save now?"});
    ASSERT_TRUE(std::filesystem::exists(dir_ + "/chair.cfg"));
    window.reset();
    boxes.clear();
    // saved after the render, as the natural order saves it
    std::filesystem::last_write_time(dir_ + "/chair.cfg",
                                     std::filesystem::last_write_time(dir_ + "/chair.cdz") +
                                         std::chrono::seconds(10));

    // The unit is set to inches before the reopen. Ending at feet shows that the unit comes from
    // the render data.
    doc.ModelUnit = muInch;
    window = OpenAsANewStart(dir_ + "/chair.cdz");
    ASSERT_TRUE(RunEventsUntil([&] { return Idle() && doc.State.PassCount.load() > passes; }, 60000))
        << boxes.size();
    EXPECT_EQ(unitQuestions, 1);
    EXPECT_EQ(doc.ModelUnit.load(), muFeet);
    EXPECT_NEAR(doc.Settings.SceneBounds.Size.x, 40 * 12, 0.01) << "40 feet in inches, as it was rendered";
    // 24 is the width RenderAndStop rendered at.
    EXPECT_EQ(doc.Camera.ViewWidth, 24);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    ASSERT_TRUE(Stopped());
    window.reset();

    // settings that changed after the render: the render goes on with its
    // own, asking nothing
    const float renderedGamma = doc.Settings.Gamma.load();
    {
        // (a key given twice keeps its first value: the line itself changes)
        std::ifstream in(dir_ + "/chair.cfg", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const size_t gamma = text.find("\nGamma = ");
        ASSERT_NE(gamma, std::string::npos);
        // This replaces the whole Gamma line, from just after its '\n' up to its '\r', so only the
        // value changes to 1.3.
        text.replace(gamma + 1, text.find('\r', gamma) - gamma - 1, "Gamma = 1.3");
        std::ofstream(dir_ + "/chair.cfg", std::ios::binary) << text;
    }
    // 20 s newer than the render, and still newer than the earlier save.
    std::filesystem::last_write_time(dir_ + "/chair.cfg",
                                     std::filesystem::last_write_time(dir_ + "/chair.cdz") +
                                         std::chrono::seconds(20));
    window = OpenAsANewStart(dir_ + "/chair.cdz");
    ASSERT_TRUE(RunEventsUntil([&] { return Idle() && doc.State.PassCount.load() > passes; }, 60000))
        << boxes.size();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    // Gamma stays at its rendered value, because the render's own .cdz.cfg is used instead of
    // chair.cfg.
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), renderedGamma);
    ASSERT_TRUE(Stopped());
    window.reset();

    // a render saved without its own settings: the changed settings are
    // worth the warning
    std::filesystem::remove(dir_ + "/chair.cdz.cfg");
    window = OpenAsANewStart(dir_ + "/chair.cdz");
    ASSERT_TRUE(RunEventsUntil([&] { return Idle() && doc.State.PassCount.load() > passes; }, 60000))
        << boxes.size();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].starts_with("This render file is older than the loaded settings file.")) << boxes[0];
    // Without the sidecar, chair.cfg supplies the settings, so Gamma is 1.3.
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.3f);
    ASSERT_TRUE(Stopped());
    window.reset();
}

// An OBJ model turned by "Swap YZ?" and rendered: its render data, opened
// again, goes on with the model turned as it was rendered (its samples show
// it so), without the question.
TEST_F(FileActionsTest, ReopenedRenderDataOfATurnedObjModelGoesOnTurned)
{
    const std::string obj = SquareObj("wall.obj");
    TAnswerer answer;
    answer.On([&](QWidget* w) {
        auto* d = qobject_cast<TfrmModelUnit*>(w);
        if (!d) return false;
        d->OkButton->click();
        return true;
    });
    int turnQuestions = 0;
    // turnQuestions counts each time "Swap YZ?" appears. The box is answered Yes.
    answer.Box("Swap YZ?", QMessageBox::Yes, &turnQuestions);
    answer.File("SaveDialog1", dir_ + "/wall.cdz");
    std::vector<std::string> boxes;
    answer.KeepBoxes(boxes);
    auto turned = [&] {
        // After the turn, the 40 x 40 square lying in x and y spans 40 in x and z and nothing in
        // y.
        return std::fabs(doc.Settings.SceneBounds.Size.y) < 1e-3f &&
               std::fabs(doc.Settings.SceneBounds.Size.z - 40) < 1e-3f &&
               std::fabs(doc.Settings.SceneBounds.Size.x - 40) < 1e-3f;
    };

    auto window = OpenAsANewStart(obj);
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            // The wait also requires the turn question, so the bounds are read only after the
            // turn.
            return Idle() && MainState.LoadedModelPath == obj && !doc.Scene.Triangles.Empty() &&
                   turnQuestions == 1;
        },
        60000));
    ASSERT_TRUE(turned()) << doc.Settings.SceneBounds.Size.y << " " << doc.Settings.SceneBounds.Size.z;
    const int32_t passes = RenderAndStop(*window);
    ASSERT_FALSE(HasFailure());
    Action(*window, "acSaveRender")->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return Idle() && std::filesystem::exists(dir_ + "/wall.cdz"); }, 20000));
    window.reset();

    window = OpenAsANewStart(dir_ + "/wall.cdz");
    ASSERT_TRUE(RunEventsUntil([&] { return Idle() && doc.State.PassCount.load() > passes; }, 60000))
        << boxes.size();
    // The count is still 1: the reopened render data turned the model without asking.
    EXPECT_EQ(turnQuestions, 1);
    EXPECT_TRUE(doc.Settings.SwapYZ);
    EXPECT_TRUE(turned()) << "the model as it was rendered: " << doc.Settings.SceneBounds.Size.y << " "
                          << doc.Settings.SceneBounds.Size.z;
    ASSERT_TRUE(Stopped());
    window.reset();
}

TEST_F(FileActionsTest, ObjFileAsksForTheUnitAndTheModelLoadsItsSettings)
{
    TScene& scene = doc.Scene;
    DiscardModel(doc);
    const std::string obj = dir_ + "/tri.obj";
    std::ofstream(obj) << "v 0 0 0\nv 40 0 0\nv 0 40 0\nf 1 2 3\n";
    // Gamma 2.2 in memory against 1.7 in the file shows that the file's value was loaded.
    // FogEnabled = -1 is expected to read as true.
    std::ofstream(dir_ + "/tri.cfg") << "Gamma = 1.7\r\nFogEnabled = -1\r\n";
    doc.Settings.Gamma = 2.2f;
    RegWriteInteger("ModelUnitOBJ", 2);
    auto answer = std::make_unique<TAnswerer>();
    int preselected = -1;
    answer->On([&](QWidget* w) {
        auto* d = qobject_cast<TfrmModelUnit*>(w);
        if (!d) return false;
        preselected = d->Chosen();
        d->SetChosen(4);
        d->OkButton->click();
        return true;
    });
    answer->Box("Swap YZ?", QMessageBox::No);
    auto window = std::make_unique<TfrmMain>(doc);
    window->resize(360, 280);
    window->SetCommandLineFile(obj);
    window->show();
    ASSERT_TRUE(RunEventsUntil(
        [&] { return Idle() && MainState.LoadedModelPath == obj && !scene.Triangles.Empty(); }, 60000))
        << VisibleWindows();
    // A second wait lets the draw threads started by the load finish before the checks.
    ASSERT_TRUE(RunEventsUntil([] { return Idle() && RunState.DrawThreadsRunning == 0; }, 60000));
    EXPECT_EQ(preselected, 2);
    EXPECT_EQ(doc.ModelUnit.load(), muMeter);
    EXPECT_EQ(RegReadInteger("ModelUnitOBJ", -1), 4);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.7f);
    EXPECT_TRUE(doc.Settings.FogEnabled);
    UpdateActionStates(doc);
    EXPECT_TRUE(Action(*window, "acSaveSettings")->isEnabled());
    window.reset();
    // The answerer is released only after its window is gone.
    answer.reset();

    // Cancel loads nothing and keeps the unit
    DiscardModel(doc);
    doc.ModelUnit = muFeet;
    TAnswerer cancel;
    cancel.On([&](QWidget* w) {
        auto* d = qobject_cast<TfrmModelUnit*>(w);
        if (!d) return false;
        // Cancel in the unit dialog stops the load, so no triangles appear.
        d->CancelButton->click();
        return true;
    });
    window = std::make_unique<TfrmMain>(doc);
    window->SetCommandLineFile(obj);
    window->show();
    // Seen() turning non-empty shows that the unit dialog was shown and answered.
    ASSERT_TRUE(RunEventsUntil([&] { return !cancel.Seen().empty(); }, 60000));
    ASSERT_TRUE(RunEventsUntil([] { return Idle(); }, 60000));
    EXPECT_TRUE(scene.Triangles.Empty());
    window.reset();
}

// The options dialog says the settings file is older than the model only
// when a model load found it so, not for a file chosen with "Load settings
// from...".
TEST_F(FileActionsTest, LoadSettingOptionsSayOlderOnlyOfAnOlderFile)
{
    DiscardModel(doc);
    namespace fs = std::filesystem;
    const std::string obj = dir_ + "/tri.obj";
    std::ofstream(obj) << "v 0 0 0\nv 40 0 0\nv 0 40 0\nf 1 2 3\n";
    std::ofstream(dir_ + "/tri.cfg") << "Gamma = 1.7\r\n";
    // tri.cfg is one hour older than the model, so the model load shows the "older" heading.
    // newer.cfg is one hour newer.
    fs::last_write_time(dir_ + "/tri.cfg", fs::last_write_time(obj) - std::chrono::hours(1));
    std::ofstream(dir_ + "/newer.cfg") << "Gamma = 1.9\r\n";
    fs::last_write_time(dir_ + "/newer.cfg", fs::last_write_time(obj) + std::chrono::hours(1));
    std::vector<std::string> headings;
    auto answer = std::make_unique<TAnswerer>();
    // the dialogs' buttons and heading by their names in the stored layouts
    answer->On([](QWidget* w) {
        auto* d = qobject_cast<TfrmModelUnit*>(w);
        if (!d) return false;
        // BitBtn1 is the unit dialog's accepting button.
        d->findChild<QPushButton*>("BitBtn1")->click();
        return true;
    });
    answer->Box("Swap YZ?", QMessageBox::No);
    answer->On([&](QWidget* w) {
        auto* d = qobject_cast<TfrmLoadSettingOptions*>(w);
        if (!d) return false;
        headings.push_back(d->findChild<QLabel*>("Label1")->text().toStdString());
        // Accepting the options dialog loads the offered file: first tri.cfg, giving 1.7, then
        // newer.cfg, giving 1.9.
        d->findChild<QPushButton*>("BitBtn1")->click();
        return true;
    });
    // "Load settings from..." is answered with newer.cfg, whose options dialog must show the
    // shorter heading.
    answer->File("dlgLoadSettings", dir_ + "/newer.cfg");
    auto window = std::make_unique<TfrmMain>(doc);
    window->SetCommandLineFile(obj);
    window->show();
    ASSERT_TRUE(RunEventsUntil(
        [&] { return Idle() && MainState.LoadedModelPath == obj && !doc.Scene.Triangles.Empty(); }, 60000));
    ASSERT_EQ(headings.size(), 1u);
    EXPECT_EQ(headings[0], "Last saved setting file is older than the loaded model file.\n"
                           "Which settings would you like to load?");
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.7f);

    Action(*window, "acLoadSettingsFrom")->trigger();
    // The wait needs the second heading and idle together, so the gamma check runs after the load
    // ends.
    ASSERT_TRUE(RunEventsUntil([&] { return headings.size() == 2 && Idle(); }, 20000));
    EXPECT_EQ(headings[1], "Which settings would you like to load?");
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.9f);
    window.reset();
}

} // namespace
} // namespace cx
