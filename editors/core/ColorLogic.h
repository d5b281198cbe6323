#pragma once
// The colour arithmetic of the colour picker and of the frames' colour
// swatches, without widgets.

#include <cstdint>

#include "editors/core/GradientFill.h"
#include "maths/XKTVectors.h"

namespace cx {

// Right end of the saturation strip for (r, g, b): the fully saturated colour
// of the same brightness. Black for black, (r, 0, 0) for a grey; otherwise
// channels at the largest value keep it and the others lose the smallest
// value (the smallest becomes 0).
TColorRef SaturationStripEnd(int r, int g, int b);
// Right end of the brightness strip: the colour scaled so that its largest
// channel is 255 (white for black).
TColorRef BrightnessStripEnd(int r, int g, int b);

// Whole hue degrees and whole per cent of saturation and value of a colour.
struct THsvSpins
{
    int hue = 0, saturation = 0, brightness = 0;
};
THsvSpins HsvOfColor(int r, int g, int b);
// The colour of hue (degrees), saturation and brightness (per cent).
TColorRef ColorOfHsv(int hue, int saturation, int brightness);

// Left edge of a strip's marker for a value: strip left + the nearest
// integer to client width / maximum x value - marker width / 2 + the strip's
// border.
int StripMarkerLeft(int stripLeft, int stripWidth, int clientWidth, int maximum, int value, int markerWidth);
// The strip value under x (client coordinates), held to 0..maximum.
int StripValueAt(int x, int clientWidth, int maximum);

// A setting's colour on a 24-bit swatch: divided by its largest channel when
// that exceeds 1, each channel x 255 to the nearest integer.
TColorRef SwatchOfColor(const TVec3& colour);
// A swatch colour as channels 0..1.
TVec3 ColorOfSwatch(TColorRef swatch);

} // namespace cx
