/*
 * Drives the environment map frame: a combo of favourite HDRI maps, a clickable thumbnail, Load
 * and Use Default buttons, rotation and brightness sliders and three checkboxes. A map can be
 * changed three ways: choosing a favourite (LoadEnvironmentMap with update), Load or the thumbnail
 * (imgEnvMapClick) and Use Default (Button2Click). Each way sets MapChanged, reloads the controls
 * from the document, runs RunApply and sets RestartPending. ApplyFrameSettings writes the controls
 * and the map flag only when they differ from the document. SetFileChooser replaces the file
 * dialog with a function.
 */
#include "editors/widgets/EnvMapBgnd.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "codecs/VecImage.h"
#include "control/FileUi.h"
#include "control/Pause.h"
#include "control/WindowPorts.h"
#include "editors/widgets/ImageView.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Material.h"

namespace cx {

namespace {

// A function-local static exists from its first use, and it starts empty, so the file dialog is
// used until a chooser is set.
TfrmEnvMap::TChooseFile& Chooser()
{
    static TfrmEnvMap::TChooseFile choose;
    return choose;
}

std::optional<std::string> ChooseMap(const std::string& folder, const std::string& name)
{
    // With a chooser set, the dialog is never shown and the chooser's answer is returned as given.
    if (Chooser()) return Chooser()(folder, name);
    // The dialog starts at the folder joined with the file name, for example "maps" and "sky.hdr"
    // give "maps/sky.hdr".
    const QString start = QString::fromStdString((std::filesystem::path(folder) / name).string());
    const QString file = QFileDialog::getOpenFileName(QApplication::activeWindow(), "Open HDRI map file",
                                                      start, "HDR maps (*.hdr *.pic);;" + PictureFilter());
    // Cancelling the dialog gives an empty name, which means no file.
    if (file.isEmpty()) return std::nullopt;
    return file.toStdString();
}

bool AskSkydome()
{
    // Handed to LoadEnvironmentMapFile as its question; only the Yes button counts as yes.
    return ShowMessageDialog("If this a Skydome?", mtConfirmation, mbYes | mbNo) == mrYes;
}

} // namespace

void TfrmEnvMap::SetFileChooser(TChooseFile choose)
{
    // Setting an empty function brings the file dialog back.
    Chooser() = std::move(choose);
}

TfrmEnvMap::TfrmEnvMap(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmEnvMap");
    cbHDRI = new QComboBox(this);
    cbHDRI->setObjectName("cbHDRI");
    cbHDRI->setMaxVisibleItems(32);
    FrameLayout()->addWidget(cbHDRI);

    ThumbnailPanel = new TXKTPanel(this);
    ThumbnailPanel->setObjectName("XKTPanel2");
    ThumbnailPanel->SetBevelOuter(bvNone);
    ThumbnailPanel->setFrameShape(QFrame::NoFrame);
    ThumbnailPanel->Background().PictureFill().SetStyle(bgStretched);
    ThumbnailPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ThumbnailPanel->setFixedHeight(100);
    ThumbnailPanel->setCursor(Qt::PointingHandCursor);
    ThumbnailPanel->setToolTip("Load an HDR map image.");
    // The filter turns a left click on the thumbnail into a map load; see eventFilter.
    ThumbnailPanel->installEventFilter(this);
    FitHeightToWidth(ThumbnailPanel, [this] { FitThumbnailHeight(); });
    FrameLayout()->addWidget(ThumbnailPanel);

    auto* buttonRow = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    LoadButton = new QPushButton("Load...", buttonRow);
    LoadButton->setToolTip("Load an HDR map image.");
    DefaultMapButton = new QPushButton("Use Default", buttonRow);
    DefaultMapButton->setToolTip("Use the default environment map.");
    buttons->addWidget(LoadButton);
    buttons->addWidget(DefaultMapButton);
    FrameLayout()->addWidget(buttonRow);

    RotationSlider = MakeSlider(SettingSlider("XKTPanel1", "EnvironmentMapRotation", "Rotation = %.0f°", 1));
    RotationSlider->setToolTip("Rotate the map horizontally");
    BrightnessSlider = MakeSlider(SettingSlider("XKTPanel3", "EnvMapIntensity", "Brightness = %.2f", 0.1f));
    BrightnessSlider->setToolTip("Intensity of the light produced by the map");
    FrameLayout()->addWidget(RotationSlider);
    FrameLayout()->addWidget(BrightnessSlider);

    GammaCorrectedCheck = new QCheckBox("Gamma 2.2 Corrected", this);
    GammaCorrectedCheck->setToolTip(
        "Enable this if the map is already gamma 2.2 corrected.\nTry and see for yourself "
        "which looks better.");
    FollowCameraCheck = new QCheckBox("Follow Camera", this);
    FollowCameraCheck->setToolTip("Whern enabled, the map will rotate as you rotate your camera");
    CullBackFacesCheck = new QCheckBox("Cull Underground Back Faces", this);
    CullBackFacesCheck->setToolTip(
        "Hide the back faces of your model which are below the ground plane.\nUseful for "
        "swimming pools for example, to make it look in ground.");
    // Every checkbox applies through CheckboxChange, which ignores changes made while updating.
    for (QCheckBox* c : {GammaCorrectedCheck, FollowCameraCheck, CullBackFacesCheck}) {
        FrameLayout()->addWidget(c);
        connect(c, &QCheckBox::toggled, this, [this] { CheckboxChange(); });
    }
    FrameLayout()->addStretch();

    {
        // Row 0 is a caption and favourite i sits at row i + 1, so the helper's index is shifted
        // by one. The combo is filled inside the updating scope.
        TUpdatingScope updating(*this);
        cbHDRI->addItem("!Available HDRI");
        const std::vector<std::string> names = FavoriteHdriNames(doc_);
        for (const std::string& n : names)
            cbHDRI->addItem(QString::fromStdString(n));
        cbHDRI->setCurrentIndex(FavoriteHdriIndexOfCurrentMap(doc_, names) + 1);
    }
    // activated fires only on a user's choice, not on setCurrentIndex, so resetting the row below
    // starts no load.
    connect(cbHDRI, qOverload<int>(&QComboBox::activated), this, [this](int i) { cbHDRIChange(i); });
    connect(LoadButton, &QPushButton::clicked, this, [this] { imgEnvMapClick(); });
    connect(DefaultMapButton, &QPushButton::clicked, this, [this] { Button2Click(); });
    LoadFrameSettings();
}

TfrmEnvMap::~TfrmEnvMap() = default;

TEnvMapControls TfrmEnvMap::Controls() const
{
    TEnvMapControls c;
    c.brightness = BrightnessSlider->UserValue;
    c.rotation = RotationSlider->UserValue;
    c.followCamera = FollowCameraCheck->isChecked();
    c.gammaCorrected = GammaCorrectedCheck->isChecked();
    c.cullUnderground = CullBackFacesCheck->isChecked();
    return c;
}

void TfrmEnvMap::DoLoadFrameSettings()
{
    TEnvironmentMapState& environment = doc_.Scene.Environment;
    // The wait cursor covers the thumbnail conversion in ShowMapThumbnail.
    TWaitCursor wait;
    SetSliderValue(BrightnessSlider, doc_.Settings.EnvMapIntensity);
    SetSliderValue(RotationSlider, environment.Rotation);
    FollowCameraCheck->setChecked(environment.FollowCamera);
    GammaCorrectedCheck->setChecked(environment.GammaCorrected);
    CullBackFacesCheck->setChecked(doc_.Settings.CullUndergroundBackFaces);
    ShowMapThumbnail();
}

void TfrmEnvMap::ApplyFrameSettings()
{
    const TEnvMapControls c = Controls();
    // Nothing differs, so the method returns before taking the pause.
    if (!EnvMapSettingsDiffer(doc_, c, MapChanged)) return;
    PauseGuard pause(doc_, true, true);
    // The thumbnail is redrawn only when ApplyEnvMapSettings reports true.
    if (ApplyEnvMapSettings(doc_, c, MapChanged)) ShowMapThumbnail();
    MarkEnvMapChanged(doc_, MapChanged);
}

void TfrmEnvMap::CheckboxChange()
{
    if (Updating()) return;
    TWaitCursor wait;
    RunApply();
}

void TfrmEnvMap::ShowMapThumbnail()
{
    TEnvironmentMapState& environment = doc_.Scene.Environment;
    // With no map there is no picture, so the thumbnail is hidden.
    if (environment.Map.Empty()) {
        ThumbnailPanel->hide();
        return;
    }
    // A map already gamma corrected is shown with the factor 1/2.2; otherwise it is shown with 1.
    const QImage thumb = ToQImage(environment.Map, 600, environment.GammaCorrected ? 0.4545455f : 1.0f);
    ThumbnailPanel->Background().PictureFill().SetPicture(thumb);
    ThumbnailPanel->show();
    FitThumbnailHeight();
}

void TfrmEnvMap::FitThumbnailHeight()
{
    const QImage& pic = ThumbnailPanel->Background().PictureFill().Picture();
    // A null or zero-width picture is skipped, which also keeps the division below from dividing
    // by zero.
    if (pic.isNull() || pic.width() <= 0) return;
    // Before layout the panel can be 0 or 1 wide, so the frame's width less 16 is used instead,
    // and never less than 1.
    const int w = ThumbnailPanel->width() > 1 ? ThumbnailPanel->width() : std::max(1, width() - 16);
    // The 64-bit product keeps height times width from overflowing. A 2048×1024 map at width 300
    // gives 1024 × 300 / 2048 = 150.
    ThumbnailPanel->setFixedHeight(std::max(1, int(int64_t(pic.height()) * w / pic.width())));
}

bool TfrmEnvMap::eventFilter(QObject* watched, QEvent* event)
{
    // On the thumbnail only a left-button release is consumed, and its other events pass on; every
    // other object goes to the base filter.
    if (watched == ThumbnailPanel) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            imgEnvMapClick();
            return true;
        }
        return false;
    }
    return TSettingsFrame::eventFilter(watched, event);
}

