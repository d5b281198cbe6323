// The worker's task codes and the state its scene steps share with the
// render passes: which step runs, whether one is under way, and the lock
// under which the main thread reads the scene while none changes it. Below
// the worker and the passes, so that neither reaches the other for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace cx {

// The worker's task codes, in their fixed order (CurrentTask holds one).
enum TWorker : int32_t {
    wkNone = 0,
    wkReady = 1,
    wkLoadObj = 2,
    wkLoadNetObj = 3,
    wkLoadNetSettings = 4,
    wkBuildKDTree = 5,
    wkBuildGrass = 6,
    wkBuildGrassSilent = 7,
    wkSetupScene = 8,
    wkShowIllum = 9,
    wkIlluminate = 10,
    wkRender = 11,
    wkSaveRender = 12,
    wkLoadRender = 13,
    wkLoadRenderSilent = 14,
    wkDisplayScene = 15,
    wkStartNetwork = 16,
    wkFitView = 17,
    wkAutoSize = 18,
    wkSet200 = 19,
    wkSet150 = 20,
    wkSet125 = 21,
    wkSet100 = 22,
    wkSet75 = 23,
    wkSet50 = 24,
    wkSet25 = 25,
    wkNetSceneToImage = 26,
    wkNewVersion = 27,
    wkNoNewVerDlg = 28,
    wkGetVerErrDlg = 29,
    wkReserved30 = 30,
    wkDrawMesh = 31,
    wkDrawModel = 32,
    wkAutoSave = 33,
    wkWait = 34,
};

// The code of the step the worker runs (wkNone between steps, wkWait while a
// queue waits for the draw threads to end); read by the window's action
// rules, the network and the preview.
extern std::atomic<int32_t> CurrentTask;

// The worker's scene steps (loading, building, growing grass) change the
// scene store and the ray-kernel scene while the main thread runs. The main
// thread reads them only through this: `read` runs, under a shared lock,
// when no scene step is under way (or the worker waits for the main thread),
// and the call returns whether it ran.
bool WithStableScene(const std::function<void()>& read);

// The steps that change the scene store or the ray-kernel scene.
bool IsSceneStep(TWorker code);
// A scene step is under way, including the moments it waits for the main
// thread: no render pass may start, since its draw threads would go on
// tracing the scene and buffers the step frees or rebuilds. Also while the
// worker waits for the preview pass of a new model to end. Main thread.
bool SceneStepUnderWay();

// The worker's side (control/Worker.cpp): a scene step marks itself under
// way on the main thread, and holds the exclusive lock while it changes the
// scene (lifted while it waits for the main thread).
void SetSceneStepActive(bool on);
void SetPreviewAwaited(bool on);
void SetSceneChanging(bool on);
bool SceneChangingNow();

} // namespace cx
