#pragma once
// Our own control library: a panel whose background is a two-colour gradient
// (25 styles, one of them the two-part split that every settings slider uses
// to show its value) with an optional picture over it, whose caption is laid
// out vertically as well as horizontally, and which carries the value
// properties of a slider; and the small edit that opens over a slider to type
// a number. The panel does nothing with its value properties by itself: the
// slider behaviour lives in the settings frames (editors/widgets/SettingsFrame.h).

#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "editors/core/GradientFill.h"

namespace cx {

class TBackground;
class TCustomXKTPanel;

// The gradient part of a background. Every setter stores a changed value
// only, then rebuilds the ramp and the pattern and repaints the control.
class TBackgroundFill
{
  public:
    explicit TBackgroundFill(TBackground* owner);

    TColorRef BeginColor() const { return beginColor_; }
    TColorRef EndColor() const { return endColor_; }
    bool Reverse() const { return reverse_; }
    int Rotation() const { return rotation_; }
    int Shift() const { return shift_; }
    TGradientStyle Style() const { return style_; }
    void SetBeginColor(TColorRef c);
    void SetEndColor(TColorRef c);
    void SetReverse(bool r);
    void SetRotation(int r); // -100..100
    void SetShift(int s);    // -100..100
    void SetStyle(TGradientStyle s);
    // Copies style, colours, reverse, rotation and shift through the setters.
    void Assign(const TBackgroundFill& source);

    void BuildRamp();
    const TGradientRamp& Ramp() const { return ramp_; }
    // The pattern a paint stretches over the control (rows from the top).
    const QImage& Pattern() const { return pattern_; }
    // gsNone fills with the brush colour; the others stretch the pattern.
    void DrawFill(QPainter& painter, const QColor& brush, const QRect& rect);

  private:
    TBackground* owner_;
    TColorRef beginColor_ = clWhite;
    TColorRef endColor_;
    bool reverse_ = false;
    int rotation_ = 0;
    int shift_ = 0;
    TGradientStyle style_ = gsNone;
    TGradientRamp ramp_{};
    QImage pattern_;
    bool outOfDate_ = true;
};

// The picture part of a background.
class TBackgroundPicture
{
  public:
    explicit TBackgroundPicture(TBackground* owner) : owner_(owner) {}

    const QImage& Picture() const { return picture_; }
    TBgndStyle Style() const { return style_; }
    int OffsetX() const { return offsetX_; }
    int OffsetY() const { return offsetY_; }
    void SetPicture(const QImage& picture);
    void SetStyle(TBgndStyle s);
    void SetOffsetX(int x);
    void SetOffsetY(int y);
    void Assign(const TBackgroundPicture& source);
    // Nothing for bgNone or an empty picture; stretched, once at the offset,
    // or tiled over the rect.
    void Paint(QPainter& painter, const QRect& rect) const;

  private:
    TBackground* owner_;
    QImage picture_;
    TBgndStyle style_ = bgNone;
    int offsetX_ = 0, offsetY_ = 0;
};

class TBackground
{
  public:
    explicit TBackground(QWidget* owner) : owner_(owner), gradientFill_(this), pictureFill_(this) {}
    TBackgroundFill& GradientFill() { return gradientFill_; }
    TBackgroundPicture& PictureFill() { return pictureFill_; }
    const TBackgroundFill& GradientFill() const { return gradientFill_; }
    const TBackgroundPicture& PictureFill() const { return pictureFill_; }
    void Assign(const TBackground& source);
    // Repaints the owner control.
    void Changed();

  private:
    QWidget* owner_;
    TBackgroundFill gradientFill_;
    TBackgroundPicture pictureFill_;
};

// Caption margins, all four moving their edge inwards.
class TControlTextSpacing
{
  public:
    explicit TControlTextSpacing(QWidget* owner) : owner_(owner) {}
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Right() const { return right_; }
    int Bottom() const { return bottom_; }
    void SetLeft(int v) { Set(left_, v); }
    void SetTop(int v) { Set(top_, v); }
    void SetRight(int v) { Set(right_, v); }
    void SetBottom(int v) { Set(bottom_, v); }
    void Assign(const TControlTextSpacing& source);
    std::function<void(TControlTextSpacing&)> OnChange;
    void Changed();

