#include "control/EditorModes.h"

namespace cx {

bool SunPickMode = false;
bool BackgroundPositionMode = false;

} // namespace cx
