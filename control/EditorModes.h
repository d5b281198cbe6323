// Modes that a settings frame arms and the main window's view carries out
// with the next press or drag: placing the sun from the environment map, and
// moving the static background picture. Main thread.
#pragma once

namespace cx {

extern bool SunPickMode;
extern bool BackgroundPositionMode;

} // namespace cx
