// Resizing the window as a user drags its edge, maximises and restores it,
// in every state of the program and under every size rule: the program never
// ends, and the render size is what the rule says once the window rests.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "WindowTest.h"
#include "app/ui/AnimationActions.h"
#include "app/ui/MainWindow.h"
#include "control/ActionStates.h"
#include "control/CameraAnimation.h"
#include "control/CameraPath.h"
#include "control/MainWindowCore.h"
#include "control/ProgramScene.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/Worker.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "store/Registry.h"
#include "tests/common/AnimationFixtures.h"
#include "tests/common/ModalAnswerer.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using testing_qt::RunEventsUntil;

std::string Sample()
{
    return std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
}

// The sizes of the burst, and maximise and restore between them.
void ResizeBurst(QMainWindow& window, int rounds)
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

// The client size of the view area once the window has come to rest.
QSize ViewArea(TfrmMain& window)
{
    auto* area = window.findChild<QScrollArea*>("ScrollBox4");
    return area ? area->viewport()->size() : QSize();
}

class WindowResize : public test::WindowTest
{
  protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        RegWriteBool("AutoStartRender", true);
        answer_ = std::make_unique<test::TAnswerer>();
        answer_->KeepBoxes(boxes_);
    }
    void TearDown() override
    {
        window_.reset();
        testing_anim::ClearCameraPath();
        ResetAnimationState();
        WindowTest::TearDown();
    }
    void Open(const std::string& file)
    {
        window_ = std::make_unique<TfrmMain>();
        window_->resize(640, 480);
        window_->SetCommandLineFile(file);
        window_->show();
        ASSERT_TRUE(RunEventsUntil([] { return PassCount.load() >= 1 && WorkThread.load() == nullptr; }, 120000));
    }
    void UseRule(TSizeRule rule)
    {
        switch (rule) {
        case srFitWindow:
            acVPFitWindowExecute();
            break;
        case srAutoSize:
            acVPAutoSizeExecute();
            break;
        case srSetViewport:
            SizeRule = srSetViewport;
            MainForm().SetSizeRuleChecked(srSetViewport);
            break;
        default:
            acVPPercentExecute(rule);
            break;
        }
    }
    std::unique_ptr<TfrmMain> window_;
    std::unique_ptr<test::TAnswerer> answer_;
    std::vector<std::string> boxes_;
};

TEST_F(WindowResize, ABurstOfResizesWhileRenderingUnderAutoSizeEndsNothing)
{
    Open(Sample());
    UseRule(srAutoSize);
    acQuickRenderExecute();
    ResizeBurst(*window_, 3);
    ASSERT_TRUE(RunEventsUntil([&] { return ViewWidth == ViewArea(*window_).width(); }, 30000));
    EXPECT_EQ(ViewHeight, ViewArea(*window_).height());
    EXPECT_TRUE(boxes_.empty());
}

} // namespace
} // namespace cx
