/*
 * Zoom Extents goes through JumpCamera, which checks the command's door and puts the camera from
 * before and after the fit into the history. The fit runs under a pause. When nothing draws and
 * redraws are not held, the film is emptied here. Then the camera frame, the preview and the
 * actions' states follow.
 */
#include "control/ViewActions.h"

#include <algorithm>
#include <vector>

#include "control/ActionStates.h"
#include "control/CameraView.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/RenderPass.h"
#include "control/ViewControl.h"
#include "control/Worker.h"
#include "control/ZoomExtents.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"

namespace cx {

void acZoomExtExecute(TDocument& doc, bool refine)
{
    // A locked camera is refused before the door is asked, so no history entry is made.
    if (MainState.CameraLocked) return;
    const bool moved = JumpCamera(doc, TCommand::ZoomExtents, [&doc, refine] {
        TFilm& film = doc.Session().Film;
        // the draw threads read the camera: it moves between passes only
        PauseGuard pause(doc, true, true);
        ZoomExtents(doc, doc.Scene, refine);
        doc.State.KeepRenderBuffer = false;
        if (!doc.State.HoldPreviewRedraw && RunState.DrawThreadsRunning.load() == 0) {
            // the buffer is clear already: the redraw's restart is not needed twice
            std::fill(film.SampleCounts.begin(), film.SampleCounts.end(), 0);
            std::fill(film.AccumBuffer.begin(), film.AccumBuffer.end(), TVec4{});
            doc.State.PassCount = 0;
            doc.State.PassThreadsDone = 0;
            doc.State.RestartPending.fetch_sub(1);
        }
    });
    // False when the door refused: the camera and the history are left as they were.
    if (!moved) return;
    ShowCameraInFrame(doc);
    RedrawPreview(doc);
    UpdateActionStates(doc);
}

} // namespace cx
