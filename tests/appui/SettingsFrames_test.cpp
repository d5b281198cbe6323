// The settings frames as the main window shows them: its settings menu opens
// every frame, the frames follow loads and camera moves, and the size button's
// "Set Viewport..." shows the viewport dialog.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "WindowTest.h"
#include "app/ui/MainWindow.h"
#include "app/ui/WindowCommands.h"
#include "control/CameraView.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderPass.h"
#include "control/Worker.h"
#include "editors/widgets/CameraEdit.h"
#include "editors/widgets/SettingsFrame.h"
#include "editors/widgets/SettingsMenu.h"
#include "editors/widgets/SunSky.h"
#include "editors/widgets/XKT_Ctrl.h"
#include "editors/widgets/dlgColor.h"
#include "editors/widgets/dlgViewport.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/SunState.h"
#include "store/Registry.h"
#include "tests/common/ScriptedWorkerSteps.h"

namespace cx {
namespace {

using test::BoxAnswerer;
using test::RunEventsUntil;

class SettingsFramesTest : public test::WindowTest
{
};

TEST_F(SettingsFramesTest, TheMenuOpensEveryFrameAndTheWindowKeepsTheDialogs)
{
    TfrmMain window(doc);
    window.resize(1100, 760);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
    TSettingsMenu* menu = window.SettingsMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    const std::vector<TBCPanel*> headers = menu->HeadersOnScreen();
    ASSERT_GE(headers.size(), 7u);
    for (TBCPanel* h : headers) {
        const int tag = h->Tag();
        menu->ClickHeader(tag);
        TSettingsFrame* frame = menu->OpenSettingsFrame();
        ASSERT_NE(frame, nullptr) << h->Caption().toStdString();
        EXPECT_EQ(frame->Tag, tag);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_GT(frame->height(), 40);
        EXPECT_EQ(RunState.PauseDepth.load(), 0);
    }
    menu->ClickHeader(headers.back()->Tag());
    EXPECT_EQ(menu->OpenSettingsFrame(), nullptr);

    // one picker and one viewport dialog, owned by the window
    ASSERT_TRUE(ColorDialogExists());
    EXPECT_EQ(frmColor().parentWidget(), &window);
    ASSERT_TRUE(ViewportDialogExists());
    EXPECT_EQ(frmViewport(doc).parentWidget(), &window);
    // "Set Viewport..." is the first entry of the size button's menu
    QAction* setViewport = nullptr;
    for (QMenu* m : window.findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (a->text() == "Set Viewport...") setViewport = a;
    ASSERT_NE(setViewport, nullptr);
    setViewport->trigger();
    EXPECT_TRUE(frmViewport(doc).isVisible());
    EXPECT_TRUE(setViewport->isChecked());
    frmViewport(doc).hide();
}

TEST_F(SettingsFramesTest, OpenFramesFollowTheCameraAndLoads)
{
    TfrmMain window(doc);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
    doc.ModelUnit = muInch;
    TSettingsMenu* menu = window.SettingsMenu();
    menu->ClickHeader(stCamera);
    auto* cam = qobject_cast<TfrmCam*>(menu->OpenSettingsFrame());
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(window.CameraFrameShown());
    // navigation moves the camera: the frame shows it, angles within -180..180
    SetCamera(doc, TVec3{1, 2, 33, 0}, TVec3{0, 270, 0, 0});
    EXPECT_EQ(cam->Slider(csZ)->Caption(), "Z = 33.000000 in");
    EXPECT_EQ(cam->Slider(csAxisY)->Caption(), "Y Axis = -90.000000\xC2\xB0");
    // a load reloads the open frame; a new model unit makes it again
    doc.Camera.CameraOrigin = TVec3{0, 0, 10, 0};
    MainForm().RefreshAllFrames();
    EXPECT_EQ(cam->Slider(csZ)->Caption(), "Z = 10.000000 in");
    doc.ModelUnit = muCentimeter;
    MainForm().RefreshAllFrames();
    auto* again = qobject_cast<TfrmCam*>(menu->OpenSettingsFrame());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Slider(csZ)->Caption(), "Z = 25.400000 cm");
    doc.ModelUnit = muInch;
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// Escape belongs to the number edit or the open list that has the keyboard;
// only from elsewhere does it reach the window's Stop.
// The hint line's text.
std::string HintText(const TfrmMain& window)
{
    auto* bar = window.findChild<QStatusBar*>("StatusBar1");
    return bar ? bar->currentMessage().toStdString() : std::string();
}

// However large a number typed into a slider of any frame, it is refused
// where it was typed (at the slider and on the hint line) and changes
// nothing: the settings file never gets the largest single for an
// infinity, and the camera's eye stays where it was.
TEST_F(SettingsFramesTest, NumbersTypedBeyondEveryRangeAreRefusedAndTold)
{
    BoxAnswerer boxes(QMessageBox::Ok);
    TfrmMain window(doc);
    window.resize(1100, 760);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
    TSettingsMenu* menu = window.SettingsMenu();
    auto frameOf = [](QWidget* w) {
        for (; w; w = w->parentWidget())
            if (auto* f = qobject_cast<TSettingsFrame*>(w)) return f;
        return static_cast<TSettingsFrame*>(nullptr);
    };
    const TVec3 eye = doc.Camera.CameraOrigin;
    int typed = 0;
    for (TBCPanel* h : menu->HeadersOnScreen()) {
        SCOPED_TRACE(h->Caption().toStdString());
        for (const char* text : {"1e39", "-1e39", "1e400"}) {
            menu->ClickHeader(h->Tag());
            TSettingsFrame* open = menu->OpenSettingsFrame();
            ASSERT_NE(open, nullptr);
            for (TXKTPanel* slider : open->findChildren<TXKTPanel*>()) {
                TSettingsFrame* frame = frameOf(slider);
                if (!frame || !slider->isVisibleTo(open) || !slider->isEnabled()) continue;
                TNumberEdit* edit = frame->OpenNumberEdit(slider);
                edit->setText(text);
                QTest::keyClick(edit, Qt::Key_Return);
                ++typed;
                EXPECT_EQ(HintText(window).rfind("\"" + std::string(text) + "\" is ", 0), 0u)
                    << HintText(window) << " at " << slider->Caption().toStdString();
                EXPECT_NE(HintText(window).find(" stays as it was."), std::string::npos) << HintText(window);
            }
            menu->ClickHeader(h->Tag());
        }
    }
    EXPECT_GT(typed, 60);
    std::vector<std::string> lines;
    SaveModelSettings(doc, lines);
    for (const std::string& line : lines)
        for (const char* beyond : {"E38", "e38", "E39", "e39", "Inf", "Nan"})
            EXPECT_EQ(line.find(beyond), std::string::npos) << line;
    EXPECT_TRUE(doc.Sun.Latitude >= -90 && doc.Sun.Latitude <= 90) << doc.Sun.Latitude;
    EXPECT_TRUE(doc.Sun.Longitude >= -180 && doc.Sun.Longitude <= 180) << doc.Sun.Longitude;
    EXPECT_TRUE(std::isfinite(doc.Sun.SolarAzimuth) && std::isfinite(doc.Sun.SolarElevation));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(doc.Camera.CameraOrigin[i], eye[i]) << i;
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// A camera typed beyond the range it can stand in is refused at its slider,
// and the range is told in the model's unit (Options > Model Units).
TEST_F(SettingsFramesTest, TheCameraRangeIsToldInTheModelsUnit)
{
    BoxAnswerer boxes(QMessageBox::Ok);
    TfrmMain window(doc);
    window.resize(1100, 760);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
    auto* units = window.findChild<QMenu*>("mnuUnits");
    ASSERT_NE(units, nullptr);
    const struct
    {
        const char* item;
        const char* range;
    } cases[] = {{"Meters", "is outside -25400000 to 25400000 m: X = "},
                 {"Feet", "is outside -83333336 to 83333336 ft: X = "},
                 {"Inches", "is outside -1000000000 to 1000000000 in: X = "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        for (QAction* a : units->actions())
            if (a->text() == c.item) a->trigger();
        TSettingsMenu* menu = window.SettingsMenu();
        menu->ClickHeader(stCamera);
        auto* cam = qobject_cast<TfrmCam*>(menu->OpenSettingsFrame());
        ASSERT_NE(cam, nullptr);
        const float x = doc.Camera.CameraOrigin[0];
        TNumberEdit* edit = cam->OpenNumberEdit(cam->Slider(csX));
        edit->setText("1e12");
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_NE(HintText(window).find(c.range), std::string::npos) << HintText(window);
        EXPECT_EQ(doc.Camera.CameraOrigin[0], x);
        menu->ClickHeader(stCamera);
    }
}

TEST_F(SettingsFramesTest, EscapeInANumberEditOrAnOpenListLeavesTheRenderAlone)
{
    TfrmMain window(doc);
    window.resize(1100, 760);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QAction* stop = nullptr;
    for (QAction* a : window.findChildren<QAction*>())
        if (a->text() == "Stop") stop = a;
    ASSERT_NE(stop, nullptr);
    int stops = 0;
    QObject::connect(stop, &QAction::triggered, [&] { ++stops; });
    auto escape = [&](QWidget* to) {
        // as while a render runs
        stop->setEnabled(true);
        QTest::keyClick(to, Qt::Key_Escape);
    };

    TSettingsMenu* menu = window.SettingsMenu();
    menu->ClickHeader(stSunSky);
    TSettingsFrame* sun = menu->OpenSettingsFrame();
    ASSERT_NE(sun, nullptr);
    auto* latitude = sun->findChild<TXKTPanel*>("XKTPanel1");
    ASSERT_NE(latitude, nullptr);
    // a right click opens the number edit over the slider
    QTest::mouseClick(latitude, Qt::RightButton, {}, QPoint(20, 8));
    QPointer<TNumberEdit> edit = latitude->findChild<TNumberEdit*>();
    ASSERT_FALSE(edit.isNull());
    ASSERT_TRUE(edit->hasFocus());
    escape(edit);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(edit.isNull() || !edit->isVisible()); // the edit closed

    // a number box of the colour picker, a window of the main window's own
    auto* sunColour = sun->findChild<QWidget*>("shSunClr");
    ASSERT_NE(sunColour, nullptr);
    QTest::mouseClick(sunColour, Qt::LeftButton);
    TfrmColor& picker = frmColor();
    ASSERT_TRUE(picker.isVisible());
    picker.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
    picker.seRed->setFocus();
    escape(picker.seRed);
    EXPECT_EQ(stops, 0);
    picker.hide();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // the environment frame's list of maps, open
    menu->ClickHeader(stEnvironment);
    TSettingsFrame* env = menu->OpenSettingsFrame();
    ASSERT_NE(env, nullptr);
    auto* maps = env->findChild<QComboBox*>("cbHDRI");
    ASSERT_NE(maps, nullptr);
    maps->showPopup();
    ASSERT_TRUE(RunEventsUntil([&] { return maps->view()->isVisible(); }, 60000));
    escape(maps->view());
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(RunEventsUntil([&] { return !maps->view()->isVisible(); }, 60000));

    // a slider with the keyboard has no use for Escape: the render stops
    menu->ClickHeader(stSunSky);
    sun = menu->OpenSettingsFrame();
    ASSERT_NE(sun, nullptr);
    latitude = sun->findChild<TXKTPanel*>("XKTPanel1");
    latitude->setFocus();
    escape(latitude);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// A second model dropped on the window with a sun of its own: the open sun
// frame shows that sun as soon as the load has it, before the scene is
// built and drawn, not the first model's until the load ends.
TEST_F(SettingsFramesTest, TheSunFrameShowsASecondModelsSunWhileItLoads)
{
    RegWriteBool("AutoStartRender", false);
    const std::string sample = std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
    const std::string first = configDir_ / "first.cmz", second = configDir_ / "second.cmz";
    std::filesystem::copy_file(sample, first);
    std::filesystem::copy_file(sample, second);
    std::filesystem::copy(std::string(CX_SOURCE_DIR) + "/samples/sample_textures",
                          configDir_ / "sample_textures", std::filesystem::copy_options::recursive);
    // (written after the models: no question about older settings)
    std::ofstream(configDir_ / "first.cfg") << "SolarElevation = 60\r\nSolarAzimuth = 100\r\n";
    std::ofstream(configDir_ / "second.cfg") << "SolarElevation = 20\r\nSolarAzimuth = 250\r\n";
    auto idle = [] {
        return WorkThread.load() == nullptr && CurrentTask.load() == wkNone &&
               RunState.DrawThreadsRunning == 0;
    };

    TfrmMain window(doc);
    window.resize(360, 280);
    window.SetCommandLineFile(first);
    window.show();
    ASSERT_TRUE(RunEventsUntil(
        [&] { return window.FirstShowDone() && MainState.LoadedModelPath == first && idle(); }, 60000));
    TSettingsMenu* menu = window.SettingsMenu();
    menu->ClickHeader(stSunSky);
    auto* sun = qobject_cast<TfrmSunSky*>(menu->OpenSettingsFrame());
    ASSERT_NE(sun, nullptr);
    EXPECT_FLOAT_EQ(sun->ElevationSlider->UserValue, 60.0f);

    // what the frame shows when the worker goes on to build the scene
    std::atomic<float> shownAtBuild{-1000.0f};
    test_support::ScriptWorkerSteps().beforeStep = [&](TWorker code) {
        if (code == wkBuildKDTree)
            MainThread().RunSync([&] { shownAtBuild = sun->ElevationSlider->UserValue; });
    };
    auto* commands = window.findChild<TWindowCommands*>();
    ASSERT_NE(commands, nullptr);
    commands->FilesDropped({second});
    ASSERT_TRUE(RunEventsUntil([&] { return MainState.LoadedModelPath == second && idle(); }, 60000));
    test_support::ResetWorkerSteps();
    EXPECT_FLOAT_EQ(shownAtBuild.load(), 20.0f);
    EXPECT_FLOAT_EQ(sun->ElevationSlider->UserValue, 20.0f);
    EXPECT_FLOAT_EQ(sun->AzimuthSlider->UserValue, 70.0f);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

} // namespace
} // namespace cx
