/*
 * Sets the document's change flags after a settings frame writes a value. The global RunState
 * decides whether a running render must restart, take preview bits or redevelop its samples.
 */
#include "editors/core/FrameLogic.h"

#include "control/RenderPass.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"

namespace cx {

void MarkSettingsChanged(TDocument& doc)
{
    doc.State.SettingsChanged = true;
    if (RunState.RenderActive) doc.State.RestartPending = 1;
}

void MarkSettingsChanged(TDocument& doc, int32_t glBits)
{
    doc.State.SettingsChanged = true;
    if (RunState.RenderActive) {
        // The bits are ORed in atomically, so bits already pending from earlier changes are kept.
        doc.State.GLUpdateMask.fetch_or(glBits);
        doc.State.RestartPending = 1;
    }
}

void MarkRestartOnly(TDocument& doc)
{
    if (RunState.RenderActive) doc.State.RestartPending = 1;
}

void RefreshDisplay(TDocument& doc)
{
    doc.State.SettingsChanged = true;
    if (!RunState.RenderActive) return;
    doc.Session().Control.RedevelopRequests.fetch_add(1);
    // With no draw thread running, the request would wait, so a pass is started at once.
    if (RunState.DrawThreadsRunning.load() < 1) StartPass(doc);
}

} // namespace cx
