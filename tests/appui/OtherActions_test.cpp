// The main window's remaining commands, each triggered where it is enabled:
// the units menu with its grass conversion, the zoom menu, the gravity key,
// the stored "Auto update view", the colour actions, "No Ground", "Render",
// "Quick View", "Illuminate", and the title the window takes back when it is
// restored.
#include "app/ui/OtherActions.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WindowTest.h"
#include "app/ui/MainWindow.h"
#include "control/ActionStates.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/ViewControl.h"
#include "control/Worker.h"
#include "control/ZoomExtents.h"
#include "editors/core/SunSkyValues.h"
#include "editors/widgets/GrassMaterial.h"
#include "editors/widgets/MaterialEditor.h"
#include "editors/widgets/SettingsFrame.h"
#include "editors/widgets/SettingsMenu.h"
#include "editors/widgets/XKT_Ctrl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/Triangle.h"
#include "store/Registry.h"

namespace cx {
namespace {

using test::RunEventsUntil;

// Answers the modal colour dialog and the message boxes as they come up.
class TDialogAnswers
{
  public:
    TDialogAnswers()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                if (auto* d = qobject_cast<QColorDialog*>(w)) {
                    shown.push_back(d->currentColor());
                    if (colour.isValid()) {
                        d->setCurrentColor(colour);
                        d->accept();
                    } else {
                        d->reject();
                    }
                } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    texts.push_back(box->text().toStdString());
                    box->button(button)->click();
                }
            }
        });
        timer_.start(10);
    }
    QColor colour; // invalid: Cancel
    QMessageBox::StandardButton button = QMessageBox::Cancel;
    std::vector<QColor> shown;
    std::vector<std::string> texts;

  private:
    QTimer timer_;
};

class OtherActionsTest : public test::WindowTest
{
  protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        RegWriteBool("AutoStartRender", false);
    }
    void TearDown() override
    {
        window_.reset();
        doc.ModelUnit = muInch;
        NetworkState = nsNone;
        MainState.SettingsFileName.clear();
        ResetMaterials(doc);
        SetZoomExtentsClock(nullptr);
        WindowTest::TearDown();
    }
    TfrmMain& Open(const std::string& model = {})
    {
        window_.reset(); // one main window at a time
        window_ = std::make_unique<TfrmMain>(doc);
        window_->resize(420, 320);
        if (!model.empty()) window_->SetCommandLineFile(model);
        window_->show();
        EXPECT_TRUE(RunEventsUntil([this] { return window_->FirstShowDone(); }, 60000));
        if (!model.empty()) {
            EXPECT_TRUE(
                RunEventsUntil([&] { return Idle() && !doc.Scene.Triangles.Empty() && Rests(); }, 60000));
        }
        return *window_;
    }
    TOtherActions& Actions() { return *window_->OtherActions(); }
    static bool Idle() { return CurrentTask.load() == wkNone && WorkThread.load() == nullptr; }
    static bool Rests()
    {
        return RunState.DrawThreadsRunning.load() == 0 && LiveDrawThreads() == 0 &&
               !MainWindow().IdleTimerEnabled();
    }
    // No pass runs, nor starts again within a moment (a restart follows the
    // pass that ends).
    static bool Settle()
    {
        for (int i = 0; i < 600; ++i) {
            if (!RunEventsUntil([] { return Rests(); }, 60000)) return false;
            RunEventsUntil([] { return false; }, 100);
            if (Rests()) return true;
        }
        return false;
    }
    TMaterial* AddLawn(const std::string& name)
    {
        auto m = std::make_unique<TMaterial>(name);
        TMaterial* p = m.get();
        p->ListIndex = doc.Scene.Materials.Add(std::move(m));
        CreateGrassSettings(*p, doc.ModelUnit.load());
        TGrassSettings& g = *p->GrassSettings;
        g.BladeLengthMin = 3;
        g.BladeLengthMax = 4;
        g.BaseWidthMin = 0.25f;
        g.BaseWidthMax = 0.5f;
        g.BladesPerSqFt = 100;
        g.Regenerate = false;
        return p;
    }
    std::unique_ptr<TfrmMain> window_;
};

