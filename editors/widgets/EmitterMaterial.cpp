/*
 * Builds the emitter sub-frame on top of TMaterialFrame, fills it from a material and writes it
 * back. LoadMaterial reads the material's TEmitterControls into the radio buttons, sliders,
 * checkboxes and swatch, and Controls gathers the same struct back from the widgets, so both sides
 * use one encoding. User changes on the radio buttons and checkboxes call RunApply, and DoApply
 * writes the controls into the current material, its aliases and the light channels. fromLibrary_
 * records that the last load came from the library: it makes ControlsDiffer report a difference,
 * and it makes DoApply take the cloud settings first.
 */
#include "editors/widgets/EmitterMaterial.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "control/Pause.h"
#include "editors/core/ColorLogic.h"
#include "editors/core/FrameLogic.h"
#include "editors/core/MaterialConversions.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/GrassUpdate.h"
#include "editors/widgets/dlgColor.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Material.h"
#include "scene/TexCoords.h"

namespace cx {

namespace {

// Ranges, defaults and captions from the material's rows (scene/SettingsTable.h).
const TSliderRange kSliders[] = {
    MaterialSlider("XKTPanel1", "EmitterPower", "Intensity = %.2f", 10),
    MaterialSlider("XKTPanel2", "ProjAngle", "Coverage Angle = %.2f°", 1),
    MaterialSlider("XKTPanel3", "Transparency", "Transparency = %.2f", 1),
};

} // namespace

TfrmEmitterMaterial::TfrmEmitterMaterial(TDocument& doc, const TEditedMaterial& edited, QWidget* parent)
    : TMaterialFrame(doc, mkEmitter, edited, parent)
{
    setObjectName("frmEmitterMaterial");
    AddHeaderRows();
    PortalCheck = new QCheckBox("Use as portal to Sky/Environment", this);
    FrameLayout()->addWidget(PortalCheck);

    // Builds a titled row of radio buttons, pairing each button pointer with the text pair at the
    // same position; texts needs at least as many entries as buttons, since t advances unchecked.
    // Only the button turning on applies, so moving from one choice to another runs RunApply once,
    // not twice.
    auto radioGroup = [this](const char* title, std::initializer_list<QRadioButton**> buttons,
                             std::initializer_list<std::pair<const char*, const char*>> texts) {
        auto* box = new QGroupBox(title, this);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(8, 4, 8, 4);
        auto t = texts.begin();
        for (QRadioButton** b : buttons) {
            *b = new QRadioButton(t->first, box);
            // A null tooltip, as in every Beam Kind choice, leaves that button without one.
            if (t->second) (*b)->setToolTip(t->second);
            h->addWidget(*b);
            connect(*b, &QRadioButton::toggled, this, [this](bool on) {
                if (on) RunApply();
            });
            ++t;
        }
        h->addStretch();
        FrameLayout()->addWidget(box);
        return box;
    };
    EmitterStateGroup = radioGroup("Emitter State:", {&rbON, &rbOFF},
                                   {{"ON", "Turn ON this emitter"}, {"OFF", "Turn OFF this emitter"}});
    EmittingFaceGroup = radioGroup("Emitting Face:", {&rbFront, &rbBack, &rbBoth},
                                   {{"Front", "Only the front face emit light"},
                                    {"Back", "Only the back face emit light"},
                                    {"Both", "Both faces emit light"}});
    EmittingFaceGroup->setToolTip("Which face emit light");
    BeamKindGroup = radioGroup(
        "Beam Kind:", {&rbSmooth, &rbSpot, &rbLaser, &rbNone},
        {{"Smooth Spread", nullptr}, {"Spot Effect", nullptr}, {"Laser beam", nullptr}, {"None", nullptr}});
    // four choices do not fit one row of the frame's width
    if (auto* h = qobject_cast<QHBoxLayout*>(BeamKindGroup->layout())) {
        // A widget holds only one layout, so the row layout is deleted before the grid is set on
        // the box; deleting it leaves the buttons in place as children of the box, and the grid
        // then lays them out two by two.
        delete h;
        auto* grid = new QGridLayout(BeamKindGroup);
        grid->setContentsMargins(8, 4, 8, 4);
        grid->addWidget(rbSmooth, 0, 0);
        grid->addWidget(rbSpot, 0, 1);
        grid->addWidget(rbLaser, 1, 0);
        grid->addWidget(rbNone, 1, 1);
    }
    // One button checked per group; LoadMaterial at the end overwrites these, and they stay only
    // when there is no source material.
    rbON->setChecked(true);
    rbFront->setChecked(true);
    rbSmooth->setChecked(true);

    // kSliders is indexed in its own order: 0 power, 1 coverage angle, 2 transparency.
    PowerSlider = MakeSlider(kSliders[0]);
    PowerSlider->setToolTip("Emitter intensity power.");
    FrameLayout()->addWidget(PowerSlider);
    chkLowInt = new QCheckBox("Low power", this);
    chkLowInt->setToolTip("Reduce intensity of very close object,\npreventing fireflies and bright spots.");
    FrameLayout()->addWidget(chkLowInt);
    CoverageAngleSlider = MakeSlider(kSliders[1]);
    CoverageAngleSlider->setToolTip(
        "How wide the light coming out of the surface of the emitter should be.\n180 is "
        "full spread, 60 or so is like a spot light.");
    TransparencySlider = MakeSlider(kSliders[2]);
    TransparencySlider->setToolTip(
        "Set to 100 to make the emitter completely invisible.\nThis does not affect the "
        "illumination of the emitter.");
    FrameLayout()->addWidget(CoverageAngleSlider);
    FrameLayout()->addWidget(TransparencySlider);

    // The label and swatch share one panel so EnableForPortal can disable both with a single call.
    EmitterColorPanel = new QWidget(this);
    auto* colour = new QHBoxLayout(EmitterColorPanel);
    colour->setContentsMargins(0, 4, 0, 4);
    colour->addWidget(new QLabel("Emitting Color:", EmitterColorPanel));
    shEmitterColor = new TColorSwatch(EmitterColorPanel);
    shEmitterColor->setFixedSize(66, 27);
    shEmitterColor->setToolTip("The color produced by the emitter");
    colour->addWidget(shEmitterColor);
    colour->addStretch();
    FrameLayout()->addWidget(EmitterColorPanel);
    ConnectSwatch(shEmitterColor);

    connect(PortalCheck, &QCheckBox::toggled, this, [this] { RunApply(); });
    connect(chkLowInt, &QCheckBox::toggled, this, [this] { RunApply(); });
    AddFooterRow(true);
    // The first load is marked as not from the library, so ControlsDiffer compares values rather
    // than reporting a difference outright.
    LoadMaterial(false);
    // If the colour dialog is already open, this goes the same path as a user click on the new
    // swatch.
    if (ColorDialogExists() && frmColor().isVisible()) emit shEmitterColor->Clicked();
}

TfrmEmitterMaterial::~TfrmEmitterMaterial() = default;

// A portal disables the controls that only a light uses; with all set, the face group and "Low
// power" follow too. LoadMaterial passes false and DoApply passes true.
void TfrmEmitterMaterial::EnableForPortal(bool portal, bool all)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{EmitterStateGroup, BeamKindGroup, PowerSlider, CoverageAngleSlider,
                                         TransparencySlider, EmitterColorPanel})
        w->setEnabled(!portal);
    if (all) {
        EmittingFaceGroup->setEnabled(!portal);
        chkLowInt->setEnabled(!portal);
    }
}

