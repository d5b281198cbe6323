#pragma once
// Regrowing the grass after a material edit. The worker grows it on its own
// thread while the render stays paused; the window's thread never waits for
// it: it looks, between its events, whether the worker has ended, and then
// finishes the update and lifts the pause. A worker that fails ends all the
// same, so the render always resumes; closing the editor meanwhile changes
// nothing, as the update holds nothing of it.

#include <functional>

#include "control/Pause.h"

namespace cx {

struct TDocument;

// The end of an update: mode 0 after the standard frame removed a
// material's grass (a restart and the pause lifted); mode 2 after the grass
// frame or a conversion (also the preview's geometry and textures, the
// progress bar at 0, "Ready" and the action states).
enum TGrassUpdateMode : int { guStandard = 0, guGrassFrame = 2 };

// Posts the grass task to the worker and keeps `pause` open until the worker
// has ended; then, on the main thread: `after` (inside the pause; it may
// touch the scene, e.g. build the light list again), RestartPending := 1,
// the mode's steps, the pause lifted, the cursor back. Main thread.
void StartGrassUpdate(TDocument& doc, TGrassUpdateMode mode, TPauseHandOver pause,
                      std::function<void()> after = {});

// The end of a conversion in a material frame, inside its pause: the grass
// grown again when `regrow` (the pause goes with the update), then the light
// list built again when `lights`.
void FinishConversion(TDocument& doc, PauseGuard& pause, bool regrow, bool lights);

// Updates posted and not yet finished.
int GrassUpdatesRunning();

} // namespace cx