  private:
    void Set(int& field, int v);
    QWidget* owner_;
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

enum TTextLayout { tlTop, tlCenter, tlBottom };
enum TBevelCut { bvNone, bvLowered, bvRaised };

class TCustomXKTPanel : public QFrame
{
    Q_OBJECT
  public:
    explicit TCustomXKTPanel(QWidget* parent = nullptr);
    ~TCustomXKTPanel() override;

    TBackground& Background() { return background_; }
    TControlTextSpacing& TextSpacing() { return textSpacing_; }

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout layout);
    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment a);
    bool TextOpaque() const { return textOpaque_; }
    void SetTextOpaque(bool on);
    // The caption's colour; an invalid colour is the palette's text colour.
    QColor FontColor() const { return fontColor_; }
    void SetFontColor(const QColor& c);
    TBevelCut BevelOuter() const { return bevelOuter_; }
    TBevelCut BevelInner() const { return bevelInner_; }
    int BevelWidth() const { return bevelWidth_; }
    int BorderWidth() const { return borderWidth_; }
    void SetBevelOuter(TBevelCut b);
    void SetBevelInner(TBevelCut b);
    void SetBevelWidth(int w);
    void SetBorderWidth(int w);

    // Slider values: plain properties without logic of their own.
    float MinUserValue = 0;
    float MaxUserValue = 0;
    float UserValue = 0;
    float LastUserValue = 0;
    float UserDefaultValue = 0;
    std::string UserTextFormat;
    float DragPrecision = 0;
    int Tag = 0;

    // The background of the client area into an image of that size (tests).
    QImage PaintBackgroundImage();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TBackground background_;
    TControlTextSpacing textSpacing_;
    QString caption_;
    TTextLayout layout_ = tlCenter;
    Qt::Alignment alignment_ = Qt::AlignHCenter;
    bool textOpaque_ = false;
    QColor fontColor_;
    TBevelCut bevelOuter_ = bvRaised;
    TBevelCut bevelInner_ = bvNone;
    int bevelWidth_ = 1;
    int borderWidth_ = 0;
};

class TXKTPanel : public TCustomXKTPanel
{
    Q_OBJECT
  public:
    using TCustomXKTPanel::TCustomXKTPanel;
};

// Text the number edit opens with for a slider's format, value and caption:
// the format without its degree signs, from its first "%" up to the first
// blank, applied to the value; when that fails, the caption after its first
// "=" (trimmed); a format without "%" opens empty. `select` tells whether the
// text starts selected.
struct TNumberEditStart
{
    std::string text;
    bool select = false;
};
TNumberEditStart NumberEditText(const std::string& format, float value, const std::string& caption);

// The typed number of a slider's edit: the text with what the slider's format
// writes after the number taken off ("w = %.3fx" shows "1.000x", "%.0f%%"
// shows "50%"), so that pressing Enter on the shown text keeps its value.
std::string StripFormatSuffix(const std::string& text, const std::string& format);

// For an edit's event handler: a shortcut check of plain Escape or Enter is
// accepted (true), so the key goes to the edit rather than to a shortcut of
// the window (the main window's Escape stops the render).
bool TakeEditKeysFromShortcuts(QEvent* event);

// The edit that opens over a slider to type a value. Enter hands it to the
// callback once and closes the edit, Escape and focus loss close it without.
// Closing is posted, so the edit is never freed inside its own handler.
class TNumberEdit : public QLineEdit
{
    Q_OBJECT
  public:
    explicit TNumberEdit(TCustomXKTPanel* panel);
    TCustomXKTPanel* Panel() const { return panel_; }
    std::function<void(TNumberEdit*)> Callback;
    // Closes the edit later (the private close message).
    void CloseEdit();

  protected:
    // Escape and Enter belong to the edit, not to the window's shortcuts.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    QPointer<TCustomXKTPanel> panel_;
    bool closing_ = false;
};

// Qt colour of a colour value, and back.
QColor ToQColor(TColorRef c);
TColorRef FromQColor(const QColor& c);

} // namespace cx
