#include "control/ProgramSession.h"

#include <string>

#include "control/WindowPorts.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Ports.h"
#include "scene/ProcessState.h"

namespace cx {

namespace {

// What the readers and the grass generator reach of the session: they free
// its ray-kernel scene before they change the scene it points into.
class TSessionRaySceneOwner : public IRaySceneOwner
{
  public:
    explicit TSessionRaySceneOwner(TRenderSession& session) : session_(session) {}
    void FreeRayScene() override { session_.Rays.Free(); }
    void EmptyRenderBuffers() override
    {
        TFilm& film = session_.Film;
        film.RowBuffer.clear();
        film.SampleCounts.clear();
        film.AccumBuffer.clear();
    }

  private:
    TRenderSession& session_;
};

// The session's hold on the process: its control is the program's, its
// ray-kernel scene the readers free, and the kernel's errors reach the user
// through the main window.
void Connect(TRenderSession& session)
{
    static TSessionRaySceneOwner owner(session);
    InstallProgramControl(&session.Control);
    InstallRaySceneOwner(&owner);
    session.Rays.SetErrorReport(
        [](const std::string& text) { MainWindow().ShowMessageDialog(text, mtError, mbOK); });
}

void ResetProgramSession()
{
    TRenderSession& session = ProgramSession();
    session.Reset();
    session.FreeThreads();
    Connect(session);
}
const TStateReset resetProgramSessionAtProcessReset{TStateRank::Control, &ResetProgramSession};

} // namespace

TRenderSession& ProgramSession()
{
    static TRenderSession session;
    static const bool connected = (Connect(session), true);
    (void)connected;
    return session;
}

namespace {

// Made as the program starts: whatever polls the program's control (a
// reader, the worker) polls the session's from the first, never one it
// replaces later.
const bool programSessionMade = (ProgramSession(), true);

} // namespace

TFilm& ProgramFilm()
{
    return ProgramSession().Film;
}

void CreateThreadContexts()
{
    CreateThreadContextsSeeded(MaxThreads, GetTickCount32());
}

void CreateThreadContextsSeeded(int32_t count, uint32_t baseSeed)
{
    ProgramSession().CreateThreads(count, baseSeed);
}

void FreeThreadContexts()
{
    ProgramSession().FreeThreads();
}

void BuildProgramRayScene(TScene& scene)
{
    TRenderSession& session = ProgramSession();
    // the readers free the ray-kernel scene before they change what it
    // points into: its owner is the one they reach
    Connect(session);
    if (!session.BuildRayScene(scene))
        WorkerReports().ShowMessage(RayKernelStartMessage(session.Rays.StartError()));
}

} // namespace cx
