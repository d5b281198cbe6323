// The material sub-frames' value logic without their widgets: what a
// material shows, when the controls count as changed, and what Apply writes.
#include "editors/core/MaterialFrameValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "editors/core/ColorLogic.h"
#include "scene/Document.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

TEST(MaterialFrameValues, StandardControlsCountAChangeAtTheirCaptionsDecimals)
{
    TMaterial m("Paint");
    m.Glossiness = 0.125f;
    m.Shininess = 1.2f;
    m.Reflection = 0.3f;
    m.Transparency = 0.25f;
    m.Refraction = 1.33335f;
    m.BumpLevel = -2.5f;
    // The swatch divides an over-bright colour by its largest channel. For example, 1.2, 0.6, 0.3
    // becomes 1, 0.5, 0.25, which is 255, 127.5 and 63.75, rounded to 255, 128 and 64.
    m.Color = Vec3(1.2f, 0.6f, 0.3f); // over-bright: the swatch shows it brought to 1
    m.TextureWidthMult = 2;
    m.TextureRotation = 45;
    const TStandardControls shown = StandardControlsOf(m);
    // Fractions are shown in hundredths (0.125 becomes 12.5), while shininess and bump are shown
    // times ten (1.2 becomes 12 and -2.5 becomes -25).
    EXPECT_FLOAT_EQ(shown.diffuse, 12.5f);
    EXPECT_FLOAT_EQ(shown.shininess, 12);
    EXPECT_FLOAT_EQ(shown.bump, -25);
    EXPECT_EQ(shown.colour, RGBToColor(255, 128, 64));
    // Controls just taken from a material never count as a change, despite the rounding of the
    // swatch.
    EXPECT_FALSE(StandardControlsDiffer(shown, m));

    struct Case
    {
        const char* what;
        std::function<void(TStandardControls&)> change;
        bool differs;
    } cases[] = {
        {"diffuse below its 3 decimals", [](auto& c) { c.diffuse += 0.0004f; }, false},
        {"diffuse at its 3 decimals", [](auto& c) { c.diffuse += 0.002f; }, true},
        {"shininess below 2 decimals", [](auto& c) { c.shininess += 0.004f; }, false},
        {"shininess at 2 decimals", [](auto& c) { c.shininess += 0.02f; }, true},
        {"refraction below 4 decimals", [](auto& c) { c.refraction += 0.00004f; }, false},
        {"refraction at 4 decimals", [](auto& c) { c.refraction += 0.0002f; }, true},
        {"bump", [](auto& c) { c.bump = 25; }, true},
        {"width below 3 decimals", [](auto& c) { c.width += 0.0004f; }, false},
        {"width at 3 decimals", [](auto& c) { c.width += 0.002f; }, true},
        {"rotation", [](auto& c) { c.rotation += 0.02f; }, true},
        {"offset", [](auto& c) { c.posY = 0.5f; }, true},
        {"one step of the swatch", [](auto& c) { c.colour = RGBToColor(255, 128, 65); }, true},
        {"no direct light", [](auto& c) { c.noDirectLight = true; }, true},
    };
    // Each case changes a fresh copy of the shown controls, so cases do not add up.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TStandardControls c = shown;
        k.change(c);
        EXPECT_EQ(StandardControlsDiffer(c, m), k.differs);
    }
}

TEST(MaterialFrameValues, StandardWriteKeepsWhatTheControlsLeftAlone)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    TMaterial m("Paint");
    m.Shininess = 1.2f;
    m.Refraction = 1.33335f;
    m.Color = Vec3(1.2f, 0.6f, 0.3f);
    // Grass settings and Emitting are set first so the write below can be seen clearing them.
    CreateGrassSettings(m, doc.ModelUnit.load());
    m.Emitting = true;
    TStandardControls c = StandardControlsOf(m);
    c.reflection = 40;
    c.bump = -15;
    c.width = 2.5f;
    c.noDirectLight = true;
    // With the last argument false, Color keeps its over-bright value. With true, as further down,
    // the swatch's 0..255 channels are written as 0..1.
    WriteStandardControls(c, m, false);
    // the slider's rounded copies do not replace the material's own values,
    // nor does the 24-bit swatch replace an over-bright colour
    EXPECT_EQ(m.Shininess, 1.2f);
    EXPECT_EQ(m.Refraction, 1.33335f);
    EXPECT_EQ(m.Color, Vec3(1.2f, 0.6f, 0.3f));
    // Reflection 40 is written as 0.4, bump -15 as -1.5, and width 2.5 unscaled. noDirectLight
    // becomes IsBgnd.
    EXPECT_FLOAT_EQ(m.Reflection, 0.4f);
    EXPECT_FLOAT_EQ(m.BumpLevel, -1.5f);
    EXPECT_FLOAT_EQ(m.TextureWidthMult, 2.5f);
    EXPECT_TRUE(m.IsBgnd);
    // a standard material is neither grass nor an emitter
    EXPECT_FALSE(m.GrassSettings);
    EXPECT_FALSE(m.IsGrass);
    EXPECT_FALSE(m.Emitting);

    c.colour = RGBToColor(0, 0, 255);
    WriteStandardControls(c, m, true);
    EXPECT_EQ(m.Color, Vec3(0, 0, 1));

    // the presets: a refracting one makes a clear material transparent, "None" opaque again
    TStandardControls p;
    // Preset 6 sets refraction 1.51714 and raises a transparency of 0 to 100. Preset 11 leaves a
    // transparency of 60 as it is. Preset 0 brings 100 back to 0.
    ApplyIorPreset(6, p);
    EXPECT_FLOAT_EQ(p.refraction, 1.51714f);
    EXPECT_FLOAT_EQ(p.transparency, 100);
    p.transparency = 60;
    ApplyIorPreset(11, p);
    EXPECT_FLOAT_EQ(p.transparency, 60);
    p.transparency = 100;
    ApplyIorPreset(0, p);
    EXPECT_FLOAT_EQ(p.transparency, 0);
}

