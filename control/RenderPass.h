// Progressive rendering: preparing, starting, ending, continuing, restarting
// and stopping the passes, the draw threads that run them, and the
// once-a-second display of elapsed time and progress. Main thread only,
// except the draw threads' own bodies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/Threads.h"

namespace cx {

struct TPassInputs;
struct TDocument;

// One draw thread of a pass: it runs the draw thread body of its document's
// render session with the pass's value.
struct TDrawScene
{
    explicit TDrawScene(TDocument& doc) : Doc(doc) {}
    TDocument& Doc;
    int32_t ThreadIndex = 0;
    bool DevelopOnly = false;
    // The value the pass took at its start: all the engine reads of the
    // settings, the camera and the sun while the pass runs.
    std::shared_ptr<const TPassInputs> Inputs;
    std::unique_ptr<TNativeThread> Thread;
};

// Whether a pass may start. The default gate opens when a ray-kernel scene
// and triangles exist; tests put in their own.
class IPassGate
{
  public:
    virtual ~IPassGate() = default;
    virtual bool PassMayStart(TDocument& doc) = 0;
};
void InstallPassGate(IPassGate* gate); // nullptr: the default one
IPassGate& PassGate();

void ResetRenderBuffers(TDocument& doc);
void EnsureRowBuffer(TDocument& doc);
void PrepareRenderPass(TDocument& doc);

// The save that runs between two passes when autosave is due: render data
// installs its autosave; with none installed nothing is saved.
void InstallBetweenPassesSave(void (*save)(TDocument& doc));
// Full pass start (clears and shuffles when asked to).
void StartRenderPass(TDocument& doc);
// The pass start used by everything else: continues the buffers, restarts
// them when a restart is due, or runs a develop-only pass.
void StartPass(TDocument& doc);
// Redraw request of the view: counts a restart and starts a pass when the
// software view is shown and no draw thread runs.
void RedrawPreview(TDocument& doc);
// Event of the 1 ms idle timer: the next pass of a continuing render.
void PassTimerTick(TDocument& doc);
// Event of the one-second timer.
void StatusTimerTick(TDocument& doc);

// How long the render in the buffers has rendered, as the status's elapsed
// time says it (milliseconds; 0 with no pass).
uint32_t RenderElapsedMs(const TDocument& doc);
// The render in the buffers rendered that long already (render data read
// back): the clock goes on from there when it goes on, and the status says
// so at once.
void ContinueRenderClock(uint32_t elapsedMs);

void acQuickRenderExecute(TDocument& doc); // "Render": start or resume progressive rendering
void acStopExecute(TDocument& doc);        // "Stop": the pass completes, the worker stops after its step
void acForceStopExecute(TDocument& doc);   // "Force Stop": the pass is abandoned at once
void acPauseExecute(TDocument& doc);       // "Pause"
// "Render" while the user's Pause holds the render: it goes on where the
// pause held it, as Pause pressed again does. False when no such pause holds.
bool ResumeUserPause(TDocument& doc);

void SceneDepthRange(TDocument& doc);
void ResetPostProcessDefaults(TDocument& doc);

// The thread menu's change of the number of draw threads: a pass that draws
// ends first (its threads read the contexts), then every thread gets a
// context of its own. Main thread.
void ChangeDrawThreadCount(TDocument& doc, int32_t count);

// Stops the passes for good and waits, running their end handlers, until no
// draw thread is left (closing the program; tests).
void StopRenderingAndWait(TDocument& doc);
// Draw threads started and not yet ended and joined.
int LiveDrawThreads();

// Runs `fn` on the main thread between two passes: at once when no draw
// thread runs, else when the running pass has ended (after it was counted)
// and before another one starts. Work that reads or adds to the whole
// buffer (a network update) thus sees every pixel with the same passes.
// Main thread.
void RunBetweenPasses(std::function<void()> fn);

// Seeds the generator of the pixel shuffle (tests).
void SeedPixelShuffle(uint32_t seed);

} // namespace cx
