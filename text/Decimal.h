#pragma once
// Decimal numbers as text, without the C locale: the pair of system
// separators that writers use for fractions (set once by the program,
// injectable by tests) and the strict decimal grammar of the readers, which
// accept '.' and ',' whatever the system's separator is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cx {

// --- system separators --------------------------------------------------------------
// Only single ASCII punctuation characters other than '+' and '-' are taken;
// anything else (empty, multi-byte, a blank, a digit or letter) means '.' for
// the decimal separator and "none" ('\0') for the thousands separator, so a
// locale's oddities can never break a scanner or a pattern.
void SetSystemSeparators(std::string_view decimal, std::string_view thousands);
char SystemDecimalSeparator();
char SystemThousandsSeparator(); // '\0' when none

// Sets the separators for a scope and restores the previous ones (tests).
class TScopedSeparators
{
  public:
    TScopedSeparators(std::string_view decimal, std::string_view thousands);
    ~TScopedSeparators();
    TScopedSeparators(const TScopedSeparators&) = delete;
    TScopedSeparators& operator=(const TScopedSeparators&) = delete;

  private:
    char decimal_, thousands_;
};

// --- strict decimal grammar -------------------------------------------------------------
// Optional blanks or tabs, an optional sign, digits with at most one decimal
// point (either of the two given characters) among or after them, at least one
// digit, an optional exponent, nothing after. Rounded to the nearest single;
// beyond the single range it is an infinity, below it zero.
bool ParseDecimalFloat(std::string_view text, char point1, char point2, float& value);
// The same rounded to the nearest double.
bool ParseDecimalDouble(std::string_view text, char point1, char point2, double& value);
// Optional blanks or tabs, an optional sign, digits within the 32-bit range.
bool ParseDecimalInt(std::string_view text, int32_t& value);

// --- writers ------------------------------------------------------------------------------
// A single as the writers write it: 10 significant digits, plain notation for
// decimal exponents -5..9 with the system decimal separator, else "1.5E-7";
// "Nan", "+Inf", "-Inf"; zero and minus zero "0".
std::string FloatToText(float value);
// The same form with `significant` digits (1..17) of a double.
std::string DoubleToText(double value, int significant);

// A number with `decimals` fixed decimals and the system thousands separator
// between groups of three digits (the "%.Nn" format): 1048575.999 with one
// decimal is "1,048,576.0" under '.' and ','.
std::string FormatNumberN(double value, int decimals);

// "999 bytes", "1.0 KB", "1,000.0 MB" ... with the system separators.
std::string FormatByteSize(int64_t size);

// A refused line as a message quotes it: its first characters, whole
// characters of UTF-8 only, with "..." when it goes on; a control character
// (a NUL, a line break, but a tab) as its code "\x00", so that a message
// printed as C text or shown line by line tells all of it.
std::string QuotedStart(std::string_view line, size_t characters = 80);

} // namespace cx
