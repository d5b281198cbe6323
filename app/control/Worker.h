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

#include "scene/Ports.h"
#include "scene/RunState.h"

namespace cx {

class TNativeThread;

class TWorkThread {
public:
    TWorkThread();
    ~TWorkThread();

    // Fields of the running step (worker thread; read by main-thread steps
    // while the worker waits for them).
    int32_t ProgressPosition = 0;
    int32_t ProgressMax = 0;
    std::string Text;       // the model path the load step chose; a message
    bool Answer = false;    // the load step chose a file; the last answer
    std::string ErrorText;  // message of the exception that ended a step
    int32_t ViewSize = 0;   // render-size choice for ApplyViewSize

    // Empties the queue: the worker ends after the current step.
    void ClearQueue();
    void AppendTasks(const std::vector<TWorker>& codes);
    std::vector<TWorker> Queue() const;

    // Starts a worker on the codes (the queue lock is held by the caller).
    static void Start(const std::vector<TWorker>& codes);

private:
    friend void PostTask(const std::vector<TWorker>& codes);
    friend void WorkerTerminate(TWorkThread* worker);
    friend void StopWorkerAndWait();
    void Execute();
    void RunStep(TWorker code);

    std::unique_ptr<TNativeThread> thread_;
};

// The running worker, or none. Main thread: the object stays alive until
// its end handler ran.
extern std::atomic<TWorkThread*> WorkThread;

// Appends the codes to the running worker's queue, or starts a worker.
// Any thread. A code posted while a worker is finishing runs on the next
// worker: no posted code is lost.
void PostTask(const std::vector<TWorker>& codes);
inline void PostTask(std::initializer_list<TWorker> codes)
{
    PostTask(std::vector<TWorker>(codes));
}

// End handler of the worker (main thread).
void WorkerTerminate(TWorkThread* worker);

// Closing the program: stops the worker, releases it from any wait on the
// main thread and joins it. Main thread only.
void StopWorkerAndWait();

// The worker's reports, performed on the main thread while the caller
// waits (run at once when called there). Installed by the program and by
// tests instead of the headless reports.
class TMainThreadWorkerReports : public IWorkerReports {
protected:
    void DoShowMessage(const std::string& text) override;
    bool DoAskYesNo(const std::string& text) override;
    void DoSetProgress(int32_t position, int32_t maximum) override;
    void DoSetStatus(const std::string& text) override;
    void DoUpdateModelStats() override;
    void DoSyncModelStats() override;
    void DoApplyViewSize(int32_t viewSize) override;
};
TMainThreadWorkerReports& MainThreadWorkerReports();

// Runs `fn` on the main thread and waits; an exception it throws is thrown
// again here. Throws TShutdown when the program is closing.
void Synchronize(const std::function<void()>& fn);
struct TShutdown {};

// The worker's scene steps (loading, building, growing grass) change the
// scene store and the ray-kernel scene while the main thread runs. The main
// thread reads them only through this: `read` runs, under a shared lock,
// when no scene step is under way (or the worker waits for the main thread),
// and the call returns whether it ran.
bool WithStableScene(const std::function<void()>& read);

// Main-thread steps of the worker, also used by the window.
void SetReady();
void SetWaiting();
void DiscardModel();
// After a load that failed or was stopped: the window of no model (the
// program's title, no picture, the view fitted to the window, no file names).
void ShowNoModel();

// Exchanges y and z of the model (OBJ files exported with z up).
void SwapModelYZ();

// Worker steps that other subsystems provide when they are built in; each
// is left out while unset.
struct TWorkerHooks {
    TWorkerHooks();
    std::function<bool(bool silent)> RunGrassGenerator;  // returns whether it changed the scene
    std::function<void()> LoadModelSettings;             // model settings file of SettingsFileName
    std::function<bool()> LoadModelRenderData;           // render data beside the model; false: drop the queue
    std::function<void()> RebuildSceneMenu;
    std::function<void()> ShowIllumination;              // open the illumination frame
    std::function<bool()> AskObjModelUnit;               // false: cancelled
    std::function<void(bool refine)> ZoomExtents;
    // Results of the version check, run on the main thread.
    std::function<void()> ShowNewVersion;
    std::function<void()> ShowLatestVersion;
    std::function<void()> ShowVersionError;
    // Network rendering: its start step (false: "Unable to start network!")
    // and the master's request for the slaves' samples.
    std::function<bool()> StartNetwork;
    std::function<void()> RequestSlaveUpdates;
    // A network job's settings file (the model path with ".ini"), all of it.
    std::function<void(const std::string& fileName)> LoadNetSettings;
    // Called on the worker before each step (tests).
    std::function<void(TWorker code)> BeforeStep;
};
TWorkerHooks& WorkerHooks();

}  // namespace cx
