#pragma once
// Key and value text: the number scanners of the model, OBJ/MTL, material
// definition and settings readers, the labelled vector and colour parsers, and
// the writers of "Key = value" lines.
//
// Numbers are read and written with std::from_chars/std::to_chars only, never
// through the C locale. The one locale fact used is the pair of system
// separators of text/Decimal.h, set once by the program and injectable by
// tests: writers write fractions with the system decimal separator, readers
// accept '.' and ',' whatever it is.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "maths/XKTVectors.h"
#include "text/Decimal.h"

namespace cx {

// A text that should be an integer was not ("\"2.5\" is an invalid integer").
class EConvertError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// A number read from a file that no single holds ("1e99" reads as an
// infinity): the readers pass such a line over, the value it would set
// keeps what it had, and the user is told the line.
class ENumberRange : public std::runtime_error
{
  public:
    ENumberRange() : std::runtime_error("number out of range") {}
};
// The value itself; ENumberRange when it (or a component) is not finite.
float FiniteNumber(float v);
double FiniteNumber(double v);
TVec3 FiniteNumber(const TVec3& v);

// --- NumberClass ------------------------------------------------------------------------
// The character class of one number in the labelled patterns:
// "[0-9e\-\+\.\," + system separators other than '.' and ',' + "]+".
// Empty until built; the model reader builds it at the start of every load.
std::string NumberClass();
void BuildNumberClass();
void ClearNumberClass();

// Start and end of the loader's shared state (this thread's engine and list).
void ObjLoaderInit();
void ObjLoaderFinal();

// --- setting values ------------------------------------------------------------------------
// The value of a setting (the settings file, a material definition): the
// whole text must be one number of the strict grammar above, with '.' or ','.
// A value that cannot be taken is refused, so that the setting keeps what it
// had: EConvertError for text that is no number ("abc", "", "NaN", "inf"),
// ENumberRange for a number the type does not hold ("1e99").
float StrictNumber(std::string_view text);
double StrictDouble(std::string_view text);
// An "r:.. g:.. b:.." colour whose every component is such a value.
TVec3 StrictRGB(std::string_view text);
// A whole number of 32 bits (optional blanks or tabs, an optional sign,
// digits): "1.5" is refused, not cut. Other text raises EConvertError
// ("\"text\" is an invalid integer"), which also ends a model load.
int32_t StrictInt(std::string_view text);
// A truth value: a number (true when not 0; one beyond a single is refused)
// or the words true and false in any letter case. EConvertError otherwise.
bool StrictBool(std::string_view text);

// --- line-cursor scanners (in place in a writable, NUL-terminated line) ----------------
// The field up to the next '/' (or blank): the terminator becomes NUL and the
// cursor moves past it. Float fields: every character other than sign, digit
// and 'E'/'e' becomes the decimal point first (" 4" reads 0.4). Without a
// terminator: false, the cursor at the line's end, the value untouched.
bool ParseFloatToSlash(char*& cursor, float& value);
bool ParseFloatToBlank(char*& cursor, float& value);
bool ParseIntToSlash(char*& cursor, int32_t& value);
// The rest of the line (at most 255 characters); the cursor stays.
bool ParseFloatRest(const char* cursor, float& value);
bool ParseIntRest(const char* cursor, int32_t& value);
// Every character outside sign, digits and 'E'/'e' becomes the system decimal separator.
void KeepNumberChars(char* text);

// --- consuming scanners (cut what they read off the front of the text) ----------------
// Skip blanks (' ' only), take the run of number characters, cut it and the
// one character after it. No valid number gives 0.
float ParseFloatAnySep(std::string& text);
float ParseFloatValue(std::string_view text); // on a copy
// The same in double precision: a number written with more digits than a
// single holds (ExactNumberText) reads back whole.
double ParseDoubleAnySep(std::string& text);
double ParseDoubleValue(std::string_view text);
int32_t ParseIntValue(std::string& text);
int32_t ParseIndex(std::string& text, char& stop); // stop: the ending character, '\0' at the end

// --- labelled pattern parsers (this thread's LoaderRegex and LoaderMatches) ------------
TVec3 ParseXYZ(std::string_view text);
TVec3 ParseXYZW(std::string_view text);
// Groups 1-4 as ParseXYZW; group 5 as a strict integer into g (throws
// EConvertError when it is none; g unchanged when there is no match).
TVec3 ParseXYZWG(std::string_view text, int32_t& g);
TVec3 ParseRGB255(std::string_view text); // components times the single nearest 1/255
TVec3 ParseRGB(std::string_view text);

// --- writers: Name + " = " + value, no line ending -----------------------------------------
// Only numbers the readers read: a value that is not a number is written as
// 0, an infinity as the largest single of its sign.
std::string FormatXYZ(std::string_view name, const TVec3& v);
std::string FormatRGB(std::string_view name, const TVec3& c);
std::string FormatInt(std::string_view name, int32_t value);
std::string FormatFloat(std::string_view name, float value);
std::string FormatBool(std::string_view name, bool value);
std::string FormatString(std::string_view name, std::string_view value);

// A number held otherwise than it is written (a double, or a length held in
// the model unit and written in inches): `written` is its exact value in
// the file's terms, `readsBack` tells whether a text read gives the held
// value again. The single's form when that reads back (what files hold
// most of the time), else the fewest further digits, up to 17, that do.
std::string ExactNumberText(double written, const std::function<bool(const std::string&)>& readsBack);
} // namespace cx
