/*
 * Keeps one function-local static scene and registers a control-rank reset that calls its Reset at
 * process reset.
 */
#include "control/ProgramScene.h"

#include "scene/ProcessState.h"

namespace cx {

TScene& ProgramScene()
{
    static TScene scene;
    return scene;
}

namespace {

void ResetProgramScene()
{
    ProgramScene().Reset();
}
const TStateReset resetProgramSceneAtProcessReset{TStateRank::Control, &ResetProgramScene};

} // namespace

} // namespace cx
