#pragma once
// What the three material sub-frames of the material editor share: the
// "Convert this material" list with its icon preview, the save, favourites
// and cloud buttons, "Live Update" with "Apply", the colour picker link, and
// the library mode in which the controls show a downloaded material.
//
// A sub-frame reads the edited material from the editor's TEditedMaterial
// at every step, so a material the model dropped is never written; it tells
// the editor of an apply or a conversion by its MaterialReplaced signal,
// and calls nothing of the editor.

#include <QPointer>

#include <memory>
#include <vector>

#include "editors/core/MaterialConversions.h"
#include "editors/core/MaterialLists.h"
#include "editors/widgets/SettingsFrame.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QToolButton;

namespace cx {

class TColorSwatch;
class TMaterial;

class TMaterialFrame : public TSettingsFrame
{
    Q_OBJECT
  public:
    // `edited`: the editor's, which outlives the sub-frame.
    TMaterialFrame(TDocument& doc, TMaterialKind kind, const TEditedMaterial& edited, QWidget* parent);
    ~TMaterialFrame() override;

    TMaterialKind Kind() const { return kind_; }
    // Shows the edited material (fromLibrary false) or CloudMaterial.
    virtual void LoadMaterial(bool fromLibrary) = 0;
    // The last step of applying a library material: Apply under "Live
    // Update", else Apply enabled.
    virtual void ApplyFromLibrary();
    bool FromLibrary() const { return fromLibrary_; }
    TMaterial* CurrentMaterial() const { return edited_.Get(); }

    // "Apply".
    void Button1Click();
    // "Live Update" toggled.
    void CheckBox1Change();
    // The "Convert this material" list: an entry chosen.
    void cbMaterials1Change(int index);
    void FillLibraryList();
    // After a save: the list back to its title, its entries read again.
    void RefillLibraryList();
    // The material of a list entry (icon preview, tests); none for the
    // title, a separator or a built-in kind without one.
    const TMaterial* EntryMaterial(int index) const;
    const TLibraryEntry* Entry(int index) const;

    void SpeedButton1Click(); // save as a favourite
    void SpeedButton2Click(); // open the favourites folder
    void BitBtn1Click();      // choose from the cloud

    QComboBox* ConvertCombo = nullptr;
    QToolButton* SaveFavoriteButton = nullptr;
    QToolButton* FavoritesFolderButton = nullptr;
    QPushButton* CloudButton = nullptr;
    QCheckBox* LiveUpdateCheck = nullptr; // none in the grass frame
    QPushButton* ApplyButton = nullptr;   // "Apply"

  signals:
    // A library material applied, or the material converted: the editor
    // fills its lists again and shows the material's sub-frame (later, from
    // the event loop).
    void MaterialReplaced();

  protected:
    // Writes the controls into the material under a pause of its own.
    virtual void DoApply() = 0;
    virtual bool ControlsDiffer() = 0;
    // An entry of the convert list: one of the other built-in kinds, or a
    // library material.
    virtual void ConvertToBuiltIn(TMaterialKind kind) = 0;
    // Reads the definition into the edited material under a pause and the
    // hourglass, then LibraryMaterialRead, the restart, the lists again, and
    // the blades and light list the new kind needs.
    virtual void ConvertToLibrary(const std::string& definitionFile);
    // A frame's own marks after a library definition was read (in the pause).
    virtual void LibraryMaterialRead(const TLibraryConversion&) {}
    // Apply of a downloaded material: CloudMaterial's settings copied into m;
    // a texture laid out by the library's mapping values, or projected anew
    // when m had no picture (the caller holds the pause).
    void TakeCloudSettings(TMaterial& m);

    // The step after any control change: Apply at once under "Live Update",
    // else Apply enabled while the controls differ.
    void ControlChanged();
    void ApplyFrameSettings() override { ControlChanged(); }
    void DoLoadFrameSettings() override { LoadMaterial(false); }

    // The rows every sub-frame starts and ends with.
    void AddHeaderRows();
    void AddFooterRow(bool liveUpdate);
    // The source LoadMaterial shows: CloudMaterial or the edited material.
    TMaterial* Source(bool fromLibrary) const;

    bool fromLibrary_ = false;

  private:
    TMaterialKind kind_;
    const TEditedMaterial& edited_;
    std::vector<TLibraryEntry> entries_; // list item i + 1
};

} // namespace cx
