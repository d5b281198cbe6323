/*
 * Builds the settings column beside the viewport. A registry maps each tag to a factory that makes
 * a settings frame for the document. TBCPanel draws one clickable, focusable header per tag.
 * TSettingsMenu stacks the headers and shows at most one frame, directly below its header. Every
 * click, whether from the mouse, Space or Enter, reaches XKTPanelMenuClick, which closes the open
 * frame and may open the clicked one through OpenFrame and MakeFrame. Each change ends in
 * PlaceItems, which rebuilds the whole layout. RefreshAllFrames and ModelUnitChanged keep the open
 * frame in step with the document's model unit.
 */
#include "editors/widgets/SettingsMenu.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <map>

#include "control/EditorModes.h"
#include "control/StoredSettings.h"
#include "control/Worker.h"
#include "editors/widgets/Animation.h"
#include "editors/widgets/CameraEdit.h"
#include "editors/widgets/EnvMapBgnd.h"
#include "editors/widgets/Fog.h"
#include "editors/widgets/Illumination.h"
#include "editors/widgets/MaterialEditor.h"
#include "editors/widgets/PostProcessing.h"
#include "editors/widgets/SettingsFrame.h"
#include "editors/widgets/StaticBgnd.h"
#include "editors/widgets/SunSky.h"
#include "runstate/RunState.h"

