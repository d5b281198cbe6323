#pragma once
// The arithmetic of the settings sliders, without widgets: where the split of
// the value bar lies, what a drag of d pixels adds with the modifier keys,
// when a dragged value is shown and applied, the caption of a value with the
// model unit, and the typed value of a length with its unit suffix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scene/ModelUnit.h"
#include "scene/SettingsTable.h"

namespace cx {

// The value and the settings of one slider (the panel's value properties).
struct TSliderValues
{
    float min = 0;
    float max = 0;
    float value = 0;
    float last = 0; // the dragged value, running ahead of `value`
    float defaultValue = 0;
    std::string format;
    float precision = 0;
};

// One row of a frame's table of sliders.
struct TSliderRange
{
    const char* name;    // the control's name
    const char* caption; // shown before the first value arrives
    float min;
    float max;
    float defaultValue;
    const char* format;
    float precision;
    bool length = false; // shown in the model unit, stored in inches
    // The row of the settings table (or of a material's fields) whose value
    // it shows: its range and default come from it.
    std::string_view key = {};
    // The type of that row: a value typed into the slider takes its rule.
    TSettingType type = TSettingType::Number;
};

// The slider of the setting whose row has `key` (scene/SettingsTable.h):
// its range, the value a double click restores and its caption (or the
// caption given, for a part of a point) come from the row.
TSliderRange SettingSlider(const char* name, std::string_view key, const char* format, float precision,
                           bool length = false, const char* caption = nullptr);

// The slider of a material field whose row has `key` (MaterialRows): its
// range, default and caption from the row, in the slider's terms (lengths
// in inches, the frame brings them to the model unit).
TSliderRange MaterialSlider(const char* name, std::string_view key, const char* format, float precision);

// The value held to [min, max] (NaN gives min).
float ClampSliderValue(float v, float min, float max);

// Split of the value bar: (v - min) / (max - min) x 200 - 100 to the nearest
// integer, held to -100..100; 0 when the range is empty.
int32_t SliderSplitShift(float v, float min, float max);

// Factor of the modifier keys (3 Shift+Ctrl 0.001, 1 Shift 10, 2 Ctrl 0.1, else 1).
double DragKeyFactor(int32_t shiftState);

// Step of a drag by d pixels: d x log10(e) x 0.1 x precision x factor.
float SliderDragStep(int32_t d, float precision, int32_t shiftState);
// The rendering frame's curve: sign(d) x e^(|d|^0.3 - e) x precision x factor.
float RenderingDragStep(int32_t d, float precision, int32_t shiftState);

// Whether a drag event recentres the pointer: no horizontal movement, or more
// than 200 ms since the last drag event.
bool DragRecentres(int32_t d, uint32_t now, uint32_t lastTick);

// One drag event's effect on a slider: the new dragged value w = last + step;
// `apply` when w is at least one step of the caption's resolution away from
// the shown value. The caller then shows w and applies it; otherwise only
// `last` moves on, so small movements add up.
struct TDragOutcome
{
    float value = 0;
    bool apply = false;
};
TDragOutcome DragSlider(const TSliderValues& s, float step);

// A slider's float as the format shows it: its shortest decimal form (1066.8,
// not 1066.800048828125) when that has no more decimals than the format's
// first "%.N" gives, so that the decimals beyond it show zeros rather than the
// binary remainder; else the float itself, rounded by the format as before.
double ShownValue(const std::string& format, float value);

// The caption of a value: the format with the value (as ShownValue gives it),
// and with the model unit's short name when the format holds "%s". Nothing
// when the format does not take those arguments.
std::optional<std::string> SliderCaption(const std::string& format, float value, TModelUnit unit);

// A slider's typed text as its value, by the one rule of typed numbers
// (TakeTypedValue, scene/SettingsTable.h): the grammar of the slider's
// row's type ('.' or ',' as the point in every locale), a unit after a
// length's number converted to the model unit, within the slider's range;
// none with why, for the slider to tell.
std::optional<float> ParseSliderText(const std::string& text, const TTypedField& field, std::string& why);
// The field of a slider: its row's type (an enumeration's as whole
// numbers), its range, and whether it shows a length in the model unit.
TTypedField SliderField(TSettingType type, float min, float max, bool length, TModelUnit modelUnit);

// A length slider's format and drag precision for the model unit: the
// precision times the unit's step factor, the decimals moved by its decades.
void AdjustLengthSlider(std::string& format, float& precision, TModelUnit unit);

} // namespace cx
