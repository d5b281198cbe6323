/*
 * Sets up two settings frames: one for distance fog and one for depth of field. On load, each
 * frame reads its values from the document into its controls, with no clamping of sliders. On a
 * change, RunApply gathers the controls into a value struct and hands it to ApplyFog or
 * ApplyEffects. The fog frame clamps start and end against each other only on user changes. It
 * also records whether the colour changed since the last apply, and Auto Set fills the fog from
 * the camera's distance to the model.
 */
#include "editors/widgets/Fog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "control/Pause.h"
#include "editors/core/FrameLogic.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/dlgColor.h"
#include "scene/Document.h"

namespace cx {

// ---------------------------------------------------------------- fog

TfrmFog::TfrmFog(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmFog");
    FogEnabledCheck = new QCheckBox("Enable Fog", this);
    FogEnabledCheck->setToolTip("Enable/Disable fog");
    // Rows 0 and 1 of the fog slider table give the start and end sliders.
    FogStartSlider = MakeSlider(FogSliders[0]);
    FogEndSlider = MakeSlider(FogSliders[1]);
    FogColorPanel = new QWidget(this);
    auto* row = new QHBoxLayout(FogColorPanel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel("Fog Color:", FogColorPanel));
    shFogColor = new TColorSwatch(FogColorPanel);
    shFogColor->setObjectName("shFogColor");
    shFogColor->setToolTip("Fog color");
    shFogColor->setFixedSize(64, 22);
    row->addWidget(shFogColor);
    row->addStretch(1);
    AutoSetButton = new QPushButton("Auto Set", this);
    AutoSetButton->setToolTip("Set the distances based on the center of the model");
    FrameLayout()->addWidget(FogEnabledCheck);
    FrameLayout()->addWidget(FogStartSlider);
    FrameLayout()->addWidget(FogEndSlider);
    FrameLayout()->addWidget(FogColorPanel);
    FrameLayout()->addWidget(AutoSetButton, 0, Qt::AlignLeft);
    // Toggling the checkbox enables or disables the other controls and applies at once.
    connect(FogEnabledCheck, &QCheckBox::toggled, this, [this] { CheckBox1Change(); });
    connect(AutoSetButton, &QPushButton::clicked, this, [this] { Button1Click(); });
    // A colour reported by the swatch goes through the same path as one from the picker, so both
    // set the change flag.
    ConnectSwatch(shFogColor, [this](TColorRef c) { FogColorChanged(c); });

    // fog never set: start and end from the camera's distance to the model
    if (FogNeverSet(doc_)) {
        // AutoSetFog runs while the document is paused, and the pause ends with this block.
        PauseGuard pause(doc_, true, true);
        AutoSetFog(doc_);
    }
    // a picker already shown reports to this frame now
    if (ColorDialogExists() && frmColor().isVisible())
        frmColor().SetOnColorChange(this, [this](TColorRef c) { FogColorChanged(c); });
    // Loading happens after the automatic setting so that the sliders show the distances it just
    // stored.
    LoadFrameSettings();
}

TfrmFog::~TfrmFog() = default;

void TfrmFog::SetSliderValue(TXKTPanel* s, float v)
{
    // a user change keeps the start at most the end; loading shows what is stored
    if (!Updating()) {
        // Each user change is clamped against the other slider's current value. For example, with
        // the end at 50, dragging the start to 80 leaves it at 50. Dragging the end to 20 while
        // the start is 30 leaves the end at 30.
        if (s == FogStartSlider)
            v = std::min(v, FogEndSlider->UserValue);
        else if (s == FogEndSlider)
            v = std::max(v, FogStartSlider->UserValue);
    }
    TSettingsFrame::SetSliderValue(s, v);
}

float TfrmFog::SliderDefault(TXKTPanel* s)
{
    // The defaults are the camera distance minus and plus the scene diagonal. For example, a
    // distance of 100 and a diagonal of 30 give a start of 70 and an end of 130 before the
    // conversion to the model unit.
    const float d = CameraSceneDistance(doc_), diag = SceneDiagonalLength(doc_);
    if (s == FogStartSlider) return ToModelUnit(d - diag, doc_.ModelUnit.load());
    if (s == FogEndSlider) return ToModelUnit(d + diag, doc_.ModelUnit.load());
    return TSettingsFrame::SliderDefault(s);
}

void TfrmFog::DoLoadFrameSettings()
{
    // The document's stored fog, read back with no checks against the sliders.
    const TFogControls c = LoadFog(doc_);
    FogEnabledCheck->setChecked(c.enabled);
    // This is called directly because toggled fires only when the checked state really changes.
    // Without the call, the other controls could keep an enabled state that no longer matches the
    // loaded value.
    CheckBox1Change();
    shFogColor->SetColor(c.colour);
    // The start is shown before the end, which is in line with the start-before-end order used
    // everywhere in this frame.
    SetSliderValue(FogStartSlider, c.start);
    SetSliderValue(FogEndSlider, c.end);
}

void TfrmFog::CheckBox1Change()
{
    const bool on = FogEnabledCheck->isChecked();
    // The sliders, the colour row and Auto Set follow the checkbox; the checkbox itself always
    // stays usable.
    for (QWidget* w :
         std::initializer_list<QWidget*>{FogStartSlider, FogEndSlider, FogColorPanel, AutoSetButton})
        w->setEnabled(on);
    RunApply();
}

void TfrmFog::Button1Click()
{
    // The busy scope covers the whole automatic setting, including the reload and the change mark.
    TBusyScope busy(*this);
    PauseGuard pause(doc_, true, true);
    AutoSetFog(doc_);
    // The colour now comes from the automatic setting, so the flag is cleared before the reload
    // shows it.
    colourChanged_ = false;
    LoadFrameSettings();
    MarkSettingsChanged(doc_);
}

void TfrmFog::FogColorChanged(TColorRef c)
{
    // If the picker reports the colour already shown, nothing is applied and the flag stays as it
    // is.
    if (c == shFogColor->Color()) return;
    shFogColor->SetColor(c);
    colourChanged_ = true;
    RunApply();
}

void TfrmFog::ApplyFrameSettings()
{
    // A value struct built fresh from the controls; the sliders' UserValue is passed unchanged.
    TFogControls c;
    c.enabled = FogEnabledCheck->isChecked();
    c.start = FogStartSlider->UserValue;
    c.end = FogEndSlider->UserValue;
    c.colour = shFogColor->Color();
    // the flag is taken before the pause: a colour picked while the pause
    // waits sets it again for the apply that follows this one
    ApplyFog(doc_, c, std::exchange(colourChanged_, false));
}

// ---------------------------------------------------------------- effects

TfrmEffects::TfrmEffects(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmEffects");
    DepthOfFieldCheck = new QCheckBox("Enable Depth of Field", this);
    DepthOfFieldCheck->setToolTip("Enable/Disable Depth of Field");
    FocusHintLabel = new QLabel(
        "Click on a point in your model to set the focus distance or use the control below.", this);
    FocusHintLabel->setWordWrap(true);
    FocusDistanceSlider = MakeSlider(EffectsSliders[0]);
    ApertureSlider = MakeSlider(EffectsSliders[1]);
    // the default focus is the camera's distance to the model (inches)
    FocusDistanceSlider->UserDefaultValue = CameraSceneDistance(doc_);
    FrameLayout()->addWidget(DepthOfFieldCheck);
    FrameLayout()->addWidget(FocusHintLabel);
    FrameLayout()->addWidget(FocusDistanceSlider);
    FrameLayout()->addWidget(ApertureSlider);
    connect(DepthOfFieldCheck, &QCheckBox::toggled, this, [this] { CheckBox1Change(); });
    LoadFrameSettings();
}

// The value goes through the slider first, then it is applied at once. This frame has no start/end
// style clamp.
void TfrmEffects::SetFocusDistance(float distance)
{
    TBusyScope busy(*this);
    SetSliderValue(FocusDistanceSlider, distance);
    RunApply();
}

float TfrmEffects::SliderDefault(TXKTPanel* s)
{
    // The conversion uses the document's current unit on each call, so a change of unit after
    // construction still gives the right default.
    if (s == FocusDistanceSlider) return ToModelUnit(s->UserDefaultValue, doc_.ModelUnit.load());
    return TSettingsFrame::SliderDefault(s);
}

void TfrmEffects::DoLoadFrameSettings()
{
    const TEffectsControls c = LoadEffects(doc_);
    DepthOfFieldCheck->setChecked(c.enabled);
    CheckBox1Change();
    SetSliderValue(FocusDistanceSlider, c.focusDistance);
    SetSliderValue(ApertureSlider, c.aperture);
}

void TfrmEffects::CheckBox1Change()
{
    const bool on = DepthOfFieldCheck->isChecked();
    // The hint label is greyed together with the sliders while depth of field is off.
    for (QWidget* w : std::initializer_list<QWidget*>{FocusHintLabel, FocusDistanceSlider, ApertureSlider})
        w->setEnabled(on);
    RunApply();
}

void TfrmEffects::ApplyFrameSettings()
{
    TEffectsControls c;
    c.enabled = DepthOfFieldCheck->isChecked();
    // The focus distance and aperture are applied as the sliders hold them.
    c.focusDistance = FocusDistanceSlider->UserValue;
    c.aperture = ApertureSlider->UserValue;
    ApplyEffects(doc_, c);
}

} // namespace cx
