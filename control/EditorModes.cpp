/*
 * Holds the two editor-mode flags and registers a reset that turns both off.
 */
#include "control/EditorModes.h"
#include "scene/ProcessState.h"

namespace cx {

bool SunPickMode = false;
bool BackgroundPositionMode = false;

namespace {
// Runs at the Control rank of a process reset, so no pick or background drag stays armed into the
// next run.
const TStateReset resetEditorModesAtProcessReset{TStateRank::Control, [] {
                                                     SunPickMode = false;
                                                     BackgroundPositionMode = false;
                                                 }};
} // namespace

} // namespace cx
