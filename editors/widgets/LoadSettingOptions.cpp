/*
 * Builds the load-settings dialog as a fixed-size column. A red heading comes first, then a
 * load-all radio with six indented exception checkboxes, two more radios and a Continue button.
 * SetOlderFile finds the heading by its object name and rewrites its text. Options reads the
 * checked radio and every checkbox into a TLoadSettingOptions.
 */
#include "editors/widgets/LoadSettingOptions.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace cx {

TfrmLoadSettingOptions::TfrmLoadSettingOptions(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("frmLoadSettingOptions");
    setWindowTitle("Load Setting Options - Candelorix");
    auto* layout = new QVBoxLayout(this);
    // SetFixedSize sizes the dialog to its contents and prevents resizing, so when SetOlderFile
    // shortens the text, the dialog shrinks with it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    OlderSettingsLabel = new QLabel("Last saved setting file is older than the loaded model file.\n"
                                    "Which settings would you like to load?",
                                    this);
    // SetOlderFile looks the heading up by this object name, so changing the name breaks that
    // lookup.
    OlderSettingsLabel->setObjectName("Label1");
    QFont bold = OlderSettingsLabel->font();
    bold.setBold(true);
    OlderSettingsLabel->setFont(bold);
    // maroon, or on a dark window a light red that can still be read
    const bool darkWindow = palette().color(QPalette::Window).lightness() < 128;
    OlderSettingsLabel->setStyleSheet(darkWindow ? "color: #f08a78;" : "color: #800000;");
    layout->addWidget(OlderSettingsLabel);
    layout->addSpacing(6);

    rbLoadAll = new QRadioButton("Load all settings", this);
    rbLoadAll->setObjectName("rbLoadAll");
    // All three radios have the dialog as their parent, so they are mutually exclusive, and
    // load-all starts checked.
    rbLoadAll->setChecked(true);
    layout->addWidget(rbLoadAll);
    auto box = [&](const char* name, const char* caption) {
        auto* c = new QCheckBox(caption, this);
        c->setObjectName(name);
        // the exceptions sit indented under "Load all settings"
        c->setStyleSheet("QCheckBox { margin-left: 22px; }");
        layout->addWidget(c);
        return c;
    };
    chkNoCam = box("chkNoCam", "Except camera position && direction");
    chkNoScenes = box("chkNoScenes", "Except scenes");
    chkNoMat = box("chkNoMat", "Except material settings");
    chkNoViewport = box("chkNoViewport", "Except viewport size");
    chkNoSectionCuts = box("chkNoSectionCuts", "Except section cuts");
    chkNoWin = box("chkNoWin", "Except window size && position");
    rbMatOnly = new QRadioButton("Load only the material settings", this);
    rbMatOnly->setObjectName("rbMatOnly");
    layout->addWidget(rbMatOnly);
    rbNoLoad = new QRadioButton("Do not load any settings", this);
    rbNoLoad->setObjectName("rbNoLoad");
    layout->addWidget(rbNoLoad);
    layout->addSpacing(8);

    ContinueButton = new QPushButton("Continue", this);
    ContinueButton->setObjectName("BitBtn1");
    ContinueButton->setDefault(true);
    layout->addWidget(ContinueButton, 0, Qt::AlignRight);
    // Continue accepts the dialog; the title-bar close button rejects it.
    connect(ContinueButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmLoadSettingOptions::SetOlderFile(bool olderFile)
{
    static const QString question = "Which settings would you like to load?";
    // the heading, by its name in the stored layout
    if (auto* heading = findChild<QLabel*>("Label1"))
        heading->setText(olderFile
                             ? "Last saved setting file is older than the loaded model file.\n" + question
                             : question);
}

TLoadSettingOptions TfrmLoadSettingOptions::Options() const
{
    TLoadSettingOptions o;
    // The checks run no-load, then materials-only, and otherwise give load-all.
    o.Choice = rbNoLoad->isChecked()    ? TLoadSettingOptions::LoadNothing
               : rbMatOnly->isChecked() ? TLoadSettingOptions::MaterialsOnly
                                        : TLoadSettingOptions::LoadAll;
    // Every checkbox is reported whatever the choice, and the checkboxes stay enabled under the
    // other radios.
    o.NoMat = chkNoMat->isChecked();
    o.NoCam = chkNoCam->isChecked();
    o.NoScenes = chkNoScenes->isChecked();
    o.NoViewport = chkNoViewport->isChecked();
    o.NoSectionCuts = chkNoSectionCuts->isChecked();
    o.NoWin = chkNoWin->isChecked();
    return o;
}

} // namespace cx
