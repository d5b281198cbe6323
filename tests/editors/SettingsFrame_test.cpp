#include "editors/widgets/SettingsFrame.h"

#include <QCheckBox>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>

#include "EditorsTest.h"
#include "control/Pause.h"

namespace cx {
namespace {

using test::EditorsTest;

// A frame with one plain slider, one length slider and a check box, whose
// apply takes a pause like every real frame.
class TTestFrame : public TSettingsFrame
{
  public:
    explicit TTestFrame(TDocument& doc, QWidget* parent = nullptr) : TSettingsFrame(doc, parent)
    {
        gamma = MakeSlider({"XKTPanel1", "Gamma", 0.01f, 10, 2.2f, "Gamma = %.2f", 0.01f});
        start = MakeSlider({"XKTPanel2", "Start", -100, 1000, 35, "Start = %.2f %s", 1, true});
        check = new QCheckBox("Enable", this);
        connect(check, &QCheckBox::toggled, this, [this] { RunApply(); });
        FrameLayout()->addWidget(gamma);
        FrameLayout()->addWidget(start);
        FrameLayout()->addWidget(check);
        LoadFrameSettings();
    }
    void DoLoadFrameSettings() override
    {
        SetSliderValue(gamma, storedGamma);
        SetSliderValue(start, storedStart);
        check->setChecked(storedCheck);
    }
    void ApplyFrameSettings() override
    {
        PauseGuard pause(doc_, true, true);
        ++applies;
        depthsInApply.push_back(RunState.PauseDepth.load());
        storedGamma = gamma->UserValue;
        storedStart = start->UserValue;
        storedCheck = check->isChecked();
        if (duringApply) duringApply();
    }
    void Apply() { RunApply(); }

    TXKTPanel* gamma;
    TXKTPanel* start;
    QCheckBox* check;
    float storedGamma = 1.0f;
    float storedStart = 35;
    bool storedCheck = true;
    int applies = 0;
    std::vector<int32_t> depthsInApply;
    std::function<void()> duringApply;
};

class SettingsFrameTest : public EditorsTest
{
};

TEST_F(SettingsFrameTest, LoadingShowsValuesAndAppliesNothing)
{
    TTestFrame frame(doc);
    EXPECT_EQ(frame.applies, 0); // the check box's handler ran under Updating
    EXPECT_FLOAT_EQ(frame.gamma->UserValue, 1.0f);
    EXPECT_EQ(frame.gamma->Caption(), "Gamma = 1.00");
    EXPECT_EQ(frame.start->Caption(), "Start = 35.00 in");
    EXPECT_EQ(frame.gamma->Background().GradientFill().Shift(), SliderSplitShift(1, 0.01f, 10));
    frame.storedCheck = false;
    frame.LoadFrameSettings();
    EXPECT_FALSE(frame.check->isChecked());
    EXPECT_EQ(frame.applies, 0);
    frame.check->setChecked(true);
    EXPECT_EQ(frame.applies, 1);
    EXPECT_EQ(RunState.PauseDepth, 0);
}

TEST_F(SettingsFrameTest, DragHidesThePointerAddsUpStepsAndGivesThePointerBack)
{
    TTestFrame frame(doc);
    frame.resize(280, 200);
    frame.show();
    TXKTPanel* s = frame.gamma;
    const QPoint pressAt = s->mapToGlobal(QPoint(40, 10));
    Press(s, pressAt);
    EXPECT_TRUE(pointer.hidden);
    EXPECT_EQ(pointer.position, pointer.centre);
    EXPECT_TRUE(frame.Dragging());
    EXPECT_TRUE(frame.DragMarker()->isVisible());
    EXPECT_EQ(s->Background().GradientFill().EndColor(), clMoneyGreen);
    EXPECT_EQ(s->FontColor(), ToQColor(clMaroon));

    // ten pixels per event: 0.00434 each, shown and applied at the third
    const QPoint c = pointer.centre;
    Move(s, c + QPoint(10, 0));
    Move(s, c + QPoint(20, 0));
    EXPECT_EQ(frame.applies, 0);
    EXPECT_FLOAT_EQ(s->UserValue, 1.0f);
    Move(s, c + QPoint(30, 0));
    EXPECT_EQ(frame.applies, 1);
    EXPECT_NEAR(frame.storedGamma, 1.0 + 3 * 0.00434294, 1e-5);
    EXPECT_EQ(frame.depthsInApply.back(), 1);
    EXPECT_EQ(RunState.PauseDepth, 0);
    // with Shift every event shows a step
    Move(s, c + QPoint(40, 0), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(frame.applies, 2);
    // a purely vertical movement recentres the pointer
    pointer.calls.clear();
    Move(s, c + QPoint(40, 7));
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"move 960,540"}));
    EXPECT_EQ(frame.applies, 2);

