/*
 * Builds two settings frames over the current document and keeps their widgets in step with it. In
 * both, DoLoadFrameSettings reads values from the document into the widgets, Controls gathers the
 * widgets into a plain struct, and ApplyFrameSettings writes that struct back. The illumination
 * frame adds a rule step: each toggle goes through CheckboxChange, which lets
 * IlluminationCheckboxChange adjust the whole struct, shows the result without re-triggering
 * itself, and then applies. The rendering frame has no rules, so its toggles go straight to
 * RunApply.
 */
#include "editors/widgets/Illumination.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "formats/ModelReader.h"
#include "scene/Document.h"

namespace cx {

// ---------------------------------------------------------------- illumination

TfrmIllumination::TfrmIllumination(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmIllumination");
    // MakeGroup returns the group box and hands back its inner layout through this pointer, so the
    // pointer is only valid after the call.
    QVBoxLayout* sources = nullptr;
    QGroupBox* gbSources = MakeGroup("Light sources:", sources);
    chkLights = new QCheckBox("Artificial Lights", gbSources);
    chkLights->setToolTip(
        "Enable/Disable artificial lights. That is, materials\nwhich have been defined as an emitter.");
    chkSun = new QCheckBox("Sun", gbSources);
    chkSun->setToolTip(
        "Enable/Disable sunlight.\nUse without sky for scene with no atmosphere.\nYou must use 'Direct "
        "Illumination'.");
    chkSky = new QCheckBox("Sky", gbSources);
    chkSky->setToolTip("Enable/Disable skylight.");
    chkEnv = new QCheckBox("Environment map", gbSources);
    chkEnv->setToolTip("Enable/Disable light from the loaded environment map.");
    chkPortals = new QCheckBox("Portals to sky/env", gbSources);
    chkPortals->setToolTip(
        "Enable/Disable portals. That is, materials set as a portal to sky or environment\nused in "
        "indoor scenes. Usually, you create a portal outside of window openings\nwith the front "
        "side facing in the room and the front side material set as a portal.");
    // The boxes are created with the group box as parent, but they only appear in order once added
    // to the group's layout.
    for (QCheckBox* c : {chkLights, chkSun, chkSky, chkEnv, chkPortals})
        sources->addWidget(c);

    QVBoxLayout* shadows = nullptr;
    QGroupBox* gbShadows = MakeGroup("Shadows:", shadows);
    rbRealShdw = new QRadioButton("Real", gbShadows);
    rbRealShdw->setToolTip("Shadow which comes naturally from light sources");
    rbAmbShdw = new QRadioButton("Ambient", gbShadows);
    rbAmbShdw->setToolTip("Shadow based on occlusion regardless of light sources");
    rbEyeShadow = new QRadioButton("Eye", gbShadows);
    rbEyeShadow->setToolTip("Shadow based on eye-to-object angle.");
    for (QRadioButton* r : {rbRealShdw, rbAmbShdw, rbEyeShadow})
        shadows->addWidget(r);

    QVBoxLayout* ambient = nullptr;
    gbAmbient = MakeGroup("Ambient Occlusion:", ambient);
    rbAmbInt = new QRadioButton("Interior", gbAmbient);
    rbAmbExt = new QRadioButton("Exterior", gbAmbient);
    rbIntExt = new QRadioButton("Interior && Exterior", gbAmbient);
    // The brightness slider sits inside the ambient group, so disabling gbAmbient also greys it
    // out.
    AmbientBrightnessSlider = MakeSlider(IlluminationBrightnessSlider, gbAmbient);
    AmbientBrightnessSlider->setToolTip(
        "Brighten or darken shadows produced by\nambient occlusion or 'eye' shadows.");
    for (QWidget* w : std::initializer_list<QWidget*>{rbAmbInt, rbAmbExt, rbIntExt, AmbientBrightnessSlider})
        ambient->addWidget(w);

    chkDirectIllum = new QCheckBox("Direct Illumination", this);
    chkDirectIllum->setToolTip("Enable this only when using the sun or artificial lights.");
    chkNoGrain = new QCheckBox("Grain-free Rendering", this);
    chkNoGrain->setToolTip("Grain-free rendering is the best for sharp and photorealistic images.\nIt is "
                           "also the fastest way to render "
                           "while maintaining photorealism.\nYou may see dome weird shadows at first but let "
                           "it run a little bit\nlonger "
                           "and they will go away.");

    FrameLayout()->addWidget(gbSources);
    FrameLayout()->addWidget(gbShadows);
    FrameLayout()->addWidget(gbAmbient);
    FrameLayout()->addWidget(chkDirectIllum);
    FrameLayout()->addWidget(chkNoGrain);

    // Maps each button to the sender that the rules receive. The three ambient radios share
    // isAmbientMode, because the rules only need to know that the mode changed and read the new
    // one from Controls.
    const std::pair<QAbstractButton*, TIlluminationSender> senders[] = {
        {chkLights, isLights},
        {chkSun, isSun},
        {chkSky, isSky},
        {chkEnv, isEnv},
        {chkPortals, isPortals},
        {rbRealShdw, isRealShadow},
        {rbAmbShdw, isAmbientShadow},
        {rbEyeShadow, isEyeShadow},
        {rbAmbInt, isAmbientMode},
        {rbAmbExt, isAmbientMode},
        {rbIntExt, isAmbientMode},
        {chkDirectIllum, isDirect},
        {chkNoGrain, isNoGrain},
    };
    // In C++17, structured bindings cannot be captured by a lambda, so button and sender are
    // copied into plain locals that the lambda can capture.
    for (auto [button, sender] : senders) {
        const TIlluminationSender s = sender;
        QAbstractButton* b = button;
        // radios report the one that became checked only
        connect(b, &QAbstractButton::toggled, this, [this, b, s](bool on) {
            // Switching radios emits toggled twice, once false for the old button and once true
            // for the new one, so only the true call passes. Checkboxes pass both states, since
            // unchecking is a change too.
            if (qobject_cast<QRadioButton*>(b) && !on) return;
            CheckboxChange(s);
        });
    }
    // Runs once every control exists and is connected, so the document's values fill the whole
    // frame.
    LoadFrameSettings();
}

TIlluminationControls TfrmIllumination::Controls() const
{
    TIlluminationControls c;
    c.lights = chkLights->isChecked();
    c.sun = chkSun->isChecked();
    c.sky = chkSky->isChecked();
    c.env = chkEnv->isChecked();
    c.portals = chkPortals->isChecked();
    // The checks run eye, then ambient, and default to real, so a group with no radio checked
    // reads as real shadows.
    c.shadow = rbEyeShadow->isChecked() ? skEye : rbAmbShdw->isChecked() ? skAmbient : skReal;
    // In the same way, when neither interior nor exterior is checked, the mode reads as both.
    c.ambient = rbAmbInt->isChecked() ? arInterior : rbAmbExt->isChecked() ? arExterior : arBoth;
    c.brightness = AmbientBrightnessSlider->UserValue;
    c.directIllumination = chkDirectIllum->isChecked();
    c.noGrain = chkNoGrain->isChecked();
    // The enabled states go into the struct as well, so the rules can see which light channels are
    // currently available.
    c.lightsEnabled = chkLights->isEnabled();
    c.portalsEnabled = chkPortals->isEnabled();
    return c;
}

void TfrmIllumination::ShowControls(const TIlluminationControls& c)
{
    // Any setChecked here that changes a state emits toggled, which is why CheckboxChange wraps
    // this call in TUpdatingScope.
    chkLights->setChecked(c.lights);
    chkLights->setEnabled(c.lightsEnabled);
    chkSun->setChecked(c.sun);
    chkSky->setChecked(c.sky);
    chkEnv->setChecked(c.env);
    chkPortals->setChecked(c.portals);
    chkPortals->setEnabled(c.portalsEnabled);
    (c.shadow == skEye ? rbEyeShadow : c.shadow == skAmbient ? rbAmbShdw : rbRealShdw)->setChecked(true);
    (c.ambient == arInterior ? rbAmbInt : c.ambient == arExterior ? rbAmbExt : rbIntExt)->setChecked(true);
    chkDirectIllum->setChecked(c.directIllumination);
    chkDirectIllum->setEnabled(c.directEnabled);
    chkNoGrain->setChecked(c.noGrain);
    gbAmbient->setEnabled(c.ambientGroupEnabled);
    for (QRadioButton* r : {rbAmbInt, rbAmbExt, rbIntExt})
        r->setEnabled(c.ambientRadiosEnabled);
    // The slider is enabled only when both its own flag and the group's flag are set. For example,
    // brightnessEnabled true with ambientGroupEnabled false leaves it disabled.
    AmbientBrightnessSlider->setEnabled(c.brightnessEnabled && c.ambientGroupEnabled);
}

void TfrmIllumination::DoLoadFrameSettings()
{
    const TIlluminationControls c = LoadIllumination(doc_, CurrentIlluminationScene(doc_));
    ShowControls(c);
    // ShowControls leaves the slider's value alone, so loading sets it here separately.
    SetSliderValue(AmbientBrightnessSlider, c.brightness);
}

void TfrmIllumination::CheckboxChange(TIlluminationSender sender)
{
    // Ignores toggles caused by the frame's own updates, such as the loading above or ShowControls
    // below.
    if (Updating()) return;
    TBusyScope busy(*this);
    TIlluminationControls c = Controls();
    // The rules may change other fields of c, for example checking or disabling other channels,
    // based on which control was toggled and on the current scene.
    IlluminationCheckboxChange(c, sender, CurrentIlluminationScene(doc_));
    {
        // the rules' own changes must not come back here
        TUpdatingScope updating(*this);
        ShowControls(c);
    }
    // RunApply runs only after the widgets show the rules' result, so the values written come from
    // Controls as adjusted by the rules.
    RunApply();
}

void TfrmIllumination::ApplyFrameSettings()
{
    // Writes the values to the scene that is current when the apply runs, which is the same scene
    // that loading read from.
    ApplyIllumination(doc_, Controls(), CurrentIlluminationScene(doc_));
}

// ---------------------------------------------------------------- rendering

TfrmRendering::TfrmRendering(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmRendering");
    // The trace-depth slider has no parent argument and is placed directly in the frame layout
    // below.
    TraceDepthSlider = MakeSlider(RenderingSliders[0]);
    TraceDepthSlider->setToolTip(
        "The maximum number of bounces a ray produces.\nA value of 2 provide faster renders and good "
        "results.");
    QVBoxLayout* persp = nullptr;
    QGroupBox* gbPersp = MakeGroup("Perspective:", persp);
    rbPerspProj = new QRadioButton("Perspective Projection", gbPersp);
    rbTwoPoint = new QRadioButton("2 Point Perspective", gbPersp);
    // The object name is set explicitly, so this button can be found by that name.
    rbTwoPoint->setObjectName("rb2pp");
    rbParProj = new QRadioButton("Parallel Projection", gbPersp);
    rbStereo = new QRadioButton("3D Stereo", gbPersp);
    for (QRadioButton* r : {rbPerspProj, rbTwoPoint, rbParProj, rbStereo})
        persp->addWidget(r);
    QVBoxLayout* xray = nullptr;
    QGroupBox* gbXray = MakeGroup("X-Ray Vision:", xray);
    rbSecCuts = new QCheckBox("Section Cuts", gbXray);
    rbSecCuts->setToolTip(
        "Render through the section planes as defined in your Sketchup model.\nThis only affect the "
        "camera, not the illumination. Section cuts will still\nbe rendered in mirrors for examples.");
    // This slider is built with the X-ray group as its parent, next to the section-cut box.
    XRayLevelSlider = MakeSlider(RenderingSliders[1], gbXray);
    XRayLevelSlider->setToolTip(
        "Render through the number of faces defined.\nThis only affect the camera, not the "
        "illumination.\nSet to 2 if you want to render through a solid wall\nwhich is made of 2 "
        "faces for example.");
    xray->addWidget(rbSecCuts);
    xray->addWidget(XRayLevelSlider);
    FrameLayout()->addWidget(TraceDepthSlider);
    FrameLayout()->addWidget(gbPersp);
    FrameLayout()->addWidget(gbXray);
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{rbPerspProj, rbTwoPoint, rbParProj, rbStereo, rbSecCuts})
        connect(b, &QAbstractButton::toggled, this, [this] { RunApply(); });
    LoadFrameSettings();
}

