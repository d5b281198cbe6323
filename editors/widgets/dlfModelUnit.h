// The question for the length unit of an OBJ model, asked before it is read.
#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QPushButton;

namespace cx {

class TfrmModelUnit : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmModelUnit(QWidget* parent = nullptr);

    // The chosen item: 0 inches, 1 feet, 2 millimetres, 3 centimetres, 4 metres.
    int Chosen() const;
    void SetChosen(int index);

    QGroupBox* UnitGroup = nullptr;
    QButtonGroup* Items = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

} // namespace cx
