/*
 * Holds what the three material sub-frames share: a header row with the convert list, the save and
 * folder buttons and the cloud button, and a footer with Live Update and Apply. Control edits
 * enter through ControlChanged, which either applies at once through DoApply or enables Apply. The
 * concrete frame supplies DoApply, ControlsDiffer, LoadMaterial and ConvertToBuiltIn. Convert-list
 * item i maps to entries_[i - 1]; choosing one converts the edited material to a built-in kind or
 * from a library definition, then emits MaterialReplaced for the editor. The edited material is
 * fetched from the editor's TEditedMaterial each time it is needed.
 */
#include "editors/widgets/MaterialFrame.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "control/FileUi.h"
#include "control/Pause.h"
#include "control/WindowPorts.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/GrassUpdate.h"
#include "editors/widgets/MatSampler.h"
#include "editors/widgets/MaterialServices.h"
#include "editors/widgets/dlgSaveMaterial.h"
#include "formats/MaterialWriter.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/TexCoords.h"

namespace cx {

namespace {

// The convert list tells the icon window when it opens and closes.
class TConvertList : public QComboBox
{
  public:
    // frame_ is a QPointer, so a preview callback that outlives the frame gets null and returns
    // nothing.
    explicit TConvertList(TMaterialFrame* frame) : QComboBox(frame), frame_(frame) {}

    void showPopup() override
    {
        frmIcon().LastIndex = -2;
        // The icon window asks for each hovered item's material through EntryMaterial; the
        // captured QPointer reads null once the frame is gone.
        frmIcon().StartIconPreview(this, [f = frame_](int i) { return f ? f->EntryMaterial(i) : nullptr; });
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        // The base class hides the popup first, then the preview stops and the icon window is
        // hidden.
        QComboBox::hidePopup();
        frmIcon().StopIconPreview();
        frmIcon().hide();
    }

