// The one place that makes documents, the program's included.
#include "control/Document.h"

#include <string>

#include "control/GLModel.h"
#include "control/WindowPorts.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Ports.h"
#include "scene/ProcessState.h"

namespace cx {

namespace {

void DeleteSession(TRenderSession* session)
{
    delete session;
}

void DeleteGLModel(TGLModel* model)
{
    delete model;
}

// The parts of a document made above the scene's library: its render
// session and its preview copy.
void GiveSession(TDocument& doc)
{
    if (!doc.SessionOwner) doc.SessionOwner = {new TRenderSession, &DeleteSession};
    if (!doc.GLModelOwner) doc.GLModelOwner = {new TGLModel, &DeleteGLModel};
}

// What the readers and the grass generator reach of the program's session:
// they free its ray-kernel scene before they change the scene it points
// into.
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

// The program's session's hold on the process: its ray-kernel scene is the
// one the readers free, and the kernel's errors reach the user through the
// main window.
void Connect(TRenderSession& session)
{
    static TSessionRaySceneOwner owner(session);
    InstallRaySceneOwner(&owner);
    session.Rays.SetErrorReport(
        [](const std::string& text) { MainWindow().ShowMessageDialog(text, mtError, mbOK); });
}

void ResetProgramDocument()
{
    TDocument& doc = OpenProgramDocument();
    doc.Scene.Reset();
    TRenderSession& session = doc.Session();
    session.Reset();
    session.FreeThreads();
    Connect(session);
    doc.GLModel().Reset();
}
const TStateReset resetProgramDocumentAtProcessReset{TStateRank::Control, &ResetProgramDocument};

// Opened as the program starts: the program's document has its session, and
// the readers its ray-kernel scene's owner, from the first.
const bool programDocumentOpened = (OpenProgramDocument(), true);

} // namespace

std::unique_ptr<TDocument> MakeDocument()
{
    auto doc = std::make_unique<TDocument>();
    GiveSession(*doc);
    return doc;
}

TDocument& OpenProgramDocument()
{
    static const bool opened = [] {
        GiveSession(ProgramDocument);
        ProgramDocument.Shown = true;
        HeadlessMainWindow().ShowDocument(&ProgramDocument);
        Connect(ProgramDocument.Session());
        return true;
    }();
    (void)opened;
    return ProgramDocument;
}

void CreateThreadContexts(TDocument& doc)
{
    CreateThreadContextsSeeded(doc, RunState.MaxThreads, GetTickCount32());
}

void CreateThreadContextsSeeded(TDocument& doc, int32_t count, uint32_t baseSeed)
{
    doc.Session().CreateThreads(count, baseSeed);
}

void FreeThreadContexts(TDocument& doc)
{
    doc.Session().FreeThreads();
}

void BuildSessionRayScene(TDocument& doc, TScene& scene)
{
    TRenderSession& session = doc.Session();
    // the readers free the ray-kernel scene before they change what it
    // points into: the program's owner is the one they reach
    if (doc.Shown) Connect(session);
    if (!session.BuildRayScene(scene))
        WorkerReports().ShowMessage(RayKernelStartMessage(session.Rays.StartError()));
}

} // namespace cx
