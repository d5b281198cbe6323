/*
 * Shows the highlighted list entry's material icon in one shared, borderless, non-activating
 * window. StartIconPreview connects a list's highlighted signal to Highlighted, which looks up the
 * entry's material, copies its icon, places the window next to the open list and shows it.
 * HideIconPreview hides the window and, for one particular modifier state, saves the icon through
 * a save chooser (set for tests) or a file dialog, keeping the render paused meanwhile.
 */
#include "editors/widgets/MatSampler.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QPainter>

#include <filesystem>

#include "codecs/VecImage.h"
#include "control/Pause.h"
#include "control/WindowPorts.h"
#include "editors/widgets/ImageView.h"
#include "editors/widgets/dlgSaveMaterial.h"
#include "formats/MaterialWriter.h"
#include "scene/Helpers.h"
#include "scene/Material.h"

namespace cx {

namespace {

// QPointer resets itself to null when the window is deleted, so frmIcon then creates a new one.
QPointer<TfrmIcon> gIcon;

TfrmIcon::TChooseFile& SaveChooser()
{
    static TfrmIcon::TChooseFile choose;
    return choose;
}

constexpr int kPanel = 136;

} // namespace

TfrmIcon& frmIcon()
{
    // The window is created on first use with no parent.
    if (!gIcon) gIcon = new TfrmIcon(nullptr);
    return *gIcon;
}

void TfrmIcon::SetSaveChooser(TChooseFile choose)
{
    SaveChooser() = std::move(choose);
}

TfrmIcon::TfrmIcon(QWidget* owner)
    : QWidget(owner,
              Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    // The first window built becomes the shared one, even when created directly rather than
    // through frmIcon.
    if (!gIcon) gIcon = this;
    setObjectName("frmIcon");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kPanel, kPanel);
    // Placed off screen until Highlighted moves it next to a list.
    move(-2000, 0);
}

TfrmIcon::~TfrmIcon()
{
    StopIconPreview();
    if (gIcon == this) gIcon = nullptr;
}

void TfrmIcon::StartIconPreview(QComboBox* list, TEntryMaterial entryMaterial)
{
    // Drops any earlier connection first, so only one list is watched at a time.
    StopIconPreview();
    watched_ = list;
    entryMaterial_ = std::move(entryMaterial);
    if (list)
        connection_ = QObject::connect(list, qOverload<int>(&QComboBox::highlighted), this,
                                       [this](int i) { Highlighted(i); });
}

void TfrmIcon::StopIconPreview()
{
    if (connection_) QObject::disconnect(connection_);
    connection_ = {};
}

void TfrmIcon::Highlighted(int i)
{
    // A repeat highlight of the same index does nothing; LastIndex keeps its value across lists.
    if (i == LastIndex) return;
    LastIndex = i;
    // The lookup is skipped when the list is gone, the index is negative or no lookup function was
    // given.
    const TMaterial* m = watched_ && i >= 0 && entryMaterial_ ? entryMaterial_(i) : nullptr;
    if (!m || !m->IconImage || m->IconImage->Empty()) {
        hide();
        return;
    }
    icon_ = ToQImage(*m->IconImage);
    // beside the open list, its right edge 16 pixels left of it, centred on the pointer
    QWidget* anchor = watched_->view() && watched_->view()->isVisible()
                          ? watched_->view()->window()
                          : static_cast<QWidget*>(watched_.data());
    const QPoint listLeft = anchor->mapToGlobal(QPoint(0, 0));
    // For example, an anchor whose left edge is at x=500 puts the 136-pixel window at x=348.
    move(listLeft.x() - 16 - width(), QCursor::pos().y() - height() / 2);
    show();
    update();
}

void TfrmIcon::HideIconPreview(TDocument& doc)
{
    hide();
    // A save is offered only for this modifier state, and only when an icon has been shown.
    if (icon_.isNull() || GetShiftState() != 3) return;
    // The pause lasts until the function returns, covering both the dialog and the save.
    PauseGuard pause(doc, false, true);
    std::optional<std::string> file;
    if (SaveChooser()) {
        file = SaveChooser()();
    } else {
        const QString f = QFileDialog::getSaveFileName(
            nullptr, "Save image as", QString(),
            "JPEG (*.jpg *.jpeg);;PNG (*.png);;BMP (*.bmp);;TGA (*.tga);;PNG hex data as text (*.txt)");
        // An empty name means the dialog was cancelled, so nothing is saved.
        if (!f.isEmpty()) file = f.toStdString();
    }
    if (!file) return;
    if (const std::string failed = SaveIcon(*file); !failed.empty())
        ShowMessageDialog(SaveImageFailureText(failed), mtError, mbOK);
}

std::string TfrmIcon::SaveIcon(const std::string& fileName) const
{
    if (icon_.isNull()) return "there is no icon";
    // The icon is copied pixel by pixel into the scene's image type so that ExportPicture can
    // write it.
    TXKTSingleImage image(icon_.width(), icon_.height());
    for (int y = 0; y < icon_.height(); ++y)
        for (int x = 0; x < icon_.width(); ++x)
            image.SetPixel32(x, y, icon_.pixel(x, y));
    return ExportPicture(image, fileName);
}

void TfrmIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setPen(palette().color(QPalette::Mid));
    // Draws an outer frame and a second frame 3 pixels inside it; the icon is drawn 4 pixels in,
    // inside both frames.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(3, 3, -4, -4));
    if (!icon_.isNull()) p.drawImage(QPoint(4, 4), icon_);
}

} // namespace cx