namespace cx {

namespace {

// A function-local static is built on first use, so registrations made from any unit's static
// initialisers find the table ready. It is keyed by tag and holds one factory per tag.
std::map<int, TFrameFactory>& Factories()
{
    static std::map<int, TFrameFactory> factories;
    return factories;
}

// The headers in their order on screen.
const struct
{
    // One of the TSettingsTag values; it picks both the header's glyph and the factory that opens
    // its frame.
    int tag;
    // Shown as the header's text and reused in its accessible name and description.
    const char* caption;
} kHeaders[] = {
    {stRendering, "Rendering"},
    {stPostProcessing, "Post Processing"},
    {stIllumination, "Illumination"},
    {stSunSky, "Sun & Sky"},
    {stEnvironment, "Environment"},
    {stCamera, "Camera"},
    {stEffects, "Special Effects"},
    {stAnimation, "Animation"},
    {stMaterialEditor, "Material Editor"},
    {stFog, "Fog"},
    {stStaticBackground, "Static Background"},
};

// Every header is this many pixels high, and the 24 px glyph placed 4 px from the top leaves 4 px
// below it (4 + 24 + 4 = 32).
constexpr int kHeaderHeight = 32;

// A 24 x 24 glyph for each header, drawn so the program carries no outside art.
void DrawHeaderIcon(QPainter& p, int tag, const QRectF& r)
{
    // The matching restore at the end keeps the translation, pen, brush and antialiasing set here
    // from reaching the caption that paintEvent draws next.
    p.save();
    // From here on every glyph coordinate is inside a 24 x 24 box whose origin is the top left of
    // r.
    p.translate(r.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(236, 238, 242), accent(232, 150, 60);
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    switch (tag) {
    case stRendering: // an aperture
        p.drawEllipse(QRectF(3, 3, 18, 18));
        // There are six blades, each the same short line rotated a further 60 degrees about the
        // centre (12, 12); the inner save and restore undo each rotation.
        for (int i = 0; i < 6; ++i) {
            p.save();
            p.translate(12, 12);
            p.rotate(60 * i);
            p.drawLine(QPointF(0, -9), QPointF(5, -2));
            p.restore();
        }
        break;
    case stPostProcessing: // three levels
        for (int i = 0; i < 3; ++i) {
            // There are three slider lines at y = 6, 12 and 18; the knob x is 8, 15 and 11 for i =
            // 0, 1 and 2.
            const double y = 6 + 6 * i, x = i == 1 ? 15 : i == 0 ? 8 : 11;
            p.drawLine(QPointF(3, y), QPointF(21, y));
            // The accent brush fills only the knob and is cleared again, so the next line is not
            // drawn filled.
            p.setBrush(accent);
            p.drawEllipse(QPointF(x, y), 2.5, 2.5);
            p.setBrush(Qt::NoBrush);
        }
        break;
    case stIllumination: // a bulb
        p.drawEllipse(QRectF(6, 2, 12, 12));
        p.drawLine(QPointF(9, 15), QPointF(9, 19));
        p.drawLine(QPointF(15, 15), QPointF(15, 19));
        p.drawLine(QPointF(9, 19), QPointF(15, 19));
        p.drawLine(QPointF(10, 22), QPointF(14, 22));
        break;
    case stSunSky:
        p.setBrush(accent);
        p.drawEllipse(QRectF(7, 7, 10, 10));
        // Eight rays, 45 degrees apart, run from radius 8 to 11 around the filled disc of radius
        // 5.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(12, 12);
            p.rotate(45 * i);
            p.drawLine(QPointF(0, -8), QPointF(0, -11));
            p.restore();
        }
        break;
    case stEnvironment: // a globe
        p.drawEllipse(QRectF(3, 3, 18, 18));
        // This is an ellipse of the same height but only 8 wide, centred at x = 12, and it forms
        // the meridian.
        p.drawEllipse(QRectF(8, 3, 8, 18));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    case stCamera:
        p.drawRoundedRect(QRectF(2, 7, 20, 13), 2, 2);
        p.drawRect(QRectF(8, 4, 8, 3));
        p.drawEllipse(QRectF(8, 9, 8, 8));
        break;
    case stEffects: // a lens with a focus point
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.setBrush(accent);
        p.drawEllipse(QRectF(10, 10, 4, 4));
        break;
    case stAnimation: // film
        p.drawRect(QRectF(3, 4, 18, 16));
        // The sprocket holes are four 2 x 2 squares at x = 5, 9, 13 and 17, along both the top and
        // the bottom edge.
        for (int i = 0; i < 4; ++i) {
            p.drawRect(QRectF(5 + 4 * i, 5.5, 2, 2));
            p.drawRect(QRectF(5 + 4 * i, 16.5, 2, 2));
        }
        break;
    case stMaterialEditor: // a shaded ball
    {
        // The bright centre (9, 9) is up and to the left of the ball's centre (12, 12), so the
        // ball looks lit from that side.
        QRadialGradient g(QPointF(9, 9), 12);
        g.setColorAt(0, QColor(250, 250, 250));
        g.setColorAt(1, QColor(90, 110, 150));
        p.setBrush(g);
        // With no pen, only the gradient fill is drawn, with no outline.
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(3, 3, 18, 18));
        break;
    }
    case stFog: // drifting lines
        // Odd rows start 3 px further right and end 2 px further right, so the lines at y = 6, 10,
        // 14 and 18 look staggered.
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(3 + (i % 2) * 3, 6 + 4 * i), QPointF(19 + (i % 2) * 2, 6 + 4 * i));
        break;
    case stStaticBackground: // a picture with a hill
        p.drawRect(QRectF(3, 4, 18, 16));
        {
            QPainterPath hill;
            hill.moveTo(4, 19);
            hill.lineTo(10, 11);
            hill.lineTo(14, 15);
            hill.lineTo(17, 12);
            hill.lineTo(20, 19);
            p.setBrush(accent);
            p.drawPath(hill);
        }
        break;
    // A tag with no case here gets a header with no glyph.
    default:
        break;
    }
    p.restore();
}

} // namespace

// A later call for the same tag overwrites the earlier factory. Storing an empty function makes
// SettingsFrameRegistered report the tag as absent.
void RegisterSettingsFrame(int tag, TFrameFactory factory)
{
    Factories()[tag] = std::move(factory);
}

TFrameFactory SettingsFrameFactory(int tag)
{
    // Returns a copy of the factory, or an empty function for an unknown tag, so callers must test
    // it before calling it.
    auto it = Factories().find(tag);
    return it == Factories().end() ? TFrameFactory() : it->second;
}

bool SettingsFrameRegistered(int tag)
{
    auto it = Factories().find(tag);
    // An entry that holds an empty function counts as not registered, so PlaceItems keeps its
    // header hidden.
    return it != Factories().end() && it->second;
}

