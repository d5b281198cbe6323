/*
 * Tests the illumination and rendering rules both as plain functions and through their frames. The
 * rule tests load TIlluminationControls or TRenderingControls from a document and a
 * TIlluminationScene, change one control and run IlluminationCheckboxChange or
 * UpdateControlStates. They then read back the resulting flag set and enabled states. The frame
 * tests click TfrmIllumination and TfrmRendering on the fixture document and check that each write
 * flags the document, asks for restarts and leaves no render pause open. Flags are bit sets joined
 * with |, and each table case says in words what its start and result mean.
 */
#include "editors/widgets/Illumination.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>

#include "EditorsTest.h"
#include "control/Document.h"
#include "formats/ModelReader.h"
#include "scene/CameraState.h"
#include "scene/Lights.h"
#include "store/Registry.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

using test::EditorsTest;

// Collects the scene facts the rules depend on: emitting lights that are on, portals in the model,
// and whether the camera is inside.
TIlluminationScene Scene(int lights, int portals, bool inside)
{
    TIlluminationScene s;
    s.lightsOnCount = lights;
    s.portalCount = portals;
    s.cameraInside = inside;
    return s;
}

TEST(IlluminationRules, ChangesKeepTheChoicesConsistent)
{
    // Each rule test makes its own document rather than using the fixture's.
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    const test_support::TProcessStateScope processState{doc};
    // (start flags) + user change -> resulting flags
    struct Case
    {
        const char* what;
        int32_t flags;
        TIlluminationScene scene;
        std::function<void(TIlluminationControls&)> change;
        TIlluminationSender sender;
        // expected is the flag set that IlluminationFlagsOf must give after the change, and
        // noGrain is the grain-free box that must result.
        int32_t expected;
        bool noGrain;
    } cases[] = {
        {"sky unchecks the environment map", 8, Scene(0, 0, false),
         [](TIlluminationControls& c) { c.sky = true; }, isSky, 4, true},
        {"environment map unchecks the sky", 4, Scene(0, 0, false),
         [](TIlluminationControls& c) { c.env = true; }, isEnv, 8, true},
        {"no light source switches to ambient shadows", 4, Scene(0, 0, false),
         [](TIlluminationControls& c) { c.sky = false; }, isSky, 1, false},
        {"sun gives real shadows", 1, Scene(0, 0, false), [](TIlluminationControls& c) { c.sun = true; },
         isSun, 2, true},
        {"eye shadows stay without light", 64 | 4, Scene(0, 0, false),
         [](TIlluminationControls& c) { c.sky = false; }, isSky, 64, false},
        {"sky with portals, camera outside: portals off", 8 | 32, Scene(0, 2, false),
         [](TIlluminationControls& c) { c.sky = true; }, isSky, 4, true},
        {"sky with portals, camera inside: portals on", 8, Scene(0, 2, true),
         [](TIlluminationControls& c) { c.sky = true; }, isSky, 4 | 32, true},
        {"lights need emitters", 4 | 16, Scene(0, 0, false), [](TIlluminationControls& c) { c.sun = true; },
         isSun, 4 | 2, true},
        {"lights with emitters", 4, Scene(3, 0, false), [](TIlluminationControls& c) { c.lights = true; },
         isLights, 4 | 16, true},
        {"grain-free gives real shadows", 4 | 1, Scene(0, 0, false),
         [](TIlluminationControls& c) { c.noGrain = true; }, isNoGrain, 4, true},
        {"ambient shadows stop grain-free", 4, Scene(0, 0, false),
         [](TIlluminationControls& c) { c.shadow = skAmbient; }, isAmbientShadow, 4 | 1, false},
    };
    // Every case starts from reset settings with FasterShadows on. A case that expects noGrain
    // false therefore shows that the rules cleared the grain-free box, as the no-light and
    // ambient-shadow cases do.
    for (const Case& c : cases) {
        ResetRenderSettings(doc);
        doc.Settings.IlluminationFlags = c.flags;
        doc.Settings.FasterShadows = true;
        TIlluminationControls ctl = LoadIllumination(doc, c.scene);
        // The control is changed first, and the sender then tells the rules which control moved,
        // so they know which choice wins. For example, start 8 | 32 with two portals and the
        // camera outside: checking sky gives 4 with 32 dropped, while the same start with the
        // camera inside gives 4 | 32.
        c.change(ctl);
        IlluminationCheckboxChange(ctl, c.sender, c.scene);
        EXPECT_EQ(IlluminationFlagsOf(ctl, c.scene), c.expected) << c.what;
        EXPECT_EQ(ctl.noGrain, c.noGrain) << c.what;
    }
}

