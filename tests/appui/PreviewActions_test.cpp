// Switching to the OpenGL preview where no suitable context can be made:
// the program says so once and keeps the render view.
#include "app/ui/PreviewActions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "WindowTest.h"
#include "app/ui/MainWindow.h"
#include "app/ui/OpenGLView.h"
#include "control/MainWindowCore.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "store/Registry.h"

namespace cx {
namespace {

class PreviewActionsTest : public test::WindowTest
{
  protected:
    void TearDown() override { doc.Settings.PerformanceMode = false; }
};

TEST_F(PreviewActionsTest, WithoutAContextTheRenderViewStaysAndTheReasonIsToldOnce)
{
    TfrmMain window(doc);
    window.resize(640, 480);
    window.show();
    TPreviewActions* view = window.PreviewView();
    ASSERT_NE(view, nullptr);
    std::vector<std::string> told;
    int probes = 0;
    view->ReportUnavailable = [&](const std::string& text) { told.push_back(text); };
    view->ProbeContext = [&](std::string& why, int& samples) {
        ++probes;
        why = "no OpenGL context could be made";
        samples = 0;
        return false;
    };
    ASSERT_TRUE(view->acUseOpenGL->isChecked());

    view->chlPerfMode->setChecked(true);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("no OpenGL context could be made"), std::string::npos);
    EXPECT_EQ(view->PreviewControl(), nullptr);
    EXPECT_FALSE(MainWindow().PreviewVisible());
    EXPECT_TRUE(MainWindow().SoftwareViewVisible());
    EXPECT_TRUE(window.SoftwareView()->isVisible());
    // the box still means the engine's basic rendering
    EXPECT_TRUE(doc.Settings.PerformanceMode);

    view->chlPerfMode->setChecked(false);
    EXPECT_FALSE(doc.Settings.PerformanceMode);
    view->chlPerfMode->setChecked(true);
    EXPECT_EQ(told.size(), 1u) << "told once";
    EXPECT_EQ(probes, 1);
    view->chlPerfMode->setChecked(false);
    window.close();
}

TEST_F(PreviewActionsTest, UseOpenGLIsStoredAndTheProbeNeverCrashesWithoutADisplay)
{
    TfrmMain window(doc);
    window.show();
    TPreviewActions* view = window.PreviewView();
    view->acUseOpenGL->trigger(); // off
    EXPECT_FALSE(MainState.UseOpenGL.load());
    EXPECT_FALSE(RegReadBool("UseOpenGL", true));
    view->acUseOpenGL->trigger(); // on again
    EXPECT_TRUE(MainState.UseOpenGL.load());
    EXPECT_TRUE(RegReadBool("UseOpenGL", false));
    // the real probe on a platform without OpenGL answers, with a reason
    std::string why;
    int samples = -1;
    if (!ProbePreviewContext(why, samples)) {
        EXPECT_FALSE(why.empty());
    }
    window.close();
}

// "OpenGL View..." is greyed while "Use OpenGL" is off, and says so where
// the user looks: the item's tooltip (the menu shows it) and its status tip.
// The "Performance mode" box likewise while an animation holds the view.
TEST_F(PreviewActionsTest, GreyedOpenGLViewItemAndBoxSayWhy)
{
    TfrmMain window(doc);
    window.show();
    // the items as the Options menu of the menu bar holds them
    auto* viewMenu = window.findChild<QMenu*>("mnuOpenGLView");
    ASSERT_NE(viewMenu, nullptr);
    auto* options = qobject_cast<QMenu*>(viewMenu->parentWidget());
    ASSERT_NE(options, nullptr);
    ASSERT_TRUE(window.menuBar()->actions().contains(options->menuAction()));
    EXPECT_EQ(options->title(), "Options");
    EXPECT_TRUE(options->toolTipsVisible());
    QAction* glView = viewMenu->menuAction();
    QAction* useOpenGL = window.PreviewView()->acUseOpenGL;
    EXPECT_EQ(glView->text(), "OpenGL View...");
    ASSERT_TRUE(options->actions().contains(glView));
    ASSERT_TRUE(options->actions().contains(useOpenGL));
    ASSERT_TRUE(useOpenGL->isChecked());
    const std::string reason = "(Options > Use OpenGL)";
    auto says = [](const QString& tip, const std::string& text) {
        return tip.toStdString().find(text) != std::string::npos;
    };

    UpdateActionStates(doc);
    EXPECT_TRUE(glView->isEnabled());
    EXPECT_FALSE(says(glView->toolTip(), reason)) << glView->toolTip().toStdString();
    EXPECT_FALSE(says(glView->statusTip(), reason)) << glView->statusTip().toStdString();

    useOpenGL->trigger(); // off
    EXPECT_FALSE(glView->isEnabled());
    EXPECT_TRUE(says(glView->toolTip(), reason)) << glView->toolTip().toStdString();
    EXPECT_TRUE(says(glView->statusTip(), reason)) << glView->statusTip().toStdString();

    useOpenGL->trigger(); // on again
    EXPECT_TRUE(glView->isEnabled());
    EXPECT_FALSE(says(glView->toolTip(), reason)) << glView->toolTip().toStdString();
    EXPECT_FALSE(says(glView->statusTip(), reason)) << glView->statusTip().toStdString();

    QCheckBox* box = window.PreviewView()->chlPerfMode;
    const QString hint = box->toolTip();
    doc.State.HoldPreviewRedraw = true;
    UpdateActionStates(doc);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->toolTip().startsWith(hint)) << box->toolTip().toStdString();
    EXPECT_TRUE(says(box->toolTip(), "Wait until the animation")) << box->toolTip().toStdString();
    doc.State.HoldPreviewRedraw = false;
    UpdateActionStates(doc);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(box->toolTip(), hint);
    window.close();
}

} // namespace
} // namespace cx
