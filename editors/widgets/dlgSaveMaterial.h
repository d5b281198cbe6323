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

#include "codecs/VecImage.h"
#include "formats/MaterialWriter.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cx {

struct TDocument;

class TIconBox;

class TfrmSaveMaterial : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmSaveMaterial(TDocument& doc, QWidget* owner = nullptr);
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

    QLineEdit* NameEdit = nullptr;
    QCheckBox* SaveGloballyCheck = nullptr;
    QLabel* SaveGloballyLabel = nullptr;
    QGroupBox* IncludeGroup = nullptr;
    QCheckBox* DiffuseCheck = nullptr;
    QCheckBox* ShininessCheck = nullptr;
    QCheckBox* ReflectionCheck = nullptr;
    QCheckBox* TransparencyCheck = nullptr;
    QCheckBox* RefractionCheck = nullptr;
    QCheckBox* BumpDepthCheck = nullptr;
    QCheckBox* ColorCheck = nullptr;
    QCheckBox* TextureImageCheck = nullptr;
    QCheckBox* NormalMapCheck = nullptr;
    QCheckBox* TextureManipulationCheck = nullptr;
    QCheckBox* RecreateUVCheck = nullptr;
    QCheckBox* OnlineCheck = nullptr; // "Add to the Candelorix online material database"
    QLineEdit* CategoriesEdit = nullptr;
    QLineEdit* AuthorEdit = nullptr;
    QLabel* IconLabel = nullptr;
    TIconBox* IconPaintBox = nullptr;
    QLineEdit* IconFileEdit = nullptr;
    QPushButton* FileNameButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormShow();

    TDocument& doc_; // its library folders
    std::unique_ptr<TXKTSingleImage> icon_;
};

// The dialog of the run (made on first use).
TfrmSaveMaterial& frmSaveMaterial(TDocument& doc);

// A 128 x 128 picture, resized without keeping its aspect, as 32-bit ARGB.
TXKTSingleImage MaterialIconOf(const TXKTSingleImage& picture);

} // namespace cx
