/*
 * Implements the modal dialog that asks how to save a material. It collects a name, the global or
 * favourites folder, the settings to include, an optional online upload with categories and
 * author, and an optional icon from a picture file. One instance is kept in gSaveMaterial, and
 * frmSaveMaterial replaces it when the document changes. Execute resets the form through FormShow
 * and then runs it, either through the runner hook or through exec. BitBtn1Click checks the input
 * and asks before overwriting. The caller then reads MaterialName, SaveGlobally, Choice and
 * Categories.
 */
#include "editors/widgets/dlgSaveMaterial.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>

#include "control/FileUi.h"
#include "control/WindowPorts.h"
#include "editors/widgets/ImageView.h"
#include "render/RenderSession.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"

namespace cx {

// The icon preview: the picture at the top-left corner of a 128 x 128 field.
class TIconBox : public QFrame
{
  public:
    // Frame width is added on each side so that contentsRect is exactly 128 x 128.
    explicit TIconBox(QWidget* parent) : QFrame(parent)
    {
        setFrameShape(QFrame::Panel);
        setFrameShadow(QFrame::Raised);
        setLineWidth(2);
        setFixedSize(128 + 2 * frameWidth(), 128 + 2 * frameWidth());
    }
    void SetPicture(const QImage& image)
    {
        image_ = image;
        update();
    }
    const QImage& Picture() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override
    {
        QFrame::paintEvent(event);
        QPainter p(this);
        const QRect inside = contentsRect();
        p.fillRect(inside, palette().base());
        // The image is drawn unscaled from the top-left corner, and anything larger than the field
        // is cut off.
        if (!image_.isNull())
            p.drawImage(inside.topLeft(), image_);
        else {
            p.setPen(palette().color(QPalette::PlaceholderText));
            p.drawText(inside, Qt::AlignCenter, "No icon");
        }
    }

  private:
    QImage image_;
};

namespace {

// The QPointer becomes null when the dialog is deleted.
QPointer<TfrmSaveMaterial> gSaveMaterial;
// The document gSaveMaterial was made for.
std::weak_ptr<const bool> gSaveMaterialDocument;

// Function-local statics, empty until set. While empty, Execute uses exec and Browse uses
// QFileDialog.
TfrmSaveMaterial::TRunner& Runner()
{
    static TfrmSaveMaterial::TRunner runner;
    return runner;
}

TfrmSaveMaterial::TChooseFile& IconChooser()
{
    static TfrmSaveMaterial::TChooseFile choose;
    return choose;
}

QLineEdit* LabeledEdit(const QString& label, QWidget* parent, QVBoxLayout* layout)
{
    auto* caption = new QLabel(label, parent);
    auto* edit = new QLineEdit(parent);
    // The buddy link lets a mnemonic in the label move the focus to the edit.
    caption->setBuddy(edit);
    layout->addWidget(caption);
    layout->addWidget(edit);
    return edit;
}

} // namespace

TfrmSaveMaterial& frmSaveMaterial(TDocument& doc)
{
    // one made for another document (one that is gone) goes: it would save
    // into that document's folders
    if (gSaveMaterial && gSaveMaterialDocument.lock() != doc.Lifetime) delete gSaveMaterial.data();
    // The constructor stores itself in gSaveMaterial, so the pointer returned by new is not kept.
    // The dialog has no parent.
    if (!gSaveMaterial) new TfrmSaveMaterial(doc, nullptr);
    return *gSaveMaterial;
}

TXKTSingleImage MaterialIconOf(const TXKTSingleImage& picture)
{
    TXKTSingleImage icon = picture;
    // Any other size is resized to 128 x 128 with bicubic filtering. For example, a 256 x 64
    // picture also ends up 128 x 128.
    if (icon.Width() != 128 || icon.Height() != 128) icon.Resize(128, 128, TResizeFilter::Bicubic);
    // The conversion happens even when the picture is already 128 x 128.
    icon.ConvertTo(TImageFormat::A8R8G8B8);
    return icon;
}

void TfrmSaveMaterial::SetRunner(TRunner runner)
{
    Runner() = std::move(runner);
}

void TfrmSaveMaterial::SetIconChooser(TChooseFile choose)
{
    IconChooser() = std::move(choose);
}

TfrmSaveMaterial::TfrmSaveMaterial(TDocument& doc, QWidget* owner) : QDialog(owner), doc_(doc)
{
    // Only the first instance registers itself and records its document.
    if (!gSaveMaterial) {
        gSaveMaterial = this;
        gSaveMaterialDocument = doc.Lifetime;
    }
    setObjectName("frmSaveMaterial");
    setWindowTitle("Candelorix - Save material");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    NameEdit = LabeledEdit("Name for this new material:", this, layout);
    SaveGloballyCheck = new QCheckBox("Save globally", this);
    layout->addWidget(SaveGloballyCheck);
    SaveGloballyLabel =
        new QLabel("Materials saved globally are loaded automatically when a model is opened: their "
                   "settings go to every "
                   "material of the model whose name begins with the full name of the saved material.",
                   this);
    SaveGloballyLabel->setWordWrap(true);
    layout->addWidget(SaveGloballyLabel);

    IncludeGroup = new QGroupBox("Settings to include", this);
    auto* grid = new QGridLayout(IncludeGroup);
    QCheckBox** boxes[] = {&DiffuseCheck,    &ShininessCheck,           &ReflectionCheck, &TransparencyCheck,
                           &RefractionCheck, &BumpDepthCheck,           &ColorCheck,      &TextureImageCheck,
                           &NormalMapCheck,  &TextureManipulationCheck, &RecreateUVCheck};
    const char* captions[] = {
        "Diffuse", "Shininess",     "Reflection", "Transparency",         "Refraction",         "Bump depth",
        "Color",   "Texture image", "Normal map", "Texture manipulation", "Recreate Texture UV"};
    // There are eleven boxes, all checked except Recreate Texture UV, laid out in two columns. For
    // example, box 7, Texture image, goes to row 3, column 1.
    for (int i = 0; i < 11; ++i) {
        *boxes[i] = new QCheckBox(captions[i], IncludeGroup);
        (*boxes[i])->setChecked(i < 10);
        grid->addWidget(*boxes[i], i / 2, i % 2);
        connect(*boxes[i], &QCheckBox::toggled, this, [this] { UpdateButton(); });
    }
    layout->addWidget(IncludeGroup);

    OnlineCheck = new QCheckBox("Add to the Candelorix online material database", this);
    OnlineCheck->setToolTip("Store this material on the Candelorix server so everyone\n"
                            "can use it. Please do not send images you have no right to share;\n"
                            "report any violation to the maker by e-mail.");
    layout->addWidget(OnlineCheck);
    CategoriesEdit = LabeledEdit("Categories (i.e. Wood,Floor,Oak):", this, layout);
    AuthorEdit = LabeledEdit("Author of this material:", this, layout);
    AuthorEdit->setMaxLength(100);

    IconLabel = new QLabel(
        "Optional: a rendered image of the material, shown in the \"Convert this material\" list and in the "
        "online "
        "database. Preferably 128x128 pixels; other sizes are scaled to fit and may look distorted.",
        this);
    IconLabel->setWordWrap(true);
    layout->addWidget(IconLabel);
    auto* iconRow = new QHBoxLayout();
    IconPaintBox = new TIconBox(this);
    iconRow->addWidget(IconPaintBox);
    auto* chooser = new QVBoxLayout();
    IconFileEdit = new QLineEdit(this);
    IconFileEdit->setPlaceholderText("Image showing how this material look like:");
    FileNameButton = new QPushButton("Browse...", this);
    chooser->addWidget(IconFileEdit);
    chooser->addWidget(FileNameButton);
    chooser->addStretch();
    iconRow->addLayout(chooser, 1);
    layout->addLayout(iconRow);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    OkButton = new QPushButton("OK", this);
    OkButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);

