// Pausing and resuming the draw threads around every change to data they
// read without a lock (settings, materials, textures, scene, camera, size).
// The main window's timers, message pump and views are reached through its
// port (scene/Ports.h), whose adapter marshals them to the window's thread.
#pragma once

#include <cstdint>

namespace cx {

// Opens a pause: counts it and, when something renders or is about to
// continue, stops the timers, asks the running pass to stop (at once when
// `interrupt`) and waits until no draw thread runs. Main-thread callers pass
// `processMessages` = true (the draw threads' end handlers run there);
// background callers pass false.
void PauseRender(bool interrupt, bool processMessages);
// Closes a pause. Only the resume that closes the last open pause lifts it:
// inner resumes only count down, so an outer holder's change is never seen
// half-done by a pass started in between.
void ResumeRender();

// The pass start's side of the protocol: announces `threads` draw threads and
// then checks for an open pause, backing out when one is open (false). The
// pausing side counts its pause first and then looks for draw threads, so one
// of the two always sees the other. On true the stop and pause flags are
// cleared and the caller starts the threads.
bool TryBeginRenderPass(int32_t threads);

// A pause held for a scope; `Release` hands the open pause over (to a thread
// that resumes it itself).
class PauseGuard {
public:
    PauseGuard(bool interrupt, bool processMessages);
    ~PauseGuard();
    PauseGuard(PauseGuard&& other) noexcept;
    PauseGuard(const PauseGuard&) = delete;
    PauseGuard& operator=(const PauseGuard&) = delete;
    PauseGuard& operator=(PauseGuard&&) = delete;
    void Release() { held_ = false; }

private:
    bool held_ = true;
};

}  // namespace cx
