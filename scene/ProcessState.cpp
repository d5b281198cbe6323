/*
 * Keeps the process's list of registered resets and saves and restores the shared state structs.
 * Units above the scene register their resets through static TStateReset objects, and the list is
 * kept sorted by rank. ResetProcessState frees the ray-kernel scene first, then returns this
 * library's state to its start values, and runs the registered resets last, in rank order. Save
 * and restore copy every field named by the state lists, so a field added to a list is covered
 * without any change here.
 */
#include "scene/ProcessState.h"

#include <algorithm>
#include <vector>

#include "runstate/PassControl.h"
#include "scene/Document.h"
#include "scene/Grass.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/Ports.h"
#include "scene/Textures.h"
#include "store/Registry.h"
#include "store/RunInputs.h"
#include "text/Decimal.h"

namespace cx {

namespace {

// Only one of the two function pointers is set, depending on which constructor made the entry.
// ResetProcessState calls whichever one is set.
struct TRegisteredReset
{
    TStateRank rank;
    void (*reset)();
    void (*resetDocument)(TDocument& doc);
};

// A function-local list: the registrars are static objects of other units,
// whose construction order is unknown.
std::vector<TRegisteredReset>& RegisteredResets()
{
    static std::vector<TRegisteredReset> resets;
    return resets;
}

void Register(const TRegisteredReset& reset)
{
    auto& resets = RegisteredResets();
    // stable by rank: within one library, the units' own order
    const auto at = std::upper_bound(resets.begin(), resets.end(), reset.rank,
                                     [](TStateRank r, const TRegisteredReset& e) { return r < e.rank; });
    resets.insert(at, reset);
}

} // namespace

TStateReset::TStateReset(TStateRank rank, void (*reset)())
{
    Register(TRegisteredReset{rank, reset, nullptr});
}

TStateReset::TStateReset(TStateRank rank, void (*resetDocument)(TDocument& doc))
{
    Register(TRegisteredReset{rank, nullptr, resetDocument});
}

void ResetProcessState(TDocument& doc, TPassControl& control)
{
    // the ray-kernel scene points into a scene: free it first
    RaySceneOwner().FreeRayScene();
    ResetRunState();
    doc.State.Reset();
    control.Reset();
    ResetRenderSettings(doc);
    CameraInit(doc);
    doc.Sun = TSunState{};
    doc.ModelUnit = muInch;
    ResetMaterials(doc);
    ResetTextures();
    doc.GrassRandomSeed = DefaultGrassRandomSeed;
    ResetHelpers();
    ResetPorts();
    // the settings store as the window reads it
    SetRegistryReadsOnly(false);
    SetRegistryTextConversion(true);
    ResetSettingsStoreProblems();
    // the number format's separators, and (a new run) nothing read yet
    SetSystemSeparators(".", ",");
    ForgetRunInputs();
    // The registered resets come after this library's own resets, so the engine, control and
    // online resets find the scene-level state already at its start values.
    for (const TRegisteredReset& r : RegisteredResets())
        if (r.reset)
            r.reset();
        else
            r.resetDocument(doc);
}

TProcessStateSnapshot SaveProcessState(const TDocument& doc)
{
    TProcessStateSnapshot s;
// Each entry of the render-settings list expands to one assignment by name. The list takes two
// kinds of entry, and both are copied the same way.
#define CX_SAVE(type, name, value) s.name = doc.Settings.name;
    CX_RENDER_SETTINGS(CX_SAVE, CX_SAVE)
#undef CX_SAVE
    s.Camera = doc.Camera;
    s.Sun = doc.Sun;
// In the snapshot, run-state fields carry a Run_ prefix and document-state fields a Doc_ prefix,
// matching the member names the header builds from the same lists.
#define CX_SAVE(type, name, value) s.Run_##name = RunState.name;
    CX_RUN_STATE(CX_SAVE)
#undef CX_SAVE
#define CX_SAVE(type, name, value) s.Doc_##name = doc.State.name;
    CX_DOCUMENT_STATE(CX_SAVE)
#undef CX_SAVE
    s.Unit = doc.ModelUnit;
    return s;
}

void RestoreProcessState(TDocument& doc, const TProcessStateSnapshot& s)
{
#define CX_RESTORE(type, name, value) doc.Settings.name = s.name;
    CX_RENDER_SETTINGS(CX_RESTORE, CX_RESTORE)
#undef CX_RESTORE
    doc.Camera = s.Camera;
    doc.Sun = s.Sun;
#define CX_RESTORE(type, name, value) RunState.name = s.Run_##name;
    CX_RUN_STATE(CX_RESTORE)
#undef CX_RESTORE
#define CX_RESTORE(type, name, value) doc.State.name = s.Doc_##name;
    CX_DOCUMENT_STATE(CX_RESTORE)
#undef CX_RESTORE
    doc.ModelUnit = s.Unit;
}

} // namespace cx
