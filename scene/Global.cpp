/*
 * Puts a document's render settings back to the start values the settings list gives. One shared
 * default-built value holds those values, and each reset copies its own group of fields from it.
 * ResetRenderSettings instead walks the whole list by macro, sets the model unit back to inches,
 * then reruns RenderSettingsInit. Init and Final bracket a document's life: Init makes the two
 * empty background images, and Final frees them and empties the file-name and folder strings.
 */
#include "scene/Global.h"

#include "codecs/VecImage.h"
#include "scene/Document.h"

namespace cx {

namespace {

// The settings as they start: the list's values.
const TRenderSettingsValue& StartValues()
{
    // Built once, on first use, from the list's start values; every reset below reads this one
    // object.
    static const TRenderSettingsValue start;
    return start;
}

} // namespace

const TRenderSettingsValue& RenderSettingsStart()
{
    return StartValues();
}

void RenderSettingsInit(TDocument& doc)
{
    doc.WatermarkImage = std::make_unique<TXKTSingleImage>();
    doc.WatermarkSource = std::make_unique<TXKTSingleImage>();
    TRenderSettings& settings = doc.Settings;
    // (the region overlay bitmap belongs to the window that draws it)
    const TRenderSettingsValue& start = StartValues();
    settings.NoGround = start.NoGround;
    settings.FogEnabled = start.FogEnabled;
    settings.AmbientIntMult = start.AmbientIntMult;
    settings.SunIntensity = start.SunIntensity;
    settings.SkyIntensity = start.SkyIntensity;
    settings.EnvMapIntensity = start.EnvMapIntensity;
    settings.CullUndergroundBackFaces = start.CullUndergroundBackFaces;
    settings.AmbientMode = start.AmbientMode;
    settings.UsePhysicalSky = start.UsePhysicalSky;
    settings.SkyTurbidity = start.SkyTurbidity;
    settings.GroundColor = start.GroundColor;
}

void ApplyProgramStartValues(TRenderSettings& settings)
{
    const TRenderSettingsValue& v = StartValues();
    settings.MaxShineDepth = v.MaxShineDepth;
    settings.MaxReflectDepth = v.MaxReflectDepth;
    settings.MaxRefractDepth = v.MaxRefractDepth;
    settings.VideoQuality = v.VideoQuality;
}

void ResetPostProcessSettings(TRenderSettings& settings)
{
    const TRenderSettingsValue& start = StartValues();
    // Gamma through Saturation are atomics, so each line here is an atomic store of its start
    // value.
    settings.Gamma = start.Gamma;
    settings.Intensity = start.Intensity;
    settings.IntensityMult = start.IntensityMult;
    settings.Exposure = start.Exposure;
    settings.Brightness = start.Brightness;
    settings.Contrast = start.Contrast;
    settings.Saturation = start.Saturation;
    settings.FogEnabled = start.FogEnabled;
}

void RenderSettingsFinal(TDocument& doc)
{
    doc.WatermarkImage.reset();
    doc.WatermarkSource.reset();
    TRenderSettings& settings = doc.Settings;
    settings.WatermarkFileName.clear();
    settings.WatermarkFileName.shrink_to_fit();
    // Calling shrink_to_fit after clear asks each string to release its buffer rather than keep it
    // allocated while empty.
    for (std::string* s : {&settings.GlobalMaterialsFolder, &settings.FavoriteMaterialsFolder,
                           &settings.MaterialTexturesFolder, &settings.MaterialNormalMapsFolder,
                           &settings.FavoriteHdriFolder}) {
        s->clear();
        s->shrink_to_fit();
    }
}

void ResetRenderSettings(TDocument& doc)
{
#define CX_RESET(type, name, value) doc.Settings.name = value;
    CX_RENDER_SETTINGS(CX_RESET, CX_RESET)
#undef CX_RESET
    doc.ModelUnit = muInch;
    // This runs after the macro reset, because the macro assigns only the settings and not the
    // background images; RenderSettingsInit makes those images fresh.
    RenderSettingsInit(doc);
}

} // namespace cx
