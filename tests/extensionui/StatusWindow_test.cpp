// The extension's windows in Qt (offscreen): the status window as laid out,
// its cancel button and cursor during a real export, closing and the answered
// save dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include "tests/extensionui/QtExtensionFixture.h"

using namespace cx::ext;
using namespace cx::ext::testing;

namespace {

// Adds to the Qt fixture a lookup of the status window among Qt's top-level widgets, so each test
// can check whether the extension has made it and whether it reuses the same widget.
class StatusWindowTest : public QtExtensionTest
{
  protected:
    // Matches on the object name "frmMatEditor" and returns nullptr while no such window exists,
    // which the timer below relies on before the export has opened it.
    static QWidget* StatusWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frmMatEditor") return w;
        return nullptr;
    }
};

TEST_F(StatusWindowTest, LaidOutAsTheExtensionShowsIt)
{
    // With an empty first argument and "1", the call must still leave the status window made, and
    // no message box may have been collected.
    GiveSketchupWindowHandle("", "1", "");
    QWidget* w = StatusWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Candelorix");
    // The size and the two geometries are exact pixel values, so any change to the window's layout
    // must change these numbers too.
    EXPECT_EQ(w->size(), QSize(462, 105));
    EXPECT_TRUE(w->windowFlags() & Qt::Tool);
    auto* label = w->findChild<QLabel*>("Label1");
    auto* button = w->findChild<QPushButton*>("Button1");
    ASSERT_TRUE(label && button);
    EXPECT_EQ(label->text(), "Status:");
    EXPECT_EQ(label->geometry(), QRect(16, 28, 438, 16));
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(button->text(), "CANCEL/ABORT");
    EXPECT_EQ(button->geometry(), QRect(160, 69, 142, 25));
    // The browser opens instead of a message box.
    EXPECT_TRUE(qt_.TakeMessages().empty());

    ShowStatus();
    SetStatus("Counting faces");
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(label->text(), "Counting faces");
    // Closing hides; the window lives on.
    w->close();
    EXPECT_FALSE(w->isVisible());
    // The lookup still finds the very same widget, so the ShowStatus below shows it again rather
    // than making a new one.
    EXPECT_EQ(StatusWindow(), w);
    ShowStatus();
    EXPECT_TRUE(w->isVisible());
    HideStatus();
    EXPECT_FALSE(w->isVisible());

    // A picture of the window is saved only when CX_EXTENSION_SCREENSHOT names a path; the test
    // passes the same way without it.
    if (const char* shot = std::getenv("CX_EXTENSION_SCREENSHOT")) {
        SetStatus("Writing texture 3 of 12 : Oak_Floor.png");
        w->show();
        w->grab().save(shot);
    }
}

TEST_F(StatusWindowTest, CancelButtonStopsTheTextureFilesOfARealExport)
{
    // The two materials name these two files as textures, so the export reports "Writing texture 1
    // of 2", and the cancel is clicked during that step.
    WriteFile("a.png", std::string("\x89PNG\r\n\x1a\n", 8) + "data");
    WriteFile("b.png", std::string("\x89PNG\r\n\x1a\n", 8) + "data");
    const int64_t handle = LoadHost(R"({"materials": {"A": {"texture": "a.png"}, "B": {"texture": "b.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "A", "back": "B"}]}})");
    AnnounceOnExport(handle, Path("m.cmz"));
    // The save dialog is answered with the path the export was announced with.
    qt_.SetSaveAnswer(TQtExtensionWindows::TSaveAnswer::Path, Path("m.cmz"));

    std::vector<Qt::CursorShape> cursors;
    bool clicked = false;
    // The export runs inside GiveSketchupWindowHandle, so the button can only be reached from a
    // zero-interval timer that fires whenever the export lets the Qt event loop run.
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* w = StatusWindow();
        // After the one click every later timeout returns at once, so the cursors are recorded
        // only once.
        if (!w || clicked) return;
        auto* label = w->findChild<QLabel*>("Label1");
        auto* button = w->findChild<QPushButton*>("Button1");
        if (!label->text().startsWith("Writing texture 1 of 2")) return;
        // Three samples are taken: during the export, while the button is hovered and after
        // leaving it; no override cursor counts as Qt::ArrowCursor, and the expected order is
        // Wait, Arrow, Wait.
        cursors.push_back(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                                         : Qt::ArrowCursor);
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(button, &enter);
        cursors.push_back(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                                         : Qt::ArrowCursor);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        cursors.push_back(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                                         : Qt::ArrowCursor);
        // An ASSERT inside the lambda only returns from the lambda; the ASSERT on clicked after
        // the export catches a click that never happened.
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        clicked = true;
        // Once clicked, the button must be disabled, so a second click cannot cancel again.
        EXPECT_FALSE(button->isEnabled());
    });
    watch.start();
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
    watch.stop();

    ASSERT_TRUE(clicked);
    EXPECT_TRUE(ExtensionState.ExportCancel);
    EXPECT_EQ(cursors, (std::vector<Qt::CursorShape>{Qt::WaitCursor, Qt::ArrowCursor, Qt::WaitCursor}));
    // No override cursor is left once the export returns; TearDown also pops any that remain, so
    // later tests start clean.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Nothing of the cancelled export is left, and the user is told.
    EXPECT_FALSE(fs::exists(Path("m.cmz")));
    EXPECT_FALSE(fs::exists(Path("m_textures")));
    EXPECT_EQ(qt_.TakeMessages(), std::vector<std::string>{"The model was not exported: it was cancelled."});
    // No start and no clean-up after a cancel; the window closes.
    EXPECT_EQ(events_.With("script:"), std::vector<std::string>{"CandelorixV4.exportCandelorix()"});
    EXPECT_FALSE(StatusWindow()->isVisible());
}

TEST_F(StatusWindowTest, AnsweredSaveDialogAndCollectedMessages)
{
    const int64_t handle = LoadHost(R"({"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}})");
    AnnounceOnExport(handle, Path("m.cmz"));
    // A cancelled save dialog writes no file, and the clean-up script call is the last one made.
    qt_.SetSaveAnswer(TQtExtensionWindows::TSaveAnswer::Cancel);
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
    EXPECT_FALSE(fs::exists(Path("m.cmz")));
    EXPECT_EQ(events_.With("script:").back(), "CandelorixV4.cleanCandelorix()");

    // A folder that does not exist makes the message quote that folder and the system's text for
    // ENOENT.
    qt_.SetSaveAnswer(TQtExtensionWindows::TSaveAnswer::Path, Path("missing/folder/m.cmz"));
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
    EXPECT_EQ(
        qt_.TakeMessages(),
        std::vector<std::string>{"Unable to write to output file.\nNothing can be written in the folder \"" +
                                 Path("missing/folder") + "\": " + std::strerror(ENOENT) + "."});
    // TakeMessages empties the collected list, so a second call returns nothing.
    EXPECT_TRUE(qt_.TakeMessages().empty());
}

} // namespace
