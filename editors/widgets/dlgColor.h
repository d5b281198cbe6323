#pragma once
// The renderer's own colour picker: one modeless instance for the whole run.
// A frame hands it a change handler and the colour of its swatch; the user
// edits red, green and blue or hue, saturation and brightness in spin edits
// or by dragging along six strips, and every distinct new colour is reported
// at once (a typed number once typing pauses), so the frame applies it live. "Original Color" goes back to
// the colour the picker was opened with; "Close" detaches the handler and hides.

#include <QDialog>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>

#include <functional>

#include "editors/core/GradientFill.h"
#include "online/ui/TypedSpinBox.h"

class QFrame;
class QLabel;
class QPushButton;

namespace cx {

class TXKTPanel;

// A number box of the picker: typed keys are taken once typing pauses or on
// Enter (which stays in the picker), Escape takes back everything typed since
// the box took the focus (applied or not), and a typed value beyond the
// box's range is told at the box and not taken (TTypedSpinBox).
class TColorSpin : public TTypedSpinBox
{
    Q_OBJECT
  public:
    static constexpr int TypingPauseMs = 400;
    explicit TColorSpin(QWidget* parent = nullptr);
    // Typed text that is not the box's value yet.
    bool TypingPending() const;
    // The picker's side: the box took the focus; Escape asks to go back to
    // what was there then (true when something went back).
    std::function<void()> FocusTaken;
    std::function<bool()> TakeBack;

  protected:
    // Escape and Enter belong to the box (and the picker), not to the
    // shortcuts of the window that owns the picker.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    QTimer typingPause_;
};

class TfrmColor : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmColor(QWidget* owner = nullptr);
    ~TfrmColor() override;

    // Shows the picker on a colour (red + 256 x green + 65536 x blue); reports nothing.
    void ShowColor(TColorRef colour);

    // The change handler and the object it belongs to: it is never called
    // after that object is gone.
    void SetOnColorChange(QObject* receiver, std::function<void(TColorRef)> handler);
    void ClearOnColorChange();
    // Clears the handler when it belongs to `receiver` (a frame going away).
    void ClearOnColorChangeOf(QObject* receiver);
    bool HasOnColorChange() const { return bool(handler_) && receiver_; }

    TColorRef OriginalColor() const { return originalColor_; }
    TColorRef LastColor() const { return lastColor_; }
    // The colour of the red, green and blue spin edits.
    TColorRef CurrentColor() const;

    // Controls, for the window's own tests.
    QSpinBox* seRed = nullptr;
    QSpinBox* seGreen = nullptr;
    QSpinBox* seBlue = nullptr;
    QSpinBox* seHue = nullptr;
    QSpinBox* seSat = nullptr;
    QSpinBox* seLum = nullptr;
    TXKTPanel* pnlRed = nullptr;
    TXKTPanel* pnlGreen = nullptr;
    TXKTPanel* pnlBlue = nullptr;
    TXKTPanel* pnlHue = nullptr;
    TXKTPanel* pnlSaturation = nullptr;
    TXKTPanel* pnlBrightness = nullptr;
    QFrame* CurrentColorShape = nullptr;        // the current colour
    QFrame* OriginalColorShape = nullptr;       // the original colour
    QPushButton* CloseButton = nullptr;         // "Close"
    QPushButton* OriginalColorButton = nullptr; // "Original Color"
    // The two markers of a strip (above and below it).
    QLabel* MarkerAbove(const TXKTPanel* strip) const;
    QLabel* MarkerBelow(const TXKTPanel* strip) const;
    bool Dragging() const { return dragging_; }

    // Redraws strips and markers and brings the other model in step.
    void UpdateSliders(bool fromRGB);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct TStrip
    {
        TXKTPanel* panel = nullptr;
        QSpinBox* spin = nullptr;
        QLabel* above = nullptr;
        QLabel* below = nullptr;
        int maximum = 255;
    };
    TStrip* StripOf(const QObject* panel);
    const TStrip* StripOf(const QObject* panel) const;
    // The red, green and blue boxes show the colour, nothing reported.
    void SetRGBSpins(TColorRef colour);
    void seRGBChange();
    void seHSVChange();
    void ReportColor();
    void Button2Click();
    void PlaceMarkers(const TStrip& s);
    void EndDrag();
    static void SetSwatch(QFrame* swatch, TColorRef c);

    TStrip strips_[6];
    QPointer<QObject> receiver_;
    std::function<void(TColorRef)> handler_;
    TColorRef originalColor_ = clWhite;
    TColorRef lastColor_ = clWhite;
    TColorRef originalShapeColor_ = clWhite;
    // the colour when a number box took the focus: its Escape goes back to it
    TColorRef focusColor_ = clWhite;
    bool updating_ = false;
    bool dragging_ = false;
    bool shownBefore_ = false;
};

// The one picker of the run: made on first use (or by CreateEditorDialogs),
// owned by the main window when it made it.
TfrmColor& frmColor();
bool ColorDialogExists();

} // namespace cx
