// What stops a render pass, and with it the program's other work.
//
// A render session (render/RenderSession.h) owns one: its draw threads and
// integrators read it through their contexts (render/ThreadContext.h), and
// the pass start clears it. The program's session also stops the program's
// other work with it: the worker, the model readers and the grass generator
// poll its stop and abort flags, and the memory monitor raises them. The
// readers, the grass generator and the monitor are given the control they
// poll by call; the picture reader below them polls ProgramControl().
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

// The program's control: its render session's, which installs it when the
// session is made; until then (tools and tests without the program's
// session) one of this library's own. The engine (built with
// CX_ENGINE_PASS) reads the control of its pass only.
#ifndef CX_ENGINE_PASS
TPassControl& ProgramControl();
// nullptr gives the library's own again.
void InstallProgramControl(TPassControl* control);
#endif

} // namespace cx