    connect(NameEdit, &QLineEdit::textChanged, this, [this] { UpdateButton(); });
    connect(OnlineCheck, &QCheckBox::toggled, this, [this] { UpdateButton(); });
    connect(IconFileEdit, &QLineEdit::textChanged, this, [this] { FileNameEdit1Change(); });
    connect(FileNameButton, &QPushButton::clicked, this, [this] {
        std::optional<std::string> file;
        // A chooser that is set replaces the file dialog. An empty result leaves the edit
        // unchanged.
        if (IconChooser())
            file = IconChooser()();
        else {
            const QString f = QFileDialog::getOpenFileName(this, "Open", QString(), PictureFilter());
            if (!f.isEmpty()) file = f.toStdString();
        }
        // Setting the text fires textChanged, which loads the icon through FileNameEdit1Change.
        if (file) IconFileEdit->setText(QString::fromStdString(*file));
    });
    connect(OkButton, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
}

TfrmSaveMaterial::~TfrmSaveMaterial()
{
    if (gSaveMaterial == this) gSaveMaterial = nullptr;
}

bool TfrmSaveMaterial::Execute()
{
    FormShow();
    // The result is preset to Rejected, so a runner that never accepts reads as cancelled.
    setResult(QDialog::Rejected);
    if (Runner()) return Runner()(*this) == QDialog::Accepted;
    return exec() == QDialog::Accepted;
}

void TfrmSaveMaterial::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centres the dialog on the active window, unless that window is the dialog itself.
    if (QWidget* owner = QApplication::activeWindow(); owner && owner != this)
        move(owner->geometry().center() - rect().center());
}

