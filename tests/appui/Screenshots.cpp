// Pictures of the main window with each settings frame open over the
// rendered sample, and of the colour picker and the viewport dialog, for
// looking at them. Not a test: it is registered only when CX_SCREENSHOT_DIR
// names the folder for the pictures, which scripts/screenshots does.
#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>
#include <string>

#include "WindowTest.h"
#include "app/ui/Look.h"
#include "app/ui/MainWindow.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "editors/widgets/SettingsFrame.h"
#include "editors/widgets/SettingsMenu.h"
#include "editors/widgets/dlgColor.h"
#include "editors/widgets/dlgViewport.h"
#include "runstate/RunState.h"

namespace cx {
namespace {

using test::RunEventsUntil;

class TScreenshots : public test::WindowTest
{
  public:
    explicit TScreenshots(std::string dir) : dir_(std::move(dir)) {}
    void TestBody() override
    {
        const QString dir = QString::fromStdString(dir_);
        UseDarkLook(test::App());
        TfrmMain window(doc);
        window.resize(1280, 800);
        window.SetCommandLineFile(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
        window.show();
        ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 8; }, 600000));
        TSettingsMenu* menu = window.SettingsMenu();
        for (TBCPanel* h : menu->HeadersOnScreen()) {
            const int tag = h->Tag();
            menu->ClickHeader(tag);
            // the frame laid out and painted before the picture
            RunEventsUntil([] { return false; }, 300);
            window.grab().save(QString("%1/frame-%2.png").arg(dir).arg(tag));
        }
        frmColor().ShowColor(12895428);
        RunEventsUntil([] { return false; }, 200);
        frmColor().grab().save(QString("%1/colour.png").arg(dir));
        frmViewport(doc).show();
        RunEventsUntil([] { return false; }, 200);
        frmViewport(doc).grab().save(QString("%1/viewport.png").arg(dir));
        acStopExecute(doc);
        RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0 && LiveDrawThreads() == 0; },
                       120000);
    }

  private:
    std::string dir_;
};

[[maybe_unused]] const bool registered = [] {
    const char* dir = std::getenv("CX_SCREENSHOT_DIR");
    if (!dir || !*dir) return false;
    ::testing::RegisterTest("Screenshots", "FramesAndDialogs", nullptr, nullptr, __FILE__, __LINE__,
                            [d = std::string(dir)]() -> ::testing::Test* { return new TScreenshots(d); });
    return true;
}();

} // namespace
} // namespace cx
