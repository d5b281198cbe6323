#pragma once
// The material editor frame: the model's materials in three lists (ordinary
// materials, emitters, grass and fur), the material being edited, and below
// the lists the one sub-frame that edits a material of its kind. It is also
// where a library or online material is applied.

#include <QPointer>

#include <string>

#include "editors/core/MaterialLists.h"
#include "editors/widgets/MaterialFrame.h"
#include "editors/widgets/SettingsFrame.h"

class QComboBox;
class QGroupBox;
class QLabel;

namespace cx {

class TMaterial;

class TfrmMaterialEditor : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmMaterialEditor(TDocument& doc, QWidget* parent = nullptr);
    ~TfrmMaterialEditor() override;

    // The three lists again, each at its title.
    void FillMaterialLists();
    // No material edited: the sub-frame goes, the lists at their titles.
    void ClearSelection();
    // Before a model is read: the selection cleared and the lists emptied.
    void ClearLists();
    // A material picked in the view (hourglass meanwhile).
    void SelectMaterial(TMaterial* m);
    // The sub-frame of the edited material's kind, showing it.
    void ShowMaterialFrame();
    // The edited material takes CloudMaterial (a library or online material).
    void ApplyLibraryMaterial();
    // The lists again, and the material selected in the list that holds it.
    void ReselectMaterial(TMaterial* m);
    // A selection in one of the three lists.
    void cbMaterialsSelect(QComboBox* sender);
    // After an apply or a conversion (posted): the material shown again.
    void WMMaterialChanged();

    TMaterial* CurrentMaterial() const;
    TMaterialFrame* CurrentFrame() const { return currentFrame_; }
    // The material of a list item (none for a title or a material gone).
    TMaterial* ItemMaterial(QComboBox* list, int index) const;

    // After an apply or a conversion (a sub-frame's MaterialReplaced): the
    // lists again and the material shown, later from the event loop.
    void PostMaterialChanged();

    QLabel* PickHintLabel = nullptr;
    QGroupBox* ListsGroup = nullptr;
    QComboBox* cbMaterials = nullptr;
    QComboBox* cbLights = nullptr;
    QComboBox* cbGrass = nullptr;

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override {}

  private:
    void CreateMaterialFrame(TMaterialKind kind);
    void SetCurrent(TMaterial* m);
    // The online browser's "Apply this material" hands its downloads to
    // this editor while it is open and shows a material.
    void LinkCloudBrowser();
    void UpdateCloudButtons();
    // A downloaded definition: the edited material's settings, then the
    // file's, shown in the sub-frame of their kind and applied.
    void TakeCloudMaterial(const std::string& definitionFile);

    TEditedMaterial edited_; // its sub-frame reads it too
    QPointer<TMaterialFrame> currentFrame_;
    bool changePosted_ = false;
};

} // namespace cx