TEST(IlluminationRules, EnabledStates)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    const test_support::TProcessStateScope processState{doc};
    // a model without emitters or portals
    doc.Settings.IlluminationFlags = 16 | 32 | 8;
    TIlluminationControls c = LoadIllumination(doc, Scene(0, 0, false));
    EXPECT_FALSE(c.lights);
    EXPECT_FALSE(c.lightsEnabled);
    EXPECT_FALSE(c.portalsEnabled);
    // real shadows disable the ambient group, eye shadows only its radios
    EXPECT_EQ(c.shadow, skReal);
    EXPECT_FALSE(c.ambientGroupEnabled);
    c.shadow = skEye;
    // Each shadow choice is passed with its own sender, so the enabled states follow the new
    // shadow kind.
    IlluminationCheckboxChange(c, isEyeShadow, Scene(0, 0, false));
    EXPECT_TRUE(c.ambientGroupEnabled);
    EXPECT_FALSE(c.ambientRadiosEnabled);
    EXPECT_TRUE(c.brightnessEnabled);
    c.shadow = skAmbient;
    IlluminationCheckboxChange(c, isAmbientShadow, Scene(0, 0, false));
    EXPECT_TRUE(c.ambientRadiosEnabled);
    // direct illumination needs a light source
    c.env = c.sky = c.sun = c.lights = false;
    // With every light source cleared, recomputing the states disables the direct-illumination
    // control.
    UpdateControlStates(c);
    EXPECT_FALSE(c.directEnabled);
}

class IlluminationFrameTest : public EditorsTest
{
  protected:
    void TearDown() override
    {
        // Lights and section planes put into the shared document's scene are removed, so the next
        // test starts with none.
        doc.Scene.Lights.Clear();
        doc.Scene.SectionPlanes.clear();
        EditorsTest::TearDown();
    }
};