TRenderingControls TfrmRendering::Controls() const
{
    TRenderingControls c;
    c.traceDepth = TraceDepthSlider->UserValue;
    c.xrayLevel = XRayLevelSlider->UserValue;
    // Two-point, parallel and stereo are checked in turn; if none of them is checked, the
    // projection is perspective.
    c.projection = rbTwoPoint->isChecked()  ? prTwoPoint
                   : rbParProj->isChecked() ? prParallel
                   : rbStereo->isChecked()  ? prStereo
                                            : prPerspective;
    c.sectionCuts = rbSecCuts->isChecked();
    c.sectionCutsEnabled = rbSecCuts->isEnabled();
    return c;
}

void TfrmRendering::DoLoadFrameSettings()
{
    // LoadRendering is told whether the scene has any section planes, which lets it decide whether
    // section cuts can be enabled.
    const TRenderingControls c = LoadRendering(doc_, !doc_.Scene.SectionPlanes.empty());
    SetSliderValue(TraceDepthSlider, c.traceDepth);
    SetSliderValue(XRayLevelSlider, c.xrayLevel);
    (c.projection == prTwoPoint   ? rbTwoPoint
     : c.projection == prParallel ? rbParProj
     : c.projection == prStereo   ? rbStereo
                                  : rbPerspProj)
        ->setChecked(true);
    // Enabled is set before checked, so the box is already in its final state when its toggled
    // signal fires.
    rbSecCuts->setEnabled(c.sectionCutsEnabled);
    rbSecCuts->setChecked(c.sectionCuts);
}

void TfrmRendering::ApplyFrameSettings()
{
    ApplyRendering(doc_, Controls());
}

float TfrmRendering::DragStep(TXKTPanel* slider, int32_t d, int32_t shiftState)
{
    // The step comes from the move d, the slider's own DragPrecision and the modifier state,
    // computed by RenderingDragStep.
    return RenderingDragStep(d, slider->DragPrecision, shiftState);
}

} // namespace cx