TEmitterControls TfrmEmitterMaterial::Controls() const
{
    TEmitterControls c;
    c.on = rbON->isChecked();
    // Face is Front 0, Back 1, Both 2; beam is Smooth 0, Spot 1, Laser 2, None 3. These match the
    // array orders in LoadMaterial: rbLaser checked gives 2, and beams[2] is rbLaser again.
    c.face = rbBack->isChecked() ? 1 : rbBoth->isChecked() ? 2 : 0;
    c.beamKind = rbSmooth->isChecked() ? 0 : rbSpot->isChecked() ? 1 : rbLaser->isChecked() ? 2 : 3;
    c.power = PowerSlider->UserValue;
    c.angle = CoverageAngleSlider->UserValue;
    c.transparency = TransparencySlider->UserValue;
    c.lowPower = chkLowInt->isChecked();
    c.portal = PortalCheck->isChecked();
    c.colour = shEmitterColor->Color();
    return c;
}

void TfrmEmitterMaterial::LoadMaterial(bool fromLibrary)
{
    fromLibrary_ = fromLibrary;
    const TMaterial* src = Source(fromLibrary);
    if (!src) return;
    TUpdatingScope updating(*this);
    // EmitterControlsOf must give beamKind 0 to 3 and face 0 to 2, because they index the arrays
    // below unchecked.
    const TEmitterControls c = EmitterControlsOf(*src);
    (c.on ? rbON : rbOFF)->setChecked(true);
    QRadioButton* beams[] = {rbSmooth, rbSpot, rbLaser, rbNone};
    beams[c.beamKind]->setChecked(true);
    QRadioButton* faces[] = {rbFront, rbBack, rbBoth};
    faces[c.face]->setChecked(true);
    shEmitterColor->SetColor(c.colour);
    SetSliderValue(PowerSlider, c.power);
    SetSliderValue(CoverageAngleSlider, c.angle);
    SetSliderValue(TransparencySlider, c.transparency);
    chkLowInt->setChecked(c.lowPower);
    PortalCheck->setChecked(c.portal);
    EnableForPortal(c.portal, false);
    // the face and "Low power" stay open to a portal until it is applied again
    EmittingFaceGroup->setEnabled(true);
    chkLowInt->setEnabled(true);
}

