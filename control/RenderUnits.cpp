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

TDocument& InitRenderUnits()
{
    // the program's document and its render session (opened already as the
    // program started: this hands it on)
    TDocument& doc = OpenProgramDocument();
    // XKTVectors: nothing to set up.
    SkyModelInit(doc);
    RegistryUtilsInit();
    CameraInit(doc);
    ObjLoaderInit();
    InstallObjMtlReader();
    MaterialInit(doc);
    RenderSettingsInit(doc); // last, so its start values win
    return doc;
}

void FinalRenderUnits(TDocument& doc)
{
    RenderSettingsFinal(doc);
    MaterialFinal(doc);
    TRenderSession& session = doc.Session();
    session.Rays.Free();
    ObjLoaderFinal();
    session.FreeThreads();
    session.Film.Release();
    CameraFinal(doc);
    RegistryUtilsFinal();
}

} // namespace cx
