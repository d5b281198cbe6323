// Switching to the OpenGL preview where no suitable context can be made:
// the program says so once and keeps the render view.
#include "app/ui/PreviewActions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "WindowTest.h"
#include "app/control/MainWindowCore.h"
#include "app/ui/MainWindow.h"
#include "app/ui/OpenGLView.h"
#include "scene/Global.h"
#include "scene/Registry.h"
#include "scene/RunState.h"

namespace cx {
namespace {

class PreviewActionsTest : public test::WindowTest
{
  protected:
    void TearDown() override { PerformanceMode = false; }
};

TEST_F(PreviewActionsTest, WithoutAContextTheRenderViewStaysAndTheReasonIsToldOnce)
{
    TfrmMain window;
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
    EXPECT_TRUE(PerformanceMode);

    view->chlPerfMode->setChecked(false);
    EXPECT_FALSE(PerformanceMode);
    view->chlPerfMode->setChecked(true);
    EXPECT_EQ(told.size(), 1u) << "told once";
    EXPECT_EQ(probes, 1);
    view->chlPerfMode->setChecked(false);
    window.close();
}

TEST_F(PreviewActionsTest, UseOpenGLIsStoredAndTheProbeNeverCrashesWithoutADisplay)
{
    TfrmMain window;
    window.show();
    TPreviewActions* view = window.PreviewView();
    view->acUseOpenGL->trigger(); // off
    EXPECT_FALSE(UseOpenGL.load());
    EXPECT_FALSE(RegReadBool("UseOpenGL", true));
    view->acUseOpenGL->trigger(); // on again
    EXPECT_TRUE(UseOpenGL.load());
    EXPECT_TRUE(RegReadBool("UseOpenGL", false));
    // the real probe on a platform without OpenGL answers, with a reason
    std::string why;
    int samples = -1;
    if (!ProbePreviewContext(why, samples)) {
        EXPECT_FALSE(why.empty());
    }
    window.close();
}

} // namespace
} // namespace cx
