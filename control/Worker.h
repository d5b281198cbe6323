// The worker: one background thread that runs a first-in first-out queue of
// task codes (model loads, ray-kernel scene builds, render-size steps, ...),
// doing the heavy work itself and handing every window step to the main
// thread, where it waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "control/SceneSteps.h"
#include "control/WindowPorts.h"
#include "runstate/RunState.h"
#include "scene/Document.h"

namespace cx {

class TNativeThread;

class TWorkThread
{
  public:
    // The worker of a document: its steps load into it and render it.
    explicit TWorkThread(TDocument& doc);
    ~TWorkThread();

    // Fields of the running step (worker thread; read by main-thread steps
    // while the worker waits for them).
    int32_t ProgressPosition = 0;
    int32_t ProgressMax = 0;
    std::string Text;      // the model path the load step chose; a message
    bool Answer = false;   // the load step chose a file; the last answer
    std::string ErrorText; // message of the exception that ended a step
    int32_t ViewSize = 0;  // render-size choice for ApplyViewSize

    // Empties the queue: the worker ends after the current step.
    void ClearQueue();
    void AppendTasks(const std::vector<TWorker>& codes);
    std::vector<TWorker> Queue() const;

    // Starts a worker on the codes (the queue lock is held by the caller).
    static void Start(TDocument& doc, const std::vector<TWorker>& codes);

  private:
    friend void PostTask(TDocument& doc, const std::vector<TWorker>& codes);
    friend void WorkerTerminate(TWorkThread* worker);
    friend void StopWorkerAndWait(TDocument& doc);
    void Execute();
    void RunStep(TWorker code);

    TDocument& doc_;
    std::unique_ptr<TNativeThread> thread_;
    friend void Synchronize(const std::function<void()>& fn);
};

// The running worker, or none. Main thread: the object stays alive until
// its end handler ran.
extern std::atomic<TWorkThread*> WorkThread;

// Appends the codes to the running worker's queue, or starts a worker.
// Any thread. A code posted while a worker is finishing runs on the next
// worker: no posted code is lost.
void PostTask(TDocument& doc, const std::vector<TWorker>& codes);
inline void PostTask(TDocument& doc, std::initializer_list<TWorker> codes)
{
    PostTask(doc, std::vector<TWorker>(codes));
}

// End handler of the worker (main thread).
void WorkerTerminate(TWorkThread* worker);

// Closing the program: stops the worker, releases it from any wait on the
// main thread and joins it. Main thread only.
void StopWorkerAndWait(TDocument& doc);

// The worker's reports, performed on the main thread while the caller
// waits (run at once when called there). Installed by the program and by
// tests instead of the headless reports.
class TMainThreadWorkerReports : public IWorkerReports
{
  public:
    explicit TMainThreadWorkerReports(TDocument& doc) : doc_(doc) {}

  protected:
    void DoShowMessage(const std::string& text) override;
    bool DoAskYesNo(const std::string& text) override;
    void DoSetProgress(int32_t position, int32_t maximum) override;
    void DoSetStatus(const std::string& text) override;
    void DoUpdateModelStats() override;
    void DoSyncModelStats() override;
    void DoApplyViewSize(int32_t viewSize) override;