    Release(s, c);
    EXPECT_FALSE(pointer.hidden);
    EXPECT_EQ(pointer.position, pressAt);
    EXPECT_FALSE(frame.Dragging());
    EXPECT_FALSE(frame.DragMarker()->isVisible());
    EXPECT_EQ(s->Background().GradientFill().EndColor(), clSkyBlue);
    EXPECT_EQ(frame.applies, 2); // the release applies nothing more
}

TEST_F(SettingsFrameTest, ALostReleaseOrAClosedFrameEndsTheDrag)
{
    auto* frame = new TTestFrame(doc);
    frame->show();
    Press(frame->gamma, frame->gamma->mapToGlobal(QPoint(5, 5)));
    EXPECT_TRUE(pointer.hidden);
    // the button was let go elsewhere (a dialog took the mouse)
    Move(frame->gamma, pointer.centre + QPoint(3, 0), Qt::NoButton);
    EXPECT_FALSE(pointer.hidden);
    EXPECT_FALSE(frame->Dragging());
    Press(frame->gamma, frame->gamma->mapToGlobal(QPoint(5, 5)));
    EXPECT_TRUE(pointer.hidden);
    frame->Dispose();
    EXPECT_FALSE(pointer.hidden);
}

TEST_F(SettingsFrameTest, DoubleClickRestoresTheClampedDefault)
{
    TTestFrame frame(doc);
    frame.show();
    DoubleClick(frame.gamma);
    EXPECT_FLOAT_EQ(frame.storedGamma, 2.2f);
    EXPECT_EQ(frame.gamma->Caption(), "Gamma = 2.20");
    frame.gamma->UserDefaultValue = 50; // outside the range
    DoubleClick(frame.gamma);
    EXPECT_FLOAT_EQ(frame.storedGamma, 10.0f);
    EXPECT_EQ(frame.gamma->Background().GradientFill().Shift(), 100);
    EXPECT_EQ(frame.applies, 2);
    EXPECT_EQ(RunState.PauseDepth, 0);
    EXPECT_FALSE(pointer.hidden);
}

// Clicks as the desktop delivers them, through the window: a press moves the
// pointer to the screen centre (the desktop's pointer control, whose move
// arrives as a mouse move), which makes the toolkit drop its own double
// click; a second press within the desktop's interval still resets.
TEST_F(SettingsFrameTest, DoubleClickAtTheDesktopsPaceRestoresTheDefault)
{
    TDesktopPointerControl desktop;
    InstallPointerControl(&desktop);
    {
        TTestFrame frame(doc);
        // the window covers the screen's centre, where the pointer goes
        frame.setGeometry(frame.screen()->geometry().adjusted(10, 10, -10, -10));
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        QWindow* window = frame.windowHandle();
        ASSERT_NE(window, nullptr);
        static int time = 1000000;
        // each event where the pointer is: a release where the press moved
        // it, a press where the release put it back
        auto send = [&](QEvent::Type type, Qt::MouseButtons held, int at) {
            const QPoint global = QCursor::pos();
            qt_handleMouseEvent(window, window->mapFromGlobal(global), global, held, Qt::LeftButton, type,
                                Qt::NoModifier, at);
            QCoreApplication::processEvents(); // the pointer's moves arrive
        };
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        const struct
        {
            int gap; // ms from the first press to the second
            bool resets;
        } cases[] = {{60, true}, {200, true}, {interval - 20, true}, {interval + 200, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.gap);
            frame.storedGamma = 1;
            frame.LoadFrameSettings();
            QCursor::setPos(frame.gamma->mapToGlobal(QPoint(20, 8)));
            QCoreApplication::processEvents();
            time += 10000;
            send(QEvent::MouseButtonPress, Qt::LeftButton, time);
            send(QEvent::MouseButtonRelease, Qt::NoButton, time + 10);
            send(QEvent::MouseButtonPress, Qt::LeftButton, time + c.gap);
            send(QEvent::MouseButtonRelease, Qt::NoButton, time + c.gap + 10);
            EXPECT_FLOAT_EQ(frame.gamma->UserValue, c.resets ? 2.2f : 1.0f);
            EXPECT_FLOAT_EQ(frame.storedGamma, c.resets ? 2.2f : 1.0f);
            EXPECT_FALSE(frame.Dragging());
        }
    }
    InstallPointerControl(&pointer);
}

