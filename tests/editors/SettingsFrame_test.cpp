#include "editors/SettingsFrame.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include <functional>

#include "EditorsTest.h"
#include "render/Pause.h"

namespace cx {
namespace {

using test::EditorsTest;

// A frame with one plain slider, one length slider and a check box, whose
// apply takes a pause like every real frame.
class TTestFrame : public TSettingsFrame {
public:
    explicit TTestFrame(QWidget* parent = nullptr) : TSettingsFrame(parent)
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
        PauseGuard pause(true, true);
        ++applies;
        depthsInApply.push_back(PauseDepth.load());
        storedGamma = gamma->UserValue;
        storedStart = start->UserValue;
        storedCheck = check->isChecked();
        if (duringApply)
            duringApply();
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

class SettingsFrameTest : public EditorsTest {};

TEST_F(SettingsFrameTest, LoadingShowsValuesAndAppliesNothing)
{
    TTestFrame frame;
    EXPECT_EQ(frame.applies, 0);  // the check box's handler ran under Updating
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
    EXPECT_EQ(PauseDepth, 0);
}

TEST_F(SettingsFrameTest, DragHidesThePointerAddsUpStepsAndGivesThePointerBack)
{
    TTestFrame frame;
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
    EXPECT_EQ(PauseDepth, 0);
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
    EXPECT_EQ(frame.applies, 2);  // the release applies nothing more
}

TEST_F(SettingsFrameTest, ALostReleaseOrAClosedFrameEndsTheDrag)
{
    auto* frame = new TTestFrame;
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
    TTestFrame frame;
    frame.show();
    DoubleClick(frame.gamma);
    EXPECT_FLOAT_EQ(frame.storedGamma, 2.2f);
    EXPECT_EQ(frame.gamma->Caption(), "Gamma = 2.20");
    frame.gamma->UserDefaultValue = 50;  // outside the range
    DoubleClick(frame.gamma);
    EXPECT_FLOAT_EQ(frame.storedGamma, 10.0f);
    EXPECT_EQ(frame.gamma->Background().GradientFill().Shift(), 100);
    EXPECT_EQ(frame.applies, 2);
    EXPECT_EQ(PauseDepth, 0);
    EXPECT_FALSE(pointer.hidden);
}

TEST_F(SettingsFrameTest, RightClickTypesAValue)
{
    ModelUnit = muMillimeter;
    TTestFrame frame;
    frame.show();
    EXPECT_EQ(frame.start->UserTextFormat, "Start = %.1f %s");  // one decimal in millimetres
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
    EXPECT_EQ(PauseDepth, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SettingsFrameTest, AChangeDuringAPausedApplyRunsAfterItNotInsideIt)
{
    TTestFrame frame;
    int nested = 0;
    frame.duringApply = [&] {
        // what a second slider event handled while the pause waits does
        if (nested++ == 0) {
            frame.gamma->UserValue = 5;
            frame.Apply();
            EXPECT_EQ(frame.applies, 1);  // not run inside the first
        }
    };
    frame.Apply();
    EXPECT_EQ(frame.applies, 2);
    EXPECT_FLOAT_EQ(frame.storedGamma, 5.0f);
    EXPECT_EQ(frame.depthsInApply, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(PauseDepth, 0);
}

TEST_F(SettingsFrameTest, AFrameClosedWhileItsHandlerWaitsIsFreedAfterwards)
{
    auto* frame = new TTestFrame;
    QPointer<TTestFrame> alive(frame);
    frame->duringApply = [&] {
        frame->Dispose();  // the settings menu closes it from the pause's event handling
        EXPECT_TRUE(alive);
    };
    frame->check->setChecked(false);
    EXPECT_TRUE(alive);
    EXPECT_EQ(PauseDepth, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace cx
