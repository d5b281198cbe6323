// Pausing and resuming the draw threads around every change to data they
// read without a lock (settings, materials, textures, scene, camera, size).
// The main window's timers, message pump and views are reached through its
// port (scene/Ports.h), whose adapter marshals them to the window's thread.
#pragma once

#include <cstdint>

namespace cx {

struct TDocument;
struct TPassControl;

// Opens a pause of the document's render: counts it and, when something
// renders or is about to continue, stops the timers, asks the document's
// running pass to stop (at once when `interrupt`) and waits until no draw
// thread runs. Main-thread callers pass `processMessages` = true (the draw
// threads' end handlers run there); background callers pass false.
void PauseRender(TDocument& doc, bool interrupt, bool processMessages);
// Closes a pause of the document's render. Only the resume that closes the
// last open pause lifts it: inner resumes only count down, so an outer
// holder's change is never seen half-done by a pass started in between.
void ResumeRender(TDocument& doc);

// The pass start's side of the protocol: announces `threads` draw threads and
// then checks for an open pause, backing out when one is open (false). The
// pausing side counts its pause first and then looks for draw threads, so one
// of the two always sees the other. On true the caller starts the threads.
// The flags are left as they are: the pass start (its render session's) has
// lowered them already, and a pause or an abort raised since is the pass's.
bool TryBeginRenderPass(int32_t threads);

class PauseGuard;

// An open pause handed from the thread that took it to another one (a
// background job that goes on changing what the draw threads read). Whoever
// holds it resumes the render exactly once: by Resume, or when it is
// destroyed, so a job that never starts, throws or is dropped cannot leave
// the render paused.
class TPauseHandOver
{
  public:
    TPauseHandOver() = default; // holds nothing
    ~TPauseHandOver();
    TPauseHandOver(TPauseHandOver&& other) noexcept;
    TPauseHandOver& operator=(TPauseHandOver&& other) noexcept;
    TPauseHandOver(const TPauseHandOver&) = delete;
    TPauseHandOver& operator=(const TPauseHandOver&) = delete;

    // Ends the pause now; nothing when it was ended or never held.
    void Resume();
    bool Held() const { return doc_ != nullptr; }

  private:
    friend class PauseGuard;
    explicit TPauseHandOver(TDocument* doc) : doc_(doc) {}
    // The document whose render is paused; null when nothing is held.
    TDocument* doc_ = nullptr;
};

// The one way code takes a pause of a document's render: PauseRender on
// construction, ResumeRender of the same document exactly once, at the end
// of the scope, on an early Resume, or by whoever received the pause through
// HandOver. Every exit of the holder, exceptions included, keeps the pause
// count balanced.
class PauseGuard
{
  public:
    PauseGuard(TDocument& doc, bool interrupt, bool processMessages);
    ~PauseGuard();
    PauseGuard(PauseGuard&& other) noexcept;
    PauseGuard(const PauseGuard&) = delete;
    PauseGuard& operator=(const PauseGuard&) = delete;
    PauseGuard& operator=(PauseGuard&&) = delete;

    // Ends the pause before the scope does.
    void Resume();
    // Gives the open pause to another holder (typically a thread that resumes
    // when its work is done); this guard then holds nothing.
    [[nodiscard]] TPauseHandOver HandOver();
    bool Held() const { return doc_ != nullptr; }

  private:
    // The document whose render is paused; null once the pause is ended or
    // handed over.
    TDocument* doc_;
};

} // namespace cx
