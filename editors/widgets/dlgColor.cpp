/*
 * Implements the modeless colour picker and its number boxes. The red, green and blue spin boxes
 * hold the colour. UpdateSliders derives the hue, saturation and brightness boxes from them and
 * redraws the six strips, their markers and the current swatch. Changes come from the spin boxes'
 * valueChanged signals or from dragging along a strip in eventFilter. The updating_ flag silences
 * the picker's own setValue calls, and ReportColor passes each new distinct colour to the handler
 * while its receiver lives. TColorSpin holds typed text back until a pause or Enter, and on Escape
 * it calls back into the picker through FocusTaken and TakeBack.
 */
#include "editors/widgets/dlgColor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "editors/core/ColorLogic.h"
#include "editors/widgets/PointerControl.h"
#include "editors/widgets/XKT_Ctrl.h"
#include "maths/XKTVectors.h"
#include "scene/Ports.h"

namespace cx {

namespace {

// A QPointer becomes null when the dialog is deleted, and frmColor and ColorDialogExists rely on
// that.
QPointer<TfrmColor> gColor;

// The hue picture built in UpdateSliders is also 360 pixels wide, so the strip shows it at one
// pixel per degree.
constexpr int kStripWidth = 360, kStripHeight = 23;
// The holder is one marker wider than the strip, so half a marker can overhang each end of the
// strip. It is also one marker height taller on each side of the strip.
constexpr int kMarkerWidth = 9, kMarkerHeight = 5;

// The stored marker glyph, or a drawn light triangle when the program has
// none or the window is too dark for the stored dark one.
QPixmap MarkerGlyph(bool pointsDown, bool darkWindow)
{
    // On a dark window the optional stays empty, so the drawn light triangle is always used there.
    std::optional<std::vector<uint8_t>> bytes;
    if (!darkWindow) bytes = ResourceStore().FindItem(pointsDown ? "DnArrow" : "UpArrow");
    if (bytes) {
        QPixmap pm;
        // Bytes that do not load as a PNG fall through to the drawn triangle. A stored glyph is
        // stretched to exactly 9 x 5 pixels.
        if (pm.loadFromData(bytes->data(), uint(bytes->size()), "PNG"))
            return pm.scaled(kMarkerWidth, kMarkerHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QPixmap pm(kMarkerWidth, kMarkerHeight);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 232, 236));
    QPolygonF tri;
    // The down triangle has its base on the top edge and its tip at (4.5, 5). The up triangle
    // mirrors it.
    if (pointsDown)
        tri << QPointF(0, 0) << QPointF(kMarkerWidth, 0) << QPointF(kMarkerWidth / 2.0, kMarkerHeight);
    else
        tri << QPointF(kMarkerWidth / 2.0, 0) << QPointF(kMarkerWidth, kMarkerHeight)
            << QPointF(0, kMarkerHeight);
    p.drawPolygon(tri);
    return pm;
}

} // namespace

// ---------------------------------------------------------------- number box

TColorSpin::TColorSpin(QWidget* parent) : TTypedSpinBox(parent)
{
    // a typed value is applied once typing pauses or on Enter, not per key:
    // every applied colour restarts the render
    setKeyboardTracking(false);
    // The timer is single-shot and restarted on each edit, so the text is applied 400 ms after the
    // last keystroke, not every 400 ms.
    typingPause_.setSingleShot(true);
    typingPause_.setInterval(TypingPauseMs);
    connect(&typingPause_, &QTimer::timeout, this, [this] { interpretText(); });
    // textEdited fires only for user edits, not for setText, so the picker's own updates never
    // start the timer.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { typingPause_.start(); });
}

bool TColorSpin::event(QEvent* event)
{
    return TakeEditKeysFromShortcuts(event) || TTypedSpinBox::event(event);
}

void TColorSpin::keyPressEvent(QKeyEvent* event)
{
    // Enter applies what was typed; it does not close the picker
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The timer is stopped first so it cannot interpret the text a second time after Enter
        // already did.
        typingPause_.stop();
        interpretText();
        // Selecting everything lets the next typed number replace the value.
        selectAll();
        event->accept();
        return;
    }
    // Escape takes back what was typed since the box took the focus, applied
    // once typing paused or not yet; the picker closes on an Escape with
    // nothing to take back
    if (event->key() == Qt::Key_Escape) {
        typingPause_.stop();
        // This is checked before the text is restored, because afterwards the text and the value
        // would always match.
        const bool pending = TypingPending();
        // Drops typing that was never applied by showing the box's current value again.
        if (pending) lineEdit()->setText(textFromValue(value()));
        // TakeBack runs even when there was pending text. For example: red was 10 at focus, 50 was
        // applied after a pause, and then 7 is typed. Escape first shows 50 again, and then
        // TakeBack returns the colour to red 10.
        const bool tookBack = TakeBack && TakeBack();
        if (pending || tookBack) {
            selectAll();
            event->accept();
            return;
        }
    }
    TTypedSpinBox::keyPressEvent(event);
}

