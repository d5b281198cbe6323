/*
 * Holds the slider arithmetic: building slider rows from settings or material rows, clamping,
 * placing the bar split, turning a drag's pixels into a value step, and deciding when a dragged
 * value is applied. Captions go through ShownValue so a float prints by its shortest decimal form,
 * and typed text is parsed by the settings table's typed-value rule.
 */
#include "editors/core/SliderLogic.h"

#include "scene/SettingsTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text/FormatText.h"

namespace cx {

TSliderRange SettingSlider(const char* name, std::string_view key, const char* format, float precision,
                           bool length, const char* caption)
{
    const TSettingRow& row = SettingRow(key);
    return {name,
            caption ? caption : row.caption,
            float(SliderMin(row)),
            float(SliderMax(row)),
            float(SliderDefault(row)),
            format,
            precision,
            length,
            row.key,
            row.type};
}

TSliderRange MaterialSlider(const char* name, std::string_view key, const char* format, float precision)
{
    const TMaterialRow& row = MaterialRow(key);
    // A row with the length scale marks the slider as shown in the model unit.
    return {name,
            row.caption,
            float(MaterialSliderMin(row)),
            float(MaterialSliderMax(row)),
            float(MaterialSliderDefault(row)),
            format,
            precision,
            row.scale == TMaterialScale::Length,
            row.key,
            row.type};
}

float ClampSliderValue(float v, float min, float max)
{
    // NaN compares false against both bounds, so without this check it would pass the two tests
    // below unchanged.
    if (std::isnan(v)) return min;
    if (v < min) v = min;
    if (v > max) v = max;
    return v;
}

int32_t SliderSplitShift(float v, float min, float max)
{
    const double range = double(max) - double(min);
    // !(range > 0) also catches a NaN range. For v 7.5 on 0..10: 0.75 x 200 - 100 = 50.
    if (!(range > 0) || !std::isfinite(range)) return 0;
    const double n = std::nearbyint((double(v) - min) / range * 200.0 - 100.0);
    if (std::isnan(n)) return 0;
    return int32_t(std::clamp(n, -100.0, 100.0));
}

double DragKeyFactor(int32_t shiftState)
{
    switch (shiftState) {
    case 3:
        return 0.001;
    case 1:
        return 10.0;
    case 2:
        return 0.1;
    default:
        return 1.0;
    }
}

float SliderDragStep(int32_t d, float precision, int32_t shiftState)
{
    // sign(d) x log10(e^|d|) x 0.1 = d x 0.0434294...
    constexpr double log10e = 0.43429448190325182765;
    // For d 10, precision 0.01 and Shift (factor 10): 10 x 0.0434294 x 0.1 x 0.01 x 10 ≈ 0.00434.
    return float(double(d) * log10e * 0.1 * double(precision) * DragKeyFactor(shiftState));
}

float RenderingDragStep(int32_t d, float precision, int32_t shiftState)
{
    if (d == 0) return 0;
    constexpr double e = 2.718281828459045;
    // For d 1 the step is e^(1 - 2.718) ≈ 0.18 x precision; for d 32, 32^0.3 ≈ 2.83 gives e^0.11 ≈
    // 1.12 x precision, so small moves stay fine and large ones grow fast.
    const double m = std::exp(std::pow(double(std::abs(d)), 0.3) - e);
    return float((d < 0 ? -m : m) * double(precision) * DragKeyFactor(shiftState));
}

bool DragRecentres(int32_t d, uint32_t now, uint32_t lastTick)
{
    // the tick difference either way, wrapping like the tick counts
    const uint32_t a = now - lastTick, b = lastTick - now;
    return d == 0 || std::min(a, b) > 200;
}

TDragOutcome DragSlider(const TSliderValues& s, float step)
{
    TDragOutcome out;
    out.value = s.last + step;
    // Compared with the shown value, not with last, so steps below the caption's resolution pile
    // up in last until their sum reaches one.
    out.apply = std::fabs(s.value - out.value) >= FormatStep(s.format);
    return out;
}

double ShownValue(const std::string& format, float value)
{
    const size_t at = format.find("%.");
    // A format whose "%." is followed by no digits fails from_chars and shows the float unchanged.
    if (at == std::string::npos || !std::isfinite(value)) return double(value);
    int decimals = 0;
    const char* first = format.data() + at + 2;
    // no setting: a display format's decimals
    if (std::from_chars(first, format.data() + format.size(), decimals).ec != std::errc())
        return double(value);
    // the float's shortest form as a double, then that double's decimals
    char text[400];
    // The float's shortest round-trip form, read back as a double: 1066.8f gives the double
    // 1066.8.
    auto written = std::to_chars(text, text + sizeof text, value);
    double shown = double(value);
    // no setting: the shown value's own digits
    if (written.ec != std::errc() || std::from_chars(text, written.ptr, shown).ec != std::errc())
        return double(value);
    // Fixed form of that double; with "%.2f", "1066.8" has 1 decimal, at most 2, so 1066.8 is
    // shown, while "%.0f" keeps the float.
    written = std::to_chars(text, text + sizeof text, shown, std::chars_format::fixed);
    if (written.ec != std::errc()) return double(value);
    const char* point = std::find(text, written.ptr, '.');
    // A fixed form without a point has 0 decimals.
    const auto own = point == written.ptr ? 0 : written.ptr - point - 1;
    return own <= decimals ? shown : double(value);
}

std::optional<std::string> SliderCaption(const std::string& format, float value, TModelUnit unit)
{
    if (format.find("%s") != std::string::npos)
        return FormatValue(format, ShownValue(format, value), ModelUnitName(unit));
    return FormatValue(format, ShownValue(format, value));
}

TTypedField SliderField(TSettingType type, float min, float max, bool length, TModelUnit modelUnit)
{
    TTypedField field;
    // Enumerations are typed as whole numbers; every other type becomes Number.
    field.type = type == TSettingType::Whole || type == TSettingType::Enumeration ? TSettingType::Whole
                                                                                  : TSettingType::Number;
    field.min = min;
    field.max = max;
    field.length = length;
    field.unit = modelUnit;
    return field;
}

std::optional<float> ParseSliderText(const std::string& text, const TTypedField& field, std::string& why)
{
    const std::optional<double> v = TakeTypedValue(field, text, why);
    if (!v) return std::nullopt;
    // The parsed double is narrowed to float; the range check is the field's, made before.
    return float(*v);
}

void AdjustLengthSlider(std::string& format, float& precision, TModelUnit unit)
{
    const float f = UnitStepFactor(unit);
    precision *= f;
    std::string adjusted;
    // The format is rebuilt through a temporary, then the caller's format is replaced by it.
    AdjustFormatDecimals(adjusted, format, f);
    format = adjusted;
}

} // namespace cx