  private:
    TDocument& doc_;
};
// The document's own reports, made on first use (control/Document.cpp): they
// leave the port they are installed in when the document goes.
TMainThreadWorkerReports& MainThreadWorkerReports(TDocument& doc);

// Runs `fn` on the main thread and waits; an exception it throws is thrown
// again here. Throws TShutdown when the program is closing.
void Synchronize(const std::function<void()>& fn);
// The windows that wait for an answer (message boxes, dialogs) open now, as
// the window counts them (main thread).
void SetAnswerWindowsOpen(int32_t open);
// The worker's step waits for the answer to a window it opened (a load's
// question, "Swap YZ?"): the worker changes nothing until it comes (main
// thread).
bool WorkerAwaitsAnswer();
struct TShutdown
{
};

// Main-thread steps of the worker, also used by the window.
void SetReady(TDocument& doc);
void SetWaiting();
void DiscardModel(TDocument& doc);
// After a load that failed or was stopped: the window of no model (the
// program's title, no picture, the view fitted to the window, no file names).
void ShowNoModel(TDocument& doc);

// Exchanges y and z of the model (OBJ files exported with z up).
void SwapModelYZ(TDocument& doc);

// Worker steps of the control library itself; TWorkerSteps runs the
// program's own, and tests put in theirs.
class IWorkerSteps
{
  public:
    virtual ~IWorkerSteps() = default;
    virtual bool RunGrassGenerator(TDocument& doc, bool silent) = 0; // returns whether it changed the scene
    virtual bool
    LoadModelRenderData(TDocument& doc) = 0; // render data beside the model; false: drop the queue
    virtual void RebuildSceneMenu(TDocument& doc) = 0;
    virtual void ShowIllumination() = 0;              // open the illumination frame
    virtual bool AskObjModelUnit(TDocument& doc) = 0; // false: cancelled
    virtual void ZoomExtents(TDocument& doc, bool refine) = 0;
    // Called on the worker before each step (tests).
    virtual void BeforeStep(TWorker code) = 0;
};

class TWorkerSteps : public IWorkerSteps
{
  public:
    bool RunGrassGenerator(TDocument& doc, bool silent) override;
    bool LoadModelRenderData(TDocument& doc) override;
    // the views' menus and the camera path that runs through them
    void RebuildSceneMenu(TDocument& doc) override;
    void ShowIllumination() override {} // no illumination frame to open
    bool AskObjModelUnit(TDocument& doc) override;
    void ZoomExtents(TDocument& doc, bool refine) override;
    void BeforeStep(TWorker) override {}
};
void InstallWorkerSteps(IWorkerSteps* port); // nullptr: the program's own
IWorkerSteps& WorkerSteps();

// The results of the version check, run on the main thread. The online
// library installs its own; the headless results show nothing.
class IVersionResults
{
  public:
    virtual ~IVersionResults() = default;
    virtual void ShowNewVersion() = 0;
    virtual void ShowLatestVersion() = 0;
    virtual void ShowVersionError() = 0;
};
void InstallVersionResults(IVersionResults* port); // nullptr: the headless one
IVersionResults& VersionResults();

// Network rendering as the worker runs it. The online library installs its
// own; the headless one starts no network.
class INetworkSteps
{
  public:
    virtual ~INetworkSteps() = default;
    // The start step: empty when the network runs, else why it does not
    // (the step fails with "Unable to start network!" and that reason).
    virtual std::string StartNetwork(TDocument& doc) = 0;
    // The master's request for the slaves' samples.
    virtual void RequestSlaveUpdates() = 0;
    // A network job's render size, from its settings file (the model path
    // with ".ini"), before the job's model and settings load: false when the
    // slave cannot render it (a slave renders the master's size or nothing).
    virtual bool TakeJobSize(TDocument& doc, const std::string& fileName) = 0;
    // Why a network job's model or settings could not be read: what the
    // slave tells its master.
    virtual void JobFailed(TDocument& doc, const std::string& why)
    {
        (void)doc;
        (void)why;
    }
};
void InstallNetworkSteps(INetworkSteps* port); // nullptr: the headless one
// The message of a network that does not start: "Unable to start network!"
// and its reason.
std::string NetworkStartFailure(const std::string& why);
INetworkSteps& NetworkSteps();

// Why a load that gave no face failed: a model file or OBJ file that holds
// none, or a file that is no model file at all (its path on the last line).
std::string NoFacesText(const std::string& path);
// Why the file cannot be opened as a model, told before anything of the open
// model goes: it is missing, unreadable, empty, or its beginning is no
// model's. Empty when it may be loaded (the reader may still find it holds
// no faces).
std::string ModelFileRefusal(const std::string& path);
// Why a path to open is no file: "Unable to find file..." and the path when
// nothing is there, and what is there when it is a folder or another kind
// of thing than a file. Empty for a file.
std::string NoFileText(const std::string& path);
// The same for a file the window opens: render data is judged by the model
// it was made from.
std::string OpenRefusal(const std::string& name);

} // namespace cx