void TColorSpin::focusInEvent(QFocusEvent* event)
{
    // Runs before the base handling, so focusColor_ records the colour as it was when the focus
    // arrived.
    if (FocusTaken) FocusTaken();
    TTypedSpinBox::focusInEvent(event);
}

bool TColorSpin::TypingPending() const
{
    // Any difference between the shown text and the formatted value means typing that has not been
    // interpreted yet.
    return lineEdit()->text() != textFromValue(value());
}

void TColorSpin::focusOutEvent(QFocusEvent* event)
{
    // Stops the timer so a pending pause cannot fire after the box has lost the focus.
    typingPause_.stop();
    TTypedSpinBox::focusOutEvent(event);
}

// ---------------------------------------------------------------- picker

TfrmColor& frmColor()
{
    // Created lazily with no parent. The constructor also stores the new dialog in gColor.
    if (!gColor) gColor = new TfrmColor(nullptr);
    return *gColor;
}

bool ColorDialogExists()
{
    // Returns false again once the picker is deleted, because gColor is a QPointer.
    return !gColor.isNull();
}

// A tool window that stays on top. It is not modal, so the frame that opened it stays usable while
// the colour changes.
TfrmColor::TfrmColor(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    // Only the first instance registers itself. Later instances leave gColor as it is.
    if (!gColor) gColor = this;
    setObjectName("frmColor");
    setWindowTitle("Candelorix - Color selection");
    setModal(false);

    // swatches and buttons
    CurrentColorShape = new QFrame(this);
    CurrentColorShape->setObjectName("Shape1");
    CurrentColorShape->setFixedSize(208, 128);
    CurrentColorShape->setFrameShape(QFrame::Box);
    CurrentColorShape->setAutoFillBackground(true);
    CurrentColorShape->setToolTip("Current color");
    OriginalColorShape = new QFrame(this);
    OriginalColorShape->setObjectName("Shape2");
    OriginalColorShape->setFixedSize(208, 48);
    OriginalColorShape->setFrameShape(QFrame::Box);
    OriginalColorShape->setAutoFillBackground(true);
    OriginalColorShape->setToolTip("Original color");
    OriginalColorButton = new QPushButton("Original Color", this);
    CloseButton = new QPushButton("Close", this);
    CloseButton->setDefault(true);
    connect(OriginalColorButton, &QPushButton::clicked, this, [this] { Button2Click(); });
    // Detaches the handler before hiding, so later edits are never reported to the frame that
    // opened the picker.
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        ClearOnColorChange();
        hide();
    });

    auto* top = new QHBoxLayout;
    top->addWidget(CurrentColorShape);
    top->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(OriginalColorShape);
    right->addStretch(1);
    right->addWidget(OriginalColorButton);
    right->addWidget(CloseButton);
    top->addLayout(right);

    // six strips with their spin edits and markers
    const struct
    {
        const char* label;
        const char* panel;
        const char* spin;
        int spinMax;
        // The value at the strip's right end. The hue strip spans 0 to 359 while its box accepts
        // up to 360.
        int stripMax;
    } rows[6] = {{"R", "pnlRed", "seRed", 255, 255},        {"G", "pnlGreen", "seGreen", 255, 255},
                 {"B", "pnlBlue", "seBlue", 255, 255},      {"H", "pnlHue", "seHue", 360, 359},
                 {"S", "pnlSaturation", "seSat", 100, 100}, {"V", "pnlBrightness", "seLum", 100, 100}};
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(0);
    // A window colour lightness below 128 counts as dark, which selects the drawn light markers.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QPixmap down = MarkerGlyph(true, dark), up = MarkerGlyph(false, dark);
    for (int i = 0; i < 6; ++i) {
        TStrip& s = strips_[i];
        auto* label = new QLabel(rows[i].label, this);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        // the strip sits between its two markers in a holder of its own
        auto* holder = new QWidget(this);
        // The holder is 360 + 9 = 369 pixels wide and 23 + 10 + 2 = 35 pixels high.
        holder->setFixedSize(kStripWidth + kMarkerWidth, kStripHeight + 2 * kMarkerHeight + 2);
        s.panel = new TXKTPanel(holder);
        s.panel->setObjectName(rows[i].panel);
        // The strip is offset 4 pixels right and 6 pixels down, so markers can centre on its ends
        // and sit above and below it.
        s.panel->setGeometry(kMarkerWidth / 2, kMarkerHeight + 1, kStripWidth, kStripHeight);
        s.panel->SetBevelOuter(bvNone);
        s.panel->setFrameShape(QFrame::Box);
        s.panel->setLineWidth(1);
        s.panel->setCursor(Qt::PointingHandCursor);
        // The dialog handles the strip's mouse input, and eventFilter finds the strip by its panel
        // pointer.
        s.panel->installEventFilter(this);
        s.maximum = rows[i].stripMax;
        // Row 3 is hue, which gets a stretched picture because a sweep through all hues is not a
        // two-colour gradient. The other rows get horizontal gradients whose end colours are set
        // in UpdateSliders.
        if (i == 3) {
            s.panel->Background().PictureFill().SetStyle(bgStretched);
        } else {
            s.panel->Background().GradientFill().SetStyle(gsLinearH);
        }
        s.above = new QLabel(holder);
        s.above->setPixmap(down);
        s.above->setFixedSize(kMarkerWidth, kMarkerHeight);
        s.below = new QLabel(holder);
        s.below->setPixmap(up);
        s.below->setFixedSize(kMarkerWidth, kMarkerHeight);
        auto* spin = new TColorSpin(this);
        s.spin = spin;
        s.spin->setObjectName(rows[i].spin);
        // All six boxes share focusColor_, so only the most recent focus sets the colour that
        // Escape goes back to.
        spin->FocusTaken = [this] { focusColor_ = CurrentColor(); };
        spin->TakeBack = [this] {
            // Returns false when nothing changed since the focus arrived, so the Escape is passed
            // on.
            if (CurrentColor() == focusColor_) return false;
            // The boxes are set silently, and then the single seRGBChange call redraws and reports
            // once.
            SetRGBSpins(focusColor_);
            seRGBChange();
            return true;
        };
        s.spin->setRange(0, rows[i].spinMax);
        s.spin->setMinimumWidth(64);
        grid->addWidget(label, i, 0);
        grid->addWidget(holder, i, 1);
        grid->addWidget(s.spin, i, 2);
        // Adds 35 + 8 = 43 pixels under the blue row to separate the RGB rows from the HSV rows.
        if (i == 2) grid->setRowMinimumHeight(i, holder->height() + 8);
    }
    seRed = strips_[0].spin;
    seGreen = strips_[1].spin;
    seBlue = strips_[2].spin;
    seHue = strips_[3].spin;
    seSat = strips_[4].spin;
    seLum = strips_[5].spin;
    pnlRed = strips_[0].panel;
    pnlGreen = strips_[1].panel;
    pnlBlue = strips_[2].panel;
    pnlHue = strips_[3].panel;
    pnlSaturation = strips_[4].panel;
    pnlBrightness = strips_[5].panel;
    // The RGB boxes drive seRGBChange and the HSV boxes drive seHSVChange. Both do nothing while
    // updating_ is set.
    for (int i = 0; i < 3; ++i)
        connect(strips_[i].spin, &QSpinBox::valueChanged, this, [this] { seRGBChange(); });
    for (int i = 3; i < 6; ++i)
        connect(strips_[i].spin, &QSpinBox::valueChanged, this, [this] { seHSVChange(); });

    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addSpacing(8);
    main->addLayout(grid);
    setLayout(main);

    // Silences the three setValue calls so that UpdateSliders draws everything once, with no
    // report.
    updating_ = true;
    originalColor_ = lastColor_ = clWhite;
    seRed->setValue(255);
    seGreen->setValue(255);
    seBlue->setValue(255);
    originalShapeColor_ = clWhite;
    SetSwatch(OriginalColorShape, clWhite);
    UpdateSliders(true);
    updating_ = false;
    CloseButton->setFocus();
}

