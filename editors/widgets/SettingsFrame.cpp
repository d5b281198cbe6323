/*
 * Implements the settings frame base: making and registering sliders, handling their mouse and key
 * events in one event filter, and running apply handlers under guards. Every user change (drag,
 * double click, typed value, key) goes through UserSetSliderValue. It shows the value, lets the
 * subclass link dependent sliders, then calls RunApply. A drag hides the pointer, parks it at the
 * screen centre and reads horizontal deltas; DragEnd puts the pointer back and shows it. The busy_
 * counter held by TBusyScope, together with disposePending_, defers deleting a frame that is
 * closed while one of its handlers still runs.
 */
#include "editors/widgets/SettingsFrame.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "control/MainWindowCore.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/PointerControl.h"
#include "editors/widgets/dlgColor.h"
#include "runstate/RunState.h"

namespace cx {

int32_t ShiftStateOf(Qt::KeyboardModifiers m)
{
    const bool shift = m & Qt::ShiftModifier, ctrl = m & Qt::ControlModifier;
    // Any other modifier, such as Alt, is ignored: Alt+Shift gives 1.
    return shift && ctrl ? 3 : shift ? 1 : ctrl ? 2 : 0;
}

QColor SliderTextColor()
{
    return QColor(24, 26, 30);
}

// ---------------------------------------------------------------- drag marker

TDragMarker::TDragMarker(QWidget* parent) : QWidget(parent)
{
    // The size matches the coordinates that paintEvent draws in.
    setFixedSize(18, 5);
    // Clicks on the marker reach the slider beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Stays hidden until DragStart places and shows it.
    hide();
}

void TDragMarker::paintEvent(QPaintEvent*)
{
    // a small left-right arrow
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 70, 40));
    // Left arrowhead: its tip is at x 0, its base at x 4, spanning the full 5-pixel height.
    p.drawPolygon(QPolygonF({QPointF(0, 2.5), QPointF(4, 0), QPointF(4, 5)}));
    // The mirrored right arrowhead, with its tip at x 18.
    p.drawPolygon(QPolygonF({QPointF(18, 2.5), QPointF(14, 0), QPointF(14, 5)}));
    // The shaft joins the two bases, 2 pixels tall and centred on the 2.5 midline.
    p.drawRect(QRectF(4, 1.5, 10, 2));
}

// ---------------------------------------------------------------- frame

TSettingsFrame::TSettingsFrame(TDocument& doc, QWidget* parent)
    : QWidget(parent), doc_(doc), builtForUnit_(doc.ModelUnit.load())
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(8, 6, 8, 8);
    layout_->setSpacing(6);
    // A child of the frame, so it is freed with the frame.
    spEW_ = new TDragMarker(this);
}

TSettingsFrame::~TSettingsFrame()
{
    // a frame closed in the middle of a drag gives the pointer back
    DragEnd();
    // The shared picker may still hold a callback that captures this frame (see ConnectSwatch), so
    // the callback is cleared before the frame goes away.
    if (ColorDialogExists()) frmColor().ClearOnColorChangeOf(this);
}

TModelUnit TSettingsFrame::BuiltForUnit() const
{
    // When the frame follows the unit, it always reports the document's current unit, so a
    // comparison against that unit never asks for a rebuild.
    return followsUnit_ ? doc_.ModelUnit.load() : builtForUnit_;
}

TSettingsFrame::TBusyScope::TBusyScope(TSettingsFrame& f) : frame(f)
{
    ++frame.busy_;
}

TSettingsFrame::TBusyScope::~TBusyScope()
{
    // deleteLater, not delete: the scope ends inside a member function of this frame that is still
    // on the stack, so the deletion waits for the event loop.
    if (--frame.busy_ == 0 && frame.disposePending_) frame.deleteLater();
}

void TSettingsFrame::Dispose()
{
    DragEnd();
    hide();
    if (busy_ > 0) {
        // The running handler's TBusyScope frees the frame once the last scope ends.
        disposePending_ = true;
        return;
    }
    // The caller must not touch the frame after this.
    delete this;
}

void TSettingsFrame::LoadFrameSettings()
{
    // Raises updating_ for the whole load, and lowers it again on any exit, including an
    // exception.
    TUpdatingScope updating(*this);
    DoLoadFrameSettings();
}

