#include "control/SceneSteps.h"

#include <mutex>
#include <shared_mutex>

#include "scene/ProcessState.h"

namespace cx {

constinit std::atomic<int32_t> CurrentTask{wkNone};

namespace {

void ResetCurrentTask()
{
    CurrentTask = wkNone;
}

const TStateReset resetCurrentTaskAtProcessReset{TStateRank::Control, &ResetCurrentTask};

// Set by the worker, under the exclusive lock, for the time of a scene step
// (lifted while it waits for the main thread); main-thread readers hold the
// shared lock while they look at the scene.
std::shared_mutex SceneStateLock;
std::atomic<bool> SceneChanging{false};

// Set on the main thread when a scene step begins and cleared when it ends;
// unlike SceneChanging it holds while the worker waits for the main thread.
std::atomic<bool> SceneStepActive{false};
// Set on the main thread while the worker waits for the pass that shows a
// newly read model to end: a render that goes on would start the next pass
// at once, and the wait could miss every moment between two passes (on one
// core it did, for ever).
std::atomic<bool> PreviewAwaited{false};

} // namespace

void SetSceneChanging(bool on)
{
    if (on) {
        std::unique_lock<std::shared_mutex> g(SceneStateLock);
        SceneChanging = true;
    } else {
        SceneChanging = false;
    }
}

bool SceneChangingNow()
{
    return SceneChanging.load();
}

void SetSceneStepActive(bool on)
{
    SceneStepActive = on;
}

void SetPreviewAwaited(bool on)
{
    PreviewAwaited = on;
}

bool IsSceneStep(TWorker code)
{
    switch (code) {
    case wkLoadObj:
    case wkLoadNetObj:
    case wkLoadNetSettings:
    case wkBuildKDTree:
    case wkBuildGrass:
    case wkBuildGrassSilent:
        return true;
    default:
        return false;
    }
}

bool SceneStepUnderWay()
{
    return SceneStepActive.load() || PreviewAwaited.load();
}

bool WithStableScene(const std::function<void()>& read)
{
    std::shared_lock<std::shared_mutex> g(SceneStateLock);
    if (SceneChanging) return false;
    read();
    return true;
}

} // namespace cx