  private:
    QPointer<TMaterialFrame> frame_;
};

} // namespace

TMaterialFrame::TMaterialFrame(TDocument& doc, TMaterialKind kind, const TEditedMaterial& edited,
                               QWidget* parent)
    : TSettingsFrame(doc, parent), kind_(kind), edited_(edited)
{
}

TMaterialFrame::~TMaterialFrame()
{
    // The preview is stopped only if it watches this frame's list, so a preview running for
    // another frame is left alone.
    if (frmIcon().WatchedList() == ConvertCombo) frmIcon().StopIconPreview();
}

TMaterial* TMaterialFrame::Source(bool fromLibrary) const
{
    // fromLibrary selects the document's CloudMaterial; otherwise it returns the edited material,
    // which may be null.
    return fromLibrary ? doc_.CloudMaterial.get() : CurrentMaterial();
}

void TMaterialFrame::AddHeaderRows()
{
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    // TConvertList is used instead of a plain QComboBox so that opening the popup starts the icon
    // preview.
    ConvertCombo = new TConvertList(this);
    ConvertCombo->setObjectName("cbMaterials1");
    ConvertCombo->setToolTip("Convert this material into another material type.");
    ConvertCombo->setMaxVisibleItems(48);
    ConvertCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Item 0 is the title; Entry maps item i to entries_[i - 1].
    ConvertCombo->addItem("Convert this material");
    SaveFavoriteButton = new QToolButton(row);
    SaveFavoriteButton->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    SaveFavoriteButton->setToolTip("Save this material as a favorite");
    FavoritesFolderButton = new QToolButton(row);
    FavoritesFolderButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    FavoritesFolderButton->setToolTip("Open the favorites folder");
    h->addWidget(ConvertCombo, 1);
    h->addWidget(SaveFavoriteButton);
    h->addWidget(FavoritesFolderButton);
    FrameLayout()->addWidget(row);
    CloudButton = new QPushButton("Choose from the cloud...", this);
    FrameLayout()->addWidget(CloudButton);

    FillLibraryList();
    connect(ConvertCombo, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { cbMaterials1Change(i); });
    connect(SaveFavoriteButton, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(FavoritesFolderButton, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(CloudButton, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

void TMaterialFrame::AddFooterRow(bool liveUpdate)
{
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 0);
    if (liveUpdate) {
        LiveUpdateCheck = new QCheckBox("Live Update", row);
        LiveUpdateCheck->setToolTip("When enabled, any changes made will automatically by applied");
        // Live Update starts on, so control changes apply at once until the user turns it off.
        LiveUpdateCheck->setChecked(true);
        h->addWidget(LiveUpdateCheck);
        connect(LiveUpdateCheck, &QCheckBox::toggled, this, [this] { CheckBox1Change(); });
    }
    h->addStretch();
    ApplyButton = new QPushButton("Apply", row);
    ApplyButton->setToolTip("Apply the changes now");
    // Apply starts disabled; ControlChanged enables it only while the controls differ from the
    // material.
    ApplyButton->setEnabled(false);
    h->addWidget(ApplyButton);
    FrameLayout()->addWidget(row);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TMaterialFrame::ControlChanged()
{
    // Changes made while the frame loads its own controls are ignored, as are changes in a frame
    // built without a footer.
    if (Updating() || !ApplyButton) return;
    // With no live material, or with controls that match it, there is nothing to apply, so Apply
    // is disabled.
    if (!CurrentMaterial() || !ControlsDiffer()) {
        ApplyButton->setEnabled(false);
        return;
    }
    if (LiveUpdateCheck && LiveUpdateCheck->isChecked()) {
        TBusyScope busy(*this);
        DoApply();
    } else {
        ApplyButton->setEnabled(true);
    }
}

void TMaterialFrame::CheckBox1Change()
{
    if (Updating() || !LiveUpdateCheck) return;
    const bool differ = CurrentMaterial() && ControlsDiffer();
    // Apply is enabled only when Live Update is off and there are differences. Turning Live Update
    // on with pending differences applies them at once, and Apply stays disabled.
    ApplyButton->setEnabled(!LiveUpdateCheck->isChecked() && differ);
    if (LiveUpdateCheck->isChecked() && differ) {
        TBusyScope busy(*this);
        DoApply();
    }
}

void TMaterialFrame::ApplyFromLibrary()
{
    // A frame without the check box only gets Apply enabled, and the user applies the material.
    if (LiveUpdateCheck && LiveUpdateCheck->isChecked())
        Button1Click();
    else if (ApplyButton)
        ApplyButton->setEnabled(true);
}

void TMaterialFrame::Button1Click()
{
    TBusyScope busy(*this);
    DoApply();
}

// ---------------------------------------------------------------- convert list

void TMaterialFrame::FillLibraryList()
{
    // The updating scope makes Updating() true, so resetting to index 0 and refilling are not
    // taken as a user choice in cbMaterials1Change.
    TUpdatingScope updating(*this);
    ConvertCombo->setCurrentIndex(0);
    // Everything except the title is removed, starting from the end.
    while (ConvertCombo->count() > 1)
        ConvertCombo->removeItem(ConvertCombo->count() - 1);
    entries_ = LibraryListEntries(doc_, kind_);
    for (const TLibraryEntry& e : entries_) {
        // A caption of "-" becomes a separator, which still occupies an index, so entries_ stays
        // aligned with the items: entry k sits at item k + 1.
        if (e.caption == "-")
            ConvertCombo->insertSeparator(ConvertCombo->count());
        else
            ConvertCombo->addItem(QString::fromStdString(e.caption));
    }
}

void TMaterialFrame::RefillLibraryList()
{
    FillLibraryList();
}

const TLibraryEntry* TMaterialFrame::Entry(int index) const
{
    // Index 0 and anything past the entries give nullptr; with 3 entries, index 3 maps to
    // entries_[2] and index 4 to nothing.
    if (index < 1 || size_t(index) > entries_.size()) return nullptr;
    return &entries_[size_t(index - 1)];
}

const TMaterial* TMaterialFrame::EntryMaterial(int index) const
{
    const TLibraryEntry* e = Entry(index);
    return e ? e->material.get() : nullptr;
}

void TMaterialFrame::cbMaterials1Change(int index)
{
    // The preview closes whatever was chosen, even when the choice is then ignored.
    frmIcon().HideIconPreview(doc_);
    frmIcon().StopIconPreview();
    // Choosing the title, or any choice made during a refill, does nothing.
    if (Updating() || index <= 0) return;
    const TLibraryEntry* e = Entry(index);
    {
        TUpdatingScope updating(*this);
        // The list snaps back to its title under the updating scope, so the reset is not taken as
        // another choice.
        ConvertCombo->setCurrentIndex(0);
    }
    // Nothing is converted without a material in the entry or a live edited material.
    if (!e || !e->material || !CurrentMaterial()) return;
    TBusyScope busy(*this);
    if (e->builtIn) {
        ConvertToBuiltIn(e->builtInKind);
    } else {
        // the entry may go when the list is filled again: keep its file
        const std::string file = e->material->DefinitionFileName;
        ConvertToLibrary(file);
    }
}

void TMaterialFrame::ConvertToLibrary(const std::string& definitionFile)
{
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    // The render stays paused through the read, LibraryMaterialRead and the signal, and the guard
    // is handed to FinishConversion.
    PauseGuard pause(doc_, true, true);
    // The lambda limits the wait cursor to the read alone.
    const TLibraryConversion r = [&] {
        TWaitCursor wait;
        return ConvertToLibraryMaterial(doc_, *m, definitionFile, kind_);
    }();
    // A failed read leaves the material, the restart flag and the lists untouched.
    if (!r.read) return;
    LibraryMaterialRead(r);
    doc_.State.RestartPending = 1;
    // Emitted before FinishConversion; the editor queues its handler, so the lists refill only
    // after this method returns.
    emit MaterialReplaced();
    // a material that is or was an emitter changes the light list
    FinishConversion(doc_, pause, r.regenerateGrass,
                     r.lightsChanged || r.kind == mkEmitter || kind_ == mkEmitter);
}

void TMaterialFrame::TakeCloudSettings(TMaterial& m)
{
    // A material without a texture is marked to recreate its UVs before the copy; after the copy,
    // a material that has a texture and does not recreate UVs gets its texture transform applied.
    if (!m.TextureImage) m.RecreateUV = true;
    CopyMaterialSettings(*doc_.CloudMaterial, m);
    if (!m.RecreateUV && m.TextureImage) ApplyTextureTransform(doc_.Scene, m);
}

// ---------------------------------------------------------------- buttons

void TMaterialFrame::SpeedButton1Click()
{
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    TBusyScope busy(*this);
    // The pause is resumed explicitly at the end, after the list refill; early returns leave the
    // resume to the guard.
    PauseGuard pause(doc_, false, true);
    TfrmSaveMaterial& dialog = frmSaveMaterial(doc_);
    dialog.MaterialKind = kind_;
    if (!dialog.Execute()) return;
    // the dialog ran the event loop: the material may have gone meanwhile
    m = CurrentMaterial();
    if (!m) return;
    std::string error;
    {
        TWaitCursor wait;
        const TMaterialSaveChoice choice = dialog.Choice();
        const std::string name = dialog.MaterialName;
        const std::vector<std::string> lines =
            MaterialDefinitionLines(*m, kind_, choice, doc_.ModelUnit.load());
        // An upload sends the lines instead of writing a file, and an empty UploadMaterial service
        // skips it.
        if (choice.Upload) {
            if (MaterialServices().UploadMaterial)
                MaterialServices().UploadMaterial(name, lines, name, dialog.Categories());
        } else {
            // Save Globally picks the global materials folder; otherwise the favourites folder is
            // used.
            const std::string path =
                MaterialDefinitionPath(dialog.SaveGlobally ? doc_.Settings.GlobalMaterialsFolder
                                                           : doc_.Settings.FavoriteMaterialsFolder,
                                       name);
            // the file and its pictures together, or nothing
            const std::string failed =
                SaveLibraryMaterial(doc_.Settings, *m, kind_, choice, name, path, lines);
            // SaveLibraryMaterial returns an empty string on success; otherwise the string names
            // what failed.
            if (!failed.empty()) error = "Unable to create material file...\n" + failed;
        }
    }
    // The message appears after the wait cursor's scope has closed.
    if (!error.empty()) ShowMessageDialog(error, mtError, mbOK);
    TWaitCursor wait;
    // The list refills even after an error, so a newly saved favourite shows up in the convert
    // list.
    RefillLibraryList();
    doc_.State.RestartPending = 1;
    pause.Resume();
}

void TMaterialFrame::SpeedButton2Click()
{
    // The service may be empty, in which case nothing opens.
    if (MaterialServices().OpenFolder) MaterialServices().OpenFolder(doc_.Settings.FavoriteMaterialsFolder);
}

void TMaterialFrame::BitBtn1Click()
{
    if (MaterialServices().ShowCloudMaterials) MaterialServices().ShowCloudMaterials();
}

} // namespace cx
