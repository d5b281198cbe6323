#include "scene/Global.h"

#include "scene/VecImage.h"

namespace cx {

// Constant-initialised: the settings hold their start values before any
// unit initialises, whatever the order of the program's static objects.
// clang before 15 cannot evaluate libstdc++'s std::string as a constant (it
// writes a union member that is not yet active): there the settings are made
// before every other static object of the program instead.
#if defined(__clang__) && __clang_major__ < 15
[[gnu::init_priority(101)]] TRenderSettings RenderSettings;
#else
constinit TRenderSettings RenderSettings;
#endif

std::unique_ptr<TXKTSingleImage> WatermarkSource;
std::unique_ptr<TXKTSingleImage> WatermarkImage;

void RenderSettingsInit()
{
    WatermarkImage = std::make_unique<TXKTSingleImage>();
    WatermarkSource = std::make_unique<TXKTSingleImage>();
    NoGround = false;
    FogEnabled = false;
    AmbientIntMult = 1.0f;
    SunIntensity = 1.0f;
    SkyIntensity = 1.0f;
    EnvMapIntensity = 1.0f;
    CullUndergroundBackFaces = false;
    AmbientMode = 2;
    // The region overlay bitmap belongs to the window that draws it.
    UsePhysicalSky = true;
    SkyTurbidity = 2.2f;
    GroundColor = TVec3{153.0f / 255.0f, 189.0f / 255.0f, 144.0f / 255.0f, GroundColor.w};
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
#define CX_RESET(type, name, value) RenderSettings.name = value;
    CX_RENDER_SETTINGS(CX_RESET, CX_RESET)
#undef CX_RESET
    ModelUnit = muInch;
    RenderSettingsInit();
}

} // namespace cx