// Choosing a unit converts every grass material: lengths as lengths, the
// density per area the other way round; the same unit again changes nothing.
TEST_F(OtherActionsTest, ModelUnitsConvertEveryGrassMaterial)
{
    Open();
    TMaterial* lawn = AddLawn("Lawn");
    TMaterial* fur = AddLawn("Fur");
    fur->GrassSettings->BladeLengthMax = 8;
    struct Case
    {
        TModelUnit from, to;
        float length, density; // factors on the lengths and on the density
    };
    const Case cases[] = {
        {muInch, muFeet, 1.0f / 12, 144},     {muFeet, muInch, 12, 1.0f / 144},
        {muMeter, muMillimeter, 1000, 1e-6f}, {muInch, muCentimeter, 2.54f, 1 / (2.54f * 2.54f)},
        {muCentimeter, muCentimeter, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        for (TMaterial* m : {lawn, fur}) {
            m->GrassSettings->BladeLengthMin = 3;
            m->GrassSettings->BaseWidthMax = 0.5f;
            m->GrassSettings->BladesPerSqFt = 100;
        }
        doc.ModelUnit = c.from;
        // opening the menu ticks the unit in use
        emit Actions().mnuUnits->aboutToShow();
        EXPECT_TRUE(Actions().unitItems[c.from]->isChecked());
        Actions().unitItems[c.to]->trigger();
        EXPECT_EQ(doc.ModelUnit.load(), c.to);
        EXPECT_TRUE(Actions().unitItems[c.to]->isChecked());
        for (TMaterial* m : {lawn, fur}) {
            const TGrassSettings& g = *m->GrassSettings;
            EXPECT_NEAR(g.BladeLengthMin, 3 * c.length, 3e-5 * c.length);
            EXPECT_NEAR(g.BaseWidthMax, 0.5 * c.length, 5e-6 * c.length);
            EXPECT_NEAR(g.BladesPerSqFt, 100 * c.density, 1e-4 * c.density);
        }
        EXPECT_NEAR(fur->GrassSettings->BladeLengthMax / lawn->GrassSettings->BladeLengthMax, 2, 1e-5);
    }
}

// With the material editor open, its material is shown again in the new
// unit; with another frame open, that frame reloads.
TEST_F(OtherActionsTest, ModelUnitsShowTheEditedGrassInTheNewUnit)
{
    TfrmMain& window = Open();
    TMaterial* lawn = AddLawn("Lawn");
    window.SettingsMenu()->ClickHeader(stMaterialEditor);
    auto* editor = qobject_cast<TfrmMaterialEditor*>(window.SettingsMenu()->OpenSettingsFrame());
    ASSERT_TRUE(editor);
    editor->FillMaterialLists();
    editor->cbGrass->setCurrentIndex(editor->cbGrass->findText("Lawn"));
    editor->cbMaterialsSelect(editor->cbGrass);
    ASSERT_EQ(editor->CurrentMaterial(), lawn);

    Actions().unitItems[muFeet]->trigger();
    ASSERT_EQ(editor->CurrentMaterial(), lawn);
    auto* grass = qobject_cast<TfrmGrassMaterial*>(editor->CurrentFrame());
    ASSERT_TRUE(grass);
    EXPECT_EQ(grass->BuiltForUnit(), muFeet);
    EXPECT_NEAR(grass->LengthMinSlider->UserValue, 0.25f, 1e-5);
    EXPECT_EQ(grass->DensitySlider->UserTextFormat.rfind("Blades per sq/ft = ", 0), 0u);

    // another frame is made again for the new unit and stays open
    window.SettingsMenu()->ClickHeader(stSunSky);
    ASSERT_EQ(window.SettingsMenu()->OpenTag(), stSunSky);
    Actions().unitItems[muMeter]->trigger();
    EXPECT_EQ(window.SettingsMenu()->OpenTag(), stSunSky);
    ASSERT_TRUE(window.SettingsMenu()->OpenSettingsFrame());
    EXPECT_EQ(window.SettingsMenu()->OpenSettingsFrame()->BuiltForUnit(), muMeter);
    EXPECT_NEAR(lawn->GrassSettings->BladeLengthMin, 3 * 0.0254f, 1e-6);
}

// The actions without a menu, each triggered: the gravity key F3 reaches its
// action, "Auto update view" is stored and read back at the next start,
// "No Ground" switches the ground off and on, "Render" shows the About box.
TEST_F(OtherActionsTest, ToggleActionsAndTheirStoredState)
{
    {
        TfrmMain& window = Open();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(Actions().acGravity->isChecked());
        EXPECT_EQ(Actions().acGravity->toolTip(), "Uncheck for aerial movements");
        QTest::keyClick(&window, Qt::Key_F3);
        EXPECT_FALSE(Actions().acGravity->isChecked());
        QTest::keyClick(&window, Qt::Key_F3);
        EXPECT_TRUE(Actions().acGravity->isChecked());

        ASSERT_TRUE(Actions().acAutoUpdt->isChecked());
        Actions().acAutoUpdt->trigger();
        EXPECT_FALSE(RegReadBool("AutoUpdateRenderView", true));

        doc.State.SettingsChanged = false;
        Actions().acNoGround->trigger();
        EXPECT_TRUE(doc.Settings.NoGround);
        EXPECT_TRUE(doc.State.SettingsChanged.load());
        Actions().acNoGround->trigger();
        EXPECT_FALSE(doc.Settings.NoGround);
        EXPECT_EQ(RunState.PauseDepth.load(), 0);

        Actions().acRender->trigger();
        auto* about = window.findChild<QWidget*>("frmAbout");
        ASSERT_TRUE(about);
        EXPECT_TRUE(about->isVisible());
        about->close();
    }
    TfrmMain& again = Open();
    EXPECT_FALSE(again.OtherActions()->acAutoUpdt->isChecked());
    EXPECT_FALSE(RegReadBool("AutoUpdateRenderView", true));
}

// Each colour action shows its setting (scaled into range when a channel is
// above 1) and takes the chosen colour in 0..1; the render restarts and the
// settings count as changed. Cancel keeps the setting.
TEST_F(OtherActionsTest, ColourActionsShowAndReplaceTheirSetting)
{
    Open();
    TDialogAnswers answers;
    struct Case
    {
        QAction* action;
        TVec3* setting;
        TVec3 start;
        QColor shown;
    };
    const Case cases[] = {
        {Actions().acGroundColor, &doc.Settings.GroundColor, Vec3(0.6f, 0.74f, 0.56f), QColor(153, 189, 143)},
        {Actions().acSunColor, &doc.Settings.SunColor, Vec3(4.0f, 2.0f, 1.0f), QColor(255, 128, 64)},
        {Actions().acSkyColor, &doc.Settings.SkyColor, Vec3(0.2f, 0.4f, 1.0f), QColor(51, 102, 255)},
        {Actions().acHorzColor, &doc.Settings.HorizonColor, Vec3(0.0f, 0.0f, 0.0f), QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action->text().toStdString());
        *c.setting = c.start;
        doc.State.SettingsChanged = false;
        doc.CustomSunColor = false;
        doc.State.RestartPending = 0;
        answers.shown.clear();
        answers.colour = QColor(); // Cancel
        c.action->trigger();
        ASSERT_EQ(answers.shown.size(), 1u);
        EXPECT_EQ(answers.shown[0].rgb(), c.shown.rgb());
        EXPECT_FLOAT_EQ(c.setting->x, c.start.x);
        EXPECT_FALSE(doc.State.SettingsChanged.load());

        answers.colour = QColor(10, 128, 255);
        c.action->trigger();
        EXPECT_FLOAT_EQ(c.setting->x, 10 / 255.0f);
        EXPECT_FLOAT_EQ(c.setting->y, 128 / 255.0f);
        EXPECT_FLOAT_EQ(c.setting->z, 1.0f);
        EXPECT_TRUE(doc.State.SettingsChanged.load());
        EXPECT_EQ(doc.State.RestartPending.load(), 1);
        EXPECT_EQ(doc.CustomSunColor, c.setting == &doc.Settings.SunColor);
        EXPECT_EQ(RunState.PauseDepth.load(), 0);
    }
    doc.State.RestartPending = 0;
}

// Back from minimised the application title is the settings file's name; a
// render slave shows its sample count there while it is minimised.
TEST_F(OtherActionsTest, TitleAfterTheWindowIsRestored)
{
    TfrmMain& window = Open();
    MainState.SettingsFileName = "/models/My House.v2.cfg";
    NetworkState = nsSlave;
    window.setWindowState(Qt::WindowMinimized);
    window.SetStatusPanels({"1,024 samples"}, 1);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "1,024 samples");
    window.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "My House.v2");
    // not minimised: the panel only
    window.SetStatusPanels({"2,048 samples"}, 1);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "My House.v2");
}