bool TfrmEnvMap::LoadEnvironmentMap(const std::string& fileName, bool update)
{
    TBusyScope busy(*this);
    std::optional<PauseGuard> pause;
    // The pause is taken only when updating; imgEnvMapClick passes false because it already holds
    // its own pause.
    if (update) pause.emplace(doc_, false, true);
    std::string error;
    if (!LoadEnvironmentMapFile(doc_, fileName, AskSkydome, error)) {
        // If the loader gave no error text, a generic message with the file name is shown.
        ShowMessageDialog(error.empty() ? "Unable to load image file...\n" + fileName : error, mtError, mbOK);
        return false;
    }
    ShowMapThumbnail();
    // Without update, MapLoaded and the restart flag are left to the caller.
    if (update) {
        MapLoaded(fileName);
        doc_.State.RestartPending = 1;
    }
    return true;
}

void TfrmEnvMap::MapLoaded(const std::string& fileName)
{
    TEnvironmentMapState& environment = doc_.Scene.Environment;
    // MapChanged tells the apply that the map itself changed. LoadFrameSettings refreshes the
    // controls from the document before RunApply, so the apply reads current values.
    MapChanged = true;
    environment.Loaded = true;
    environment.FileName = fileName;
    ApplyEnvironmentChannelRule(doc_, true);
    LoadFrameSettings();
    RunApply();
}