void RegisterBuiltInFrames()
{
    // once: a unit that replaced an entry later keeps its own
    static bool done = false;
    if (done) return;
    done = true;
    // Each lambda makes its frame with the given parent; MakeFrame then sets the frame's Tag.
    RegisterSettingsFrame(stRendering, [](TDocument& doc, QWidget* p) { return new TfrmRendering(doc, p); });
    RegisterSettingsFrame(stPostProcessing,
                          [](TDocument& doc, QWidget* p) { return new TfrmPostProcessing(doc, p); });
    RegisterSettingsFrame(stIllumination,
                          [](TDocument& doc, QWidget* p) { return new TfrmIllumination(doc, p); });
    RegisterSettingsFrame(stCamera, [](TDocument& doc, QWidget* p) { return new TfrmCam(doc, p); });
    RegisterSettingsFrame(stEffects, [](TDocument& doc, QWidget* p) { return new TfrmEffects(doc, p); });
    RegisterSettingsFrame(stFog, [](TDocument& doc, QWidget* p) { return new TfrmFog(doc, p); });
    RegisterSettingsFrame(stStaticBackground,
                          [](TDocument& doc, QWidget* p) { return new TfrmStaticBgnd(doc, p); });
    RegisterSettingsFrame(stAnimation, [](TDocument& doc, QWidget* p) { return new TfrmAnimation(doc, p); });
    RegisterSettingsFrame(stMaterialEditor,
                          [](TDocument& doc, QWidget* p) { return new TfrmMaterialEditor(doc, p); });
    RegisterSettingsFrame(stSunSky, [](TDocument& doc, QWidget* p) { return new TfrmSunSky(doc, p); });
    RegisterSettingsFrame(stEnvironment, [](TDocument& doc, QWidget* p) { return new TfrmEnvMap(doc, p); });
}

// ---------------------------------------------------------------- header

TBCPanel::TBCPanel(int tag, const QString& caption, QWidget* parent)
    : QWidget(parent), tag_(tag), caption_(caption)
{
    // Keeps the height equal to kHeaderHeight, which the 24 px glyph rect at y = 4 depends on.
    setFixedHeight(kHeaderHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Gives each header a distinct object name; for example, tag 8 gives "Header8".
    setObjectName(QString("Header%1").arg(tag));
    // the keyboard reaches the headers too: Tab, then Space or Enter
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(caption);
    setAccessibleDescription("Opens or closes the " + caption + " settings");
}

void TBCPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A vertical gradient. The "open" property, which PlaceItems sets on the header whose frame is
    // showing, selects the lighter pair of colours.
    QLinearGradient g(0, 0, 0, height());
    const bool open = property("open").toBool();
    g.setColorAt(0, open ? QColor(86, 92, 104) : QColor(70, 74, 82));
    g.setColorAt(1, open ? QColor(58, 62, 70) : QColor(48, 51, 57));
    p.fillRect(rect(), g);
    // A dark bottom line and a light top line give each header a bevelled edge against its
    // neighbours.
    p.setPen(QColor(30, 31, 35));
    p.drawLine(0, height() - 1, width(), height() - 1);
    p.setPen(QColor(96, 100, 110));
    p.drawLine(0, 0, width(), 0);
    // The glyph spans x = 6 to 30 and the caption starts at x = 38, leaving an 8 px gap.
    DrawHeaderIcon(p, tag_, QRectF(6, 4, 24, 24));
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    // under the mouse the caption turns red
    p.setPen(hovered_ ? QColor(255, 0, 0) : QColor(236, 238, 242));
    // The text box runs from x = 38 to width() - 6 and is centred vertically.
    p.drawText(QRect(38, 0, width() - 44, height()), Qt::AlignVCenter | Qt::AlignLeft, caption_);
    if (hasFocus()) {
        // where the keyboard is: a frame inside the header
        p.setPen(QPen(QColor(120, 170, 255), 1.5));
        p.setBrush(Qt::NoBrush);
        // The rect is inset by 1.5 so that the whole 1.5 px pen lands inside the widget.
        p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }
}