void TSettingsFrame::RunApply()
{
    if (Updating()) return;
    // A call made while an apply waits (the window handles events during a pause) only marks a
    // rerun. Several such calls collapse into one.
    if (applying_) {
        applyAgain_ = true;
        return;
    }
    // Keeps a Dispose that arrives during the apply from deleting the frame under the running
    // handler.
    TBusyScope busy(*this);
    applying_ = true;
    do {
        applyAgain_ = false;
        ApplyFrameSettings();
    } while (applyAgain_ && !disposePending_);
    applying_ = false;
}

TSliderValues TSettingsFrame::SliderValues(const TXKTPanel* s)
{
    TSliderValues v;
    v.min = s->MinUserValue;
    v.max = s->MaxUserValue;
    v.value = s->UserValue;
    v.last = s->LastUserValue;
    v.defaultValue = s->UserDefaultValue;
    v.format = s->UserTextFormat;
    v.precision = s->DragPrecision;
    return v;
}

bool TSettingsFrame::IsLengthSlider(const TXKTPanel* slider) const
{
    // An unregistered panel counts as not a length slider.
    auto it = sliders_.find(slider);
    return it != sliders_.end() && it->second.length;
}

std::vector<TXKTPanel*> TSettingsFrame::Sliders() const
{
    std::vector<TXKTPanel*> out;
    // The map is keyed by pointer, so the order follows addresses, not creation or layout order.
    for (const auto& [slider, registered] : sliders_)
        out.push_back(const_cast<TXKTPanel*>(slider));
    return out;
}

std::string TSettingsFrame::SliderKey(const TXKTPanel* slider) const
{
    auto it = sliders_.find(slider);
    return it != sliders_.end() ? it->second.key : std::string();
}

void TSettingsFrame::SetSliderValue(TXKTPanel* s, float v)
{
    // The value is clamped first, so the range also holds for values that come from the document.
    v = ClampSliderValue(v, s->MinUserValue, s->MaxUserValue);
    s->UserValue = v;
    // LastUserValue is set too, so the next drag starts from the shown value.
    s->LastUserValue = v;
    s->Background().GradientFill().SetShift(SliderSplitShift(v, s->MinUserValue, s->MaxUserValue));
    // The caption changes only when SliderCaption gives one, and it is formatted for the
    // document's current unit.
    if (auto caption = SliderCaption(s->UserTextFormat, v, doc_.ModelUnit.load()))
        s->SetCaption(QString::fromStdString(*caption));
}

void TSettingsFrame::SliderChangedByUser(TXKTPanel*) {}

float TSettingsFrame::SliderDefault(TXKTPanel* slider)
{
    return slider->UserDefaultValue;
}

TTypedField TSettingsFrame::SliderFieldOf(const TXKTPanel* slider) const
{
    auto it = sliders_.find(slider);
    // An unregistered panel is read as a plain Number.
    const TSettingType type = it != sliders_.end() ? it->second.type : TSettingType::Number;
    return SliderField(type, slider->MinUserValue, slider->MaxUserValue, IsLengthSlider(slider),
                       doc_.ModelUnit.load());
}

std::optional<float> TSettingsFrame::TypedValue(TXKTPanel* slider, const std::string& text, std::string& why)
{
    return ParseSliderText(StripFormatSuffix(text, slider->UserTextFormat), SliderFieldOf(slider), why);
}

float TSettingsFrame::DragStep(TXKTPanel* slider, int32_t d, int32_t shiftState)
{
    return SliderDragStep(d, slider->DragPrecision, shiftState);
}

TXKTPanel* TSettingsFrame::MakeSlider(const TSliderRange& range, QWidget* parent)
{
    auto* s = new TXKTPanel(parent ? parent : this);
    s->setObjectName(range.name);
    s->MinUserValue = range.min;
    s->MaxUserValue = range.max;
    s->UserDefaultValue = range.defaultValue;
    s->UserTextFormat = range.format;
    s->DragPrecision = range.precision;
    // Length rows get their format and drag precision adjusted to the document's unit when they
    // are made. BuiltForUnit keeps that unit so the frame can be made again for another one.
    if (range.length) AdjustLengthSlider(s->UserTextFormat, s->DragPrecision, doc_.ModelUnit.load());
    s->SetCaption(QString::fromUtf8(range.caption));
    TBackgroundFill& fill = s->Background().GradientFill();
    fill.SetStyle(gsSplitSolid);
    fill.SetReverse(true);
    // a soft white: the bars sit in a dark window
    fill.SetBeginColor(SliderEmptyColor);
    // Sky blue is the idle fill: DragStart switches it to money green and DragEnd sets it back.
    fill.SetEndColor(clSkyBlue);
    s->SetBevelOuter(bvNone);
    s->setFrameShape(QFrame::NoFrame);
    s->setMinimumHeight(24);
    s->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    s->setCursor(Qt::PointingHandCursor);
    // Registering installs the event filter; a panel made elsewhere takes the same path through
    // RegisterSlider.
    RegisterSlider(s, range.length, range.key, range.type);
    return s;
}

