#include "editors/widgets/dlgColor.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <vector>

#include "EditorsTest.h"
#include "editors/core/ColorLogic.h"

namespace cx {
namespace {

using test::EditorsTest;

TEST(ColorLogic, StripEnds)
{
    EXPECT_EQ(SaturationStripEnd(0, 0, 0), clBlack);
    EXPECT_EQ(SaturationStripEnd(128, 128, 128), RGBToColor(128, 0, 0));
    EXPECT_EQ(SaturationStripEnd(200, 150, 50), RGBToColor(200, 100, 0)); // red largest, g >= b
    EXPECT_EQ(SaturationStripEnd(200, 50, 150), RGBToColor(200, 0, 100));
    EXPECT_EQ(SaturationStripEnd(30, 200, 10), RGBToColor(20, 200, 0));
    EXPECT_EQ(SaturationStripEnd(10, 40, 90), RGBToColor(0, 30, 90));
    EXPECT_EQ(SaturationStripEnd(200, 200, 100), RGBToColor(200, 200, 0)); // two tied maxima keep theirs
    EXPECT_EQ(BrightnessStripEnd(0, 0, 0), clWhite);
    EXPECT_EQ(BrightnessStripEnd(100, 50, 0), RGBToColor(255, 127, 0));
    EXPECT_EQ(BrightnessStripEnd(255, 10, 20), RGBToColor(255, 10, 20));
    EXPECT_EQ(StripMarkerLeft(4, 360, 358, 255, 0, 9), 4 + int(std::nearbyint(-4.5 + 1)));
    EXPECT_EQ(StripMarkerLeft(4, 360, 358, 255, 255, 9), 4 + int(std::nearbyint(358 - 4.5 + 1)));
    EXPECT_EQ(StripValueAt(-20, 358, 255), 0);
    EXPECT_EQ(StripValueAt(179, 358, 100), 50);
    EXPECT_EQ(StripValueAt(1000, 358, 359), 359);
    EXPECT_EQ(SwatchOfColor(TVec3{1.2f, 0.6f, 0.3f, 0}), RGBToColor(255, 128, 64));
    EXPECT_EQ(SwatchOfColor(TVec3{196 / 255.0f, 196 / 255.0f, 196 / 255.0f, 0}), TColorRef(12895428));
    EXPECT_EQ(SwatchOfColor(TVec3{-1, NAN, 0.5f, 0}), RGBToColor(0, 0, 128));
}

class ColorDialogTest : public EditorsTest
{
  protected:
    void SetUp() override
    {
        EditorsTest::SetUp();
        dlg = std::make_unique<TfrmColor>();
        receiver = std::make_unique<QObject>();
        dlg->SetOnColorChange(receiver.get(), [this](TColorRef c) { reports.push_back(c); });
    }
    void TearDown() override
    {
        dlg.reset();
        EditorsTest::TearDown();
    }
    std::unique_ptr<TfrmColor> dlg;
    std::unique_ptr<QObject> receiver;
    std::vector<TColorRef> reports;
};

// The number boxes as a user types into them: a value above the range is the
// maximum, a typed value is reported once (on Enter or when typing pauses),
// not per key, and Enter leaves the picker open.
// A number typed beyond a box's range is told at the box and not taken
// (once "300" became 255 without a word); what the box took is reported
// once on Enter, which keeps the picker open.
TEST_F(ColorDialogTest, TypedNumbersBeyondTheRangeAreToldReportOnceAndEnterKeepsThePickerOpen)
{
    dlg->ShowColor(RGBToColor(10, 20, 30));
    struct Case
    {
        QSpinBox* box;
        const char* typed;
        const char* told;   // at the box, when a key was refused
        TColorRef reported; // after the red and green boxes before it
    } cases[] = {
        {dlg->seRed, "300", "\"300\" is outside 0 to 255", RGBToColor(30, 20, 30)},
        {dlg->seGreen, "128", "", RGBToColor(30, 128, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        reports.clear();
        QToolTip::hideText();
        c.box->selectAll();
        QTest::keyClicks(c.box, c.typed);
        if (*c.told) {
            EXPECT_EQ(QToolTip::text().toStdString(), c.told);
        }
        EXPECT_TRUE(reports.empty());
        QTest::keyClick(c.box, Qt::Key_Return);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(reports, std::vector<TColorRef>{c.reported});
    }
    EXPECT_EQ(dlg->seRed->value(), 30);
    EXPECT_EQ(dlg->seRed->text().toStdString(), "30");
    // saturation takes at most 100
    dlg->seSat->selectAll();
    QTest::keyClicks(dlg->seSat, "150");
    EXPECT_EQ(dlg->seSat->text().toStdString(), "15");
    EXPECT_EQ(QToolTip::text().toStdString(), "\"150\" is outside 0 to 100");
    QTest::keyClick(dlg->seSat, Qt::Key_Enter);
    EXPECT_NEAR(dlg->seSat->value(), 15, 1); // as the colour it gives shows it
    EXPECT_TRUE(dlg->isVisible());

    // typing that pauses is applied without Enter, once
    reports.clear();
    dlg->seBlue->selectAll();
    QTest::keyClicks(dlg->seBlue, "200");
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 60000));
    QTest::qWait(TColorSpin::TypingPauseMs / 2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ColorBlue(reports.back()), 200);
}

// Escape in a number box takes back what was typed there: nothing is
// reported and the picker stays; a second Escape closes it, still without a
// report.
TEST_F(ColorDialogTest, EscapeTakesBackTheTypedNumberThenClosesThePicker)
{
    dlg->ShowColor(RGBToColor(10, 20, 30));
    for (QSpinBox* box : {dlg->seGreen, dlg->seHue}) {
        SCOPED_TRACE(box->objectName().toStdString());
        const int before = box->value();
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, "77");
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(box->value(), before);
        EXPECT_EQ(box->text().toStdString(), std::to_string(before));
        EXPECT_FALSE(static_cast<TColorSpin*>(box)->TypingPending());
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(dlg->CurrentColor(), RGBToColor(10, 20, 30));
    }
    QTest::keyClick(dlg->seHue, Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(dlg->CurrentColor(), RGBToColor(10, 20, 30));
}

// Typing at a normal speed pauses now and then, and each pause applies what
// was typed: Escape still takes back everything typed since the box took the
// focus, and the frame gets the colour it had then.
TEST_F(ColorDialogTest, EscapeTakesBackNumbersAppliedWhileTyping)
{
    dlg->ShowColor(RGBToColor(10, 20, 30));
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    for (QSpinBox* box : {dlg->seBlue, dlg->seSat}) {
        SCOPED_TRACE(box->objectName().toStdString());
        reports.clear();
        dlg->CloseButton->setFocus();
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, "4");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 60000)); // the pause applied it
        QTest::keyClicks(box, "5");
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->CurrentColor(), RGBToColor(10, 20, 30));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), RGBToColor(10, 20, 30));
        EXPECT_FALSE(static_cast<TColorSpin*>(box)->TypingPending());
    }
    // nothing left to take back: Escape closes the picker
    reports.clear();
    QTest::keyClick(dlg->seSat, Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(reports.empty());
}

