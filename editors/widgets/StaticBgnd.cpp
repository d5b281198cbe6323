/*
 * Loads, previews, places and unloads the picture shown as the static background, and arms its
 * positioning in the view. The constructor builds a load/unload row, a preview panel that stays
 * hidden until a picture is shown, and a group of three placement radio buttons, then calls
 * LoadFrameSettings, whose DoLoadFrameSettings refreshes all of them from the document. Loading,
 * unloading and a change of placement each change the document under a PauseGuard, then reload the
 * frame; loading and unloading also mark the settings changed and set a restart pending. The
 * placement codes are 0 stretch, 1 fit and 2 original size, in both directions. The file chooser
 * and the view-centre hook are file-wide statics shared by every instance.
 */
#include "editors/widgets/StaticBgnd.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>

#include "codecs/VecImage.h"
#include "control/EditorModes.h"
#include "control/FileUi.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/WindowPorts.h"
#include "editors/core/FrameLogic.h"
#include "editors/core/StaticBgndValues.h"
#include "editors/widgets/ImageView.h"
#include "editors/widgets/PointerControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"

namespace cx {

namespace {

// A function-local static, so the hook exists on first use; while nothing has been installed it is
// empty and XKTPanel2Click falls back to DialogChoose.
TfrmStaticBgnd::TChooseFile& Chooser()
{
    static TfrmStaticBgnd::TChooseFile choose;
    return choose;
}

// Same pattern for the view-centre hook; while it is empty BitBtn1Click arms positioning but
// leaves the pointer where it is.
std::function<std::optional<QPoint>()>& ViewCentre()
{
    static std::function<std::optional<QPoint>()> centre;
    return centre;
}

// The dialog starts at the folder and name joined into one path, so it opens on the current
// picture; a cancelled dialog returns an empty name, which becomes nullopt.
std::optional<std::string> DialogChoose(const std::string& folder, const std::string& name)
{
    const QString start = QString::fromStdString((std::filesystem::path(folder) / name).string());
    const QString file =
        QFileDialog::getOpenFileName(QApplication::activeWindow(), "Open", start, PictureFilter());
    if (file.isEmpty()) return std::nullopt;
    return file.toStdString();
}

} // namespace

void TfrmStaticBgnd::SetFileChooser(TChooseFile choose)
{
    Chooser() = std::move(choose);
}

void TfrmStaticBgnd::SetRenderViewCentre(std::function<std::optional<QPoint>()> centre)
{
    ViewCentre() = std::move(centre);
}

TfrmStaticBgnd::TfrmStaticBgnd(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmStaticBgnd");
    // Clears the shared positioning flag so no positioning stays armed when a new frame is built.
    BackgroundPositionMode = false;
    auto* buttonRow = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    LoadButton = new QPushButton("Load...", buttonRow);
    LoadButton->setToolTip("Load a static background image.");
    UnloadButton = new QPushButton("Unload", buttonRow);
    UnloadButton->setToolTip("Unload the current background image.");
    UnloadButton->setEnabled(false);
    buttons->addWidget(LoadButton);
    buttons->addWidget(UnloadButton);
    PreviewPanel = new TXKTPanel(this);
    PreviewPanel->setObjectName("XKTPanel2");
    PreviewPanel->SetBevelOuter(bvNone);
    PreviewPanel->setFrameShape(QFrame::Box);
    PreviewPanel->Background().PictureFill().SetStyle(bgStretched);
    PreviewPanel->setCursor(Qt::PointingHandCursor);
    PreviewPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    PreviewPanel->hide();
    // Routes the preview's mouse events through eventFilter, where a left release starts a new
    // load.
    PreviewPanel->installEventFilter(this);
    // Keeps the preview's height in step with its width whenever the width changes.
    FitHeightToWidth(PreviewPanel, [this] { FitPreviewHeight(); });

    QVBoxLayout* group = nullptr;
    PositioningGroup = MakeGroup("Image Positioning", group);
    rbStretch = new QRadioButton("Stretch to view", PositioningGroup);
    rbStretch->setToolTip("Stretch the image to fir the entire viewport");
    rbStretch->setChecked(true);
    rbFit = new QRadioButton("Fit to view", PositioningGroup);
    rbFit->setToolTip("Resize the image to fit the viewport keeping the aspect ration");
    rbManPos = new QRadioButton("Original size", PositioningGroup);
    rbManPos->setToolTip("Show the image in its original size");
    BeginPositioningButton = new QPushButton("Begin positioning", PositioningGroup);
    BeginPositioningButton->setToolTip(
        "Position the image in the viewport. Use left mouse button, click and drag, release when done.");
    for (QWidget* w : std::initializer_list<QWidget*>{rbStretch, rbFit, rbManPos, BeginPositioningButton})
        group->addWidget(w);

    FrameLayout()->addWidget(buttonRow);
    FrameLayout()->addWidget(PreviewPanel);
    FrameLayout()->addWidget(PositioningGroup);
    connect(LoadButton, &QPushButton::clicked, this, [this] { XKTPanel2Click(); });
    connect(UnloadButton, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(BeginPositioningButton, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    // All three radio buttons share one handler, which reads whichever is checked. They are
    // connected to clicked, which Qt emits for user clicks but not for setChecked, so
    // DoLoadFrameSettings can set them without reapplying the placement.
    for (QRadioButton* r : {rbStretch, rbFit, rbManPos})
        connect(r, &QRadioButton::clicked, this, [this] { rbStretchChange(); });
    // Called last because DoLoadFrameSettings touches the preview, the group and the radio buttons
    // built above.
    LoadFrameSettings();
}

TfrmStaticBgnd::~TfrmStaticBgnd()
{
    // Leaves no positioning armed once this frame is gone.
    BackgroundPositionMode = false;
}

void TfrmStaticBgnd::UpdatePicturePanel()
{
    // A picture counts as shown only when the setting is on, the image exists and it is not empty;
    // the Unload button follows the same test.
    const bool shown = doc_.Settings.ShowWatermark && doc_.WatermarkImage && !doc_.WatermarkImage->Empty();
    if (shown) {
        // The preview prefers the separately kept source picture when it holds pixels, and
        // otherwise uses the placed image.
        const TXKTSingleImage* source = doc_.WatermarkSource && !doc_.WatermarkSource->Empty()
                                            ? doc_.WatermarkSource.get()
                                            : doc_.WatermarkImage.get();
        // a small opaque copy: the background shows no transparency
        PreviewPanel->Background().PictureFill().SetPicture(
            ToQImage(*source, 480).convertToFormat(QImage::Format_RGB32));
        PreviewPanel->show();
        FitPreviewHeight();
    } else {
        PreviewPanel->hide();
    }
    UnloadButton->setEnabled(shown);
}

void TfrmStaticBgnd::FitPreviewHeight()
{
    const QImage& pic = PreviewPanel->Background().PictureFill().Picture();
    // Before layout the panel may report a width of 0 or 1, so the frame's width less 16 is used
    // instead: a 300-pixel frame gives w = 284. The result is kept at 1 or more, and so is the
    // height.
    const int w = PreviewPanel->width() > 1 ? PreviewPanel->width() : std::max(1, width() - 16);
    PreviewPanel->setFixedHeight(std::max(1, PreviewHeight(w, pic.width(), pic.height())));
}

bool TfrmStaticBgnd::eventFilter(QObject* watched, QEvent* event)
{
    // a click on the preview loads another picture
    if (watched == PreviewPanel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        XKTPanel2Click();
        // Returning true consumes the release so the panel itself never sees it.
        return true;
    }
    return TSettingsFrame::eventFilter(watched, event);
}

void TfrmStaticBgnd::DoLoadFrameSettings()
{
    TWaitCursor wait;
    UpdatePicturePanel();
    const bool shown = doc_.Settings.ShowWatermark && doc_.WatermarkImage && !doc_.WatermarkImage->Empty();
    // The placement controls and the Begin button are usable only while a picture is shown.
    // WatermarkProp 1 checks Fit, 2 checks Original size, and any other value checks Stretch.
    PositioningGroup->setEnabled(shown);
    (doc_.Settings.WatermarkProp == 1   ? rbFit
     : doc_.Settings.WatermarkProp == 2 ? rbManPos
                                        : rbStretch)
        ->setChecked(true);
    BeginPositioningButton->setEnabled(shown);
}

void TfrmStaticBgnd::XKTPanel2Click()
{
    TBusyScope busy(*this);
    // The pause is held for the whole call, including the time the dialog is open.
    PauseGuard pause(doc_, false, true);
    // The dialog starts in the folder and at the name of the current picture.
    const std::string folder = std::filesystem::path(doc_.Settings.WatermarkFileName).parent_path().string();
    const std::string name = std::filesystem::path(doc_.Settings.WatermarkFileName).filename().string();
    const std::optional<std::string> file = Chooser() ? Chooser()(folder, name) : DialogChoose(folder, name);
    if (!file) return; // cancelled: the pause ends, nothing changed
    std::string error;
    bool ok;
    {
        // The inner scope ends the wait cursor before any error dialog appears.
        TWaitCursor wait;
        TXKTSingleImage picture;
        // The picture is set only after a successful read, and is then placed with the mode the
        // radio buttons currently show.
        ok = ReadBackgroundPicture(doc_, *file, picture, error);
        if (ok) {
            SetBackgroundPicture(doc_, *file, std::move(picture));
            ok = ApplyBackgroundPlacement(doc_,
                                          rbFit->isChecked()      ? 1
                                          : rbManPos->isChecked() ? 2
                                                                  : 0,
                                          error);
        }
    }
    if (!ok) {
        // the old picture stays as it was
        MainWindow().ShowMessageDialog("Unable to load the background picture:\n" + *file + "\n" + error,
                                       mtError, mbOK);
        return;
    }
    // Reloading the frame refreshes the preview and enables the placement controls for the new
    // picture.
    LoadFrameSettings();
    MarkSettingsChanged(doc_);
    doc_.State.RestartPending = 1;
}

void TfrmStaticBgnd::rbStretchChange()
{
    // Returns while the frame is being updated, and TUpdatingScope below marks this call as one,
    // so re-entrant calls do nothing.
    if (Updating()) return;
    TBusyScope busy(*this);
    TUpdatingScope updating(*this);
    std::string error;
    bool ok;
    {
        TWaitCursor wait;
        PauseGuard pause(doc_, false, true);
        BeginPositioningButton->setEnabled(true);
        // Reapplies only the placement of the picture already loaded; the message names the stored
        // file name.
        ok = ApplyBackgroundPlacement(doc_, rbFit->isChecked() ? 1 : rbManPos->isChecked() ? 2 : 0, error);
    }
    if (!ok)
        MainWindow().ShowMessageDialog("Unable to load the background picture:\n" +
                                           doc_.Settings.WatermarkFileName + "\n" + error,
                                       mtError, mbOK);
}

void TfrmStaticBgnd::Button2Click()
{
    TBusyScope busy(*this);
    // Disabled before the pause so a second click cannot start another unload.
    UnloadButton->setEnabled(false);
    PauseGuard pause(doc_, true, true);
    UnloadBackground(doc_);
    // Reloading hides the preview and disables the placement controls now that no picture is
    // shown.
    LoadFrameSettings();
    MarkSettingsChanged(doc_);
    doc_.State.RestartPending = 1;
}

void TfrmStaticBgnd::BitBtn1Click()
{
    // Counts as rendering while rendering is set to continue or while any draw thread is still
    // running.
    const bool rendering = RunState.ContinueRendering || RunState.DrawThreadsRunning.load() > 0;
    const std::string refusal =
        BeginPositioningRefusal(rendering, MainState.CameraLocked, MainWindow().PreviewVisible());
    // A non-empty refusal is shown and positioning is not armed.
    if (!refusal.empty()) {
        MainWindow().ShowMessageDialog(refusal, mtInformation, mbOK);
        return;
    }
    BackgroundPositionMode = true;
    // The pointer jumps to the view centre only when a hook is installed and it returns a point.
    if (ViewCentre())
        if (std::optional<QPoint> centre = ViewCentre()()) PointerControl().SetPosition(*centre);
}

} // namespace cx