void TSettingsFrame::RegisterSlider(TXKTPanel* slider, bool length, std::string_view key, TSettingType type)
{
    // Registering a slider again overwrites its entry, so each slider has one entry holding the
    // latest data.
    sliders_[slider] = TRegisteredSlider{length, std::string(key), type};
    slider->SetFontColor(SliderTextColor());
    // Its mouse, key and hover events pass through eventFilter below.
    slider->installEventFilter(this);
    slider->setAttribute(Qt::WA_Hover, true);
    // Tab reaches the slider and its keys change it
    slider->setFocusPolicy(Qt::StrongFocus);
    // moves without a button reach the slider too, so a release that went
    // elsewhere ends the drag
    slider->setMouseTracking(true);
}

QGroupBox* TSettingsFrame::MakeGroup(const QString& title, QVBoxLayout*& layout)
{
    auto* box = new QGroupBox(title, this);
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(6);
    return box;
}

QWidget* TSettingsFrame::SideBySide(QWidget* parent, QWidget* left, QWidget* right)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    // Both stretch factors are 1, so the two controls split the row's width equally.
    h->addWidget(left, 1);
    h->addWidget(right, 1);
    return row;
}

void TSettingsFrame::ConnectSwatch(TColorSwatch* swatch, std::function<void(TColorRef)> changed)
{
    if (!changed) {
        changed = [this, swatch](TColorRef c) {
            // Picking the colour the swatch already has does not start an apply.
            if (c == swatch->Color()) return;
            swatch->SetColor(c);
            RunApply();
        };
    }
    // The picker is shared. Each click points its callback at this frame and this swatch, so the
    // last swatch clicked receives the colours.
    connect(swatch, &TColorSwatch::Clicked, this, [this, swatch, changed = std::move(changed)] {
        TfrmColor& picker = frmColor();
        picker.SetOnColorChange(this, changed);
        picker.ShowColor(swatch->Color());
    });
}

// ---------------------------------------------------------------- slider events

bool TSettingsFrame::eventFilter(QObject* watched, QEvent* event)
{
    auto* slider = qobject_cast<TXKTPanel*>(watched);
    // Objects that are not registered sliders of this frame get default handling.
    if (!slider || !sliders_.count(slider)) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && slider->isEnabled()) {
            slider->setFocus(Qt::MouseFocusReason);
            const QPoint global = e->globalPosition().toPoint();
            // The pointer jumped to the screen centre after the first press, so the toolkit may
            // not pair the presses itself; this check does.
            if (PressCompletesDoubleClick(slider, global, e->timestamp())) {
                clickSlider_ = nullptr;
                XKTPanel1DblClick(slider);
                return true;
            }
            clickSlider_ = slider;
            clickTime_ = e->timestamp();
            clickAt_ = global;
            clickTravel_ = 0;
            // Every single press starts a drag. When a second press makes a double click,
            // XKTPanel1DblClick ends that drag.
            DragStart(slider, global);
        }
        // Every press is consumed, right and disabled ones included, so the panel never handles
        // presses itself.
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Mouse tracking delivers moves without a button held; only moves over the dragged slider
        // matter.
        if (dragSlider_ == slider) {
            // a release that never arrived (a dialog took the mouse) ends the drag
            if (!(e->buttons() & Qt::LeftButton))
                DragEnd();
            else
                DragMove(slider, e->globalPosition().toPoint(), e->modifiers());
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            if (dragSlider_ == slider) {
                DragEnd();
                // The drag turned the caption maroon; the release sets it back.
                slider->SetFontColor(SliderTextColor());
            }
        } else if (e->button() == Qt::RightButton && slider->isEnabled()) {
            // A right button release opens the number edit, not a press.
            OpenNumberEdit(slider);
        }
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Handles the double clicks the toolkit does report, when the pointer did not jump between
        // the presses.
        if (e->button() == Qt::LeftButton && slider->isEnabled()) {
            clickSlider_ = nullptr;
            XKTPanel1DblClick(slider);
        }
        return true;
    }
    case QEvent::KeyPress: {
        auto* e = static_cast<QKeyEvent*>(event);
        // Keys not handled fall through to default handling.
        if (slider->isEnabled() && SliderKeyPress(slider, e->key(), e->modifiers(), e->text())) return true;
        break;
    }
    case QEvent::Enter:
        if (slider->isEnabled()) slider->SetFontColor(ToQColor(clMaroon));
        break;
    case QEvent::Leave:
        // The caption stays maroon while its slider is dragged, even with the pointer outside it.
        if (dragSlider_ != slider) slider->SetFontColor(SliderTextColor());
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TSettingsFrame::hideEvent(QHideEvent* event)
{
    // A frame hidden in the middle of a drag puts the pointer back and shows it again.
    DragEnd();
    QWidget::hideEvent(event);
}