TEST_F(ColorDialogTest, EveryRowHasItsOwnLabel)
{
    std::vector<std::string> labels;
    for (QLabel* l : dlg->findChildren<QLabel*>())
        if (l->pixmap().isNull() && l->text().size() <= 2 && !l->text().isEmpty())
            labels.push_back(l->text().toStdString());
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"B", "G", "H", "R", "S", "V"}));
}

TEST_F(ColorDialogTest, OpeningReportsNothingTheFirstChangeReportsOnce)
{
    EXPECT_EQ(dlg->windowTitle(), "Candelorix - Color selection");
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dlg->isModal());
    dlg->ShowColor(RGBToColor(10, 20, 30));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(dlg->seRed->value(), 10);
    EXPECT_EQ(dlg->OriginalColor(), RGBToColor(10, 20, 30));
    EXPECT_EQ(dlg->OriginalColorShape->palette().color(QPalette::Window), QColor(10, 20, 30));
    dlg->seGreen->setValue(200);
    EXPECT_EQ(reports, (std::vector<TColorRef>{RGBToColor(10, 200, 30)}));
    EXPECT_EQ(dlg->CurrentColorShape->palette().color(QPalette::Window), QColor(10, 200, 30));
    // the HSV spins follow the RGB ones
    const THsvSpins hsv = HsvOfColor(10, 200, 30);
    EXPECT_EQ(dlg->seHue->value(), hsv.hue);
    EXPECT_EQ(dlg->seSat->value(), hsv.saturation);
    EXPECT_EQ(dlg->seLum->value(), hsv.brightness);
    // the strips show the other two channels
    EXPECT_EQ(dlg->pnlRed->Background().GradientFill().BeginColor(), RGBToColor(0, 200, 30));
    EXPECT_EQ(dlg->pnlRed->Background().GradientFill().EndColor(), RGBToColor(255, 200, 30));
    EXPECT_EQ(dlg->pnlBrightness->Background().GradientFill().EndColor(), BrightnessStripEnd(10, 200, 30));
    EXPECT_EQ(dlg->pnlHue->Background().PictureFill().Picture().width(), 360);
}

