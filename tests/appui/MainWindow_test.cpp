#include "app/ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "WindowTest.h"
#include "app/ui/Look.h"
#include "control/ActionStates.h"
#include "control/CameraView.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderUnits.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "store/Registry.h"

namespace cx {
namespace {

using test::RunEventsUntil;

class MainWindowTest : public test::WindowTest
{
};

// A window narrower than its toolbar keeps every command of the toolbar in
// reach: what does not fit goes behind the toolbar's chevron, which shows on
// the program's dark look, and a click on it brings those items.
TEST_F(MainWindowTest, ANarrowWindowKeepsEveryToolbarCommandInReach)
{
    UseDarkLook(test::App());
    TfrmMain window(doc);
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
    auto* bar = window.findChild<QToolBar*>("toolbar");
    ASSERT_NE(bar, nullptr);
    std::vector<QWidget*> right = {window.findChild<QToolButton*>("BitBtn1"),
                                   window.findChild<QCheckBox*>("chlPerfMode")};
    for (QWidget* w : right) {
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->parentWidget(), bar) << w->objectName().toStdString();
    }
    ASSERT_FALSE(right[0]->isVisible()) << "the window is wide enough: nothing to reach";
    auto* chevron = bar->findChild<QToolButton*>("qt_toolbar_ext_button");
    ASSERT_NE(chevron, nullptr);
    ASSERT_TRUE(chevron->isVisible());
    // it stands out from the toolbar: a mark far lighter than the toolbar
    const QImage shot = chevron->grab().toImage();
    const int back = window.palette().color(QPalette::Window).lightness();
    int marked = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            marked += QColor(shot.pixel(x, y)).lightness() > back + 80;
    EXPECT_GE(marked, 6) << "the chevron cannot be seen";
    chevron->click();
    for (QWidget* w : right)
        EXPECT_TRUE(RunEventsUntil([&] { return w->isVisible(); }, 10000)) << w->objectName().toStdString();
}

TEST_F(MainWindowTest, OpensTheSampleAndRendersPassesIntoTheView)
{
    TfrmMain window(doc);
    window.resize(420, 320);
    window.SetCommandLineFile(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 2; }, 120000))
        << "passes: " << doc.State.PassCount.load();
    EXPECT_GT(doc.Camera.ViewWidth, 1);
    EXPECT_GT(doc.Camera.ViewHeight, 1);
    EXPECT_TRUE(RunState.ContinueRendering.load());

    QImage view = window.SoftwareView()->grab().toImage();
    ASSERT_EQ(view.width(), doc.Camera.ViewWidth);
    ASSERT_EQ(view.height(), doc.Camera.ViewHeight);
    // a rendered picture, not a blank one
    QRgb first = view.pixel(0, 0);
    int differing = 0;
    for (int y = 0; y < view.height(); y += 4)
        for (int x = 0; x < view.width(); x += 4)
            if (view.pixel(x, y) != first) ++differing;
    EXPECT_GT(differing, (view.width() / 4) * (view.height() / 4) / 4);

    // Stop lets the running pass end; the render then rests
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] {
            return RunState.DrawThreadsRunning.load() == 0 && LiveDrawThreads() == 0 &&
                   !MainWindow().IdleTimerEnabled();
        },
        60000));
    EXPECT_FALSE(RunState.ContinueRendering.load());
    // closing while idle needs no question; the threads are joined first
    window.close();
    EXPECT_EQ(LiveDrawThreads(), 0);
}

TEST_F(MainWindowTest, ClosingWhileRenderingStopsAndJoinsEverything)
{
    auto window = std::make_unique<TfrmMain>(doc);
    window->resize(360, 280);
    window->SetCommandLineFile(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
    window->show();
    ASSERT_TRUE(RunEventsUntil(
        [&] { return doc.State.PassCount.load() >= 1 && RunState.ContinueRendering.load(); }, 120000));
    // the window is destroyed while passes run (as at the end of the program)
    window.reset();
    EXPECT_EQ(LiveDrawThreads(), 0);
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
}

// A disabled command's hint that sends the user to a menu ("Menu > Item")
// names a menu of the window and an item in it, as they are captioned.
TEST_F(MainWindowTest, HintsNameMenuItemsWhereTheyAre)
{
    TfrmMain window(doc);
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return window.FirstShowDone(); }, 60000));
    auto caption = [](const QAction* a) { return a->text().remove('&').toStdString(); };
    auto itemAt = [&](const std::string& path) -> const QAction* {
        QList<QAction*> items = window.menuBar()->actions();
        for (size_t from = 0;;) {
            const size_t to = path.find(" > ", from);
            const std::string part = path.substr(from, to == std::string::npos ? to : to - from);
            const auto it = std::find_if(items.begin(), items.end(),
                                         [&](const QAction* a) { return caption(a) == part; });
            if (it == items.end()) return nullptr;
            if (to == std::string::npos) return *it;
            if (!(*it)->menu()) return nullptr;
            items = (*it)->menu()->actions();
            from = to + 3;
        }
    };
    TActionInputs nothingOpen;
    TActionInputs rendering;
    rendering.hasModel = rendering.modelFileName = rendering.settingsFileName = true;
    rendering.idleTimer = true;
    const std::regex path(R"(\(([^()]+ > [^()]+)\))");
    int paths = 0;
    for (const TActionInputs& in : {nothingOpen, rendering})
        for (const TActionStateRow& row : ActionStateRows()) {
            const std::string hint = DisabledReason(in, row.control);
            for (std::sregex_iterator m(hint.begin(), hint.end(), path), end; m != end; ++m) {
                ++paths;
                EXPECT_NE(itemAt((*m)[1]), nullptr) << row.control << ": " << hint;
            }
        }
    EXPECT_GT(paths, 0);
}

TEST_F(MainWindowTest, MissingCommandLineFileIsReported)
{
    TfrmMain window(doc);
    window.resize(300, 200);
    window.SetCommandLineFile("/nonexistent/model.cmz");
    // the error box is modal: answer it as soon as it shows
    QTimer::singleShot(0, [] {});
    bool seen = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen = box->text().startsWith("Unable to find file...");
                box->accept();
            }
    });
    closer.start(20);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return seen; }, 60000));
    EXPECT_EQ(doc.State.PassCount.load(), 0);
}

} // namespace
} // namespace cx
