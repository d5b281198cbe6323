/*
 * Edits a standard material. Sliders cover surface and texture-mapping values, and there are a
 * colour swatch, texture and normal-map pictures with context menus, an IOR preset menu and a
 * width/height lock. Controls() reads every control into a TStandardControls. LoadMaterial writes
 * one back from the current or library material, and ControlsDiffer compares the two. DoApply
 * writes the controls, or a library material, into the material under a render pause, lays out
 * UVs, copies the result to aliases and ends in MaterialChanged. MaterialChanged uploads textures,
 * sets GL update bits, clears the change marks and may request a restart. Picture loads, removals,
 * UV rebuilds and conversions follow the same pause-then-MaterialChanged order.
 */
#include "editors/widgets/StandardMaterial.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

#include "codecs/VecImage.h"
#include "control/FileUi.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/WindowPorts.h"
#include "editors/core/ColorLogic.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/GrassUpdate.h"
#include "editors/widgets/ImageView.h"
#include "editors/widgets/PictureBox.h"
#include "editors/widgets/dlgColor.h"
#include "formats/mxStorage.h"
#include "render/RenderSession.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/TexCoords.h"
#include "scene/Textures.h"

namespace cx {

namespace {

// Ranges, defaults and captions from the material's rows (scene/SettingsTable.h).
const TSliderRange kSliders[] = {
    MaterialSlider("XKTPanel1", "Glossiness", "Diffuse = %.3f", 0.1f),
    MaterialSlider("XKTPanel2", "Shininess", "Shininess = %.2f", 0.1f),
    MaterialSlider("XKTPanel4", "Reflection", "Reflection = %.2f", 1),
    MaterialSlider("XKTPanel3", "Transparency", "Transparency = %.2f", 1),
    MaterialSlider("XKTPanel5", "Refraction", "Refraction IOR = %.4f", 0.01f),
    MaterialSlider("XKTPanel6", "BumpLevel", "Bump Depth = %.2f", 1),
    MaterialSlider("XKTPanel8", "TextureWidthMult", "w = %.3fx", 0.1f),
    MaterialSlider("XKTPanel9", "TextureHeightMult", "h = %.3fx", 0.1f),
    MaterialSlider("XKTPanel10", "TextureRotation", "Rotation = %.2f°", 1),
    MaterialSlider("XKTPanel11", "TexturePosX", "X Pos = %.2f", 0.01f),
    MaterialSlider("XKTPanel12", "TexturePosY", "Y Pos = %.2f", 0.01f),
};

// An optional file-choosing hook shared by every frame; it is empty until SetFileChooser installs
// one.
TfrmStandardMaterial::TChooseFile& Chooser()
{
    static TfrmStandardMaterial::TChooseFile choose;
    return choose;
}

std::optional<std::string> ChooseFile(const std::string& start, bool save, const QString& title)
{
    // An installed chooser answers instead of the dialogs, so no dialog opens.
    if (Chooser()) return Chooser()(start, save);
    const QString filter = PictureFilter();
    // Saving offers a fixed list of formats, while loading uses PictureFilter().
    const QString file =
        save ? QFileDialog::getSaveFileName(nullptr, title, QString::fromStdString(start),
                                            "PNG (*.png);;JPEG (*.jpg *.jpeg);;BMP (*.bmp);;TGA "
                                            "(*.tga);;PNG hex data as text (*.txt)")
             : QFileDialog::getOpenFileName(nullptr, title, QString::fromStdString(start), filter);
    // Cancelling gives an empty name and therefore nullopt.
    if (file.isEmpty()) return std::nullopt;
    return file.toStdString();
}

QIcon LockIcon(bool locked)
{
    QImage image;
    // If the stored bytes are missing or throw, image stays null and the button gets an empty icon
    // instead of an error.
    try {
        const std::span<const uint8_t> png =
            StoredItemBytes("frmStandardMaterial.mxStorage1", locked ? "mxLock" : "mxUnLock");
        image.loadFromData(png.data(), int(png.size()), "PNG");
    } catch (const std::exception&) {
    }
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

void TfrmStandardMaterial::SetFileChooser(TChooseFile choose)
{
    // Applies to every frame from now on; an empty function brings the dialogs back.
    Chooser() = std::move(choose);
}

TfrmStandardMaterial::TfrmStandardMaterial(TDocument& doc, const TEditedMaterial& edited, QWidget* parent)
    : TMaterialFrame(doc, mkStandard, edited, parent)
{
    setObjectName("frmStandardMaterial");
    // The header rows come first so they sit above the sliders in FrameLayout.
    AddHeaderRows();
    // Entry i of kSliders becomes *targets[i], so the order of this list must match kSliders row
    // for row, or a slider would edit the wrong setting.
    TXKTPanel** targets[] = {&DiffuseSlider,        &ShininessSlider,     &ReflectionSlider,
                             &TransparencySlider,   &RefractionSlider,    &BumpDepthSlider,
                             &TextureWidthSlider,   &TextureHeightSlider, &TextureRotationSlider,
                             &TextureOffsetXSlider, &TextureOffsetYSlider};
    for (size_t i = 0; i < std::size(kSliders); ++i)
        *targets[i] = MakeSlider(kSliders[i]);
    DiffuseSlider->setToolTip("The amount of frost/blur/glaze");
    ShininessSlider->setToolTip("How shiny the material is. 10 is a good start.");
    TransparencySlider->setToolTip(
        "Transparency. You get better results by using 100%\nand darken the color to give "
        "less transparency.");
    ReflectionSlider->setToolTip(
        "Amount of reflection. You get better results by using\n100% and darken the color "
        "to give less reflectivity.");
    RefractionSlider->setToolTip(
        "Used by transparent materials. Common IOR value such as glass,\ndiamonds etc. can "
        "be found in the dropdown list to the right.");
    BumpDepthSlider->setToolTip(
        "Used by a texture and/or normal map. It define the amount of bump the "
        "texture\nproduces for a more realistic appearance such as bricks, tiles etc.");
    TextureWidthSlider->setToolTip("Adjust the width appearance of the loaded texture");
    TextureHeightSlider->setToolTip("Adjust the height appearance of the loaded texture");
    TextureRotationSlider->setToolTip("Rotate the texture");
    TextureOffsetXSlider->setToolTip("Adjust the (left/right) position of the loaded texture");
    TextureOffsetYSlider->setToolTip("Adjust the (up/down) position of the loaded texture");
    // Only the first four sliders go here; refraction, bump and the texture sliders are placed in
    // the rows below.
    for (TXKTPanel* s : {DiffuseSlider, ShininessSlider, ReflectionSlider, TransparencySlider})
        FrameLayout()->addWidget(s);

    // refraction with its presets
    auto* iorRow = new QWidget(this);
    auto* ior = new QHBoxLayout(iorRow);
    ior->setContentsMargins(0, 0, 0, 0);
    ior->setSpacing(4);
    ior->addWidget(RefractionSlider, 1);
    btnIorPresets = new QToolButton(iorRow);
    btnIorPresets->setText("▾");
    btnIorPresets->setToolTip("Common IOR values.");
    pmIOR = new QMenu(this);
    // One action per preset, capturing its index so that MenuItem2Click knows which preset was
    // picked.
    for (int tag = 0; tag < IorPresetCount; ++tag)
        connect(pmIOR->addAction(IorPresets[tag].caption), &QAction::triggered, this,
                [this, tag] { MenuItem2Click(tag); });
    // The preset menu pops up at the cursor, not under the button.
    connect(btnIorPresets, &QToolButton::clicked, this, [this] { pmIOR->popup(QCursor::pos()); });
    ior->addWidget(btnIorPresets);
    FrameLayout()->addWidget(iorRow);
    FrameLayout()->addWidget(BumpDepthSlider);

    // colour, texture and normal map
    auto* pictures = new QWidget(this);
    auto* grid = new QGridLayout(pictures);
    grid->setContentsMargins(0, 4, 0, 4);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(2);
    auto* colourLabel = new QLabel("Color:", pictures);
    TextureLabel = new QLabel("Texture:", pictures);
    NormalMapLabel = new QLabel("Nrml Map:", pictures);
    shColor = new TColorSwatch(pictures);
    shColor->setFixedSize(66, 66);
    shColor->setToolTip("Changes the color of the material,\nincluding the texture if any.");
    TextureImage = new TPictureBox(pictures);
    TextureImage->setFixedSize(66, 66);
    TextureImage->setToolTip(
        "Click to load a texture image or right click to remove\nthe current one including the normal map.");
    NormalMapImage = new TPictureBox(pictures);
    NormalMapImage->setFixedSize(66, 66);
    NormalMapImage->setToolTip("Click to load a normal map to be used\nin conjunction with the loaded "
                               "texture.\nRight click to remove it.");
    grid->addWidget(colourLabel, 0, 0);
    grid->addWidget(TextureLabel, 0, 1);
    grid->addWidget(NormalMapLabel, 0, 2);
    grid->addWidget(shColor, 1, 0);
    grid->addWidget(TextureImage, 1, 1);
    grid->addWidget(NormalMapImage, 1, 2);
    // An empty fourth column takes the spare width, keeping the three 66 px boxes packed to the
    // left.
    grid->setColumnStretch(3, 1);
    FrameLayout()->addWidget(pictures);
    ConnectSwatch(shColor);
    connect(TextureImage, &TPictureBox::Clicked, this, [this] { Image1Click(); });
    connect(NormalMapImage, &TPictureBox::Clicked, this, [this] { Image2Click(); });

    TextureMenu = new QMenu(this);
    QAction* removeTexture = TextureMenu->addAction("Remove Texture");
    QAction* recreate = TextureMenu->addAction("Recreate UV map");
    QAction* saveTexture = TextureMenu->addAction("Save image as...");
    connect(removeTexture, &QAction::triggered, this, [this] { RemoveTexture(); });
    connect(recreate, &QAction::triggered, this, [this] { RecreateUVMap(); });
    connect(saveTexture, &QAction::triggered, this, [this] { SaveImageAs(false); });
    // The menu entries are re-enabled at each popup, and only while a texture picture is shown.
    connect(TextureImage, &QWidget::customContextMenuRequested, this,
            [this, removeTexture, recreate, saveTexture](QPoint p) {
                const bool shown = TextureImage->HasPicture();
                removeTexture->setEnabled(shown);
                recreate->setEnabled(shown);
                saveTexture->setEnabled(shown);
                TextureMenu->popup(TextureImage->mapToGlobal(p));
            });
    NormalMapMenu = new QMenu(this);
    QAction* removeNormal = NormalMapMenu->addAction("Remove Normal map");
    QAction* saveNormal = NormalMapMenu->addAction("Save image as...");
    connect(removeNormal, &QAction::triggered, this, [this] { RemoveNormalMap(); });
    connect(saveNormal, &QAction::triggered, this, [this] { SaveImageAs(true); });
    // Both entries follow whether a normal-map picture is shown at the time of the popup.
    connect(NormalMapImage, &QWidget::customContextMenuRequested, this,
            [this, removeNormal, saveNormal](QPoint p) {
                removeNormal->setEnabled(NormalMapImage->HasPicture());
                saveNormal->setEnabled(NormalMapImage->HasPicture());
                NormalMapMenu->popup(NormalMapImage->mapToGlobal(p));
            });

    // texture manipulation
    QVBoxLayout* group = nullptr;
    // MakeGroup returns the group box and sets group to its layout, which the rows below fill.
    TextureGroup = MakeGroup("Texture Manipulation", group);
    auto* sizeRow = new QWidget(TextureGroup);
    auto* size = new QHBoxLayout(sizeRow);
    size->setContentsMargins(0, 0, 0, 0);
    size->setSpacing(4);
    SizeLockButton = new QToolButton(sizeRow);
    SizeLockButton->setAutoRaise(true);
    SizeLockButton->setToolTip("Lock the width and height together");
    size->addWidget(TextureWidthSlider, 1);
    size->addWidget(SizeLockButton);
    size->addWidget(TextureHeightSlider, 1);
    group->addWidget(sizeRow);
    group->addWidget(TextureRotationSlider);
    group->addWidget(SideBySide(TextureGroup, TextureOffsetXSlider, TextureOffsetYSlider));
    LightsPassCheck = new QCheckBox("Does not block direct lights", TextureGroup);
    LightsPassCheck->setToolTip(
        "Sunlight and Artificial lights goes through as\nif it were completely transparent but visible");
    group->addWidget(LightsPassCheck);
    FrameLayout()->addWidget(TextureGroup);
    connect(SizeLockButton, &QToolButton::clicked, this, [this] { Panel2Click(); });
    connect(LightsPassCheck, &QCheckBox::toggled, this, [this] { RunApply(); });
    // Sets the lock's icon and checked state once, from the initial sizeLocked_.
    UpdateLock();

    AddFooterRow(true);
    // The controls start from the scene material, not the library one.
    LoadMaterial(false);
    // a picker left open retargets to this frame's swatch
    if (ColorDialogExists() && frmColor().isVisible()) emit shColor->Clicked();
}

TfrmStandardMaterial::~TfrmStandardMaterial() = default;

void TfrmStandardMaterial::UpdateLock()
{
    SizeLockButton->setIcon(LockIcon(sizeLocked_));
    SizeLockButton->setChecked(sizeLocked_);
}

void TfrmStandardMaterial::Panel2Click()
{
    // Only the flag and the button change; the sliders keep their values until one is moved.
    sizeLocked_ = !sizeLocked_;
    UpdateLock();
}

void TfrmStandardMaterial::SliderChangedByUser(TXKTPanel* slider)
{
    // With the lock off, width and height move independently.
    if (!sizeLocked_) return;
    // The moved slider's value is copied to the other one; for example, setting width to 2.000x
    // sets height to 2.000x as well.
    if (slider == TextureWidthSlider)
        SetSliderValue(TextureHeightSlider, TextureWidthSlider->UserValue);
    else if (slider == TextureHeightSlider)
        SetSliderValue(TextureWidthSlider, TextureHeightSlider->UserValue);
}

TStandardControls TfrmStandardMaterial::Controls() const
{
    TStandardControls c;
    c.diffuse = DiffuseSlider->UserValue;
    c.shininess = ShininessSlider->UserValue;
    c.reflection = ReflectionSlider->UserValue;
    c.transparency = TransparencySlider->UserValue;
    c.refraction = RefractionSlider->UserValue;
    c.bump = BumpDepthSlider->UserValue;
    c.width = TextureWidthSlider->UserValue;
    c.height = TextureHeightSlider->UserValue;
    c.rotation = TextureRotationSlider->UserValue;
    c.posX = TextureOffsetXSlider->UserValue;
    c.posY = TextureOffsetYSlider->UserValue;
    c.colour = shColor->Color();
    c.noDirectLight = LightsPassCheck->isChecked();
    return c;
}

void TfrmStandardMaterial::ShowPictures(const TMaterial& source)
{
    // A texture counts only when it exists and is not Empty().
    const bool texture = source.TextureImage && !source.TextureImage->Empty();
    if (texture)
        TextureImage->SetPicture(ToQImage(*source.TextureImage, 128));
    else
        TextureImage->Clear();
    TextureLabel->setEnabled(texture);
    // The texture manipulation group is usable only while a texture is shown.
    TextureGroup->setEnabled(texture);
    if (source.NormalMapImage && !source.NormalMapImage->Empty()) {
        NormalMapImage->SetPicture(ToQImage(*source.NormalMapImage, 128));
        NormalMapImage->setEnabled(true);
        NormalMapLabel->setEnabled(true);
    } else {
        NormalMapImage->Clear();
        // Without a normal map, the box stays clickable only when there is a texture, so a normal
        // map is loaded alongside a texture. Its label stays disabled.
        NormalMapImage->setEnabled(texture);
        NormalMapLabel->setEnabled(false);
    }
}

void TfrmStandardMaterial::LoadMaterial(bool fromLibrary)
{
    // Remembered so that ControlsDiffer and DoApply know whether the controls show a library
    // material.
    fromLibrary_ = fromLibrary;
    const TMaterial* src = Source(fromLibrary);
    // With no source material, every control keeps its previous value.
    if (!src) return;
    TUpdatingScope updating(*this);
    const TStandardControls c = StandardControlsOf(*src);
    SetSliderValue(DiffuseSlider, c.diffuse);
    SetSliderValue(ShininessSlider, c.shininess);
    SetSliderValue(TransparencySlider, c.transparency);
    SetSliderValue(ReflectionSlider, c.reflection);
    SetSliderValue(RefractionSlider, c.refraction);
    SetSliderValue(BumpDepthSlider, c.bump);
    shColor->SetColor(c.colour);
    ShowPictures(*src);
    SetSliderValue(TextureWidthSlider, c.width);
    SetSliderValue(TextureHeightSlider, c.height);
    SetSliderValue(TextureRotationSlider, c.rotation);
    SetSliderValue(TextureOffsetXSlider, c.posX);
    SetSliderValue(TextureOffsetYSlider, c.posY);
    LightsPassCheck->setChecked(c.noDirectLight);
}

bool TfrmStandardMaterial::ControlsDiffer()
{
    TMaterial* m = CurrentMaterial();
    if (!m) return false;
    // Controls loaded from the library always count as different, even if every value matches.
    if (fromLibrary_) return true;
    // The texture marks count as well, because no slider reflects a texture change.
    return Marks.textureChanged || Marks.textureAdded || StandardControlsDiffer(Controls(), *m);
}

void TfrmStandardMaterial::DoApply()
{
    TScene& scene = doc_.Scene;
    // The button is disabled first, even when no material is found.
    ApplyButton->setEnabled(false);
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    TWaitCursor wait;
    // The pause lasts for the whole apply and ends with the scope, unless the grass branch hands
    // it over.
    PauseGuard pause(doc_, true, true);
    // Read before the material is written. A grass material ends with a grass update instead of a
    // plain restart request.
    const bool wasGrass = m->IsGrass;
    // The library path is taken only when a library material is actually present in
    // doc_.CloudMaterial.
    const bool library = fromLibrary_ && doc_.CloudMaterial;
    const TStandardControls c = Controls();
    // The new colour is compared in swatch form against the material's current colour.
    ColourChanged = c.colour != SwatchOfColor(m->Color);
    if (library) {
        const TMaterial& cloud = *doc_.CloudMaterial;
        // The texture marks compare the pointers before the copy. For example, a material without
        // a texture receiving a cloud material with one sets both textureChanged and textureAdded.
        MappingChanged = true;
        Marks.textureChanged = m->TextureImage != cloud.TextureImage;
        Marks.textureAdded = !m->TextureImage && cloud.TextureImage;
        // A material that has no texture and is not from the model gets new UVs after the copy; a
        // model material keeps its own.
        if (!m->TextureImage && !m->FromModel) m->RecreateUV = true;
        CopyMaterialSettings(cloud, *m);
    } else {
        // On the non-library path, the texture is laid out again only if a mapping slider changed.
        MappingChanged = StandardMappingDiffers(c, *m);
    }
    if (!library) {
        WriteStandardControls(c, *m, ColourChanged);
        m->NeedsRetint = ColourChanged;
        try {
            // A retint failure is swallowed, and the values written above stay in the material.
            RetintTexture(*m, doc_.Scene.ModelFile, doc_.Session().Control);
        } catch (const std::exception&) {
        }
    } else {
        // A library material arrives without grass settings and without emission.
        FreeGrassSettings(*m);
        m->Emitting = false;
    }
    // the new mapping values are in the material: lay the coordinates out by them
    if (m->RecreateUV)
        RecreateUVs(scene, *m, true, doc_.ModelUnit.load());
    else if (MappingChanged && m->TextureImage)
        ApplyTextureTransform(scene, *m);
    m->Changed = true;
    CopyToAliases(doc_, *m);
    // After a colour change on a textured material, the controls are reloaded from the material
    // itself.
    if (ColourChanged && m->TextureImage) {
        fromLibrary_ = false;
        LoadMaterial(false);
    }
    MaterialChanged();
    // MaterialReplaced is emitted only for a library replacement, and only after MaterialChanged
    // has run.
    if (library) emit MaterialReplaced();
    // From here on the controls describe the scene material.
    fromLibrary_ = false;
    // A grass material passes the open pause on to the grass update rather than setting
    // RestartPending.
    if (wasGrass) {
        // the blades go: the worker removes them while the pause stays open
        StartGrassUpdate(doc_, guStandard, pause.HandOver());
    } else {
        doc_.State.RestartPending = 1;
    }
}

void TfrmStandardMaterial::MaterialChanged()
{
    // The texture is uploaded only when the colour or the texture changed.
    doc_.State.SettingsChanged = true;
    TMaterial* m = CurrentMaterial();
    if (m && m->TextureImage && (ColourChanged || Marks.textureChanged || Marks.textureAdded))
        UploadMaterialTexture(doc_.Scene, *m, doc_.State);
    // textureAdded on its own selects glTextures, while textureChanged, or no mark at all, selects
    // glMaterials. fetch_or adds the bit without clearing bits set elsewhere.
    doc_.State.GLUpdateMask.fetch_or(Marks.textureChanged ? glMaterials
                                     : Marks.textureAdded ? glTextures
                                                          : glMaterials);
    // Every change mark is reset, so the next apply starts from none.
    Marks = {};
    ColourChanged = false;
    MappingChanged = false;
    // A restart is requested only while a render is running.
    if (RunState.RenderActive) doc_.State.RestartPending = 1;
}

// ---------------------------------------------------------------- pictures

void TfrmStandardMaterial::Image1Click()
{
    LoadPicture(false);
}

void TfrmStandardMaterial::Image2Click()
{
    LoadPicture(true);
}

void TfrmStandardMaterial::LoadPicture(bool normalMap)
{
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    TBusyScope busy(*this);
    PauseGuard pause(doc_, false, true);
    // The dialog opens at the current file name of the picture being replaced.
    const std::optional<std::string> file =
        ChooseFile(normalMap ? m->NormalFileName : m->TextureFileName, false, "Load texture");
    // The material is looked up again because the current material can change while the modal
    // dialog is open.
    m = CurrentMaterial();
    if (!file || !m) return;
    const bool loaded = [&] {
        TWaitCursor wait;
        // The wait cursor covers only the load, so it is gone before any error dialog appears.
        return normalMap ? LoadNormalMapInto(doc_, *m, *file, Marks)
                         : LoadTextureInto(doc_, *m, *file, Marks);
    }();
    if (!loaded) {
        // the material keeps the picture it had
        ShowMessageDialog(std::string(normalMap ? "Unable to load normal map file...\n"
                                                : "Unable to load image file...\n") +
                              *file,
                          mtError, mbOK);
        return;
    }
    // On success the controls reload, the change is applied, and a restart is requested.
    LoadMaterial(false);
    RunApply();
    doc_.State.RestartPending = 1;
}

void TfrmStandardMaterial::RemoveTexture()
{
    TMaterial* m = CurrentMaterial();
    // With no texture there is nothing to remove; removing the texture also drops the normal map.
    if (!m || !m->TextureImage) return;
    TBusyScope busy(*this);
    TextureGroup->setEnabled(false);
    NormalMapImage->setEnabled(false);
    TextureLabel->setEnabled(false);
    NormalMapLabel->setEnabled(false);
    TextureImage->Clear();
    NormalMapImage->Clear();
    PauseGuard pause(doc_, true, true);
    m->TextureFileName.clear();
    m->NormalFileName.clear();
    m->TextureImage = nullptr;
    m->TextureIndex = -1;
    m->NormalMapImage = nullptr;
    m->NormalMapIndex = -1;
    m->IsNormalMap = false;
    m->HasTexture = false;
    m->Changed = true;
    CopyToAliases(doc_, *m);
    // Marks textureChanged, so MaterialChanged sets glMaterials. No upload happens because
    // TextureImage is now null.
    Marks.textureChanged = true;
    MaterialChanged();
}

void TfrmStandardMaterial::RemoveNormalMap()
{
    TMaterial* m = CurrentMaterial();
    // Removing the normal map requires the material to have a texture.
    if (!m || !m->TextureImage) return;
    TBusyScope busy(*this);
    NormalMapImage->Clear();
    NormalMapLabel->setEnabled(false);
    PauseGuard pause(doc_, true, true);
    m->NormalFileName.clear();
    m->NormalMapImage = nullptr;
    m->NormalMapIndex = -1;
    m->IsNormalMap = false;
    m->Changed = true;
    CopyToAliases(doc_, *m);
    // The texture is still present, so textureChanged makes MaterialChanged upload it again.
    Marks.textureChanged = true;
    MaterialChanged();
}

void TfrmStandardMaterial::RecreateUVMap()
{
    TMaterial* m = CurrentMaterial();
    if (!m || !m->TextureImage) return;
    TBusyScope busy(*this);
    PauseGuard pause(doc_, true, true);
    m->RecreateUV = true;
    m->Changed = true;
    // The UVs are rebuilt at once here, whereas DoApply rebuilds them only when RecreateUV is set
    // or the mapping changed.
    RecreateUVs(doc_.Scene, *m, true, doc_.ModelUnit.load());
    // MaterialChanged clears MappingChanged again after using it.
    MappingChanged = true;
    MaterialChanged();
}

void TfrmStandardMaterial::SaveImageAs(bool normalMap)
{
    TMaterial* m = CurrentMaterial();
    // With no material, or no picture of the requested kind, nothing is saved.
    const TXKTSingleImage* image = m ? (normalMap ? m->NormalMapImage : m->TextureImage) : nullptr;
    if (!image) return;
    TBusyScope busy(*this);
    PauseGuard pause(doc_, false, true);
    const std::optional<std::string> file =
        ChooseFile(normalMap ? m->NormalFileName : m->TextureFileName, true, "Save image as");
    if (!file) return;
    // the picture may have gone while the dialog was open
    m = CurrentMaterial();
    image = m ? (normalMap ? m->NormalMapImage : m->TextureImage) : nullptr;
    if (!image) return;
    const std::string failed = [&] {
        TWaitCursor wait;
        // ExportPicture returns an empty string on success and otherwise the text used in the
        // failure message.
        return ExportPicture(*image, *file);
    }();
    if (!failed.empty()) ShowMessageDialog(SaveImageFailureText(failed), mtError, mbOK);
}

void TfrmStandardMaterial::MenuItem2Click(int tag)
{
    // ApplyIorPreset works on a copy of the controls; only refraction and transparency are written
    // back before the apply runs.
    TStandardControls c = Controls();
    ApplyIorPreset(tag, c);
    TBusyScope busy(*this);
    SetSliderValue(RefractionSlider, c.refraction);
    SetSliderValue(TransparencySlider, c.transparency);
    RunApply();
}

// ---------------------------------------------------------------- conversions

void TfrmStandardMaterial::ConvertToBuiltIn(TMaterialKind kind)
{
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    PauseGuard pause(doc_, true, true);
    // Kinds other than emitter and grass skip the conversion but still request a restart and emit
    // MaterialReplaced.
    if (kind == mkEmitter) {
        ConvertStandardToEmitter(doc_, *m);
        // the aliases emit as well before the light list is built
        CopyToAliases(doc_, *m);
        UpdateLightChannels(doc_);
    } else if (kind == mkGrass) {
        ConvertToGrass(doc_, *m, doc_.ModelUnit.load());
        CopyToAliases(doc_, *m);
        ShowLightCount(doc_.Scene.Lights);
    }
    doc_.State.RestartPending = 1;
    emit MaterialReplaced();
}

void TfrmStandardMaterial::LibraryMaterialRead(const TLibraryConversion& r)
{
    // Only a conversion to a standard material marks the texture changed and refreshes.
    if (r.kind == mkStandard) {
        Marks.textureChanged = true;
        MaterialChanged();
    }
}

} // namespace cx