TEST_F(ColorDialogTest, BlackAndGreyStrips)
{
    dlg->ShowColor(clBlack);
    EXPECT_EQ(dlg->pnlSaturation->Background().GradientFill().BeginColor(), clBlack);
    EXPECT_EQ(dlg->pnlSaturation->Background().GradientFill().EndColor(), clBlack);
    EXPECT_EQ(dlg->pnlBrightness->Background().GradientFill().BeginColor(), clBlack);
    EXPECT_EQ(dlg->pnlBrightness->Background().GradientFill().EndColor(), clWhite);
    dlg->ShowColor(RGBToColor(128, 128, 128));
    EXPECT_EQ(dlg->pnlSaturation->Background().GradientFill().BeginColor(), RGBToColor(128, 128, 128));
    EXPECT_EQ(dlg->pnlSaturation->Background().GradientFill().EndColor(), RGBToColor(128, 0, 0));
}

TEST_F(ColorDialogTest, HueDragReportsEachDistinctColourOnce)
{
    dlg->ShowColor(RGBToColor(200, 40, 40));
    TXKTPanel* hue = dlg->pnlHue;
    const QRect client = hue->contentsRect();
    Press(hue, hue->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(dlg->Dragging());
    EXPECT_EQ(pointer.confined, hue);
    // the pointer goes to the current hue on the strip
    EXPECT_EQ(pointer.position, hue->mapToGlobal(QPoint(client.left(), hue->height() / 3 * 2)));
    for (int x : {60, 60, 120, 119, 240, 5000, -50}) {
        const QPoint local(client.left() + x, 10);
        Move(hue, hue->mapToGlobal(local));
    }
    Release(hue, hue->mapToGlobal(QPoint(0, 10)));
    EXPECT_FALSE(dlg->Dragging());
    EXPECT_EQ(pointer.confined, nullptr);
    // the strip is clamped at both ends
    EXPECT_EQ(dlg->seHue->value(), 0);
    ASSERT_GE(reports.size(), 4u);
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_NE(reports[i], reports[i - 1]);
    EXPECT_EQ(reports.back(), dlg->CurrentColor());
    // the markers sit over the strip's value
    QLabel* above = dlg->MarkerAbove(hue);
    EXPECT_EQ(above->x(),
              StripMarkerLeft(hue->x(), hue->width(), client.width(), 359, dlg->seHue->value(), 9));
    EXPECT_EQ(above->y() + above->height(), hue->y());
    EXPECT_EQ(dlg->MarkerBelow(hue)->y(), hue->y() + hue->height());
}

TEST_F(ColorDialogTest, OriginalColorReportsOnceCloseDetachesTheWindowButtonDoesNot)
{
    dlg->ShowColor(RGBToColor(10, 20, 30));
    dlg->seRed->setValue(100);
    dlg->seBlue->setValue(90);
    reports.clear();
    dlg->OriginalColorButton->click();
    EXPECT_EQ(reports, (std::vector<TColorRef>{RGBToColor(10, 20, 30)}));
    dlg->OriginalColorButton->click(); // already the original: nothing
    EXPECT_EQ(reports.size(), 1u);
    // hiding with the window's own button keeps the handler
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(dlg->HasOnColorChange());
    dlg->ShowColor(RGBToColor(1, 2, 3));
    dlg->CloseButton->click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->HasOnColorChange());
    dlg->seRed->setValue(50);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ColorDialogTest, AHandlerWhoseOwnerIsGoneIsNeverCalled)
{
    dlg->ShowColor(RGBToColor(10, 20, 30));
    receiver.reset();
    EXPECT_FALSE(dlg->HasOnColorChange());
    dlg->seRed->setValue(99);
    EXPECT_TRUE(reports.empty());
    // a frame clears only its own handler
    QObject a, b;
    dlg->SetOnColorChange(&a, [](TColorRef) {});
    dlg->ClearOnColorChangeOf(&b);
    EXPECT_TRUE(dlg->HasOnColorChange());
    dlg->ClearOnColorChangeOf(&a);
    EXPECT_FALSE(dlg->HasOnColorChange());
}

TEST_F(ColorDialogTest, OneInstanceKeepsItsStateBetweenShowings)
{
    dlg.reset();
    TfrmColor& one = frmColor();
    EXPECT_EQ(&one, &frmColor());
    one.ShowColor(RGBToColor(5, 6, 7));
    one.hide();
    EXPECT_EQ(frmColor().CurrentColor(), RGBToColor(5, 6, 7));
    delete &one;
    EXPECT_FALSE(ColorDialogExists());
}

} // namespace
} // namespace cx
