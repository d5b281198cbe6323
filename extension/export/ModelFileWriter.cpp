/*
 * Writes the model file's numbers without the C locale, checks values and text fields, splits Unix
 * times into calendar dates, and buffers CR LF lines into the file. AppendG6 tries a fast rounding
 * path and otherwise falls back to AppendGeneral, which takes digits and exponent from
 * std::to_chars scientific output. Both trim trailing zeros and let AppendDigits choose fixed or
 * "E" notation. TModelFileWriter needs Create before any writing; lines collect in a buffer
 * flushed at 1 MiB, and Close or Abandon ends the file, the destructor abandoning.
 */
#include "extension/export/ModelFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "store/FileOps.h"
#include "text/AsciiText.h"

namespace cx::ext {

namespace {

// Exact in double up to 1e22; the fast path uses 1e0 to 1e10.
constexpr double Pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

void AppendExponent(std::string& out, int exponent)
{
    out += 'E';
    if (exponent < 0) {
        out += '-';
        exponent = -exponent;
    }
    char digits[8];
    auto r = std::to_chars(digits, digits + sizeof digits, exponent);
    out.append(digits, r.ptr);
}

// Digits d[0..n) of a number d.ddd x 10^exponent, trailing zeros already gone.
void AppendDigits(std::string& out, const char* d, int n, int exponent, int precision)
{
    // Scientific when the exponent is below -5 or reaches the digit count: d="15", exponent -7
    // gives "1.5E-7"; d="1", exponent 20 gives "1E20".
    if (exponent < -5 || exponent >= precision) {
        out += d[0];
        if (n > 1) {
            out += '.';
            out.append(d + 1, static_cast<size_t>(n - 1));
        }
        AppendExponent(out, exponent);
        return;
    }
    // d="12", exponent -3 gives "0." + "00" + "12" = "0.0012".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out.append(d, static_cast<size_t>(n));
        return;
    }
    const int whole = exponent + 1;
    // All digits fall before the point, padded with zeros: d="12", exponent 3 gives "1200";
    // otherwise d="125", exponent 0 gives "1.25".
    if (n <= whole) {
        out.append(d, static_cast<size_t>(n));
        out.append(static_cast<size_t>(whole - n), '0');
        return;
    }
    out.append(d, static_cast<size_t>(whole));
    out += '.';
    out.append(d + whole, static_cast<size_t>(n - whole));
}

} // namespace

void AppendGeneral(std::string& out, double value, int precision)
{
    // Clamped so the to_chars precision stays 0 to 16 and the digits fit the 24-byte array.
    if (precision < 1) precision = 1;
    if (precision > 17) precision = 17;
    // Minus zero equals 0, so it also takes this branch.
    if (!std::isfinite(value) || value == 0) {
        out += '0';
        return;
    }
    // The shortest exact rounding to `precision` digits comes from the
    // library's scientific form: "d.ddddde-07".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[24];
    int n = 0;
    // Copies the digits and skips the '.': 1.5e-7 at precision 6 gives "1.50000e-07", digits
    // "150000", trimmed below to "15".
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits[n++] = *p;
    int exponent = 0;
    if (p < r.ptr && *p == 'e') {
        ++p;
        // std::from_chars accepts no leading '+', so it is skipped here.
        if (*p == '+') ++p;
        std::from_chars(p, r.ptr, exponent);
    }
    while (n > 1 && digits[n - 1] == '0')
        --n;
    AppendDigits(out, digits, n, exponent, precision);
}

void AppendG6(std::string& out, double value)
{
    if (value == 0) {
        out += '0';
        return;
    }
    const double a = std::fabs(value);
    // Below 999999.5 the six-digit rounding stays under 1e6; larger values and the smallest
    // magnitudes take the general path.
    if (a >= 1e-5 && a < 999999.5) {
        int e = 5;
        // Finds e with 10^e <= a, stopping at -5: a = 0.0123 gives e = -2, so s = 0.0123 x 10^7 =
        // 123000.
        while (e > -5 && a < (e >= 0 ? Pow10[e] : 1.0 / Pow10[-e]))
            --e;
        // a x 10^(5 - e) in [1e5, 1e6): its rounding gives the six digits. The
        // product is within a few 1e-10 of the exact one, so it rounds the same
        // way unless it lies that close to a half; those go the exact way.
        const double s = a * Pow10[5 - e];
        const double f = s - std::floor(s);
        if (std::fabs(f - 0.5) > 1e-6) {
            int64_t r = static_cast<int64_t>(std::nearbyint(s));
            // Rounding can carry into a seventh digit: a = 9.999996 gives s = 999999.6, r =
            // 1000000, then r = 100000 and e = 1, written "10".
            if (r >= 1000000) {
                r /= 10;
                ++e;
            }
            if (r >= 100000 && r < 1000000 && e <= 5) {
                if (value < 0) out += '-';
                char d[6];
                for (int i = 5; i >= 0; --i) {
                    d[i] = static_cast<char>('0' + r % 10);
                    r /= 10;
                }
                int n = 6;
                while (n > 1 && d[n - 1] == '0')
                    --n;
                AppendDigits(out, d, n, e, 6);
                return;
            }
        }
    }
    AppendGeneral(out, value, 6);
}

