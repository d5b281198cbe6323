#pragma once
// Writing the model file: its number forms, its text fields and a buffered
// output of CR LF lines.
//
// Numbers never go through the C locale: the host process belongs to the host
// application, and its locale is not ours to change. Two general forms are
// written, with at most 15 or 6 significant digits: no trailing zeros, fixed
// notation from 0.00001 up to the digit count, else scientific with an "E",
// a minus sign only for negative exponents and no leading zeros ("1E20",
// "1.5E-7"), because the renderer's number patterns take no "+". Minus zero
// is written "0", and a value that is no finite number is written "0" too:
// the renderer's scanners cannot read any spelling of it.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "text/AsciiText.h"

namespace cx::ext {

// Appends `value` in the general form with `precision` (1 to 17) significant digits.
void AppendGeneral(std::string& out, double value, int precision);
// The same for 6 digits, fast for the magnitudes of coordinates (the face lines).
void AppendG6(std::string& out, double value);

std::string G15(double value);
std::string G6(double value);

// A number given as text (an integer or a double): blanks and control codes
// around it and a leading '+' allowed, nothing else.
template <class T> bool ParseNumberText(std::string_view text, T& value)
{
    const std::string_view t = TrimControls(text);
    const char* first = t.data();
    const char* last = first + t.size();
    if (first < last && *first == '+') ++first;
    const auto r = std::from_chars(first, last, value);
    return first < last && r.ec == std::errc() && r.ptr == last;
}

// A time-zone offset in hours for the header's "Zone" line, whose pattern
// takes no exponent: offsets too small to be written without one are 0.
std::string ZoneText(double hours);

// A text field of one line: control codes inside become blanks, so a name can
// never break a line or start a line of its own.
std::string OneLine(std::string_view text);
// A UTF-8 field: as OneLine, without blanks and control codes at either end.
std::string TrimmedField(std::string_view text);

// The file name a texture gets in the textures folder from its raw name: '/'
// turned into '\', the part after the last '\', and each of : ? * | < > "
// blank and control code replaced by '_'.
std::string TextureFileName(std::string_view rawName);

// Seconds since 1970-01-01 00:00 split into a calendar date and time, without
// any time-zone shift.
struct TCalendarTime
{
    int64_t year = 1970;
    int32_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
TCalendarTime SplitUnixTime(int64_t seconds);
// A shadow time held to the dates the file holds, years 1 to 9999 (a time of
// 1e300 seconds once gave the year 292277026596).
int64_t HeldShadowTime(int64_t seconds);

// Why an export stops: the text names what failed, for the user.
class EModelWriteError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// A number as a message shows it: as the file would write it, or "NaN",
// "inf" and "-inf" for what the file cannot carry.
std::string NumberForMessage(double value);
// Whether the renderer reads `value` from the model file as a finite number:
// it reads single precision, so beyond about 3.4E38 is infinite there.
bool FitsTheFile(double value);
// `value` when it fits the file; else EModelWriteError naming `what`.
double CheckFinite(double value, const std::string& what);
// `value` when it lies in [low, high]; else EModelWriteError naming `what`,
// the range and the value.
double CheckRange(double value, double low, double high, const std::string& what);

// The model file as it is written: lines end in CR LF, the text is collected
// in a buffer and handed to the file in large pieces. Write failures throw
// EModelWriteError.
class TModelFileWriter
{
  public:
    TModelFileWriter() = default;
    ~TModelFileWriter();
    TModelFileWriter(const TModelFileWriter&) = delete;
    TModelFileWriter& operator=(const TModelFileWriter&) = delete;

    // Creates the file, replacing one of that name; false when it cannot.
    bool Create(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Writes what is buffered and closes; throws when the data did not reach the file.
    void Close();
    // Closes without writing what is buffered, for the way out after an error.
    void Abandon();

    void Line(std::string_view text);
    void BlankLine() { Line({}); }
    // For lines built in place: append to Text(), then EndLine().
    std::string& Text() { return buffer_; }
    void EndLine();

  private:
    void Flush();

    int fd_ = -1;
    std::string path_;
    std::string buffer_;
};

} // namespace cx::ext