void TfrmEnvMap::imgEnvMapClick()
{
    TEnvironmentMapState& environment = doc_.Scene.Environment;
    TBusyScope busy(*this);
    // The pause covers both the dialog and the load.
    PauseGuard pause(doc_, false, true);
    const std::filesystem::path current(environment.FileName);
    // The dialog opens in the current map's folder, or in the favourite folder when the stored
    // name has no folder.
    const std::optional<std::string> file = ChooseMap(
        current.has_parent_path() ? current.parent_path().string() : doc_.Settings.FavoriteHdriFolder,
        current.filename().string());
    if (!file) return;
    TWaitCursor wait;
    if (!LoadEnvironmentMap(*file, false)) return;
    // A map loaded from a file is set to follow the camera and to be gamma corrected before
    // MapLoaded, so the reloaded checkboxes show both.
    environment.FollowCamera = true;
    environment.GammaCorrected = true;
    MapLoaded(*file);
    doc_.State.RestartPending = 1;
}

void TfrmEnvMap::cbHDRIChange(int index)
{
    // Row 0 is the caption, so choosing it, or any change while updating, loads nothing.
    if (Updating() || index <= 0) return;
    const std::string file = FavoriteHdriFile(doc_, cbHDRI->itemText(index).toStdString());
    std::error_code ec;
    // A favourite whose file is not a regular file puts the combo back on the caption and loads
    // nothing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        TUpdatingScope updating(*this);
        cbHDRI->setCurrentIndex(0);
        return;
    }
    TWaitCursor wait;
    LoadEnvironmentMap(file, true);
}

void TfrmEnvMap::Button2Click()
{
    TWaitCursor wait;
    TBusyScope busy(*this);
    PauseGuard pause(doc_, false, true);
    // The channel rule gets false here, while MapLoaded passes true for a loaded map.
    ApplyEnvironmentChannelRule(doc_, false);
    UseDefaultEnvironmentMap(doc_);
    MapChanged = true;
    LoadFrameSettings();
    RunApply();
    doc_.State.RestartPending = 1;
}

} // namespace cx