void TSettingsFrame::DragStart(TXKTPanel* s, const QPoint& global)
{
    // Ends any drag still open, so there is only one drag at a time.
    DragEnd();
    IPointerControl& pointer = PointerControl();
    pointer.HideCursor();
    // The press position, where DragEnd puts the pointer back.
    DragSavedCursorPos = global;
    const QPoint centre = pointer.ScreenCentre(s);
    // Deltas are measured from the centre, where the pointer is parked so it can travel both ways
    // without reaching a screen edge.
    DragLastCursorPos = centre;
    s->Background().GradientFill().SetEndColor(clMoneyGreen);
    s->SetFontColor(ToQColor(clMaroon));
    // The drag's running value starts from the shown value.
    s->LastUserValue = s->UserValue;
    // the marker stays the frame's own child, placed over the slider's bottom
    const QPoint at(int(std::nearbyint(s->width() * 0.5 - spEW_->width() * 0.5)),
                    s->height() - spEW_->height() - 1);
    // The marker is a child of the frame, so slider coordinates are mapped into the frame's.
    spEW_->move(s->mapTo(this, at));
    spEW_->raise();
    spEW_->show();
    // Set before the jump, so a move event that reports the centre gives d = 0 and changes
    // nothing.
    dragSlider_ = s;
    DragLastTick = GetTickCount32();
    pointer.SetPosition(centre);
}

void TSettingsFrame::DragMove(TXKTPanel* s, const QPoint& global, Qt::KeyboardModifiers modifiers)
{
    const int32_t x = global.x();
    // Only horizontal travel counts: a last x of 960 and a new x of 975 give d = 15.
    const int32_t d = x - DragLastCursorPos.x();
    DragLastCursorPos.setX(x);
    const uint32_t now = GetTickCount32();
    // When DragRecentres agrees (from d and the time since the last tick), the pointer goes back
    // to the centre and later deltas are measured from there.
    if (DragRecentres(d, now, DragLastTick)) {
        DragLastTick = now;
        DragLastCursorPos = PointerControl().ScreenCentre(s);
        PointerControl().SetPosition(DragLastCursorPos);
    } else {
        DragLastTick = now;
    }
    if (d == 0) return;
    // Pixels travelled since the press, which PressCompletesDoubleClick uses to reject a second
    // press after dragging.
    clickTravel_ += std::abs(d);
    const TDragOutcome out = DragSlider(SliderValues(s), DragStep(s, d, ShiftStateOf(modifiers)));
    if (out.apply) {
        UserSetSliderValue(s, out.value);
    } else {
        // The slider and the settings stay as they are; only the drag's running value takes the
        // movement.
        s->LastUserValue = out.value;
    }
}

void TSettingsFrame::DragEnd()
{
    // Returns when there is nothing to end, so repeated calls from the destructor, Dispose and
    // hideEvent do nothing more. The marker alone is also hidden if the dragged slider was
    // destroyed.
    if (!dragSlider_ && !spEW_->isVisible()) return;
    spEW_->hide();
    if (dragSlider_) {
        IPointerControl& pointer = PointerControl();
        // The pointer is put back before the cursor shows, so it reappears where the press was.
        pointer.SetPosition(DragSavedCursorPos);
        pointer.ShowCursor();
        dragSlider_->Background().GradientFill().SetEndColor(clSkyBlue);
        dragSlider_ = nullptr;
    }
}

void TSettingsFrame::UserSetSliderValue(TXKTPanel* slider, float value)
{
    // A Dispose during the apply waits until this change has been shown, linked and applied.
    TBusyScope busy(*this);
    SetSliderValue(slider, value);
    SliderChangedByUser(slider);
    RunApply();
}

