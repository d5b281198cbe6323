/*
 * Reads and writes the numbers of key/value text in three ways: in-place cursor scanners that cut
 * NUL-terminated fields out of a writable line, consuming scanners that cut a run off the front of
 * a std::string, and labelled parsers that build a regex from NumberClass and collect its groups
 * into the shared LoaderRegex and LoaderMatches. NumberClass is a mutex-guarded global that
 * BuildNumberClass fills and ClearNumberClass or ObjLoaderFinal empties, so it must be built
 * before the labelled parsers run. The strict readers throw EConvertError or ENumberRange instead
 * of returning 0. The writers pass every single through FileNumber, so only finite numbers reach a
 * file.
 */
#include "scene/KeyValue.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

#include "text/AsciiText.h"
#include "text/RegexHelpers.h"

namespace cx {

// --- NumberClass ---------------------------------------------------------------------------------

namespace {
// Guards gNumberClass, which one thread may rebuild while another copies it.
std::mutex gNumberClassMutex;
std::string gNumberClass;
} // namespace

// Returns a copy taken under the lock, so a caller never sees a half-assigned string; it is empty
// before BuildNumberClass and after ClearNumberClass.
std::string NumberClass()
{
    std::lock_guard lock(gNumberClassMutex);
    return gNumberClass;
}

void BuildNumberClass()
{
    std::string cls = "[0-9e\\-\\+\\.\\,";
    // Separators are ASCII punctuation (see SetSystemSeparators), for which a
    // backslash always means the character itself.
    for (char c : {SystemDecimalSeparator(), SystemThousandsSeparator()}) {
        // NUL means there is no separator, and '.' and ',' are already in the class, so neither is
        // added twice; with a thousands separator of '\'' the result is "[0-9e\-\+\.\,\']+".
        if (c != '\0' && c != '.' && c != ',') {
            cls += '\\';
            cls += c;
        }
    }
    cls += "]+";
    // The class is built outside the lock and only moved in under it, so the lock is held just for
    // the assignment.
    std::lock_guard lock(gNumberClassMutex);
    gNumberClass = std::move(cls);
}

void ClearNumberClass()
{
    std::lock_guard lock(gNumberClassMutex);
    gNumberClass.clear();
}

// A load starts with no pattern or matches left over from the one before.
void ObjLoaderInit()
{
    LoaderMatches.clear();
    LoaderRegex.Reset();
}

// Unlike ObjLoaderInit, this also empties the number class, so labelled parsing after it has no
// class until BuildNumberClass runs again.
void ObjLoaderFinal()
{
    LoaderMatches.clear();
    LoaderRegex.Reset();
    ClearNumberClass();
}

namespace {

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// --- line-cursor scanners --------------------------------------------------------------------------

namespace {

inline bool InSignExponentSet(char c)
{
    return IsDigit(c) || c == '+' || c == '-' || c == 'E' || c == 'e';
}

// For "1.5/2" with ',' as the system separator, the field "1.5" becomes "1,5" and reads as 1.5,
// and the cursor is left on "2". On a failed parse, value keeps what it had.
bool ParseFloatField(char*& cursor, char terminator, float& value)
{
    char* p = cursor;
    while (*p != '\0' && *p != terminator)
        ++p;
    if (*p == '\0') {
        cursor = p;
        return false;
    }
    *p = '\0';
    const char point = SystemDecimalSeparator();
    for (char* q = cursor; q < p; ++q)
        if (!InSignExponentSet(*q)) *q = point;
    float v = 0;
    // Both separator arguments are the system point because the loop above has already turned
    // every other character into it.
    bool ok = ParseDecimalFloat(std::string_view(cursor, static_cast<size_t>(p - cursor)), point, point, v);
    // The cursor moves past the terminator even when the parse fails, so the caller can go on to
    // the next field.
    cursor = p + 1;
    if (ok) value = v;
    return ok;
}

// Stops at the NUL or after 255 characters, whichever comes first.
std::string_view RestOfLine(const char* cursor)
{
    size_t n = 0;
    while (n < 255 && cursor[n] != '\0')
        ++n;
    return std::string_view(cursor, n);
}

} // namespace

bool ParseFloatToSlash(char*& cursor, float& value)
{
    return ParseFloatField(cursor, '/', value);
}

bool ParseFloatToBlank(char*& cursor, float& value)
{
    return ParseFloatField(cursor, ' ', value);
}

// The field goes to the integer parser unchanged, without the character mapping the float fields
// get.
bool ParseIntToSlash(char*& cursor, int32_t& value)
{
    char* p = cursor;
    while (*p != '\0' && *p != '/')
        ++p;
    if (*p == '\0') {
        cursor = p;
        return false;
    }
    *p = '\0';
    int32_t v = 0;
    bool ok = ParseDecimalInt(std::string_view(cursor, static_cast<size_t>(p - cursor)), v);
    cursor = p + 1;
    if (ok) value = v;
    return ok;
}

bool ParseFloatRest(const char* cursor, float& value)
{
    float v = 0;
    // Unlike the float fields, '.' and ',' are taken as the point here, not the system separator.
    if (!ParseDecimalFloat(RestOfLine(cursor), '.', ',', v)) return false;
    value = v;
    return true;
}

bool ParseIntRest(const char* cursor, int32_t& value)
{
    int32_t v = 0;
    if (!ParseDecimalInt(RestOfLine(cursor), v)) return false;
    value = v;
    return true;
}

// Uses the same mapping as ParseFloatField, but on the whole string up to its NUL.
void KeepNumberChars(char* text)
{
    const char point = SystemDecimalSeparator();
    for (; *text != '\0'; ++text)
        if (!InSignExponentSet(*text)) *text = point;
}

// --- consuming scanners ---------------------------------------------------------------------------------

namespace {

// The thousands separator counts only when there is one; otherwise NUL would match nothing anyway.
inline bool InFloatRunSet(char c, char dec, char thou)
{
    return IsDigit(c) || c == ',' || c == '-' || c == '.' || c == 'E' || c == 'e' || c == dec ||
           (thou != '\0' && c == thou);
}

inline bool InIntRunSet(char c)
{
    return IsDigit(c) || c == '-';
}

// Skips blanks, finds the run, cuts blanks + run + the stop character.
template <class InSet> std::string_view TakeRun(std::string& text, InSet inSet, std::string& run, char& stop)
{
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    size_t start = i;
    while (i < n && inSet(text[i]))
        ++i;
    // For "  12,5 x" the two blanks are skipped, the run is "12,5", stop is ' ' and the text left
    // is "x".
    run.assign(text, start, i - start);
    stop = i < n ? text[i] : '\0';
    // When the run reaches the end, there is no stop character and the whole text is cut.
    text.erase(0, i < n ? i + 1 : n);
    return run;
}

} // namespace

namespace {

// Every '.', ',' and system separator of the run becomes the one decimal point.
bool ParseDecimal(std::string_view text, char point1, char point2, float& value)
{
    return ParseDecimalFloat(text, point1, point2, value);
}
bool ParseDecimal(std::string_view text, char point1, char point2, double& value)
{
    return ParseDecimalDouble(text, point1, point2, value);
}

// The thousands separator is mapped to the point as well, so with '.' as the decimal separator
// "1,234" reads as 1.234.
template <class T> T ParseAnySep(std::string& text)
{
    const char dec = SystemDecimalSeparator(), thou = SystemThousandsSeparator();
    std::string run;
    char stop;
    TakeRun(
        text, [&](char c) { return InFloatRunSet(c, dec, thou); }, run, stop);
    // The text has already been cut at this point, so an empty run still consumes the blanks and
    // the stop character.
    if (run.empty()) return 0;
    for (char& c : run)
        if (!InSignExponentSet(c)) c = dec;
    T v = 0;
    return ParseDecimal(run, dec, dec, v) ? v : T(0);
}

} // namespace

float ParseFloatAnySep(std::string& text)
{
    return ParseAnySep<float>(text);
}

double ParseDoubleAnySep(std::string& text)
{
    return ParseAnySep<double>(text);
}

float ParseFloatValue(std::string_view text)
{
    // The copy keeps the caller's text intact, because the consuming scanner erases what it reads.
    std::string copy(text);
    return ParseFloatAnySep(copy);
}

double ParseDoubleValue(std::string_view text)
{
    std::string copy(text);
    return ParseDoubleAnySep(copy);
}

int32_t ParseIntValue(std::string& text)
{
    char stop;
    return ParseIndex(text, stop);
}

int32_t ParseIndex(std::string& text, char& stop)
{
    std::string run;
    // Only digits and '-' form the run: "1.5" gives 1 with stop '.', and leaves "5".
    TakeRun(text, InIntRunSet, run, stop);
    int32_t v = 0;
    return !run.empty() && ParseDecimalInt(run, v) ? v : 0;
}

// --- labelled pattern parsers
// -------------------------------------------------------------------------------

namespace {

// For the labels {"x","y"} and the class C, the pattern is "x:(C)\sy:(C)": exactly one whitespace
// character between the labelled groups.
std::string LabelledPattern(std::initializer_list<const char*> labels)
{
    const std::string cls = NumberClass();
    std::string pattern;
    bool first = true;
    for (const char* label : labels) {
        if (!first) pattern += "\\s";
        first = false;
        pattern += label;
        pattern += ":(";
        pattern += cls;
        pattern += ')';
    }
    return pattern;
}

bool CollectLabelled(std::string_view text, std::initializer_list<const char*> labels)
{
    // The pattern is rebuilt on every call from the current class, and the groups land in the
    // shared LoaderMatches.
    return RegexCollect(LoaderRegex, LoaderMatches, text, LabelledPattern(labels), true);
}

float Group(size_t i)
{
    // An index past the matches gives 0. Each group is read with ParseFloatValue, so any separator
    // is accepted.
    return i < LoaderMatches.size() ? ParseFloatValue(LoaderMatches[i]) : 0.0f;
}

// The labelled numbers of a text (x, y, z and w, or r, g, b) in order into
// a vector's lanes; all 0 when the text does not hold every label. Further
// labels are collected and left to the caller (LoaderMatches); `found`
// tells whether the text held them.
TVec3 ParseLabelled(std::string_view text, std::initializer_list<const char*> labels, bool* found = nullptr)
{
    TVec3 v{0, 0, 0, 0};
    const bool all = CollectLabelled(text, labels);
    if (found) *found = all;
    if (!all) return v;
    v.x = Group(0);
    v.y = Group(1);
    v.z = Group(2);
    // Only labels beyond three fill w; for x, y, z it stays 0.
    if (labels.size() > 3) v.w = Group(3);
    return v;
}

} // namespace

TVec3 ParseXYZ(std::string_view text)
{
    return ParseLabelled(text, {"x", "y", "z"});
}

TVec3 ParseXYZW(std::string_view text)
{
    return ParseLabelled(text, {"x", "y", "z", "w"});
}

TVec3 ParseXYZWG(std::string_view text, int32_t& g)
{
    bool found = false;
    const TVec3 v = ParseLabelled(text, {"x", "y", "z", "w", "g"}, &found);
    // Without a full match, g keeps its value.
    if (!found) return v;
    g = StrictInt(LoaderMatches.size() > 4 ? LoaderMatches[4] : std::string());
    return v;
}

TVec3 ParseRGB(std::string_view text)
{
    return ParseLabelled(text, {"r", "g", "b"});
}

TVec3 StrictRGB(std::string_view text)
{
    // Each component must then pass StrictNumber, so text that is no number throws EConvertError
    // and an infinite value throws ENumberRange.
    if (!CollectLabelled(text, {"r", "g", "b"}) || LoaderMatches.size() < 3)
        throw EConvertError("\"" + QuotedStart(text) + "\" is not a valid colour");
    const std::vector<std::string> groups(LoaderMatches.begin(), LoaderMatches.begin() + 3);
    return TVec3{StrictNumber(groups[0]), StrictNumber(groups[1]), StrictNumber(groups[2]), 0};
}

TVec3 ParseRGB255(std::string_view text)
{
    // 255 maps to 1 and 128 to about 0.502.
    constexpr float kInv255 = 1.0f / 255.0f; // the single nearest 1/255
    TVec3 v = ParseRGB(text);
    v.x *= kInv255;
    v.y *= kInv255;
    v.z *= kInv255;
    return v;
}

// --- writers
// --------------------------------------------------------------------------------------------------

namespace {

// What a file can hold of a single: the readers read no "Nan" or "+Inf",
// so a value that is not a number is written as 0 and an infinity as the
// largest single of its sign.
std::string FileNumber(float value)
{
    // "0" is written directly, because the readers have no spelling for NaN.
    if (std::isnan(value)) return "0";
    if (std::isinf(value))
        return FloatToText(value > 0 ? std::numeric_limits<float>::max()
                                     : -std::numeric_limits<float>::max());
    return FloatToText(value);
}

} // namespace

std::string ExactNumberText(double written, const std::function<bool(const std::string&)>& readsBack)
{
    // the single form first: what every file held so far
    if (!std::isfinite(written)) return FileNumber(static_cast<float>(written));
    std::string text = FileNumber(static_cast<float>(written));
    if (readsBack(text)) return text;
    // Returns the first digit count from 10 upwards that reads back; if none does, the 17-digit
    // text is returned anyway.
    for (int digits = 10; digits <= 17; ++digits) {
        text = DoubleToText(written, digits);
        if (readsBack(text)) break;
    }
    return text;
}

int32_t StrictInt(std::string_view text)
{
    int32_t value = 0;
    if (!ParseDecimalInt(text, value))
        throw EConvertError("\"" + std::string(text) + "\" is an invalid integer");
    return value;
}

bool StrictBool(std::string_view text)
{
    float f = 0;
    // A number is tried first, so "-1" (as FormatBool writes true) gives true and "0" gives false;
    // a number beyond a single throws ENumberRange.
    if (ParseDecimalFloat(text, '.', ',', f)) return FiniteNumber(f) != 0;
    // The words are compared only after control characters are trimmed, and in ASCII case only.
    const std::string_view t = TrimControls(text);
    if (SameTextAscii(t, "true")) return true;
    if (SameTextAscii(t, "false")) return false;
    throw EConvertError("\"" + QuotedStart(text) + "\" is not a valid boolean value");
}

float StrictNumber(std::string_view text)
{
    float v = 0;
    if (!ParseDecimalFloat(text, '.', ',', v))
        throw EConvertError("\"" + QuotedStart(text) + "\" is not a number");
    // The parse can yield an infinity, for example "1e99", which FiniteNumber turns into
    // ENumberRange.
    return FiniteNumber(v);
}

double StrictDouble(std::string_view text)
{
    double v = 0;
    if (!ParseDecimalDouble(text, '.', ',', v))
        throw EConvertError("\"" + QuotedStart(text) + "\" is not a number");
    return FiniteNumber(v);
}

float FiniteNumber(float v)
{
    if (!std::isfinite(v)) throw ENumberRange();
    return v;
}

double FiniteNumber(double v)
{
    if (!std::isfinite(v)) throw ENumberRange();
    return v;
}

TVec3 FiniteNumber(const TVec3& v)
{
    // w is not checked.
    FiniteNumber(v.x);
    FiniteNumber(v.y);
    FiniteNumber(v.z);
    return v;
}

std::string FormatXYZ(std::string_view name, const TVec3& v)
{
    return std::string(name) + " = x:" + FileNumber(v.x) + " y:" + FileNumber(v.y) + " z:" + FileNumber(v.z);
}

std::string FormatRGB(std::string_view name, const TVec3& c)
{
    return std::string(name) + " = r:" + FileNumber(c.x) + " g:" + FileNumber(c.y) + " b:" + FileNumber(c.z);
}

std::string FormatInt(std::string_view name, int32_t value)
{
    return std::string(name) + " = " + std::to_string(value);
}

std::string FormatFloat(std::string_view name, float value)
{
    return std::string(name) + " = " + FileNumber(value);
}

std::string FormatBool(std::string_view name, bool value)
{
    // Writes -1 for true; StrictBool reads any non-zero number back as true.
    return std::string(name) + (value ? " = -1" : " = 0");
}

std::string FormatString(std::string_view name, std::string_view value)
{
    // The value is written as it is, without the number filtering the other writers apply.
    return std::string(name) + " = " + std::string(value);
}

} // namespace cx