TEST(MaterialFrameValues, EmitterButtonsAndWrite)
{
    // stored face and beam kinds out of range show Front and None
    const int32_t faces[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    // Stored faces 0 to 2 show as themselves, and any other value shows as button 0.
    for (auto [stored, button] : faces)
        EXPECT_EQ(EmitterFaceButton(stored), button) << stored;
    const int32_t beams[][2] = {{0, 0}, {2, 2}, {3, 3}, {7, 3}, {-1, 3}};
    // Stored beams 0 to 3 show as themselves, and 7 or -1 show as button 3.
    for (auto [stored, button] : beams)
        EXPECT_EQ(EmitterBeamButton(stored), button) << stored;

    TMaterial m("Lamp");
    m.Emitting = true;
    m.EmitterBeamKind = 7;
    m.Transparency = 0.5f;
    m.EmitterPower = 35;
    TEmitterControls c = EmitterControlsOf(m);
    EXPECT_EQ(c.beamKind, 3);
    EXPECT_FLOAT_EQ(c.transparency, 50);
    // The stored 7 is compared through the same mapping, so showing 3 for it is no change.
    EXPECT_FALSE(EmitterControlsDiffer(c, m)); // "None" shown for 7 is no change
    // Transparency is shown as 50 for 0.5. A difference of 0.00004 does not count, while a further
    // 0.0002 does.
    c.transparency += 0.00004f;
    EXPECT_FALSE(EmitterControlsDiffer(c, m));
    c.transparency += 0.0002f;
    EXPECT_TRUE(EmitterControlsDiffer(c, m));

    c = EmitterControlsOf(m);
    c.angle = 60;
    c.on = false;
    c.face = 2;
    m.EmitterBrightness = 3;
    // An angle of 60 gives a half angle of 30. That makes ProjHalfAngleRatio 30/90 and
    // ProjConeFactor 1 - cos 30°, about 0.134. The write also brings EmitterBrightness from 3 to
    // 1.
    WriteEmitterControls(c, m, false);
    EXPECT_FLOAT_EQ(m.ProjAngle, 60);
    EXPECT_FLOAT_EQ(m.ProjHalfAngleRatio, 30.0f / 90);
    EXPECT_FLOAT_EQ(m.ProjConeFactor, 1 - std::cos(30.0f * 3.14159265f / 180));
    EXPECT_FALSE(m.EmitterEnabled);
    EXPECT_EQ(m.EmittingFace, 2);
    EXPECT_EQ(m.EmitterBrightness, 1);
    // Transparency stays 0.5 because the control still showed 50.
    EXPECT_FLOAT_EQ(m.Transparency, 0.5f);
}

TEST(MaterialFrameValues, GrassControlsAndTheirChange)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    doc.ModelUnit = muInch;
    TMaterial m("Lawn");
    TGrassControls c;
    // With no grass settings, even default controls count as a change, so Apply creates them.
    EXPECT_TRUE(GrassControlsDiffer(c, m)); // no settings yet: Apply has work to do
    CreateGrassSettings(m, doc.ModelUnit.load());
    m.GrassSettings->TipCutOff = 20;
    m.GrassSettings->Sections = 3;
    // Regenerate is still true after creation, and it counts as a change until it is cleared.
    EXPECT_TRUE(GrassControlsDiffer(GrassControlsOf(*m.GrassSettings), m)); // blades not made yet
    m.GrassSettings->Regenerate = false;
    const TGrassControls shown = GrassControlsOf(*m.GrassSettings);
    EXPECT_FALSE(GrassControlsDiffer(shown, m));

    struct Case
    {
        const char* what;
        std::function<void(TGrassControls&)> change;
        bool differs;
    } cases[] = {
        {"length below 2 decimals", [](auto& g) { g.lengthMin += 0.004f; }, false},
        {"length at 2 decimals", [](auto& g) { g.lengthMin += 0.02f; }, true},
        {"tip cut-off by a fraction", [](auto& g) { g.tipCutOff += 0.3f; }, false},
        {"tip cut-off by one per cent", [](auto& g) { g.tipCutOff += 1; }, true},
        {"sections that round alike", [](auto& g) { g.sections = 3.4f; }, false},
        {"one more section", [](auto& g) { g.sections = 3.6f; }, true},
        {"taller where darker", [](auto& g) { g.lengthRandom = 2; }, true},
        {"gravity", [](auto& g) { g.gravity = !g.gravity; }, true},
        {"rotation", [](auto& g) { g.zMax = 10; }, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TGrassControls g = shown;
        k.change(g);
        EXPECT_EQ(GrassControlsDiffer(g, m), k.differs);
    }

    TGrassControls g = shown;
    g.sections = 4.6f;
    g.density = 12.5f;
    // Writing rounds sections 4.6 to 5 and stores the density as BladesPerSqFt. It also sets
    // Regenerate and IsGrass.
    WriteGrassControls(g, m);
    EXPECT_EQ(m.GrassSettings->Sections, 5);
    EXPECT_FLOAT_EQ(m.GrassSettings->BladesPerSqFt, 12.5f);
    EXPECT_TRUE(m.GrassSettings->Regenerate);
    EXPECT_TRUE(m.IsGrass);
}

} // namespace
} // namespace cx
