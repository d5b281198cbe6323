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
    NoGround = start.NoGround;
    FogEnabled = start.FogEnabled;
    AmbientIntMult = start.AmbientIntMult;
    SunIntensity = start.SunIntensity;
    SkyIntensity = start.SkyIntensity;
    EnvMapIntensity = start.EnvMapIntensity;
    CullUndergroundBackFaces = start.CullUndergroundBackFaces;
    AmbientMode = start.AmbientMode;
    UsePhysicalSky = start.UsePhysicalSky;
    SkyTurbidity = start.SkyTurbidity;
    GroundColor = start.GroundColor;
}

void ApplyProgramStartValues()
{
    const TRenderSettingsValue& v = StartValues();
    MaxShineDepth = v.MaxShineDepth;
    MaxReflectDepth = v.MaxReflectDepth;
    MaxRefractDepth = v.MaxRefractDepth;
    VideoQuality = v.VideoQuality;
}

void ResetPostProcessSettings()
{
    const TRenderSettingsValue& start = StartValues();
    Gamma = start.Gamma;
    Intensity = start.Intensity;
    IntensityMult = start.IntensityMult;
    Exposure = start.Exposure;
    Brightness = start.Brightness;
    Contrast = start.Contrast;
    Saturation = start.Saturation;
    FogEnabled = start.FogEnabled;
}

void RenderSettingsFinal()
{
    WatermarkImage.reset();
    WatermarkSource.reset();
    WatermarkFileName.clear();
    WatermarkFileName.shrink_to_fit();
    for (std::string* s : {&GlobalMaterialsFolder, &FavoriteMaterialsFolder, &MaterialTexturesFolder,
                           &MaterialNormalMapsFolder, &FavoriteHdriFolder}) {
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
