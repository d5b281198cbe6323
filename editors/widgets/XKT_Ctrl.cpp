/*
 * Implements the panel control and its number edit. TBackgroundFill keeps a gradient ramp and a
 * pixel pattern built from its colours, reverse flag, rotation, shift and style.
 * TBackgroundPicture draws a picture stretched, or at the origins PictureOrigins gives. Both parts
 * report changes to TBackground, which repaints the owning widget. The panel's paint draws the
 * fill, the picture, a veil when disabled, the frame, the bevels, a focus ring and finally the
 * caption inside the text spacing. The free helpers work out the edit's opening text and the typed
 * number, and TNumberEdit hands Enter's text to its callback and posts its own deletion.
 */
#include "editors/widgets/XKT_Ctrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>

#include <algorithm>

#include "editors/core/SliderLogic.h"
#include "text/FormatText.h"

namespace cx {

QColor ToQColor(TColorRef c)
{
    // Alpha is dropped both ways, so the resulting colour is always opaque.
    return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

TColorRef FromQColor(const QColor& c)
{
    return RGBToColor(c.red(), c.green(), c.blue());
}

// ---------------------------------------------------------------- fill

TBackgroundFill::TBackgroundFill(TBackground* owner)
    : owner_(owner), endColor_(FromQColor(QApplication::palette().color(QPalette::Highlight)))
{
}

void TBackgroundFill::SetBeginColor(TColorRef c)
{
    // Each setter returns early on an unchanged value, so repeated sets cause no rebuild and no
    // repaint.
    if (c == beginColor_) return;
    beginColor_ = c;
    BuildRamp();
}

void TBackgroundFill::SetEndColor(TColorRef c)
{
    if (c == endColor_) return;
    endColor_ = c;
    BuildRamp();
}

void TBackgroundFill::SetReverse(bool r)
{
    if (r == reverse_) return;
    reverse_ = r;
    BuildRamp();
}

void TBackgroundFill::SetRotation(int r)
{
    // Clamping comes before the comparison, so 250 becomes 100; if 100 is already stored, nothing
    // is rebuilt.
    r = std::clamp(r, -100, 100);
    if (r == rotation_) return;
    rotation_ = r;
    BuildRamp();
}

void TBackgroundFill::SetShift(int s)
{
    s = std::clamp(s, -100, 100);
    if (s == shift_) return;
    shift_ = s;
    BuildRamp();
}

void TBackgroundFill::SetStyle(TGradientStyle s)
{
    // A style outside gsNone..gsSplitSolid is ignored, and the old style is kept.
    if (s == style_ || s < gsNone || s > gsSplitSolid) return;
    style_ = s;
    BuildRamp();
}

void TBackgroundFill::Assign(const TBackgroundFill& source)
{
    // Going through the setters means each property that differs rebuilds the ramp and repaints on
    // its own, so up to six rebuilds can happen.
    SetStyle(source.style_);
    SetBeginColor(source.beginColor_);
    SetEndColor(source.endColor_);
    SetReverse(source.reverse_);
    SetRotation(source.rotation_);
    SetShift(source.shift_);
}

void TBackgroundFill::BuildRamp()
{
    ramp_ = BuildGradientRamp(beginColor_, endColor_, reverse_, rotation_, shift_, style_);
    // With reverse set, the pattern runs from the end colour to the begin colour; the ramp gets
    // the reverse flag itself.
    const TColorRef start = reverse_ ? endColor_ : beginColor_;
    const TColorRef end = reverse_ ? beginColor_ : endColor_;
    TPatternSize size;
    std::vector<TColorRef> px = BuildGradientPattern(style_, ramp_, start, end, size);
    QImage img(size.width, size.height, QImage::Format_RGB32);
    for (int y = 0; y < size.height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < size.width; ++x) {
            // The pattern is row-major with width*height entries; for example row 2, column 5 of a
            // 100-wide pattern reads index 205. The size_t math keeps large products from
            // overflowing int.
            const TColorRef c = px[size_t(y) * size_t(size.width) + size_t(x)];
            row[x] = qRgb(ColorRed(c), ColorGreen(c), ColorBlue(c));
        }
    }
    pattern_ = std::move(img);
    // outOfDate_ starts true, so the first DrawFill builds the pattern even when no setter has
    // run.
    outOfDate_ = false;
    if (owner_) owner_->Changed();
}

void TBackgroundFill::DrawFill(QPainter& painter, const QColor& brush, const QRect& rect)
{
    // gsNone has no pattern to draw, so the panel takes the plain brush colour.
    if (style_ == gsNone) {
        painter.fillRect(rect, brush);
        return;
    }
    if (outOfDate_) BuildRamp();
    // The split of a slider stays a crisp edge; the other styles blend.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, style_ != gsSplitSolid);
    // The small pattern image is stretched over the whole rect.
    painter.drawImage(rect, pattern_);
}

// ---------------------------------------------------------------- picture

void TBackgroundPicture::SetPicture(const QImage& picture)
{
    picture_ = picture;
    if (owner_) owner_->Changed();
}

void TBackgroundPicture::SetStyle(TBgndStyle s)
{
    if (s == style_) return;
    style_ = s;
    if (owner_) owner_->Changed();
}

void TBackgroundPicture::SetOffsetX(int x)
{
    if (x == offsetX_) return;
    offsetX_ = x;
    if (owner_) owner_->Changed();
}

void TBackgroundPicture::SetOffsetY(int y)
{
    if (y == offsetY_) return;
    offsetY_ = y;
    if (owner_) owner_->Changed();
}

void TBackgroundPicture::Assign(const TBackgroundPicture& source)
{
    SetPicture(source.picture_);
    SetStyle(source.style_);
    SetOffsetX(source.offsetX_);
    SetOffsetY(source.offsetY_);
}

void TBackgroundPicture::Paint(QPainter& painter, const QRect& rect) const
{
    // Guards against a null or zero-size picture, which would have nothing to draw or tile.
    if (style_ == bgNone || picture_.isNull() || picture_.width() <= 0 || picture_.height() <= 0) return;
    if (style_ == bgStretched) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(rect, picture_);
        return;
    }
    // Right and bottom are exclusive here: a rect at (10,20) of size 30x40 gives 10,20,40,60,
    // whereas QRect::right() would be 39.
    const TPictureRect r{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    painter.save();
    // The clip keeps tiles whose origins start before the rect or run past it from spilling
    // outside.
    painter.setClipRect(rect);
    for (const TPoint2& p :
         PictureOrigins(r, picture_.width(), picture_.height(), style_, offsetX_, offsetY_))
        painter.drawImage(QPoint(p.x, p.y), picture_);
    painter.restore();
}

// ---------------------------------------------------------------- background

void TBackground::Assign(const TBackground& source)
{
    gradientFill_.Assign(source.gradientFill_);
    pictureFill_.Assign(source.pictureFill_);
    // The parts' Assign calls only notify on differences; this final Changed repaints the owner in
    // every case.
    Changed();
}

void TBackground::Changed()
{
    if (owner_) owner_->update();
}

// ---------------------------------------------------------------- text spacing

void TControlTextSpacing::Set(int& field, int v)
{
    // A negative margin is stored as 0.
    v = std::max(v, 0);
    if (field == v) return;
    field = v;
    Changed();
}

void TControlTextSpacing::Assign(const TControlTextSpacing& source)
{
    // All four margins are compared and copied together, so one assignment sends at most one
    // change notification.
    if (left_ == source.left_ && top_ == source.top_ && right_ == source.right_ && bottom_ == source.bottom_)
        return;
    left_ = source.left_;
    top_ = source.top_;
    right_ = source.right_;
    bottom_ = source.bottom_;
    Changed();
}

void TControlTextSpacing::Changed()
{
    if (owner_) owner_->update();
    // OnChange runs after the repaint request, so a listener sees the margins already stored.
    if (OnChange) OnChange(*this);
}

// ---------------------------------------------------------------- panel

TCustomXKTPanel::TCustomXKTPanel(QWidget* parent) : QFrame(parent), background_(this), textSpacing_(this)
{
    // paintEvent promises to cover every pixel with the fill, so Qt does not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Both values are 0 from their initialisers, so LastUserValue starts equal to UserValue.
    LastUserValue = UserValue;
}

TCustomXKTPanel::~TCustomXKTPanel() = default;

void TCustomXKTPanel::SetCaption(const QString& caption)
{
    if (caption == caption_) return;
    caption_ = caption;
    update();
}

void TCustomXKTPanel::SetLayout(TTextLayout layout)
{
    if (layout == layout_) return;
    layout_ = layout;
    update();
}

void TCustomXKTPanel::SetAlignment(Qt::Alignment a)
{
    if (a == alignment_) return;
    alignment_ = a;
    update();
}

void TCustomXKTPanel::SetTextOpaque(bool on)
{
    if (on == textOpaque_) return;
    textOpaque_ = on;
    update();
}

void TCustomXKTPanel::SetFontColor(const QColor& c)
{
    if (c == fontColor_) return;
    fontColor_ = c;
    update();
}

void TCustomXKTPanel::SetBevelOuter(TBevelCut b)
{
    bevelOuter_ = b;
    update();
}

void TCustomXKTPanel::SetBevelInner(TBevelCut b)
{
    bevelInner_ = b;
    update();
}

void TCustomXKTPanel::SetBevelWidth(int w)
{
    bevelWidth_ = std::max(1, w);
    update();
}

void TCustomXKTPanel::SetBorderWidth(int w)
{
    borderWidth_ = std::max(0, w);
    update();
}

QImage TCustomXKTPanel::PaintBackgroundImage()
{
    // At least 1x1, so a panel with zero size still gives a valid image.
    QImage img(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    QPainter p(&img);
    const QRect r(0, 0, img.width(), img.height());
    background_.GradientFill().DrawFill(p, palette().color(backgroundRole()), r);
    background_.PictureFill().Paint(p, r);
    return img;
}

namespace {

void Draw3DFrame(QPainter& p, QRect& r, TBevelCut cut, int width, const QPalette& pal)
{
    // Each pass draws one ring and shrinks r by one pixel on every side, so the caller's r ends up
    // inside the bevel; a width of 2 shrinks it by 2.
    const QColor light = pal.color(QPalette::Light), dark = pal.color(QPalette::Dark);
    const QColor topLeft = cut == bvRaised ? light : dark;
    const QColor bottomRight = cut == bvRaised ? dark : light;
    for (int i = 0; i < width; ++i) {
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
}

} // namespace

void TCustomXKTPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // the client area lies inside a border line, when the panel has one
    QRect r = contentsRect();
    // Fill and picture are drawn before the frame and bevels, which are painted over them.
    background_.GradientFill().DrawFill(p, palette().color(backgroundRole()), r);
    background_.PictureFill().Paint(p, r);
    // a disabled panel's background recedes into the window
    if (!isEnabled()) {
        QColor veil = palette().color(QPalette::Window);
        veil.setAlpha(150);
        p.fillRect(r, veil);
    }
    if (frameShape() != QFrame::NoFrame) drawFrame(&p);

    // Outer bevel, border and inner bevel each shrink r in turn. For example, 100 px wide, bevel
    // width 1, both bevels on and a border of 2 leave 100-2-4-2 = 92 px for the caption.
    if (bevelOuter_ != bvNone) Draw3DFrame(p, r, bevelOuter_, bevelWidth_, palette());
    r.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
    if (bevelInner_ != bvNone) Draw3DFrame(p, r, bevelInner_, bevelWidth_, palette());
    // a panel that takes the keyboard shows when it has it
    if (hasFocus()) {
        p.save();
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        // The ring is drawn from contentsRect rather than r, so it stays at the outer edge
        // whatever the bevels, and it is drawn over them.
        p.drawRect(QRectF(contentsRect()).adjusted(1, 1, -1, -1));
        p.restore();
    }
    r.adjust(textSpacing_.Left(), textSpacing_.Top(), -textSpacing_.Right(), -textSpacing_.Bottom());
    // With no caption, the panel is complete once the backgrounds, frame and bevels are painted.
    if (caption_.isEmpty()) return;

    Qt::Alignment h = alignment_ & Qt::AlignHorizontal_Mask;
    // In right-to-left layouts, left and right swap; centred text is left as it is.
    if (layoutDirection() == Qt::RightToLeft) {
        if (h & Qt::AlignLeft)
            h = Qt::AlignRight;
        else if (h & Qt::AlignRight)
            h = Qt::AlignLeft;
    }
    const Qt::Alignment v = layout_ == tlTop      ? Qt::AlignTop
                            : layout_ == tlBottom ? Qt::AlignBottom
                                                  : Qt::AlignVCenter;
    // Word wrap lets a long caption break across lines inside r.
    const int flags = int(h | v) | Qt::TextWordWrap;
    if (textOpaque_) {
        // Only the text's bounding box gets the window colour, not the whole panel.
        const QRect bound = p.boundingRect(r, flags, caption_);
        p.fillRect(bound, palette().color(QPalette::Window));
    }
    p.setFont(font());
    if (isEnabled()) {
        p.setPen(fontColor_.isValid() ? fontColor_ : palette().color(QPalette::WindowText));
        p.drawText(r, flags, caption_);
    } else {
        // engraved: a faint highlight one pixel down and right, the text over it
        p.setPen(QColor(255, 255, 255, 70));
        p.drawText(r.translated(1, 1), flags, caption_);
        p.setPen(QColor(60, 62, 66));
        p.drawText(r, flags, caption_);
    }
}

// ---------------------------------------------------------------- number edit

namespace {

std::string Trim(const std::string& s)
{
    // Only spaces and tabs are trimmed; an all-blank string gives an empty result.
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::string WithoutDegrees(std::string f)
{
    // The degree sign's UTF-8 bytes; every occurrence is removed.
    const std::string degree = "\xC2\xB0";
    for (size_t p; (p = f.find(degree)) != std::string::npos;)
        f.erase(p, degree.size());
    return f;
}

// The format from its first "%" up to the first blank after it.
std::string NumberPart(const std::string& format)
{
    // For example, "w = %.3fx units" gives "%.3fx".
    const size_t pc = format.find('%');
    if (pc == std::string::npos) return std::string();
    std::string part = format.substr(pc);
    const size_t blank = part.find(' ');
    if (blank != std::string::npos) part.resize(blank);
    return part;
}

} // namespace

TNumberEditStart NumberEditText(const std::string& format, float value, const std::string& caption)
{
    const std::string f = WithoutDegrees(format);
    // Without a "%" the edit opens empty, and select stays false.
    if (f.find('%') == std::string::npos) return {};
    const std::string number = NumberPart(f);
    if (auto text = FormatValue(number, ShownValue(number, value))) return {*text, true};
    const size_t eq = caption.find('=');
    // For a caption such as "Turbidity = 3.5", the fallback is "3.5". The text is selected even
    // when the caption has no "=" and the text is empty.
    return {eq == std::string::npos ? std::string() : Trim(caption.substr(eq + 1)), true};
}

std::string StripFormatSuffix(const std::string& text, const std::string& format)
{
    std::string part = NumberPart(WithoutDegrees(format));
    // what follows the conversion letter is written literally after the number
    size_t i = 1;
    // Skips the flag, width and precision characters after "%", stopping at the conversion letter.
    // "%.3fx" stops at "f" and leaves the suffix "x"; "%.0f%%" leaves "%%", which becomes "%".
    while (i < part.size() && std::string_view("0123456789.-:*").find(part[i]) != std::string_view::npos)
        ++i;
    // When there is no conversion letter, the text comes back as typed, untrimmed.
    if (i >= part.size()) return text;
    std::string suffix = part.substr(i + 1);
    // "%%" writes a single sign
    for (size_t p; (p = suffix.find("%%")) != std::string::npos;)
        suffix.erase(p, 1);
    const std::string t = Trim(text);
    // The text must be longer than the suffix, so a text that is only the suffix, such as "x", is
    // returned trimmed but otherwise unchanged.
    if (!suffix.empty() && t.size() > suffix.size() &&
        t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
        return Trim(t.substr(0, t.size() - suffix.size()));
    return t;
}

TNumberEdit::TNumberEdit(TCustomXKTPanel* panel) : QLineEdit(panel), panel_(panel)
{
    setAlignment(Qt::AlignCenter);
    // The edit covers the panel's whole rect, hiding the slider while typing.
    setGeometry(panel->rect());
    setFrame(false);
    const TNumberEditStart start =
        NumberEditText(panel->UserTextFormat, panel->UserValue, panel->Caption().toStdString());
    setText(QString::fromStdString(start.text));
    if (start.select) selectAll();
    show();
    setFocus(Qt::OtherFocusReason);
}

void TNumberEdit::CloseEdit()
{
    // hide() can move focus and trigger focusOutEvent, which calls CloseEdit again; the flag makes
    // the second call do nothing. deleteLater posts the deletion.
    if (closing_) return;
    closing_ = true;
    hide();
    deleteLater();
}

bool TakeEditKeysFromShortcuts(QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const int k = key->key();
    // The keypad modifier is masked off so that keypad Enter counts; with Ctrl, Alt or Shift held,
    // the window's shortcuts still get the key.
    if ((k == Qt::Key_Escape || k == Qt::Key_Return || k == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        return true;
    }
    return false;
}

bool TNumberEdit::event(QEvent* event)
{
    // An accepted override returns true without the base handling, and Qt then delivers the key as
    // an ordinary press to keyPressEvent.
    return TakeEditKeysFromShortcuts(event) || QLineEdit::event(event);
}

void TNumberEdit::keyPressEvent(QKeyEvent* event)
{
    QLineEdit::keyPressEvent(event);
    // Once closing has started, later keys are ignored.
    if (closing_) return;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // the edit closes first, so a callback that opens a dialog cannot
        // lead to a second report through the focus loss
        auto callback = Callback;
        // Deletion is only posted, so the edit passed to the callback is still alive during the
        // call.
        CloseEdit();
        if (callback) callback(this);
    } else if (event->key() == Qt::Key_Escape) {
        CloseEdit();
    }
}

void TNumberEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Focus loss closes the edit without calling the callback, so the typed text is dropped.
    CloseEdit();
}

} // namespace cx