void TfrmSaveMaterial::FormShow()
{
    // Each run starts with no icon and empty fields. Signals are blocked while the file edit is
    // cleared, so FileNameEdit1Change does not run.
    icon_.reset();
    IconPaintBox->SetPicture(QImage());
    IconFileEdit->blockSignals(true);
    IconFileEdit->clear();
    IconFileEdit->blockSignals(false);
    NameEdit->clear();
    OnlineCheck->setChecked(false);
    // Only standard materials enable the seven lighting and texture boxes, and grass disables
    // transparency. Disabled boxes keep their ticks, and UpdateButton and Choice still read them.
    const bool standard = MaterialKind == mkStandard;
    for (QCheckBox* b : {DiffuseCheck, ShininessCheck, ReflectionCheck, RefractionCheck, BumpDepthCheck,
                         NormalMapCheck, TextureManipulationCheck})
        b->setEnabled(standard);
    TransparencyCheck->setEnabled(MaterialKind != mkGrass);
    for (QCheckBox* b : {ColorCheck, TextureImageCheck, RecreateUVCheck})
        b->setEnabled(true);
    UpdateButton();
}

void TfrmSaveMaterial::UpdateButton()
{
    bool anyBox = false;
    for (QCheckBox* b :
         {DiffuseCheck, ShininessCheck, ReflectionCheck, TransparencyCheck, RefractionCheck, BumpDepthCheck,
          ColorCheck, TextureImageCheck, NormalMapCheck, TextureManipulationCheck, RecreateUVCheck})
        anyBox = anyBox || b->isChecked();
    // the name becomes a file name: one with no safe form cannot be saved
    const bool named = !SafeMaterialFileName(NameEdit->text().trimmed().toStdString()).empty();
    // A standard material needs a usable name and at least one ticked box. Other kinds need only
    // the name.
    OkButton->setEnabled(named && (MaterialKind != mkStandard || anyBox));
    const bool online = OnlineCheck->isChecked();
    // This only changes which controls are enabled. A tick already in Save globally stays and is
    // still read by BitBtn1Click.
    SaveGloballyCheck->setEnabled(!online);
    CategoriesEdit->setEnabled(online);
    AuthorEdit->setEnabled(online);
}

void TfrmSaveMaterial::FileNameEdit1Change()
{
    const std::string file = IconFileEdit->text().trimmed().toStdString();
    std::error_code ec;
    // The error_code overload returns false instead of throwing when the path cannot be checked.
    if (!file.empty() && std::filesystem::is_regular_file(file, ec)) {
        TWaitCursor wait;
        // The old icon is reset first, so a failed load leaves no icon rather than the previous
        // one.
        icon_.reset();
        try {
            auto icon = std::make_unique<TXKTSingleImage>(
                MaterialIconOf(TXKTSingleImage::CreateFromFile(file, doc_.Session().Control)));
            // icon_ is set only after loading and conversion have both succeeded.
            icon_ = std::move(icon);
        } catch (const std::exception& e) {
            ShowMessageDialog(e.what(), mtError, mbOK);
        }
        IconPaintBox->SetPicture(icon_ ? ToQImage(*icon_) : QImage());
    } else if (icon_) {
        icon_.reset();
        IconPaintBox->SetPicture(QImage());
    }
}

void TfrmSaveMaterial::BitBtn1Click()
{
    // Does nothing while OK is disabled.
    if (!OkButton->isEnabled()) return;
    MaterialName = NameEdit->text().trimmed().toStdString();
    SaveGlobally = SaveGloballyCheck->isChecked();
    // An upload skips the folder path and the overwrite question.
    if (OnlineCheck->isChecked()) {
        accept();
        return;
    }
    const std::string path = MaterialDefinitionPath(SaveGlobally ? doc_.Settings.GlobalMaterialsFolder
                                                                 : doc_.Settings.FavoriteMaterialsFolder,
                                                    MaterialName);
    std::error_code ec;
    // Answering No keeps the dialog open. A failed existence check counts as no existing file.
    if (std::filesystem::exists(path, ec) &&
        ShowMessageDialog("Material already exist, replace?", mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    accept();
}

TMaterialSaveChoice TfrmSaveMaterial::Choice() const
{
    TMaterialSaveChoice c;
    c.Diffuse = DiffuseCheck->isChecked();
    c.Shininess = ShininessCheck->isChecked();
    c.Reflection = ReflectionCheck->isChecked();
    c.Transparency = TransparencyCheck->isChecked();
    c.Refraction = RefractionCheck->isChecked();
    c.BumpDepth = BumpDepthCheck->isChecked();
    c.Color = ColorCheck->isChecked();
    c.TextureImage = TextureImageCheck->isChecked();
    c.NormalMap = NormalMapCheck->isChecked();
    c.TextureManipulation = TextureManipulationCheck->isChecked();
    c.RecreateUV = RecreateUVCheck->isChecked();
    c.Upload = OnlineCheck->isChecked();
    c.Author = AuthorEdit->text().toStdString();
    // A non-owning pointer to icon_. It stays valid until the next FormShow, the next file change
    // or the dialog's deletion.
    c.Icon = icon_.get();
    return c;
}

std::string TfrmSaveMaterial::Categories() const
{
    // Returned as typed, with no trimming or splitting.
    return CategoriesEdit->text().toStdString();
}

} // namespace cx
