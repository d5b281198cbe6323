/*
 * Runs the viewport size dialog: one modeless tool window, held in gViewport, that shows the
 * document camera's view size in pixels and as percentages of the model view size, and on OK
 * checks a size and hands it to ApplySize. The four boxes feed each other through the textChanged
 * handlers, PixelsChanged and PercentChanged. EditsActive is off while one handler writes the
 * other boxes, so those writes start no handlers of their own. LoadViewSize fills the boxes on
 * each show. With the aspect lock on, a change to one side also sets the other: from the camera's
 * aspect for pixels, from the model view's for percentages.
 */
#include "editors/widgets/dlgViewport.h"

#include "scene/SettingsTable.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "control/MainWindowCore.h"
#include "control/RenderSize.h"
#include "control/WindowPorts.h"
#include "qtsupport/QtText.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/KeyValue.h"
#include "text/FormatText.h"

namespace cx {

namespace {

// QPointer turns null by itself when the dialog is deleted, and the destructor clears it as well.
QPointer<TfrmViewport> gViewport;
// The document gViewport was made for.
std::weak_ptr<const bool> gViewportDocument;

// Two chain links, joined while the aspect is locked.
QIcon ChainIcon(bool locked)
{
    // Locked, the two links overlap by two pixels (rows 3 to 15 and 13 to 25) and are drawn
    // orange; free, they stand apart with a six-pixel gap (rows 1 to 11 and 17 to 27) in grey.
    QPixmap pm(28, 28);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(locked ? QColor(232, 150, 60) : QColor(150, 156, 164), 2.5));
    p.setBrush(Qt::NoBrush);
    if (locked) {
        p.drawRoundedRect(QRectF(9, 3, 10, 12), 5, 5);
        p.drawRoundedRect(QRectF(9, 13, 10, 12), 5, 5);
    } else {
        p.drawRoundedRect(QRectF(9, 1, 10, 10), 5, 5);
        p.drawRoundedRect(QRectF(9, 17, 10, 10), 5, 5);
    }
    return QIcon(pm);
}

// A number typed into one of the dialog's boxes, by the one rule of typed
// numbers ('.' or ',' as its point); the size it gives is checked on OK.
std::optional<double> ReadNumber(const std::string& text)
{
    // The reason TakeTypedValue gives for a refusal is dropped: a box that holds no number simply
    // changes nothing else.
    std::string why;
    return TakeTypedValue(TTypedField{}, text, why);
}

void DefaultApplySize(int32_t w, int32_t h)
{
    MainWindow().SetRenderSize(w, h);
}

} // namespace

std::string ViewportPercentText(double percent)
{
    // A failed format gives an empty text rather than an error; where the point is '.', 80 shows
    // as '80.0000%'.
    return FormatValue("%.4n%s", percent, "%").value_or(std::string());
}

std::optional<double> ReadViewportPercent(const std::string& text)
{
    // Thousands separators, the '%' sign and a minus sign are all dropped, so with '.' as the
    // point '1,250.5%' reads as 1250.5 and '-50%' as 50; this is how text made by
    // ViewportPercentText is read back.
    const char sep = SystemDecimalSeparator();
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == sep) kept += c;
    return ReadNumber(kept);
}

std::string ViewportSizeRefusal(const std::string& width, const std::string& height, int32_t& w, int32_t& h)
{
    const std::string range = "The width and the height must be whole numbers from " +
                              std::to_string(MinViewportSide) + " to " + std::to_string(MaxViewportSide) +
                              ".";
    // each side by the rule of its setting, within the dialog's narrower range
    std::string why;
    const std::optional<TSettingValue> a = TakeSettingValue(SettingRow("ViewWidth"), width, why);
    const std::optional<TSettingValue> b = TakeSettingValue(SettingRow("ViewHeight"), height, why);
    // A side that its setting refuses and one outside 1 to 16384 get the same message, which names
    // the whole range.
    if (!a || !b) return range;
    const int32_t wa = std::get<int32_t>(*a), hb = std::get<int32_t>(*b);
    if (wa < MinViewportSide || hb < MinViewportSide || wa > MaxViewportSide || hb > MaxViewportSide)
        return range;
    // w and h are written only on acceptance; on a refusal they keep what the caller put in them.
    w = wa;
    h = hb;
    return std::string();
}

TfrmViewport& frmViewport(TDocument& doc)
{
    // one made for another document (one that is gone) goes: a dialog acts
    // on its own document only
    if (gViewport && gViewportDocument.lock() != doc.Lifetime) delete gViewport.data();
    // The constructor registers the new dialog as gViewport, so it is found through it; it has no
    // owner widget and lives until it is replaced here.
    if (!gViewport) new TfrmViewport(doc, nullptr);
    return *gViewport;
}