// On the loaded sample: the zoom menu's two items (the second refines),
// acting only while zoom extents is enabled; Quick View from an empty or a
// kept buffer after its question; Illuminate sets the scene up once, then
// only switches the mode, and Quick View then starts a pass at once.
TEST_F(OtherActionsTest, ZoomMenuQuickViewAndIlluminateOnTheSample)
{
    TfrmMain& window = Open(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
    auto* menu = window.findChild<QMenu*>("PopupMenu2");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    const TVec3 far = Vec3(5000, 4000, 9000);
    struct Case
    {
        int item;
        bool refined;
    };
    // the refinement reads its clock for its deadline; the quick form only
    // once, at its start
    static int clockReads = 0;
    SetZoomExtentsClock([] {
        ++clockReads;
        return uint32_t(0);
    });
    for (const Case c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(menu->actions()[c.item]->text().toStdString());
        clockReads = 0;
        SetCamera(doc, far, TVec3(doc.Camera.CameraDirection));
        const int32_t history = doc.CameraHistory.Index();
        ASSERT_TRUE(Actions().acZoomExtents->isEnabled());
        menu->actions()[c.item]->trigger();
        // the render restarts: the camera moves only between passes
        ASSERT_TRUE(Settle());
        EXPECT_GT(Length(doc.Camera.CameraOrigin - far), 1000);
        EXPECT_EQ(clockReads > 1, c.refined);
        // the camera it left and the one it reached: Last Cam goes back
        EXPECT_EQ(doc.CameraHistory.Index(), history + 2);
        EXPECT_EQ(RunState.PauseDepth.load(), 0);
    }
    // while a task runs zoom extents is off: the items do nothing
    CurrentTask = wkWait;
    UpdateActionStates(doc);
    EXPECT_FALSE(Actions().acZoomExtents->isEnabled());
    SetCamera(doc, far, TVec3(doc.Camera.CameraDirection));
    for (QAction* item : menu->actions())
        item->trigger();
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.x, far.x);
    CurrentTask = wkNone;
    UpdateActionStates(doc);
    ASSERT_TRUE(Settle());

    // Quick View (the run state never enables it: the test does)
    TDialogAnswers answers;
    Actions().acQuickView->setEnabled(true);
    doc.State.KeepRenderBuffer = false;
    MainState.IlluminateMode = false; // the load's illumination step left it on
    Actions().acQuickView->trigger();
    EXPECT_EQ(doc.State.PassCount.load(), 0);
    EXPECT_NE(CurrentTask.load(), wkNone);
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 2; }, 60000));
    EXPECT_TRUE(answers.texts.empty());
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil([] { return Idle() && Rests(); }, 60000));
    const int32_t passes = doc.State.PassCount.load();

    // a kept buffer: Cancel does nothing, Yes draws one pass more onto it,
    // No starts afresh
    struct Answer
    {
        QMessageBox::StandardButton button;
        bool kept;     // KeepRenderBuffer afterwards
        int32_t count; // PassCount right after the question
    };
    for (const Answer a : {Answer{QMessageBox::Cancel, true, passes}, Answer{QMessageBox::Yes, true, passes},
                           Answer{QMessageBox::No, false, 0}}) {
        SCOPED_TRACE(a.button);
        doc.State.KeepRenderBuffer = true;
        answers.texts.clear();
        answers.button = a.button;
        Actions().acQuickView->trigger();
        ASSERT_EQ(answers.texts, std::vector<std::string>{"Resume render?"});
        EXPECT_EQ(doc.State.KeepRenderBuffer.load(), a.kept);
        EXPECT_EQ(doc.State.PassCount.load(), a.count);
        if (a.button == QMessageBox::Yes) {
            ASSERT_TRUE(
                RunEventsUntil([&] { return doc.State.PassCount.load() == passes + 1 && Rests(); }, 60000));
        }
        if (a.button == QMessageBox::No) {
            ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 1; }, 60000));
            acStopExecute(doc);
        }
        ASSERT_TRUE(RunEventsUntil([] { return Idle() && Rests(); }, 60000));
    }

    // Illuminate: the scene is set up by the worker the first time only
    Actions().acIlluminate->setEnabled(true);
    doc.State.RowBufferReady = false;
    Actions().acIlluminate->trigger();
    EXPECT_FALSE(MainState.IlluminateMode.load());
    EXPECT_TRUE(doc.State.RowBufferReady.load());
    EXPECT_NE(CurrentTask.load(), wkNone);
    ASSERT_TRUE(RunEventsUntil([] { return Idle(); }, 30000));
    Actions().acIlluminate->trigger();
    EXPECT_TRUE(MainState.IlluminateMode.load());
    EXPECT_EQ(CurrentTask.load(), wkNone);
    // in the illumination mode Quick View draws a pass at once, no task
    doc.State.KeepRenderBuffer = false;
    Actions().acQuickView->trigger();
    EXPECT_EQ(CurrentTask.load(), wkNone);
    EXPECT_GT(LiveDrawThreads(), 0);
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() == 1 && Rests(); }, 60000));
    MainState.IlluminateMode = false;
}

} // namespace
} // namespace cx