std::string G15(double value)
{
    std::string s;
    AppendGeneral(s, value, 15);
    return s;
}

std::string G6(double value)
{
    std::string s;
    AppendG6(s, value);
    return s;
}

std::string NumberForMessage(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return G15(value);
}

bool FitsTheFile(double value)
{
    // Compared against the largest float, since the renderer reads single precision.
    return std::fabs(value) <= double(std::numeric_limits<float>::max());
}

double CheckFinite(double value, const std::string& what)
{
    if (!std::isfinite(value))
        throw EModelWriteError(what + " is not a finite number (" + NumberForMessage(value) + ")");
    if (!FitsTheFile(value))
        throw EModelWriteError(what + " is beyond the range of the model file's numbers (" +
                               NumberForMessage(value) + ")");
    return value;
}

double CheckRange(double value, double low, double high, const std::string& what)
{
    // Written negated so that NaN, which fails every comparison, is rejected too.
    if (!(value >= low && value <= high))
        throw EModelWriteError(what + " is out of its range, " + G15(low) + " to " + G15(high) + " (" +
                               NumberForMessage(value) + ")");
    return value;
}

std::string ZoneText(double hours)
{
    // G15 would write such values with an exponent, which the Zone pattern cannot read.
    if (std::isfinite(hours) && std::fabs(hours) < 1e-5) return "0";
    return G15(hours);
}

std::string OneLine(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return s;
}

std::string TrimmedField(std::string_view text)
{
    return OneLine(TrimControls(text));
}

std::string TextureFileName(std::string_view rawName)
{
    std::string s(rawName);
    // Both separators become '\' first, so the cut below takes the last of either: "a/b\c:d.png"
    // gives "c_d.png".
    for (char& c : s)
        if (c == '/') c = '\\';
    const size_t cut = s.find_last_of('\\');
    if (cut != std::string::npos) s.erase(0, cut + 1);
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || std::strchr(":?*|<>\" ", c) != nullptr) c = '_';
    }
    return s;
}

int64_t HeldShadowTime(int64_t seconds)
{
    constexpr int64_t first = -62135596800LL; // 0001-01-01 00:00:00
    constexpr int64_t last = 253402300799LL;  // 9999-12-31 23:59:59
    return std::clamp(seconds, first, last);
}

TCalendarTime SplitUnixTime(int64_t seconds)
{
    // Whole days and the second of the day, rounding towards minus infinity.
    int64_t days = seconds / 86400;
    // C++ division truncates towards zero; -1 gives days 0 and rest -1, corrected to rest 86399
    // and days -1, so 1969-12-31 23:59:59.
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    TCalendarTime t;
    t.hour = static_cast<int32_t>(rest / 3600);
    t.minute = static_cast<int32_t>(rest % 3600 / 60);
    t.second = static_cast<int32_t>(rest % 60);

    // Civil date of a day count from 1970-01-01 (proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    t.day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February count as months 11 and 12 of the March-based year, so they belong to
    // the next calendar year.
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    return t;
}

// --- TModelFileWriter ---------------------------------------------------------------

namespace {
// Flush threshold of 1 MiB; Create reserves 4096 bytes more so the line that crosses it seldom
// reallocates.
constexpr size_t FlushSize = 1 << 20;
}

TModelFileWriter::~TModelFileWriter()
{
    Abandon();
}

bool TModelFileWriter::Create(const std::string& path)
{
    // A writer reused for a new file drops the old one without writing its buffer.
    Abandon();
    fd_ = FsCreate(path, O_WRONLY | O_TRUNC | O_NOFOLLOW, 0666);
    if (fd_ < 0) return false;
    path_ = path;
    buffer_.clear();
    buffer_.reserve(FlushSize + 4096);
    return true;
}

void TModelFileWriter::Line(std::string_view text)
{
    buffer_.append(text);
    EndLine();
}

void TModelFileWriter::EndLine()
{
    buffer_ += "\r\n";
    // Flushing only at line ends hands the file whole lines.
    if (buffer_.size() >= FlushSize) Flush();
}

void TModelFileWriter::Flush()
{
    if (fd_ < 0 || buffer_.empty()) return;
    const bool complete = FsWrite(fd_, buffer_.data(), buffer_.size(), path_);
    // Cleared before the throw, so the failed data is not written again later.
    buffer_.clear();
    if (!complete)
        throw EModelWriteError(std::string("the model file could not be written: ") + FsReason(errno));
}

void TModelFileWriter::Close()
{
    if (fd_ < 0) return;
    Flush();
    const int fd = fd_;
    // Reset before closing, so a throw from FsClose leaves the writer closed and the destructor
    // does not close the descriptor again.
    fd_ = -1;
    if (!FsClose(fd, path_))
        throw EModelWriteError(std::string("the model file could not be written: ") + FsReason(errno));
}

void TModelFileWriter::Abandon()
{
    if (fd_ < 0) return;
    // The file of a failed export is thrown away: what is buffered is not written.
    buffer_.clear();
    ::close(fd_);
    fd_ = -1;
}

} // namespace cx::ext
