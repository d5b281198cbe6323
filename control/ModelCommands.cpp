/*
 * Carries out the main window's commands that act on the whole model or render. It converts grass
 * settings between units and derives a title from a settings path. It changes the document's unit
 * inside WithStableScene, and starts the quick view or the illumination preview. Both render
 * commands do nothing while draw threads run; they either start a pass through PassGate or post
 * tasks to the worker.
 */
#include "control/ModelCommands.h"

#include "control/Document.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Material.h"

namespace cx {

void ConvertGrassUnits(TMaterialList& list, TModelUnit from, TModelUnit to)
{
    // Null entries and materials without grass settings are skipped.
    for (int32_t i = 0; i < list.Count(); ++i) {
        TMaterial* m = list[i];
        if (!m || !m->GrassSettings) continue;
        TGrassSettings& g = *m->GrassSettings;
        g.BladeLengthMin = ConvertLength(g.BladeLengthMin, from, to);
        g.BladeLengthMax = ConvertLength(g.BladeLengthMax, from, to);
        g.BaseWidthMin = ConvertLength(g.BaseWidthMin, from, to);
        g.BaseWidthMax = ConvertLength(g.BaseWidthMax, from, to);
        g.BladesPerSqFt = ConvertPerArea(g.BladesPerSqFt, from, to);
    }
}

std::string SettingsTitle(const std::string& settingsFileName)
{
    std::string title = settingsFileName;
    const size_t slash = title.find_last_of("/\\");
    if (slash != std::string::npos) title = title.substr(slash + 1);
    // The dot is sought only after the folder is cut off, so "/a.b/hall" stays "hall" rather than
    // losing its folder's dot part.
    const size_t dot = title.find_last_of('.');
    if (dot != std::string::npos) title = title.substr(0, dot);
    return title;
}

bool ChangeModelUnit(TDocument& doc, TModelUnit unit)
{
    bool changed = false;
    // The unit and its grass values change together inside the stable scene, so a worker scene
    // step never sees one without the other; an unchanged unit leaves the grass alone and returns
    // false.
    WithStableScene([&] {
        const TModelUnit old = doc.ModelUnit.load();
        if (old == unit) return;
        doc.ModelUnit = unit;
        ConvertGrassUnits(doc.Scene.Materials, old, unit);
        changed = true;
    });
    return changed;
}

void acQuickViewExecute(TDocument& doc)
{
    // the buffers belong to the pass that is drawing
    if (RunState.DrawThreadsRunning.load() != 0) return;
    if (doc.State.KeepRenderBuffer) {
        const TModalResult answer =
            MainWindow().ShowMessageDialog("Resume render?", mtConfirmation, mbYes | mbNo | mbCancel);
        // a pass may have started while the question was open
        if (RunState.DrawThreadsRunning.load() != 0 || (answer != mrYes && answer != mrNo)) return;
        // Yes resumes on the kept buffer without a reset; the gate may still refuse the pass.
        if (answer == mrYes) {
            if (PassGate().PassMayStart(doc)) StartRenderPass(doc);
            return;
        }
        // No means a fresh render: the reset keeps a buffer marked as kept
        doc.State.KeepRenderBuffer = false;
    }
    ResetRenderBuffers(doc);
    // Illumination mode draws straight from the reset buffers; otherwise the worker first sets the
    // scene up, then renders.
    if (MainState.IlluminateMode) {
        if (PassGate().PassMayStart(doc)) StartRenderPass(doc);
    } else {
        PostTask(doc, {wkSetupScene, wkRender});
    }
}

void acIlluminateExecute(TDocument& doc, bool& ranBefore)
{
    if (RunState.DrawThreadsRunning.load() != 0) return;
    // The first run leaves the mode off and posts setup plus illumination; later runs switch it on
    // and only refresh the action states.
    MainState.IlluminateMode = ranBefore;
    EnsureRowBuffer(doc);
    if (!ranBefore) {
        ranBefore = true;
        PostTask(doc, {wkSetupScene, wkIlluminate});
    } else {
        UpdateActionStates(doc);
    }
}

} // namespace cx
