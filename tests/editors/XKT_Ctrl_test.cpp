/*
 * Checks the number-entry and panel widgets. It covers how a text format, a value and a caption
 * become a number edit's starting text and selection, and how a TNumberEdit built over a TXKTPanel
 * reports its result and removes itself. It also covers how the panel's gradient and picture
 * background settings show up in the image from PaintBackgroundImage.
 */
#include "editors/widgets/XKT_Ctrl.h"

#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>

#include "EditorsTest.h"

namespace cx {
namespace {

using test::EditorsTest;

class PanelTest : public EditorsTest
{
};

TEST_F(PanelTest, NumberEditStartText)
{
    // Each row gives the format, the value and the caption shown for it, then the expected start
    // text and whether it is selected. The last row has a caption with no "=", so no text can be
    // taken from it, yet select stays true.
    struct Case
    {
        const char* format;
        float value;
        const char* caption;
        const char* text;
        bool select;
    } cases[] = {
        {"FOV = %.6f\xC2\xB0", 60, "FOV = 60.000000\xC2\xB0", "60.000000", true},
        {"Focal Length = %.6f mm", 35, "Focal Length = 35.000000 mm", "35.000000", true},
        {"Month = %s", 3, "Month = Mar", "Mar", true}, // a text format falls back to the caption
        {"Gamma", 2, "Gamma", "", false},              // no "%": empty
        {"Start = %.2f %s", 12.5f, "Start = 12.50 in", "12.50", true},
        {"Broken = %s", 1, "no equals sign", "", true},
    };
    for (const Case& c : cases) {
        TNumberEditStart s = NumberEditText(c.format, c.value, c.caption);
        EXPECT_EQ(s.text, c.text) << c.format;
        EXPECT_EQ(s.select, c.select) << c.format;
    }
    // StripFormatSuffix drops the literal text that follows the conversion in the format ("x", or
    // "%%" read as "%") and trims spaces. A format with a second conversion, as in "%.2f %s",
    // leaves the text untouched.
    EXPECT_EQ(StripFormatSuffix("1.000x", "w = %.3fx"), "1.000");
    EXPECT_EQ(StripFormatSuffix("50%", "Tip Cut-off = %.0f%%"), "50");
    EXPECT_EQ(StripFormatSuffix(" 2.20 ", "Gamma = %.2f"), "2.20");
    EXPECT_EQ(StripFormatSuffix("12.5 in", "Start = %.2f %s"), "12.5 in");
}

TEST_F(PanelTest, EnterReportsOnceEscapeAndFocusLossNever)
{
    TXKTPanel panel;
    panel.resize(200, 24);
    panel.UserTextFormat = "Gamma = %.2f";
    panel.UserValue = 2.2f;
    panel.show();
    int calls = 0;
    QString seen;
    {
        // The edit takes its start text from the panel's UserTextFormat and UserValue: "Gamma =
        // %.2f" with 2.2 gives "2.20". That text is fully selected and the edit covers the whole
        // panel.
        auto* edit = new TNumberEdit(&panel);
        edit->Callback = [&](TNumberEdit* e) {
            ++calls;
            seen = e->text();
        };
        EXPECT_EQ(edit->text(), "2.20");
        EXPECT_EQ(edit->selectedText(), "2.20");
        EXPECT_EQ(edit->geometry(), panel.rect());
        QPointer<TNumberEdit> alive(edit);
        // Enter reports the typed text once through Callback. The edit passes itself to Callback,
        // so the lambda reads the text from it.
        TypeAndPress(edit, "3", Qt::Key_Return);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, "3");
        // a second Enter or the focus loss after it report nothing more
        TypeAndPress(edit, "4", Qt::Key_Enter);
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(edit, &out);
        EXPECT_EQ(calls, 1);
        // the edit frees itself later, never inside its own handler
        EXPECT_TRUE(alive);
        // Running the deferred deletes is what destroys the edit, so the QPointer only becomes
        // null after this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(alive);
    }
    // Escape after typing (how 0) and a focus loss with no Enter (how 1) must both delete the edit
    // without calling Callback. That keeps the total at the single call from the first block.
    for (int how : {0, 1}) {
        auto* edit = new TNumberEdit(&panel);
        edit->Callback = [&](TNumberEdit*) { ++calls; };
        QPointer<TNumberEdit> alive(edit);
        if (how == 0) {
            TypeAndPress(edit, "5", Qt::Key_Escape);
        } else {
            QFocusEvent out(QEvent::FocusOut);
            QApplication::sendEvent(edit, &out);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(alive);
    }
    EXPECT_EQ(calls, 1);
}

TEST_F(PanelTest, SplitFillPaintsTheValueBar)
{
    TXKTPanel panel;
    panel.resize(200, 20);
    TBackgroundFill& fill = panel.Background().GradientFill();
    fill.SetStyle(gsSplitSolid);
    fill.SetReverse(true);
    fill.SetBeginColor(clWhite);
    fill.SetEndColor(clSkyBlue);
    // With shift 0 on a 200-pixel-wide panel, the split falls at x = 100. Because of the reverse,
    // pixels 10 and 98 take the end colour and pixels 102 and 190 the begin colour.
    fill.SetShift(0);
    QImage img = panel.PaintBackgroundImage();
    EXPECT_EQ(img.pixelColor(10, 10), ToQColor(clSkyBlue));
    EXPECT_EQ(img.pixelColor(98, 10), ToQColor(clSkyBlue));
    EXPECT_EQ(img.pixelColor(102, 10), ToQColor(clWhite));
    EXPECT_EQ(img.pixelColor(190, 10), ToQColor(clWhite));
    // A shift of -100 moves the split 100 pixels left, to the panel's left edge, so even pixel 1
    // shows the begin colour.
    fill.SetShift(-100);
    img = panel.PaintBackgroundImage();
    EXPECT_EQ(img.pixelColor(1, 10), ToQColor(clWhite));
    // setting a colour without a style fills with the panel's brush colour
    TXKTPanel plain;
    plain.resize(40, 20);
    QPalette pal = plain.palette();
    pal.setColor(plain.backgroundRole(), QColor(10, 20, 30));
    plain.setPalette(pal);
    plain.Background().GradientFill().SetBeginColor(RGBToColor(255, 0, 0));
    // A colour set with no style still builds a 2x2 pattern. The paint uses the palette's
    // background colour, not the red that was set.
    EXPECT_EQ(plain.Background().GradientFill().Pattern().size(), QSize(2, 2));
    EXPECT_EQ(plain.PaintBackgroundImage().pixelColor(20, 10), QColor(10, 20, 30));
}

TEST_F(PanelTest, PictureFillAndSetters)
{
    TXKTPanel panel;
    panel.resize(100, 50);
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    TBackgroundPicture& pic = panel.Background().PictureFill();
    pic.SetPicture(red);
    pic.SetStyle(bgFixed);
    pic.SetOffsetX(5);
    // A fixed 10x10 picture at offset (5,5) covers pixels 5 to 14. So (6,6) is red, and (20,20)
    // shows the black palette background.
    pic.SetOffsetY(5);
    QPalette pal = panel.palette();
    pal.setColor(panel.backgroundRole(), Qt::black);
    panel.setPalette(pal);
    QImage img = panel.PaintBackgroundImage();
    EXPECT_EQ(img.pixelColor(6, 6), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(20, 20), QColor(Qt::black));
    // offsets beyond the rect draw nothing
    pic.SetOffsetX(200);
    EXPECT_EQ(panel.PaintBackgroundImage().pixelColor(6, 6), QColor(Qt::black));
    pic.SetStyle(bgTiled);
    pic.SetOffsetX(-3);
    img = panel.PaintBackgroundImage();
    // Tiling repeats the picture over the whole 100x50 rect from offset -3, so the far corner
    // (99,49) is red too.
    EXPECT_EQ(img.pixelColor(99, 49), QColor(Qt::red));
    // assignment copies through the setters
    TXKTPanel other;
    other.Background().Assign(panel.Background());
    EXPECT_EQ(other.Background().PictureFill().Style(), bgTiled);
    EXPECT_EQ(other.Background().PictureFill().OffsetX(), -3);
    // spacing reports changes once per real change
    int changes = 0;
    panel.TextSpacing().OnChange = [&](TControlTextSpacing&) { ++changes; };
    panel.TextSpacing().SetLeft(4);
    panel.TextSpacing().SetLeft(4);
    // An equal spacing with no owner, assigned in, must not raise OnChange a second time.
    TControlTextSpacing same(nullptr);
    same.SetLeft(4);
    panel.TextSpacing().Assign(same);
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace cx
