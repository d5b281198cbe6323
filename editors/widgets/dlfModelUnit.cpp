/*
 * Asks for a model's unit of measurement in a fixed-size modal dialog. Five radio buttons share
 * one QButtonGroup and take the ids 0 to 4 in caption order, with the first one checked to start.
 * OK accepts the dialog and Cancel rejects it. Chosen and SetChosen read and set the checked id.
 */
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
    // SetFixedSize makes the dialog take its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    UnitGroup = new QGroupBox("Select model unit of measurement...", this);
    UnitGroup->setObjectName("RadioGroup1");
    auto* items = new QVBoxLayout(UnitGroup);
    Items = new QButtonGroup(this);
    int id = 0;
    for (const char* caption : {"Inches", "Feet", "Millimeters", "Centimeters", "Meters"}) {
        auto* rb = new QRadioButton(caption, UnitGroup);
        items->addWidget(rb);
        // Each id is the caption's position, from Inches 0 to Meters 4, and Chosen returns that
        // id.
        Items->addButton(rb, id++);
    }
    Items->button(0)->setChecked(true);
    layout->addWidget(UnitGroup);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    OkButton = new QPushButton("OK", this);
    OkButton->setObjectName("BitBtn1");
    OkButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("BitBtn2");
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

int TfrmModelUnit::Chosen() const
{
    return Items->checkedId();
}

void TfrmModelUnit::SetChosen(int index)
{
    // An index outside 0 to 4 falls back to 0, so button() always finds a button. For example,
    // SetChosen(7) checks Inches.
    if (index < 0 || index > 4) index = 0;
    Items->button(index)->setChecked(true);
}

} // namespace cx
