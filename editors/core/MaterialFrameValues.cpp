/*
 * Converts between a material's fields and the values the standard, emitter and grass sub-frames
 * show, and decides when the shown values differ from the material. Each kind has a ControlsOf
 * that scales fields to slider units and a check that compares them at the decimals the sliders
 * show. Each also has a Write that puts back only values the user moved, so sliders left alone do
 * not round the material. The grass part counts the blades and polygons that all grass materials
 * will generate, and builds the caption and the memory question shown before generating.
 */
#include "editors/core/MaterialFrameValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "editors/core/ColorLogic.h"
#include "scene/Document.h"
#include "scene/Grass.h"
#include "scene/Helpers.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"

namespace cx {

namespace {

bool Differs(float a, float b, int decimals)
{
    // Compares at the given number of decimals, the precision each slider shows.
    return DiffersAtDecimals(a, b, decimals);
}

int64_t RoundWhole(double v)
{
    // Uses std::nearbyint, which rounds to nearest with ties to even under the default rounding
    // mode.
    return int64_t(std::nearbyint(v));
}

} // namespace

// ---------------------------------------------------------------- standard

const TIorPreset IorPresets[IorPresetCount] = {
    {"None", 0},
    {"Air", 1.0002926f},
    {"Alcohol", 1.329f},
    {"Amber", 1.546f},
    {"Diamond", 2.417f},
    {"Emerald", 1.576f},
    {"Glass", 1.51714f},
    {"Plastic", 1.46f},
    {"Plexiglas", 1.5f},
    {"Quartz", 1.544f},
    {"Topaz", 1.62f},
    {"Water", 1.33335f},
    {"Hot Water", 1.31819f},
};

TStandardControls StandardControlsOf(const TMaterial& m)
{
    TStandardControls c;
    // Slider units: glossiness, transparency and reflection as per cents (0.25 shows as 25),
    // shininess and bump times 10, and refraction as the index itself.
    c.diffuse = m.Glossiness * 100;
    c.shininess = m.Shininess * 10;
    c.transparency = m.Transparency * 100;
    c.reflection = m.Reflection * 100;
    c.refraction = m.Refraction;
    c.bump = m.BumpLevel * 10;
    // The colour shows as a swatch, so nearby colours share one control value.
    c.colour = SwatchOfColor(m.Color);
    c.width = m.TextureWidthMult;
    c.height = m.TextureHeightMult;
    c.rotation = m.TextureRotation;
    c.posX = m.TexturePosX;
    c.posY = m.TexturePosY;
    c.noDirectLight = m.IsBgnd;
    return c;
}

// Width and height compare at three decimals, position and rotation at two.
bool StandardMappingDiffers(const TStandardControls& c, const TMaterial& m)
{
    return Differs(c.width, m.TextureWidthMult, 3) || Differs(c.height, m.TextureHeightMult, 3) ||
           Differs(c.posX, m.TexturePosX, 2) || Differs(c.posY, m.TexturePosY, 2) ||
           Differs(c.rotation, m.TextureRotation, 2);
}

bool StandardControlsDiffer(const TStandardControls& c, const TMaterial& m)
{
    // The material side is scaled to slider units before comparing, at the decimals each slider
    // shows.
    return c.colour != SwatchOfColor(m.Color) || c.noDirectLight != m.IsBgnd ||
           Differs(m.Glossiness * 100, c.diffuse, 3) || Differs(m.Shininess * 10, c.shininess, 2) ||
           Differs(m.Transparency * 100, c.transparency, 2) || Differs(m.Reflection * 100, c.reflection, 2) ||
           Differs(m.Refraction, c.refraction, 4) || Differs(m.BumpLevel * 10, c.bump, 2) ||
           StandardMappingDiffers(c, m);
}

void WriteStandardControls(const TStandardControls& c, TMaterial& m, bool colourChanged)
{
    // Writing these controls makes the material standard: grass settings are freed and emission is
    // off.
    FreeGrassSettings(m);
    m.Emitting = false;
    // a slider left where the material put it writes back the material's own
    // value, not the slider's rounded copy of it
    auto put = [](float& field, float slider, float scale, int decimals) {
        // Example: Shininess 0.1234 shows as 1.234; a slider holding 1.23 matches at two decimals,
        // so the field keeps 0.1234. A slider moved to 1.5 writes 0.15.
        if (Differs(field * scale, slider, decimals)) field = slider / scale;
    };
    put(m.Glossiness, c.diffuse, 100, 3);
    put(m.Shininess, c.shininess, 10, 2);
    put(m.Reflection, c.reflection, 100, 2);
    put(m.Transparency, c.transparency, 100, 2);
    put(m.Refraction, c.refraction, 1, 4);
    put(m.BumpLevel, c.bump, 10, 2);
    // Written only when the user changed it, since a round trip through the swatch would replace
    // the exact colour.
    if (colourChanged) {
        m.Color = ColorOfSwatch(c.colour);
        m.UpdateLuminance();
    }
    // The mapping fields are written as they stand, with no decimal check.
    m.TextureWidthMult = c.width;
    m.TextureHeightMult = c.height;
    m.TextureRotation = c.rotation;
    m.TexturePosX = c.posX;
    m.TexturePosY = c.posY;
    m.IsBgnd = c.noDirectLight;
}

void ApplyIorPreset(int tag, TStandardControls& c)
{
    // Out-of-range tags change nothing.
    if (tag < 0 || tag >= IorPresetCount) return;
    c.refraction = IorPresets[tag].ior;
    // A real material preset turns a fully opaque material fully transparent, and None turns a
    // fully transparent one opaque; any other transparency is kept. Example: Glass (tag 6) with
    // transparency 0 gives refraction 1.51714 and transparency 100.
    if (tag > 0 && !Differs(c.transparency, 0, 2))
        c.transparency = 100;
    else if (tag == 0 && !Differs(c.transparency, 100, 2))
        c.transparency = 0;
}

// ---------------------------------------------------------------- emitter

int32_t EmitterFaceButton(int32_t face)
{
    // Faces 0 to 2 keep their own button; any other value shows as button 0.
    return face >= 0 && face <= 2 ? face : 0;
}

int32_t EmitterBeamButton(int32_t beamKind)
{
    // Beam kinds 0 to 2 keep their button; any other kind shows as button 3.
    return beamKind >= 0 && beamKind <= 2 ? beamKind : 3;
}

TEmitterControls EmitterControlsOf(const TMaterial& m)
{
    TEmitterControls c;
    c.on = m.EmitterEnabled;
    c.face = EmitterFaceButton(m.EmittingFace);
    c.beamKind = EmitterBeamButton(m.EmitterBeamKind);
    c.colour = SwatchOfColor(m.Color);
    c.power = m.EmitterPower;
    c.angle = m.ProjAngle;
    c.transparency = m.Transparency * 100;
    c.lowPower = m.LowPower;
    c.portal = m.IsPortal;
    return c;
}

bool EmitterControlsDiffer(const TEmitterControls& c, const TMaterial& m)
{
    // Face and beam compare through the same button mapping, so a stored kind of 7, shown as
    // button 3, does not count as a change.
    return c.colour != SwatchOfColor(m.Color) || c.on != m.EmitterEnabled ||
           Differs(c.power, m.EmitterPower, 2) || Differs(c.angle, m.ProjAngle, 2) ||
           c.lowPower != m.LowPower || c.beamKind != EmitterBeamButton(m.EmitterBeamKind) ||
           c.face != EmitterFaceButton(m.EmittingFace) || Differs(c.transparency, m.Transparency * 100, 4) ||
           c.portal != m.IsPortal;
}

void WriteEmitterControls(const TEmitterControls& c, TMaterial& m, bool colourChanged)
{
    m.IsPortal = c.portal;
    if (colourChanged) {
        m.Color = ColorOfSwatch(c.colour);
        m.UpdateLuminance();
    }
    m.EmitterEnabled = c.on;
    m.LowPower = c.lowPower;
    // Power and angle keep the material's value unless moved at two decimals; transparency does
    // the same at four decimals.
    if (Differs(c.power, m.EmitterPower, 2)) m.EmitterPower = c.power;
    // Brightness is reset to 1 on every write.
    m.EmitterBrightness = 1;
    // the angle with all its derived values, as the reader and the conversions set them
    SetBeamAngle(m, Differs(c.angle, m.ProjAngle, 2) ? c.angle : m.ProjAngle);
    // The button value is stored, so an out-of-range beam kind becomes 3 once written.
    m.EmitterBeamKind = c.beamKind;
    m.EmittingFace = c.face;
    if (Differs(c.transparency, m.Transparency * 100, 4)) m.Transparency = c.transparency / 100;
    m.Changed = true;
}

// ---------------------------------------------------------------- grass

TGrassControls GrassControlsOf(const TGrassSettings& g)
{
    TGrassControls c;
    c.lengthRandom = g.BladeLengthRnd;
    c.lengthMin = g.BladeLengthMin;
    c.lengthMax = g.BladeLengthMax;
    c.widthMin = g.BaseWidthMin;
    c.widthMax = g.BaseWidthMax;
    c.tiltMin = g.TiltMin;
    c.tiltMax = g.TiltMax;
    c.xMin = g.GravityMinX;
    c.xMax = g.GravityMaxX;
    c.yMin = g.GravityMinY;
    c.yMax = g.GravityMaxY;
    c.zMin = g.GravityMinZ;
    c.zMax = g.GravityMaxZ;
    c.tipCutOff = g.TipCutOff;
    c.density = g.BladesPerSqFt;
    // Sections is an integer shown on a float slider; it comes back through RoundWhole.
    c.sections = float(g.Sections);
    c.gravity = g.GravityPull;
    return c;
}

// The tip cut-off shows whole per cents: it differs when the whole numbers
// differ (a comparison at 0 decimals would let a change of 1 pass unseen).
bool GrassControlsDiffer(const TGrassControls& c, const TMaterial& m)
{
    // Missing settings, or settings still waiting to be generated, count as differing, so the
    // apply goes ahead.
    if (!m.GrassSettings || m.GrassSettings->Regenerate) return true;
    const TGrassSettings& g = *m.GrassSettings;
    // lengthRandom and gravity compare exactly; the float values compare at two decimals.
    return c.lengthRandom != g.BladeLengthRnd || Differs(c.lengthMin, g.BladeLengthMin, 2) ||
           Differs(c.lengthMax, g.BladeLengthMax, 2) || Differs(c.widthMin, g.BaseWidthMin, 2) ||
           Differs(c.widthMax, g.BaseWidthMax, 2) || Differs(c.tiltMin, g.TiltMin, 2) ||
           Differs(c.tiltMax, g.TiltMax, 2) || Differs(c.xMin, g.GravityMinX, 2) ||
           Differs(c.xMax, g.GravityMaxX, 2) || Differs(c.yMin, g.GravityMinY, 2) ||
           Differs(c.yMax, g.GravityMaxY, 2) || Differs(c.zMin, g.GravityMinZ, 2) ||
           Differs(c.zMax, g.GravityMaxZ, 2) || RoundWhole(c.tipCutOff) != RoundWhole(g.TipCutOff) ||
           Differs(c.density, g.BladesPerSqFt, 2) || c.gravity != g.GravityPull ||
           int32_t(RoundWhole(c.sections)) != g.Sections;
}

void WriteGrassControls(const TGrassControls& c, TMaterial& m)
{
    // every field is written below: the start values' unit does not show
    CreateGrassSettings(m, muInch);
    TGrassSettings& g = *m.GrassSettings;
    g.BladeLengthRnd = c.lengthRandom;
    g.BladeLengthMin = c.lengthMin;
    g.BladeLengthMax = c.lengthMax;
    g.BaseWidthMin = c.widthMin;
    g.BaseWidthMax = c.widthMax;
    g.TiltMin = c.tiltMin;
    g.TiltMax = c.tiltMax;
    g.GravityMinX = c.xMin;
    g.GravityMaxX = c.xMax;
    g.GravityMinY = c.yMin;
    g.GravityMaxY = c.yMax;
    g.GravityMinZ = c.zMin;
    g.GravityMaxZ = c.zMax;
    g.TipCutOff = c.tipCutOff;
    g.BladesPerSqFt = c.density;
    // Example: a sections slider at 3.6 stores 4.
    g.Sections = int32_t(RoundWhole(c.sections));
    g.GravityPull = c.gravity;
    // Marks the blades to be grown again from the new values.
    g.Regenerate = true;
    m.Changed = true;
}

namespace {

int64_t AddCounts(int64_t a, int64_t b)
{
    // A saturating sum for non-negative counts: a total that would pass the largest int64_t stays
    // at that maximum instead of wrapping.
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

} // namespace

TBladeCount GrassBladeCount(const TDocument& doc, const TMaterial& m, float density, float sections,
                            const TMaterial* alsoGrass)
{
    TBladeCount n;
    // the blades the grass generator will grow on the material's faces
    n.blades = GrassBladesOf(doc.Scene, doc.ModelUnit.load(), doc.GrassRandomSeed, m, density, alsoGrass);
    // Polygons per blade are 2 × sections − 1, with at least one section. For example, 3 sections
    // give 5, so 1000 blades give 5000 polygons; 0 sections count as 1.
    const int64_t per = 2 * std::max<int64_t>(1, int64_t(RoundWhole(sections))) - 1;
    // The product saturates at the largest int64_t rather than overflowing.
    n.polygons = n.blades > std::numeric_limits<int64_t>::max() / per ? std::numeric_limits<int64_t>::max()
                                                                      : n.blades * per;
    return n;
}

TBladeCount TotalGrassBladeCount(const TDocument& doc, const TMaterial& edited, const TGrassControls& c)
{
    TBladeCount total;
    for (const auto& p : doc.Scene.Materials) {
        const TMaterial& m = *p;
        // Other grass materials count with their stored density and sections, and the edited
        // material is passed along as alsoGrass.
        if (&m == &edited || !m.IsGrass || !m.GrassSettings) continue;
        // (the edited material grows grass once applied: its sides count)
        const TBladeCount n = GrassBladeCount(doc, m, m.GrassSettings->BladesPerSqFt,
                                              float(m.GrassSettings->Sections), &edited);
        total.blades = AddCounts(total.blades, n.blades);
        total.polygons = AddCounts(total.polygons, n.polygons);
    }
    // The edited material counts with the frame's density and sections, which are not applied yet.
    const TBladeCount own = GrassBladeCount(doc, edited, c.density, c.sections);
    total.blades = AddCounts(total.blades, own.blades);
    total.polygons = AddCounts(total.polygons, own.polygons);
    return total;
}

std::string BladeCountCaption(const TBladeCount& count)
{
    // Both counts show with no decimals, blades before polygons.
    return "Blades/Poly = " + FormatNumberN(double(count.blades), 0) + "/" +
           FormatNumberN(double(count.polygons), 0);
}

std::string GrassPolygonQuestion(const TBladeCount& total)
{
    // Below one million polygons there is nothing to ask, and the empty string is returned.
    if (total.polygons < 1000000) return {};
    // The byte estimate is the polygon count times GrassBytesPerPolygon.
    return FormatNumberN(double(total.blades), 0) + " blades (" + FormatNumberN(double(total.polygons), 0) +
           " poly) will be generated. \nAbout " + FormatByteSize(total.polygons * GrassBytesPerPolygon) +
           " needed. Continue?";
}

} // namespace cx
