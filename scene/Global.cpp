#include "scene/Global.h"

#include "codecs/VecImage.h"

namespace cx {

std::unique_ptr<TXKTSingleImage> WatermarkSource;
std::unique_ptr<TXKTSingleImage> WatermarkImage;

namespace {

// The settings as they start: the list's values.
const TRenderSettingsValue& StartValues()
{
    static const TRenderSettingsValue start;
    return start;
}

} // namespace

const TRenderSettingsValue& RenderSettingsStart()
{
    return StartValues();
}

void RenderSettingsInit()
{
    WatermarkImage = std::make_unique<TXKTSingleImage>();
    WatermarkSource = std::make_unique<TXKTSingleImage>();
    // (the region overlay bitmap belongs to the window that draws it)
    const TRenderSettingsValue& start = StartValues();
    ProgramDocument.Settings.NoGround = start.NoGround;
    ProgramDocument.Settings.FogEnabled = start.FogEnabled;
    ProgramDocument.Settings.AmbientIntMult = start.AmbientIntMult;
    ProgramDocument.Settings.SunIntensity = start.SunIntensity;
    ProgramDocument.Settings.SkyIntensity = start.SkyIntensity;
    ProgramDocument.Settings.EnvMapIntensity = start.EnvMapIntensity;
    ProgramDocument.Settings.CullUndergroundBackFaces = start.CullUndergroundBackFaces;
    ProgramDocument.Settings.AmbientMode = start.AmbientMode;
    ProgramDocument.Settings.UsePhysicalSky = start.UsePhysicalSky;
    ProgramDocument.Settings.SkyTurbidity = start.SkyTurbidity;
    ProgramDocument.Settings.GroundColor = start.GroundColor;
}

void ApplyProgramStartValues()
{
    const TRenderSettingsValue& v = StartValues();
    ProgramDocument.Settings.MaxShineDepth = v.MaxShineDepth;
    ProgramDocument.Settings.MaxReflectDepth = v.MaxReflectDepth;
    ProgramDocument.Settings.MaxRefractDepth = v.MaxRefractDepth;
    ProgramDocument.Settings.VideoQuality = v.VideoQuality;
}

void ResetPostProcessSettings()
{
    const TRenderSettingsValue& start = StartValues();
    ProgramDocument.Settings.Gamma = start.Gamma;
    ProgramDocument.Settings.Intensity = start.Intensity;
    ProgramDocument.Settings.IntensityMult = start.IntensityMult;
    ProgramDocument.Settings.Exposure = start.Exposure;
    ProgramDocument.Settings.Brightness = start.Brightness;
    ProgramDocument.Settings.Contrast = start.Contrast;
    ProgramDocument.Settings.Saturation = start.Saturation;
    ProgramDocument.Settings.FogEnabled = start.FogEnabled;
}

void RenderSettingsFinal()
{
    WatermarkImage.reset();
    WatermarkSource.reset();
    ProgramDocument.Settings.WatermarkFileName.clear();
    ProgramDocument.Settings.WatermarkFileName.shrink_to_fit();
    for (std::string* s :
         {&ProgramDocument.Settings.GlobalMaterialsFolder, &ProgramDocument.Settings.FavoriteMaterialsFolder,
          &ProgramDocument.Settings.MaterialTexturesFolder,
          &ProgramDocument.Settings.MaterialNormalMapsFolder, &ProgramDocument.Settings.FavoriteHdriFolder}) {
        s->clear();
        s->shrink_to_fit();
    }
}

void ResetRenderSettings()
{
#define CX_RESET(type, name, value) ProgramDocument.Settings.name = value;
    CX_RENDER_SETTINGS(CX_RESET, CX_RESET)
#undef CX_RESET
    ModelUnit = muInch;
    RenderSettingsInit();
}

} // namespace cx