// The sliders from the keyboard: Tab reaches them, arrows move by a step,
// Page keys by ten, Home and End go to the ends, a digit starts a typed
// value; every change is applied as a drag's is.
TEST_F(SettingsFrameTest, SlidersTakeTheKeyboard)
{
    TTestFrame frame(doc);
    frame.resize(280, 200);
    frame.show();
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    frame.check->setFocus();
    QTest::keyClick(frame.check, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), frame.gamma);
    // the slider with the keyboard shows it
    const QImage focused = frame.gamma->grab().toImage();
    frame.check->setFocus();
    EXPECT_NE(frame.gamma->grab().toImage(), focused);
    frame.gamma->setFocus();

    const struct
    {
        TXKTPanel* slider;
        Qt::Key key;
        float value;
    } cases[] = {
        {frame.gamma, Qt::Key_Right, 1.01f},    {frame.gamma, Qt::Key_Up, 1.02f},
        {frame.gamma, Qt::Key_Left, 1.01f},     {frame.gamma, Qt::Key_PageUp, 1.11f},
        {frame.gamma, Qt::Key_PageDown, 1.01f}, {frame.gamma, Qt::Key_End, 10},
        {frame.gamma, Qt::Key_Down, 9.99f},     {frame.gamma, Qt::Key_Home, 0.01f},
        {frame.start, Qt::Key_Right, 36},       {frame.start, Qt::Key_PageDown, 26},
    };
    int applies = frame.applies;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slider->objectName().toStdString() + " " +
                     QKeySequence(c.key).toString().toStdString());
        QTest::keyClick(c.slider, c.key);
        EXPECT_NEAR(c.slider->UserValue, c.value, 1e-4);
        EXPECT_EQ(frame.applies, ++applies);
    }
    EXPECT_NEAR(frame.storedGamma, 0.01, 1e-6);
    EXPECT_FLOAT_EQ(frame.storedStart, 26);
    // at an end, a key beyond it changes nothing
    QTest::keyClick(frame.gamma, Qt::Key_Left);
    EXPECT_EQ(frame.applies, applies);

    // a typed digit opens the number edit with it; Enter applies
    frame.gamma->setFocus();
    QTest::keyClicks(frame.gamma, "3");
    auto* edit = qobject_cast<TNumberEdit*>(QApplication::focusWidget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "3");
    QTest::keyClicks(edit, ".5");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FLOAT_EQ(frame.storedGamma, 3.5f);
    EXPECT_EQ(frame.gamma->Caption(), "Gamma = 3.50");
    EXPECT_EQ(RunState.PauseDepth, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SettingsFrameTest, RightClickTypesAValue)
{
    doc.ModelUnit = muMillimeter;
    TTestFrame frame(doc);
    frame.show();
    EXPECT_EQ(frame.start->UserTextFormat, "Start = %.1f %s"); // one decimal in millimetres
    Release(frame.gamma, frame.gamma->mapToGlobal(QPoint(5, 5)), Qt::RightButton);
    auto* edit = frame.gamma->findChild<TNumberEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "1.00");
    TypeAndPress(edit, "3", Qt::Key_Return);
    EXPECT_FLOAT_EQ(frame.storedGamma, 3.0f);
    EXPECT_EQ(frame.gamma->Caption(), "Gamma = 3.00");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // text that is no number changes nothing
    edit = frame.OpenNumberEdit(frame.gamma);
    TypeAndPress(edit, "abc", Qt::Key_Return);
    EXPECT_EQ(frame.applies, 1);
    // a unit suffix on a length slider is converted to the model unit
    edit = frame.OpenNumberEdit(frame.start);
    TypeAndPress(edit, "2in", Qt::Key_Return);
    EXPECT_NEAR(frame.storedStart, 50.8, 1e-4);
    EXPECT_EQ(frame.start->Caption(), "Start = 50.8 mm");
    // but not on the other sliders
    edit = frame.OpenNumberEdit(frame.gamma);
    TypeAndPress(edit, "2in", Qt::Key_Return);
    EXPECT_FLOAT_EQ(frame.storedGamma, 3.0f);
    EXPECT_EQ(RunState.PauseDepth, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SettingsFrameTest, AChangeDuringAPausedApplyRunsAfterItNotInsideIt)
{
    TTestFrame frame(doc);
    int nested = 0;
    frame.duringApply = [&] {
        // what a second slider event handled while the pause waits does
        if (nested++ == 0) {
            frame.gamma->UserValue = 5;
            frame.Apply();
            EXPECT_EQ(frame.applies, 1); // not run inside the first
        }
    };
    frame.Apply();
    EXPECT_EQ(frame.applies, 2);
    EXPECT_FLOAT_EQ(frame.storedGamma, 5.0f);
    EXPECT_EQ(frame.depthsInApply, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(RunState.PauseDepth, 0);
}

TEST_F(SettingsFrameTest, AFrameClosedWhileItsHandlerWaitsIsFreedAfterwards)
{
    auto* frame = new TTestFrame(doc);
    QPointer<TTestFrame> alive(frame);
    frame->duringApply = [&] {
        frame->Dispose(); // the settings menu closes it from the pause's event handling
        EXPECT_TRUE(alive);
    };
    frame->check->setChecked(false);
    EXPECT_TRUE(alive);
    EXPECT_EQ(RunState.PauseDepth, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

} // namespace
} // namespace cx
