#include "app/control/ViewActions.h"

#include <algorithm>
#include <vector>

#include "app/control/EngineLink.h"
#include "app/control/MainWindowCore.h"
#include "app/control/RenderPass.h"
#include "app/control/ViewControl.h"
#include "app/control/Worker.h"
#include "render/Pause.h"
#include "render/Renderer.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/RunState.h"

namespace cx {

void acZoomExtExecute(bool refine)
{
    if (!NavigationEnabled || CameraLocked) return;
    JumpCamera([refine] {
        // the draw threads read the camera: it moves between passes only
        PauseGuard pause(true, true);
        link::ZoomExtents(refine);
        KeepRenderBuffer = false;
        if (!HoldPreviewRedraw && DrawThreadsRunning.load() == 0) {
            // the buffer is clear already: the redraw's restart is not needed twice
            std::fill(SampleCounts.begin(), SampleCounts.end(), 0);
            std::fill(AccumBuffer.begin(), AccumBuffer.end(), TVec4{});
            PassCount = 0;
            PassThreadsDone = 0;
            RestartPending.fetch_sub(1);
        }
    });
    ShowCameraInFrame();
    RedrawPreview();
    UpdateActionStates();
}

} // namespace cx