TfrmColor::~TfrmColor()
{
    // Releases any pointer confinement from a drag that is still running.
    EndDrag();
    // Clears the global only when it refers to this instance.
    if (gColor == this) gColor = nullptr;
}

void TfrmColor::SetSwatch(QFrame* swatch, TColorRef c)
{
    QPalette pal = swatch->palette();
    // Relies on setAutoFillBackground, set in the constructor, to fill the frame with the Window
    // colour.
    pal.setColor(QPalette::Window, ToQColor(c));
    swatch->setPalette(pal);
}

TColorRef TfrmColor::CurrentColor() const
{
    // The RGB boxes hold the colour; the HSV boxes are only derived from them.
    return RGBToColor(seRed->value(), seGreen->value(), seBlue->value());
}

QLabel* TfrmColor::MarkerAbove(const TXKTPanel* strip) const
{
    const TStrip* s = StripOf(strip);
    return s ? s->above : nullptr;
}

QLabel* TfrmColor::MarkerBelow(const TXKTPanel* strip) const
{
    const TStrip* s = StripOf(strip);
    return s ? s->below : nullptr;
}

// Returns null for any object that is not a strip panel, and eventFilter uses that to pass such
// events on.
TfrmColor::TStrip* TfrmColor::StripOf(const QObject* panel)
{
    for (TStrip& s : strips_)
        if (s.panel == panel) return &s;
    return nullptr;
}

