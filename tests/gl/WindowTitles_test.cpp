// The title the desktop shows for each window of the program, read from the
// X server: the window system adds the application's title (the open
// model's name) to every window's own, so each window that stays open, or
// that is shown again, while another model opens has to name the new model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/MainWindow.h"
#include "control/Worker.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/Fog.h"
#include "editors/widgets/SettingsMenu.h"
#include "editors/widgets/dlgColor.h"
#include "editors/widgets/dlgViewport.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "store/Registry.h"
#include "tests/common/ModalAnswerer.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "tests/gl/GLTestSupport.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_qt::RunEventsUntil;

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(std::char_traits<char>::length(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// The title the window manager is given for the window (its _NET_WM_NAME).
std::string DesktopTitle(QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window->windowHandle()) return "(no X window)";
    xcb_connection_t* c = x11->connection();
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        c, 0, xcb_window_t(window->winId()), Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), 0, 1024);
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
    std::string title;
    if (r)
        title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                     size_t(xcb_get_property_value_length(r)));
    std::free(r);
    return title;
}

class WindowTitlesTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        CX_REQUIRE_GL();
        gltest::StartWindowTest(doc);
        RegWriteBool("AutoStartRender", false);
        answer_ = std::make_unique<test::TAnswerer>();
        answer_->Box("Your model settings have changed.", QMessageBox::No);
        answer_->On([this](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (!d || d->property("answered").isValid() || openAnswer_.empty()) return false;
            d->setProperty("answered", true);
            if (QWidget* f = d->focusWidget()) f->clearFocus();
            d->selectFile(QString::fromStdString(openAnswer_));
            QTimer::singleShot(0, d, [d] { static_cast<QDialog*>(d)->accept(); });
            return true;
        });
        answer_->KeepBoxes(boxes_);
        fs::copy(std::string(CX_SOURCE_DIR) + "/samples/sample_textures",
                 folder_.Path() + "/sample_textures");
    }
    void TearDown() override
    {
        NetworkState = nsNone;
        window_.reset();
        gltest::RemoveConfigDir();
    }
    // The sample under the name `title`.cmz.
    std::string Model(const std::string& title)
    {
        const std::string path = folder_.Path() + "/" + title + ".cmz";
        fs::copy_file(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz", path);
        return path;
    }
    // The window, started on `model` as the command line starts it.
    void Start(const std::string& model)
    {
        window_ = std::make_unique<TfrmMain>(doc);
        window_->resize(640, 480);
        window_->SetCommandLineFile(model);
        window_->show();
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                return MainState.LoadedModelPath == model && WorkThread.load() == nullptr &&
                       CurrentTask.load() == wkNone;
            },
            120000));
    }
    // File > Open with its dialog, as a user opens another model.
    void OpenWithTheMenu(const std::string& model)
    {
        openAnswer_ = model;
        window_->findChild<QAction*>("acOpenOBJ")->trigger();
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                return MainState.LoadedModelPath == model && WorkThread.load() == nullptr &&
                       CurrentTask.load() == wkNone;
            },
            120000));
    }
    QAction* SizeMenuItem(const QString& text)
    {
        for (QAction* a : window_->findChildren<QAction*>())
            if (a->text() == text) return a;
        return nullptr;
    }

    test_support::TTempFolder folder_{"cx-titles"};
    std::unique_ptr<TfrmMain> window_;
    std::unique_ptr<test::TAnswerer> answer_;
    std::vector<std::string> boxes_;
    std::string openAnswer_;
};

// Each window a user can keep beside the main window, open while another
// model opens and shown again after one opened, names the model that is open
// now; no window of the program names the one before.
TEST_F(WindowTitlesTest, EveryWindowNamesTheModelThatIsOpen)
{
    struct Window
    {
        const char* name;
        std::function<QWidget*()> open; // as a user opens it; the window
    };
    const Window windows[] = {
        {"Set Viewport...",
         [this]() -> QWidget* {
             QAction* item = SizeMenuItem("Set Viewport...");
             if (!item) return nullptr;
             item->trigger();
             return &frmViewport(doc);
         }},
        {"the colour picker of the fog frame",
         [this]() -> QWidget* {
             TSettingsMenu* menu = window_->SettingsMenu();
             if (menu->OpenTag() != stFog) menu->ClickHeader(stFog);
             auto* fog = qobject_cast<TfrmFog*>(menu->OpenSettingsFrame());
             if (!fog) return nullptr;
             // its colour is chosen with the fog on
             if (!fog->FogEnabledCheck->isChecked()) fog->FogEnabledCheck->click();
             QTest::mouseClick(fog->shFogColor, Qt::LeftButton);
             return ColorDialogExists() ? &frmColor() : nullptr;
         }},
        {"About Candelorix...",
         [this]() -> QWidget* {
             window_->findChild<QAction*>("acAbout")->trigger();
             return window_->findChild<QWidget*>("frmAbout");
         }},
    };

    Start(Model("first-house"));

    // No window names `before`; each of the table's windows is shown and
    // names `now`.
    auto expectTitles = [&](const std::string& now, const std::string& before) {
        for (const Window& w : windows) {
            SCOPED_TRACE(w.name);
            QWidget* window = w.open();
            ASSERT_TRUE(window);
            ASSERT_TRUE(RunEventsUntil([window] { return window->isVisible(); }, 10000));
            EXPECT_THAT(DesktopTitle(window), HasSubstr(now));
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->windowHandle()) continue;
            EXPECT_THAT(DesktopTitle(w), Not(HasSubstr(before)))
                << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
    };

    for (const Window& w : windows)
        ASSERT_TRUE(w.open()) << w.name;
    // open while the next model opens
    OpenWithTheMenu(Model("second-house"));
    expectTitles("second-house", "first-house");
    // closed while it opens, shown again after
    for (const Window& w : windows)
        w.open()->close();
    OpenWithTheMenu(Model("third-house"));
    expectTitles("third-house", "second-house");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A render slave shows its samples as the application's title while its
// window is minimised (the task bar's text); back from minimised, every window
// names the model again.
TEST_F(WindowTitlesTest, AMinimisedSlaveShowsItsSamplesThenTheModelAgain)
{
    Start(Model("slave-house"));
    QAction* item = SizeMenuItem("Set Viewport...");
    ASSERT_TRUE(item);
    item->trigger();
    NetworkState = nsSlave;
    window_->setWindowState(Qt::WindowMinimized);
    window_->SetStatusPanels({"1,024 samples"}, 1);
    EXPECT_THAT(DesktopTitle(window_.get()), HasSubstr("1,024 samples"));
    window_->setWindowState(Qt::WindowNoState);
    EXPECT_THAT(DesktopTitle(&frmViewport(doc)), HasSubstr("slave-house"));
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->windowHandle()) continue;
        EXPECT_THAT(DesktopTitle(w), Not(HasSubstr("samples")))
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

} // namespace
} // namespace cx
