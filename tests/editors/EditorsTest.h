#pragma once
// Shared set-up of the editors' tests: one offscreen application, the
// process-wide state back to its start values around each test, a recording
// pointer, and each test's own settings folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "control/WindowPorts.h"
#include "editors/widgets/PointerControl.h"
#include "editors/widgets/XKT_Ctrl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/ModelUnit.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx::test {

QApplication& App();

// A main window with one draw thread that stays busy until a pause has
// handled the window's events once: what `whileWaiting` does (a colour
// picked, a value typed) arrives while a frame waits for its pause, as it
// does while a render runs.
class TBusyRenderWindow : public THeadlessMainWindow
{
  public:
    // Installs itself and starts the busy draw thread.
    TBusyRenderWindow();
    ~TBusyRenderWindow() override;
    std::function<void()> whileWaiting;
    int waits = 0;
    void ProcessMessages() override;
};

class EditorsTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Mouse events as the slider handlers see them, at a global position.
    static void Press(QWidget* w, QPoint global, Qt::MouseButton b = Qt::LeftButton,
                      Qt::KeyboardModifiers m = Qt::NoModifier);
    static void Move(QWidget* w, QPoint global, Qt::MouseButtons held = Qt::LeftButton,
                     Qt::KeyboardModifiers m = Qt::NoModifier);
    static void Release(QWidget* w, QPoint global, Qt::MouseButton b = Qt::LeftButton);
    static void DoubleClick(QWidget* w, Qt::MouseButton b = Qt::LeftButton);
    // Types into a number edit and presses a key on it.
    static void TypeAndPress(TNumberEdit* edit, const QString& text, int key);
    // Shows the frame twice, hidden between (as the settings panel reopens
    // it): each time its picture panel has its width and half that height,
    // the shape of the 2:1 picture it shows.
    static void ExpectTwoToOneAtEachShowing(QWidget* frame, QWidget* panel);

    // every test starts from the start values and gives the settings back
    test_support::TProcessStateScope processState_{doc};
    TRecordingPointerControl pointer;
    test_support::TTestFolder configDir{"cx-editors-test"};
    TScopedSeparators separators{".", ","};
};

} // namespace cx::test