const TfrmColor::TStrip* TfrmColor::StripOf(const QObject* panel) const
{
    for (const TStrip& s : strips_)
        if (s.panel == panel) return &s;
    return nullptr;
}

void TfrmColor::SetOnColorChange(QObject* receiver, std::function<void(TColorRef)> handler)
{
    // receiver_ is a QPointer, so it becomes null when the receiver is destroyed, and ReportColor
    // then skips the handler.
    receiver_ = receiver;
    handler_ = std::move(handler);
}

void TfrmColor::ClearOnColorChange()
{
    receiver_ = nullptr;
    handler_ = nullptr;
}

void TfrmColor::ClearOnColorChangeOf(QObject* receiver)
{
    // Also clears when the receiver is null, which includes a receiver that has already been
    // destroyed.
    if (receiver_ == receiver || !receiver_) ClearOnColorChange();
}

void TfrmColor::ShowColor(TColorRef colour)
{
    // Shows and raises the picker only when it is hidden. A visible picker just takes the new
    // colour.
    if (!isVisible()) {
        show();
        raise();
    }
    updating_ = true;
    // Setting lastColor_ to the new colour means the seRGBChange below reports nothing. Setting
    // focusColor_ gives Escape a fresh starting point.
    originalColor_ = lastColor_ = focusColor_ = colour;
    SetRGBSpins(colour);
    originalShapeColor_ = colour;
    SetSwatch(OriginalColorShape, colour);
    updating_ = false;
    // Runs with updating_ cleared, so strips and markers redraw. The report is skipped because the
    // colour equals lastColor_.
    seRGBChange();
}

