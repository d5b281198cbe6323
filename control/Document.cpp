// The one place that makes documents, the one a program shows included.
#include "control/Document.h"

#include <string>

#include "control/GLModel.h"
#include "control/HeadlessWindow.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Ports.h"
#include "scene/ProcessState.h"

namespace cx {

// What the process's ports point at for one document. Each leaves its port
// when the document goes, so no port is left pointing into a document that
// is gone, and a port another document installed stays as it is.
struct TDocumentPorts
{
    // What the readers and the grass generator reach of the document's
    // session: they free its ray-kernel scene before they change the scene
    // it points into.
    class TSessionRaySceneOwner : public IRaySceneOwner
    {
      public:
        explicit TSessionRaySceneOwner(TDocument& doc) : doc_(doc) {}
        void FreeRayScene() override { doc_.Session().Rays.Free(); }
        void EmptyRenderBuffers() override
        {
            TFilm& film = doc_.Session().Film;
            film.RowBuffer.clear();
            film.SampleCounts.clear();
            film.AccumBuffer.clear();
        }

      private:
        TDocument& doc_;
    };

    explicit TDocumentPorts(TDocument& doc) : rayScene(doc), window(doc), reports(doc) {}
    ~TDocumentPorts()
    {
        RemoveRaySceneOwner(&rayScene);
        RemoveMainWindow(&window);
        RemoveWorkerReports(&reports);
    }
    TDocumentPorts(const TDocumentPorts&) = delete;
    TDocumentPorts& operator=(const TDocumentPorts&) = delete;

    TSessionRaySceneOwner rayScene;
    TCoreMainWindow window;
    TMainThreadWorkerReports reports;
};

namespace {

void DeleteSession(TRenderSession* session)
{
    delete session;
}

void DeleteGLModel(TGLModel* model)
{
    delete model;
}

void DeletePorts(TDocumentPorts* ports)
{
    delete ports;
}

TDocumentPorts& PortsOf(TDocument& doc)
{
    if (!doc.PortsOwner) doc.PortsOwner = {new TDocumentPorts(doc), &DeletePorts};
    return *doc.PortsOwner;
}

// The parts of a document made above the scene's library: its render
// session and its preview copy.
void GiveSession(TDocument& doc)
{
    if (!doc.SessionOwner) doc.SessionOwner = {new TRenderSession, &DeleteSession};
    if (!doc.GLModelOwner) doc.GLModelOwner = {new TGLModel, &DeleteGLModel};
}

// The shown document's hold on the process: its session's ray-kernel scene
// is the one the readers free, and the kernel's errors reach the user
// through the main window.
void Connect(TDocument& doc)
{
    InstallRaySceneOwner(&PortsOf(doc).rayScene);
    doc.Session().Rays.SetErrorReport(
        [](const std::string& text) { MainWindow().ShowMessageDialog(text, mtError, mbOK); });
}

// The document's parts at a process reset: its scene, its session (the shown
// one connected again) and its preview copy.
void ResetDocumentParts(TDocument& doc)
{
    doc.Scene.Reset();
    if (!doc.SessionOwner) return;
    TRenderSession& session = doc.Session();
    session.Reset();
    session.FreeThreads();
    if (doc.Shown) Connect(doc);
    if (doc.GLModelOwner) doc.GLModel().Reset();
}
const TStateReset resetDocumentPartsAtProcessReset{TStateRank::Control, &ResetDocumentParts};

} // namespace

std::unique_ptr<TDocument> MakeDocument()
{
    auto doc = std::make_unique<TDocument>();
    GiveSession(*doc);
    return doc;
}

std::unique_ptr<TDocument> MakeShownDocument()
{
    auto doc = std::make_unique<TDocument>(TShownKey{});
    GiveSession(*doc);
    Connect(*doc);
    return doc;
}

TCoreMainWindow& CoreMainWindowOf(TDocument& doc)
{
    return PortsOf(doc).window;
}

TMainThreadWorkerReports& MainThreadWorkerReports(TDocument& doc)
{
    return PortsOf(doc).reports;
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
    // points into: the shown document's owner is the one they reach
    if (doc.Shown) Connect(doc);
    if (!session.BuildRayScene(scene))
        WorkerReports().ShowMessage(RayKernelStartMessage(session.Rays.StartError()));
}

} // namespace cx
