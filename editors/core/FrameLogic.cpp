#include "editors/core/FrameLogic.h"

#include "control/RenderPass.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"

namespace cx {

void MarkSettingsChanged()
{
    RunState.SettingsChanged = true;
    if (RunState.RenderActive) RunState.RestartPending = 1;
}

void MarkSettingsChanged(int32_t glBits)
{
    RunState.SettingsChanged = true;
    if (RunState.RenderActive) {
        RunState.GLUpdateMask.fetch_or(glBits);
        RunState.RestartPending = 1;
    }
}

void MarkRestartOnly()
{
    if (RunState.RenderActive) RunState.RestartPending = 1;
}

void RefreshDisplay(TDocument& doc)
{
    RunState.SettingsChanged = true;
    if (!RunState.RenderActive) return;
    doc.Session().Control.RedevelopRequests.fetch_add(1);
    if (RunState.DrawThreadsRunning.load() < 1) StartPass(doc);
}

} // namespace cx