void TBCPanel::keyPressEvent(QKeyEvent* event)
{
    const int k = event->key();
    // Keypad Enter carries KeypadModifier, so that bit is masked off. Any other modifier, such as
    // Shift or Ctrl, sends the key on to QWidget instead.
    if ((k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit Clicked(this);
        // Returning before the base class keeps the event accepted, so the key does not also reach
        // the parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

void TBCPanel::focusInEvent(QFocusEvent* event)
{
    // Repaints so that paintEvent adds or drops the focus frame.
    update();
    QWidget::focusInEvent(event);
}

void TBCPanel::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void TBCPanel::enterEvent(QEnterEvent* event)
{
    // hovered_ is read only by paintEvent, and update() makes the new caption colour show.
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void TBCPanel::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void TBCPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // Fires only if the release lands inside the header, so dragging off before letting go cancels
    // the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Clicked(this);
    QWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------- menu

TSettingsMenu::TSettingsMenu(TDocument& doc, QWidget* parent) : QScrollArea(parent), doc_(doc)
{
    setObjectName("ScrollBox5");
    // Fills the factory table before PlaceItems asks which headers have a frame.
    RegisterBuiltInFrames();
    // The column follows the viewport width and only scrolls vertically.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    column_ = new QWidget(this);
    layout_ = new QVBoxLayout(column_);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // Headers are made in kHeaders order, and headers_ keeps that order for PlaceItems.
    for (const auto& h : kHeaders) {
        auto* header = new TBCPanel(h.tag, h.caption, column_);
        // Mouse and keyboard clicks both end in XKTPanelMenuClick.
        connect(header, &TBCPanel::Clicked, this, [this](TBCPanel* c) { XKTPanelMenuClick(c); });
        headers_.push_back(header);
    }
    chkMoveActiveToTop = new QCheckBox("Move active to top of list", column_);
    chkMoveActiveToTop->setToolTip("Move active menu to the top of the list.");
    // The box is checked when nothing is stored, and each toggle is written back at once.
    chkMoveActiveToTop->setChecked(ReadStoredTruth("MoveActiveToTop", true));
    chkMoveActiveToTop->setContentsMargins(8, 8, 8, 8);
    connect(chkMoveActiveToTop, &QCheckBox::toggled, this,
            [](bool on) { WriteStored("MoveActiveToTop", on); });
    setWidget(column_);
    // The first layout already hides headers whose tag has no factory.
    PlaceItems();
}

TSettingsMenu::~TSettingsMenu()
{
    // open_ is a QPointer, so a frame destroyed elsewhere is skipped here.
    if (open_) open_->Dispose();
}

TBCPanel* TSettingsMenu::Header(int tag) const
{
    // A linear search over headers_; it returns nullptr for a tag that is not in kHeaders.
    for (TBCPanel* h : headers_)
        if (h->Tag() == tag) return h;
    return nullptr;
}

std::vector<TBCPanel*> TSettingsMenu::HeadersOnScreen() const
{
    std::vector<TBCPanel*> out;
    // Walks the layout rather than headers_, so a header moved to the top comes first. The cast
    // skips the frame, the check box and the stretch, and isVisibleTo skips hidden headers.
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* h = qobject_cast<TBCPanel*>(layout_->itemAt(i)->widget()); h && h->isVisibleTo(column_))
            out.push_back(h);
    return out;
}

void TSettingsMenu::PlaceItems()
{
    // take every item out and put them back in order: the moved header
    // first, the open frame under its header, the check box after the list
    while (QLayoutItem* item = layout_->takeAt(0))
        delete item;
    // takeAt drops only the layout items, not their widgets, so deleting the items leaves the
    // headers, frame and check box alive to be added back.
    std::vector<QWidget*> order;
    // With move-to-top on, the active header leads. For example, after a click on Camera the order
    // is Camera, then the rest in kHeaders order.
    if (movedToTop_ && active_) order.push_back(active_);
    for (TBCPanel* h : headers_)
        if (!(movedToTop_ && h == active_)) order.push_back(h);
    for (QWidget* w : order) {
        auto* h = static_cast<TBCPanel*>(w);
        // A header is shown only when its tag has a non-empty factory.
        h->setVisible(SettingsFrameRegistered(h->Tag()));
        // Read by paintEvent. bool(open_) makes a header whose frame has closed fall back to the
        // darker look even though it is still active_.
        h->setProperty("open", bool(open_) && h == active_);
        // Repaints so that the new "open" value shows.
        h->update();
        layout_->addWidget(h);
        if (open_ && h == active_) layout_->addWidget(open_);
    }
    layout_->addWidget(chkMoveActiveToTop);
    // The trailing stretch keeps the items packed at the top when the column is taller than they
    // are.
    layout_->addStretch(1);
}

void TSettingsMenu::CloseFrame()
{
    // With nothing open this is a no-op, so it can be called freely.
    if (!open_) return;
    // open_ and openTag_ are cleared before Dispose runs, so OpenTag() already reads -1 by then.
    TSettingsFrame* f = open_;
    open_ = nullptr;
    openTag_ = -1;
    // The frame is taken out of the layout before it is disposed.
    layout_->removeWidget(f);
    f->Dispose();
    // Closing always undoes the move to the top. ModelUnitChanged restores it when it rebuilds the
    // same frame.
    movedToTop_ = false;
    chkMoveActiveToTop->setVisible(true);
}

void TSettingsMenu::OpenFrame(TBCPanel* header)
{
    // The check box is read only when a frame opens; toggling it later affects the next opening.
    movedToTop_ = chkMoveActiveToTop->isChecked();
    MakeFrame(header);
    // Scrolls with no margin so that the header, and therefore the start of its frame, is in view.
    if (open_) ensureWidgetVisible(header, 0, 0);
}

void TSettingsMenu::MakeFrame(TBCPanel* header)
{
    // active_ is set even when no factory exists, so PlaceItems still treats this header as
    // active.
    active_ = header;
    const TFrameFactory factory = SettingsFrameFactory(header->Tag());
    if (factory) {
        // The frame is parented to the column, and PlaceItems puts it directly below its header.
        TSettingsFrame* f = factory(doc_, column_);
        // The tag is copied into the frame and into the atomic openTag_, which other threads read
        // through OpenTag().
        f->Tag = header->Tag();
        open_ = f;
        openTag_ = f->Tag;
    }
    // The check box is hidden while the Material Editor header is active.
    chkMoveActiveToTop->setVisible(header->Tag() != stMaterialEditor);
    PlaceItems();
    if (open_) {
        // The frame is shown after PlaceItems has laid it out, and FrameOpened is emitted last, so
        // listeners get a placed, visible frame.
        open_->show();
        emit FrameOpened(open_);
    }
}

void TSettingsMenu::XKTPanelMenuClick(TBCPanel* header)
{
    // Both run-state flags are cleared on every header click, whether or not a frame opens.
    SunPickMode = false;
    BackgroundPositionMode = false;
    // -1 matches no tag, so with nothing open the clicked header can always open.
    int closedTag = -1;
    if (open_) {
        closedTag = open_->Tag;
        CloseFrame();
    }
    const int32_t task = CurrentTask.load();
    // Stays closed while the worker runs any task other than wkNone or wkShowIllum, or when the
    // clicked header's frame was just closed. For example, with Fog open, a click on Fog gives
    // closedTag 9, which equals the tag, so only the layout is rebuilt.
    if ((task != wkNone && task != wkShowIllum) || header->Tag() == closedTag) {
        chkMoveActiveToTop->setVisible(true);
        // Needed because CloseFrame does not relayout; without it the closed header keeps its
        // place and look.
        PlaceItems();
        return;
    }
    OpenFrame(header);
}

void TSettingsMenu::ClickHeader(int tag)
{
    // Unknown tags are ignored. A known tag acts exactly like a click, including closing its own
    // open frame.
    if (TBCPanel* h = Header(tag)) XKTPanelMenuClick(h);
}

void TSettingsMenu::RefreshAllFrames()
{
    // Does nothing when no frame is open, and leaves a frame alone while it reports Busy.
    if (!open_ || open_->Busy()) return;
    // A frame built for another model unit is rebuilt rather than reloaded.
    if (open_->BuiltForUnit() != doc_.ModelUnit.load())
        ModelUnitChanged();
    else
        open_->LoadFrameSettings();
}

void TSettingsMenu::ModelUnitChanged()
{
    if (!open_ || !active_) return;
    if (open_->BuiltForUnit() == doc_.ModelUnit.load()) {
        // made for this unit, or it follows the unit itself
        if (!open_->Busy()) open_->LoadFrameSettings();
        return;
    }
    // active_ and movedToTop_ are saved because CloseFrame resets movedToTop_. MakeFrame then
    // rebuilds the same header's frame in the same place without reading the check box again, as
    // OpenFrame would.
    TBCPanel* header = active_;
    const bool moved = movedToTop_;
    CloseFrame();
    movedToTop_ = moved;
    MakeFrame(header);
}

} // namespace cx
