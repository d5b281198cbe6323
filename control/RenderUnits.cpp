/*
 * Starts the scene and engine units on a document in a fixed order, sky model first and render
 * settings last, and ends them in roughly the reverse order.
 */
#include "control/RenderUnits.h"

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/SunSky.h"
#include "formats/ObjMtl.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "store/Registry.h"

namespace cx {

void InitRenderUnits(TDocument& doc)
{
    // XKTVectors: nothing to set up.
    SkyModelInit(doc);
    RegistryUtilsInit();
    CameraInit(doc);
    ObjLoaderInit();
    InstallObjMtlReader();
    MaterialInit(doc);
    RenderSettingsInit(doc); // last, so its start values win
}

void FinalRenderUnits(TDocument& doc)
{
    RenderSettingsFinal(doc);
    MaterialFinal(doc);
    // The session's rays, threads and film are released between the loader's and the camera's
    // finalisers.
    TRenderSession& session = doc.Session();
    session.Rays.Free();
    ObjLoaderFinal();
    session.FreeThreads();
    session.Film.Release();
    CameraFinal(doc);
    RegistryUtilsFinal();
}

} // namespace cx
