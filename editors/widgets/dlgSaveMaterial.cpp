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

#include "app/control/FileUi.h"
#include "editors/widgets/ImageView.h"
#include "scene/Global.h"
#include "scene/Helpers.h"

namespace cx {

// The icon preview: the picture at the top-left corner of a 128 x 128 field.
class TIconBox : public QFrame
{
  public:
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

QPointer<TfrmSaveMaterial> gSaveMaterial;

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
    caption->setBuddy(edit);
    layout->addWidget(caption);
    layout->addWidget(edit);
    return edit;
}

} // namespace

TfrmSaveMaterial& frmSaveMaterial()
{
    if (!gSaveMaterial) gSaveMaterial = new TfrmSaveMaterial(nullptr);
    return *gSaveMaterial;
}

TXKTSingleImage MaterialIconOf(const TXKTSingleImage& picture)
{
    TXKTSingleImage icon = picture;
    if (icon.Width() != 128 || icon.Height() != 128) icon.Resize(128, 128, TResizeFilter::Bicubic);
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

TfrmSaveMaterial::TfrmSaveMaterial(QWidget* owner) : QDialog(owner)
{
    if (!gSaveMaterial) gSaveMaterial = this;
    setObjectName("frmSaveMaterial");
    setWindowTitle("Candelorix - Save material");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    LabeledEdit1 = LabeledEdit("Name for this new material:", this, layout);
    CheckBox1 = new QCheckBox("Save globally", this);
    layout->addWidget(CheckBox1);
    Label1 = new QLabel("Materials saved globally are loaded automatically when a model is opened: their "
                        "settings go to every "
                        "material of the model whose name begins with the full name of the saved material.",
                        this);
    Label1->setWordWrap(true);
    layout->addWidget(Label1);

    GroupBox1 = new QGroupBox("Settings to include", this);
    auto* grid = new QGridLayout(GroupBox1);
    QCheckBox** boxes[] = {&CheckBox3, &CheckBox4,  &CheckBox5,  &CheckBox6,  &CheckBox7, &CheckBox8,
                           &CheckBox9, &CheckBox10, &CheckBox11, &CheckBox12, &CheckBox13};
    const char* captions[] = {
        "Diffuse", "Shininess",     "Reflection", "Transparency",         "Refraction",         "Bump depth",
        "Color",   "Texture image", "Normal map", "Texture manipulation", "Recreate Texture UV"};
    for (int i = 0; i < 11; ++i) {
        *boxes[i] = new QCheckBox(captions[i], GroupBox1);
        (*boxes[i])->setChecked(i < 10);
        grid->addWidget(*boxes[i], i / 2, i % 2);
        connect(*boxes[i], &QCheckBox::toggled, this, [this] { UpdateButton(); });
    }
    layout->addWidget(GroupBox1);

    CheckBox2 = new QCheckBox("Add to the Candelorix online material database", this);
    CheckBox2->setToolTip("Store this material on the Candelorix server so everyone\n"
                          "can use it. Please do not send images you have no right to share;\n"
                          "report any violation to the maker by e-mail.");
    layout->addWidget(CheckBox2);
    LabeledEdit2 = LabeledEdit("Categories (i.e. Wood,Floor,Oak):", this, layout);
    LabeledEdit3 = LabeledEdit("Author of this material:", this, layout);
    LabeledEdit3->setMaxLength(100);

    Label2 = new QLabel(
        "Optional: a rendered image of the material, shown in the \"Convert this material\" list and in the "
        "online "
        "database. Preferably 128x128 pixels; other sizes are scaled to fit and may look distorted.",
        this);
    Label2->setWordWrap(true);
    layout->addWidget(Label2);
    auto* iconRow = new QHBoxLayout();
    PaintBox1 = new TIconBox(this);
    iconRow->addWidget(PaintBox1);
    auto* chooser = new QVBoxLayout();
    FileNameEdit1 = new QLineEdit(this);
    FileNameEdit1->setPlaceholderText("Image showing how this material look like:");
    FileNameButton = new QPushButton("Browse...", this);
    chooser->addWidget(FileNameEdit1);
    chooser->addWidget(FileNameButton);
    chooser->addStretch();
    iconRow->addLayout(chooser, 1);
    layout->addLayout(iconRow);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);

    connect(LabeledEdit1, &QLineEdit::textChanged, this, [this] { UpdateButton(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { UpdateButton(); });
    connect(FileNameEdit1, &QLineEdit::textChanged, this, [this] { FileNameEdit1Change(); });
    connect(FileNameButton, &QPushButton::clicked, this, [this] {
        std::optional<std::string> file;
        if (IconChooser())
            file = IconChooser()();
        else {
            const QString f = QFileDialog::getOpenFileName(
                this, "Open", QString(),
                "Pictures (*.png *.jpg *.jpeg *.bmp *.tga *.gif *.ppm *.pgm *.pnm);;All files (*)");
            if (!f.isEmpty()) file = f.toStdString();
        }
        if (file) FileNameEdit1->setText(QString::fromStdString(*file));
    });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { reject(); });
}

TfrmSaveMaterial::~TfrmSaveMaterial()
{
    if (gSaveMaterial == this) gSaveMaterial = nullptr;
}

bool TfrmSaveMaterial::Execute()
{
    FormShow();
    setResult(QDialog::Rejected);
    if (Runner()) return Runner()(*this) == QDialog::Accepted;
    return exec() == QDialog::Accepted;
}

void TfrmSaveMaterial::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (QWidget* owner = QApplication::activeWindow(); owner && owner != this)
        move(owner->geometry().center() - rect().center());
}