bool TfrmEmitterMaterial::ControlsDiffer()
{
    TMaterial* m = CurrentMaterial();
    if (!m) return false;
    // After a library load this is always true, so the loaded values can be applied even when they
    // equal the material's.
    return fromLibrary_ || EmitterControlsDiffer(Controls(), *m);
}

void TfrmEmitterMaterial::DoApply()
{
    // The Apply button is disabled first, even when there is no material to apply to.
    ApplyButton->setEnabled(false);
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    PauseGuard pause(doc_, true, true);
    // Library values are taken only when the load came from the library and the document holds a
    // cloud material.
    const bool library = fromLibrary_ && doc_.CloudMaterial;
    if (library) TakeCloudSettings(*m);
    if (m->RecreateUV && m->TextureImage) RecreateUVs(doc_.Scene, *m, true, doc_.ModelUnit.load());
    const TEmitterControls c = Controls();
    EnableForPortal(c.portal, true);
    // The last argument is true only when the swatch colour differs from the material's colour
    // converted to swatch form.
    WriteEmitterControls(c, *m, c.colour != SwatchOfColor(m->Color));
    // Emitting is set whether the emitter is switched on or off.
    m->Emitting = true;
    CopyToAliases(doc_, *m);
    UpdateLightChannels(doc_);
    MarkSettingsChanged(doc_, glTextures);
    if (library) emit MaterialReplaced();
    // Clearing the flag makes the next ControlsDiffer compare real values again.
    fromLibrary_ = false;
}

void TfrmEmitterMaterial::ConvertToBuiltIn(TMaterialKind kind)
{
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    PauseGuard pause(doc_, true, true);
    // Any other kind leaves the material unconverted, but the aliases, the light channels and the
    // restart flag are still updated.
    if (kind == mkStandard)
        ConvertEmitterToStandard(doc_, *m);
    else if (kind == mkGrass)
        ConvertToGrass(doc_, *m, doc_.ModelUnit.load());
    CopyToAliases(doc_, *m);
    UpdateLightChannels(doc_);
    doc_.State.RestartPending = 1;
    emit MaterialReplaced();
}

void TfrmEmitterMaterial::LibraryMaterialRead(const TLibraryConversion& r)
{
    // Only during an active render and only for an emitter, fetch_or adds the texture bit to the
    // update mask without clearing bits already set.
    if (RunState.RenderActive && r.kind == mkEmitter) doc_.State.GLUpdateMask.fetch_or(glTextures);
}

} // namespace cx
