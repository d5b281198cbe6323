/*
 * Starts the render units in a fixed order and stops them in reverse. The sky model and the reader
 * installation have no stop step, and the ray scene is freed before Embree is finalised.
 */
#include "render/RenderUnits.h"

#include "render/Camera.h"
#include "render/Engine.h"
#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "render/SkyModel.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ObjMtl.h"
#include "scene/Registry.h"

namespace cx {

void InitRenderUnits()
{
    // XKTVectors: nothing to set up.
    SkyModelInit();
    RegistryUtilsInit();
    CameraInit();
    RendererInit();
    ObjLoaderInit();
    InstallObjMtlReader();
    EmbreeInit();
    MaterialInit();
    RenderSettingsInit(); // last, so its start values win
}

void FinalRenderUnits()
{
    RenderSettingsFinal();
    MaterialFinal();
    FreeRayScene();
    EmbreeFinal();
    ObjLoaderFinal();
    RendererFinal();
    CameraFinal();
    RegistryUtilsFinal();
}

} // namespace cx
