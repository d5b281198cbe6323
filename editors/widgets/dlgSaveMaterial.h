#pragma once
// The save material dialog: the name of a material going to the library,
// whether it is saved globally, which of its settings the file holds,
// whether it goes to the online material database (with categories and an
// author), and an optional 128 x 128 icon. One modal instance for the run.

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "scene/MaterialWriter.h"
#include "scene/VecImage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cx {

class TIconBox;

class TfrmSaveMaterial : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmSaveMaterial(QWidget* owner = nullptr);
    ~TfrmSaveMaterial() override;

    // Set by the caller before showing: 0 standard, 1 emitter, 2 grass.
    TMaterialKind MaterialKind = mkStandard;
    // Results after "OK".
    std::string MaterialName;
    bool SaveGlobally = false;
    // The 128 x 128 icon, or none; the dialog keeps it until it is shown again.
    const TXKTSingleImage* Icon() const { return icon_.get(); }
    // The include boxes, online box, author and icon as the writer takes them.
    TMaterialSaveChoice Choice() const;
    std::string Categories() const;

    // Shows the dialog modally; true for "OK". Tests install a runner that
    // fills the controls and presses a button instead.
    bool Execute();
    using TRunner = std::function<int(TfrmSaveMaterial&)>;
    static void SetRunner(TRunner runner);

    // The icon's file chooser: the chosen picture, or nothing when cancelled.
    using TChooseFile = std::function<std::optional<std::string>()>;
    static void SetIconChooser(TChooseFile choose);

    void UpdateButton();
    void FileNameEdit1Change();
    void BitBtn1Click(); // "OK"

    QLineEdit* LabeledEdit1 = nullptr; // name
    QCheckBox* CheckBox1 = nullptr;    // "Save globally"
    QLabel* Label1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* CheckBox3 = nullptr;    // Diffuse
    QCheckBox* CheckBox4 = nullptr;    // Shininess
    QCheckBox* CheckBox5 = nullptr;    // Reflection
    QCheckBox* CheckBox6 = nullptr;    // Transparency
    QCheckBox* CheckBox7 = nullptr;    // Refraction
    QCheckBox* CheckBox8 = nullptr;    // Bump depth
    QCheckBox* CheckBox9 = nullptr;    // Color
    QCheckBox* CheckBox10 = nullptr;   // Texture image
    QCheckBox* CheckBox11 = nullptr;   // Normal map
    QCheckBox* CheckBox12 = nullptr;   // Texture manipulation
    QCheckBox* CheckBox13 = nullptr;   // Recreate Texture UV
    QCheckBox* CheckBox2 = nullptr;    // online database
    QLineEdit* LabeledEdit2 = nullptr; // categories
    QLineEdit* LabeledEdit3 = nullptr; // author
    QLabel* Label2 = nullptr;
    TIconBox* PaintBox1 = nullptr;
    QLineEdit* FileNameEdit1 = nullptr;
    QPushButton* FileNameButton = nullptr;
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* BitBtn2 = nullptr; // Cancel

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormShow();
    std::unique_ptr<TXKTSingleImage> icon_;
};

// The dialog of the run (made on first use).
TfrmSaveMaterial& frmSaveMaterial();

// A 128 x 128 picture, resized without keeping its aspect, as 32-bit ARGB.
TXKTSingleImage MaterialIconOf(const TXKTSingleImage& picture);

} // namespace cx
