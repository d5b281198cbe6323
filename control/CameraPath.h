// The camera path of an animation: the saved views (Scenes) are its keys, in
// list order, and BuildAnimationFrames turns them into one frame per video
// frame (AnimFrames, AnimFrameCount) for the player and the video export.
// Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "maths/XKTVectors.h"

namespace cx {

struct TDocument;

// The frame rates the animation accepts; a stored rate outside them (a
// damaged registry or settings value) is held to them where it is used.
inline constexpr int32_t MinFramesPerSec = 1;
inline constexpr int32_t MaxFramesPerSec = 120;
int32_t ClampFramesPerSec(int32_t fps);

// No path gets more frames than the video writer can index; a transition
// time typed far beyond any real use would otherwise ask for more memory
// than there is.
inline constexpr int32_t MaxAnimFrames = 1000000;

// The natural cubic spline through points[0..n] (n >= 1, n + 1 points): n
// segments a + b t + c t^2 + d t^3 per lane x, y, z in single precision, with
// zero second derivative at both ends. Fewer points than n + 1 give nothing.
TVec4Vec3Array NaturalSpline(int32_t n, const TVec3Array& points);

// A broken-down local date and time.
struct TDateTimeParts
{
    int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The clock asked for "now" when a key's date is no valid date (tests put in
// their own).
using TLocalNowFn = TDateTimeParts (*)();
extern TLocalNowFn AnimationClock;
TDateTimeParts SystemLocalNow();

// Days since 30 December 1899 with the time as the fraction, or false when
// the parts are no valid date and time.
bool TryEncodeDateTime(const TDateTimeParts& p, double& value);
// The parts of such a value, to the nearest millisecond.
TDateTimeParts DecodeDateTime(double value);

// Fills the document's AnimFrames and AnimFrameCount from Scenes, writes each
// key's segment frame count, and shows the count in status panel 3
// (" frames").
void BuildAnimationFrames(TDocument& doc);

} // namespace cx
