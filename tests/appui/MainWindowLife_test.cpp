// The main window's life cycle through its widgets: the model's path and
// pictures on a load, the options it restores and stores, the close query
// under each key state, the actions that follow the run state, Pause, Zoom
// Extents, and a load that fails.
#include "WindowTest.h"
#include "app/ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "control/ActionStates.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/MainLifeCycle.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/Worker.h"
#include "editors/widgets/SettingsFrame.h"
#include "editors/widgets/SettingsMenu.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "store/Registry.h"

namespace fs = std::filesystem;

namespace cx {
namespace {

using testing_qt::App;
using testing_qt::RunEventsUntil;

using test::BoxAnswerer;

QAction* ActionNamed(QWidget& window, const QString& text)
{
    for (QAction* a : window.findChildren<QAction*>())
        if (a->text() == text) return a;
    return nullptr;
}

class MainWindowLife : public test::WindowTest
{
  protected:
    static bool Idle() { return CurrentTask.load() == wkNone && WorkThread.load() == nullptr; }
    static bool RenderRests()
    {
        return RunState.DrawThreadsRunning.load() == 0 && LiveDrawThreads() == 0 &&
               !MainWindow().IdleTimerEnabled();
    }
    std::string Sample() const { return std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"; }
    const fs::path dir_{configDir_.Path()};
};

// The model's path reaches the program on every load: a material naming a
// picture by a path of another machine finds it beside the model, and a
// library definition's embedded picture is written to the model's textures
// folder (before, both went by no model at all).
TEST_F(MainWindowLife, ModelPathReachesThePicturesOfALoad)
{
    const fs::path modelDir = dir_ / "My Model";
    const fs::path model = modelDir / "house.cmz";
    const std::string face = "0/0/0 0/0/1 0/0/0 0/0/1 1/0/0 0/0/1 1/0/0 0/0/1 0/1/0 0/0/1 0/1/0 0/0/1 ";
    test_support::WriteAll(
        model, "[Candelorix v4.00+]\n# view width = 160\n# view height = 120\n"
               "[Material Begin]\n  Name Wood\n  Kd 0.6 0.4 0.2\n  map_Kd c:\\elsewhere\\Wood.JPG\n[end]\n"
               "[Material Begin]\n  Name Stone\n  Kd 0.5 0.5 0.5\n[end]\n"
               "f " +
                   face +
                   "1/1\n"
                   "f " +
                   face +
                   "2/2\n"
                   "!EOF\n");
    TXKTSingleImage wood(4, 4);
    wood.Fill(TColorFPRec{0.1f, 0.3f, 0.7f, 1.0f});
    wood.SaveToFile((modelDir / "Wood.jpg").string());
    // noise, so that its data is long enough to be taken for a picture
    TXKTSingleImage stone(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            stone.SetPixel32(x, y, 0xFF000000u | uint32_t((x * 7919 + y * 104729) * 2654435761u >> 8));
    RegWriteBool("AutoStartRender", false);

    TfrmMain window(doc);
    window.resize(420, 320);
    // the library of this test (the window made the data folder's)
    const fs::path library = dir_ / "Favorite Materials" / "Global";
    fs::create_directories(library);
    doc.Settings.GlobalMaterialsFolder = library.string() + "/";
    test_support::WriteAll(library / "Stone.txt",
                           "Color = r:0.5 g:0.5 b:0.5\nTexture Data = " + ImageToBase64Png(stone) + "\n");
    BoxAnswerer boxes(QMessageBox::Ok);
    window.SetCommandLineFile(model.string());
    window.show();
    ASSERT_TRUE(
        RunEventsUntil([&] { return Idle() && !doc.Scene.Triangles.Empty() && RenderRests(); }, 60000));
    RunEventsUntil([] { return false; }, 100);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(doc.Scene.ModelFile, model.string());

    const TMaterial* w = FindMaterial(doc.Scene.Materials, "Wood");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->HasTexture);
    const TColorFPRec t = w->TextureImage->GetPixelFP(1, 1); // the picture beside the model
    EXPECT_NEAR(t.R, 0.7f, 0.05f);
    EXPECT_NEAR(t.B, 0.1f, 0.05f);
    const TMaterial* s = FindMaterial(doc.Scene.Materials, "Stone");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->HasTexture);
    EXPECT_EQ(fs::path(s->TextureFileName).parent_path(), modelDir / "_textures");
    EXPECT_TRUE(fs::exists(s->TextureFileName));

