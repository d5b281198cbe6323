#include "control/RenderUnits.h"

#include "control/CameraView.h"
#include "control/ProgramSession.h"
#include "control/SunSky.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ObjMtl.h"
#include "store/Registry.h"

namespace cx {

void InitRenderUnits()
{
    // XKTVectors: nothing to set up.
    SkyModelInit(ProgramDocument);
    RegistryUtilsInit();
    CameraInit(ProgramDocument.Camera);
    // the program's render session: its control is the program's from now on
    ProgramSession();
    ObjLoaderInit();
    InstallObjMtlReader();
    MaterialInit();
    RenderSettingsInit(ProgramDocument.Settings); // last, so its start values win
}

void FinalRenderUnits()
{
    RenderSettingsFinal(ProgramDocument.Settings);
    MaterialFinal();
    TRenderSession& session = ProgramSession();
    session.Rays.Free();
    ObjLoaderFinal();
    session.FreeThreads();
    session.Film.Release();
    CameraFinal();
    RegistryUtilsFinal();
}

} // namespace cx
