#include "editors/widgets/dlfModelUnit.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace cx {

TfrmModelUnit::TfrmModelUnit(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("frmModelUnit");
    setWindowTitle("Candelorix - Model Unit");
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    RadioGroup1 = new QGroupBox("Select model unit of measurement...", this);
    RadioGroup1->setObjectName("RadioGroup1");
    auto* items = new QVBoxLayout(RadioGroup1);
    Items = new QButtonGroup(this);
    int id = 0;
    for (const char* caption : {"Inches", "Feet", "Millimeters", "Centimeters", "Meters"}) {
        auto* rb = new QRadioButton(caption, RadioGroup1);
        items->addWidget(rb);
        Items->addButton(rb, id++);
    }
    Items->button(0)->setChecked(true);
    layout->addWidget(RadioGroup1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

int TfrmModelUnit::Chosen() const
{
    return Items->checkedId();
}

void TfrmModelUnit::SetChosen(int index)
{
    if (index < 0 || index > 4) index = 0;
    Items->button(index)->setChecked(true);
}

} // namespace cx