    // the preview's copy of the model goes as a whole, index lists included
    BuildViewportIndexLists(doc.Scene);
    ASSERT_FALSE(doc.Scene.ViewportIndexLists.empty());
    window.ReleaseGLModelData();
    EXPECT_TRUE(doc.Scene.ViewportIndexLists.empty());
    EXPECT_EQ(doc.State.GLUpdateMask.load() & 28, 28);
    window.close();
    doc.Settings.GlobalMaterialsFolder.clear();
}

// "ShowHint", "MoveActiveToTop" and "AutoSaveDefault" restore their widgets
// at the first show; the check box is stored again when the window closes;
// "Autostart Render" switches the start-up render off.
TEST_F(MainWindowLife, OptionsAreRestoredAndStored)
{
    RegWriteBool("ShowHint", false);
    RegWriteBool("MoveActiveToTop", false);
    RegWriteInteger("AutoSaveInterval", 600);
    RegWriteBool("AutoSaveDefault", true);
    {
        TfrmMain window(doc);
        window.resize(400, 300);
        // the noise picture is made with the window
        EXPECT_EQ(DiffNoiseImage.Width(), 512);
        window.show();
        ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
        EXPECT_FALSE(ActionNamed(window, "Show hints")->isChecked());
        EXPECT_FALSE(window.MoveActiveToTopBox()->isChecked());
        EXPECT_TRUE(ActionNamed(window, "10 minutes")->isChecked());
        EXPECT_FALSE(ActionNamed(window, "Do not auto save")->isChecked());
        EXPECT_TRUE(ActionNamed(window, "Use as default")->isChecked());
        EXPECT_TRUE(MainState.AutoSaveEnabled.load());
        EXPECT_TRUE(ActionNamed(window, "Autostart Render")->isChecked());

        window.MoveActiveToTopBox()->setChecked(true);
        ActionNamed(window, "Show hints")->trigger(); // on again
        ActionNamed(window, "Autostart Render")->trigger();
        EXPECT_FALSE(MainState.AutoStartRender.load());
        window.close();
    }
    EXPECT_TRUE(RegReadBool("MoveActiveToTop", false));
    EXPECT_TRUE(RegReadBool("ShowHint", false));
    EXPECT_FALSE(RegReadBool("AutoStartRender", true));

    // with autostart off the command-line model loads and does not render
    TfrmMain window(doc);
    window.resize(400, 300);
    window.SetCommandLineFile(Sample());
    window.show();
    ASSERT_TRUE(
        RunEventsUntil([&] { return Idle() && !doc.Scene.Triangles.Empty() && RenderRests(); }, 60000));
    RunEventsUntil([] { return false; }, 200);
    // the ready step's one picture, and no render going on
    EXPECT_FALSE(RunState.ContinueRendering.load());
    EXPECT_LE(doc.State.PassCount.load(), 1);
    EXPECT_TRUE(RenderRests());
    window.close();
}

// Closing: the placement is stored only with Shift alone held while idle;
// while rendering the question comes and its Yes stores nothing either.
TEST_F(MainWindowLife, CloseQueryUnderEachKeyState)
{
    auto stored = [] { return RegReadInteger("MainWinWidth", -1); };
    {
        TfrmMain window(doc);
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
        const int first = stored();
        window.SetKeyStateSource([] { return 3; }); // Shift+Ctrl
        window.resize(430, 300);
        EXPECT_TRUE(window.close());
        EXPECT_EQ(stored(), first);
    }
    {
        TfrmMain window(doc);
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
        window.SetKeyStateSource([] { return 1; }); // Shift alone
        window.resize(450, 310);
        RunEventsUntil([] { return false; }, 50);
        const int width = window.geometry().width();
        EXPECT_TRUE(window.close());
        EXPECT_EQ(stored(), width);
    }
    {
        TfrmMain window(doc);
        window.resize(400, 300);
        window.SetCommandLineFile(Sample());
        window.show();
        ASSERT_TRUE(RunEventsUntil(
            [&] { return doc.State.PassCount.load() >= 1 && RunState.ContinueRendering.load(); }, 120000));
        const int before = stored();
        window.SetKeyStateSource([] { return 1; });
        window.resize(480, 330);
        BoxAnswerer boxes(QMessageBox::No);
        EXPECT_FALSE(window.close()); // "No": the render goes on
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Render is going, exit anyway?");
        EXPECT_TRUE(RunState.ContinueRendering.load());
        boxes.Answer(QMessageBox::Yes);
        EXPECT_TRUE(window.close());
        EXPECT_EQ(boxes.texts.size(), 2u);
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(LiveDrawThreads(), 0);
    }
}

// The computed states reach their widgets: Save image (once its handler is
// there), Zoom Extents, the settings menu, and a control bound by name. Pause
// holds the render and lets it go on; Zoom Extents restarts it.
TEST_F(MainWindowLife, ActionsFollowTheRunState)
{
    TfrmMain window(doc);
    window.resize(400, 300);
    window.SetCommandLineFile(Sample());
    window.show();
    ASSERT_TRUE(RunEventsUntil(
        [&] { return doc.State.PassCount.load() >= 1 && RunState.ContinueRendering.load() && Idle(); },
        120000));
    QAction* saveImage = ActionNamed(window, "Save image as...");
    QAction* zoom = ActionNamed(window, "Zoom Extents");
    QAction* pause = ActionNamed(window, "Pause");
    ASSERT_TRUE(saveImage && zoom && pause);
    QAction saveRender("Save render data as...");
    window.BindActionState(&saveRender, "acSaveRender");

    EXPECT_TRUE(zoom->isEnabled());
    EXPECT_TRUE(saveImage->isEnabled()); // the image export's handler came with the window
    window.SetSaveImageHandler(nullptr);
    EXPECT_FALSE(saveImage->isEnabled()); // nothing to save the image with
    int saves = 0;
    window.SetSaveImageHandler([&] { ++saves; });
    EXPECT_TRUE(saveImage->isEnabled());
    saveImage->trigger();
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(window.SettingsMenu()->isEnabled());
    EXPECT_FALSE(saveRender.isEnabled()); // not while rendering

    // Pause holds the passes; the second press lets them go on
    ASSERT_TRUE(pause->isEnabled());
    pause->trigger();
    EXPECT_TRUE(pause->isChecked());
    EXPECT_TRUE(UserPaused.load());
    const int32_t held = doc.State.PassCount.load();
    RunEventsUntil([] { return false; }, 300);
    EXPECT_EQ(doc.State.PassCount.load(), held);
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
    EXPECT_EQ(window.findChild<QLabel*>("lblStatus")->text(), "Pausing");
    pause->trigger();
    EXPECT_FALSE(pause->isChecked());
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() > held; }, 60000));

    // Zoom Extents moves the camera and starts the accumulation afresh
    doc.Camera.CameraOrigin = TVec3{500, 500, 500, 0};
    zoom->trigger();
    EXPECT_NE(doc.Camera.CameraOrigin.x, 500.0f);
    EXPECT_LE(doc.State.PassCount.load(), 1);

    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil([] { return RenderRests(); }, 60000));
    EXPECT_TRUE(saveRender.isEnabled());
    // a worker task takes the settings menu and the camera actions away
    CurrentTask = wkLoadObj;
    UpdateActionStates(doc);
    EXPECT_FALSE(window.SettingsMenu()->isEnabled());
    EXPECT_FALSE(zoom->isEnabled());
    CurrentTask = wkNone;
    UpdateActionStates(doc);
    EXPECT_TRUE(window.SettingsMenu()->isEnabled());
    window.close();
}

// A model file with nothing to render is refused with its message, in the
// idle state with Render disabled (it once stayed at "Rendering...").
TEST_F(MainWindowLife, AnEmptyModelEndsIdleWithItsMessage)
{
    const fs::path model = dir_ / "empty.cmz";
    test_support::WriteAll(model, "");
    TfrmMain window(doc);
    window.resize(400, 300);
    BoxAnswerer boxes(QMessageBox::Ok);
    window.SetCommandLineFile(model.string());
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return !boxes.texts.empty() && Idle(); }, 60000));
    RunEventsUntil([] { return false; }, 200);
    // (an empty file once loaded as a model without faces)
    EXPECT_EQ(boxes.texts.back(), "The model file \"empty.cmz\" is empty: it holds no model.");
    EXPECT_NE(window.findChild<QLabel*>("lblStatus")->text(), "Rendering...");
    EXPECT_NE(window.findChild<QLabel*>("lblStatus")->text(), "Loading");
    EXPECT_FALSE(ActionNamed(window, "&Render")->isEnabled());
    EXPECT_FALSE(RunState.ContinueRendering.load());
    EXPECT_TRUE(RenderRests());
    window.close();
}

} // namespace
} // namespace cx