bool TSettingsFrame::PressCompletesDoubleClick(TXKTPanel* slider, const QPoint& global,
                                               quint64 timestamp) const
{
    // events made without a time (by code) never pair up
    if (clickSlider_ != slider || timestamp == 0 || clickTime_ == 0 || timestamp < clickTime_) return false;
    const QStyleHints* hints = QGuiApplication::styleHints();
    // The toolkit's distance is raised to at least 1 pixel.
    const int distance = std::max(hints->mouseDoubleClickDistance(), 1);
    // Worked example: with a 400 ms interval and a distance of 4, a press 250 ms later at an
    // offset of (2, 1) after 3 pixels of travel pairs up; travel of 10 pixels does not.
    return timestamp - clickTime_ <= quint64(std::max(hints->mouseDoubleClickInterval(), 0)) &&
           clickTravel_ <= distance && (global - clickAt_).manhattanLength() <= distance;
}

void TSettingsFrame::XKTPanel1DblClick(TXKTPanel* slider)
{
    // The first press of the pair started a drag, which ends here.
    DragEnd();
    // A counter rather than a flag, so WholeValueChange holds through nested changes.
    ++wholeValue_;
    UserSetSliderValue(slider, SliderDefault(slider));
    --wholeValue_;
}

float TSettingsFrame::SliderKeyStep(const TXKTPanel* slider)
{
    // Worked example: a drag precision of 0.01 with a FormatStep of 0.1 gives a step of 0.1.
    return std::max(slider->DragPrecision, FormatStep(slider->UserTextFormat));
}

bool TSettingsFrame::SliderKeyPress(TXKTPanel* slider, int key, Qt::KeyboardModifiers modifiers,
                                    const QString& text)
{
    const float step = SliderKeyStep(slider);
    float value = slider->UserValue;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        value -= step;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        value += step;
        break;
    case Qt::Key_PageDown:
        value -= 10 * step;
        break;
    case Qt::Key_PageUp:
        value += 10 * step;
        break;
    case Qt::Key_Home:
        value = slider->MinUserValue;
        break;
    case Qt::Key_End:
        value = slider->MaxUserValue;
        break;
    default: {
        // typing a number starts the number edit with what was typed
        const QString typed = text.trimmed();
        // A single character without Ctrl, Alt or Meta; anything else passes on.
        if (typed.size() != 1 || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        const QChar c = typed.at(0);
        const QString decimal = QLocale::system().decimalPoint();
        // Both '.' and ',' are accepted, as is the system locale's decimal point.
        if (!c.isDigit() && c != u'-' && c != u'.' && c != u',' && !decimal.contains(c)) return false;
        DragEnd();
        TNumberEdit* edit = OpenNumberEdit(slider);
        // The edit opens holding the typed character.
        edit->setText(typed);
        return true;
    }
    }
    DragEnd();
    value = ClampSliderValue(value, slider->MinUserValue, slider->MaxUserValue);
    // A value that does not change (Home at the minimum) starts no apply, but the key is still
    // consumed.
    if (value != slider->UserValue) UserSetSliderValue(slider, value);
    return true;
}

TNumberEdit* TSettingsFrame::OpenNumberEdit(TXKTPanel* slider)
{
    // The edit is made as a child of the slider; its callback runs EditCtrlCallback.
    auto* edit = new TNumberEdit(slider);
    edit->Callback = [this](TNumberEdit* e) { EditCtrlCallback(e); };
    return edit;
}

void TSettingsFrame::EditCtrlCallback(TNumberEdit* edit)
{
    TXKTPanel* slider = qobject_cast<TXKTPanel*>(edit->Panel());
    if (!slider) return;
    std::string why;
    const std::optional<float> v = TypedValue(slider, edit->text().toStdString(), why);
    // A rejected text leaves the slider as it was. The message names the text, why it was rejected
    // and the slider's caption.
    if (!v) {
        // said where the user looks: at the slider, and on the hint line
        const std::string text = "\"" + edit->text().trimmed().toStdString() + "\" is " + why + ": " +
                                 slider->Caption().toStdString() + " stays as it was.";
        MainForm().SetHintText(text);
        QToolTip::showText(slider->mapToGlobal(QPoint(0, slider->height())), QString::fromStdString(text),
                           slider);
        return;
    }
    // Marks this as a whole value change for the subclass during the apply.
    ++wholeValue_;
    UserSetSliderValue(slider, *v);
    --wholeValue_;
}

} // namespace cx