bool ViewportDialogExists()
{
    return !gViewport.isNull();
}

TfrmViewport::TfrmViewport(TDocument& doc, QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint), doc_(doc)
{
    // Only a dialog made while none is registered becomes the dialog of the run, with its
    // document's lifetime token held weakly so that frmViewport can tell when that document is
    // gone.
    if (!gViewport) {
        gViewport = this;
        gViewportDocument = doc.Lifetime;
    }
    // Every new dialog starts with the main window's setter; a test replaces it after
    // construction.
    ApplySize = DefaultApplySize;
    setObjectName("frmViewport");
    setWindowTitle("Candelorix - Viewport");
    // A modeless tool window kept on top: the main window stays usable while it is open.
    setModal(false);

    edViewportWidth = new QLineEdit(this);
    edViewportWidth->setObjectName("edViewportWidth");
    edViewportHeight = new QLineEdit(this);
    edViewportHeight->setObjectName("edViewportHeight");
    WidthPercentEdit = new QLineEdit("100%", this);
    WidthPercentEdit->setObjectName("MaskEdit1");
    HeightPercentEdit = new QLineEdit("100%", this);
    HeightPercentEdit->setObjectName("MaskEdit2");
    for (QLineEdit* e : {edViewportWidth, edViewportHeight, WidthPercentEdit, HeightPercentEdit}) {
        e->setAlignment(Qt::AlignRight);
        e->setMinimumWidth(96);
    }
    AspectLockButton = new QToolButton(this);
    AspectLockButton->setObjectName("SpeedButton1");
    AspectLockButton->setFixedSize(32, 32);
    AspectLockButton->setIconSize(QSize(28, 28));
    AspectLockButton->setAutoRaise(true);
    butOK = new QPushButton("OK", this);
    butOK->setDefault(true);
    // "Close" only hides the dialog; it lives on and is refilled from the camera on the next show.
    butCancel = new QPushButton("Close", this);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Width:", this), 0, 0);
    grid->addWidget(edViewportWidth, 0, 1);
    grid->addWidget(WidthPercentEdit, 0, 2);
    grid->addWidget(AspectLockButton, 0, 3, 2, 1, Qt::AlignVCenter);
    grid->addWidget(new QLabel("Height:", this), 1, 0);
    grid->addWidget(edViewportHeight, 1, 1);
    grid->addWidget(HeightPercentEdit, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(butOK);
    buttons->addWidget(butCancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(grid);
    main->addSpacing(6);
    main->addLayout(buttons);

    // textChanged fires on setText too, which is why PixelsChanged and PercentChanged check
    // EditsActive and turn it off while they write.
    connect(edViewportWidth, &QLineEdit::textChanged, this, [this] { edViewportWidthChange(); });
    connect(edViewportHeight, &QLineEdit::textChanged, this, [this] { edViewportHeightChange(); });
    connect(WidthPercentEdit, &QLineEdit::textChanged, this, [this] { MaskEdit1Change(); });
    connect(HeightPercentEdit, &QLineEdit::textChanged, this, [this] { MaskEdit2Change(); });
    // leaving a percentage shows it again in its full form
    connect(WidthPercentEdit, &QLineEdit::editingFinished, this, [this] { edViewportWidthChange(); });
    // With the lock on, leaving a percentage box also sets the other side's pixels again from the
    // camera's aspect, as PixelsChanged runs in full.
    connect(HeightPercentEdit, &QLineEdit::editingFinished, this, [this] { edViewportHeightChange(); });
    connect(AspectLockButton, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(butOK, &QPushButton::clicked, this, [this] { butOKClick(); });
    connect(butCancel, &QPushButton::clicked, this, [this] { hide(); });
    ShowLockGlyph();
}

TfrmViewport::~TfrmViewport()
{
    // Only the registered dialog clears the registry; an unregistered one leaves it alone.
    if (gViewport == this) gViewport = nullptr;
}

void TfrmViewport::ShowLockGlyph()
{
    AspectLockButton->setIcon(ChainIcon(Locked()));
}

void TfrmViewport::SpeedButton1Click()
{
    // Flips between 0 and 1; Locked() reads 0 as locked, so a new dialog starts locked.
    lockTag_ = lockTag_ == 1 ? 0 : 1;
    ShowLockGlyph();
}

void TfrmViewport::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    EditsActive = true;
    LoadViewSize();
    edViewportWidth->setFocus();
    // With the width selected, the first keystroke replaces it.
    edViewportWidth->selectAll();
}

void TfrmViewport::LoadViewSize()
{
    // Off so that the setText calls below do not run the change handlers.
    EditsActive = false;
    edViewportWidth->setText(QString::number(doc_.Camera.ViewWidth));
    edViewportHeight->setText(QString::number(doc_.Camera.ViewHeight));
    // without a model view size there is no base for a percentage
    const bool base = MainState.ModelViewWidth > 0 && MainState.ModelViewHeight > 0;
    WidthPercentEdit->setEnabled(base);
    HeightPercentEdit->setEnabled(base);
    // the percentages of the size as it is: running the locked change
    // handlers here would derive each side from the other, truncated, and
    // show (and apply) a size a pixel or two smaller than the current one
    if (base) {
        // For a camera of 800 x 600 and a model view of 1000 x 750, both boxes show 80.0000%.
        WidthPercentEdit->setText(
            Q(ViewportPercentText(float(doc_.Camera.ViewWidth) * 100.0f / float(MainState.ModelViewWidth))));
        HeightPercentEdit->setText(Q(
            ViewportPercentText(float(doc_.Camera.ViewHeight) * 100.0f / float(MainState.ModelViewHeight))));
    }
    EditsActive = true;
}

void TfrmViewport::edViewportWidthChange()
{
    PixelsChanged(true);
}

void TfrmViewport::edViewportHeightChange()
{
    PixelsChanged(false);
}

void TfrmViewport::MaskEdit1Change()
{
    PercentChanged(true);
}

void TfrmViewport::MaskEdit2Change()
{
    PercentChanged(false);
}

void TfrmViewport::PixelsChanged(bool width)
{
    if (!EditsActive) return;
    QLineEdit* pixels = width ? edViewportWidth : edViewportHeight;
    QLineEdit* otherPixels = width ? edViewportHeight : edViewportWidth;
    QLineEdit* percent = width ? WidthPercentEdit : HeightPercentEdit;
    QLineEdit* otherPercent = width ? HeightPercentEdit : WidthPercentEdit;
    const int32_t base = width ? MainState.ModelViewWidth : MainState.ModelViewHeight;
    const int32_t otherBase = width ? MainState.ModelViewHeight : MainState.ModelViewWidth;
    const std::optional<double> v = ReadNumber(pixels->text().toStdString());
    // Text that is no number leaves the other boxes as they are.
    if (!v) return;
    // Off while this handler writes the other boxes, so that their textChanged does not feed back
    // into this side.
    EditsActive = false;
    if (base > 0) percent->setText(Q(ViewportPercentText(float(*v) * 100.0f / float(base))));
    if (Locked()) {
        // the other side keeps the aspect of the current render size
        const float other = float(*v) * (width ? doc_.Camera.ViewAspectInv : doc_.Camera.ViewAspect);
        if (otherBase > 0) otherPercent->setText(Q(ViewportPercentText(other * 100.0f / float(otherBase))));
        // Truncated, not rounded: a width of 1000 with ViewAspectInv 0.5625 gives 562.5, shown as
        // 562.
        otherPixels->setText(QString::number(int64_t(std::trunc(other))));
    }
    EditsActive = true;
}

void TfrmViewport::PercentChanged(bool width)
{
    if (!EditsActive) return;
    QLineEdit* percent = width ? WidthPercentEdit : HeightPercentEdit;
    const std::optional<double> p = ReadViewportPercent(percent->text().toStdString());
    if (!p) return;
    EditsActive = false;
    QLineEdit* pixels = width ? edViewportWidth : edViewportHeight;
    // Truncated: 33.33% of a model view 1000 wide gives 333.
    pixels->setText(QString::number(
        int64_t(std::trunc((width ? MainState.ModelViewWidth : MainState.ModelViewHeight) * *p * 0.01))));
    // With a model view of 1000 x 750, 50% gives 500 pixels wide; locked, the height box also gets
    // '50%' and 375 pixels, so the size takes the model view's aspect, not the camera's.
    if (Locked()) {
        // the same percentage of the model view's other side: its aspect
        (width ? HeightPercentEdit : WidthPercentEdit)->setText(percent->text());
        QLineEdit* otherPixels = width ? edViewportHeight : edViewportWidth;
        otherPixels->setText(QString::number(
            int64_t(std::trunc((width ? MainState.ModelViewHeight : MainState.ModelViewWidth) * *p * 0.01))));
    }
    EditsActive = true;
}

void TfrmViewport::butOKClick()
{
    int32_t w = 0, h = 0;
    const std::string refusal = ViewportSizeRefusal(edViewportWidth->text().toStdString(),
                                                    edViewportHeight->text().toStdString(), w, h);
    if (!refusal.empty()) {
        // the size stays and so does the dialog
        MainWindow().ShowMessageDialog(refusal, mtError, mbOK);
        return;
    }
    // ApplySize may be null; OK then only hides the dialog.
    if (ApplySize) ApplySize(w, h);
    hide();
}

} // namespace cx
