// The load-settings options dialog: load all settings (except chosen
// groups), only the material settings, or none. It keeps its choices from
// one showing to the next.
#pragma once

#include <QDialog>

#include "control/FileUi.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace cx {

class TfrmLoadSettingOptions : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmLoadSettingOptions(QWidget* parent = nullptr);

    // The choices as the dialog shows them.
    TLoadSettingOptions Options() const;
    // Whether the heading says that the settings file is older than the model
    // (a model load's question) or only asks (a file the user chose).
    void SetOlderFile(bool olderFile);

    QLabel* OlderSettingsLabel = nullptr;
    QRadioButton* rbLoadAll = nullptr;
    QCheckBox* chkNoCam = nullptr;
    QCheckBox* chkNoScenes = nullptr;
    QCheckBox* chkNoMat = nullptr;
    QCheckBox* chkNoViewport = nullptr;
    QCheckBox* chkNoSectionCuts = nullptr;
    QCheckBox* chkNoWin = nullptr;
    QRadioButton* rbMatOnly = nullptr;
    QRadioButton* rbNoLoad = nullptr;
    QPushButton* ContinueButton = nullptr;
};

} // namespace cx
