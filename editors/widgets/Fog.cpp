#include "editors/widgets/Fog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "editors/core/FrameLogic.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/dlgColor.h"
#include "render/Pause.h"

namespace cx {

// ---------------------------------------------------------------- fog

TfrmFog::TfrmFog(QWidget* parent) : TSettingsFrame(parent)
{
    setObjectName("frmFog");
    CheckBox1 = new QCheckBox("Enable Fog", this);
    CheckBox1->setToolTip("Enable/Disable fog");
    XKTPanel1 = MakeSlider(FogSliders[0]);
    XKTPanel2 = MakeSlider(FogSliders[1]);
    XKTPanel4 = new QWidget(this);
    auto* row = new QHBoxLayout(XKTPanel4);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel("Fog Color:", XKTPanel4));
    shFogColor = new TColorSwatch(XKTPanel4);
    shFogColor->setObjectName("shFogColor");
    shFogColor->setToolTip("Fog color");
    shFogColor->setFixedSize(64, 22);
    row->addWidget(shFogColor);
    row->addStretch(1);
    Button1 = new QPushButton("Auto Set", this);
    Button1->setToolTip("Set the distances based on the center of the model");
    FrameLayout()->addWidget(CheckBox1);
    FrameLayout()->addWidget(XKTPanel1);
    FrameLayout()->addWidget(XKTPanel2);
    FrameLayout()->addWidget(XKTPanel4);
    FrameLayout()->addWidget(Button1, 0, Qt::AlignLeft);
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    ConnectSwatch(shFogColor, [this](TColorRef c) { FogColorChanged(c); });

    // fog never set: start and end from the camera's distance to the model
    if (FogNeverSet()) {
        PauseGuard pause(true, true);
        AutoSetFog();
    }
    // a picker already shown reports to this frame now
    if (ColorDialogExists() && frmColor().isVisible())
        frmColor().SetOnColorChange(this, [this](TColorRef c) { FogColorChanged(c); });
    LoadFrameSettings();
}

TfrmFog::~TfrmFog() = default;

void TfrmFog::SetSliderValue(TXKTPanel* s, float v)
{
    // a user change keeps the start at most the end; loading shows what is stored
    if (!Updating()) {
        if (s == XKTPanel1)
            v = std::min(v, XKTPanel2->UserValue);
        else if (s == XKTPanel2)
            v = std::max(v, XKTPanel1->UserValue);
    }
    TSettingsFrame::SetSliderValue(s, v);
}

float TfrmFog::SliderDefault(TXKTPanel* s)
{
    const float d = CameraSceneDistance(), diag = SceneDiagonalLength();
    if (s == XKTPanel1) return ToModelUnit(d - diag);
    if (s == XKTPanel2) return ToModelUnit(d + diag);
    return TSettingsFrame::SliderDefault(s);
}

void TfrmFog::DoLoadFrameSettings()
{
    const TFogControls c = LoadFog();
    CheckBox1->setChecked(c.enabled);
    CheckBox1Change();
    shFogColor->SetColor(c.colour);
    SetSliderValue(XKTPanel1, c.start);
    SetSliderValue(XKTPanel2, c.end);
}

void TfrmFog::CheckBox1Change()
{
    const bool on = CheckBox1->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{XKTPanel1, XKTPanel2, XKTPanel4, Button1})
        w->setEnabled(on);
    RunApply();
}

void TfrmFog::Button1Click()
{
    TBusyScope busy(*this);
    PauseGuard pause(true, true);
    AutoSetFog();
    colourChanged_ = false;
    LoadFrameSettings();
    MarkSettingsChanged();
}

void TfrmFog::FogColorChanged(TColorRef c)
{
    if (c == shFogColor->Color()) return;
    shFogColor->SetColor(c);
    colourChanged_ = true;
    RunApply();
}

void TfrmFog::ApplyFrameSettings()
{
    TFogControls c;
    c.enabled = CheckBox1->isChecked();
    c.start = XKTPanel1->UserValue;
    c.end = XKTPanel2->UserValue;
    c.colour = shFogColor->Color();
    // the flag is taken before the pause: a colour picked while the pause
    // waits sets it again for the apply that follows this one
    ApplyFog(c, std::exchange(colourChanged_, false));
}

// ---------------------------------------------------------------- effects

TfrmEffects::TfrmEffects(QWidget* parent) : TSettingsFrame(parent)
{
    setObjectName("frmEffects");
    CheckBox1 = new QCheckBox("Enable Depth of Field", this);
    CheckBox1->setToolTip("Enable/Disable Depth of Field");
    Label1 = new QLabel("Click on a point in your model to set the focus distance or use the control below.",
                        this);
    Label1->setWordWrap(true);
    XKTPanel1 = MakeSlider(EffectsSliders[0]);
    XKTPanel2 = MakeSlider(EffectsSliders[1]);
    // the default focus is the camera's distance to the model (inches)
    XKTPanel1->UserDefaultValue = CameraSceneDistance();
    FrameLayout()->addWidget(CheckBox1);
    FrameLayout()->addWidget(Label1);
    FrameLayout()->addWidget(XKTPanel1);
    FrameLayout()->addWidget(XKTPanel2);
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Change(); });
    LoadFrameSettings();
}

void TfrmEffects::SetFocusDistance(float distance)
{
    TBusyScope busy(*this);
    SetSliderValue(XKTPanel1, distance);
    RunApply();
}

float TfrmEffects::SliderDefault(TXKTPanel* s)
{
    if (s == XKTPanel1) return ToModelUnit(s->UserDefaultValue);
    return TSettingsFrame::SliderDefault(s);
}

void TfrmEffects::DoLoadFrameSettings()
{
    const TEffectsControls c = LoadEffects();
    CheckBox1->setChecked(c.enabled);
    CheckBox1Change();
    SetSliderValue(XKTPanel1, c.focusDistance);
    SetSliderValue(XKTPanel2, c.aperture);
}

void TfrmEffects::CheckBox1Change()
{
    const bool on = CheckBox1->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, XKTPanel1, XKTPanel2})
        w->setEnabled(on);
    RunApply();
}

void TfrmEffects::ApplyFrameSettings()
{
    TEffectsControls c;
    c.enabled = CheckBox1->isChecked();
    c.focusDistance = XKTPanel1->UserValue;
    c.aperture = XKTPanel2->UserValue;
    ApplyEffects(c);
}

} // namespace cx