void TfrmColor::SetRGBSpins(TColorRef colour)
{
    // Restores the flag's earlier value instead of clearing it, so a caller that had already set
    // updating_ keeps it set.
    const bool wasUpdating = updating_;
    updating_ = true;
    seRed->setValue(ColorRed(colour));
    seGreen->setValue(ColorGreen(colour));
    seBlue->setValue(ColorBlue(colour));
    updating_ = wasUpdating;
}

void TfrmColor::seRGBChange()
{
    // Ignores the picker's own setValue calls. Without this, updating the HSV boxes would feed
    // back into the RGB path.
    if (updating_) return;
    UpdateSliders(true);
    ReportColor();
}

void TfrmColor::seHSVChange()
{
    if (updating_) return;
    UpdateSliders(false);
    ReportColor();
}

void TfrmColor::ReportColor()
{
    // Without a handler and a living receiver nothing is sent, and lastColor_ is left unchanged.
    if (!handler_ || !receiver_) return;
    const TColorRef c = CurrentColor();
    // A colour equal to the last reported or shown one is not sent again.
    if (c == lastColor_) return;
    lastColor_ = c;
    // the handler may close the picker or replace itself: call a copy
    auto handler = handler_;
    handler(c);
}

void TfrmColor::UpdateSliders(bool fromRGB)
{
    const bool wasUpdating = updating_;
    // When the change came from the HSV boxes, their colour is written silently into the RGB
    // boxes. Everything after this point then works from RGB, as in the RGB case.
    if (!fromRGB) {
        const TColorRef c = ColorOfHsv(seHue->value(), seSat->value(), seLum->value());
        updating_ = true;
        seRed->setValue(ColorRed(c));
        seGreen->setValue(ColorGreen(c));
        seBlue->setValue(ColorBlue(c));
        updating_ = wasUpdating;
    }
    const int r = seRed->value(), g = seGreen->value(), b = seBlue->value();
    auto gradient = [](TXKTPanel* p, TColorRef from, TColorRef to) {
        TBackgroundFill& f = p->Background().GradientFill();
        f.SetBeginColor(from);
        f.SetEndColor(to);
    };
    // Each RGB strip sweeps its own channel from 0 to 255 with the other two held. For example, at
    // (100, 150, 200) the red strip runs from (0, 150, 200) to (255, 150, 200).
    gradient(pnlRed, RGBToColor(0, g, b), RGBToColor(255, g, b));
    gradient(pnlGreen, RGBToColor(r, 0, b), RGBToColor(r, 255, b));
    gradient(pnlBlue, RGBToColor(r, g, 0), RGBToColor(r, g, 255));

    // The HSV boxes are rewritten from the RGB values even when the change started in them.
    const THsvSpins hsv = HsvOfColor(r, g, b);
    updating_ = true;
    seHue->setValue(hsv.hue);
    seSat->setValue(hsv.saturation);
    seLum->setValue(hsv.brightness);
    updating_ = wasUpdating;

    // The saturation strip starts at the grey of the largest channel. For (100, 150, 200) it
    // starts at grey 200.
    const int m = std::max({r, g, b});
    gradient(pnlSaturation, RGBToColor(m, m, m), SaturationStripEnd(r, g, b));

    // the hue strip: every hue at the current saturation and brightness
    TVec3 cur;
    // The current colour's second and third HSV components stay fixed while the loop sweeps hue
    // from 0 to 359.
    RGBToHSV(cur, TVec3{r / 255.0f, g / 255.0f, b / 255.0f, 0});
    QImage hue(360, 1, QImage::Format_RGB32);
    for (int i = 0; i < 360; ++i) {
        TVec3 rgb;
        HSVToRGB(rgb, TVec3{float(i), cur.y, cur.z, 0});
        // Rounds each channel from the 0 to 1 range to 0 to 255 and clamps results that fall
        // outside it.
        auto c = [](float v) { return std::clamp(int(std::nearbyint(v * 255)), 0, 255); };
        hue.setPixel(i, 0, qRgb(c(rgb.x), c(rgb.y), c(rgb.z)));
    }
    pnlHue->Background().PictureFill().SetPicture(hue);

    gradient(pnlBrightness, clBlack, BrightnessStripEnd(r, g, b));

    // Markers are placed only after every box holds its final value.
    for (const TStrip& s : strips_)
        PlaceMarkers(s);
    SetSwatch(CurrentColorShape, RGBToColor(r, g, b));
}

