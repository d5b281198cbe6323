#pragma once
// Numbers as the program's files and outputs write them ('.' before the
// decimals), read and written the same in any locale: std::stod, printf and
// their kin follow the C locale's decimal point, which the test programs
// take from their environment as the program does (a ',' in a German one).

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace cx::test_support {

// The number at the start of `text` (after blanks; a '+' taken), as
// std::stod reads it in the "C" locale; NaN when there is none.
inline double CNumber(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? value : std::nan("");
}

// `value` as printf's "%.<digits>g" writes it in the "C" locale.
inline std::string CGeneral(double value, int digits)
{
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    return error == std::errc() ? std::string(text, end) : std::string();
}

} // namespace cx::test_support
