/*
 * Implements the shared fixture of the editor tests. SetUp ties the offscreen application to the
 * test's document and installs the recording pointer. TearDown checks that every pause was given
 * back, then unhooks the pointer and resets the ports. TBusyRenderWindow poses as a main window
 * whose one draw thread keeps running until ProcessMessages is called once; a queued whileWaiting
 * action fires at that moment. The mouse and key helpers build Qt events and send them straight to
 * the widget, so handlers run at once without an event loop.
 */
#include "EditorsTest.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <cstdlib>
#include <utility>

#include "scene/CameraState.h"
#include "tests/common/QtTestApp.h"

namespace cx::test {

QApplication& App()
{
    return testing_qt::App();
}

// Marks a render as running with one draw thread. A frame's pause then sees a busy renderer until
// ProcessMessages sets the thread count to zero.
TBusyRenderWindow::TBusyRenderWindow()
{
    InstallMainWindow(this);
    RunState.RenderActive = true;
    RunState.ContinueRendering = true;
    SetIdleTimerEnabled(true);
    RunState.DrawThreadsRunning = 1;
}

TBusyRenderWindow::~TBusyRenderWindow()
{
    // The thread count is zeroed before uninstalling, so the next test does not start with a draw
    // thread marked as running.
    RunState.DrawThreadsRunning = 0;
    InstallMainWindow(nullptr);
}

void TBusyRenderWindow::ProcessMessages()
{
    ++waits;
    // std::exchange empties whileWaiting before calling it, so the action runs at most once, even
    // if it or a later wait calls ProcessMessages again.
    if (auto event = std::exchange(whileWaiting, nullptr)) event();
    // the pass has seen the pause: its thread ends
    RunState.DrawThreadsRunning = 0;
}

void EditorsTest::SetUp()
{
    testing_qt::App(doc);
    InstallPointerControl(&pointer);
}

void EditorsTest::TearDown()
{
    // whatever a test did, every pause a frame took was given back
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    InstallPointerControl(nullptr);
    // the ports a test set point into it
    ResetPorts();
    ResetWindowPorts();
}

void EditorsTest::Press(QWidget* w, QPoint global, Qt::MouseButton b, Qt::KeyboardModifiers m)
{
    // The local point is mapped from the global one, so a handler reading either coordinate sees
    // the same spot.
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(w->mapFromGlobal(global)), QPointF(global), b, b, m);
    QApplication::sendEvent(w, &e);
}

void EditorsTest::Move(QWidget* w, QPoint global, Qt::MouseButtons held, Qt::KeyboardModifiers m)
{
    // As Qt reports a drag, the event's own button is NoButton and the held buttons travel in the
    // buttons argument.
    QMouseEvent e(QEvent::MouseMove, QPointF(w->mapFromGlobal(global)), QPointF(global), Qt::NoButton, held,
                  m);
    QApplication::sendEvent(w, &e);
}

void EditorsTest::Release(QWidget* w, QPoint global, Qt::MouseButton b)
{
    // After a release no button is held any more, so the buttons argument is NoButton.
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(w->mapFromGlobal(global)), QPointF(global), b,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void EditorsTest::ExpectTwoToOneAtEachShowing(QWidget* frame, QWidget* panel)
{
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        frame->show();
        QCoreApplication::processEvents();
        // A second pass handles events that the first pass posted, before the panel's size is
        // read.
        QCoreApplication::processEvents();
        ASSERT_TRUE(panel->isVisible());
        const int w = panel->width();
        EXPECT_GT(w, 200);
        // For example, a width of 296 expects a height of 148, give or take 1 for rounding.
        EXPECT_NEAR(panel->height(), w / 2, 1) << w << "x" << panel->height();
        frame->hide();
        QCoreApplication::processEvents();
    }
}

void EditorsTest::DoubleClick(QWidget* w, Qt::MouseButton b)
{
    // Clicks at the widget's centre, so the double-click lands inside it whatever its size.
    const QPoint local(w->width() / 2, w->height() / 2);
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(local), QPointF(w->mapToGlobal(local)), b, b,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void EditorsTest::TypeAndPress(TNumberEdit* edit, const QString& text, int key)
{
    edit->setText(text);
    // The key goes straight to the edit after its text is set. For example, Return makes the edit
    // act on the text, just as a user's typed value would.
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(edit, &e);
}

} // namespace cx::test