void TfrmColor::PlaceMarkers(const TStrip& s)
{
    // The strip and its markers share the holder, so both use the same coordinates.
    const QRect strip = s.panel->geometry();
    const int client = s.panel->contentsRect().width();
    const int left =
        StripMarkerLeft(strip.left(), strip.width(), client, s.maximum, s.spin->value(), s.above->width());
    // The markers sit just above the strip's top edge and just below its bottom edge, inside the
    // space the holder leaves for them.
    s.above->move(left, strip.top() - s.above->height());
    s.below->move(left, strip.top() + strip.height());
}

void TfrmColor::Button2Click()
{
    // one report for the whole colour, not one per channel
    updating_ = true;
    // Uses the colour in the Original swatch. The three silent setValue calls lead to a single
    // report through seRGBChange.
    seRed->setValue(ColorRed(originalShapeColor_));
    seGreen->setValue(ColorGreen(originalShapeColor_));
    seBlue->setValue(ColorBlue(originalShapeColor_));
    updating_ = false;
    seRGBChange();
}

bool TfrmColor::eventFilter(QObject* watched, QEvent* event)
{
    TStrip* s = StripOf(watched);
    if (!s) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Other buttons are consumed, so they neither start a drag nor reach the panel.
        if (e->button() != Qt::LeftButton) return true;
        dragging_ = true;
        // Keeps the pointer on the strip during the drag. EndDrag releases it on button release,
        // on hide or on destruction.
        PointerControl().Confine(s->panel);
        const QRect client = s->panel->contentsRect();
        // Puts the pointer at the current value's position so the drag starts at the marker. For
        // example, with a client width of 358, a maximum of 255 and a value of 128, x is
        // round(179.7) = 180.
        const int x = int(std::nearbyint(double(client.width()) / s->maximum * s->spin->value()));
        PointerControl().SetPosition(
            s->panel->mapToGlobal(QPoint(client.left() + x, s->panel->height() / 3 * 2)));
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Moves without the left button, or outside a drag, are consumed and ignored.
        if (!(e->buttons() & Qt::LeftButton) || !dragging_) return true;
        const QRect client = s->panel->contentsRect();
        const int x = int(std::floor(e->position().x())) - client.left();
        // setValue fires valueChanged, so a drag goes through the same redraw and report path as
        // typing.
        s->spin->setValue(StripValueAt(x, client.width(), s->maximum));
        return true;
    }
    case QEvent::MouseButtonRelease:
        // A release of any button ends the drag.
        EndDrag();
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmColor::EndDrag()
{
    // Returns early when no drag is running, so release, hide and the destructor can all call
    // this, and ReleaseConfine follows only a Confine.
    if (!dragging_) return;
    dragging_ = false;
    PointerControl().ReleaseConfine();
}

void TfrmColor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // centred on the owner the first time only; later showings keep the
    // place the user gave it
    if (!shownBefore_) {
        shownBefore_ = true;
        // Centres the picker on the owner's top-level window. A picker made without a parent, as
        // frmColor makes it, is not moved.
        if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr)
            move(owner->geometry().center() - rect().center());
    }
    // Markers are placed again on each show, since the strips' layout geometry is settled by then.
    for (const TStrip& s : strips_)
        PlaceMarkers(s);
}

void TfrmColor::hideEvent(QHideEvent* event)
{
    // Ending the drag here keeps a picker hidden in the middle of a drag from leaving the pointer
    // confined.
    EndDrag();
    QDialog::hideEvent(event);
}

} // namespace cx
