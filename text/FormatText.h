#pragma once
// Captions, status texts and clipboard lines are written with format texts in
// the Pascal manner: "Gamma = %.2f", "Free mem = %.0n%%", "Start = %.2f %s",
// "%d x %d". FormatValue applies one with the system's separators (the ones
// of scene/KeyValue.h, set once from the desktop's locale) and answers
// nothing, never an exception, when the format and the arguments do not fit
// together, so a caller can fall back to a text of its own.
//
// Conversions: %d %u %x integers (the precision is the least number of
// digits), %f fixed (2 decimals unless given), %n fixed with thousands
// separators (2 decimals unless given), %e scientific (15 significant digits
// unless given), %g general (15 significant digits unless given), %s text (the
// precision is the most characters taken), %% a percent sign. Each conversion
// may carry an argument index ("%1:s"), a "-" for left alignment, a width and
// a precision; "*" takes a width or precision from the next argument.
// Fractions are rounded half away from zero on 18 significant digits, as the
// Pascal run time does, so 0.125 shows as "0.13" with "%.2f".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cx {

// One argument: a number (floating-point or integer) or a text. The
// conversions take only their own kind: "%s" refuses a number, "%f" a text,
// "%d" a fraction.
class TFormatArg
{
  public:
    enum Kind { kFloat, kInteger, kText };

    TFormatArg(double v) : kind_(kFloat), float_(v) {}
    TFormatArg(float v) : kind_(kFloat), float_(v) {}
    TFormatArg(int v) : kind_(kInteger), integer_(v) {}
    TFormatArg(long v) : kind_(kInteger), integer_(v) {}
    TFormatArg(long long v) : kind_(kInteger), integer_(v) {}
    TFormatArg(unsigned v) : kind_(kInteger), integer_(v) {}
    TFormatArg(const char* s) : kind_(kText), text_(s ? s : "") {}
    TFormatArg(std::string_view s) : kind_(kText), text_(s) {}
    TFormatArg(const std::string& s) : kind_(kText), text_(s) {}

    Kind kind() const { return kind_; }
    double Float() const { return float_; }
    int64_t Integer() const { return integer_; }
    const std::string& Text() const { return text_; }

  private:
    Kind kind_;
    double float_ = 0;
    int64_t integer_ = 0;
    std::string text_;
};

// The format applied to the arguments, or nothing when a conversion is
// unknown or malformed, an argument is missing, or its kind does not fit.
std::optional<std::string> FormatArgs(std::string_view format, std::span<const TFormatArg> args);

template <class... Args> std::optional<std::string> FormatValue(std::string_view format, const Args&... args)
{
    const TFormatArg list[] = {TFormatArg(args)..., TFormatArg(0)};
    return FormatArgs(format, std::span<const TFormatArg>(list, sizeof...(Args)));
}

// A value with a fixed number of decimals, rounded as FormatValue does, with
// the system decimal separator and, when `thousands`, its thousands separator.
std::string FormatFixed(double value, int decimals, bool thousands = false);

} // namespace cx
