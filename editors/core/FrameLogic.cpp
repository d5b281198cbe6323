#include "editors/core/FrameLogic.h"

#include "control/RenderPass.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"

namespace cx {

void MarkSettingsChanged()
{
    SettingsChanged = true;
    if (RenderActive) RestartPending = 1;
}

void MarkSettingsChanged(int32_t glBits)
{
    SettingsChanged = true;
    if (RenderActive) {
        GLUpdateMask.fetch_or(glBits);
        RestartPending = 1;
    }
}

void MarkRestartOnly()
{
    if (RenderActive) RestartPending = 1;
}

void RefreshDisplay()
{
    SettingsChanged = true;
    if (!RenderActive) return;
    ProgramControl().RedevelopRequests.fetch_add(1);
    if (DrawThreadsRunning.load() < 1) StartPass();
}

} // namespace cx
