// What stops a render pass, and with it the other work on its document.
//
// A render session (render/RenderSession.h) owns one: its draw threads and
// integrators read it through their contexts (render/ThreadContext.h), and
// the pass start clears it. A document's session also stops the other work
// on its model with it: the worker, the model and picture readers and the
// grass generator poll its stop and abort flags, the memory monitor raises
// them, and a pause raises its pause. Each is given the control it polls or
// raises by call.
#pragma once

#include <atomic>
#include <cstdint>

namespace cx {

struct TPassControl
{
    std::atomic<bool> StopRequested{false};    // let the current pass (and the worker's step) end
    std::atomic<bool> AbortRequested{false};   // abandon the pass (and the grass generator) at once
    std::atomic<bool> PauseRequested{false};   // a pause stops the pass
    std::atomic<bool> InterruptPass{false};    // the interrupt argument of the last pause
    std::atomic<int32_t> RedevelopRequests{0}; // develop-only passes wanted (post-processing changes)

    // The integrators' loops end when the pass is abandoned or interrupted.
    bool Abandoned() const
    {
        return AbortRequested.load(std::memory_order_relaxed) ||
               InterruptPass.load(std::memory_order_relaxed);
    }
    // The pixel loop leaves the pass on those and on a pause.
    bool PassStopping() const { return Abandoned() || PauseRequested.load(std::memory_order_relaxed); }

    // Stop, abort, pause and interrupt lowered (a pass starts); the
    // develop-only requests stay.
    void ClearStops()
    {
        StopRequested = false;
        AbortRequested = false;
        PauseRequested = false;
        InterruptPass = false;
    }
    // Everything back to its start value.
    void Reset()
    {
        ClearStops();
        RedevelopRequests = 0;
    }
};

// The control of a context no pass runs on: nothing ever stops it.
inline constexpr TPassControl NeverStops{};

} // namespace cx