TEST_F(IlluminationFrameTest, ClicksWriteTheFlagsUnderAPauseAndRestart)
{
    // Starts from 8 with a render running. The first sky click gives 4 and unchecks env; the
    // second leaves no source and falls to 1.
    doc.Settings.IlluminationFlags = 8;
    RunState.RenderActive = true;
    RunState.ContinueRendering = true;
    TfrmIllumination frame(doc);
    // the ambient radios as they read ("&&" shows one "&")
    EXPECT_EQ(frame.rbIntExt->text().toStdString(), "Interior && Exterior");
    EXPECT_FALSE(doc.State.SettingsChanged.load()); // loading flags nothing
    // The fixture scene has no emitters, so the lights box is disabled.
    EXPECT_FALSE(frame.chkLights->isEnabled());
    EXPECT_TRUE(frame.chkEnv->isChecked());
    frame.chkSky->click();
    EXPECT_EQ(doc.Settings.IlluminationFlags, 4);
    EXPECT_FALSE(frame.chkEnv->isChecked());
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // no light source left: ambient shadows, grain-free off
    frame.chkSky->click();
    // Flags 1 show as the ambient-shadow radio with grain-free cleared, and FasterShadows is
    // written false as well.
    EXPECT_EQ(doc.Settings.IlluminationFlags, 1);
    EXPECT_TRUE(frame.rbAmbShdw->isChecked());
    EXPECT_FALSE(frame.chkNoGrain->isChecked());
    EXPECT_FALSE(doc.Settings.FasterShadows);
    frame.rbAmbInt->click();
    EXPECT_EQ(doc.Settings.AmbientMode, 1);
    // A double click restores the ambient brightness default of 1.0.
    DoubleClick(frame.AmbientBrightnessSlider);
    EXPECT_FLOAT_EQ(doc.Settings.AmbientIntMult, 1.0f);
    // Eye shadows write 64 alone and, as in the rule test, keep the group enabled while its radios
    // go grey.
    frame.rbEyeShadow->click();
    EXPECT_EQ(doc.Settings.IlluminationFlags, 64);
    EXPECT_FALSE(frame.rbAmbInt->isEnabled());
    EXPECT_TRUE(frame.gbAmbient->isEnabled());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST(RenderingRules, StepCurveAndDifferences)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    const test_support::TProcessStateScope processState{doc};
    doc.Settings.MaxPathDepth = 12;
    // RenderingSettingsDiffer tells whether the controls would change the document. The depth is
    // compared after rounding, so 11.6 against a stored 12 is no change, while an x-ray level
    // change is one.
    TRenderingControls c = LoadRendering(doc, false);
    EXPECT_FALSE(RenderingSettingsDiffer(doc, c));
    c.traceDepth = 11.6f; // rounds to 12
    EXPECT_FALSE(RenderingSettingsDiffer(doc, c));
    c.xrayLevel = 2;
    EXPECT_TRUE(RenderingSettingsDiffer(doc, c));
    // a model without section planes loads the cut unchecked and disabled
    doc.Camera.SectionCuts = true;
    c = LoadRendering(doc, false);
    EXPECT_FALSE(c.sectionCuts);
    EXPECT_FALSE(c.sectionCutsEnabled);
    // Put back so the document's camera ends as it started.
    doc.Camera.SectionCuts = false;
}

TEST_F(IlluminationFrameTest, RenderingRestartsOnlyForRealChangesAndStoresTheDepth)
{
    RunState.RenderActive = true;
    RunState.ContinueRendering = true;
    doc.Settings.MaxPathDepth = 12;
    TfrmRendering frame(doc);
    EXPECT_FALSE(frame.rbSecCuts->isEnabled());
    // choosing the projection already chosen changes nothing
    frame.rbPerspProj->click();
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    frame.rbParProj->click();
    // A real projection change writes the camera and asks for one restart.
    EXPECT_TRUE(doc.Camera.ParallelProjection);
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    EXPECT_FALSE(doc.State.SettingsChanged.load()); // restart only
    doc.State.RestartPending = 0;
    auto* edit = frame.OpenNumberEdit(frame.TraceDepthSlider);
    // A typed depth is written both to the document and to the registry under "MaxPathDepth".
    TypeAndPress(edit, "2", Qt::Key_Return);
    EXPECT_EQ(doc.Settings.MaxPathDepth, 2);
    EXPECT_EQ(RegReadInteger("MaxPathDepth", 0), 2);
    // The double click brings the depth back to 12.
    DoubleClick(frame.TraceDepthSlider);
    EXPECT_EQ(doc.Settings.MaxPathDepth, 12);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // the drag uses the rendering curve: 50 pixels add 0.167 of a level, so
    // the sixth such movement is the first whole step
    frame.show();
    // Presses at (5, 5) inside the slider; the moves after it are measured from pointer.centre.
    Press(frame.XRayLevelSlider, frame.XRayLevelSlider->mapToGlobal(QPoint(5, 5)));
    for (int i = 1; i <= 5; ++i)
        Move(frame.XRayLevelSlider, pointer.centre + QPoint(50 * i, 0));
    // Five moves of 50 pixels reach 250 pixels, and 5 × 0.167 = 0.833 of a level is still level 0.
    EXPECT_EQ(doc.Settings.AutoHideLevel, 0);
    // 300 pixels give 6 × 0.167 ≈ 1.0, the first whole step, so the release stores level 1.
    Move(frame.XRayLevelSlider, pointer.centre + QPoint(300, 0));
    Release(frame.XRayLevelSlider, pointer.centre);
    EXPECT_EQ(doc.Settings.AutoHideLevel, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace cx
