/*
 * Keeps three lists of the document's materials, tracks the material being edited through edited_,
 * and shows below the lists a single sub-frame chosen by that material's kind. A pick in a list or
 * in the view goes through cbMaterialsSelect to ShowMaterialFrame, which either reuses the
 * sub-frame or rebuilds it, then loads the material into it. A sub-frame's MaterialReplaced signal
 * is collapsed by PostMaterialChanged into one queued WMMaterialChanged, which fills the lists
 * again and reselects the material. The file-level cloudLinked pointer names the editor the online
 * browser hands downloads to. TakeCloudMaterial reads a download into the document's
 * CloudMaterial, and ApplyLibraryMaterial pushes it through the sub-frame.
 */
#include "editors/widgets/MaterialEditor.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "control/FileUi.h"
#include "control/Pause.h"
#include "control/WindowPorts.h"
#include "editors/core/MaterialLists.h"
#include "editors/widgets/EmitterMaterial.h"
#include "editors/widgets/GrassMaterial.h"
#include "editors/widgets/MaterialServices.h"
#include "editors/widgets/StandardMaterial.h"
#include "formats/MaterialFile.h"
#include "online/ui/CloudMat.h"
#include "render/RenderSession.h"
#include "scene/Document.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"

namespace cx {

namespace {

// Item 0 of each list, in the order cbMaterials, cbLights, cbGrass; FillMaterialLists indexes this
// array 0 to 2 in that same order.
constexpr const char* kTitles[3] = {"List of Materials", "List of Emitters/Lights", "List of Grass/Fur"};

// Rebuilds one combo: the title at index 0 with no data, then one item per entry that carries the
// material's address as a quintptr, which ItemMaterial reads back. Entry k lands at index k + 1.
void Fill(QComboBox* list, const char* title, const std::vector<TMaterialListEntry>& entries)
{
    list->clear();
    list->addItem(title);
    for (const TMaterialListEntry& e : entries)
        list->addItem(QString::fromStdString(e.name), QVariant::fromValue(quintptr(e.material)));
    // Setting the index from code does not emit activated, so no selection handler runs during a
    // refill.
    list->setCurrentIndex(0);
}

// The editor the online browser hands its materials to (the one open).
TfrmMaterialEditor* cloudLinked = nullptr;

} // namespace

TfrmMaterialEditor::TfrmMaterialEditor(TDocument& doc, QWidget* parent)
    : TSettingsFrame(doc, parent), edited_(doc)
{
    setObjectName("frmMaterialEditor");
    PickHintLabel =
        new QLabel("Right click on an object in the model to edit its material (hold Shift for the back "
                   "face material) or "
                   "select one from the list below...",
                   this);
    PickHintLabel->setWordWrap(true);
    QFont f = PickHintLabel->font();
    f.setPixelSize(13);
    PickHintLabel->setFont(f);
    // maroon on a light window; a warm tone that stays readable on a dark one
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    PickHintLabel->setStyleSheet(dark ? "color: rgb(236, 168, 96);" : "color: rgb(128, 0, 0);");
    FrameLayout()->addWidget(PickHintLabel);

    QVBoxLayout* lists = nullptr;
    ListsGroup = MakeGroup("List of Materials", lists);
    // Pointers to the three member fields, so one loop can create, name and connect each box in
    // the same order as kTitles.
    QComboBox** boxes[] = {&cbMaterials, &cbLights, &cbGrass};
    const char* names[] = {"cbMaterials", "cbLights", "cbGrass"};
    for (int i = 0; i < 3; ++i) {
        auto* box = new QComboBox(ListsGroup);
        box->setObjectName(names[i]);
        box->setToolTip("List of all the materials in the current model");
        box->setMaxVisibleItems(48);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(12);
        lists->addWidget(box);
        // activated fires only on a user choice, not on setCurrentIndex, so refills and reselects
        // do not re-enter cbMaterialsSelect; the captured box tells the handler which list the
        // choice came from.
        connect(box, qOverload<int>(&QComboBox::activated), this, [this, box] { cbMaterialsSelect(box); });
        *boxes[i] = box;
    }
    FrameLayout()->addWidget(ListsGroup);
    // The stretch stays last; CreateMaterialFrame inserts the sub-frame directly after ListsGroup,
    // so the sub-frame always sits above the stretch.
    FrameLayout()->addStretch();
    // a new model unit makes the sub-frame again, not the editor
    FollowModelUnit();
    FillMaterialLists();
    // A later editor takes the link over, and the destructor only lets go if this editor still
    // holds it.
    LinkCloudBrowser();
}

TfrmMaterialEditor::~TfrmMaterialEditor()
{
    // Only the editor that is still linked clears the browser's taker, so a newer editor's link
    // survives this editor's destruction.
    if (cloudLinked == this) {
        cloudLinked = nullptr;
        // "Apply this material" goes with the editor
        SetCloudMaterialTaker({});
        // UpdateCloudButtons is a replaceable function and may be empty, so it is checked before
        // it is called.
        if (MaterialServices().UpdateCloudButtons) MaterialServices().UpdateCloudButtons();
    }
}

void TfrmMaterialEditor::LinkCloudBrowser()
{
    cloudLinked = this;
    UpdateCloudButtons();
}

void TfrmMaterialEditor::UpdateCloudButtons()
{
    // the browser gives its downloads to the open editor while it shows a
    // material; it asks nothing of the editor itself
    if (cloudLinked == this) {
        // The taker is offered only while a sub-frame exists and the edited material is still
        // live; otherwise it is cleared.
        if (CurrentFrame() && CurrentMaterial())
            SetCloudMaterialTaker([](const std::string& definitionFile) {
                // The lambda captures nothing and looks up cloudLinked when it is called, so a
                // download that arrives after this editor is gone goes to whichever editor is
                // linked then, or to none.
                if (cloudLinked) cloudLinked->TakeCloudMaterial(definitionFile);
            });
        else
            SetCloudMaterialTaker({});
    }
    if (MaterialServices().UpdateCloudButtons) MaterialServices().UpdateCloudButtons();
}

void TfrmMaterialEditor::TakeCloudMaterial(const std::string& definitionFile)
{
    // an editor that left its material meanwhile takes nothing
    TMaterial* current = CurrentFrame() ? CurrentMaterial() : nullptr;
    if (!current) return;
    // CloudMaterial is created on first use and reused by every later download.
    if (!doc_.CloudMaterial) doc_.CloudMaterial = std::make_unique<TMaterial>(std::string(CloudMaterialName));
    {
        // the definition may add textures, which the draw threads read
        PauseGuard pause(doc_, true, true);
        // Copying first gives the download the edited material's settings as a base, so whatever
        // the definition file does not set keeps its current value.
        CopyMaterialSettings(*current, *doc_.CloudMaterial);
        TReadNotes notes;
        ReadMaterialFile(doc_.Settings, doc_.Scene, doc_.Session().Control, *doc_.CloudMaterial,
                         definitionFile, true, notes, doc_.ModelUnit.load());
        WorkerReports().ShowNotes(notes);
    }
    // the sub-frame pauses the render itself for what it changes
    ApplyLibraryMaterial();
}

TMaterial* TfrmMaterialEditor::CurrentMaterial() const
{
    // a material the model dropped (or a new one at its address) is no longer edited
    return edited_.Get();
}

void TfrmMaterialEditor::SetCurrent(TMaterial* m)
{
    edited_.Set(m);
}

TMaterial* TfrmMaterialEditor::ItemMaterial(QComboBox* list, int index) const
{
    // Index 0 is the title, and out-of-range indexes give nothing. The stored address is returned
    // only if MaterialInList still finds it in the document, so an item left over from before a
    // model change yields nullptr.
    if (index <= 0 || index >= list->count()) return nullptr;
    auto* m = reinterpret_cast<TMaterial*>(list->itemData(index).value<quintptr>());
    return MaterialInList(doc_, m) ? m : nullptr;
}

void TfrmMaterialEditor::FillMaterialLists()
{
    // All three lists come from one BuildMaterialLists pass; the selection shown before is lost,
    // so callers reselect afterwards.
    const TMaterialListContents c = BuildMaterialLists(doc_);
    Fill(cbMaterials, kTitles[0], c.materials);
    Fill(cbLights, kTitles[1], c.lights);
    Fill(cbGrass, kTitles[2], c.grass);
}

void TfrmMaterialEditor::ClearSelection()
{
    // currentFrame_ is a QPointer, so it reads null once Qt has deleted the frame.
    if (currentFrame_) {
        currentFrame_->Dispose();
        currentFrame_ = nullptr;
    }
    // The count check guards lists emptied by ClearLists, which have no index 0.
    for (QComboBox* b : {cbMaterials, cbLights, cbGrass})
        if (b->count() > 0) b->setCurrentIndex(0);
    SetCurrent(nullptr);
    UpdateCloudButtons();
}

void TfrmMaterialEditor::ClearLists()
{
    // Afterwards the lists have no title item either, until FillMaterialLists runs again.
    ClearSelection();
    for (QComboBox* b : {cbMaterials, cbLights, cbGrass})
        b->clear();
}

void TfrmMaterialEditor::SelectMaterial(TMaterial* m)
{
    // The wait cursor is a scope object and lasts until ReselectMaterial returns.
    TWaitCursor wait;
    ReselectMaterial(m);
}

void TfrmMaterialEditor::cbMaterialsSelect(QComboBox* sender)
{
    TWaitCursor wait;
    // The edit is dropped before the list is read, so a pick that turns out to be a title or a
    // vanished material leaves nothing edited.
    SetCurrent(nullptr);
    const int index = sender->currentIndex();
    TMaterial* m = ItemMaterial(sender, index);
    // The other two lists go back to their titles, so at most one list shows a selection.
    if (index > 0 && m) {
        for (QComboBox* b : {cbMaterials, cbLights, cbGrass})
            if (b != sender && b->currentIndex() != 0) b->setCurrentIndex(0);
        SetCurrent(m);
        ShowMaterialFrame();
    } else {
        // A title or a vanished material ends the edit: the sub-frame is disposed and every list
        // shows its title.
        ClearSelection();
    }
}

void TfrmMaterialEditor::ShowMaterialFrame()
{
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    // The kind decides which of the three sub-frame classes shows the material.
    const TMaterialKind kind = MaterialFrameKind(*m);
    CreateMaterialFrame(kind);
    // false: the controls load from the edited material, not from CloudMaterial.
    if (currentFrame_) currentFrame_->LoadMaterial(false);
    UpdateCloudButtons();
}

void TfrmMaterialEditor::CreateMaterialFrame(TMaterialKind kind)
{
    // a frame made for another model unit shows its lengths in that unit
    if (currentFrame_ && currentFrame_->Kind() == kind &&
        currentFrame_->BuiltForUnit() == doc_.ModelUnit.load())
        return;
    // Otherwise the old frame is disposed before the new one is made, so the layout holds a single
    // sub-frame.
    if (currentFrame_) {
        currentFrame_->Dispose();
        currentFrame_ = nullptr;
    }
    TMaterialFrame* frame = nullptr;
    // Each sub-frame gets edited_ by reference and reads the material from it at every step.
    switch (kind) {
    case mkStandard:
        frame = new TfrmStandardMaterial(doc_, edited_, this);
        break;
    case mkEmitter:
        frame = new TfrmEmitterMaterial(doc_, edited_, this);
        break;
    case mkGrass:
        frame = new TfrmGrassMaterial(doc_, edited_, this);
        break;
    }
    // Qt drops this connection when the frame is destroyed, so a disposed frame's signal never
    // reaches the editor.
    connect(frame, &TMaterialFrame::MaterialReplaced, this, [this] { PostMaterialChanged(); });
    // below the lists, above the closing stretch
    FrameLayout()->insertWidget(FrameLayout()->indexOf(ListsGroup) + 1, frame);
    frame->show();
    currentFrame_ = frame;
}

void TfrmMaterialEditor::ReselectMaterial(TMaterial* m)
{
    // The lists are rebuilt first, so the material's index is looked up in the current contents.
    FillMaterialLists();
    for (QComboBox* list : {cbMaterials, cbLights, cbGrass}) {
        // Starting at 1 skips the title; a null m matches nothing and falls through to the reset
        // below.
        for (int i = 1; m && i < list->count(); ++i) {
            if (ItemMaterial(list, i) == m) {
                list->setCurrentIndex(i);
                // cbMaterialsSelect finishes the job as if the user had picked the item: the other
                // lists reset and the sub-frame is shown.
                cbMaterialsSelect(list);
                return;
            }
        }
    }
    for (QComboBox* b : {cbMaterials, cbLights, cbGrass})
        b->setCurrentIndex(0);
    // No list holds m, so every list shows its title; selecting the title of cbMaterials ends the
    // edit through ClearSelection.
    cbMaterialsSelect(cbMaterials);
}

void TfrmMaterialEditor::ApplyLibraryMaterial()
{
    // Both a downloaded material and a live edited material are required.
    if (!doc_.CloudMaterial || !CurrentMaterial()) return;
    // The frame kind follows the library material, not the edited one, so the sub-frame may be
    // swapped for another kind.
    CreateMaterialFrame(LibraryMaterialFrameKind(*doc_.CloudMaterial));
    if (!currentFrame_) return;
    // true loads the controls from CloudMaterial; ApplyFromLibrary then either applies at once or
    // only enables Apply.
    currentFrame_->LoadMaterial(true);
    currentFrame_->ApplyFromLibrary();
}

void TfrmMaterialEditor::PostMaterialChanged()
{
    // Several MaterialReplaced signals that arrive before the event loop runs produce a single
    // WMMaterialChanged.
    if (changePosted_) return;
    changePosted_ = true;
    // The call is queued so the reselect, which may dispose the frame that emitted the signal,
    // runs only after that frame's own code has returned.
    QMetaObject::invokeMethod(
        this, [this] { WMMaterialChanged(); }, Qt::QueuedConnection);
}

void TfrmMaterialEditor::WMMaterialChanged()
{
    // Cleared first, so a signal raised during the reselect posts a new call.
    changePosted_ = false;
    ReselectMaterial(CurrentMaterial());
    UpdateCloudButtons();
}

void TfrmMaterialEditor::DoLoadFrameSettings()
{
    // after a model or settings load: the lists again, the material (when
    // the model still has it) shown as the settings now have it
    TMaterial* m = CurrentMaterial();
    // The material is gone: the edit is cleared, then the lists are rebuilt.
    if (!m) {
        ClearSelection();
        FillMaterialLists();
        return;
    }
    // ReselectMaterial rebuilds the lists and, if m is still in the document, shows it again with
    // a fresh LoadMaterial.
    ReselectMaterial(m);
}

} // namespace cx