void TfrmSaveMaterial::FormShow()
{
    icon_.reset();
    PaintBox1->SetPicture(QImage());
    FileNameEdit1->blockSignals(true);
    FileNameEdit1->clear();
    FileNameEdit1->blockSignals(false);
    LabeledEdit1->clear();
    CheckBox2->setChecked(false);
    const bool standard = MaterialKind == mkStandard;
    for (QCheckBox* b : {CheckBox3, CheckBox4, CheckBox5, CheckBox7, CheckBox8, CheckBox11, CheckBox12})
        b->setEnabled(standard);
    CheckBox6->setEnabled(MaterialKind != mkGrass);
    for (QCheckBox* b : {CheckBox9, CheckBox10, CheckBox13})
        b->setEnabled(true);
    UpdateButton();
}

void TfrmSaveMaterial::UpdateButton()
{
    bool anyBox = false;
    for (QCheckBox* b : {CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7, CheckBox8, CheckBox9,
                         CheckBox10, CheckBox11, CheckBox12, CheckBox13})
        anyBox = anyBox || b->isChecked();
    // the name becomes a file name: one with no safe form cannot be saved
    const bool named = !SafeMaterialFileName(LabeledEdit1->text().trimmed().toStdString()).empty();
    BitBtn1->setEnabled(named && (MaterialKind != mkStandard || anyBox));
    const bool online = CheckBox2->isChecked();
    CheckBox1->setEnabled(!online);
    LabeledEdit2->setEnabled(online);
    LabeledEdit3->setEnabled(online);
}

void TfrmSaveMaterial::FileNameEdit1Change()
{
    const std::string file = FileNameEdit1->text().trimmed().toStdString();
    std::error_code ec;
    if (!file.empty() && std::filesystem::is_regular_file(file, ec)) {
        TWaitCursor wait;
        icon_.reset();
        try {
            auto icon =
                std::make_unique<TXKTSingleImage>(MaterialIconOf(TXKTSingleImage::CreateFromFile(file)));
            icon_ = std::move(icon);
        } catch (const std::exception& e) {
            ShowMessageDialog(e.what(), mtError, mbOK);
        }
        PaintBox1->SetPicture(icon_ ? ToQImage(*icon_) : QImage());
    } else if (icon_) {
        icon_.reset();
        PaintBox1->SetPicture(QImage());
    }
}

void TfrmSaveMaterial::BitBtn1Click()
{
    if (!BitBtn1->isEnabled()) return;
    MaterialName = LabeledEdit1->text().trimmed().toStdString();
    SaveGlobally = CheckBox1->isChecked();
    if (CheckBox2->isChecked()) {
        accept();
        return;
    }
    const std::string path =
        MaterialDefinitionPath(SaveGlobally ? GlobalMaterialsFolder : FavoriteMaterialsFolder, MaterialName);
    std::error_code ec;
    if (std::filesystem::exists(path, ec) &&
        ShowMessageDialog("Material already exist, replace?", mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    accept();
}

TMaterialSaveChoice TfrmSaveMaterial::Choice() const
{
    TMaterialSaveChoice c;
    c.Diffuse = CheckBox3->isChecked();
    c.Shininess = CheckBox4->isChecked();
    c.Reflection = CheckBox5->isChecked();
    c.Transparency = CheckBox6->isChecked();
    c.Refraction = CheckBox7->isChecked();
    c.BumpDepth = CheckBox8->isChecked();
    c.Color = CheckBox9->isChecked();
    c.TextureImage = CheckBox10->isChecked();
    c.NormalMap = CheckBox11->isChecked();
    c.TextureManipulation = CheckBox12->isChecked();
    c.RecreateUV = CheckBox13->isChecked();
    c.Upload = CheckBox2->isChecked();
    c.Author = LabeledEdit3->text().toStdString();
    c.Icon = icon_.get();
    return c;
}

std::string TfrmSaveMaterial::Categories() const
{
    return LabeledEdit2->text().toStdString();
}

} // namespace cx
